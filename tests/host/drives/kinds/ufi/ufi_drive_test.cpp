// USB diskette drives (the UFI command set) against a stand-in for sd
// (fake_device.h) that answers SG_IO as such a drive does, with a sysfs
// that names the UFI interface (sd_fixture.h): FORMAT UNIT byte for byte,
// transfers by the drive's own READ(10) and WRITE(10) whatever sd sized,
// the drive's answers as DOS errors, the kernel's command filter, refused
// capacities, diskette swaps the kernel or a unit attention reports, and
// media that are no diskettes refused untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/host.h"
#include "drive_fixture.h"
#include "fake_device.h"
#include "sd_fixture.h"
#include "support/fat_image.h"

namespace {

class UfiDrive : public SdDriveTest {};

// The SG_IO commands of operation code `opcode` the drive was sent.
std::vector<std::vector<uint8_t>> sent(uint8_t opcode) {
    std::vector<std::vector<uint8_t>> found;
    for (const std::vector<uint8_t> &command : fake.sg_commands) {
        if (!command.empty() && command[0] == opcode) {
            found.push_back(command);
        }
    }
    return found;
}

// The parameter lists of the FORMAT UNIT commands.
std::vector<std::vector<uint8_t>> format_lists() {
    std::vector<std::vector<uint8_t>> found;
    for (size_t i = 0; i < fake.sg_commands.size(); ++i) {
        if (fake.sg_commands[i][0] == 0x04) {
            found.push_back(fake.sg_data[i]);
        }
    }
    return found;
}

// The bytes as the UFI command specification lays them out, written here
// by hand for each diskette size such drives format.
TEST_F(UfiDrive, FormatsATrackWithFormatUnit) {
    struct Case {
        unsigned kilobytes;
        uint16_t cylinder;
        uint16_t head;
        std::vector<uint8_t> command;
        std::vector<uint8_t> list;
    };
    const Case cases[] = {
        {1440,
         79,
         1,
         {0x04, 0x17, 0x4F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00,
          0x00},
         {0x00, 0xB1, 0x00, 0x08, 0x00, 0x00, 0x0B, 0x40, 0x00, 0x00, 0x02,
          0x00}},
        {720,
         0,
         0,
         {0x04, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00,
          0x00},
         {0x00, 0xB0, 0x00, 0x08, 0x00, 0x00, 0x05, 0xA0, 0x00, 0x00, 0x02,
          0x00}},
        {1200,
         12,
         1,
         {0x04, 0x17, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00,
          0x00},
         {0x00, 0xB1, 0x00, 0x08, 0x00, 0x00, 0x09, 0x60, 0x00, 0x00, 0x02,
          0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kilobytes) + "K");
        start(c.kilobytes * 1024ull, Sysfs{"1", "04"});
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(c.kilobytes))),
                  1);
        ASSERT_EQ(format_track(DRIVE_A, c.head, c.cylinder), 1)
            << "error " << dos_get_extended_error();
        ASSERT_EQ(sent(0x04).size(), 1u);
        EXPECT_EQ(sent(0x04)[0], c.command);
        EXPECT_EQ(format_lists()[0], c.list);
        EXPECT_EQ(fake.writes, 0)
            << "the drive formats; the host writes nothing";
    }
}

TEST_F(UfiDrive, AFailedFormatUnitIsAnErrorNeverASuccess) {
    struct Case {
        const char *what;
        uint8_t sense_key;
        uint8_t asc;
        uint16_t error;
    };
    const Case cases[] = {
        {"write protected", 0x07, 0x27, DOS_ERROR_WRITE_PROTECT},
        {"no diskette", 0x02, 0x3A, DOS_ERROR_NOT_READY},
        {"the command not taken", 0x05, 0x20, DOS_ERROR_GENERAL_FAILURE},
        {"a medium error", 0x03, 0x31, DOS_ERROR_GENERAL_FAILURE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, Sysfs{"1", "04"});
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        fake.sense_key = c.sense_key;
        fake.sense_asc = c.asc;
        EXPECT_EQ(format_track(DRIVE_A, 0, 5), 0);
        EXPECT_EQ(dos_get_extended_error(), c.error);
        EXPECT_EQ(sent(0x04).size(), 1u);
    }
}

