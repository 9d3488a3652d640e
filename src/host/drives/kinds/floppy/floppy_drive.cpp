// The Linux floppy driver, /dev/fdN, at the drive's limit: one descriptor a
// pass (held by the request path, held_devices.cpp), sector transfers with
// O_DIRECT, so that a written track is on the diskette when the write
// returns, with no page cache between (no read-modify-write of neighbours,
// no fsync, no FDFLUSH per track), and each track's transfers in the order
// of the rotation (floppy_rotation.h, floppy_transfers.cpp): from the sector
// that comes first under the head, round to the ones before it, so that no
// revolution is lost after a step. The driver's own checks on a blocking
// open (ENXIO: no diskette, EROFS: write protected); its drive status, whose
// change count shows another diskette, after which its buffers are flushed
// and the geometry read again; its geometry ioctls to make the driver's idea
// of the diskette agree with the installed layout, and to end a read where
// the order needs (floppy_read_back.cpp); its format ioctls for Format Track
// (the driver lays out the sectors and fills them itself). Verify Track
// empties the driver's track buffer first, so that it reads the diskette
// and not what the driver kept of the write, and reads the written track
// alone.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/io/track_transfer.h"
#include "drives/kinds/kinds.h"
#include "drives/media/disk_geometry.h"
#include "drives/media/floppy_formats.h"
#include "drives/media/format_refusal.h"
#include "drives/pass/held_devices.h"
#include "floppy_kind.h"

