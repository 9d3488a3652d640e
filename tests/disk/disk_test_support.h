// Helpers of the diskette-access tests: results that the child leaves in
// memory shared with the parent, the drive number of A: and case names.
// Standard and reshaped BPBs and patterns are in support/diskettes.h.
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
#include "support/diskettes.h"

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
