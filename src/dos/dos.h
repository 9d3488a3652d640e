// The one interface between the program and its machine: the DOS, BIOS and
// XMS-driver services that the program uses, in the shape DOS gives them.
// Exactly one library implements it: src/host on Linux, tests/sim in tests.
// The program never calls POSIX; everything it needs of the system is here.
//
// Conventions: a function that stands for an INT 21h request that signals
// failure with the carry flag returns 1 for success (carry clear) and 0 for
// failure (carry set); the reason is then what dos_get_extended_error()
// returns. Every service first runs a pending Ctrl-C (see
// dos_set_ctrl_c_handler).
#pragma once

#include <bit>
#include <cstdint>

#include "dos/dos_structs.h"

static_assert(std::endian::native == std::endian::little,
              "the DOS records are laid out little-endian");

// ---- DOS extended error codes that the program and the host agree on ----
constexpr uint16_t DOS_ERROR_INVALID_FUNCTION = 1;
constexpr uint16_t DOS_ERROR_FILE_NOT_FOUND = 2;
constexpr uint16_t DOS_ERROR_PATH_NOT_FOUND = 3;
constexpr uint16_t DOS_ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint16_t DOS_ERROR_ACCESS_DENIED = 5;
constexpr uint16_t DOS_ERROR_INVALID_HANDLE = 6;
constexpr uint16_t DOS_ERROR_INSUFFICIENT_MEMORY = 8;
constexpr uint16_t DOS_ERROR_INVALID_ACCESS = 12;
constexpr uint16_t DOS_ERROR_INVALID_DRIVE = 15;
constexpr uint16_t DOS_ERROR_WRITE_PROTECT = 19;
constexpr uint16_t DOS_ERROR_UNKNOWN_UNIT = 20;
constexpr uint16_t DOS_ERROR_NOT_READY = 21;
constexpr uint16_t DOS_ERROR_BAD_COMMAND = 22;
constexpr uint16_t DOS_ERROR_CRC = 23;
constexpr uint16_t DOS_ERROR_SEEK = 25;
constexpr uint16_t DOS_ERROR_UNKNOWN_MEDIA = 26;
constexpr uint16_t DOS_ERROR_SECTOR_NOT_FOUND = 27;
constexpr uint16_t DOS_ERROR_WRITE_FAULT = 29;
constexpr uint16_t DOS_ERROR_READ_FAULT = 30;
constexpr uint16_t DOS_ERROR_GENERAL_FAILURE = 31;
// Another diskette than the one a request expected is in the drive.
constexpr uint16_t DOS_ERROR_WRONG_DISK = 34;
constexpr uint16_t DOS_ERROR_HANDLE_DISK_FULL = 39;
constexpr uint16_t DOS_ERROR_FILE_EXISTS = 80;

// ---- File attribute bits (Create File, Get File Attributes) ----
constexpr uint16_t DOS_ATTRIBUTE_READ_ONLY = 0x01;
constexpr uint16_t DOS_ATTRIBUTE_VOLUME = 0x08;
constexpr uint16_t DOS_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint16_t DOS_ATTRIBUTE_ARCHIVE = 0x20;

// ---- Program exit and Ctrl-C (INT 21h 4Ch, atexit, INT 23h) ----

// Ends the program through the normal path: exit handlers run, streams are
// flushed, the terminal is put back, the parent sees `status`.
[[noreturn]] void dos_exit(int status);

// Registers a handler to run at normal exit (the C++ run time's atexit).
// Returns 1 on success, 0 when no more handlers can be registered.
int dos_atexit(void (*handler)());

// Installs the Ctrl-C handler (INT 23h). SIGINT only sets a flag; the handler
// runs in the main flow at the next service call or interrupted blocking
// read. A result of 0 ends the program at once with status 0, without the
// exit handlers; any other result resumes the program. With no handler
// installed, Ctrl-C ends the program in the ordinary way.
void dos_set_ctrl_c_handler(int (*handler)());

// ---- Conventional memory: the heap of the program's arena ----

// Allocates `bytes` from the arena; null when the arena cannot satisfy it.
void *dos_alloc(uint16_t bytes);
// Frees a block of dos_alloc; null is ignored.
void dos_free(void *block);
// Real-mode segment:offset (segment in the high word) of a place in the
// arena; 0 for a pointer outside it.
uint32_t dos_real_address(const void *pointer);
// The place in the arena that a real-mode address names; null outside it.
void *dos_pointer(uint32_t real_address);

// ---- Console ----

// INT 16h function 00h: waits for a keystroke, without echo. Returns AX:
// scan code in AH, character code in AL. Without a keyboard (no controlling
// terminal, or end of file on it) the program ends through the fatal path.
uint16_t dos_bios_read_key();

// Reads one character from the buffered standard input (the diskette
// waits). Returns the character, or -1 at end of input.
int dos_read_stdin_char();

// PC speaker: tone on at `hertz`, tone off, and a wait.
void dos_sound(uint16_t hertz);
void dos_nosound();
void dos_delay(uint16_t milliseconds);

