// The Linux floppy driver's diskette formats, as its own format table
// (floppy.c, floppy_type) has them, and the drive types that take each: a
// 5.25" format (the driver's lower-case names) in a 5.25" drive, a 3.5" one
// in a 3.5" drive, at a data rate the drive has (500 kbps high density in
// HD and ED drives only, 1 Mbps in ED drives only), on no more tracks than
// the driver lets the drive step to.
#include "floppy_formats.h"

#include <linux/fd.h>

namespace {

constexpr unsigned drive_bit(int cmos) {
    return 1u << cmos;
}
constexpr unsigned DRIVES_525_DD = drive_bit(CMOS_360K);
constexpr unsigned DRIVES_525_HD = drive_bit(CMOS_1200K);
constexpr unsigned DRIVES_35_HD =
    drive_bit(CMOS_1440K) | drive_bit(CMOS_2880K_AMI) | drive_bit(CMOS_2880K);
constexpr unsigned DRIVES_35 = drive_bit(CMOS_720K) | DRIVES_35_HD;
constexpr unsigned DRIVES_35_ED =
    drive_bit(CMOS_2880K_AMI) | drive_bit(CMOS_2880K);

// Left out of the driver's table: h420 (10 x 42, every other track), since
// the driver lets a 1.2M drive step only to track 83 and refuses 42
// stretched cylinders itself; E3120, E3200, E3520 and E3840, larger than
// 2.88 MB, which no diskette is to this program. The rows without a name in
// the driver's table (8 sectors, one head) are the DOS diskettes of 160,
// 180 and 320 KB with the settings of the driver's 360 KB formats.
constexpr FloppyFormat FLOPPY_FORMATS[] = {
    {"d360", 9, 2, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {"d180", 9, 1, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {"d320", 8, 2, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {"d160", 8, 1, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {"h1200", 15, 2, 80, DRIVES_525_HD, 0, 0x1B, 0x00, 0xDF, 0x54},
    {"D360", 9, 1, 80, DRIVES_35, 0, 0x2A, 0x02, 0xDF, 0x50},
    {"D720", 9, 2, 80, DRIVES_35, 0, 0x2A, 0x02, 0xDF, 0x50},
    // 40-track diskettes in an 80-track drive: every other track.
    {"h360", 9, 2, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {"h180", 9, 1, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {"h320", 8, 2, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {"h160", 8, 1, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {"h720", 9, 2, 80, DRIVES_525_HD, 0, 0x23, 0x01, 0xDF, 0x50},
    {"H1440", 18, 2, 80, DRIVES_35_HD, 0, 0x1B, 0x00, 0xCF, 0x6C},
    {"E2880", 36, 2, 80, DRIVES_35_ED, 0, 0x1B, 0x43, 0xAF, 0x54},
    {"h1440", 18, 2, 80, DRIVES_525_HD, 0, 0x25, 0x00, 0xDF, 0x02},
    {"H1680", 21, 2, 80, DRIVES_35_HD, 0, 0x1C, 0x00, 0xCF, 0x0C},
    {"h410", 10, 2, 41, DRIVES_525_HD, FD_STRETCH, 0x25, 0x01, 0xDF, 0x2E},
    {"H820", 10, 2, 82, DRIVES_35, 0, 0x25, 0x02, 0xDF, 0x2E},
    {"h1476", 18, 2, 82, DRIVES_525_HD, 0, 0x25, 0x00, 0xDF, 0x02},
    {"H1722", 21, 2, 82, DRIVES_35_HD, 0, 0x25, 0x00, 0xDF, 0x0C},
    {"H830", 10, 2, 83, DRIVES_35, 0, 0x25, 0x02, 0xDF, 0x2E},
    {"h1494", 18, 2, 83, DRIVES_525_HD, 0, 0x25, 0x00, 0xDF, 0x02},
    {"H1743", 21, 2, 83, DRIVES_35_HD, 0, 0x25, 0x00, 0xDF, 0x0C},
    {"h880", 11, 2, 80, DRIVES_525_HD, 0, 0x1C, 0x09, 0xCF, 0x00},
    {"D1040", 13, 2, 80, DRIVES_35, 0, 0x1C, 0x01, 0xCF, 0x00},
    {"D1120", 14, 2, 80, DRIVES_35, 0, 0x1C, 0x19, 0xCF, 0x00},
    {"h1600", 20, 2, 80, DRIVES_525_HD, 0, 0x1C, 0x20, 0xCF, 0x2C},
    {"H1760", 22, 2, 80, DRIVES_35_HD, 0, 0x1C, 0x08, 0xCF, 0x2E},
    {"H1920", 24, 2, 80, DRIVES_35_HD, 0, 0x1C, 0x20, 0xCF, 0x00},
    {"H1840", 23, 2, 80, DRIVES_35_HD, 0, 0x1C, 0x10, 0xCF, 0x00},
    {"D800", 10, 2, 80, DRIVES_35, 0, 0x25, 0x02, 0xDF, 0x2E},
    {"H1600", 20, 2, 80, DRIVES_35_HD, 0, 0x1C, 0x00, 0xCF, 0x2C},
};

// The sector size code of the driver's rate byte (bits 3-5, 0 meaning 512
// bytes), as its FD_SIZECODE has it.
unsigned size_code(uint8_t rate) {
    return ((static_cast<unsigned>(rate & FD_SIZECODEMASK) >> 3) + 2) % 8;
}

} // namespace

const FloppyFormat *floppy_format_for(int cmos, uint16_t sectors,
                                      uint16_t heads, uint16_t cylinders) {
    if (cmos <= 0 || cmos > CMOS_2880K) {
        return nullptr;
    }
    for (const FloppyFormat &format : FLOPPY_FORMATS) {
        if (format.sectors == sectors && format.heads == heads &&
            format.cylinders == cylinders &&
            (format.drives & drive_bit(cmos)) != 0) {
            return &format;
        }
    }
    return nullptr;
}

bool floppy_format_formattable(const FloppyFormat &format) {
    unsigned quarter_kilobytes = format.sectors * 4u; // 128-byte units
    return format.format_gap != 0 &&
           quarter_kilobytes % (1u << size_code(format.rate)) == 0;
}

const char *floppy_drive_type_name(int cmos) {
    switch (cmos) {
    case CMOS_360K:
        return "360 KB 5.25\"";
    case CMOS_1200K:
        return "1.2 MB 5.25\"";
    case CMOS_720K:
        return "720 KB 3.5\"";
    case CMOS_1440K:
        return "1.44 MB 3.5\"";
    case CMOS_2880K_AMI:
    case CMOS_2880K:
        return "2.88 MB 3.5\"";
    default:
        return nullptr;
    }
}
