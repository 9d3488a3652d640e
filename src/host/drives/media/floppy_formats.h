// The diskette formats of the Linux floppy driver (its own format table) and
// the drive types that take each: what the floppy kind installs with
// FDSETPRM for a layout, and the names its refusals give
// (floppy_formats.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// CMOS drive types as the driver reports them (FDGETDRVPRM).
constexpr int CMOS_360K = 1;
constexpr int CMOS_1200K = 2;
constexpr int CMOS_720K = 3;
constexpr int CMOS_1440K = 4;
constexpr int CMOS_2880K_AMI = 5;
constexpr int CMOS_2880K = 6;

// One format: the driver's name for it, its geometry, the drive types that
// take it (bit n for CMOS type n) and the controller settings of the
// driver's table (stretch, gaps, data rate, step rate and head unload).
struct FloppyFormat {
    const char *name;
    uint16_t sectors;
    uint16_t heads;
    uint16_t cylinders;
    unsigned drives;
    unsigned stretch;
    uint8_t gap;
    uint8_t rate;
    uint8_t spec1;
    uint8_t format_gap;
};

// The format with exactly this geometry that a drive of CMOS type `cmos`
// takes; null when it takes none.
const FloppyFormat *floppy_format_for(int cmos, uint16_t sectors,
                                      uint16_t heads, uint16_t cylinders);
// Whether the driver's format ioctl (FDFMTTRK) lays such tracks out: it
// refuses a format gap of 0 and tracks that are no whole number of sectors
// of the format's size code.
bool floppy_format_formattable(const FloppyFormat &format);
// What the drive type is, for messages ("1.44 MB 3.5\""); null when the
// driver does not say.
const char *floppy_drive_type_name(int cmos);
