// The drive table (drive_table.cpp): every letter's record, and the one
// open object a request works on.
#pragma once

#include <cstdint>
#include <sys/stat.h>

#include "drives/drives.h"
#include "drives/io/device_facts.h"
#include "drives/pass/held_devices.h"
#include "drives/pass/kept_writes.h"
#include "drives/pass/last_written.h"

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
    const DriveKindOps *ops;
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
    KnownKind block_kind{};      // drive_table.cpp
    KnownLimit transfer_limit{}; // io/device_facts.cpp
    HeldDescriptor held_device;  // held_devices.cpp
    HeldDescriptor held_file;    // held_devices.cpp
    KeptWrite kept;              // kept_writes.cpp
    WrittenTrack written;        // last_written.cpp
};
// The slot of the drive's letter.
DriveSlot &drive_slot(const Drive &drive);
// The slot of unit `index` (0 for A:, DRIVE_LETTERS for the image file),
// for what goes over every unit.
DriveSlot &drive_slot_at(int index);
// Forgets the layout installed on unit `index` and what is known of its
// medium, as a wait for Return would.
void drive_forget_unit(int index);

// Opens drive number `drive` (1 for A:, IMAGE_FILE_DRIVE for the image file)
// for one request and picks its kind's table. Returns 0 with `out` filled
// (nothing at the path is no failure here), else DOS_ERROR_INVALID_DRIVE for
// an unmapped letter or
// the open's error.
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
// device or file system) is a write-protected diskette
// (DOS_ERROR_WRITE_PROTECT).
uint16_t drive_open_medium(const Drive &drive, int flags, int &fd);

// The memory of the drive's letter, fresh after each wait for Return.
const MediumMemory &drive_medium_memory(const Drive &drive);
// Notes what the medium was found to be (a fixed disk or not), for the
// requests until the next wait for Return.
void drive_note_medium(const Drive &drive, bool fixed);
// Holds the drive to the image file found first since the last wait for
// Return: remembers the drive's file when none is, and returns whether the
// drive's file is the one remembered.
bool drive_pin_medium(const Drive &drive);
