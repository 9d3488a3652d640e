// The drive table's shared record and what each drive kind offers: the
// table (drive_table.cpp) opens the thing a letter stands for once per
// request and tags it with its kind; the generic IOCTL (generic_ioctl.cpp)
// switches on the tag to the kind's functions, one file per kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "dos/dos_structs.h"

// The DOS device types of Get Device Parameters that the host reports.
constexpr uint8_t DEVICE_TYPE_360K = 0;
constexpr uint8_t DEVICE_TYPE_1200K = 1;
constexpr uint8_t DEVICE_TYPE_720K = 2;
constexpr uint8_t DEVICE_TYPE_FIXED = 5;
constexpr uint8_t DEVICE_TYPE_1440K = 7;
constexpr uint8_t DEVICE_TYPE_2880K = 9;

// Device attribute bits: a non-removable medium; a change line.
constexpr uint16_t DEVICE_NOT_REMOVABLE = 0x0001;
constexpr uint16_t DEVICE_CHANGE_LINE = 0x0002;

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
    DRIVE_BLOCK,  // another removable block device
    DRIVE_FIXED,  // a directory or a non-removable block device
    DRIVE_OTHER,  // a character device, FIFO, socket: no disk at all
};

// One request's view of a drive: what the path named when the request
// began. `fd` is open read-only without blocking (-1 when nothing is at the
// path); every operation of the request works on that object, and opening
// it again (drive_reopen) checks that the path still names it, so a medium
// swapped in meanwhile is not followed halfway. When the path still names
// the file of the drive's kept-back writes, `fd` is instead the descriptor
// kept for them, open for writing (`fd_kept`; drive_close leaves it open).
struct Drive {
    DriveKind kind;
    char letter;
    const char *path;
    int fd;
    bool fd_kept;
    struct stat status;
    // The layout installed by Set Device Parameters, null when none is.
    const DriveLayout *installed;
};

// What one track request asks of a drive. For 62h and 42h the sector range
// is the whole track (whole_track), and there is no buffer.
struct TrackRequest {
    uint16_t head;
    uint16_t cylinder;
    uint16_t first_sector;
    uint16_t sector_count;
    uint32_t buffer_address; // real-mode address, 61h and 41h only
};

// ---- drive_table.cpp ----

// Opens drive number `drive` (1 for A:) for one request. Returns 1 and
// fills `out`; 0 with the DOS error set (15 for an unmapped letter, or the
// open's failure; nothing at the path is no failure here).
int drive_open(uint16_t drive, Drive &out);
void drive_close(Drive &drive);
// Installs `layout` as the drive's layout for later track requests.
void drive_install_layout(const Drive &drive, const DriveLayout &layout);

// Opens the drive's object again with `flags` (O_RDWR for writes, or
// blocking opens of devices) and checks that it is still the same object.
// Returns the descriptor, or -1 with errno set; ESTALE when the path now
// names another object (a medium swapped in during the request).
int drive_reopen(const Drive &drive, int flags);
// drive_reopen for a request: returns the descriptor, or -1 with the DOS
// error set. With O_RDWR a refusal to open for writing (permissions, a
// read-only device or file system) is a write-protected diskette (19).
int drive_open_medium(const Drive &drive, int flags);

// ---- kept_writes.cpp ----

// Keeps a successful write or format through `fd` (open for writing on the
// image drive's file) back from the file's storage until host_drives_sync,
// by holding a descriptor of that very file. Returns 0, or the DOS error of
// syncing at once when no descriptor can be kept.
uint16_t drive_keep_write(const Drive &drive, int fd);
// Run by drive_open once `drive` has its letter and path. Returns 1 when
// the path still names the file of the letter's kept-back writes: `drive`
// then has the kept descriptor (fd_kept) and the file's status now. Returns
// 0 when nothing is kept, or when the path names another file or none: the
// kept-back writes are then synced first (host_drives_sync, fatal when that
// fails), since another diskette is in the drive.
int drive_use_kept(Drive &drive);

// ---- disk_geometry.cpp ----

// The BPB of a DOS boot sector (`length` bytes read from the medium's
// start, at least 512 wanted). Returns 1 when the sector holds a valid
// BPB (written to `bpb`, its six reserved bytes cleared), 0 when not.
int bpb_from_boot_sector(const uint8_t *sector, size_t length, Bpb &bpb);
// The BPB of the standard DOS diskette of `bytes` bytes. Returns 1 for a
// standard size, 0 for any other.
int bpb_for_size(uint64_t bytes, Bpb &bpb);
// The standard BPB of a geometry (512-byte sectors): 1 when the sectors
// per track, heads and total match a standard diskette, else 0.
int bpb_for_geometry(uint16_t sectors, uint16_t heads, uint32_t total,
                     Bpb &bpb);
