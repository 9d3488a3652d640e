// Whole-track transfers between a drive's open object and memory, sector
// by sector position of the installed layout, in as few system calls as the
// layout allows. Used by every kind that reaches its medium by offset.
#include <cerrno>
#include <unistd.h>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

constexpr uint8_t FORMAT_FILLER = 0xF6;

// Returns 0, DOS_ERROR_SECTOR_NOT_FOUND at the end of the file, or the
// translated errno.
uint16_t read_fully(int fd, uint8_t *buffer, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return host_error_from_errno(errno);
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
            return host_error_from_errno(errno);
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

// The arena memory of a read or write request: returns 1 with `buffer`
// set (null for no sectors), or 0 when the buffer does not lie wholly in
// the arena (nothing outside it is ever touched).
int request_buffer(const DriveLayout &layout, const TrackRequest &request,
                   uint8_t *&buffer) {
    uint32_t length =
        static_cast<uint32_t>(request.sector_count) * layout.sector_size;
    if (length == 0) {
        buffer = nullptr;
        return 1;
    }
    buffer = static_cast<uint8_t *>(
        host_arena_range(request.buffer_address, length));
    return buffer != nullptr ? 1 : 0;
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

uint16_t transfer_read(int fd, const DriveLayout &layout,
                       const TrackRequest &request, uint8_t *buffer) {
    return for_each_run(layout, request,
                        [&](size_t at, size_t length, uint64_t offset) {
                            return read_fully(fd, buffer + at, length, offset);
                        });
}

uint16_t transfer_write(int fd, const DriveLayout &layout,
                        const TrackRequest &request, const uint8_t *buffer) {
    return for_each_run(layout, request,
                        [&](size_t at, size_t length, uint64_t offset) {
                            return write_fully(fd, buffer + at, length, offset);
                        });
}

uint16_t transfer_verify(int fd, const DriveLayout &layout,
                         const TrackRequest &request) {
    std::vector<uint8_t> scratch(static_cast<size_t>(request.sector_count) *
                                 layout.sector_size);
    return transfer_read(fd, layout, request, scratch.data());
}

uint16_t transfer_format(int fd, const DriveLayout &layout,
                         const TrackRequest &request) {
    std::vector<uint8_t> filler(static_cast<size_t>(request.sector_count) *
                                    layout.sector_size,
                                FORMAT_FILLER);
    return transfer_write(fd, layout, request, filler.data());
}
