// The drives' shared records and steps. The generic IOCTL
// (generic_ioctl.cpp) holds the one request path; each drive kind is one
// file that fills one DriveKindOps table (what the path needs to know of
// the kind, and its open, medium, transfer, format and close steps), and
// the drive table (drive_table.cpp) picks the table for the thing a letter
// stands for. All the host knows of a letter between requests is that
// letter's DriveSlot, one record a letter in the drive table; each part of
// it belongs to the file named beside its type below.
//
// Result convention: every kind step, and every helper that can fail a
// request, returns a uint16_t that is 0 for success, else the DOS extended
// error code of the failure; a predicate returns bool; the few others (a
// descriptor, a count, a device type) say what they return. Only
// dos_generic_ioctl sets the error that dos_get_extended_error reports.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <linux/fd.h>
#include <sys/stat.h>
#include <vector>

#include "dos/dos.h"

// One drive per letter, A: to Z:.
constexpr int DRIVE_LETTERS = 26;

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

enum DriveKind {
    DRIVE_IMAGE,  // a regular file, or nothing at the path: no diskette
    DRIVE_FLOPPY, // the Linux floppy driver, /dev/fdN
    DRIVE_UFI,    // a USB diskette drive (UFI command set), /dev/sdX
    DRIVE_BLOCK,  // another removable block device
    DRIVE_FIXED,  // a directory or a non-removable block device
    DRIVE_OTHER,  // a character device, FIFO, socket: no disk at all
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
    DriveKind kind;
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
    // The drive is a fixed disk whatever its medium holds (a directory, a
    // non-removable device): it answers Get Device Parameters as a hard
    // disk, and the path refuses it every layout, track request and format
    // (5, access denied), so that nothing is ever written to it.
    bool fixed_disk = false;
    // The path opens the device itself (blocking, with O_DIRECT, for
    // writing when the request writes) and holds that descriptor from the
    // first request after a wait to the end of the pass: every blocking
    // open has the kernel ask the drive about its medium. False: the kind
    // works on the drive table's `fd`, and -1 there is an empty drive.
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
    // drive.direct) unless the path holds the device. Returns 0, 21 for an
    // empty drive, 19 for a diskette that cannot be written, 34 for another
    // diskette than the one found first since the last wait, or the DOS
    // error of the open.
    uint16_t (*open)(Drive &drive, DriveAccess access) = nullptr;
    // The size of the medium now in the drive. Returns 0 with `facts`
    // filled, 21 when there is none, or the DOS error of finding out.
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

// The kinds, one file each.
extern const DriveKindOps IMAGE_DRIVE;  // image_drive.cpp
extern const DriveKindOps FLOPPY_DRIVE; // floppy_drive.cpp
extern const DriveKindOps UFI_DRIVE;    // ufi_drive.cpp
extern const DriveKindOps BLOCK_DRIVE;  // block_drive.cpp
extern const DriveKindOps FIXED_DRIVE;  // fixed_drive.cpp

// ---- generic_ioctl.cpp ----

// Serves one track request (`minor` 61h, 41h, 62h or 42h) on an open drive.
// Returns 0 or the DOS error of the first step that failed.
uint16_t drive_track(Drive &drive, uint8_t minor, const TrackRequest &asked);

// ---- held_devices.cpp ----

// A descriptor a letter holds through a pass: `fd` (-1: none), taken with
// an exchange, so that the main flow and a fatal signal's handler never
// both close it, and the object it is of (a device's st_rdev in `device`;
// a file's st_dev and st_ino). `unflushed`: written through since the last
// flush, where a device's write cache may hold it back from the medium.
struct HeldDescriptor {
    std::atomic<int> fd{-1};
    dev_t device = 0;
    ino_t inode = 0;
    bool writable = false;
    std::atomic<bool> unflushed{false};
    // A held device's first sector as read through this descriptor, while
    // nothing was written through it.
    bool boot_known = false;
    size_t boot_length = 0;
    uint8_t boot[BOOT_SECTOR_BYTES] = {};
};

// For a kind with a held device: opens the device for the request
// (blocking, O_DIRECT, for writing when `writes`), or takes the descriptor
// held since the first request of the pass: sets io_fd, io_reused and
// direct. Returns 0 or the DOS error of the open.
uint16_t drive_take_held(Drive &drive, bool writes);
// Closes the device descriptor the drive's letter holds, if any (flushed
// first where it is marked unflushed).
void drive_give_back_held(const Drive &drive);
// The medium's first sector as the held device read it since it was taken
// (and nothing was written since): true with it in `sector` and `length`.
bool drive_held_boot_sector(const Drive &drive, uint8_t *sector,
                            size_t &length);
// Keeps the first sector just read through the held device, and forgets it
// (before a write of the drive).
void drive_keep_boot_sector(const Drive &drive, const uint8_t *sector,
                            size_t length);
void drive_forget_boot_sector(const Drive &drive);
// Marks a write through the drive's held device, for a device whose write
// cache may hold it back: the descriptor is flushed before it is let go.
void drive_note_unflushed(const Drive &drive);
// Flushes what was written through the held device since its last flush.
// Returns 0, or 29 when the device could not bring it to the medium.
uint16_t drive_flush_held(const Drive &drive);
// Whether the request is for the layout's last track: the end of a pass,
// after which a prompt follows at once.
bool drive_track_ends_pass(const DriveLayout &layout,
                           const TrackRequest &request);
// For a kind with a held file: keeps the request's descriptor of the file
// (`fd`) for the rest of the pass, unless it is kept or held already.
void drive_hold_file(Drive &drive);
// Run by drive_open with the status of the regular file at the path now
// (null when there is none). Returns true when it is the file the pass has
// been reading: `drive` then has the descriptor held for the pass
// (fd_held) and that status. Lets the held descriptor go and returns false
// for any other file or none.
bool drive_use_held_file(Drive &drive, const struct stat *now);
struct SyncFailure;
// Closes every held descriptor, so that none is open while the program
// waits for the user, flushing what is marked unflushed. Returns the number
// of drives whose flush failed, the first `capacity` of them in `failures`.
// Async-signal-safe.
int drives_release_held(SyncFailure *failures, int capacity);

// ---- kept_writes.cpp ----

// The descriptor of the file whose writes a letter keeps back (-1: none,
// taken with an exchange as above), and the file it is of.
struct KeptWrite {
    std::atomic<int> fd{-1};
    dev_t device = 0;
    ino_t inode = 0;
};

// A drive whose kept-back writes did not reach their medium: its letter and
// the errno of the sync.
struct SyncFailure {
    char letter;
    int error_number;
};
// Brings every kept-back write to its medium and forgets it. Returns the
// number of drives whose writes failed to get there, the first `capacity`
// of them described in `failures`. Async-signal-safe.
int kept_writes_sync(SyncFailure *failures, int capacity);

// Keeps a successful write or format through `fd` (open for writing on the
// image drive's file) back from the file's storage until the next sync, by
// holding a descriptor of that very file. Returns 0, or the DOS error of
// syncing at once when no descriptor can be kept.
uint16_t drive_keep_write(const Drive &drive, int fd);
// Brings the letter's kept-back writes to the medium at once: after the
// pass's last track, so that the prompt that follows is shown with the
// data on the medium, as other drives have it. A failure is fatal, as at a
// wait.
void drive_sync_kept(const Drive &drive);
// Run by drive_open once `drive` has its letter and path. Returns true when
// the path still names the file of the letter's kept-back writes: `drive`
// then has the kept descriptor (fd_kept) and the file's status now. Returns
// false when nothing is kept, or when the path names another file or none:
// the kept-back writes are then synced first (fatal when that fails), since
// another diskette is in the drive.
bool drive_use_kept(Drive &drive);

// ---- drives_sync.cpp ----

// Has the waits and exits run the drives' sync (kept writes, held devices).
// Called when a drive first keeps something back.
void drives_register_sync();
// A write or format that a drive reported done reaches its medium here, not
// track by track: run before every wait for the user (a diskette swap may
// follow). A failure is fatal, naming the drive, so that no diskette is
// swapped away without its data. The exit paths sync too; there a failure
// is reported and turns status 0 into 255.
void drives_sync();
// The end of a sync that failed at a wait or on a swap: every failure is
// reported, the first as the fatal message.
[[noreturn]] void drives_sync_failed(const SyncFailure *failures, int failed);

// ---- last_written.cpp ----

// The track a letter wrote last, for Verify Track to compare with.
struct WrittenTrack {
    bool kept = false;
    uint16_t cylinder = 0;
    uint16_t head = 0;
    uint16_t first_sector = 0;
    std::vector<uint8_t> data;
};

// Keeps the data of the track last written on the drive, for Verify Track.
void last_written_keep(const Drive &drive, const TrackRequest &request,
                       const uint8_t *data, size_t length);
// Forgets what was kept for the track (it was formatted anew).
void last_written_forget(const Drive &drive, const TrackRequest &request);
// Compares `data` read back from the track with what was last written
// there. Returns 0 when they agree or nothing is kept for that track, else
// 23 (a data error: what is on the medium is not what was written).
uint16_t last_written_compare(const Drive &drive, const TrackRequest &request,
                              const uint8_t *data, size_t length);

// ---- floppy_drive.cpp ----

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
};