// A master boot record with one partition from sector 2048 on.
std::vector<uint8_t> partitioned_first_sector() {
    std::vector<uint8_t> sector(SECTOR, 0);
    sector[0] = 0xFA; // boot code, no jump: no BPB
    uint8_t entry[16] = {0x80, 0x20, 0x21, 0x00, 0x06, 0xFE, 0xFF, 0xFF,
                         0x00, 0x08, 0x00, 0x00, 0x00, 0xF8, 0x01, 0x00};
    std::memcpy(sector.data() + 0x1BE, entry, sizeof entry);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

// A boot loader's diskette (a partition entry, no BPB) of 1.44 MB in a USB
// diskette drive and in another removable device: a diskette of the size's
// format, read and written.
TEST_F(UfiDrive, ADisketteWithAPartitionTableIsADiskette) {
    for (const char *subclass : {"04", "06"}) {
        SCOPED_TRACE(subclass);
        start(DISKETTE_BYTES, Sysfs{"1", subclass});
        std::vector<uint8_t> medium = pattern(DISKETTE_BYTES, 5);
        std::vector<uint8_t> sector = partitioned_first_sector();
        std::copy(sector.begin(), sector.end(), medium.begin());
        ASSERT_TRUE(write_file_bytes(node, medium));
        fake.writes = 0;
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        EXPECT_EQ(params.device_attributes & 0x0001, 0);
        EXPECT_EQ(+params.bpb.total_sectors, 2880);
        EXPECT_EQ(+params.bpb.sectors_per_track, 18);
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        std::vector<uint8_t> track;
        ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 1);
        EXPECT_TRUE(std::equal(track.begin(), track.end(), medium.begin()));
        EXPECT_EQ(
            write_track(DRIVE_A, 1, 40, 0, pattern(18 * SECTOR, 6), SECTOR), 1);
    }
}

TEST_F(UfiDrive, MediaThatAreNoDiskettesAreFixedDisksNeverWritten) {
    struct Case {
        const char *what;
        uint64_t bytes;
        bool fat16; // mkfs.fat -F 16 over the whole medium
        bool partitioned;
    };
    const Case cases[] = {
        {"a 100 MiB FAT16 medium", 100ull << 20, true, false},
        {"a 64 MiB medium with a partition table", 64ull << 20, false, true},
        {"a 2 MB medium with a partition table", 2ull << 20, false, true},
        {"3 MB of data", 3ull << 20, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A diskette drive takes every medium of a diskette's size for one:
        // those are refused by another removable device.
        bool diskette_size = c.bytes <= 2880 * 1024;
        start(c.bytes, diskette_size ? Sysfs{"1", "06"} : Sysfs{"1", "04"});
        if (c.fat16) {
            ASSERT_EQ(unlink(node.c_str()), 0);
            ASSERT_EQ(run_tool({"mkfs.fat", "-C", "-F", "16", node,
                                std::to_string(c.bytes / 1024)}),
                      0);
        }
        if (c.partitioned) {
            int fd = open(node.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::vector<uint8_t> sector = partitioned_first_sector();
            ASSERT_EQ(pwrite(fd, sector.data(), sector.size(), 0), SECTOR);
            close(fd);
            fake.writes = 0; // the test's own
        }
        std::vector<uint8_t> before(SECTOR * 8);
        {
            int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pread(fd, before.data(), before.size(), 0),
                      static_cast<ssize_t>(before.size()));
            close(fd);
        }
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        EXPECT_EQ(params.device_attributes & 0x0001, 1) << "a fixed disk";
        EXPECT_EQ(+params.device_type, 5);
        EXPECT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        EXPECT_EQ(
            write_track(DRIVE_A, 0, 0, 0, pattern(18 * SECTOR, 1), SECTOR), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        EXPECT_EQ(format_track(DRIVE_A, 0, 0), 0);
        std::vector<uint8_t> track;
        EXPECT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 0);
        EXPECT_EQ(fake.writes, 0);
        EXPECT_TRUE(sent(0x04).empty());
        EXPECT_EQ(fake.sg_writes, 0);
        std::vector<uint8_t> after(before.size());
        int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pread(fd, after.data(), after.size(), 0),
                  static_cast<ssize_t>(after.size()));
        close(fd);
        EXPECT_TRUE(same_bytes(after, before));
    }
}

