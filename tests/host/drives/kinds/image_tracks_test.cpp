// Track requests on image drives: what reaches the file, formats, the
// write-protect tab, tracks outside the medium and buffers outside the
// arena.
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "drive_fixture.h"
#include "drives/drive_table.h"
#include "drives/generic_ioctl.h"
#include "drives/kinds/kinds.h"
#include "support/fat_image.h"

namespace {

// Runs track reads, writes, formats and verifies against a 1.44 MB FAT image mapped as drive A and
// checks both the answers and the bytes left in the file. The fixture keeps a copy of the fresh
// image; tests lay the expected bytes over that copy at a computed offset and compare it with the
// file. A request that must fail is followed at once by a look at the extended error, before
// another request is made. The last test works below the request helpers, on an opened drive, so
// that it can change the file between opening and transfer.
constexpr uint16_t SECTOR = 512;

// Tracks lie in the file by cylinder, then head, and `sector` is an index from 0, not a DOS sector
// number. Cylinder 5, head 1, index 0 at 18 sectors and 2 heads is (5 * 2 + 1) * 18 = sector 198,
// byte 101376. The cast makes the whole product 64 bits wide.
uint64_t offset_of(uint16_t cylinder, uint16_t head, uint16_t sector,
                   uint16_t sectors, uint16_t heads) {
    return ((static_cast<uint64_t>(cylinder) * heads + head) * sectors +
            sector) *
           SECTOR;
}

class ImageTracks : public DriveTest {
  protected:
    // The base class goes first, as `dir` comes from it. `original` is a snapshot: a test that
    // puts files into the image afterwards has to read the file again.
    void SetUp() override {
        DriveTest::SetUp();
        image = dir.file("disk.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        map_drive('A', image);
        original = file_bytes(image);
    }

    // The file as it must be: the original with `bytes` at `offset`.
    std::vector<uint8_t> original_with(uint64_t offset,
                                       const std::vector<uint8_t> &bytes) {
        // The copy never grows, so `offset` plus the size of `bytes` must stay within the original
        // image.
        std::vector<uint8_t> expected = original;
        std::copy(bytes.begin(), bytes.end(),
                  expected.begin() + static_cast<long>(offset));
        return expected;
    }

    std::string image;
    std::vector<uint8_t> original;
};

TEST_F(ImageTracks, AWrittenTrackReadsBackAndLandsWhereItBelongs) {
    std::vector<uint8_t> data = pattern(18 * SECTOR, 1);
    // The track helpers take head before cylinder, `offset_of` cylinder before head: this is head
    // 1 of cylinder 5. Swapping the two would still name a valid track, only the wrong one.
    ASSERT_EQ(write_track(DRIVE_A, 1, 5, 0, data, SECTOR), 1);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_track(DRIVE_A, 1, 5, 0, 18, SECTOR, back), 1);
    EXPECT_TRUE(same_bytes(back, data));
    EXPECT_TRUE(same_tracks(file_bytes(image),
                            original_with(offset_of(5, 1, 0, 18, 2), data),
                            diskette_bpb(1440)));
}

TEST_F(ImageTracks, PartOfATrackFromAFirstSectorIndex) {
    std::vector<uint8_t> data = pattern(4 * SECTOR, 2);
    // Index 3 on cylinder 2, head 0 is sector (2 * 2 + 0) * 18 + 3 = 75, byte 38400. The other 14
    // sectors of the track must keep their old contents.
    ASSERT_EQ(write_track(DRIVE_A, 0, 2, 3, data, SECTOR), 1);
    EXPECT_TRUE(same_tracks(file_bytes(image),
                            original_with(offset_of(2, 0, 3, 18, 2), data),
                            diskette_bpb(1440)));
    std::vector<uint8_t> back;
    ASSERT_EQ(read_track(DRIVE_A, 0, 2, 3, 4, SECTOR, back), 1);
    EXPECT_TRUE(same_bytes(back, data));
}

TEST_F(ImageTracks, AFormattedTrackHoldsTheFillerAndVerifies) {
    ASSERT_EQ(format_track(DRIVE_A, 0, 3), 1);
    std::vector<uint8_t> filler(18 * SECTOR, 0xF6);
    EXPECT_TRUE(same_tracks(file_bytes(image),
                            original_with(offset_of(3, 0, 0, 18, 2), filler),
                            diskette_bpb(1440)));
    EXPECT_EQ(verify_track(DRIVE_A, 0, 3), 1);
}

TEST_F(ImageTracks, TheWholeImageCopiesTrackByTrackToAnEmptyFile) {
    // 300000 bytes fill 586 sectors, more than 32 tracks, so a track copied to the wrong place
    // shows up in the comparison.
    ASSERT_TRUE(fat_image_put(image, "DATA.BIN", pattern(300000, 5)));
    ASSERT_TRUE(fat_image_put(image, "README.TXT", {'h', 'i', '\n'}));
    // Read after both files went in; `original` was taken before them.
    std::vector<uint8_t> source = file_bytes(image);
    std::string copy = dir.file("copy.img");
    ASSERT_TRUE(write_file_bytes(copy, {}));
    map_drive('B', copy);

    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    DeviceParams media = params_for(params.bpb);
    ASSERT_EQ(set_params(DRIVE_A, media), 1);
    // The empty destination is of unknown media until it is formatted.
    DeviceParams unknown;
    EXPECT_EQ(get_params(2, unknown), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_UNKNOWN_MEDIA);
    // Drive 2 is B. Its empty file gives no geometry, so the layout read from A has to be
    // installed before the first format.
    ASSERT_EQ(set_params(2, media), 1);
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            std::vector<uint8_t> track;
            ASSERT_EQ(read_track(DRIVE_A, head, cylinder, 0, 18, SECTOR, track),
                      1);
            // Formatting comes before writing because it fills the track with the filler; the
            // other way round it would wipe the data just copied.
            ASSERT_EQ(format_track(2, head, cylinder), 1);
            ASSERT_EQ(write_track(2, head, cylinder, 0, track, SECTOR), 1);
            ASSERT_EQ(verify_track(2, head, cylinder), 1);
        }
    }
    EXPECT_TRUE(same_tracks(file_bytes(copy), source, diskette_bpb(1440)));
    EXPECT_TRUE(fat_image_check(copy));
    std::vector<uint8_t> data;
    ASSERT_TRUE(fat_image_get(copy, "DATA.BIN", data));
    EXPECT_TRUE(same_bytes(data, pattern(300000, 5)));
}

