// Device parameters and disk information on simulated drives: geometries,
// the blocks made for Set Device Parameters, refusals that leave the
// outputs alone, the DOS version test and the fatal messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/disk.h"
#include "disk/track.h"
#include "disk_test_support.h"
#include "dos/dos.h"
#include "sim.h"
#include "sim_drive.h"

namespace {

// One medium and the cylinder count expected for it. The same BPB formats the simulated diskette
// and is later compared byte for byte with what the calls return, so a case needs no second copy
// of its geometry.
struct GeometryCase {
    const char *name;
    Bpb bpb;
    // Whole cylinders only: total sectors divided by sectors per track times heads, remainder
    // dropped. 2881 sectors at 18 * 2 give 80 with 1 left over; 1232 at 8 * 2 give 77.
    uint16_t cylinders;
};

// The drive reports 80 cylinders of its own whatever the medium, so a
// count other than 80 shows that the medium's BPB was used.
const GeometryCase geometry_cases[] = {
    {"d360K", diskette_bpb(360), 40},
    {"d1440K", diskette_bpb(1440), 80},
    {"d1200K", diskette_bpb(1200), 80},
    {"d2880K", diskette_bpb(2880), 80},
    {"d160K_one_head", diskette_bpb(160), 40},
    {"total_2881_truncates", reshaped_bpb(1440, 512, 2881, 18, 2), 80},
    {"sectors_of_1024_bytes", reshaped_bpb(1440, 1024, 1232, 8, 2), 77},
    {"sectors_per_track_64", reshaped_bpb(1440, 256, 10240, 64, 2), 80},
};

// Filled inside the sim_run callback and examined after it. The callbacks in these tests only
// record; the expectations stay outside, where a failure can be shown together with the run's
// status and error text.
struct DiskInfoResult {
    int result;
    Bpb bpb;
    uint8_t device_type;
    uint16_t attributes;
    uint16_t cylinders;
    int media_result;
    DeviceParams media;
};

class Geometry : public ::testing::TestWithParam<GeometryCase> {};

// Asks for the same medium in two ways: get_disk_info for the loose values, get_media_params for a
// complete block that can be handed to set_drive_params. Both must carry the medium's BPB
// unchanged, odd geometries included.
TEST_P(Geometry, DiskInfoAndTheBlockForSetDeviceParameters) {
    const GeometryCase &c = GetParam();
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    sim_insert('A', sim_diskette(c.bpb));
    Shared<DiskInfoResult> got;

    SimRun run = sim_run({}, [&] {
        got->result = get_disk_info(DRIVE_A, &got->bpb, &got->device_type,
                                    &got->attributes, &got->cylinders);
        got->media_result = get_media_params(DRIVE_A, &got->media);
    });

    // The status comes first, since a run that ended early would leave the recorded results
    // unfilled and the later comparisons without meaning.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(got->result, 1);
    EXPECT_EQ(got->cylinders, c.cylinders);
    EXPECT_EQ(std::memcmp(&got->bpb, &c.bpb, sizeof(Bpb)), 0);
    EXPECT_EQ(got->device_type, 7); // what the simulated drive reports
    EXPECT_EQ(got->attributes, 0x0002);

    ASSERT_EQ(got->media_result, 1);
    const DeviceParams &media = got->media;
    EXPECT_EQ(media.special_functions, 0x04);
    EXPECT_EQ(field(media.layout_count), field(c.bpb.sectors_per_track));
    // Goes through the whole table, not just the first layout_count entries. On a 360 KB medium,
    // with 9 sectors per track, entries 10 to 64 must also be numbered on and carry the medium's
    // sector size.
    for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
        EXPECT_EQ(field(media.layout[i].sector_number), i + 1) << "entry " << i;
        EXPECT_EQ(field(media.layout[i].sector_size),
                  field(c.bpb.bytes_per_sector))
            << "entry " << i;
    }
    EXPECT_EQ(std::memcmp(&media.bpb, &c.bpb, sizeof(Bpb)), 0);
    // DOS's own fields are passed on as DOS returned them.
    EXPECT_EQ(media.device_type, 7);
    EXPECT_EQ(field(media.device_attributes), 0x0002);
    // This is the drive's own count and need not agree with get_disk_info: for d360K the block
    // keeps 80 here while got->cylinders is 40.
    EXPECT_EQ(field(media.cylinders), 80);
    EXPECT_EQ(media.media_type, 0);