// ---- Environment ----

// Value of an environment variable, null when it is not set.
const char *dos_getenv(const char *name);

// ---- DOS requests (INT 21h) ----

// Function 30h: AL = major, AH = minor version (hundredths).
uint16_t dos_get_version();
// Function 54h: AL = 1 when DOS verifies writes, 0 otherwise.
uint8_t dos_get_verify_flag();
// Function 59h, BX = 0: AX, the extended error of the last failed request.
uint16_t dos_get_extended_error();

// Function 440Dh, CX = 08xxh: generic IOCTL for block devices. `minor` is
// 60h/40h (DeviceParams), 61h/41h (TrackIoBlock) or 62h/42h
// (TrackFormatBlock). `drive` is 1 for A:.
int dos_generic_ioctl(uint16_t drive, uint8_t minor, void *block);

constexpr uint8_t IOCTL_SET_DEVICE_PARAMS = 0x40;
constexpr uint8_t IOCTL_WRITE_TRACK = 0x41;
constexpr uint8_t IOCTL_FORMAT_TRACK = 0x42;
constexpr uint8_t IOCTL_GET_DEVICE_PARAMS = 0x60;
constexpr uint8_t IOCTL_READ_TRACK = 0x61;
constexpr uint8_t IOCTL_VERIFY_TRACK = 0x62;

// The device types of Get Device Parameters.
constexpr uint8_t DEVICE_TYPE_360K = 0;
constexpr uint8_t DEVICE_TYPE_1200K = 1;
constexpr uint8_t DEVICE_TYPE_720K = 2;
constexpr uint8_t DEVICE_TYPE_FIXED = 5;
constexpr uint8_t DEVICE_TYPE_1440K = 7;
constexpr uint8_t DEVICE_TYPE_2880K = 9;

// Device attribute bits: a non-removable medium; a change line.
constexpr uint16_t DEVICE_NOT_REMOVABLE = 0x0001;
constexpr uint16_t DEVICE_CHANGE_LINE = 0x0002;

// special_functions of Get Device Parameters, bit 0: the BPB of the medium
// now in the drive rather than the drive's default BPB.
constexpr uint8_t GET_MEDIUM_BPB = 0x01;
// Of Set Device Parameters, bit 1: only the track layout is new; bit 2: all
// sectors of a track have the same size.
constexpr uint8_t SET_LAYOUT_ONLY = 0x02;
constexpr uint8_t SET_SAME_SIZE_SECTORS = 0x04;
// Of Format Track, bit 0: only ask whether the format is supported; the
// answers of that question.
constexpr uint8_t FORMAT_STATUS_ONLY = 0x01;
constexpr uint8_t FORMAT_SUPPORTED = 0;
constexpr uint8_t FORMAT_NO_MEDIUM = 3;

// The byte that Format Track writes to every sector of the track.
constexpr uint8_t FORMAT_FILLER = 0xF6;

// File services. Names are DOS names: a leading "X:" is drive X's mapping
// (a directory), and both '\' and '/' separate names.
//
// Function 3Ch, Create File. On this interface creation never opens or
// truncates an existing file or follows a link: an existing name fails with
// DOS_ERROR_FILE_EXISTS. The file is private to its owner.
int dos_create_file(const char *name, uint16_t attributes, uint16_t *handle);
// Function 3Dh, Open File; `access` one of these.
constexpr uint8_t DOS_ACCESS_READ = 0;
constexpr uint8_t DOS_ACCESS_WRITE = 1;
constexpr uint8_t DOS_ACCESS_READ_WRITE = 2;
int dos_open_file(const char *name, uint8_t access, uint16_t *handle);
// Function 3Eh.
int dos_close_file(uint16_t handle);
// Function 3Fh / 40h: `*done` receives the byte count transferred.
int dos_read_file(uint16_t handle, void *buffer, uint16_t count,
                  uint16_t *done);
int dos_write_file(uint16_t handle, const void *buffer, uint16_t count,
                   uint16_t *done);
// Function 41h.
int dos_delete_file(const char *name);
// Function 42h; `origin` one of these.
constexpr uint8_t DOS_SEEK_START = 0;
constexpr uint8_t DOS_SEEK_CURRENT = 1;
constexpr uint8_t DOS_SEEK_END = 2;
int dos_seek_file(uint16_t handle, uint8_t origin, int32_t offset,
                  uint32_t *position);
// Function 43h, AL = 0.
int dos_get_file_attributes(const char *name, uint16_t *attributes);
// Function 56h, Rename File. On this interface the file of the new name,
// if there is one, is replaced in one step, so that the name never stands
// empty; a directory there, or an old name that this run created where
// another file stands now, is refused (DOS_ERROR_ACCESS_DENIED).
int dos_rename_file(const char *old_name, const char *new_name);
// Function 68h, Commit File: what was written through the handle is on the
// disk when it returns.
int dos_commit_file(uint16_t handle);

