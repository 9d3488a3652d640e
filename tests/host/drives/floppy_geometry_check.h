// The floppy tests' check of a geometry the drive told the driver
// (FDSETPRM) against the one the format wants, field by field so that a
// failure names the field.
#pragma once

#include <gtest/gtest.h>
#include <linux/fd.h>

inline void expect_geometry(const floppy_struct &set,
                            const floppy_struct &wanted) {
    EXPECT_EQ(set.size, wanted.size);
    EXPECT_EQ(set.sect, wanted.sect);
    EXPECT_EQ(set.head, wanted.head);
    EXPECT_EQ(set.track, wanted.track);
    EXPECT_EQ(set.stretch, wanted.stretch);
    // The byte fields as numbers, not characters.
    EXPECT_EQ(+set.gap, +wanted.gap);
    EXPECT_EQ(+set.rate, +wanted.rate);
    EXPECT_EQ(+set.spec1, +wanted.spec1);
    EXPECT_EQ(+set.fmt_gap, +wanted.fmt_gap);
}