TEST_F(ImageTracks, FormattingTrackZeroLaysOutTheInstalledMediumAnew) {
    // A 1.44 MB image formatted as 720 KB becomes a 720 KB image.
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(720))), 1);
    ASSERT_EQ(format_track(DRIVE_A, 0, 0), 1);
    struct stat info;
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    // 80 cylinders * 2 heads * 9 sectors * 512 bytes.
    EXPECT_EQ(info.st_size, 737280);
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            ASSERT_EQ(format_track(DRIVE_A, head, cylinder), 1);
            // This also overwrites the boot sector on track 0, so nothing of the old 1.44 MB
            // layout is left there for the parameters read below.
            ASSERT_EQ(write_track(DRIVE_A, head, cylinder, 0,
                                  pattern(9 * SECTOR, 7), SECTOR),
                      1);
        }
    }
    ASSERT_EQ(stat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 737280);
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(+params.bpb.total_sectors, 1440);
    EXPECT_EQ(+params.bpb.sectors_per_track, 9);
}

TEST_F(ImageTracks, FormattingGrowsAShortFileToTheTrack) {
    std::string blank = dir.file("blank.img");
    ASSERT_TRUE(write_file_bytes(blank, {}));
    map_drive('B', blank);
    ASSERT_EQ(set_params(2, params_for(diskette_bpb(1440))), 1);
    // Cylinder 3, head 1 is the eighth track, so the file must grow to 8 * 9216 = 73728 bytes,
    // which is where cylinder 4 begins.
    ASSERT_EQ(format_track(2, 1, 3), 1);
    std::vector<uint8_t> bytes = file_bytes(blank);
    ASSERT_EQ(bytes.size(), offset_of(4, 0, 0, 18, 2));
    EXPECT_TRUE(std::all_of(bytes.end() - 18 * SECTOR, bytes.end(),
                            [](uint8_t b) { return b == 0xF6; }));
    // Formatting track 0, unlike the track above, brings the file to the full size of the medium.
    ASSERT_EQ(format_track(2, 0, 0), 1);
    EXPECT_EQ(file_bytes(blank).size(), 1474560u);
}

