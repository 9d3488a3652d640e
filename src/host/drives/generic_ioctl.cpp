// The generic IOCTL for block devices (INT 21h 440Dh, category 08h): the one
// request path of every drive kind. It checks the request and its block,
// opens the drive once, takes the held device of a kind that has one, finds
// the medium through the kind's medium step and the one boot-sector reader,
// runs the kind's open, transfer or format and close steps, and gives the
// held device back at the end of a pass and after every failure, in
// end_request; what each kind does lives in its own file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/explain.h"
#include "drives/generic_ioctl.h"
#include "drives/io/read_ahead.h"
#include "drives/io/track_transfer.h"
#include "drives/kinds/kinds.h"
#include "drives/media/disk_geometry.h"
#include "drives/pass/held_devices.h"
#include "drives/pass/kept_writes.h"
#include "drives/pass/last_written.h"

namespace {

// The medium in the drive as the request found it.
struct Medium {
    MediumFacts facts;
    MediumClass kind;
    Bpb bpb;
};

// What a first sector that could not be read says of the diskette: not
// formatted (no sector the drive can find), or unreadable, with the reason.
void explain_unreadable(const Drive &drive, uint16_t error) {
    switch (error) {
    case DOS_ERROR_UNKNOWN_MEDIA:
        drive_explain(drive, "the diskette is not formatted, or in a format "
                             "the drive cannot read");
        return;
    case DOS_ERROR_CRC:
        drive_explain(drive, "the diskette could not be read: %s",
                      drive.ops == &UFI_DRIVE
                          ? "the drive reports a medium error"
                          : std::strerror(EIO));
        return;
    case DOS_ERROR_READ_FAULT:
    case DOS_ERROR_GENERAL_FAILURE:
        drive_explain(drive, "the diskette could not be read: %s",
                      error == DOS_ERROR_READ_FAULT ? "read fault"
                                                    : "general failure");
        return;
    default:
        return;
    }
}

// Finds the medium: its size from the kind, its first sector from the one
// boot-sector reader, what it is from both. A fixed disk is remembered
// until the next wait for Return, so that track requests under an
// installed layout need not read the boot sector again. Returns 0 or the
// DOS error.
uint16_t find_medium(Drive &drive, Medium &medium) {
    medium = Medium{};
    medium.facts.limit = NO_MEDIUM_LIMIT;
    uint16_t error = drive.ops->medium(drive, medium.facts);
    if (error != 0) {
        return error;
    }
    if (drive.ops->fixed_disk) {
        medium.kind = MEDIUM_FIXED;
    } else {
        uint8_t sector[BOOT_SECTOR_BYTES];
        size_t length = 0;
        if (!drive_held_boot_sector(drive, sector, length)) {
            error = read_boot_sector(drive, sector, length);
            if (error == 0) {
                drive_keep_boot_sector(drive, sector, length);
            }
        }
        explain_unreadable(drive, error);
        if (error == DOS_ERROR_CRC) {
            // DOS's general failure: a destination is formatted, as one
            // without a format is, and a source ends with the line above.
            error = DOS_ERROR_GENERAL_FAILURE;
        }
        if (error != 0) {
            return error;
        }
        medium.kind =
            classify_medium(sector, length, medium.facts.bytes,
                            drive.ops->every_medium_diskette, medium.bpb);
    }
    drive_note_medium(drive, medium.kind == MEDIUM_FIXED);
    return 0;
}

// Takes what the kind's steps work on for `access`: the held device where
// the kind has one, then the kind's open step; a file a read or query
// opened is held for the pass where the kind holds one. Returns 0 or the
// DOS error of the held device's open or of the open step.
uint16_t open_for(Drive &drive, DriveAccess access) {
    if (drive.ops->held_device) {
        read_ahead_open(drive, access); // before the device may be let go
        uint16_t error = drive_take_held(drive, access == ACCESS_WRITE);
        if (error != 0) {
            return error;
        }
    }
    uint16_t error = drive.ops->open(drive, access);
    if (error == 0 && drive.ops->held_file && access != ACCESS_WRITE) {
        drive_hold_file(drive);
    }
    return error;
}

// Opens for a query and finds the medium. Returns 0 or the DOS error.
uint16_t query_medium(Drive &drive, Medium &medium) {
    uint16_t error = open_for(drive, ACCESS_QUERY);
    return error != 0 ? error : find_medium(drive, medium);
}

uint8_t device_type(Drive &drive, const Bpb &bpb) {
    return drive.ops->device_type != nullptr
               ? drive.ops->device_type(drive, bpb)
               : device_type_for(bpb);
}

uint16_t get_params(Drive &drive, DeviceParams &params) {
    if ((params.special_functions & GET_MEDIUM_BPB) == 0 &&
        drive.installed != nullptr && !drive.ops->fixed_disk) {
        const Bpb &bpb = drive.installed->bpb;
        fill_removable_params(params, bpb, device_type_for(bpb));
        return 0;
    }
    Medium medium;
    uint16_t error = query_medium(drive, medium);
    if (error != 0) {
        return error;
    }
    switch (medium.kind) {
    case MEDIUM_FIXED:
        fill_fixed_params(params, medium.facts.bytes);
        return 0;
    case MEDIUM_DISKETTE:
        fill_removable_params(params, medium.bpb,
                              device_type(drive, medium.bpb));
        return 0;
    case MEDIUM_UNKNOWN:
        break;
    }
    if (medium.facts.bytes == 0) {
        drive_explain(drive, "the diskette is not formatted");
    } else {
        drive_explain(drive,
                      "the diskette is not formatted, or in a format the "
                      "drive cannot read: its first sector holds no DOS boot "
                      "sector, and %llu bytes are no standard diskette's size",
                      static_cast<unsigned long long>(medium.facts.bytes));
    }
    return DOS_ERROR_UNKNOWN_MEDIA;
}

// A layout needs no diskette in the drive; but a fixed disk takes none, so
// that nothing is ever formatted there.
uint16_t set_params(Drive &drive, const DeviceParams &params) {
    DeviceParams wanted = params;
    if ((params.special_functions & SET_LAYOUT_ONLY) != 0 &&
        drive.installed != nullptr) {
        wanted.bpb = drive.installed->bpb;
    }
    DriveLayout layout;
    if (!layout_from_params(wanted, layout)) {
        return DOS_ERROR_GENERAL_FAILURE;
    }
    // What is known of the medium since the last wait for Return holds: the
    // drive is not touched again (a floppy drive would read its first track
    // just before the user may swap the diskette).
    const MediumMemory &memory = drive_medium_memory(drive);
    bool fixed = memory.fixed;
    if (!memory.checked) {
        Medium medium;
        if (query_medium(drive, medium) == 0) {
            fixed = medium.kind == MEDIUM_FIXED;
        } else {
            drive.give_back = true; // a failed step, as a failed request
        }
    }
    if (fixed) {
        return DOS_ERROR_ACCESS_DENIED;
    }
    drive_install_layout(drive, layout);
    return 0;
}

// After the transfer: what Verify Track compares with and what it compares.
uint16_t after_transfer(const Drive &drive, uint8_t minor,
                        const TrackRequest &request, const uint8_t *buffer,
                        size_t length, uint16_t error) {
    switch (minor) {
    case IOCTL_WRITE_TRACK:
        if (error == 0) {
            last_written_keep(drive, request, buffer, length);
        } else {
            last_written_forget(drive, request);
        }
        return error;
    case IOCTL_FORMAT_TRACK:
        last_written_forget(drive, request);
        return error;
    case IOCTL_VERIFY_TRACK:
        return error != 0
                   ? error
                   : last_written_compare(drive, request, buffer, length);
    default:
        return error;
    }
}

// After a successful write or format, what the kind's table asks of the
// path: the write kept back from the file's storage until the pass's last
// track (or the next wait, where a pass ends early), or the device's cache
// marked written and flushed after the pass's last write. Returns 0 or the DOS
// error of keeping or flushing.
uint16_t towards_medium(Drive &drive, uint8_t minor, const DriveLayout &layout,
                        const TrackRequest &request) {
    if (drive.ops->kept_writes) {
        uint16_t error = drive_keep_write(drive, drive.io_fd);
        if (error == 0 && track_ends_pass(layout, request)) {
            drive_sync_kept(drive); // before the prompt that follows
        }
        return error;
    }
    if (drive.ops->cached_writes && minor == IOCTL_WRITE_TRACK) {
        drive_note_unflushed(drive);
        if (track_ends_pass(layout, request)) {
            return drive_flush_held(drive);
        }
    }
    return 0;
}

} // namespace

