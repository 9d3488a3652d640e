// The Linux floppy driver, /dev/fdN, at the drive's limit: one descriptor a
// pass (held by the request path, held_devices.cpp), sector transfers with
// O_DIRECT, so that a written track is on the diskette when the write
// returns, with no page cache between (no read-modify-write of neighbours,
// no fsync, no FDFLUSH per track), and each track's transfers in the order
// of the rotation (floppy_rotation.h): from the sector that comes first
// under the head, round to the ones before it, so that no revolution is
// lost after a step. The driver's own checks on a blocking open (ENXIO: no
// diskette, EROFS: write protected); its drive status, whose change count
// shows another diskette, after which its buffers are flushed and the
// geometry read again; its geometry ioctls to make the driver's idea of the
// diskette agree with the installed layout, and to end a read where the
// order needs (floppy_read_back.cpp); its format ioctls for Format Track
// (the driver lays out the sectors and fills them itself). Verify Track
// empties the driver's track buffer first, so that it reads the diskette
// and not what the driver kept of the write, and reads the written track
// alone.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include <vector>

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
#include "floppy_read_back.h"
#include "floppy_rotation.h"

namespace {

constexpr unsigned FLOPPY_MAJOR = 2;
constexpr uint16_t FLOPPY_SECTOR_SIZE = 512;

// What the floppy kind knows of a letter's drive: the driver's geometry as
// last read with the change count it was read at, and the change count the
// last request left.
struct FloppyMemory {
    bool geometry_known = false;
    int geometry_generation = 0;
    floppy_struct geometry{};
    bool generation_known = false;
    int generation = 0;
    // A track was formatted since the driver's buffers were last emptied.
    bool flush_due = false;
    // The turnaround the order of transfers plans with, in microseconds
    // (0: not yet taken from the setting).
    uint32_t turnaround_us = 0;
};

// The most tracks a diskette of the driver's formats has (83 cylinders of
// two heads).
constexpr size_t MOST_TRACKS = 2 * 84;

// What orders a letter's floppy transfers by the diskette's rotation
// (floppy_rotation.h), kept while the held device is (a new one starts
// afresh): where the last transfer left the head, the tracks formatted
// since (laid with the driver's skew), and head 1 of the cylinder whose
// head 0 was just read, as the driver's read brought it in.
struct FloppyOrder {
    FloppyPosition position;
    std::bitset<MOST_TRACKS> formatted;
    bool captured = false;
    uint16_t captured_cylinder = 0;
    std::vector<uint8_t> captured_track;
};
FloppyOrder orders[DRIVE_LETTERS];

FloppyOrder &order_of(const Drive &drive) {
    return orders[static_cast<unsigned char>(drive.letter - 'A') %
                  DRIVE_LETTERS];
}

// The user's word that the diskettes in floppy drives carry the driver's
// skew (formatted on Linux); tracks this program formats carry it anyway.
bool skewed_diskettes() {
    static bool skewed = host_setting_flag("FLOPDUP_FLOPPY_SKEW", false);
    return skewed;
}

// The most turnaround the order plans with: beyond the gap before the
// index (5.3 ms on a 1.44 MB track) it orders nothing, and the tracks go as
// asked.
constexpr uint64_t MOST_TURNAROUND_NS = 16000000;

// The turnaround a letter's order plans with (floppy_rotation.h): the
// setting's, doubled after each transfer that lost a revolution (the host
// took longer than planned), while the drive table lasts.
uint64_t turnaround_of(const Drive &drive) {
    uint32_t &turnaround = kind_memory<FloppyMemory>(drive).turnaround_us;
    if (turnaround == 0) {
        turnaround = static_cast<uint32_t>(host_setting_number(
            "FLOPDUP_FLOPPY_TURNAROUND_US", FLOPPY_TURNAROUND_NS / 1000, 1,
            MOST_TURNAROUND_NS / 1000));
    }
    return uint64_t{turnaround} * 1000;
}

// After a transfer that lost a revolution.
void slower_turnaround(const Drive &drive) {
    uint32_t &turnaround = kind_memory<FloppyMemory>(drive).turnaround_us;
    turnaround = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{turnaround} * 2, MOST_TURNAROUND_NS / 1000));
}

uint64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<uint64_t>(now.tv_nsec);
}