// A USB diskette drive is written through its own commands: what sd read
// of the medium when it went in (nothing for a blank diskette, 1.2 MB for
// one formatted so) does not cut a 1.44 MB copy short; each track is one
// FORMAT UNIT, one WRITE(10) and one READ(10) to verify, and the drive gets
// no command outside the UFI set (no SYNCHRONIZE CACHE: it has no cache).
TEST_F(UfiDrive, FormatsAndWritesWhatSdCouldNotSize) {
    struct Case {
        const char *what;
        bool unformatted;
        uint32_t drive_blocks; // what the drive reports before the format
        int64_t sd_bytes;      // what sd read at the medium change
    };
    const Case cases[] = {
        {"a blank diskette", true, 0, 0},
        {"a diskette formatted 1.2 MB", false, 2400, 2400 * 512},
        {"a diskette formatted 720 KB", false, 1440, 1440 * 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, Sysfs{"1", "04"});
        fake.ufi_unformatted = c.unformatted;
        fake.ufi_blocks = c.drive_blocks;
        fake.size = c.sd_bytes;
        DeviceParams params;
        if (c.unformatted) {
            EXPECT_EQ(get_params(DRIVE_A, params), 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_UNKNOWN_MEDIA)
                << "of unknown media, so that the copy formats it";
        }
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        void *block = dos_alloc(18 * SECTOR);
        uint8_t *buffer = static_cast<uint8_t *>(block);
        std::vector<uint8_t> copy = pattern(DISKETTE_BYTES, 6);
        for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
            for (uint16_t head = 0; head < 2; ++head) {
                ASSERT_EQ(format_track(DRIVE_A, head, cylinder), 1)
                    << cylinder << "/" << head << " error "
                    << dos_get_extended_error();
                size_t at = (cylinder * 2u + head) * 18u * SECTOR;
                std::memcpy(buffer, copy.data() + at, 18 * SECTOR);
                TrackIoBlock io{0, head, cylinder,
                                0, 18,   dos_real_address(buffer)};
                ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_WRITE_TRACK, &io), 1)
                    << cylinder << "/" << head << " error "
                    << dos_get_extended_error();
                ASSERT_EQ(verify_track(DRIVE_A, head, cylinder), 1);
            }
        }
        dos_free(block);
        EXPECT_TRUE(same_tracks(file_bytes(node), copy, diskette_bpb(1440)));
        EXPECT_EQ(sent(0x04).size(), 160u);
        EXPECT_EQ(fake.sg_writes, 160);
        EXPECT_EQ(fake.writes, 0) << "nothing through sd's block device";
        EXPECT_EQ(fake.fsyncs, 0);
        for (const std::vector<uint8_t> &command : fake.sg_commands) {
            EXPECT_TRUE(command[0] == 0x00 || command[0] == 0x04 ||
                        command[0] == 0x25 || command[0] == 0x28 ||
                        command[0] == 0x2A)
                << "command " << +command[0];
            EXPECT_EQ(command.size(), 12u) << "UFI commands are 12 bytes";
        }
        for (const std::vector<uint8_t> &list : format_lists()) {
            EXPECT_EQ(list[7], 0x40) << "formatted as 2880 blocks";
        }
        // The one unit attention a drive may raise after the format that
        // changes the capacity is taken at once, after the first track.
        EXPECT_EQ(sent(0x00).size(), 1u);
    }
}