    // The request asked for the medium's BPB, every other byte 0.
    DeviceParams request = sim_get_params_request('A');
    EXPECT_EQ(request.special_functions, 0x01);
    DeviceParams zeros{};
    // Comparing the whole structure catches stale bytes anywhere in the request, including layout
    // entries that a check of single fields would pass over.
    zeros.special_functions = 0x01;
    EXPECT_EQ(std::memcmp(&request, &zeros, sizeof(DeviceParams)), 0);
}

INSTANTIATE_TEST_SUITE_P(Diskettes, Geometry,
                         ::testing::ValuesIn(geometry_cases),
                         case_name<GeometryCase>);

// The two installed blocks are separate snapshots because the drive holds one set of parameters at
// a time, and the restore replaces what the set put there.
struct SavedResult {
    DeviceParams media;
    DeviceParams saved;
    DeviceParams installed_media;
    DeviceParams installed_saved;
};

// Follows the order a caller needs: save before anything is installed, then fetch and set the
// medium's block, then restore. Saving after the set would record the replacement instead of the
// drive's earlier state.
TEST(DriveParams, SaveInstallAndRestoreUseTheBlocksUnchanged) {
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    sim_insert('A', sim_diskette(diskette_bpb(720)));
    Shared<SavedResult> got;

    SimRun run = sim_run({}, [&] {
        save_drive_params(DRIVE_A, &got->saved);
        get_media_params(DRIVE_A, &got->media);
        set_drive_params(DRIVE_A, &got->media);
        // Has to be taken between the set and the restore; after the restore only the saved block
        // could be seen.
        got->installed_media = sim_installed_params('A');
        restore_drive_params(DRIVE_A, &got->saved);
        got->installed_saved = sim_installed_params('A');
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(got->saved.special_functions, 0x00);
    EXPECT_EQ(got->media.special_functions, 0x04);
    // The saved block is the media block of that moment but for its
    // special functions.
    DeviceParams expected = got->media;
    // Nothing is installed between the save and the fetch, so both describe the same drive state
    // and this one byte is the only difference allowed.
    expected.special_functions = 0x00;
    EXPECT_EQ(std::memcmp(&got->saved, &expected, sizeof(DeviceParams)), 0);
    EXPECT_EQ(
        std::memcmp(&got->installed_media, &got->media, sizeof(DeviceParams)),
        0);
    EXPECT_EQ(
        std::memcmp(&got->installed_saved, &got->saved, sizeof(DeviceParams)),
        0);
}

// ---- Refusals: no message, outputs as they were ----

enum Refusal { REFUSED_BY_DOS, UNUSABLE_GEOMETRY };

// Covers two kinds of refusal. Either DOS fails the request, and error holds its code, or DOS
// answers with a geometry that get_disk_info cannot use, and error is 0.
struct RefusalCase {
    const char *name;
    void (*prepare)(); // sets up drive A: (or not)
    uint16_t drive;    // the drive asked
    uint16_t error;    // the extended error DOS reports, 0: none checked
    // Can be 1 although get_disk_info refuses the same medium. Zero heads or zero sectors per
    // track leave no divisor for the cylinder count, yet the block can still be built; 65 sectors
    // per track do not fit its 64 layout entries, so there both calls return 0.
    int media_result;  // what get_media_params returns
};

// The reason disk_info_error gives: DOS's own error when DOS refused, else
// unknown media, never the error of an earlier request.
uint16_t reason_of(const RefusalCase &c) {
    return c.error != 0 ? c.error : DOS_ERROR_UNKNOWN_MEDIA;
}

// Returns the diskette so that a caller can attach a fault to it after it is in the drive.
SimDiskette *insert_into_a(const Bpb &bpb) {
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    SimDiskette *diskette = sim_diskette(bpb);
    sim_insert('A', diskette);
    return diskette;
}

const RefusalCase refusal_cases[] = {
    {"empty_drive", [] { sim_drive('A', SIM_DRIVE_FLOPPY, {}); }, DRIVE_A,
     DOS_ERROR_NOT_READY, 0},
    {"unknown_media",
     [] {
         sim_drive('A', SIM_DRIVE_FLOPPY, {});
         sim_insert('A', sim_unformatted_diskette(1474560));
     },
     DRIVE_A, DOS_ERROR_UNKNOWN_MEDIA, 0},
    {"general_failure",
     [] {
         sim_drive('A', SIM_DRIVE_FLOPPY, {});
         sim_insert(
             'A', sim_unformatted_diskette(1474560, DOS_ERROR_GENERAL_FAILURE));
     },
     DRIVE_A, DOS_ERROR_GENERAL_FAILURE, 0},
    {"crc_error_on_the_request",
     [] {
         SimDiskette *diskette = insert_into_a(diskette_bpb(1440));
         // The fault has to reach both get_disk_info and get_media_params, as the case expects
         // each of them to return 0.
         sim_fault(diskette, IOCTL_GET_DEVICE_PARAMS, 0xFFFF, 0xFFFF, -1,
                   DOS_ERROR_CRC);
     },
     DRIVE_A, DOS_ERROR_CRC, 0},
    {"no_such_drive", [] { insert_into_a(diskette_bpb(1440)); }, 5,
     DOS_ERROR_INVALID_DRIVE, 0},
    {"zero_sectors_per_track",
     [] { insert_into_a(reshaped_bpb(1440, 512, 2880, 0, 2)); }, DRIVE_A, 0, 1},
    {"zero_heads", [] { insert_into_a(reshaped_bpb(1440, 512, 2880, 18, 0)); },
     DRIVE_A, 0, 1},
    {"sectors_per_track_65",
     [] { insert_into_a(reshaped_bpb(1440, 256, 10400, 65, 2)); }, DRIVE_A, 0,
     0},
    {"sectors_per_track_65535",
     [] { insert_into_a(reshaped_bpb(1440, 128, 65535, 65535, 1)); }, DRIVE_A,
     0, 0},
};

struct RefusalResult {
    int result;
    Bpb bpb;
    uint8_t device_type;
    uint16_t attributes;
    uint16_t cylinders;
    uint16_t error;
    uint16_t reason;
    int media_result;
    DeviceParams media;
};

class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Each output is given a known pattern before the call, so a refusal that wrote part of its
// results before giving up would show.
TEST_P(Refused, LeavesTheOutputsAsTheyWereAndPrintsNothing) {
    const RefusalCase &c = GetParam();
    c.prepare();
    Shared<RefusalResult> got;
    Bpb before;
    // A nonzero filler is needed: with zeros, a call that cleared the caller's BPB before failing
    // would go unnoticed.
    std::memset(&before, 0xA5, sizeof(Bpb));

    SimRun run = sim_run({}, [&] {
        got->bpb = before;
        got->device_type = 0xA5;
        got->attributes = 0xA5A5;
        got->cylinders = 0xA5A5;
        // An earlier failed request leaves its error behind (15).
        DeviceParams elsewhere;
        // For zero_heads DOS accepts the later request, so a reason taken straight from the last
        // DOS error could come out as this leftover 15 instead of unknown media.
        get_media_params(9, &elsewhere);
        got->result = get_disk_info(c.drive, &got->bpb, &got->device_type,
                                    &got->attributes, &got->cylinders);
        // Read before get_media_params below, whose own request could change the error that
        // belongs to get_disk_info.
        got->reason = disk_info_error();
        got->error = get_extended_error();
        got->media_result = get_media_params(c.drive, &got->media);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(got->result, 0);
    EXPECT_EQ(std::memcmp(&got->bpb, &before, sizeof(Bpb)), 0);
    EXPECT_EQ(got->device_type, 0xA5);
    EXPECT_EQ(got->attributes, 0xA5A5);
    EXPECT_EQ(got->cylinders, 0xA5A5);
    // In the geometry cases DOS did not refuse, so its extended error says nothing about the
    // outcome; there only the reason is checked.
    if (c.error != 0) {
        EXPECT_EQ(got->error, c.error);
    }
    EXPECT_EQ(got->reason, reason_of(c));
    EXPECT_EQ(got->media_result, c.media_result);
    // Never a layout longer than the 64 entries the block has.
    EXPECT_LE(field(got->media.layout_count), DEVICE_LAYOUT_ENTRIES);
}

INSTANTIATE_TEST_SUITE_P(Drives, Refused, ::testing::ValuesIn(refusal_cases),
                         case_name<RefusalCase>);

// ---- The DOS version test ----

struct VersionCase {
    const char *name;
    // The bytes cannot be compared as one number: 4.00 is 0x0004, which is less than 0x0A03 for
    // 3.10. The major version must be weighed first, then the minor, so 0x1403 (3, 20) passes and
    // 0x1303 (3, 19) does not.
    uint16_t ax; // AL major, AH minor
    bool accepted;
};

const VersionCase version_cases[] = {
    {"dos2_11", 0x0B02, false}, {"dos3_10", 0x0A03, false},
    {"dos3_19", 0x1303, false}, {"dos3_20", 0x1403, true},
    {"dos3_30", 0x1E03, true},  {"dos4_00", 0x0004, true},
    {"dos5_00", 0x0005, true},
};

// Every operation of the part that makes a request.
struct ParamsOperation {
    const char *name;
    // Receives a zeroed block that belongs to the caller. Each entry must reach its operation
    // without calling another one first, or the version test of that other one would end the run
    // and hide a missing test here.
    void (*run)(DeviceParams *block);
};

const ParamsOperation params_operations[] = {
    {"get_media_params", [](DeviceParams *b) { get_media_params(DRIVE_A, b); }},
    {"save_drive_params",
     [](DeviceParams *b) { save_drive_params(DRIVE_A, b); }},
    {"set_drive_params",
     [](DeviceParams *b) {
         // A block the drive accepts, made without a request.
         std::memset(b, 0, sizeof(DeviceParams));
         b->special_functions = SET_SAME_SIZE_SECTORS;
         b->bpb = diskette_bpb(1440);
         b->layout_count = 18;
         for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
             b->layout[i] = TrackLayoutEntry{static_cast<uint16_t>(i + 1), 512};
         }
         set_drive_params(DRIVE_A, b);
     }},
    {"restore_drive_params",
     [](DeviceParams *b) {
         std::memset(b, 0, sizeof(DeviceParams));
         // Describes 720 KB while the test inserts a 1.44 MB diskette; on the accepted versions
         // the drive must still take the block and the run end with status 0.
         b->bpb = diskette_bpb(720);
         b->layout_count = 9;
         for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
             b->layout[i] = TrackLayoutEntry{static_cast<uint16_t>(i + 1), 512};
         }
         restore_drive_params(DRIVE_A, b);
     }},
    {"get_disk_info",
     [](DeviceParams *b) {
         uint8_t type = 0;
         uint16_t attributes = 0;
         uint16_t cylinders = 0;
         get_disk_info(DRIVE_A, &b->bpb, &type, &attributes, &cylinders);
     }},
};

// Runs all 35 pairs of version and operation. A refused version must end the program with the
// message, and the simulated drive must show that no request got through.
TEST(DosVersion, OlderThan320IsRefusedBeforeAnyRequest) {
    for (const VersionCase &version : version_cases) {
        for (const ParamsOperation &operation : params_operations) {
            SCOPED_TRACE(std::string(version.name) + " " + operation.name);
            // Drive and diskette are made anew for each pair, so the request counts and installed
            // parameters checked below belong to this run alone.
            sim_drive('A', SIM_DRIVE_FLOPPY, {});
            SimDiskette *diskette = sim_diskette(diskette_bpb(1440));
            sim_insert('A', diskette);
            SimSetup setup;
            setup.dos_version = version.ax;

            SimRun run = sim_run(setup, [&] {
                DeviceParams block{};
                operation.run(&block);
            });

            if (version.accepted) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.status, 255);
                EXPECT_EQ(run.err,
                          "\nFLOPDUP: Need DOS version 3.2 or higher\n");
                EXPECT_EQ(sim_request_count(diskette, IOCTL_GET_DEVICE_PARAMS),
                          0u);
                EXPECT_EQ(sim_request_count(diskette, IOCTL_SET_DEVICE_PARAMS),
                          0u);
                // The blocks that the operations install have 18 or 9 layout entries, so a count
                // of 0 shows that none of them arrived.
                EXPECT_EQ(field(sim_installed_params('A').layout_count), 0);
            }
            EXPECT_EQ(run.out, "");
        }
    }
}