TEST_F(ImageTracks, AReadOnlyImageIsAWriteProtectedDiskette) {
    // Also as root, who could write the file anyway: the missing write bits
    // are the diskette's write-protect tab.
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    EXPECT_EQ(write_track(DRIVE_A, 0, 1, 0, pattern(18 * SECTOR, 1), SECTOR),
              0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRITE_PROTECT);
    EXPECT_EQ(format_track(DRIVE_A, 0, 1), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRITE_PROTECT);
    // Installing a layout succeeds even on a protected diskette. With 720 KB installed, formatting
    // track 0 would halve the file, so the refusal has to come before any change of size.
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(720))), 1);
    EXPECT_EQ(format_track(DRIVE_A, 0, 0), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRITE_PROTECT);
    EXPECT_TRUE(same_tracks(file_bytes(image), original, diskette_bpb(1440)));

    // Reading is unaffected; lifting the tab lets the write through.
    std::vector<uint8_t> back;
    // Nine sectors fit both the image's own 18-sector tracks and the 720 KB layout installed
    // above.
    EXPECT_EQ(read_track(DRIVE_A, 0, 1, 0, 9, SECTOR, back), 1);
    EXPECT_EQ(verify_track(DRIVE_A, 0, 1), 1);
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    EXPECT_EQ(write_track(DRIVE_A, 0, 1, 0, pattern(9 * SECTOR, 1), SECTOR), 1);
}

TEST_F(ImageTracks, AMissingImageIsAnEmptyDrive) {
    ASSERT_EQ(unlink(image.c_str()), 0);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, back), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
    EXPECT_EQ(write_track(DRIVE_A, 0, 0, 0, pattern(SECTOR, 1), SECTOR), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
    EXPECT_EQ(format_track(DRIVE_A, 0, 0), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
    EXPECT_EQ(verify_track(DRIVE_A, 0, 0), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
    // Neither the write nor the format may bring the file into being.
    EXPECT_NE(access(image.c_str(), F_OK), 0) << "nothing created";
}

TEST_F(ImageTracks, AnUnknownMediumWithoutALayoutHasNoTracks) {
    ASSERT_TRUE(write_file_bytes(image, {}));
    std::vector<uint8_t> back;
    EXPECT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, back), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_UNKNOWN_MEDIA);
    // The same format succeeds on an empty file once `set_params` has given a layout; here none
    // was installed.
    EXPECT_EQ(format_track(DRIVE_A, 0, 0), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_UNKNOWN_MEDIA);
    EXPECT_TRUE(file_bytes(image).empty());
}

TEST_F(ImageTracks, TracksOutsideTheMediumAreNotFound) {
    struct Case {
        const char *what;
        uint16_t head, cylinder, first, count;
    };
    // The medium has cylinders 0 to 79, heads 0 and 1 and sector indexes 0 to 17. Each case breaks
    // one limit; the last starts inside the track but ends at 10 + 9 = 19, one sector too far.
    const Case cases[] = {
        {"cylinder 80", 0, 80, 0, 18},
        {"head 2", 2, 0, 0, 18},
        {"sector index 18", 0, 0, 18, 1},
        {"running past the track", 0, 0, 10, 9},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> back;
        EXPECT_EQ(read_track(DRIVE_A, c.head, c.cylinder, c.first, c.count,
                             SECTOR, back),
                  0)
            << c.what;
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND)
            << c.what;
        EXPECT_EQ(write_track(DRIVE_A, c.head, c.cylinder, c.first,
                              pattern(c.count * SECTOR, 1), SECTOR),
                  0)
            << c.what;
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND)
            << c.what;
        // Verify and format take a whole track and no first sector. For the two cases that differ
        // only in their sectors they would address the valid track 0, and the format would erase
        // it.
        if (c.first == 0) {
            EXPECT_EQ(verify_track(DRIVE_A, c.head, c.cylinder), 0) << c.what;
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND);
            EXPECT_EQ(format_track(DRIVE_A, c.head, c.cylinder), 0) << c.what;
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND);
        }
    }
    EXPECT_TRUE(same_tracks(file_bytes(image), original, diskette_bpb(1440)));
}