// The kernel's SCSI command filter gives the same answer to every retry:
// the program ends at once, saying what the user lacks.
TEST_F(UfiDrive, ACommandTheKernelRefusesThisUserEndsTheRun) {
    start(DISKETTE_BYTES, Sysfs{"1", "04"});
    fake.sg_refused = true;
    DeviceParams params;
    EXPECT_EXIT(get_params(DRIVE_A, params), testing::ExitedWithCode(255),
                "FLOPDUP: The kernel refuses this user the USB diskette "
                "drive's READ CAPACITY command \\(its SCSI command filter\\); "
                "run flopdup as a user with CAP_SYS_RAWIO");
}

// How USB diskette drives answer a failed transfer, as the copier must
// see it: a write-protected diskette (and only that) starts the wait, a
// diskette taken out or changed is no medium error, and a read of a
// diskette without a format is of unknown media.
TEST_F(UfiDrive, AnswersAsTheCopierSeesThem) {
    struct Case {
        const char *what;
        uint8_t minor;
        uint8_t key;
        uint8_t asc;
        uint16_t error;
    };
    const Case cases[] = {
        {"an unrecovered read error", IOCTL_READ_TRACK, 0x03, 0x11,
         DOS_ERROR_CRC},
        {"a read of a track without a format", IOCTL_READ_TRACK, 0x03, 0x30,
         DOS_ERROR_UNKNOWN_MEDIA},
        {"a block past the medium's end", IOCTL_READ_TRACK, 0x05, 0x21,
         DOS_ERROR_SECTOR_NOT_FOUND},
        {"a hardware error on a read", IOCTL_READ_TRACK, 0x04, 0x00,
         DOS_ERROR_READ_FAULT},
        {"no diskette", IOCTL_READ_TRACK, 0x02, 0x3A, DOS_ERROR_NOT_READY},
        {"the diskette changed", IOCTL_VERIFY_TRACK, 0x06, 0x28,
         DOS_ERROR_WRONG_DISK},
        {"a write error", IOCTL_WRITE_TRACK, 0x03, 0x0C, DOS_ERROR_WRITE_FAULT},
        {"write protected", IOCTL_WRITE_TRACK, 0x07, 0x27,
         DOS_ERROR_WRITE_PROTECT},
        {"a command the drive does not take", IOCTL_WRITE_TRACK, 0x05, 0x20,
         DOS_ERROR_GENERAL_FAILURE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, Sysfs{"1", "04"});
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        fake.transfer_sense_key = c.key;
        fake.transfer_sense_asc = c.asc;
        EXPECT_EQ(request(c.minor, DRIVE_A, 1, 40), 0);
        EXPECT_EQ(dos_get_extended_error(), c.error);
        wait_for_return();
        EXPECT_TRUE(fake.open_fds.empty()) << "a descriptor held at a wait";
    }
}

// A CHECK CONDITION whose sense says the command succeeded (RECOVERED
// ERROR: the drive retried; NO SENSE) moved all its data: no question.
TEST_F(UfiDrive, AnAnswerWhoseSenseIsNoFailureIsASuccess) {
    struct Case {
        const char *what;
        uint8_t minor;
        uint8_t key;
        uint8_t asc;
    };
    const Case cases[] = {
        {"a read recovered with retries", IOCTL_READ_TRACK, 0x01, 0x17},
        {"a verify recovered with correction", IOCTL_VERIFY_TRACK, 0x01, 0x18},
        {"a write recovered", IOCTL_WRITE_TRACK, 0x01, 0x17},
        {"a read with no sense", IOCTL_READ_TRACK, 0x00, 0x00},
        {"a write with no sense", IOCTL_WRITE_TRACK, 0x00, 0x00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, Sysfs{"1", "04"});
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        fake.transfer_sense_key = c.key;
        fake.transfer_sense_asc = c.asc;
        fake.transfer_done_with_sense = true;
        EXPECT_EQ(request(c.minor, DRIVE_A, 1, 40), 1)
            << "error " << dos_get_extended_error();
        wait_for_return();
    }
}