// The one track path: open for the request, the installed layout or the
// medium's own, the request against it, the kind's transfer or format
// step, a write kept back where the kind keeps writes, and the verify's
// comparison. A fixed disk is refused with access
// denied rather than write protection, which would have the copier wait for
// a tab that no fixed disk has.
uint16_t drive_track(Drive &drive, uint8_t minor, const TrackRequest &asked) {
    if (drive.ops->fixed_disk) {
        return DOS_ERROR_ACCESS_DENIED;
    }
    bool writes = minor == IOCTL_WRITE_TRACK || minor == IOCTL_FORMAT_TRACK;
    uint16_t error = open_for(drive, writes ? ACCESS_WRITE : ACCESS_READ);
    if (error != 0) {
        return error;
    }
    if (writes) {
        drive_forget_boot_sector(drive); // the write may change it
    }
    Medium medium;
    const MediumMemory &memory = drive_medium_memory(drive);
    if (drive.installed != nullptr && memory.checked) {
        error = drive.ops->medium(drive, medium.facts);
        medium.kind = memory.fixed ? MEDIUM_FIXED : MEDIUM_DISKETTE;
    } else {
        error = find_medium(drive, medium);
        // A diskette without a format the drive can read, or whose first
        // sector cannot be read, is formatted under the installed layout,
        // as it must be to be of use.
        if ((error == DOS_ERROR_UNKNOWN_MEDIA ||
             error == DOS_ERROR_GENERAL_FAILURE) &&
            minor == IOCTL_FORMAT_TRACK && drive.installed != nullptr) {
            medium.kind = MEDIUM_DISKETTE;
            error = 0;
        }
    }
    if (error != 0) {
        return error;
    }
    if (medium.kind == MEDIUM_FIXED) {
        return DOS_ERROR_ACCESS_DENIED; // a fixed disk's image, as above
    }
    DriveLayout layout;
    if (drive.installed != nullptr) {
        layout = *drive.installed;
    } else if (medium.kind == MEDIUM_DISKETTE) {
        layout = layout_from_bpb(medium.bpb);
    } else {
        return DOS_ERROR_UNKNOWN_MEDIA;
    }
    TrackRequest request;
    uint8_t *buffer = nullptr;
    error = prepare_track(layout, minor, asked, medium.facts.limit, request,
                          buffer);
    if (error != 0) {
        return error;
    }
    size_t length =
        static_cast<size_t>(request.sector_count) * layout.sector_size;
    std::vector<uint8_t> read_back;
    if (minor == IOCTL_VERIFY_TRACK) {
        read_back.resize(length);
        buffer = read_back.data();
    }
    if (minor == IOCTL_FORMAT_TRACK) {
        error = drive.ops->format(drive, layout, request);
    } else if (!drive.ops->reads_ahead ||
               !read_ahead_transfer(drive, minor, layout, request, buffer)) {
        error = drive.ops->transfer(drive, minor, layout, request, buffer);
    }
    if (error == 0 && writes) {
        error = towards_medium(drive, minor, layout, request);
    }
    if (error == 0 && track_ends_pass(layout, request)) {
        drive.give_back = true; // a prompt follows
    }
    return after_transfer(drive, minor, request, buffer, length, error);
}

