// The drives' core: the records every part of src/host/drives shares, and
// DriveKindOps, what a drive kind is to the request path. The request path
// (generic_ioctl.cpp) serves every request through the steps of one kind's
// table; the drive table (drive_table.cpp) picks the kind for the object a
// letter's path names from the list in kinds/kinds.h, and keeps all the
// host knows of a letter between requests. Below them: media/ (what needs
// no system call: BPBs, layouts, device parameters, the diskette formats),
// io/ (moving bytes: track transfers, batched and asynchronous reads, the
// device's sysfs facts, the transfer limits), pass/ (what is kept until the
// next wait for the user: held devices, kept writes, the last written
// track, the sync at the waits), and kinds/, a file or a folder a kind.
//
// Result convention: every kind step, and every helper that can fail a
// request, returns a uint16_t that is 0 for success, else the DOS extended
// error code of the failure; a predicate returns bool; the few others (a
// descriptor, a count, a device type) say what they return. Only
// dos_generic_ioctl sets the error that dos_get_extended_error reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/stat.h>
#include <type_traits>

#include "dos/dos.h"

// One drive per letter, A: to Z:, and the image file of dos_open_image as
// one more unit after them (drive number IMAGE_FILE_DRIVE, shown as '[').
constexpr int DRIVE_LETTERS = 26;
constexpr int DRIVE_UNITS = DRIVE_LETTERS + 1;

// The largest diskette there is (2.88 MB); anything larger is a fixed disk.
constexpr uint64_t LARGEST_DISKETTE_BYTES = 2880ull * 1024;

constexpr size_t BOOT_SECTOR_BYTES = 512;

// A track layout the drive serves: `sectors` sectors per track of
// `sector_size` bytes, `heads` heads, `total_sectors` on the medium, and the
// sector number (1..sectors, each once) of every layout position; `bpb` is
// the BPB it came with (a drive's default BPB once installed).
struct DriveLayout {
    Bpb bpb;
    uint16_t sector_size;
    uint16_t sectors;
    uint16_t heads;
    uint32_t total_sectors;
    uint8_t sector_numbers[DEVICE_LAYOUT_ENTRIES];
};

// What a request wants of the medium: only its parameters, to read from
// it, or to write to it (Write and Format Track).
enum DriveAccess { ACCESS_QUERY, ACCESS_READ, ACCESS_WRITE };

struct DriveKindOps;

// One request's view of a drive: what the path named when the request
// began. `fd` is the table's descriptor, open read-only without blocking
// (-1 when nothing is at the path, and for a kind with a held device,
// which the request path opens itself); every step of the request works on
// that object, and opening it again (drive_reopen) checks that the path
// still names it, so a medium swapped in meanwhile is not followed halfway.
// When the path still names the file of the drive's kept-back writes, `fd`
// is instead the descriptor kept for them, open for writing (`fd_kept`;
// drive_close leaves it open); when it names the image file a pass has
// been reading, `fd` is the descriptor held for that pass (`fd_held`;
// likewise left open). `io_fd` is what the request's transfers go through
// (-1 until the open step): the held device, `fd` itself, or what the
// kind's open step opened (its close step closes it), with `direct` set
// when it is open with O_DIRECT, and `io_reused` when the held device was
// held since an earlier request of the pass. `give_back` is set where the
// held device must not outlive the request though it succeeded (the pass's
// last track, a query that failed inside Set Device Parameters).
struct Drive {
    const DriveKindOps *ops;
    char letter;
    const char *path;
    int fd;
    bool fd_kept;
    bool fd_held;
    int io_fd;
    bool direct;
    bool io_reused;
    bool give_back;
    // The medium's logical block size and size in bytes as the kind's
    // medium step found them (0 where the kind does not ask).
    uint32_t block_bytes;
    uint64_t medium_bytes;
    struct stat status;
    // The layout installed by Set Device Parameters, null when none is.
    const DriveLayout *installed;
};

// What one track request asks of a drive. For 62h and 42h the sector range
// is the whole track, and there is no buffer.
struct TrackRequest {
    uint16_t head;
    uint16_t cylinder;
    uint16_t first_sector;
    uint16_t sector_count;
    uint32_t buffer_address; // real-mode address, 61h and 41h only
};

// What the medium step finds: the medium's size in bytes, and the end past
// which no track lies (NO_MEDIUM_LIMIT where writing lays tracks out, or
// the driver decides).
constexpr uint64_t NO_MEDIUM_LIMIT = UINT64_MAX;
struct MediumFacts {
    uint64_t bytes;
    uint64_t limit;
};

