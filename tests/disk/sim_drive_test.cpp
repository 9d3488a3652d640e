// The simulated drive that the diskette-access and copy-engine tests stand
// on: formatting, the medium's bounds, swaps at the waits, protection that
// lifts, scripted faults, fixed and missing drives, refused layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/disk.h"
#include "disk_test_support.h"
#include "dos/dos.h"
#include "frontend/console.h"
#include "sim.h"
#include "sim_drive.h"

namespace {

// In the child: Get Device Parameters on A:, noted as "ok <total sectors>;"
// or "error <code>;".
void note_get_params() {
    // The block goes in and comes back: `special_functions` has to be set before the request, and
    // the BPB is then read from the same block. A 1.44 MB diskette gives "ok 2880;", which is
    // 1,474,560 bytes in sectors of 512.
    DeviceParams params{};
    params.special_functions = GET_MEDIUM_BPB;
    if (dos_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &params)) {
        sim_note("ok " + std::to_string(params.bpb.total_sectors) + ";");
    } else {
        sim_note("error " + std::to_string(dos_get_extended_error()) + ";");
    }
}

// In the child: one track request on A:, noted as "ok;" or "error <code>;".
void note_track_request(uint8_t minor, uint16_t cylinder, uint16_t head,
                        uint16_t first = 0, uint16_t count = 18) {
    // Allocated by the first request in each child and reused by the later ones; the parent never
    // calls this, so no child inherits a pointer. The 18,432 bytes are twice the largest transfer
    // asked for here, 18 sectors of 512.
    static void *buffer = dos_alloc(18 * 1024);
    int done = 0;
    // Only reads and writes carry a sector range and a buffer. Verify and format go out with head
    // and cylinder alone, so `first` and `count` have no effect on them.
    if (minor == IOCTL_READ_TRACK || minor == IOCTL_WRITE_TRACK) {
        // The block holds the head before the cylinder, the reverse of this function's parameters,
        // and wants the buffer as a DOS address instead of a C++ pointer.
        TrackIoBlock block{0,     head,  cylinder,
                           first, count, dos_real_address(buffer)};
        done = dos_generic_ioctl(DRIVE_A, minor, &block);
    } else {
        TrackFormatBlock block{0, head, cylinder};
        done = dos_generic_ioctl(DRIVE_A, minor, &block);
    }
    // Zero from the request means failure. The code is fetched at once, before a later failing
    // request could replace it.
    sim_note(done ? std::string("ok;")
                  : "error " + std::to_string(dos_get_extended_error()) + ";");
}

// In the child: installs the layout of a standard format on A:, whatever diskette is in the drive.
// That independence lets a test put a 720 KB layout over a 1.44 MB medium before formatting it.
void install_layout_of(unsigned kilobytes) {
    DeviceParams params{};
    params.special_functions = SET_SAME_SIZE_SECTORS;
    params.bpb = diskette_bpb(kilobytes);
    params.layout_count = params.bpb.sectors_per_track;
    // Sector numbers start at 1, while the `first` of a track request counts layout entries from
    // 0. Every entry is filled, but only the first `layout_count` are in use: 18 for 1440, 9 for
    // 720.
    for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
        params.layout[i] = TrackLayoutEntry{static_cast<uint16_t>(i + 1), 512};
    }
    set_drive_params(DRIVE_A, &params);
}

