// Helpers of the copy engine's tests: where a track lies in an image, the
// progress lines a pass prints, what is left in a directory, and the names
// of table-driven cases. Standard BPBs, patterns and image comparisons are
// in support/diskettes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos_structs.h"
#include "sim_drive.h"
#include "support/diskettes.h"

size_t track_offset(const Bpb &bpb, unsigned cylinder, unsigned head);
unsigned cylinders_of(const Bpb &bpb);

// A copy of a simulated diskette's bytes as they are now.
std::vector<uint8_t> diskette_bytes(SimDiskette *diskette);
// Success when the diskette holds exactly `expected`; otherwise names the
// first track of the diskette's geometry that differs.
::testing::AssertionResult holds_image(SimDiskette *diskette,
                                       const std::vector<uint8_t> &expected);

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