TEST_F(ImageTracks, ATruncatedImageLacksItsLastTracksUntilWritten) {
    // The boot sector speaks for 1.44 MB; the file stops after cylinder 39.
    std::vector<uint8_t> cut(original.begin(),
                             original.begin() + 40 * 2 * 18 * SECTOR);
    // The cut file is 737280 bytes, exactly the size of a 720 KB diskette. The 2880 sectors
    // expected below therefore show that a valid boot sector outranks the file size.
    ASSERT_TRUE(write_file_bytes(image, cut));
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(+params.bpb.total_sectors, 2880);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_track(DRIVE_A, 0, 39, 0, 18, SECTOR, back), 1);
    EXPECT_EQ(read_track(DRIVE_A, 0, 40, 0, 18, SECTOR, back), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(verify_track(DRIVE_A, 1, 79), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND);
    std::vector<uint8_t> data = pattern(18 * SECTOR, 4);
    // Cylinder 40 starts exactly at the end of the cut file, so this write extends it.
    ASSERT_EQ(write_track(DRIVE_A, 0, 40, 0, data, SECTOR), 1);
    ASSERT_EQ(read_track(DRIVE_A, 0, 40, 0, 18, SECTOR, back), 1);
    EXPECT_TRUE(same_bytes(back, data));
}

// The last address in the arena that still names arena memory.
uint32_t arena_last_address() {
    // Only the address of the block matters: it is a place known to lie in the arena, from which
    // the search can go upwards.
    void *block = dos_alloc(16);
    uint32_t real = dos_real_address(block);
    dos_free(block);
    uint32_t linear = (real >> 16) * 16 + (real & 0xFFFF);
    uint32_t low = linear, high = 0x10FFF0;
    while (low < high) {
        // Rounded up, so that the search ends: with `low` 10 and `high` 11 the middle is 11, while
        // rounding down would give 10 and `low = middle` would change nothing.
        uint32_t middle = low + (high - low + 1) / 2;
        // A linear address is packed as segment and an offset below 16: 12345h becomes 1234:0005.
        // `low` stays an address that named arena memory.
        if (dos_pointer(middle >> 4 << 16 | (middle & 15)) != nullptr) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low >> 4 << 16 | (low & 15);
}

TEST_F(ImageTracks, BuffersOutsideTheArenaAreRefusedUntouched) {
    uint32_t last = arena_last_address();
    // 112 bytes before the end: a track of 9216 bytes runs past it.
    uint32_t near_end = ((last >> 16) - 7) << 16 | (last & 0xFFFF);
    // The second address is valid where it starts, so a check of the first byte alone would let it
    // through.
    const uint32_t addresses[] = {0, near_end, 0xFFFFFFFF};
    for (uint32_t address : addresses) {
        TrackIoBlock block{0, 0, 1, 0, 18, address};
        EXPECT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_READ_TRACK, &block), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_GENERAL_FAILURE);
        EXPECT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_WRITE_TRACK, &block), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_GENERAL_FAILURE);
    }
    EXPECT_TRUE(same_tracks(file_bytes(image), original, diskette_bpb(1440)));
}

} // namespace

namespace {

// A diskette swapped while a request runs is not followed: the request
// works on the file it began with or fails as a drive without its diskette,
// and the file swapped in is never written.
TEST_F(ImageTracks, ADisketteSwappedDuringAWriteIsNotWrittenTo) {
    std::string other = dir.file("other.img");
    ASSERT_TRUE(fat_image_make(other, 1440));
    std::vector<uint8_t> other_before = file_bytes(other);

    Drive drive;
    // Opened by hand, as the swap must fall between the opening and the transfer, which a single
    // helper call leaves no room for. These calls return an error code, 0 for success, where the
    // helpers return 1.
    ASSERT_EQ(drive_open(DRIVE_A, drive), 0);
    ASSERT_EQ(drive.ops, &IMAGE_DRIVE);
    ASSERT_EQ(rename(other.c_str(), image.c_str()), 0); // the swap
    void *buffer = dos_alloc(18 * SECTOR);
    TrackRequest request{0, 1, 0, 18, dos_real_address(buffer)};
    EXPECT_EQ(drive_track(drive, IOCTL_WRITE_TRACK, request),
              DOS_ERROR_NOT_READY);
    // Reading still reads the diskette the request began with.
    EXPECT_EQ(drive_track(drive, IOCTL_READ_TRACK, request), 0);
    // Cylinder 1, head 0 is the third track, sectors 36 to 53. The renamed file has taken the only
    // name of the first one, whose contents last as long as it is held open.
    EXPECT_TRUE(std::equal(original.begin() + 36 * SECTOR,
                           original.begin() + 54 * SECTOR,
                           static_cast<uint8_t *>(buffer)));
    dos_free(buffer);
    drive_close(drive);
    EXPECT_TRUE(
        same_tracks(file_bytes(image), other_before, diskette_bpb(1440)));
}

} // namespace