// Formats one track in the middle of a patterned diskette and then looks at every byte, so that a
// format which lands on the wrong track, or spills over either edge of the right one, is noticed.
TEST(SimDrive, FormatFillsTheTrackOfTheInstalledLayout) {
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    SimDiskette *diskette =
        sim_diskette(diskette_bpb(1440), pattern(1474560, 1));
    sim_insert('A', diskette);

    SimRun run = sim_run({}, [] {
        install_layout_of(1440);
        note_track_request(IOCTL_FORMAT_TRACK, 3, 1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "ok;");
    const std::vector<uint8_t> original = pattern(1474560, 1);
    const uint8_t *data = sim_diskette_data(diskette);
    // Seven tracks lie before cylinder 3, head 1, so the track starts at 7 * 9,216 = 64,512 and
    // ends just before 73,728.
    size_t start = (3 * 2 + 1) * 18 * 512;
    for (size_t i = 0; i < original.size(); ++i) {
        bool in_track = i >= start && i < start + 18 * 512;
        ASSERT_EQ(data[i], in_track ? 0xF6 : original[i]) << "byte " << i;
    }
    EXPECT_EQ(sim_diskette_size(diskette), 1474560u);
}

// A low-level format lays out the medium anew: an unformatted diskette, or
// a 1.44 MB one formatted from cylinder 0 as 720 KB, takes the installed
// geometry.
TEST(SimDrive, FormattingGivesTheDisketteTheInstalledGeometry) {
    struct Case {
        const char *name;
        SimDiskette *diskette;
        const char *before;
    };
    // Both diskettes have room for 1,474,560 bytes but differ in what they answer first: the
    // unformatted one has no BPB to report, the other reports its 2,880 sectors.
    Case cases[] = {
        {"unformatted", sim_unformatted_diskette(1474560), "error 26;"},
        {"1.44 MB as 720 KB", sim_diskette(diskette_bpb(1440)), "ok 2880;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_drive('A', SIM_DRIVE_FLOPPY, {});
        sim_insert('A', c.diskette);

        SimRun run = sim_run({}, [] {
            note_get_params();
            // The layout must be in place before the format, which takes the new geometry from it.
            // Without this step there would be no 720 KB geometry to give the diskette.
            install_layout_of(720);
            note_track_request(IOCTL_FORMAT_TRACK, 0, 0);
            note_get_params();
            // Only cylinder 0, head 0 was formatted, yet the last track of the 720 KB geometry can
            // be read: the new geometry holds for the whole medium. The count is 9 because the
            // default of 18 would run past the installed layout.
            note_track_request(IOCTL_READ_TRACK, 79, 1, 0, 9);
            note_track_request(IOCTL_READ_TRACK, 80, 0, 0, 9);
        });

        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.notes, std::string(c.before) + "ok;ok 1440;ok;error 27;");
        Bpb expected = diskette_bpb(720);
        Bpb now = sim_diskette_bpb(c.diskette);
        // Compared as raw bytes, so a difference in any field of the BPB counts, not only in the
        // total of sectors.
        EXPECT_EQ(std::memcmp(&now, &expected, sizeof(Bpb)), 0);
        // 80 cylinders of 2 heads, 9 sectors and 512 bytes: the medium has shrunk to half of its
        // 1,474,560 bytes.
        EXPECT_EQ(sim_diskette_size(c.diskette), 737280u);
    }
}

// The first request is in range and shows that drive and layout work; each of the others then
// breaks a limit. The fourth asks for entries 10 to 18, and with 18 entries the last valid one is
// 17.
TEST(SimDrive, RequestsOutsideTheMediumOrTheLayoutFindNoSector) {
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    sim_insert('A', sim_diskette(diskette_bpb(1440)));

    SimRun run = sim_run({}, [] {
        install_layout_of(1440);
        note_track_request(IOCTL_READ_TRACK, 79, 1);       // the last track
        note_track_request(IOCTL_READ_TRACK, 80, 0);       // past the end
        note_track_request(IOCTL_WRITE_TRACK, 0, 2);       // no third head
        note_track_request(IOCTL_READ_TRACK, 0, 0, 10, 9); // past entry 18
        note_track_request(IOCTL_VERIFY_TRACK, 80, 1);
        note_track_request(IOCTL_FORMAT_TRACK, 80, 0);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "ok;error 27;error 27;error 27;error 27;error 27;");
}

// The drive is empty until the first wait; then each wait brings the next
// entry of the queue, and after the last one the diskette stays.
TEST(SimDrive, DiskettesChangeAtEachWaitForReturn) {
    // The first wait brings 720 sectors, the second an empty drive (error 21), the third 1,440
    // sectors. The fourth keeps that diskette by its queue entry, the fifth because the queue has
    // run out.
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(diskette_bpb(360)), sim_no_diskette(),
               sim_diskette(diskette_bpb(720)), sim_keep_diskette()});
    SimSetup setup;
    // One line for each of the five waits; with fewer, a wait would meet the end of the input.
    setup.stdin_text = "\n\n\n\n\n";

    SimRun run = sim_run(setup, [] {
        note_get_params();
        for (int wait = 0; wait < 5; ++wait) {
            wait_for_return();
            note_get_params();
        }
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "error 21;ok 720;error 21;ok 1440;ok 1440;ok 1440;");
}

// Protection lifts after waits spent in the drive, not elsewhere.
TEST(SimDrive, WriteProtectionLiftsAfterItsWaitsInTheDrive) {
    SimDiskette *other = sim_diskette(diskette_bpb(1440));
    SimDiskette *guarded = sim_diskette(diskette_bpb(1440));
    sim_write_protect(guarded, 2);
    // The two waits with `other` in the drive would use up the protection if waits were counted
    // everywhere. The first write to the guarded diskette would then succeed, where the test
    // expects error 19.
    sim_drive(
        'A', SIM_DRIVE_FLOPPY,
        {other, other, guarded, sim_keep_diskette(), sim_keep_diskette()});
    SimSetup setup;
    setup.stdin_text = "\n\n\n\n\n";

    SimRun run = sim_run(setup, [] {
        wait_for_return();
        // Installed once, while `other` is in the drive; the same layout serves the guarded
        // diskette after the swap.
        install_layout_of(1440);
        wait_for_return();
        wait_for_return(); // the guarded diskette goes in
        note_track_request(IOCTL_WRITE_TRACK, 0, 0);
        // Protection stops writes and formats only, so this read succeeds between two refusals.
        note_track_request(IOCTL_READ_TRACK, 0, 0);
        wait_for_return();
        // One of the two waits has been spent in the drive, so the diskette is still protected.
        // The next wait is the second, and from then on both kinds of request go through.
        note_track_request(IOCTL_FORMAT_TRACK, 0, 0);
        wait_for_return();
        note_track_request(IOCTL_WRITE_TRACK, 0, 0);
        note_track_request(IOCTL_FORMAT_TRACK, 0, 0);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "error 19;ok;error 19;ok;ok;");
    // Refused requests are counted too: one write and one format failed, and one of each
    // succeeded.
    EXPECT_EQ(sim_request_count(guarded, IOCTL_WRITE_TRACK), 2u);
    EXPECT_EQ(sim_request_count(guarded, IOCTL_FORMAT_TRACK), 2u);
    EXPECT_EQ(sim_request_count(guarded, IOCTL_READ_TRACK), 1u);
    EXPECT_EQ(sim_request_count(other, IOCTL_WRITE_TRACK), 0u);
}

TEST(SimDrive, ScriptedFaultsFailTheirTrackTheirNumberOfTimes) {
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    SimDiskette *diskette = sim_diskette(diskette_bpb(1440));
    sim_insert('A', diskette);
    // The arguments after the request are cylinder, head, number of failures and error code: the
    // first two reads of cylinder 4, head 1 fail with error 23 and the third succeeds.
    sim_fault(diskette, IOCTL_READ_TRACK, 4, 1, 2, DOS_ERROR_CRC);
    // Cylinder 0xFFFF matches every cylinder and a count of -1 never runs out, but the head still
    // has to match. Verifying 9/0 and 60/0 therefore fails, while 60/1 succeeds.
    sim_fault(diskette, IOCTL_VERIFY_TRACK, 0xFFFF, 0, -1,
              DOS_ERROR_SECTOR_NOT_FOUND);
    // Get Device Parameters names no track, so the 7, 7 given here does not keep the fault from
    // striking. It does so once, and the second request reports the diskette normally.
    sim_fault(diskette, IOCTL_GET_DEVICE_PARAMS, 7, 7, 1, DOS_ERROR_SEEK);

    SimRun run = sim_run({}, [] {
        install_layout_of(1440);
        note_track_request(IOCTL_READ_TRACK, 4, 0); // another head
        note_track_request(IOCTL_READ_TRACK, 4, 1);
        note_track_request(IOCTL_READ_TRACK, 4, 1);
        note_track_request(IOCTL_READ_TRACK, 4, 1); // used up
        note_track_request(IOCTL_VERIFY_TRACK, 9, 0);
        note_track_request(IOCTL_VERIFY_TRACK, 60, 0);
        note_track_request(IOCTL_VERIFY_TRACK, 60, 1);
        note_get_params(); // whatever the track
        note_get_params();
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "ok;error 23;error 23;ok;error 27;error 27;ok;"
                         "error 25;ok 2880;");
    EXPECT_EQ(sim_request_count(diskette, IOCTL_READ_TRACK), 4u);
    EXPECT_EQ(sim_request_count(diskette, IOCTL_VERIFY_TRACK), 3u);
    EXPECT_EQ(sim_request_count(diskette, IOCTL_GET_DEVICE_PARAMS), 2u);
}

// Only B: exists, and its number, 2, is left out of the loop. The numbers tried are 0, A:, C:, Z:
// and 27, which is past the last letter; each must give error 15 for all six requests.
TEST(SimDrive, UnsetLettersAreMissingDrives) {
    sim_drive('B', SIM_DRIVE_FLOPPY, {});
    sim_insert('B', sim_diskette(diskette_bpb(1440)));

    SimRun run = sim_run({}, [] {
        const uint8_t minors[] = {
            IOCTL_GET_DEVICE_PARAMS, IOCTL_SET_DEVICE_PARAMS,
            IOCTL_READ_TRACK,        IOCTL_WRITE_TRACK,
            IOCTL_VERIFY_TRACK,      IOCTL_FORMAT_TRACK};
        for (uint16_t drive : {uint16_t{0}, uint16_t{1}, uint16_t{3},
                               uint16_t{26}, uint16_t{27}}) {
            for (uint8_t minor : minors) {
                DeviceParams block{}; // large enough for every request
                if (dos_generic_ioctl(drive, minor, &block)) {
                    sim_note("ok;");
                } else {
                    sim_note(std::to_string(dos_get_extended_error()) + ";");
                }
            }
        }
    });

    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected;
    for (int i = 0; i < 5 * 6; ++i) {
        expected += "15;";
    }
    EXPECT_EQ(run.notes, expected);
}

// A fixed drive says so in its attributes and keeps its disk unchanged.
TEST(SimDrive, FixedDrivesRefuseWritesAndFormats) {
    // Both refused requests aim at the first track, which covers these 4,096 patterned bytes, so a
    // write or format that took effect in spite of its error would show in the comparison below.
    SimDiskette *disk = sim_diskette(diskette_bpb(1440), pattern(4096, 1));
    // A fixed drive has its disk from the start: the read succeeds with no wait before it, whereas
    // a floppy drive gets the first entry of its queue at the first wait.
    sim_drive('A', SIM_DRIVE_FIXED, {disk});
    // The child fills this block and the parent inspects it after the run; an ordinary local would
    // change only in the child's own copy of memory.
    Shared<DeviceParams> got;

    SimRun run = sim_run({}, [&] {
        got->special_functions = GET_MEDIUM_BPB;
        dos_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &*got);
        install_layout_of(1440);
        note_track_request(IOCTL_READ_TRACK, 0, 0);
        note_track_request(IOCTL_WRITE_TRACK, 0, 0);
        note_track_request(IOCTL_FORMAT_TRACK, 0, 0);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "ok;error 5;error 5;");
    // Bit 0 of the device attributes is set for a medium that cannot be removed.
    EXPECT_EQ(got->device_attributes & 1, 1);
    const std::vector<uint8_t> original = pattern(4096, 1);
    EXPECT_EQ(std::memcmp(sim_diskette_data(disk), original.data(), 4096), 0);
}

// Each case starts from a valid 1.44 MB layout and spoils one thing in it, so the refusal can have
// no other cause.
TEST(SimDrive, SetDeviceParametersRefusesLayoutsItCannotServe) {
    struct Case {
        const char *name;
        void (*spoil)(DeviceParams &params);
    };
    // The odd sector size is put in entry 3, inside the 18 entries in use, so it belongs to the
    // layout that is to be installed.
    const Case cases[] = {
        {"no layout", [](DeviceParams &p) { p.layout_count = 0; }},
        {"65 entries", [](DeviceParams &p) { p.layout_count = 65; }},
        {"mixed sizes",
         [](DeviceParams &p) { p.layout[3].sector_size = 1024; }},
        {"no sectors per track",
         [](DeviceParams &p) { p.bpb.sectors_per_track = 0; }},
        {"no heads", [](DeviceParams &p) { p.bpb.heads = 0; }},
        {"no sector size", [](DeviceParams &p) { p.bpb.bytes_per_sector = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_drive('A', SIM_DRIVE_FLOPPY, {});

        SimRun run = sim_run({}, [&] {
            DeviceParams params{};
            params.bpb = diskette_bpb(1440);
            params.layout_count = 18;
            for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
                params.layout[i] =
                    TrackLayoutEntry{static_cast<uint16_t>(i + 1), 512};
            }
            // This has to follow the loop, which would otherwise write 512 over the spoiled sector
            // size.
            c.spoil(params);
            // Sent directly and not through `install_layout_of`, because the test needs the
            // outcome of the request itself.
            int done =
                dos_generic_ioctl(DRIVE_A, IOCTL_SET_DEVICE_PARAMS, &params);
            sim_note(done ? "installed"
                          : std::to_string(dos_get_extended_error()));
        });

        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.notes, std::to_string(DOS_ERROR_GENERAL_FAILURE));
        // A refusal must also leave nothing behind: the drive still has no layout entries
        // installed.
        EXPECT_EQ(field(sim_installed_params('A').layout_count), 0);
    }
}

} // namespace