// ---- Fatal refusals ----

struct FatalCase {
    const char *name;
    // Runs before the simulated program starts. An empty one sets up no drive, which is how the
    // cases without a drive are made.
    void (*prepare)();
    void (*run)();
    const char *message;
};

void save_on_a() {
    DeviceParams saved{};
    save_drive_params(DRIVE_A, &saved);
}

// Installs the block of the medium in A:; the request to DOS is what fails.
void install_media_block() {
    DeviceParams media{};
    // The fault from refuse_set_parameters is on the Set request only, so this fetch succeeds and
    // supplies a usable block.
    get_media_params(DRIVE_A, &media);
    set_drive_params(DRIVE_A, &media);
}

void restore_saved_block() {
    DeviceParams saved{};
    // Must succeed for the case to mean anything: a failure here would end the run with the
    // message for getting the drive info, not the one for setting it.
    save_drive_params(DRIVE_A, &saved);
    restore_drive_params(DRIVE_A, &saved);
}

void refuse_set_parameters() {
    SimDiskette *diskette = insert_into_a(diskette_bpb(1440));
    sim_fault(diskette, IOCTL_SET_DEVICE_PARAMS, 0xFFFF, 0xFFFF, 1,
              DOS_ERROR_GENERAL_FAILURE);
}

const FatalCase fatal_cases[] = {
    {"save_with_empty_drive", [] { sim_drive('A', SIM_DRIVE_FLOPPY, {}); },
     save_on_a, "Couldn't get drive info"},
    {"save_on_no_such_drive", [] {}, save_on_a, "Couldn't get drive info"},
    {"save_with_unknown_media",
     [] {
         sim_drive('A', SIM_DRIVE_FLOPPY, {});
         sim_insert('A', sim_unformatted_diskette(368640));
     },
     save_on_a, "Couldn't get drive info"},
    {"save_with_65_sectors_per_track",
     [] { insert_into_a(reshaped_bpb(1440, 256, 10400, 65, 2)); }, save_on_a,
     "Couldn't get drive info"},
    {"set_refused", refuse_set_parameters, install_media_block,
     "Couldn't set drive-info"},
    {"restore_refused", refuse_set_parameters, restore_saved_block,
     "Couldn't set drive-info"},
    {"set_a_block_the_drive_cannot_serve",
     [] { insert_into_a(diskette_bpb(1440)); },
     [] {
         // The drive and its 1.44 MB medium are in order, which leaves the all-zero block as the
         // only ground for refusal.
         DeviceParams empty{};
         set_drive_params(DRIVE_A, &empty);
     },
     "Couldn't set drive-info"},
    {"set_on_no_such_drive", [] {},
     [] {
         DeviceParams empty{};
         set_drive_params(3, &empty);
     },
     "Couldn't set drive-info"},
};

class Fatal : public ::testing::TestWithParam<FatalCase> {};

// Unlike get_disk_info and get_media_params, which report failure by returning 0, these operations
// do not return to their caller when they fail.
TEST_P(Fatal, EndsWithItsMessageAndStatus255) {
    const FatalCase &c = GetParam();
    c.prepare();

    SimRun run = sim_run({}, [&] {
        c.run();
        // Reached only if the operation comes back; the empty notes below therefore prove that it
        // ended the program itself, which the status and message alone would not.
        sim_note("returned");
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string("\nFLOPDUP: ") + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.notes, "");
}

INSTANTIATE_TEST_SUITE_P(Requests, Fatal, ::testing::ValuesIn(fatal_cases),
                         case_name<FatalCase>);

} // namespace