namespace {

// Format Track's status question: never formats. Returns 0 with the answer
// in the block, or the DOS error where the drive takes no format at all.
uint16_t format_status(Drive &drive, TrackFormatBlock &block) {
    if (drive.ops->fixed_disk) {
        return DOS_ERROR_ACCESS_DENIED;
    }
    // Without a held device the kind works on the table's descriptor, and
    // none is an empty drive; a held device is not opened for the question.
    bool empty = !drive.ops->held_device && drive.fd < 0;
    block.special_functions = empty ? FORMAT_NO_MEDIUM : FORMAT_SUPPORTED;
    return 0;
}

// The end of every request, the one place that gives the held device
// back: after a failure (a question may follow) and where a step asked for
// it (the pass's last track: a prompt follows). Then the kind's close step
// and the table close what the request opened.
void end_request(Drive &drive, uint16_t error) {
    if (error != 0 || drive.give_back) {
        drive_give_back_held(drive);
    }
    drive_close(drive);
}

uint16_t serve(Drive &drive, uint8_t minor, void *block) {
    if (drive.ops == nullptr) {
        return DOS_ERROR_UNKNOWN_UNIT;
    }
    switch (minor) {
    case IOCTL_GET_DEVICE_PARAMS:
        return get_params(drive, *static_cast<DeviceParams *>(block));
    case IOCTL_SET_DEVICE_PARAMS:
        return set_params(drive, *static_cast<const DeviceParams *>(block));
    case IOCTL_READ_TRACK:
    case IOCTL_WRITE_TRACK: {
        TrackIoBlock io;
        std::memcpy(&io, block, sizeof io);
        TrackRequest request{io.head, io.cylinder, io.first_sector,
                             io.sector_count, io.buffer};
        return drive_track(drive, minor, request);
    }
    default: {
        TrackFormatBlock format;
        std::memcpy(&format, block, sizeof format);
        if (minor == IOCTL_FORMAT_TRACK &&
            (format.special_functions & FORMAT_STATUS_ONLY) != 0) {
            uint16_t answered = format_status(drive, format);
            std::memcpy(block, &format, sizeof format);
            return answered;
        }
        TrackRequest request{format.head, format.cylinder, 0, 0, 0};
        return drive_track(drive, minor, request);
    }
    }
}

} // namespace