// What the two transfers of a track took by the clock, and whether the
// first read on through head 1 (a revolution more).
struct RunTimes {
    uint64_t first_ns = 0;
    uint64_t second_ns = 0;
    bool through = false;
};

bool track_skewed(const FloppyOrder &order, const DriveLayout &layout,
                  uint16_t cylinder, uint16_t head) {
    size_t track = size_t{cylinder} * layout.heads + head;
    return skewed_diskettes() ||
           (track < MOST_TRACKS && order.formatted.test(track));
}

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

// The driver's present geometry, as last read while the change count stays
// the same: FDGETPRM has the driver poll the drive (a diskette's change
// line) when the geometry was found by probing, so it is asked again only
// after a change (or a flush, which counts as one). Returns 0 or the DOS
// error (ENODEV: no diskette).
uint16_t driver_geometry(const Drive &drive, floppy_struct &geometry) {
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

// Whether the drive's change line, polled now, says a diskette is in it
// (an empty drive keeps the line set). False when the driver does not say.
bool diskette_in(const Drive &drive) {
    floppy_drive_struct status{};
    return ioctl(drive.io_fd, FDPOLLDRVSTAT, &status) == 0 &&
           (status.flags & FD_DISK_CHANGED) == 0;
}

void forget_geometry(const Drive &drive) {
    kind_memory<FloppyMemory>(drive).geometry_known = false;
}

// Whether the driver's present geometry is the format's own: the same
// tracks, sectors, heads, stretch and data rate.
bool driver_agrees(const Drive &drive, const FloppyFormat &format) {
    floppy_struct current{};
    return driver_geometry(drive, current) == 0 &&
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

// Makes the driver use the format's geometry for the diskette now in the
// drive: it probes a diskette by reading its first track in a few formats
// and takes the first that reads (a 21-sector one as 1.44 MB), so only the
// layout says what the diskette is. Returns 0 or the DOS error.
uint16_t match_driver(const Drive &drive, const FloppyFormat &format) {
    if (driver_agrees(drive, format)) {
        return 0;
    }
    floppy_struct wanted = geometry_of(format);
    forget_geometry(drive);
    return control_ioctl(drive, FDSETPRM, &wanted);
}

// Empties the driver's buffers of the drive (its track buffer and the
// block device's cache), so that the next read comes from the diskette.
uint16_t flush_drive(const Drive &drive) {
    return control_ioctl(drive, FDFLUSH, nullptr);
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
    order_of(drive).captured = false;
    order_of(drive).position.known = false;
    uint16_t error = flush_drive(drive);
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
    uint16_t error = flush_drive(drive);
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
        order_of(drive) = FloppyOrder{}; // a wait or a failure came between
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
    uint16_t error = driver_geometry(drive, geometry);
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

// The diskette of `layout` for messages.
// Tracks the driver's format ioctl refuses to lay out.
[[noreturn]] void refuse_floppy_format(const Drive &drive,
                                       const DriveLayout &layout,
                                       const FloppyFormat &format) {
    char why[64];
    std::snprintf(why, sizeof why, "the floppy driver lays out no %s tracks",
                  format.name);
    refuse_format(drive, layout, why);
}

// The driver's geometry of the diskette known again after a part read put
// it back.
void know_geometry_again(const Drive &drive, const floppy_struct &geometry,
                         bool put_back) {
    FloppyMemory &known = kind_memory<FloppyMemory>(drive);
    int generation = 0;
    if (put_back && drive_generation(drive, generation)) {
        known.geometry_known = true;
        known.geometry_generation = generation;
        known.geometry = geometry;
    }
}

// The sub-request of layout positions [from, to) of the request's track.
TrackRequest positions(const TrackRequest &request, uint16_t from,
                       uint16_t to) {
    TrackRequest part = request;
    part.first_sector = from;
    part.sector_count = static_cast<uint16_t>(to - from);
    return part;
}

uint8_t *at_position(uint8_t *buffer, const DriveLayout &layout,
                     const TrackRequest &request, uint16_t index) {
    return buffer +
           size_t{static_cast<uint16_t>(index - request.first_sector)} *
               layout.sector_size;
}

// Reads layout positions [from, to) of the request's track: under the
// diskette's own geometry, or under the part geometry that ends the read
// with sector `part_sectors` of the track (0: none). A verify's first read
// empties the driver's buffers first.
uint16_t read_positions(Drive &drive, const floppy_struct &own,
                        const DriveLayout &layout, const TrackRequest &request,
                        uint16_t from, uint16_t to, uint16_t part_sectors,
                        bool flush_first, uint8_t *buffer) {
    uint8_t *into = at_position(buffer, layout, request, from);
    if (part_sectors == 0) {
        uint16_t error = flush_first ? flush_drive(drive) : 0;
        return error != 0
                   ? error
                   : transfer_by_offset(drive, IOCTL_READ_TRACK, layout,
                                        positions(request, from, to), into);
    }
    floppy_struct part = floppy_part_geometry(own, part_sectors, request.head);
    forget_geometry(drive);
    bool put_back = false;
    uint16_t error = floppy_read_under(
        drive, own, part, flush_first, into,
        size_t{static_cast<uint16_t>(to - from)} * layout.sector_size,
        floppy_part_offset(part, request.cylinder, request.head, from),
        put_back);
    know_geometry_again(drive, own, put_back);
    return error;
}

// Head 1 of the cylinder, which the driver's read of head 0 just brought
// into its track buffer: read from there (no revolution) and kept for the
// request of head 1 that follows. Nothing is kept when the driver has to
// go to the diskette for it and fails: head 1's own request reads it then,
// and its failure is that track's.
void capture_head_one(Drive &drive, const DriveLayout &layout,
                      const TrackRequest &request) {
    FloppyOrder &order = order_of(drive);
    TrackRequest head_one = request;
    head_one.head = 1;
    head_one.first_sector = 0;
    head_one.sector_count = layout.sectors;
    order.captured_track.resize(size_t{layout.sectors} * layout.sector_size);
    order.captured =
        transfer_by_offset(drive, IOCTL_READ_TRACK, layout, head_one,
                           order.captured_track.data()) == 0;
    order.captured_cylinder = request.cylinder;
}

// A read or the verify's read-back of the request's sectors, starting with
// layout position `start` and wrapping round to those before it. Each read
// is bounded where the driver would run on past what the order needs: the
// first, of head 0, ends with head 0 under a one-head geometry (but a whole
// read of head 0 of an unskewed cylinder goes on through head 1, which
// comes right after the index, and head 1 is kept for its request); the
// wrapped one ends with sector `start` under a geometry of that many
// sectors. Returns 0 or the DOS error, with `ended` where the last read
// left the head.
uint16_t read_from(Drive &drive, uint8_t minor, const floppy_struct &own,
                   const DriveLayout &layout, const TrackRequest &request,
                   uint16_t start, bool unskewed_cylinder, uint8_t *buffer,
                   FloppyPosition &ended, RunTimes &times) {
    bool verify = minor == IOCTL_VERIFY_TRACK;
    uint16_t first = request.first_sector;
    uint16_t end = static_cast<uint16_t>(first + request.sector_count);
    bool alone = floppy_reads_head_alone(own, request.head);
    // The driver reads on to the end of the track, or of the cylinder.
    ended =
        FloppyPosition{true, request.cylinder, request.head, layout.sectors};
    uint64_t began = now_ns();
    if (start == first) {
        if (!verify && alone) {
            ended.head = 1; // read on through head 1, kept by the driver
            times.through = true;
        }
        uint16_t error = read_positions(drive, own, layout, request, first, end,
                                        verify && alone ? layout.sectors : 0,
                                        verify, buffer);
        times.first_ns = now_ns() - began;
        return error;
    }
    bool through = !verify && alone && unskewed_cylinder && first == 0 &&
                   end == layout.sectors;
    times.through = through;
    uint16_t error =
        read_positions(drive, own, layout, request, start, end,
                       alone && !through ? layout.sectors : 0, verify, buffer);
    times.first_ns = now_ns() - began;
    if (error == 0 && through) {
        capture_head_one(drive, layout, request);
    }
    if (error == 0) {
        began = now_ns();
        error = read_positions(drive, own, layout, request, first, start, start,
                               false, buffer);
        times.second_ns = now_ns() - began;
    }
    ended.head = request.head;
    ended.sector = start;
    return error;
}
// A write of the request's sectors starting with layout position `start`
// and wrapping round to those before it: the driver writes as asked.
uint16_t write_from(Drive &drive, const DriveLayout &layout,
                    const TrackRequest &request, uint16_t start,
                    uint8_t *buffer, FloppyPosition &ended, RunTimes &times) {
    uint16_t first = request.first_sector;
    uint16_t end = static_cast<uint16_t>(first + request.sector_count);
    uint64_t began = now_ns();
    uint16_t error = transfer_by_offset(
        drive, IOCTL_WRITE_TRACK, layout, positions(request, start, end),
        at_position(buffer, layout, request, start));
    times.first_ns = now_ns() - began;
    if (error == 0 && start != first) {
        began = now_ns();
        error = transfer_by_offset(drive, IOCTL_WRITE_TRACK, layout,
                                   positions(request, first, start), buffer);
        times.second_ns = now_ns() - began;
    }
    ended = FloppyPosition{true, request.cylinder, request.head,
                           start != first ? start : end};
    return error;
}

// Whether the transfers of the layout's tracks can be ordered by the
// rotation, with the timing of its tracks: sectors numbered 1..n in order,
// sides not swapped, no double steps, and a drive and format the timing
// knows.
bool order_timing(const Drive &drive, const DriveLayout &layout,
                  const FloppyFormat &format, const floppy_struct &own,
                  FloppyTiming &timing) {
    for (uint16_t i = 0; i < layout.sectors; ++i) {
        if (layout.sector_numbers[i] != i + 1) {
            return false;
        }
    }
    floppy_drive_params params{};
    return own.stretch == 0 && layout.heads <= 2 &&
           own.sect == layout.sectors &&
           ioctl(drive.io_fd, FDGETDRVPRM, &params) == 0 &&
           floppy_timing(format.sectors, format.format_gap, format.rate,
                         params.rps, params.srt, params.select_delay != 0,
                         timing);
}

// A read, write or verify of the request's track in the order of the
// rotation: from the sector that comes first under the head after the last
// transfer, round to the ones before it; head 1 of a cylinder from what
// the read of its head 0 brought in. The position is known again only
// after a transfer that went well.
uint16_t ordered_transfer(Drive &drive, uint8_t minor,
                          const DriveLayout &layout, const FloppyFormat &format,
                          const TrackRequest &request, uint8_t *buffer) {
    FloppyOrder &order = order_of(drive);
    bool captured =
        order.captured && order.captured_cylinder == request.cylinder;
    order.captured = false;
    if (minor == IOCTL_READ_TRACK && captured && request.head == 1) {
        std::memcpy(buffer,
                    order.captured_track.data() +
                        size_t{request.first_sector} * layout.sector_size,
                    size_t{request.sector_count} * layout.sector_size);
        return 0;
    }
    floppy_struct own{};
    uint16_t error = driver_geometry(drive, own);
    if (error != 0) {
        return error;
    }
    FloppyPosition from = order.position;
    order.position.known = false;
    FloppyTiming timing{};
    uint64_t turnaround = turnaround_of(drive);
    bool skewed = track_skewed(order, layout, request.cylinder, request.head);
    bool timed = order_timing(drive, layout, format, own, timing);
    FloppyPlan plan{request.first_sector, 0, 0};
    if (timed) {
        plan = floppy_plan(
            timing, from, track_skewed(order, layout, from.cylinder, from.head),
            request.cylinder, request.head, skewed, request.first_sector,
            request.sector_count, turnaround);
    }
    FloppyPosition ended{};
    RunTimes times;
    if (minor == IOCTL_WRITE_TRACK) {
        error = write_from(drive, layout, request, plan.start, buffer, ended,
                           times);
    } else {
        bool unskewed_cylinder =
            !skewed && !track_skewed(order, layout, request.cylinder, 1);
        error = read_from(drive, minor, own, layout, request, plan.start,
                          unskewed_cylinder, buffer, ended, times);
    }
    if (error != 0) {
        return error;
    }
    order.position = ended;
    // A transfer that took half a revolution more than planned lost one:
    // the host answers slower than the order counted on.
    uint64_t slack = timing.revolution_ns / 2;
    uint64_t first_planned =
        plan.first_ns + (times.through ? timing.revolution_ns : 0);
    bool split = plan.start != request.first_sector;
    if (timed && from.known &&
        (times.first_ns > first_planned + slack ||
         (split && times.second_ns > plan.second_ns + slack))) {
        slower_turnaround(drive);
    }
    return 0;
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
        error =
            ordered_transfer(drive, minor, layout, *format, request, buffer);
    }
    if (error != 0) {
        order_of(drive).position.known = false;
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
    FloppyOrder &order = order_of(drive);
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