uint32_t bpb_total_sectors(const Bpb &bpb);
// The device type that suits a diskette of `bpb`.
uint8_t device_type_for(const Bpb &bpb);
// The medium's own layout: sectors 1..n of the BPB's size.
DriveLayout layout_from_bpb(const Bpb &bpb);
// The layout a Set Device Parameters block asks for. Returns 1 when the
// block describes one the host can serve (1..64 sectors of one size, a
// power of two from 128 to 4096, numbered 1..n each once, the BPB agreeing
// on size and sectors per track, 1..255 heads, room for a cylinder), 0 when
// not.
int layout_from_params(const DeviceParams &params, DriveLayout &layout);
// Fills what Get Device Parameters returns for a removable medium of
// `bpb`: device type, attributes, cylinders, media type and the BPB.
void fill_removable_params(DeviceParams &params, const Bpb &bpb,
                           uint8_t device_type);
// Whether the sectors [first, first + count) of the track lie inside the
// layout and its medium. Returns 1 when they do, else 0.
int track_in_layout(const DriveLayout &layout, const TrackRequest &request);
// Byte position on the medium of the start of the request's track.
uint64_t track_offset(const DriveLayout &layout, const TrackRequest &request);
// Byte position on the medium of layout position `index` of the track.
uint64_t sector_offset(const DriveLayout &layout, const TrackRequest &request,
                       uint16_t index);

// ---- track_transfer.cpp ----

// Reads or writes the request's sectors at their positions through `fd`.
// Return 0 on success, else the DOS error: 27 (sector not found) for a read
// that runs past the end of the file, the translated errno otherwise.
uint16_t transfer_read(int fd, const DriveLayout &layout,
                       const TrackRequest &request, uint8_t *buffer);
uint16_t transfer_write(int fd, const DriveLayout &layout,
                        const TrackRequest &request, const uint8_t *buffer);
// Reads the whole track into scratch memory (Verify Track). Same results.
uint16_t transfer_verify(int fd, const DriveLayout &layout,
                         const TrackRequest &request);
// Writes the whole track with the format filler 0xF6. Same results.
uint16_t transfer_format(int fd, const DriveLayout &layout,
                         const TrackRequest &request);
// The request that generic IOCTL `minor` makes under `layout`: the whole
// track for Verify and Format Track, the caller's sectors otherwise, and
// the arena memory of a read or write. Returns 0, DOS_ERROR_SECTOR_NOT_FOUND
// for sectors outside the layout or past `medium_bytes`, or
// DOS_ERROR_GENERAL_FAILURE for a buffer not wholly in the arena.
constexpr uint64_t NO_MEDIUM_LIMIT = UINT64_MAX;
uint16_t prepare_track(const DriveLayout &layout, uint8_t minor,
                       const TrackRequest &asked, uint64_t medium_bytes,
                       TrackRequest &request, uint8_t *&buffer);

// ---- the drive kinds: each returns 1 on success, 0 with the DOS error
// set; `minor` is the generic IOCTL minor code ----

int image_get_params(Drive &drive, DeviceParams &params);
int image_accept_layout(Drive &drive, const DriveLayout &layout);
int image_track(Drive &drive, uint8_t minor, const TrackRequest &request);

int floppy_get_params(Drive &drive, DeviceParams &params);
int floppy_accept_layout(Drive &drive, const DriveLayout &layout);
int floppy_track(Drive &drive, uint8_t minor, const TrackRequest &request);

int block_get_params(Drive &drive, DeviceParams &params);
int block_accept_layout(Drive &drive, const DriveLayout &layout);
int block_track(Drive &drive, uint8_t minor, const TrackRequest &request);

int fixed_get_params(Drive &drive, DeviceParams &params);
int fixed_accept_layout(Drive &drive, const DriveLayout &layout);
int fixed_track(Drive &drive, uint8_t minor, const TrackRequest &request);

// Whether the block device `status` describes is removable, per
// /sys/dev/block/<major>:<minor>/removable (of the whole disk for a
// partition). Unknown counts as not removable: nothing is written to it.
bool block_device_removable(const struct stat &status);