// ---- ufi_drive.cpp ----

// What a USB diskette drive last said of its medium (or what the last
// format made of it), for the requests that follow in the same pass on the
// same held device.
// `sequence` is the kernel's disk sequence number of the device then.
struct UfiMemory {
    uint32_t block_bytes = 0;
    uint64_t bytes = 0;
    uint64_t sequence = 0;
};

// ---- drive_table.cpp ----

// What the drive table remembers of a letter's medium between the waits
// for Return: the image file found first after the last one (a request
// that finds another there fails as a changed diskette), and whether the
// medium was found to be a fixed disk.
struct MediumMemory {
    bool pinned;
    dev_t device;
    ino_t inode;
    bool checked;
    bool fixed;
};

// The kind of the block device a letter names, as sysfs said it (a dozen
// lookups there): known for that device until the next wait.
struct KnownKind {
    bool known;
    dev_t device;
    DriveKind kind;
};

// All the host knows of one drive letter between requests. The drive table
// holds one per letter; each member belongs to the file named beside it,
// which alone reads and writes it.
struct DriveSlot {
    // drive_table.cpp: the layout Set Device Parameters installed (for the
    // run: a diskette change does not reset it), and what is known of the
    // medium since the wait for Return numbered `medium_wait`.
    bool layout_installed = false;
    DriveLayout layout{};
    unsigned medium_wait = 0;
    MediumMemory medium{};
    KnownKind block_kind{};     // drive_table.cpp
    HeldDescriptor held_device; // held_devices.cpp
    HeldDescriptor held_file;   // held_devices.cpp
    KeptWrite kept;             // kept_writes.cpp
    WrittenTrack written;       // last_written.cpp
    FloppyMemory floppy;        // floppy_drive.cpp
    UfiMemory ufi;              // ufi_drive.cpp
};
// The slot of the drive's letter.
DriveSlot &drive_slot(const Drive &drive);
// The slot of letter `index` (0 for A:), for what goes over every letter.
DriveSlot &drive_slot_at(int index);

