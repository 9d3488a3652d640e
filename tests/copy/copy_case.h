// Helpers of the copy engine's tests: patterned diskette images, where a
// track lies in an image, the progress lines a pass prints, what is left in
// a directory, and the names of table-driven cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos_structs.h"
#include "sim_drive.h"

// A standard BPB with its four geometry fields replaced.
Bpb custom_bpb(unsigned base_kilobytes, uint16_t bytes_per_sector,
               uint16_t total_sectors, uint16_t sectors_per_track,
               uint16_t heads);

size_t image_bytes(const Bpb &bpb);
size_t track_bytes(const Bpb &bpb);
size_t track_offset(const Bpb &bpb, unsigned cylinder, unsigned head);
unsigned cylinders_of(const Bpb &bpb);

// Bytes that differ from sector to sector and from one `salt` to another,
// so that a track written to the wrong place or twice shows.
std::vector<uint8_t> patterned_image(const Bpb &bpb, uint8_t salt);

// A copy of a simulated diskette's bytes as they are now.
std::vector<uint8_t> diskette_bytes(SimDiskette *diskette);

// The progress lines of one pass over `cylinders` x `heads` tracks:
// "\r" + prefix + "track %2d, head %d" for every track in order.
std::string progress_lines(const std::string &prefix, unsigned cylinders,
                           unsigned heads);

size_t count_of(const std::string &text, const std::string &piece);

// The names in a directory, "." and ".." left out.
std::vector<std::string> dir_entries(const std::string &path);

// Names the instances of a table of cases by their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param) const {
        return param.param.name;
    }
};
inline constexpr CaseName case_name;
