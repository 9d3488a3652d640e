// The drives' shared records and steps. The generic IOCTL
// (generic_ioctl.cpp) holds the one request path; each drive kind is one
// file that fills one DriveKindOps table (its open, medium, transfer and
// post-write steps), and the drive table (drive_table.cpp) picks the table
// for the thing a letter stands for.
//
// Result convention: every kind step, and every helper that can fail a
// request, returns a uint16_t that is 0 for success, else the DOS extended
// error code of the failure; a predicate returns bool; the few others (a
// descriptor, a count, a device type) say what they return. Only
// dos_generic_ioctl sets the error that dos_get_extended_error reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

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
// (-1 when nothing is at the path, and for a floppy or removable block
// device, which its kind opens itself); every step of the request works on that
// object, and opening it again (drive_reopen) checks that the path still
// names it, so a medium swapped in meanwhile is not followed halfway. When
// the path still names the file of the drive's kept-back writes, `fd` is
// instead the descriptor kept for them, open for writing (`fd_kept`;
// drive_close leaves it open); when it names the image file a pass has been
// reading, `fd` is the descriptor held for that pass (`fd_held`; likewise
// left open). `io_fd` is what the kind's open step opened
// for the request's transfers (-1 until then; `fd` itself when the kind
// needs no other), with `direct` set when it is open with O_DIRECT.
struct Drive {
    DriveKind kind;
    const DriveKindOps *ops;
    char letter;
    const char *path;
    int fd;
    bool fd_kept;
    bool fd_held;
    int io_fd;
    bool io_held;   // io_fd stays open after the request (held_devices.cpp)
    bool io_reused; // io_fd was held since an earlier request of the pass
    bool direct;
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

// What the medium step finds: the medium's size in bytes; the end past
// which no track lies (NO_MEDIUM_LIMIT where writing lays tracks out, or
// the driver decides); and whether the drive is a fixed disk whatever its
// medium holds (a directory, a non-removable device).
struct MediumFacts {
    uint64_t bytes;
    uint64_t limit;
    bool always_fixed;
};

// A drive kind's steps; the request path calls them in this order. A null
// step is one the kind does not need.
struct DriveKindOps {
    // Opens the medium for `access`: sets drive.io_fd (and drive.direct).
    // Returns 0, 5 for what the kind never serves (a fixed disk), or the
    // DOS error of the open (19: a diskette that cannot be written).
    uint16_t (*open)(Drive &drive, DriveAccess access);
    // The size of the medium now in the drive. Returns 0 with `facts`
    // filled, 21 when there is none, or the DOS error of finding out.
    uint16_t (*medium)(Drive &drive, MediumFacts &facts);
    // Moves the request's sectors for `minor` (61h read into `buffer`, 41h
    // write from it, 62h read back into `buffer`, 42h format the track).
    // Returns 0 or the DOS error of the transfer.
    uint16_t (*transfer)(Drive &drive, uint8_t minor, const DriveLayout &layout,
                         const TrackRequest &request, uint8_t *buffer);
    // After a successful write or format: whatever brings it to the medium.
    // Returns 0 or the DOS error of getting it there.
    uint16_t (*after_write)(Drive &drive, uint8_t minor,
                            const DriveLayout &layout,
                            const TrackRequest &request);
    // The device type to report for a diskette of `bpb` (null: by its size).
    // A kind whose drive cannot take every format ends the program here,
    // naming the diskette's format, before anything is read or written
    // under it.
    uint8_t (*device_type)(Drive &drive, const Bpb &bpb);
    // Moves `length` bytes at byte `offset` of the medium between it and
    // `buffer` (to the medium when `writes`): every transfer, the boot
    // sector's read included. Null: pread and pwrite on io_fd.
    uint16_t (*move)(const Drive &drive, bool writes, uint8_t *buffer,
                     size_t length, uint64_t offset);
};

extern const DriveKindOps IMAGE_DRIVE;

// ---- image_drive.cpp ----

// Run by drive_open with the status of the regular file at the path now
// (null when there is none). Returns true when it is the image file the pass
// has been reading: `drive` then has the descriptor held for the pass
// (fd_held) and that status. Lets the held descriptor go and returns false
// for any other file or none.
bool image_use_held(Drive &drive, const struct stat *now);
// Closes the image files held for reading, as at every wait for the user.
// Async-signal-safe.
void images_release_held();
extern const DriveKindOps FLOPPY_DRIVE;
extern const DriveKindOps UFI_DRIVE;
extern const DriveKindOps BLOCK_DRIVE;
extern const DriveKindOps FIXED_DRIVE;

// ---- generic_ioctl.cpp ----

// Serves one track request (`minor` 61h, 41h, 62h or 42h) on an open drive.
uint16_t drive_track(Drive &drive, uint8_t minor, const TrackRequest &asked);

// ---- drive_table.cpp ----

// Opens drive number `drive` (1 for A:) for one request and picks its
// kind's table. Returns 0 with `out` filled (nothing at the path is no
// failure here), else 15 for an unmapped letter or the open's error.
uint16_t drive_open(uint16_t drive, Drive &out);
// Closes what the request opened.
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
// The memory of the drive's letter, fresh after each wait for Return.
MediumMemory &drive_medium_memory(const Drive &drive);

// ---- held_devices.cpp ----

// Opens the floppy or removable block device for the request (blocking,
// O_DIRECT, for writing when `writes`), or takes the descriptor it holds
// since the first request of the pass: sets io_fd, io_held, io_reused and
// direct.
// Returns 0 or the DOS error.
uint16_t drive_hold_open(Drive &drive, bool writes);
// Lets the held descriptor go when `error` is not 0. Returns `error`.
uint16_t drive_let_go(const Drive &drive, uint16_t error);
// Whether the request is for the layout's last track: the end of a pass,
// after which a prompt follows at once.
bool drive_track_ends_pass(const DriveLayout &layout,
                           const TrackRequest &request);
// drive_let_go, and lets go after the layout's last track too.
uint16_t drive_after_track(const Drive &drive, const DriveLayout &layout,
                           const TrackRequest &request, uint16_t error);
// Marks a write through the drive's held descriptor, for a device whose
// write cache may hold it back: the descriptor is flushed before it is let
// go (at the latest at the next wait or on the way out).
void drive_note_unflushed(const Drive &drive);
// Flushes what was written through the held descriptor since its last
// flush. Returns 0, or 29 when the device could not bring it to the medium.
uint16_t drive_flush_held(const Drive &drive);
struct SyncFailure;
// Closes every held descriptor, so that none is open while the program
// waits for the user, flushing what is marked unflushed. Returns the number
// of drives whose flush failed, the first `capacity` of them in `failures`.
// Async-signal-safe.
int drives_release_held(SyncFailure *failures, int capacity);

// ---- kept_writes.cpp ----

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

// ---- disk_geometry.cpp ----

// What a medium is, from its first sector and its size.
enum MediumClass {
    MEDIUM_DISKETTE, // a diskette of the BPB found
    MEDIUM_UNKNOWN,  // no DOS format and no standard size: unknown media
    MEDIUM_FIXED,    // no diskette at all: a fixed disk
};
// A medium larger than the largest diskette, one whose boot sector is a
// valid BPB of no diskette (more sectors than any diskette, or only the
// 32-bit count), or one with a partition table is a fixed disk; a valid
// diskette BPB or a standard size is a diskette (`bpb` filled).
MediumClass classify_medium(const uint8_t *sector, size_t length,
                            uint64_t bytes, Bpb &bpb);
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
// short file), 26 when the sector cannot be read (an unformatted
// diskette), or the read's error.
uint16_t read_boot_sector(const Drive &drive, uint8_t *sector, size_t &length);
// The sector-by-offset transfer of image files and block devices, in as
// few system calls as the layout allows: 61h and 62h read, 41h writes, 42h
// writes the format filler. Returns 0, 27 for a read past the end of the
// medium, else the translated errno (EIO on a read: 23, on a write: 29;
// EPERM on a write: 19).
uint16_t transfer_by_offset(Drive &drive, uint8_t minor,
                            const DriveLayout &layout,
                            const TrackRequest &request, uint8_t *buffer);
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
// The open step of removable block devices: held, blocking, O_DIRECT; a
// device the kernel has set read-only is a write-protected diskette.
uint16_t removable_open(Drive &drive, DriveAccess access);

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
// 0, or the DOS error of the drive's answer (ufi_error).
uint16_t ufi_format_track(const Drive &drive, uint16_t cylinder, uint16_t head,
                          uint32_t total_blocks, uint16_t block_bytes);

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