// Opens drive number `drive` (1 for A:) for one request and picks its
// kind's table. Returns 0 with `out` filled (nothing at the path is no
// failure here), else 15 for an unmapped letter or the open's error.
uint16_t drive_open(uint16_t drive, Drive &out);
// Closes what the request opened: the kind's close step, then the table's
// descriptor (not a kept or held one).
void drive_close(Drive &drive);
// Installs `layout` as the drive's layout for later track requests.
void drive_install_layout(const Drive &drive, const DriveLayout &layout);

// Opens the drive's object again with `flags` and checks that it is still
// the same object. Returns the descriptor, or -1 with errno set; ENOMEDIUM
// when the path now names another object or none.
int drive_reopen(const Drive &drive, int flags);
// drive_reopen for a request: the descriptor in `fd`, or the DOS error.
// With O_RDWR a refusal to open for writing (permissions, a read-only
// device or file system) is a write-protected diskette (19).
uint16_t drive_open_medium(const Drive &drive, int flags, int &fd);

// The memory of the drive's letter, fresh after each wait for Return.
MediumMemory &drive_medium_memory(const Drive &drive);

// ---- explain.cpp ----

// Starts a request: no line is set for it yet.
void drive_explain_begin();
// Sets the line shown under the fatal message the request may end in:
// "Drive A: (PATH, WHAT IS THERE): " and the text of `format`.
void drive_explain(const Drive &drive, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// After a request for drive number `drive_number`'s parameters failed with
// DOS error `error`: the line that names the drive and why, unless the
// request set a more particular one.
void drive_explain_failure(uint16_t drive_number, uint16_t error);

// ---- disk_geometry.cpp ----

// What a medium is, from its first sector and its size.
enum MediumClass {
    MEDIUM_DISKETTE, // a diskette of the BPB found
    MEDIUM_UNKNOWN,  // no DOS format and no standard size: unknown media
    MEDIUM_FIXED,    // no diskette at all: a fixed disk
};
// A medium larger than the largest diskette is a fixed disk. A valid
// diskette BPB makes a diskette of that BPB, else a standard size one of
// that size's geometry (`bpb` filled). A medium of no standard size whose
// boot sector holds a partition table, or a valid BPB of no diskette (more
// sectors than any diskette, or only the 32-bit count), is a fixed disk
// too, except in a drive where `every_medium_diskette` (the floppy driver's,
// a USB diskette drive): there, and on a medium of a standard size, what
// the first sector holds makes no fixed disk.
MediumClass classify_medium(const uint8_t *sector, size_t length,
                            uint64_t bytes, bool every_medium_diskette,
                            Bpb &bpb);
// The device type that suits a diskette of `bpb`.
uint8_t device_type_for(const Bpb &bpb);
// The medium's own layout: sectors 1..n of the BPB's size.
DriveLayout layout_from_bpb(const Bpb &bpb);
// The cylinders the layout's tracks take, a partial last one counted.
uint16_t layout_cylinders(const DriveLayout &layout);
// The layout a Set Device Parameters block asks for. Returns true when the
// block describes one the host can serve (1..64 sectors of one size, a
// power of two from 128 to 4096, numbered 1..n each once, the BPB agreeing
// on size and sectors per track, 1..255 heads, room for a cylinder, no
// larger than the largest diskette), false when not.
bool layout_from_params(const DeviceParams &params, DriveLayout &layout);
// Fills what Get Device Parameters returns for a removable medium of
// `bpb`: device type, attributes, cylinders, media type and the BPB.
void fill_removable_params(DeviceParams &params, const Bpb &bpb,
                           uint8_t device_type);
// Fills what Get Device Parameters returns for a fixed disk of `bytes`.
void fill_fixed_params(DeviceParams &params, uint64_t bytes);
// Whether the sectors [first, first + count) of the track lie inside the
// layout and its medium.
bool track_in_layout(const DriveLayout &layout, const TrackRequest &request);
// Byte position on the medium of the start of the request's track.
uint64_t track_offset(const DriveLayout &layout, const TrackRequest &request);
// Byte position on the medium of layout position `index` of the track.
uint64_t sector_offset(const DriveLayout &layout, const TrackRequest &request,
                       uint16_t index);

// ---- track_transfer.cpp ----

// Reads the first sector of the medium: the one boot-sector reader of all
// kinds. Returns 0 with `length` the bytes there (fewer than a sector on a
// short file), 26 when there is no such sector (an unformatted diskette),
// 23 when it is there and does not read (the request path says so and
// makes it DOS's general failure, 31), or the read's error.
uint16_t read_boot_sector(const Drive &drive, uint8_t *sector, size_t &length);
// The sector-by-offset transfer of image files and block devices, in as
// few system calls as the layout allows: 61h and 62h read, 41h writes, 42h
// writes the format filler. Returns 0, 27 for a read past the end of the
// medium, else the translated errno (EIO on a read: 23, on a write: 29;
// EPERM on a write: 19).
uint16_t transfer_by_offset(Drive &drive, uint8_t minor,
                            const DriveLayout &layout,
                            const TrackRequest &request, uint8_t *buffer);
// Reads `length` bytes at byte `offset` of the drive's medium into
// `buffer`, as every transfer of the drive reads: through the kind's move
// step, else through io_fd, in one system call where the medium is open
// with O_DIRECT (at most 256 KB then). Returns 0, 27 past the end of the
// medium, else the DOS error of the read.
uint16_t drive_read_medium(const Drive &drive, uint8_t *buffer, size_t length,
                           uint64_t offset);
// The request that generic IOCTL `minor` makes under `layout`: the whole
// track for Verify and Format Track, the caller's sectors otherwise, and
// the arena memory of a read or write. Returns 0, 27 for sectors outside
// the layout or past `medium_bytes`, or 31 for a buffer not wholly in the
// arena.
constexpr uint64_t NO_MEDIUM_LIMIT = UINT64_MAX;
uint16_t prepare_track(const DriveLayout &layout, uint8_t minor,
                       const TrackRequest &asked, uint64_t medium_bytes,
                       TrackRequest &request, uint8_t *&buffer);

// ---- block_drive.cpp ----

// Whether the block device `status` describes is removable, per
// /sys/dev/block/<major>:<minor>/removable (of the whole disk for a
// partition). Unknown counts as not removable: nothing is written to it.
bool block_device_removable(const struct stat &status);
// Whether the device is a USB diskette drive (its USB interface is of
// subclass 04h, UFI), found through sysfs as above.
bool block_device_ufi(const struct stat &status);
// The open step of removable block devices (the path holds the device,
// blocking, O_DIRECT): a device the kernel has set read-only is a
// write-protected diskette. Returns 0, or 19 for a write to it.
uint16_t removable_open(Drive &drive, DriveAccess access);

// The most bytes one transfer request to the device may move
// (/sys/block/<disk>/queue/max_sectors_kb), 0 when sysfs does not say.
size_t block_device_transfer_limit(const Drive &drive);

// ---- async_read.cpp ----

// How a read started by async_read_start ended: `bytes` read, or `error`
// (an errno); `buffer_lost` when it could not be reaped, so that its
// buffer may still be written by the kernel and must never be used again.
struct AsyncReadEnd {
    size_t bytes = 0;
    int error = 0;
    bool buffer_lost = false;
};
// Starts reading `length` bytes at byte `offset` of `fd` (open with
// O_DIRECT; `buffer` aligned for it) without waiting for them; one read at
// a time. Returns false when the read could not be started (none in
// flight then): the caller reads as it would without.
bool async_read_start(int fd, uint8_t *buffer, size_t length, uint64_t offset);
// Waits for the read in flight to end and says how it ended.
AsyncReadEnd async_read_finish();

// ---- read_ahead.cpp ----

// Serves a Read Track of a removable block device from what the pass read
// ahead, reading the next batch of tracks when the request starts one, and
// starting the read of the batch after the one that serves.
// Returns true when the request is served (its sectors are in `buffer`);
// false when it is to be read as it is (and for every other `minor`, which
// drops what was read ahead).
bool read_ahead_transfer(Drive &drive, uint8_t minor, const DriveLayout &layout,
                         const TrackRequest &request, uint8_t *buffer);
// Run by the request path for `access` on a drive with a held device,
// before the device is taken or let go: drops what was read ahead unless
// the request reads the same drive and device.
void read_ahead_open(const Drive &drive, DriveAccess access);
// Drops what was read ahead: when a held device is let go (at a wait, after
// a failure), since what it read may be of a diskette taken out since.
// A read still in flight is waited for first.
void read_ahead_drop();

// ---- ufi_format.cpp ----

constexpr size_t UFI_COMMAND_BYTES = 12;
constexpr size_t UFI_FORMAT_LIST_BYTES = 12;
// The UFI FORMAT UNIT command block and parameter list that format one
// track (`cylinder`, `head`) of a medium of `total_blocks` blocks of
// `block_bytes` bytes.
void ufi_format_command(uint8_t (&command)[UFI_COMMAND_BYTES],
                        uint8_t (&list)[UFI_FORMAT_LIST_BYTES],
                        uint16_t cylinder, uint16_t head, uint32_t total_blocks,
                        uint16_t block_bytes);
// Sends it through SG_IO on the drive's io_fd (open for writing). Returns
// 0, or the DOS error of the drive's answer (ufi_error), with `refused` set
// when the drive formats no medium of that capacity.
uint16_t ufi_format_track(const Drive &drive, uint16_t cylinder, uint16_t head,
                          uint32_t total_blocks, uint16_t block_bytes,
                          bool &refused);

// ---- ufi_commands.cpp ----

// What a UFI drive answered: whether the command succeeded, else the
// sense key, ASC and ASCQ of its CHECK CONDITION (all 0 when the transport
// failed without sense data).
struct UfiAnswer {
    bool good;
    uint8_t sense_key;
    uint8_t asc;
    uint8_t ascq;
};
enum UfiDirection { UFI_NO_DATA, UFI_FROM_DRIVE, UFI_TO_DRIVE };
// Sends one 12-byte command through SG_IO on `fd`, with `length` bytes of
// data in `direction`. Returns 0 with `answer` filled, or the DOS error of
// an SG_IO that failed (21 when the drive is gone). A command the kernel's
// SCSI command filter refuses to this user ends the program with a message
// that says what the user needs: no retry could change it.
uint16_t ufi_send(int fd, const uint8_t (&command)[UFI_COMMAND_BYTES],
                  UfiDirection direction, void *data, uint32_t length,
                  unsigned timeout_ms, UfiAnswer &answer);
// The DOS error of a failed answer to a read (`writes` false) or a write
// or format: 21 no diskette, 34 the diskette changed, 19 write protected,
// 26 no format the drive can read, 23 or 29 a medium error, 27 a block
// past the medium's end, 31 anything else.
uint16_t ufi_error(const UfiAnswer &answer, bool writes);
