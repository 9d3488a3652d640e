// The Linux floppy driver, /dev/fdN: the driver's own checks on a blocking
// open (ENXIO: no diskette, EROFS: write protected), its geometry ioctls to
// make the driver's idea of the diskette agree with the installed layout,
// its format ioctls for Format Track (the driver lays out the sectors and
// fills them with 0xF6 itself), whole-track reads and writes by offset, and
// a flush after writes and before verifies so that they reach the diskette.
// Unlike an image file's, a diskette's writes are not kept back until the
// next prompt: the drive would still be writing the whole diskette while
// the prompt asks for the next one, and a bad sector would show only then,
// not as the error of its track that the user can rewrite or skip.
#include <cerrno>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

constexpr size_t BOOT_SECTOR_BYTES = 512;
constexpr uint16_t FLOPPY_SECTOR_SIZE = 512;

// CMOS drive types as the driver reports them.
constexpr int CMOS_360K = 1;
constexpr int CMOS_1200K = 2;
constexpr int CMOS_720K = 3;
constexpr int CMOS_1440K = 4;
constexpr int CMOS_2880K_AMI = 5;
constexpr int CMOS_2880K = 6;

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

// The controller settings of the standard diskette formats for the drives
// that can write them (gap lengths, data rate, step rate and head unload
// time, as the driver's own format table has them).
struct FloppyFormat {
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

constexpr FloppyFormat FLOPPY_FORMATS[] = {
    {9, 2, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {9, 1, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {8, 2, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    {8, 1, 40, DRIVES_525_DD, 0, 0x2A, 0x02, 0xDF, 0x50},
    // 40-track diskettes in an 80-track drive: every other track.
    {9, 2, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {9, 1, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {8, 2, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {8, 1, 40, DRIVES_525_HD, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50},
    {15, 2, 80, DRIVES_525_HD, 0, 0x1B, 0x00, 0xDF, 0x54},
    {9, 2, 80, DRIVES_35, 0, 0x2A, 0x02, 0xDF, 0x50},
    {18, 2, 80, DRIVES_35_HD, 0, 0x1B, 0x00, 0xCF, 0x6C},
    {36, 2, 80, DRIVES_35_ED, 0, 0x1B, 0x43, 0xAF, 0x54},
};

uint16_t layout_cylinders(const DriveLayout &layout) {
    uint32_t per_cylinder =
        static_cast<uint32_t>(layout.sectors) * layout.heads;
    return static_cast<uint16_t>((layout.total_sectors + per_cylinder - 1) /
                                 per_cylinder);
}

// The drive's CMOS type, 0 when the driver does not say.
int drive_cmos_type(int fd) {
    floppy_drive_params params{};
    if (ioctl(fd, FDGETDRVPRM, &params) != 0) {
        return 0;
    }
    return params.cmos;
}

uint8_t device_type_of_drive(int cmos, const Bpb &bpb) {
    switch (cmos) {
    case CMOS_360K:
        return DEVICE_TYPE_360K;
    case CMOS_1200K:
        return DEVICE_TYPE_1200K;
    case CMOS_720K:
        return DEVICE_TYPE_720K;
    case CMOS_1440K:
        return DEVICE_TYPE_1440K;
    case CMOS_2880K_AMI:
    case CMOS_2880K:
        return DEVICE_TYPE_2880K;
    default:
        return device_type_for(bpb);
    }
}

// Whether the driver's present geometry addresses the layout's sectors
// where the layout has them.
bool driver_agrees(int fd, const DriveLayout &layout) {
    floppy_struct current{};
    return ioctl(fd, FDGETPRM, &current) == 0 &&
           current.sect == layout.sectors && current.head == layout.heads &&
           current.track >= layout_cylinders(layout) &&
           FD_SECTSIZE(&current) == layout.sector_size;
}

// An ioctl that the driver allows only on a descriptor open for writing
// (it says so in the request number), through one opened without blocking,
// which a write-protected diskette does not prevent. Returns 0 or the DOS
// error.
uint16_t control_ioctl(const Drive &drive, unsigned long request, void *arg) {
    int control = drive_reopen(drive, O_RDWR | O_NONBLOCK);
    if (control < 0) {
        return host_error_from_errno(errno);
    }
    int done = ioctl(control, request, arg);
    int error = errno;
    close(control);
    return done == 0 ? 0 : host_error_from_errno(error);
}

// Makes the driver use the layout's geometry for the diskette now in the
// drive, from the standard format that this drive can hold. Returns 0 or
// the DOS error: 31 when no standard format of this drive fits.
uint16_t match_driver(const Drive &drive, int fd, const DriveLayout &layout) {
    if (driver_agrees(fd, layout)) {
        return 0;
    }
    if (layout.sector_size != FLOPPY_SECTOR_SIZE) {
        return DOS_ERROR_GENERAL_FAILURE;
    }
    unsigned this_drive = drive_bit(drive_cmos_type(fd));
    for (const FloppyFormat &format : FLOPPY_FORMATS) {
        if (format.sectors != layout.sectors || format.heads != layout.heads ||
            format.cylinders != layout_cylinders(layout) ||
            (format.drives & this_drive) == 0) {
            continue;
        }
        floppy_struct wanted{};
        wanted.size = static_cast<unsigned>(format.sectors) * format.heads *
                      format.cylinders;
        wanted.sect = format.sectors;
        wanted.head = format.heads;
        wanted.track = format.cylinders;
        wanted.stretch = format.stretch;
        wanted.gap = format.gap;
        wanted.rate = format.rate;
        wanted.spec1 = format.spec1;
        wanted.fmt_gap = format.format_gap;
        return control_ioctl(drive, FDSETPRM, &wanted);
    }
    return DOS_ERROR_GENERAL_FAILURE;
}

// The diskette in the drive, through `fd` opened blocking. Returns 1 with
// its BPB: the boot sector's when valid, else the standard diskette of the
// geometry the driver found. 0 with the DOS error set: 26 for a diskette
// the driver cannot read (unformatted) or of no known format.
int floppy_medium(int fd, Bpb &bpb) {
    uint8_t sector[BOOT_SECTOR_BYTES];
    ssize_t got;
    do {
        got = pread(fd, sector, sizeof sector, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        host_set_error(errno == EIO ? DOS_ERROR_UNKNOWN_MEDIA
                                    : host_error_from_errno(errno));
        return 0;
    }
    if (bpb_from_boot_sector(sector, static_cast<size_t>(got), bpb)) {
        return 1;
    }
    floppy_struct geometry{};
    if (ioctl(fd, FDGETPRM, &geometry) == 0 &&
        bpb_for_geometry(static_cast<uint16_t>(geometry.sect),
                         static_cast<uint16_t>(geometry.head), geometry.size,
                         bpb)) {
        return 1;
    }
    host_set_error(DOS_ERROR_UNKNOWN_MEDIA);
    return 0;
}

// Writes dirty blocks out and has the driver forget its buffers, so that
// the next read comes from the diskette. Returns 0 or the DOS error.
uint16_t flush_drive(const Drive &drive, int fd, bool wrote) {
    if (wrote && fsync(fd) != 0) {
        return host_error_from_errno(errno);
    }
    return control_ioctl(drive, FDFLUSH, nullptr);
}

uint16_t format_track(int fd, const TrackRequest &request) {
    format_descr track{};
    track.device = 0;
    track.head = request.head;
    track.track = request.cylinder;
    if (ioctl(fd, FDFMTBEG) != 0 || ioctl(fd, FDFMTTRK, &track) != 0) {
        int error = errno;
        ioctl(fd, FDFMTEND);
        return host_error_from_errno(error);
    }
    if (ioctl(fd, FDFMTEND) != 0) {
        return host_error_from_errno(errno);
    }
    return 0;
}

} // namespace

int floppy_get_params(Drive &drive, DeviceParams &params) {
    // The blocking open is the driver's own diskette check (its change-line
    // flags alone still show a diskette that was just inserted as changed).
    int fd = drive_open_medium(drive, O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    Bpb bpb;
    int found = floppy_medium(fd, bpb);
    int cmos = drive_cmos_type(fd);
    close(fd);
    if (!found) {
        return 0;
    }
    fill_removable_params(params, bpb, device_type_of_drive(cmos, bpb));
    return 1;
}

// A layout is taken as given: the driver is told about it at the next
// track request, when a diskette is there to apply it to.
int floppy_accept_layout(Drive &, const DriveLayout &) {
    return 1;
}

int floppy_track(Drive &drive, uint8_t minor, const TrackRequest &asked) {
    bool writes = minor == IOCTL_WRITE_TRACK || minor == IOCTL_FORMAT_TRACK;
    // A blocking open: the driver answers ENXIO without a diskette and
    // EROFS for a write-protected one.
    int fd = drive_open_medium(drive, writes ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    // The driver formats a track only while one descriptor has the drive
    // open (FDFMTTRK answers EBUSY otherwise): this one takes the place of
    // the table's, and drive_close closes it.
    close(drive.fd);
    drive.fd = fd;
    uint16_t error = 0;
    DriveLayout layout;
    if (drive.installed != nullptr) {
        layout = *drive.installed;
    } else {
        Bpb bpb;
        if (floppy_medium(fd, bpb)) {
            layout = layout_from_bpb(bpb);
        } else {
            error = host_last_error();
        }
    }
    TrackRequest request;
    uint8_t *buffer = nullptr;
    if (error == 0) {
        error = prepare_track(layout, minor, asked, NO_MEDIUM_LIMIT, request,
                              buffer);
    }
    if (error == 0 && minor == IOCTL_VERIFY_TRACK) {
        error = flush_drive(drive, fd, false);
    }
    if (error == 0) {
        error = match_driver(drive, fd, layout);
    }
    if (error == 0) {
        switch (minor) {
        case IOCTL_READ_TRACK:
            error = transfer_read(fd, layout, request, buffer);
            break;
        case IOCTL_VERIFY_TRACK:
            error = transfer_verify(fd, layout, request);
            break;
        case IOCTL_WRITE_TRACK:
            error = transfer_write(fd, layout, request, buffer);
            break;
        default:
            error = format_track(fd, request);
            break;
        }
        if (error == 0 && writes) {
            error = flush_drive(drive, fd, minor == IOCTL_WRITE_TRACK);
        }
    }
    if (error != 0) {
        host_set_error(error);
        return 0;
    }
    return 1;
}
