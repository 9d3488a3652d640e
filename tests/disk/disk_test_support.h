// Helpers of the diskette-access tests: results that the child leaves in
// memory shared with the parent, BPBs of chosen shapes, patterned images.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "dos/dos_structs.h"
#include "sim_drive.h"

// A `T` mapped before the fork, written by the child, read by the parent.
template <class T> class Shared {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    Shared() {
        void *memory = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            std::abort();
        }
        value_ = new (memory) T{};
    }
    ~Shared() {
        munmap(value_, sizeof(T));
    }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;

    T *operator->() const {
        return value_;
    }
    T &operator*() const {
        return *value_;
    }

  private:
    T *value_;
};

// A 1.44 MB diskette's BPB reshaped to the four fields the program reads.
inline Bpb shaped_bpb(uint16_t bytes_per_sector, uint16_t total_sectors,
                      uint16_t sectors_per_track, uint16_t heads) {
    Bpb bpb = sim_standard_bpb(1440);
    bpb.bytes_per_sector = bytes_per_sector;
    bpb.total_sectors = total_sectors;
    bpb.sectors_per_track = sectors_per_track;
    bpb.heads = heads;
    return bpb;
}

// Bytes that differ from sector to sector and within each sector.
inline std::vector<uint8_t> patterned(size_t bytes) {
    std::vector<uint8_t> image(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        image[i] = static_cast<uint8_t>(i * 7 + i / 512 * 13 + 1);
    }
    return image;
}

constexpr uint16_t DRIVE_A = 1;

// The test name of a case of a table whose rows carry a `name`.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &param_info) {
    return param_info.param.name;
}

// A copy of a field of a packed DOS record, for the checks: they take their
// operands by reference, which a packed field cannot be bound to.
template <class T> constexpr T field(T value) {
    return value;
}