namespace {

constexpr unsigned FLOPPY_MAJOR = 2;
constexpr uint16_t FLOPPY_SECTOR_SIZE = 512;

// The driver's count of the diskette changes it saw in the drive. Returns
// false when the driver does not give its drive status.
bool drive_generation(const Drive &drive, int &generation) {
    floppy_drive_struct status{};
    if (ioctl(drive.io_fd, FDGETDRVSTAT, &status) != 0) {
        return false;
    }
    generation = status.generation;
    return true;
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

} // namespace

uint16_t floppy_driver_geometry(const Drive &drive, floppy_struct &geometry) {
    FloppyMemory &known = kind_memory<FloppyMemory>(drive);
    int generation = 0;
    bool counted = drive_generation(drive, generation);
    if (counted && known.geometry_known &&
        known.geometry_generation == generation) {
        geometry = known.geometry;
        return 0;
    }
    geometry = floppy_struct{};
    if (ioctl(drive.io_fd, FDGETPRM, &geometry) != 0) {
        known.geometry_known = false;
        return host_error_from_errno(errno);
    }
    known.geometry_known = counted;
    known.geometry_generation = generation;
    known.geometry = geometry;
    return 0;
}

void floppy_forget_geometry(const Drive &drive) {
    kind_memory<FloppyMemory>(drive).geometry_known = false;
}

void floppy_know_geometry_again(const Drive &drive,
                                const floppy_struct &geometry, bool put_back) {
    FloppyMemory &known = kind_memory<FloppyMemory>(drive);
    int generation = 0;
    if (put_back && drive_generation(drive, generation)) {
        known.geometry_known = true;
        known.geometry_generation = generation;
        known.geometry = geometry;
    }
}

uint16_t floppy_flush(const Drive &drive) {
    return control_ioctl(drive, FDFLUSH, nullptr);
}

namespace {

// The floppy driver's block devices, whatever sysfs says of them.
bool floppy_serves(const struct stat &status) {
    return S_ISBLK(status.st_mode) && major(status.st_rdev) == FLOPPY_MAJOR;
}

// The geometry FDSETPRM installs for the format.
floppy_struct geometry_of(const FloppyFormat &format) {
    floppy_struct geometry{};
    geometry.size =
        static_cast<unsigned>(format.sectors) * format.heads * format.cylinders;
    geometry.sect = format.sectors;
    geometry.head = format.heads;
    geometry.track = format.cylinders;
    geometry.stretch = format.stretch;
    geometry.gap = format.gap;
    geometry.rate = format.rate;
    geometry.spec1 = format.spec1;
    geometry.fmt_gap = format.format_gap;
    return geometry;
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

// Whether the drive's change line, polled now, says a diskette is in it
// (an empty drive keeps the line set). False when the driver does not say.
bool diskette_in(const Drive &drive) {
    floppy_drive_struct status{};
    return ioctl(drive.io_fd, FDPOLLDRVSTAT, &status) == 0 &&
           (status.flags & FD_DISK_CHANGED) == 0;
}

// Whether the driver's present geometry is the format's own: the same
// tracks, sectors, heads, stretch and data rate.
bool driver_agrees(const Drive &drive, const FloppyFormat &format) {
    floppy_struct current{};
    return floppy_driver_geometry(drive, current) == 0 &&
           current.sect == format.sectors && current.head == format.heads &&
           current.track == format.cylinders &&
           current.stretch == format.stretch && current.rate == format.rate;
}

// The driver's format for the layout in this drive; null when it has none.
const FloppyFormat *format_of_layout(const Drive &drive,
                                     const DriveLayout &layout) {
    if (layout.sector_size != FLOPPY_SECTOR_SIZE) {
        return nullptr;
    }
    return floppy_format_for(drive_cmos_type(drive.io_fd), layout.sectors,
                             layout.heads, layout_cylinders(layout));
}

// Makes the driver use the format's geometry for the diskette now in the
// drive: it probes a diskette by reading its first track in a few formats
// and takes the first that reads (a 21-sector one as 1.44 MB), so only the
// layout says what the diskette is. Returns 0 or the DOS error.
uint16_t match_driver(const Drive &drive, const FloppyFormat &format) {
    if (driver_agrees(drive, format)) {
        return 0;
    }
    floppy_struct wanted = geometry_of(format);
    floppy_forget_geometry(drive);
    return control_ioctl(drive, FDSETPRM, &wanted);
}

// Records the change count after the request's own flushes, which the
// driver counts as changes too.
void remember_generation(const Drive &drive) {
    int generation = 0;
    if (drive_generation(drive, generation)) {
        FloppyMemory &known = kind_memory<FloppyMemory>(drive);
        known.generation_known = true;
        known.generation = generation;
    }
}

// Another diskette since the last request (the driver counts the changes it
// saw): nothing the driver kept of the old one may serve the new one, and
// the driver reads the new one's geometry again. Returns 0 or the DOS error.
uint16_t notice_change(const Drive &drive) {
    int generation = 0;
    if (!drive_generation(drive, generation)) {
        return 0; // no status: each open's own check stands alone
    }
    const FloppyMemory &last = kind_memory<FloppyMemory>(drive);
    if (last.generation_known && last.generation == generation) {
        return 0;
    }
    floppy_order_of(drive).captured = false;
    floppy_order_of(drive).position.known = false;
    uint16_t error = floppy_flush(drive);
    if (error == 0) {
        remember_generation(drive);
    }
    return error;
}

// A track was formatted since the driver's buffers were last emptied
// (FDFLUSH): they are emptied before the drive's next read, after a failed
// write and at the end of the pass, never between a format and the write
// of its track, which must start in the few milliseconds between the index
// and sector 1 or wait a revolution (FloppyMemory::flush_due).

uint16_t flush_if_due(const Drive &drive) {
    bool &due = kind_memory<FloppyMemory>(drive).flush_due;
    if (!due) {
        return 0;
    }
    uint16_t error = floppy_flush(drive);
    remember_generation(drive);
    if (error == 0) {
        due = false;
    }
    return error;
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

// The request path holds the device, opened blocking with O_DIRECT: the
// driver answers ENXIO without a diskette and EROFS for a write-protected
// one, and checks for a change. The driver formats a track only while one
// descriptor has the drive open (FDFMTTRK answers EBUSY otherwise): the
// held one is the only one. A request that reads first empties the
// driver's buffers where a format is due them. Returns 0, or the DOS error
// of flushing the driver's buffers.
uint16_t floppy_open(Drive &drive, DriveAccess access) {
    if (!drive.io_reused) {
        floppy_order_of(drive) =
            FloppyOrder{}; // a wait or a failure came between
    }
    uint16_t error = notice_change(drive);
    if (error == 0 && access != ACCESS_WRITE) {
        error = flush_if_due(drive);
    }
    return error;
}

// The size the driver's geometry gives the diskette. ENODEV from FDGETPRM
// (no geometry) is an empty drive, or, where the change line says a
// diskette is in, one on which the driver's probe read no format: of
// unknown media, so that a destination is formatted. The driver decides
// which tracks there are. Returns 0, 26, or the DOS error of asking the
// driver.
uint16_t floppy_medium(Drive &drive, MediumFacts &facts) {
    floppy_struct geometry{};
    uint16_t error = floppy_driver_geometry(drive, geometry);
    if (error == DOS_ERROR_NOT_READY && diskette_in(drive)) {
        // The driver probed the diskette and read no format on it.
        return DOS_ERROR_UNKNOWN_MEDIA;
    }
    if (error != 0) {
        return error;
    }
    facts.bytes = static_cast<uint64_t>(geometry.size) * FLOPPY_SECTOR_SIZE;
    facts.limit = NO_MEDIUM_LIMIT;
    return 0;
}

// Tracks the driver's format ioctl refuses to lay out.
[[noreturn]] void refuse_floppy_format(const Drive &drive,
                                       const DriveLayout &layout,
                                       const FloppyFormat &format) {
    char why[64];
    std::snprintf(why, sizeof why, "the floppy driver lays out no %s tracks",
                  format.name);
    refuse_format(drive, layout, why);
}

// Returns 0, DOS_ERROR_GENERAL_FAILURE when the driver has no format of
// the layout for this drive, or the DOS error of making the driver agree with
// the layout, or of the transfer (a verify's flush included).
uint16_t floppy_transfer(Drive &drive, uint8_t minor, const DriveLayout &layout,
                         const TrackRequest &request, uint8_t *buffer) {
    const FloppyFormat *format = format_of_layout(drive, layout);
    uint16_t error = format == nullptr ? DOS_ERROR_GENERAL_FAILURE : 0;
    if (error == 0) {
        error = match_driver(drive, *format);
    }
    if (error == 0) {
        error = floppy_ordered_transfer(drive, minor, layout, *format, request,
                                        buffer);
    }
    if (error != 0) {
        floppy_order_of(drive).position.known = false;
    }
    remember_generation(drive);
    if (minor == IOCTL_WRITE_TRACK &&
        (error != 0 || track_ends_pass(layout, request))) {
        // A failed write may leave the format's filler; after the pass's
        // last write nothing waits for the drive.
        uint16_t flushed = flush_if_due(drive);
        error = error != 0 ? error : flushed;
    }
    return error;
}

// The driver lays the track out and fills its sectors; what it buffered
// of the track's old sectors is emptied later (flush_if_due), so that the
// track's write follows the format at once. A written track is on the
// diskette already (O_DIRECT). Ends the program where the driver lays out
// no tracks of the layout's format (refuse_floppy_format). Returns 0,
// DOS_ERROR_GENERAL_FAILURE when the driver has no format of the layout for
// this drive, or the DOS error of making the driver agree with the layout, or
// of the format.
uint16_t floppy_format(Drive &drive, const DriveLayout &layout,
                       const TrackRequest &request) {
    const FloppyFormat *format = format_of_layout(drive, layout);
    uint16_t error = format == nullptr ? DOS_ERROR_GENERAL_FAILURE : 0;
    if (error == 0 && !floppy_format_formattable(*format)) {
        refuse_floppy_format(drive, layout, *format);
    }
    if (error == 0) {
        error = match_driver(drive, *format);
    }
    if (error == 0) {
        error = format_track(drive.io_fd, request);
    }
    remember_generation(drive);
    FloppyOrder &order = floppy_order_of(drive);
    order.captured = false;
    order.position.known = false;
    if (error == 0) {
        kind_memory<FloppyMemory>(drive).flush_due = true;
        // The format ends at the index, with the driver's skew laid.
        size_t track = size_t{request.cylinder} * layout.heads + request.head;
        if (track < MOST_TRACKS) {
            order.formatted.set(track);
        }
        order.position =
            FloppyPosition{true, request.cylinder, request.head, 0};
    }
    return error;
}

// The drive type's device type. A diskette whose boot sector names a format
// this drive cannot take ends the program here with the one message that
// names it, before a track is read or written under it: every track of a
// healthy diskette would otherwise become a question.
uint8_t floppy_device_type(Drive &drive, const Bpb &bpb) {
    int cmos = drive_cmos_type(drive.io_fd);
    const char *drive_name = floppy_drive_type_name(cmos);
    DriveLayout layout = layout_from_bpb(bpb);
    if (drive_name != nullptr && format_of_layout(drive, layout) == nullptr) {
        char text[96];
        describe_layout(text, sizeof text, layout);
        host_fatal("Drive %c: (%s, a %s drive) cannot take the diskette's "
                   "format, %s",
                   drive.letter, drive.path, drive_name, text);
    }
    return device_type_of_drive(cmos, bpb);
}

} // namespace

const DriveKindOps FLOPPY_DRIVE = {
    .serves = floppy_serves,
    .held_device = true,
    .every_medium_diskette = true,
    .open = floppy_open,
    .medium = floppy_medium,
    .device_type = floppy_device_type,
    .transfer = floppy_transfer,
    .format = floppy_format,
};