// Returns 1 on success; 0 with the extended error set:
// DOS_ERROR_INVALID_FUNCTION for a minor code of no block-device request,
// DOS_ERROR_INVALID_DRIVE for a drive without a mapping,
// DOS_ERROR_UNKNOWN_UNIT for a path that is no disk,
// DOS_ERROR_GENERAL_FAILURE for a missing block, else what the drive
// reports (DOS_ERROR_WRITE_PROTECT, DOS_ERROR_NOT_READY, DOS_ERROR_CRC a
// data error, DOS_ERROR_UNKNOWN_MEDIA, DOS_ERROR_SECTOR_NOT_FOUND,
// DOS_ERROR_WRONG_DISK another diskette than the request's,
// DOS_ERROR_ACCESS_DENIED for a fixed disk ...).
int dos_generic_ioctl(uint16_t drive_number, uint8_t minor, void *block) {
    host_service_entry();
    drive_explain_begin();
    uint16_t error = 0;
    switch (minor) {
    case IOCTL_GET_DEVICE_PARAMS:
    case IOCTL_SET_DEVICE_PARAMS:
    case IOCTL_READ_TRACK:
    case IOCTL_WRITE_TRACK:
    case IOCTL_VERIFY_TRACK:
    case IOCTL_FORMAT_TRACK:
        break;
    default:
        error = DOS_ERROR_INVALID_FUNCTION;
        break;
    }
    if (error == 0 && block == nullptr) {
        error = DOS_ERROR_GENERAL_FAILURE;
    }
    Drive drive;
    if (error == 0) {
        error = drive_open(drive_number, drive);
        if (error == 0) {
            error = serve(drive, minor, block);
            end_request(drive, error);
        }
    }
    if (error == 0) {
        host_explain_fatal(nullptr);
    } else if (minor == IOCTL_GET_DEVICE_PARAMS) {
        drive_explain_failure(drive_number, error);
    }
    if (error != 0) {
        host_set_error(error);
        return 0;
    }
    return 1;
}