// A capacity the drive formats on no diskette of this medium type would be
// a question on every track: one fatal message naming the format, at the
// first track, before anything is written.
TEST_F(UfiDrive, ACapacityTheDriveCannotFormatEndsTheRunAtOnce) {
    start(DISKETTE_BYTES, Sysfs{"1", "04"});
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    fake.sense_key = 0x05;
    fake.sense_asc = 0x26;
    EXPECT_EXIT(format_track(DRIVE_A, 0, 0), testing::ExitedWithCode(255),
                "FLOPDUP: Drive A: \\(.*sda\\) cannot format diskettes of "
                "1440 KB \\(80 cylinders, 2 heads, 18 sectors a track\\): "
                "the USB diskette drive formats no such capacity");
}

// sd's media polling (or another program) may take the drive's unit
// attention of a swap before our next command: the kernel's disk sequence
// number moved, and the rest of the pass goes to no other diskette.
TEST_F(UfiDrive, ADisketteSwapTheKernelNoticedMidPassIsAnotherDiskette) {
    const uint8_t minors[] = {IOCTL_WRITE_TRACK, IOCTL_VERIFY_TRACK,
                              IOCTL_FORMAT_TRACK};
    for (uint8_t minor : minors) {
        SCOPED_TRACE(+minor);
        start(DISKETTE_BYTES, Sysfs{"1", "04"});
        fake.disk_sequence = 7;
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        ASSERT_EQ(request(minor, DRIVE_A, 0, 0), 1);
        ASSERT_EQ(request(minor, DRIVE_A, 1, 0), 1) << "the same diskette";
        fake.disk_sequence = 8;
        int writes = fake.sg_writes;
        size_t formats = sent(0x04).size();
        EXPECT_EQ(request(minor, DRIVE_A, 0, 1), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRONG_DISK);
        EXPECT_EQ(fake.sg_writes, writes);
        EXPECT_EQ(sent(0x04).size(), formats);
        wait_for_return();
    }
}

// The TEST UNIT READY after a format that changed the capacity may take a
// real swap's unit attention: the diskette is the one just formatted only
// if the drive now reports the capacity formatted.
TEST_F(UfiDrive, AUnitAttentionAfterANewCapacityIsCheckedAgainstIt) {
    struct Case {
        const char *what;
        void (*on_format)();
        int done;
        uint16_t error;
    };
    const Case cases[] = {
        {"the drive's own unit attention", +[] { fake.unit_attention = true; },
         1, 0},
        {"another diskette, formatted 1.2 MB",
         +[] {
             fake.unit_attention = true;
             fake.ufi_blocks = 2400;
         },
         0, DOS_ERROR_WRONG_DISK},
        {"another diskette, unformatted",
         +[] {
             fake.unit_attention = true;
             fake.ufi_unformatted = true;
         },
         0, DOS_ERROR_WRONG_DISK},
        {"the drive's own, taken by the kernel's media poll",
         +[] { ++fake.disk_sequence; }, 1, 0},
        {"a swap the kernel's media poll took",
         +[] {
             ++fake.disk_sequence;
             fake.ufi_blocks = 2400;
         },
         0, DOS_ERROR_WRONG_DISK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, Sysfs{"1", "04"});
        fake.disk_sequence = 3;
        fake.ufi_blocks = 2400; // formatted 1.2 MB before the copy
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        fake.on_format = c.on_format;
        EXPECT_EQ(format_track(DRIVE_A, 0, 0), c.done);
        if (c.done == 0) {
            EXPECT_EQ(dos_get_extended_error(), c.error);
        }
        EXPECT_EQ(sent(0x00).size(), 1u);
        if (c.done == 1) {
            EXPECT_EQ(request(IOCTL_WRITE_TRACK, DRIVE_A, 1, 0), 1)
                << "the next track goes on; error " << dos_get_extended_error();
        }
        wait_for_return();
    }
}

} // namespace
