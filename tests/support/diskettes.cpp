// The standard diskette formats, the pattern and the track-by-track and
// byte-by-byte image comparisons of the tests (see diskettes.h).
#include "diskettes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

// Describes the standard diskettes, builds BPBs from that table, fills buffers with a
// position-dependent pattern and explains where two images differ. diskette_bpb takes its values
// from the table, and reshaped_bpb starts from its result. Both comparisons find the first
// differing byte with the same helper; same_tracks then turns the offset into cylinder and head
// through track_bytes, while same_bytes uses plain 512-byte sectors. The table's sizes and
// geometry agree: 1440 KB are 2880 sectors, which at 18 per track and 2 heads make 80 cylinders.
const DisketteFormat DISKETTE_FORMATS[8] = {
    {160, 8, 1, 1, 64, 0xFE, 1},    {180, 9, 1, 1, 64, 0xFC, 2},
    {320, 8, 2, 2, 112, 0xFF, 1},   {360, 9, 2, 2, 112, 0xFD, 2},
    {720, 9, 2, 2, 112, 0xF9, 3},   {1200, 15, 2, 1, 224, 0xF9, 7},
    {1440, 18, 2, 1, 224, 0xF0, 9}, {2880, 36, 2, 2, 240, 0xF0, 9},
};

const DisketteFormat *diskette_format(unsigned kilobytes) {
    for (const DisketteFormat &format : DISKETTE_FORMATS) {
        if (format.kilobytes == kilobytes) {
            return &format;
        }
    }
    return nullptr;
}

Bpb diskette_bpb(unsigned kilobytes) {
    const DisketteFormat *format = diskette_format(kilobytes);
    if (format == nullptr) {
        // Also called to initialise tables, before any test runs.
        std::fprintf(stderr, "no standard diskette of %u KB\n", kilobytes);
        std::abort();
    }
    // Starts zeroed, so a field not set below is 0.
    Bpb bpb{};
    bpb.bytes_per_sector = 512;
    bpb.sectors_per_cluster = format->cluster_sectors;
    bpb.reserved_sectors = 1;
    bpb.fat_count = 2;
    bpb.root_entries = format->root_entries;
    // Two 512-byte sectors per KB. The largest format, 2880 KB, gives 5760, well within 16 bits.
    bpb.total_sectors = static_cast<uint16_t>(kilobytes * 2);
    bpb.media_descriptor = format->media_descriptor;
    bpb.sectors_per_fat = format->fat_sectors;
    bpb.sectors_per_track = format->sectors_per_track;
    bpb.heads = format->heads;
    return bpb;
}

Bpb reshaped_bpb(unsigned base_kilobytes, uint16_t bytes_per_sector,
                 uint16_t total_sectors, uint16_t sectors_per_track,
                 uint16_t heads) {
    // The FAT fields keep the base format's values and are not recomputed, so they need not suit
    // the new size.
    Bpb bpb = diskette_bpb(base_kilobytes);
    bpb.bytes_per_sector = bytes_per_sector;
    bpb.total_sectors = total_sectors;
    bpb.sectors_per_track = sectors_per_track;
    bpb.heads = heads;
    return bpb;
}

size_t track_bytes(const Bpb &bpb) {
    // Widened before multiplying, so the product is not computed as int. For 1440 KB it is 18 *
    // 512 = 9216.
    return size_t{bpb.sectors_per_track} * bpb.bytes_per_sector;
}

size_t image_bytes(const Bpb &bpb) {
    // Taken from the sector count and not from the geometry, so a reshaped medium may end in the
    // middle of a track.
    return size_t{bpb.total_sectors} * bpb.bytes_per_sector;
}

void fill_pattern(uint8_t *bytes, size_t length, uint32_t tag) {
    for (size_t i = 0; i < length; ++i) {
        // A mix of the place and the tag (splitmix64's finaliser), folded
        // into 1..255.
        uint64_t x = (uint64_t{i} << 32 | tag) + 0x9E3779B97F4A7C15ull;
        // The place fills the upper 32 bits and the tag the lower, so each pair starts from its
        // own value for lengths up to 4 GB. The same place and tag always give the same byte,
        // which lets a test rebuild the expected content instead of storing it.
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        x ^= x >> 31;
        // 0 becomes 1, 254 becomes 255 and 255 wraps to 1. A zero therefore never occurs, and a
        // zeroed area stands out.
        bytes[i] = static_cast<uint8_t>(x % 255 + 1);
    }
}

std::vector<uint8_t> pattern(size_t length, uint32_t tag) {
    std::vector<uint8_t> bytes(length);
    fill_pattern(bytes.data(), length, tag);
    return bytes;
}

namespace {

// Where two byte strings first differ; their common length when one is a
// prefix of the other.
size_t first_difference(const std::vector<uint8_t> &actual,
                        const std::vector<uint8_t> &expected) {
    size_t shorter = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < shorter && actual[at] == expected[at]) {
        ++at;
    }
    return at;
}

// "images of N bytes" or "images of N and M bytes (actual, expected)".
::testing::AssertionResult sized_failure(const std::vector<uint8_t> &actual,
                                         const std::vector<uint8_t> &expected) {
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // The callers continue this sentence, for example "images of 10 and 12 bytes (actual,
    // expected) agree on the first 10 bytes".
    failure << "images of " << actual.size();
    if (actual.size() != expected.size()) {
        failure << " and " << expected.size() << " bytes (actual, expected)";
    } else {
        failure << " bytes";
    }
    return failure;
}

std::string both_values(uint8_t actual, uint8_t expected) {
    char values[64];
    std::snprintf(values, sizeof values, ": 0x%02X, expected 0x%02X", actual,
                  expected);
    return values;
}

} // namespace

::testing::AssertionResult same_tracks(const std::vector<uint8_t> &actual,
                                       const std::vector<uint8_t> &expected,
                                       const Bpb &bpb) {
    size_t at = first_difference(actual, expected);
    size_t shorter = std::min(actual.size(), expected.size());
    // Reaching the shorter length is not enough for success: the sizes must match as well, or one
    // image is only the start of the other.
    if (at == shorter && actual.size() == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = sized_failure(actual, expected);
    size_t track = track_bytes(bpb);
    if (at == shorter || track == 0 || bpb.heads == 0) {
        return failure << " agree on the first " << shorter << " bytes";
    }
    // Tracks are counted head by head within a cylinder. For a 1440 KB diskette, byte 30000 is in
    // track 30000 / 9216 = 3, which is cylinder 1, head 1, at byte 30000 - 27648 = 2352.
    size_t index = at / track;
    return failure << " first differ in cylinder " << index / bpb.heads
                   << ", head " << index % bpb.heads << " (track " << index
                   << "), at byte " << at % track << " of the track"
                   << both_values(actual[at], expected[at]);
}

::testing::AssertionResult same_bytes(const std::vector<uint8_t> &actual,
                                      const std::vector<uint8_t> &expected) {
    size_t at = first_difference(actual, expected);
    size_t shorter = std::min(actual.size(), expected.size());
    if (at == shorter && actual.size() == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = sized_failure(actual, expected);
    // Equal images have already returned, so the sizes differ here and there is no differing byte
    // to show.
    if (at == shorter) {
        return failure << " agree on the first " << shorter << " bytes";
    }
    // Sectors count from 0: offset 1000 is byte 488 of sector 1.
    return failure << " first differ at byte " << at << " (sector " << at / 512
                   << ", byte " << at % 512 << " of it)"
                   << both_values(actual[at], expected[at]);
}
