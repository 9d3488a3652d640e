// Track transfers between a drive's open medium and memory, sector by
// sector position of the installed layout, in as few system calls as the
// layout allows; through a sector-aligned bounce buffer where the medium is
// open with O_DIRECT (the kernel refuses unaligned direct transfers). Also
// the one boot-sector reader and the preparation of a track request.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "drives/io/track_transfer.h"
#include "drives/io/transfer_limits.h"
#include "drives/media/disk_geometry.h"

namespace {

constexpr size_t SECTOR_ALIGNMENT = 512;

// The bounce buffer of direct transfers, taken once for the run.
uint8_t *bounce_buffer() {
    static uint8_t *buffer = static_cast<uint8_t *>(
        std::aligned_alloc(DIRECT_ALIGNMENT, LARGEST_TRANSFER));
    return buffer;
}

bool aligned(uint64_t value) {
    return value % SECTOR_ALIGNMENT == 0;
}

// Returns 0, DOS_ERROR_SECTOR_NOT_FOUND at the end of the medium, or the
// translated errno.
uint16_t read_fully(int fd, uint8_t *buffer, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return host_error_from_errno(errno, HOST_CALL_MEDIUM_READ);
        }
        if (got == 0) {
            return DOS_ERROR_SECTOR_NOT_FOUND;
        }
        buffer += got;
        length -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return 0;
}

uint16_t write_fully(int fd, const uint8_t *buffer, size_t length,
                     uint64_t offset) {
    while (length > 0) {
        ssize_t put = pwrite(fd, buffer, length, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return host_error_from_errno(errno, HOST_CALL_MEDIUM_WRITE);
        }
        if (put == 0) {
            return host_error_from_errno(ENOSPC);
        }
        buffer += put;
        length -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return 0;
}

// A direct transfer must start, end and sit in memory on sector bounds; a
// request that does not is refused before anything moves.
uint16_t check_direct(size_t length, uint64_t offset) {
    if (!aligned(length) || !aligned(offset) || length > LARGEST_TRANSFER ||
        bounce_buffer() == nullptr) {
        return DOS_ERROR_GENERAL_FAILURE;
    }
    return 0;
}

} // namespace

uint16_t drive_read_medium(const Drive &drive, uint8_t *buffer, size_t length,
                           uint64_t offset) {
    if (drive.ops != nullptr && drive.ops->move != nullptr) {
        return drive.ops->move(drive, false, buffer, length, offset);
    }
    if (!drive.direct) {
        return read_fully(drive.io_fd, buffer, length, offset);
    }
    uint16_t error = check_direct(length, offset);
    if (error == 0 &&
        reinterpret_cast<uintptr_t>(buffer) % DIRECT_ALIGNMENT == 0) {
        return read_fully(drive.io_fd, buffer, length, offset); // no bounce
    }
    if (error == 0) {
        error = read_fully(drive.io_fd, bounce_buffer(), length, offset);
    }
    if (error == 0) {
        std::memcpy(buffer, bounce_buffer(), length);
    }
    return error;
}

namespace {

uint16_t drive_write(const Drive &drive, const uint8_t *buffer, size_t length,
                     uint64_t offset) {
    if (drive.ops != nullptr && drive.ops->move != nullptr) {
        // The kind's step only reads the buffer of a write.
        return drive.ops->move(drive, true, const_cast<uint8_t *>(buffer),
                               length, offset);
    }
    if (!drive.direct) {
        return write_fully(drive.io_fd, buffer, length, offset);
    }
    uint16_t error = check_direct(length, offset);
    if (error != 0) {
        return error;
    }
    std::memcpy(bounce_buffer(), buffer, length);
    return write_fully(drive.io_fd, bounce_buffer(), length, offset);
}

// Visits the request's sectors in runs that lie next to each other both in
// memory and on the medium, calling `move(memory_offset, length, offset)`.
template <typename Move>
uint16_t for_each_run(const DriveLayout &layout, const TrackRequest &request,
                      Move move) {
    unsigned i = 0;
    while (i < request.sector_count) {
        uint16_t index = static_cast<uint16_t>(request.first_sector + i);
        uint64_t start = sector_offset(layout, request, index);
        unsigned run = 1;
        while (i + run < request.sector_count &&
               sector_offset(layout, request,
                             static_cast<uint16_t>(index + run)) ==
                   start + static_cast<uint64_t>(run) * layout.sector_size) {
            ++run;
        }
        uint16_t error =
            move(static_cast<size_t>(i) * layout.sector_size,
                 static_cast<size_t>(run) * layout.sector_size, start);
        if (error != 0) {
            return error;
        }
        i += run;
    }
    return 0;
}

// The arena memory of a read or write request: returns true with `buffer`
// set (null for no sectors), or false when the buffer does not lie wholly
// in the arena (nothing outside it is ever touched).
bool request_buffer(const DriveLayout &layout, const TrackRequest &request,
                    uint8_t *&buffer) {
    uint32_t length =
        static_cast<uint32_t>(request.sector_count) * layout.sector_size;
    if (length == 0) {
        buffer = nullptr;
        return true;
    }
    buffer = static_cast<uint8_t *>(
        host_arena_range(request.buffer_address, length));
    return buffer != nullptr;
}

// A request covering the whole track (Verify and Format Track).
TrackRequest whole_track(const DriveLayout &layout, uint16_t head,
                         uint16_t cylinder) {
    TrackRequest request{};
    request.head = head;
    request.cylinder = cylinder;
    request.first_sector = 0;
    request.sector_count = layout.sectors;
    return request;
}

} // namespace

