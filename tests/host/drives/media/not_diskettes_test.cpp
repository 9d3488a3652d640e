// Image files that are no diskettes (a hard disk's file system, a file of
// data larger than any diskette, a medium of no diskette's size with a
// partition table or a BPB of no diskette) are fixed disks: refused as a
// source, refused as a destination, never written. A file of a standard
// diskette size is a diskette whatever its first sector holds (a boot
// loader's diskette), and diskettes whose boot sector merely ends like a
// master boot record stay diskettes.
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "drive_fixture.h"
#include "drives/drive_test_hooks.h"
#include "support/boot_loader.h"
#include "support/fat_image.h"

namespace {

constexpr uint16_t SECTOR = 512;

// The partition table of a master boot record: one FAT16 partition from
// sector 63 on, as fdisk wrote them.
void put_partition_table(std::vector<uint8_t> &sector) {
    const uint8_t entry[16] = {0x00, 0x01, 0x01, 0x00, 0x06, 0x3F, 0x3F, 0x07,
                               0x3F, 0x00, 0x00, 0x00, 0xC1, 0xFF, 0x01, 0x00};
    std::memcpy(sector.data() + 0x1BE, entry, sizeof entry);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

class NotDiskettes : public DriveTest {
  protected:
    // Refused as a source and as a destination, nothing written: what the
    // copier meets on a fixed disk.
    void expect_fixed_disk_untouched(const std::string &image);
};

// A medium whose boot sector is boot code with a partition table.
std::vector<uint8_t> partitioned(size_t bytes) {
    std::vector<uint8_t> medium(bytes, 0);
    medium[0] = 0x33; // xor ax, ax: boot code, no BPB
    put_partition_table(medium);
    return medium;
}

TEST_F(NotDiskettes, AreFixedDisksRefusedAsSourceAndDestination) {
    struct Case {
        const char *what;
        std::vector<std::string> make; // a mkfs.fat command line, or empty
        std::vector<uint8_t> bytes;    // else the file's bytes
        void (*edit)(std::vector<uint8_t> &);
    };
    std::vector<uint8_t> data = pattern(10u << 20, 7);
    data[0] = 0xEB;
    const Case cases[] = {
        {"a 32 MB FAT16 file system",
         {"mkfs.fat", "-C", "-F", "16", "IMAGE", "32768"},
         {},
         nullptr},
        {"10 MB of data", {}, data, nullptr},
        {"a 1 MB medium with a partition table",
         {},
         partitioned(1u << 20),
         nullptr},
        {"a 1.44 MB FAT12 diskette given a partition table and a sector more",
         {"mkfs.fat", "-C", "IMAGE", "1440"},
         {},
         [](std::vector<uint8_t> &bytes) {
             put_partition_table(bytes);
             bytes.resize(bytes.size() + SECTOR);
         }},
        {"a 1 MB file with the boot sector of a 40 MB file system",
         {"mkfs.fat", "-C", "-F", "16", "IMAGE", "40960"},
         {},
         [](std::vector<uint8_t> &bytes) { bytes.resize(1u << 20); }},
        {"a 1 MB medium whose BPB counts its sectors in the 32-bit field",
         {"mkfs.fat", "-C", "-F", "12", "IMAGE", "1024"},
         {},
         [](std::vector<uint8_t> &bytes) {
             bytes[0x20] = bytes[0x13];
             bytes[0x21] = bytes[0x14];
             bytes[0x13] = 0;
             bytes[0x14] = 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = dir.file("disk.img");
        unlink(image.c_str());
        if (!c.make.empty()) {
            std::vector<std::string> argv = c.make;
            for (std::string &word : argv) {
                if (word == "IMAGE") {
                    word = image;
                }
            }
            ASSERT_EQ(run_tool(argv), 0);
        } else {
            ASSERT_TRUE(write_file_bytes(image, c.bytes));
        }
        std::vector<uint8_t> bytes = file_bytes(image);
        if (c.edit != nullptr) {
            c.edit(bytes);
            ASSERT_TRUE(write_file_bytes(image, bytes));
        }
        expect_fixed_disk_untouched(image);
    }
}

void NotDiskettes::expect_fixed_disk_untouched(const std::string &image) {
    std::vector<uint8_t> before = file_bytes(image);
    {
        map_drive('A', image);
        host_test_reset_drives();

        // As a source: a fixed disk, which the copier refuses.
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        EXPECT_EQ(params.device_attributes & 0x0001, 1);
        EXPECT_EQ(+params.device_type, 5);
        std::vector<uint8_t> track;
        EXPECT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);

        // As a destination after a diskette's layout was installed, with and
        // without formatting: no layout taken, nothing written.
        wait_for_return();
        EXPECT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        EXPECT_EQ(format_track(DRIVE_A, 0, 0), 0);
        EXPECT_EQ(
            write_track(DRIVE_A, 0, 0, 0, pattern(18 * SECTOR, 1), SECTOR), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        EXPECT_EQ(verify_track(DRIVE_A, 0, 0), 0);
        EXPECT_TRUE(same_bytes(file_bytes(image), before));
    }
}

// Refused also when a diskette's layout is installed and the medium is put
// in at a later wait (the write-protect wait, a rewrite of the disk).
TEST_F(NotDiskettes, ARefusedMediumPutInUnderAnInstalledLayout) {
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(fat_image_make(image, 1440));
    map_drive('A', image);
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    ASSERT_EQ(write_track(DRIVE_A, 0, 1, 0, pattern(18 * SECTOR, 1), SECTOR),
              1);
    std::string big = dir.file("big.img");
    ASSERT_EQ(run_tool({"mkfs.fat", "-C", "-F", "16", big, "32768"}), 0);
    std::vector<uint8_t> before = file_bytes(big);
    ASSERT_EQ(rename(big.c_str(), image.c_str()), 0);
    wait_for_return();
    EXPECT_EQ(write_track(DRIVE_A, 0, 2, 0, pattern(18 * SECTOR, 2), SECTOR),
              0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(format_track(DRIVE_A, 0, 3), 0);
    EXPECT_TRUE(same_bytes(file_bytes(image), before));
}

// Every diskette boot sector ends in 55h AAh; what stands where a partition
// table would is boot code or zeros, and such a diskette stays one.
TEST_F(NotDiskettes, DiskettesWhoseBootSectorEndsLikeARecordStayDiskettes) {
    struct Case {
        const char *what;
        std::vector<uint8_t> table_area; // 64 bytes at 1BEh
    };
    std::vector<uint8_t> boot_code(64);
    for (size_t i = 0; i < boot_code.size(); ++i) {
        boot_code[i] = static_cast<uint8_t>(0xB4 + i * 37); // mov ah, ...
    }
    std::vector<uint8_t> text(64, ' ');
    std::memcpy(text.data(), "Non-System disk or disk error", 29);
    std::vector<uint8_t> half(64, 0);
    half[0] = 0x80; // an active flag and nothing else
    const Case cases[] = {
        {"zeros, as mkfs.fat leaves them", std::vector<uint8_t>(64, 0)},
        {"boot code", boot_code},
        {"a message", text},
        {"an entry of no type and no sectors", half},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = dir.file("disk.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        std::vector<uint8_t> bytes = file_bytes(image);
        ASSERT_EQ(bytes[510], 0x55);
        ASSERT_EQ(bytes[511], 0xAA);
        std::copy(c.table_area.begin(), c.table_area.end(),
                  bytes.begin() + 0x1BE);
        ASSERT_TRUE(write_file_bytes(image, bytes));
        map_drive('A', image);
        host_test_reset_drives();
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        EXPECT_EQ(params.device_attributes & 0x0001, 0);
        EXPECT_EQ(+params.bpb.total_sectors, 2880);
    }
}

// A medium of a standard diskette size is a diskette whatever its first
// sector holds: a BPB of a diskette gives its format, anything else the
// size's; every track reads as the file holds it and takes a write.
TEST_F(NotDiskettes, StandardSizesAreDiskettesWhateverTheFirstSectorHolds) {
    struct Case {
        const char *what;
        std::vector<std::string> make; // a mkfs.fat command line, or empty
        std::vector<uint8_t> bytes;    // else the file's bytes
        void (*edit)(std::vector<uint8_t> &);
        uint16_t total_sectors, sectors_per_track;
    };
    const std::vector<std::string> diskette = {"mkfs.fat", "-C", "IMAGE",
                                               "1440"};
    const Case cases[] = {
        {"a 1.44 MB medium with a partition table",
         {},
         partitioned(1440 * 1024),
         nullptr,
         2880,
         18},
        {"a 720 KB medium with a partition table",
         {},
         partitioned(720 * 1024),
         nullptr,
         1440,
         9},
        {"a 1.44 MB FAT12 diskette given a partition table",
         diskette,
         {},
         put_partition_table,
         2880,
         18},
        {"a 1.44 MB file with the boot sector of a 40 MB file system",
         {"mkfs.fat", "-C", "-F", "16", "IMAGE", "40960"},
         {},
         [](std::vector<uint8_t> &bytes) { bytes.resize(1440 * 1024); },
         2880,
         18},
        {"a diskette BPB counting its sectors in the 32-bit field",
         diskette,
         {},
         [](std::vector<uint8_t> &bytes) {
             bytes[0x13] = 0;
             bytes[0x14] = 0;
             bytes[0x20] = 2880 & 0xFF;
             bytes[0x21] = 2880 >> 8;
         },
         2880,
         18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string image = dir.file("disk.img");
        unlink(image.c_str());
        if (!c.make.empty()) {
            std::vector<std::string> argv = c.make;
            for (std::string &word : argv) {
                if (word == "IMAGE") {
                    word = image;
                }
            }
            ASSERT_EQ(run_tool(argv), 0);
        } else {
            ASSERT_TRUE(write_file_bytes(image, c.bytes));
        }
        std::vector<uint8_t> bytes = file_bytes(image);
        if (c.edit != nullptr) {
            c.edit(bytes);
            ASSERT_TRUE(write_file_bytes(image, bytes));
        }
        map_drive('A', image);
        host_test_reset_drives();
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        EXPECT_EQ(params.device_attributes & 0x0001, 0);
        EXPECT_EQ(+params.bpb.total_sectors, c.total_sectors);
        EXPECT_EQ(+params.bpb.sectors_per_track, c.sectors_per_track);
        uint16_t spt = c.sectors_per_track;
        size_t track_bytes = size_t{spt} * SECTOR;
        std::vector<uint8_t> track;
        ASSERT_EQ(read_track(DRIVE_A, 1, 79, 0, spt, SECTOR, track), 1);
        size_t last = bytes.size() - track_bytes;
        EXPECT_TRUE(
            std::equal(track.begin(), track.end(), bytes.begin() + last));
        std::vector<uint8_t> data = pattern(track_bytes, 4);
        ASSERT_EQ(write_track(DRIVE_A, 0, 0, 0, data, SECTOR), 1);
        wait_for_return();
        std::vector<uint8_t> after = file_bytes(image);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin()));
    }
}

// GRUB's rescue diskette as its package ships it is no diskette (2532
// sectors, a partition entry, no BPB): refused. Written onto a 1.44 MB
// diskette it is one, read and copied track by track.
TEST_F(NotDiskettes, ABootLoadersRescueDiskette) {
    std::vector<uint8_t> shipped;
    REQUIRE_BOOT_LOADER_IMAGE(shipped);
    std::string image = dir.file("rescue.img");
    ASSERT_TRUE(write_file_bytes(image, shipped));
    {
        SCOPED_TRACE("as shipped");
        expect_fixed_disk_untouched(image);
    }
    std::vector<uint8_t> written = boot_loader_diskette(shipped, 1440);
    ASSERT_TRUE(write_file_bytes(image, written));
    wait_for_return();
    host_test_reset_drives();
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(params.device_attributes & 0x0001, 0);
    EXPECT_EQ(+params.bpb.total_sectors, 2880);
    EXPECT_EQ(+params.bpb.sectors_per_track, 18);
    EXPECT_EQ(+params.bpb.heads, 2);
    std::vector<uint8_t> read;
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            std::vector<uint8_t> track;
            ASSERT_EQ(read_track(DRIVE_A, head, cylinder, 0, 18, SECTOR, track),
                      1);
            read.insert(read.end(), track.begin(), track.end());
        }
    }
    EXPECT_TRUE(same_bytes(read, written));
}

} // namespace