// ---- Image files (no DOS request stands for these) ----
// A diskette image is a file holding every sector of a diskette in order.
// Names here are the host's own paths, as the user typed them.

// The drive number of the image file that dos_open_image made a drive: no
// letter names it. It answers Get and Set Device Parameters, Read Track and
// Verify Track as a drive holding that diskette would; Write Track and
// Format Track fail with DOS_ERROR_ACCESS_DENIED, and the file is only ever
// opened for reading.
constexpr uint16_t IMAGE_FILE_DRIVE = 27;

// What dos_open_image found at a path.
constexpr uint16_t IMAGE_IS_DISKETTE = 0;   // a diskette image: opened
constexpr uint16_t IMAGE_NOT_FOUND = 1;     // nothing at the path
constexpr uint16_t IMAGE_NO_PERMISSION = 2; // the user may not read it
constexpr uint16_t IMAGE_UNREADABLE = 3;    // it could not be read
constexpr uint16_t IMAGE_DIRECTORY = 4;     // a directory
constexpr uint16_t IMAGE_NOT_A_FILE = 5;    // a device, FIFO or socket
// Neither a boot sector with a diskette's BPB nor a standard diskette's
// size (an empty file included).
constexpr uint16_t IMAGE_NO_FORMAT = 6;
// More bytes than the largest diskette holds.
constexpr uint16_t IMAGE_TOO_LARGE = 7;
// A partition table, or the boot sector of a medium larger than any
// diskette.
constexpr uint16_t IMAGE_FIXED_DISK = 8;

// Makes the file at `path` the medium of drive IMAGE_FILE_DRIVE when it is a
// diskette image: a BPB of a diskette in its first sector, else a standard
// diskette's size. What the drive knew of an earlier image is forgotten, so
// that each call sees the file as it is now. Returns IMAGE_IS_DISKETTE, or
// what else it found (the drive then has no medium).
uint16_t dos_open_image(const char *path);

// What dos_check_image_name finds for the name an image is to be saved as.
constexpr uint16_t IMAGE_NAME_FREE = 0;         // it can be
constexpr uint16_t IMAGE_NAME_TAKEN = 1;        // something has that name
constexpr uint16_t IMAGE_NAME_IS_DRIVE = 2;     // the drive's own medium
constexpr uint16_t IMAGE_NAME_IS_SOURCE = 3;    // the source image file
constexpr uint16_t IMAGE_NAME_NO_DIRECTORY = 4; // its directory is not there
constexpr uint16_t IMAGE_NAME_NOT_WRITABLE = 5; // nor can it be written
// Whether a new image file can be made at `path`: nothing has the name, it
// is not where drive `drive` (1 for A:) finds its medium, nor the image
// file `source` (null: none), each told by the object or, where there is
// none yet, by the directory's identity and the name in it, never by how
// the path is spelt; and its directory takes new files.
uint16_t dos_check_image_name(const char *path, uint16_t drive,
                              const char *source);
// Begins a new image file that is to be named `path`: a file of its own
// beside it, which every way out of the program deletes until
// dos_finish_image names it. One at a time. Returns 1 with its handle, or
// 0 with the extended error.
int dos_create_image(const char *path, uint16_t *handle);
// Appends `count` bytes to the image. The bytes are gathered and reach the
// file in as few writes as its size allows. Returns 1, or 0 with the
// extended error (DOS_ERROR_HANDLE_DISK_FULL ...).
int dos_write_image(uint16_t handle, const void *buffer, uint16_t count);
// Ends the image. With `keep` 1: what is gathered is written, the file is
// brought to the disk and given its name in one step, unless something has
// taken the name meanwhile (DOS_ERROR_FILE_EXISTS), which is never
// replaced. With `keep` 0, or on any failure, the file is deleted. Returns
// 1, or 0 with the extended error.
int dos_finish_image(uint16_t handle, int keep);

// ---- XMS driver (INT 2Fh 4300h/4310h and the driver's entry) ----

// The registers of a call of the driver's control function. The move
// structure of function 0Bh is addressed by DS:SI, here `ds_si`.
struct XmsRegisters {
    uint16_t ax;
    uint16_t bx;
    uint16_t dx;
    const void *ds_si;
};

// Function numbers of the driver's control function (AH).
constexpr uint8_t XMS_GET_VERSION = 0x00;
constexpr uint8_t XMS_QUERY_FREE = 0x08;
constexpr uint8_t XMS_ALLOCATE = 0x09;
constexpr uint8_t XMS_FREE = 0x0A;
constexpr uint8_t XMS_MOVE = 0x0B;

// INT 2Fh AX = 4300h: AL on return, XMS_INSTALLED when a driver is there.
constexpr uint8_t XMS_INSTALLED = 0x80;
uint8_t dos_xms_installation_check();
// INT 2Fh AX = 4310h: ES:BX, the driver's control function.
uint32_t dos_xms_entry_address();
// A far call of the control function at `entry` with `regs`.
void dos_xms_call(uint32_t entry, XmsRegisters &regs);