uint16_t read_boot_sector(const Drive &drive, uint8_t *sector, size_t &length) {
    length = 0;
    uint16_t error = drive_read_medium(drive, sector, BOOT_SECTOR_BYTES, 0);
    if (error == 0) {
        length = BOOT_SECTOR_BYTES;
        return 0;
    }
    if (error == DOS_ERROR_SECTOR_NOT_FOUND && !drive.direct) {
        // A file shorter than a sector: what there is.
        ssize_t got;
        do {
            got = pread(drive.io_fd, sector, BOOT_SECTOR_BYTES, 0);
        } while (got < 0 && errno == EINTR);
        if (got >= 0) {
            length = static_cast<size_t>(got);
            return 0;
        }
        return host_error_from_errno(errno, HOST_CALL_MEDIUM_READ);
    }
    // No first sector at all: a diskette without a format. One that is
    // there but does not read (EIO) is an unreadable diskette, told apart.
    if (error == DOS_ERROR_SECTOR_NOT_FOUND) {
        return DOS_ERROR_UNKNOWN_MEDIA;
    }
    return error;
}

uint16_t prepare_track(const DriveLayout &layout, uint8_t minor,
                       const TrackRequest &asked, uint64_t medium_bytes,
                       TrackRequest &request, uint8_t *&buffer) {
    request = asked;
    buffer = nullptr;
    if (minor == IOCTL_VERIFY_TRACK || minor == IOCTL_FORMAT_TRACK) {
        request = whole_track(layout, asked.head, asked.cylinder);
    }
    // The layout may promise more than the medium holds.
    if (!track_in_layout(layout, request) ||
        track_offset(layout, request) +
                static_cast<uint64_t>(layout.sectors) * layout.sector_size >
            medium_bytes) {
        return DOS_ERROR_SECTOR_NOT_FOUND;
    }
    if ((minor == IOCTL_READ_TRACK || minor == IOCTL_WRITE_TRACK) &&
        !request_buffer(layout, request, buffer)) {
        return DOS_ERROR_GENERAL_FAILURE;
    }
    return 0;
}

namespace {

// Reads or writes the request's sectors at their positions through the
// drive's io_fd, in as few system calls as the layout allows. Returns 0,
// DOS_ERROR_SECTOR_NOT_FOUND for a read past the end of the medium, else
// the translated errno.
uint16_t transfer_read(const Drive &drive, const DriveLayout &layout,
                       const TrackRequest &request, uint8_t *buffer) {
    return for_each_run(
        layout, request, [&](size_t at, size_t length, uint64_t offset) {
            return drive_read_medium(drive, buffer + at, length, offset);
        });
}

uint16_t transfer_write(const Drive &drive, const DriveLayout &layout,
                        const TrackRequest &request, const uint8_t *buffer) {
    return for_each_run(
        layout, request, [&](size_t at, size_t length, uint64_t offset) {
            return drive_write(drive, buffer + at, length, offset);
        });
}

} // namespace

uint16_t transfer_by_offset(Drive &drive, uint8_t minor,
                            const DriveLayout &layout,
                            const TrackRequest &request, uint8_t *buffer) {
    switch (minor) {
    case IOCTL_READ_TRACK:
    case IOCTL_VERIFY_TRACK:
        return transfer_read(drive, layout, request, buffer);
    case IOCTL_WRITE_TRACK:
        return transfer_write(drive, layout, request, buffer);
    default: {
        std::vector<uint8_t> filler(static_cast<size_t>(request.sector_count) *
                                        layout.sector_size,
                                    FORMAT_FILLER);
        return transfer_write(drive, layout, request, filler.data());
    }
    }
}