// A drive kind: what the request path needs to know of it, and its steps.
// Each kind fills its table with designated initializers, naming what it
// provides; what it leaves out is false, or a null step: one the kind does
// not need. Every kind provides open and medium, and every kind but a
// fixed disk transfer and format. For a request the path takes the held
// device (held_devices.cpp) where the kind has one, then calls open,
// medium (and device_type for Get Device Parameters), then transfer or
// format, and close when the request ends, after a failure too; it gives
// the held device back after a failure and after the pass's last track.
// The kinds hold no descriptor from one request to the next and keep no
// write back: the path does that for them, as their table's fields ask.
struct DriveKindOps {
    // Whether the object at the path (its status) is of this kind; the
    // drive table asks the kinds in the order of kinds/kinds.h.
    bool (*serves)(const struct stat &status) = nullptr;
    // The drive is a fixed disk whatever its medium holds (a directory, a
    // non-removable device): it answers Get Device Parameters as a hard
    // disk, and the path refuses it every layout, track request and format
    // (DOS_ERROR_ACCESS_DENIED), so that nothing is ever written to it.
    bool fixed_disk = false;
    // The path opens the device itself (blocking, with O_DIRECT, for
    // writing when the request writes) and holds that descriptor from the
    // first request after a wait to the end of the pass (held_devices.cpp
    // says why). False: the kind works on the drive table's `fd`, and -1
    // there is an empty drive.
    bool held_device = false;
    // The table's descriptor of the file a read or query opened is held
    // for the rest of the pass, until the next wait for the user, so that
    // a pass reads its file through one descriptor.
    bool held_file = false;
    // A successful write or format is kept back from the file's storage
    // until the next wait for the user (kept_writes.cpp), so that a copy
    // syncs each diskette once rather than each track.
    bool kept_writes = false;
    // A diskette drive, whatever its diskette holds: a partition table or a
    // BPB of no diskette in the first sector makes no fixed disk of it.
    bool every_medium_diskette = false;
    // The device may hold a write back in its cache: the path marks the
    // held device written after each write and flushes it after the pass's
    // last write; letting it go flushes it too.
    bool cached_writes = false;
    // The source pass reads several tracks a request (read_ahead.cpp):
    // the path serves a Read Track from what was read ahead where it can;
    // and the medium's first sector, read once while the device is held,
    // serves the queries after it (held_devices.cpp).
    bool reads_ahead = false;
    // Makes the medium ready for `access`: sets drive.io_fd (and
    // drive.direct) unless the path holds the device. Returns 0,
    // DOS_ERROR_NOT_READY for an empty drive, DOS_ERROR_WRITE_PROTECT for a
    // diskette that cannot be written, DOS_ERROR_WRONG_DISK for another
    // diskette than the one found first since the last wait, or the DOS
    // error of the open.
    uint16_t (*open)(Drive &drive, DriveAccess access) = nullptr;
    // The size of the medium now in the drive. Returns 0 with `facts`
    // filled, DOS_ERROR_NOT_READY when there is none, or the DOS error of
    // finding out.
    uint16_t (*medium)(Drive &drive, MediumFacts &facts) = nullptr;
    // The device type to report for a diskette of `bpb` (null: by its
    // size, device_type_for). A kind whose drive cannot take every format
    // ends the program here, naming the diskette's format, before anything
    // is read or written under it.
    uint8_t (*device_type)(Drive &drive, const Bpb &bpb) = nullptr;
    // Moves the request's sectors for `minor` (61h read into `buffer`, 41h
    // write from it, 62h read back into `buffer`). Returns 0 or the DOS
    // error of the transfer. Null only for a fixed disk.
    uint16_t (*transfer)(Drive &drive, uint8_t minor, const DriveLayout &layout,
                         const TrackRequest &request,
                         uint8_t *buffer) = nullptr;
    // Formats the request's track under `layout` (42h). Returns 0 or the
    // DOS error of the format. Null only for a fixed disk.
    uint16_t (*format)(Drive &drive, const DriveLayout &layout,
                       const TrackRequest &request) = nullptr;
    // Closes what the open step opened (null: it opened nothing).
    void (*close)(Drive &drive) = nullptr;
    // Moves `length` bytes at byte `offset` of the medium between it and
    // `buffer` (to the medium when `writes`): every transfer by offset, the
    // boot sector's read included. Returns 0 or the DOS error of the move.
    // Null: pread and pwrite on io_fd.
    uint16_t (*move)(const Drive &drive, bool writes, uint8_t *buffer,
                     size_t length, uint64_t offset) = nullptr;
};

// Room the drive table keeps for every letter and kind, for what the kind
// remembers of the letter's drive between requests: a record whose type
// only the kind's own files know, made afresh (value-initialized) at its
// first use and again when the drive table starts afresh.
constexpr size_t KIND_ROOM_BYTES = 64;
struct KindRoom {
    bool made = false;
    alignas(std::max_align_t) unsigned char bytes[KIND_ROOM_BYTES];
};
// The room of the drive's letter for the drive's kind (drive_table.cpp).
KindRoom &drive_kind_room(const Drive &drive);

// The kind's record `Memory` in the drive's room.
template <typename Memory> Memory &kind_memory(const Drive &drive) {
    static_assert(sizeof(Memory) <= KIND_ROOM_BYTES &&
                      alignof(Memory) <= alignof(std::max_align_t),
                  "a kind's memory fits its room");
    static_assert(std::is_trivially_destructible_v<Memory>,
                  "a room is reused without a destructor");
    KindRoom &room = drive_kind_room(drive);
    if (!room.made) {
        ::new (room.bytes) Memory{};
        room.made = true;
    }
    return *std::launder(reinterpret_cast<Memory *>(room.bytes));
}
