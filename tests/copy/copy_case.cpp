// Helpers of the copy engine's tests (see copy_case.h).
#include "copy_case.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

// Turns disk geometry and run output into values the copy tests can compare. Tracks are ordered by
// cylinder and then by head, both in the image offsets here and in the expected progress text:
// with 2 heads, cylinder 3, head 1 is track 7 and starts seven track lengths in. Diskette contents
// are compared as a copied byte vector.
size_t track_offset(const Bpb &bpb, unsigned cylinder, unsigned head) {
    return (size_t{cylinder} * bpb.heads + head) * track_bytes(bpb);
}

// Whole cylinders only, as the divisions round down: 2880 sectors at 18 per track and 2 heads give
// 80.
unsigned cylinders_of(const Bpb &bpb) {
    return bpb.total_sectors / bpb.sectors_per_track / bpb.heads;
}

std::vector<uint8_t> diskette_bytes(SimDiskette *diskette) {
    const uint8_t *data = sim_diskette_data(diskette);
    return std::vector<uint8_t>(data, data + sim_diskette_size(diskette));
}

::testing::AssertionResult holds_image(SimDiskette *diskette,
                                       const std::vector<uint8_t> &expected) {
    // The geometry comes from the diskette itself, not from the caller.
    return same_tracks(diskette_bytes(diskette), expected,
                       sim_diskette_bpb(diskette));
}

std::string progress_lines(const std::string &prefix, unsigned cylinders,
                           unsigned heads) {
    std::string lines;
    char line[64];
    for (unsigned c = 0; c < cylinders; ++c) {
        for (unsigned h = 0; h < heads; ++h) {
            // Pads the cylinder to two places, as in "track  3, head 1". The prefix is added
            // outside the buffer, so its length does not matter here.
            std::snprintf(line, sizeof line, "track %2u, head %u", c, h);
            lines += "\r" + prefix + line;
        }
    }
    return lines;
}

// Counts without overlap, so "aa" occurs twice in "aaaa". The piece must not be empty, because the
// search advances by its length.
size_t count_of(const std::string &text, const std::string &piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// Leaves out the two dot entries, so an empty directory gives an empty list. Names come in
// readdir's order, unsorted.
std::vector<std::string> dir_entries(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}
