// The simulated machine's drives: the generic IOCTL of DOS over in-memory
// diskettes, with scripted faults, write protection, empty drives, unknown
// media and diskette swaps at the waits for Return. The drive table and the
// diskettes live in shared memory mapped before the fork, so the test in
// the parent sees what the program did in the child.
#include "sim_drive.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "host/base/host.h"
#include "sim.h"

namespace {

// The limits are fixed because these tables live inside the shared mapping. A growing container
// there would keep its elements on one process's private heap, out of the other's sight.
constexpr int SIM_MAX_FAULTS = 32;
constexpr int SIM_MAX_BAD_SECTORS = 256;
// What a failed read leaves in the buffer past the sectors it read.
constexpr uint8_t SIM_JUNK = 0xEE;
// One drive's queue holds at most this many swaps, and sim_drive aborts on a longer one rather
// than cut it short.
constexpr int SIM_QUEUE_LENGTH = 256;
// A: to Z:, and the image file of dos_open_image.
constexpr int SIM_DRIVE_COUNT = IMAGE_FILE_DRIVE;

// What a floppy drive reports of itself: a 3.5-inch high-density drive of
// 80 cylinders with a change line; a fixed disk is non-removable.
constexpr uint16_t FLOPPY_CYLINDERS = 80;

} // namespace

// Header of one shared mapping, with the medium's bytes right behind it. It has to stay plain
// data, since make_diskette creates it by clearing raw memory and no constructor or destructor
// runs.
struct SimDiskette {
    struct Fault {
        uint8_t minor;
        uint16_t cylinder;
        uint16_t head;
        // Counts down with each match. An entry at 0 is spent and is skipped, so the entries
        // behind it get their turn.
        int times; // -1: always
        // Zero means the matching request goes through, though it still uses up one of `times`.
        uint16_t error;
    };

    Bpb bpb;
    bool formatted;
    uint16_t unformatted_error;
    // Fixed when the diskette is made. Formatting is bounded by `room`, while reads, writes and
    // verifies are bounded by `size`, which does not exceed it.
    size_t room;         // bytes the diskette can hold
    size_t size;         // bytes of the medium now
    int protected_waits; // 0: writable, -1: forever
    int fault_count;
    Fault faults[SIM_MAX_FAULTS];
    int bad_count;
    uint32_t bad_sectors[SIM_MAX_BAD_SECTORS];
    // Indexed directly by the minor code. That is a uint8_t, so 256 entries cover every value
    // without a range check.
    unsigned requests[256];
    size_t mapping_bytes;
    // Points into this same mapping. A forked child inherits the mapping at the same address, so
    // the pointer holds in both processes.
    uint8_t *data;
};

namespace {

// All zeros is a valid state and means the drive does not exist, which lets a memset of the table
// or of one entry serve as a reset. The diskette pointers work across the fork for diskettes
// mapped before it.
struct SimDriveState {
    bool exists;
    SimDriveKind kind;
    int queue_length;
    // Index of the entry the next wait inserts. Once it equals queue_length the queue is used up
    // and the drive keeps what it holds.
    int queue_next;
    SimDiskette *queue[SIM_QUEUE_LENGTH];
    SimDiskette *current; // null: empty
    // Installed parameters belong to the drive, not to the diskette, so they stay in force when a
    // wait or sim_insert changes the diskette.
    bool params_installed;
    DeviceParams installed;
    DeviceParams last_get_request;
};

struct SimDriveTable {
    SimDriveState drives[SIM_DRIVE_COUNT];
};

// For mistakes in a test's own script. Aborting keeps them apart from DOS errors, which the
// program under test could handle and so hide.
[[noreturn]] void sim_drive_misuse(const char *what) {
    std::fprintf(stderr, "simulated drive: %s\n", what);
    std::abort();
}

void *map_shared(size_t bytes) {
    // MAP_SHARED keeps the pages common to parent and child after the fork; with a private mapping
    // the child's writes would go to its own copy. Anonymous pages start as zeros, so the drive
    // table begins with no drive present.
    void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        sim_drive_misuse("cannot map shared memory");
    }
    return memory;
}

// Mapped during static initialisation, before any test forks.
SimDriveTable *const drive_table =
    static_cast<SimDriveTable *>(map_shared(sizeof(SimDriveTable)));

// The diskettes this process made since the last reset.
std::vector<SimDiskette *> made_diskettes;

// The image files dos_open_image knows: what it finds at each path, and the
// diskette a diskette image holds.
struct SimImageFile {
    std::string path;
    uint16_t finding;
    SimDiskette *diskette;
};
// Ordinary process memory, unlike the drive table: the child works on the copy it got at the fork.
// Entries therefore have to be added before the run.
std::vector<SimImageFile> image_files;

// The two markers are recognised by address alone and their contents are not used. They have no
// data bytes, so they must not reach code that expects a real diskette; checked() keeps them out.
SimDiskette no_diskette_marker{};
SimDiskette keep_diskette_marker{};

bool is_marker(const SimDiskette *diskette) {
    return diskette == &no_diskette_marker || diskette == &keep_diskette_marker;
}

const SimDiskette *checked(const SimDiskette *diskette) {
    if (diskette == nullptr || is_marker(diskette)) {
        sim_drive_misuse("a real diskette is needed here");
    }
    return diskette;
}

SimDiskette *checked(SimDiskette *diskette) {
    // The cast selects the const overload, which does the test. Without it this function would
    // call itself without end.
    checked(static_cast<const SimDiskette *>(diskette));
    return diskette;
}

// Index 0 is A:, so 'c' and 'C' both give index 2. dos_generic_ioctl reaches the same entry from
// drive number 3.
SimDriveState &drive_for_letter(char letter) {
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        sim_drive_misuse("no such drive letter");
    }
    return drive_table->drives[letter - 'A'];
}

size_t bpb_bytes(const Bpb &bpb) {
    // A 16-bit total of 0 means the count is in the 32-bit field. With 2880 sectors of 512 bytes
    // the result is 1,474,560.
    uint32_t sectors =
        bpb.total_sectors != 0 ? bpb.total_sectors : bpb.total_sectors_32;
    return size_t{sectors} * bpb.bytes_per_sector;
}

SimDiskette *make_diskette(size_t room) {
    // At least one byte follows the header, so `data` points inside the mapping even when the room
    // is 0.
    size_t bytes = sizeof(SimDiskette) + std::max<size_t>(room, 1);
    auto *diskette = static_cast<SimDiskette *>(map_shared(bytes));
    std::memset(diskette, 0, sizeof(SimDiskette));
    diskette->mapping_bytes = bytes;
    diskette->room = room;
    diskette->data = reinterpret_cast<uint8_t *>(diskette + 1);
    // Remembered so that sim_drives_reset can unmap it. The list is private to the process, so a
    // diskette made in the child is unknown to the parent.
    made_diskettes.push_back(diskette);
    return diskette;
}

// At each wait for Return: a protection that lifts counts the wait of the
// diskette that was in the drive while the program waited, then the next
// diskette of the queue goes in.
void on_return() {
    for (SimDriveState &drive : drive_table->drives) {
        // A fixed disk is not swapped. The image file's drive counts as a floppy but has an empty
        // queue, so a wait can lift its protection without changing its diskette.
        if (!drive.exists || drive.kind != SIM_DRIVE_FLOPPY) {
            continue;
        }
        // A value of 2 becomes 1 at the first wait and 0, writable, at the second. The value -1
        // fails this test and so lasts forever.
        if (drive.current != nullptr && drive.current->protected_waits > 0) {
            --drive.current->protected_waits;
        }
        if (drive.queue_next < drive.queue_length) {
            // The keep marker uses up an entry without changing the drive. With the queue A, keep,
            // B, diskette A goes in at the first wait, stays through the second and gives way to B
            // at the third.
            SimDiskette *next = drive.queue[drive.queue_next++];
            if (next == &no_diskette_marker) {
                drive.current = nullptr;
            } else if (next != &keep_diskette_marker) {
                drive.current = next;
            }
        }
    }
}

// The first scripted fault that matches consumes one failure: 1 and
// `*error` set, else 0.
int take_fault(SimDiskette *diskette, uint8_t minor, uint16_t cylinder,
               uint16_t head, uint16_t *error) {
    // These two requests name no track and their callers pass 0, 0, so the track fields of the
    // fault are ignored for them.
    bool any_track =
        minor == IOCTL_GET_DEVICE_PARAMS || minor == IOCTL_SET_DEVICE_PARAMS;
    // Entries are tried in the order sim_fault added them, and the first live match decides. An
    // entry with `times` -1 therefore hides later ones that match the same requests.
    for (int i = 0; i < diskette->fault_count; ++i) {
        SimDiskette::Fault &fault = diskette->faults[i];
        if (fault.minor != minor || fault.times == 0) {
            continue;
        }
        if (!any_track && fault.cylinder != 0xFFFF &&
            fault.cylinder != cylinder) {
            continue;
        }
        if (!any_track && fault.head != 0xFFFF && fault.head != head) {
            continue;
        }
        if (fault.times > 0) {
            --fault.times;
        }
        // Example: an entry with times 2 and error 0, followed by one with times 1 and error 23.
        // Two requests pass while the first entry drops to 0; the third skips it and fails with
        // 23; the fourth finds both spent and passes.
        if (fault.error == 0) {
            return 0; // a request let through before a later fault
        }
        *error = fault.error;
        return 1;
    }
    return 0;
}

// Records the DOS error and returns the services' failure value, so a handler can report and leave
// in one statement.
int fail(uint16_t error) {
    host_set_error(error);
    return 0;
}

// A fixed drive's own disk when its queue gave it none: 20 MB.
Bpb hard_disk_bpb() {
    // The figures agree with each other: 612 cylinders of 4 heads and 17 sectors make 41616
    // sectors, and get_device_params reports the same 612.
    Bpb bpb{};
    bpb.bytes_per_sector = 512;
    bpb.sectors_per_cluster = 4;
    bpb.reserved_sectors = 1;
    bpb.fat_count = 2;
    bpb.root_entries = 512;
    bpb.total_sectors = 41616;
    bpb.media_descriptor = 0xF8;
    bpb.sectors_per_fat = 41;
    bpb.sectors_per_track = 17;
    bpb.heads = 4;
    bpb.hidden_sectors = 17;
    return bpb;
}

int get_device_params(SimDriveState &drive, DeviceParams *block) {
    // Copied before any check and before the block is filled in, because the block is both request
    // and answer. A request that fails is recorded too.
    drive.last_get_request = *block;
    bool fixed = drive.kind == SIM_DRIVE_FIXED;
    SimDiskette *diskette = drive.current;
    // An empty floppy drive is not ready, but a fixed drive without a diskette goes on and answers
    // with hard_disk_bpb().
    if (diskette == nullptr && !fixed) {
        return fail(DOS_ERROR_NOT_READY);
    }
    Bpb medium = hard_disk_bpb();
    if (diskette != nullptr) {
        // Counted ahead of the fault check, so that failed requests show up in sim_request_count.
        // The other handlers keep the same order.
        ++diskette->requests[IOCTL_GET_DEVICE_PARAMS];
        uint16_t error = 0;
        if (take_fault(diskette, IOCTL_GET_DEVICE_PARAMS, 0, 0, &error)) {
            return fail(error);
        }
        // The diskette's own error appears here alone; track reads, writes and verifies of an
        // unformatted diskette report sector not found.
        if (!diskette->formatted) {
            return fail(diskette->unformatted_error);
        }
        medium = diskette->bpb;
    }
    block->device_type = fixed ? DEVICE_TYPE_FIXED : DEVICE_TYPE_1440K;
    block->device_attributes =
        fixed ? DEVICE_NOT_REMOVABLE : DEVICE_CHANGE_LINE;
    block->cylinders = fixed ? static_cast<uint16_t>(612) : FLOPPY_CYLINDERS;
    block->media_type = 0;
    // Bit 0 asks for the medium's BPB, else the drive's default one.
    if ((block->special_functions & GET_MEDIUM_BPB) == 0 &&
        drive.params_installed) {
        // This is the drive's default BPB once parameters were installed. Before that the medium's
        // BPB answers both kinds of request.
        block->bpb = drive.installed.bpb;
    } else {
        block->bpb = medium;
    }
    return 1;
}

// A layout the drive can serve: 1 to 64 sectors of the BPB's size, at
// least one sector per track and one head.
bool layout_servable(const DeviceParams &params) {
    // The count is checked against the table's size before the loop below uses it as a bound.
    if (params.layout_count == 0 ||
        params.layout_count > DEVICE_LAYOUT_ENTRIES ||
        params.bpb.bytes_per_sector == 0 || params.bpb.sectors_per_track == 0 ||
        params.bpb.heads == 0) {
        return false;
    }
    for (int i = 0; i < params.layout_count; ++i) {
        // Mixed sizes are refused because layout_in_use takes the size of the first entry for the
        // whole track and track_span multiplies by it.
        if (params.layout[i].sector_size != params.bpb.bytes_per_sector) {
            return false;
        }
    }
    return true;
}

int set_device_params(SimDriveState &drive, const DeviceParams *block) {
    SimDiskette *diskette = drive.current;
    // An empty drive accepts parameters too, as they belong to the drive. The diskette matters
    // here just for its count and its faults.
    if (diskette != nullptr) {
        ++diskette->requests[IOCTL_SET_DEVICE_PARAMS];
        uint16_t error = 0;
        if (take_fault(diskette, IOCTL_SET_DEVICE_PARAMS, 0, 0, &error)) {
            return fail(error);
        }
    }
    if (!layout_servable(*block)) {
        return fail(DOS_ERROR_GENERAL_FAILURE);
    }
    // Stored after all checks, so a refused request leaves the earlier parameters in force.
    drive.installed = *block;
    drive.params_installed = true;
    return 1;
}

// The track layout requests use: the installed one, else the medium's.
struct TrackLayout {
    // The distance from one track to the next on the medium. `entries` is how many sectors of a
    // track a request may address, and the two can differ: with 18 sectors per track and 9 layout
    // entries, tracks lie 18 sectors apart but only the first 9 can be reached.
    uint32_t sectors_per_track;
    uint32_t heads;
    uint32_t sector_size;
    uint32_t entries;
};

TrackLayout layout_in_use(const SimDriveState &drive,
                          const SimDiskette *diskette) {
    const Bpb &bpb =
        drive.params_installed ? drive.installed.bpb : diskette->bpb;
    TrackLayout layout{bpb.sectors_per_track, bpb.heads, bpb.bytes_per_sector,
                       bpb.sectors_per_track};
    if (drive.params_installed) {
        layout.entries = drive.installed.layout_count;
        layout.sector_size = drive.installed.layout[0].sector_size;
    }
    return layout;
}

// Where sectors [first, first + count) of a track lie on the medium, within
// `limit` bytes: 1 with `*offset` and `*length` set, 0 when outside.
int track_span(const TrackLayout &layout, uint16_t cylinder, uint16_t head,
               uint32_t first, uint32_t count, size_t limit, size_t *offset,
               size_t *length) {
    // `first` counts from 0, so with 18 entries a request for 18 sectors from sector 0 just fits.
    if (head >= layout.heads || first + count > layout.entries) {
        return 0;
    }
    // Example with 2 heads, 18 sectors per track and 512 bytes: cylinder 1, head 1 is track 3,
    // which starts at sector 54, byte 27648. The 64-bit type keeps the products from wrapping
    // before they are compared.
    uint64_t track = uint64_t{cylinder} * layout.heads + head;
    uint64_t start =
        (track * layout.sectors_per_track + first) * layout.sector_size;
    uint64_t bytes = uint64_t{count} * layout.sector_size;
    // This also bounds the cylinder, which has no check of its own. On a 1,474,560-byte medium
    // with that geometry, cylinder 80 starts exactly at the end, so even one sector falls outside.
    if (start + bytes > limit) {
        return 0;
    }
    *offset = static_cast<size_t>(start);
    *length = static_cast<size_t>(bytes);
    return 1;
}

// The program's buffer in the arena, or null when the real-mode address
// does not name `length` bytes of it.
uint8_t *arena_buffer(uint32_t address, size_t length) {
    auto *buffer = static_cast<uint8_t *>(dos_pointer(address));
    // Checks both ends: dos_pointer resolves the first byte, and the last must still have a
    // real-mode address. A length of 0 skips the second check, which would otherwise look at the
    // byte before the buffer.
    if (buffer == nullptr ||
        (length > 0 && dos_real_address(buffer + length - 1) == 0)) {
        std::fprintf(stderr,
                     "simulated drive: buffer %08lX is not in the "
                     "arena\n",
                     static_cast<unsigned long>(address));
        return nullptr;
    }
    return buffer;
}

// The bytes of [offset, offset + length) before the first bad sector of
// the diskette there: `length` when none is.
size_t first_bad_byte(const SimDiskette *diskette, size_t offset,
                      size_t length) {
    // Bad sectors are counted in the medium's sector size, not the installed one, so the damage
    // stays on the same bytes when other parameters are installed.
    size_t sector_bytes = diskette->bpb.bytes_per_sector;
    size_t readable = length;
    for (int i = 0; i < diskette->bad_count && sector_bytes != 0; ++i) {
        size_t at = size_t{diskette->bad_sectors[i]} * sector_bytes;
        // Example with 512-byte sectors: bad sector 20 starts at 10240. A read of 9216 bytes from
        // offset 9216 overlaps it, so 1024 bytes, two sectors, are readable.
        if (at + sector_bytes > offset && at < offset + length) {
            // The minimum finds the earliest bad sector whatever order they were added in. One
            // that begins before the request leaves nothing readable.
            readable = std::min(readable, at > offset ? at - offset : 0);
        }
    }
    return readable;
}

int transfer_track(SimDriveState &drive, uint8_t minor, TrackIoBlock *block) {
    SimDiskette *diskette = drive.current;
    if (diskette == nullptr) {
        return fail(DOS_ERROR_NOT_READY);
    }
    ++diskette->requests[minor];
    uint16_t error = 0;
    // Scripted faults come before the drive's own conditions, so a test gets its chosen error even
    // on a protected or unformatted diskette.
    if (take_fault(diskette, minor, block->cylinder, block->head, &error)) {
        return fail(error);
    }
    bool writing = minor == IOCTL_WRITE_TRACK;
    if (writing && drive.kind == SIM_DRIVE_FIXED) {
        return fail(DOS_ERROR_ACCESS_DENIED);
    }
    // Tested before the formatted state, so writing to a protected unformatted diskette reports
    // the protection.
    if (writing && diskette->protected_waits != 0) {
        return fail(DOS_ERROR_WRITE_PROTECT);
    }
    if (!diskette->formatted) {
        return fail(DOS_ERROR_SECTOR_NOT_FOUND);
    }
    size_t offset = 0;
    size_t length = 0;
    if (!track_span(layout_in_use(drive, diskette), block->cylinder,
                    block->head, block->first_sector, block->sector_count,
                    diskette->size, &offset, &length)) {
        return fail(DOS_ERROR_SECTOR_NOT_FOUND);
    }
    uint8_t *buffer = arena_buffer(block->buffer, length);
    if (buffer == nullptr) {
        return fail(DOS_ERROR_GENERAL_FAILURE);
    }
    if (writing) {
        std::memcpy(diskette->data + offset, buffer, length);
        return 1;
    }
    size_t readable = first_bad_byte(diskette, offset, length);
    std::memcpy(buffer, diskette->data + offset, readable);
    if (readable < length) {
        // Junk in place of the old buffer contents exposes a program that uses data from a failed
        // read.
        std::memset(buffer + readable, SIM_JUNK, length - readable);
        return fail(DOS_ERROR_CRC);
    }
    return 1;
}

// Checks that the whole track lies on the medium and moves no data. It does not look at
// bad_sectors; a test that wants a verify to fail scripts it with sim_fault.
int verify_track(SimDriveState &drive, TrackFormatBlock *block) {
    SimDiskette *diskette = drive.current;
    if (diskette == nullptr) {
        return fail(DOS_ERROR_NOT_READY);
    }
    ++diskette->requests[IOCTL_VERIFY_TRACK];
    uint16_t error = 0;
    if (take_fault(diskette, IOCTL_VERIFY_TRACK, block->cylinder, block->head,
                   &error)) {
        return fail(error);
    }
    if (!diskette->formatted) {
        return fail(DOS_ERROR_SECTOR_NOT_FOUND);
    }
    TrackLayout layout = layout_in_use(drive, diskette);
    size_t offset = 0;
    size_t length = 0;
    if (!track_span(layout, block->cylinder, block->head, 0, layout.entries,
                    diskette->size, &offset, &length)) {
        return fail(DOS_ERROR_SECTOR_NOT_FOUND);
    }
    return 1;
}

// Lays out the track with the installed layout within the diskette's room.
// Formatting cylinder 0, head 0, or any track of an unformatted diskette,
// gives the diskette the installed geometry.
int format_track(SimDriveState &drive, TrackFormatBlock *block) {
    SimDiskette *diskette = drive.current;
    if (diskette == nullptr) {
        return fail(DOS_ERROR_NOT_READY);
    }
    ++diskette->requests[IOCTL_FORMAT_TRACK];
    uint16_t error = 0;
    if (take_fault(diskette, IOCTL_FORMAT_TRACK, block->cylinder, block->head,
                   &error)) {
        return fail(error);
    }
    if (drive.kind == SIM_DRIVE_FIXED) {
        return fail(DOS_ERROR_ACCESS_DENIED);
    }
    if (diskette->protected_waits != 0) {
        return fail(DOS_ERROR_WRITE_PROTECT);
    }
    // An unformatted diskette has no geometry of its own, so without installed parameters there is
    // no layout to format with.
    if (!drive.params_installed && !diskette->formatted) {
        return fail(DOS_ERROR_GENERAL_FAILURE);
    }
    TrackLayout layout = layout_in_use(drive, diskette);
    size_t offset = 0;
    size_t length = 0;
    // Bounded by `room` rather than `size`: an unformatted diskette has size 0, and a new geometry
    // may be larger than the present one.
    if (!track_span(layout, block->cylinder, block->head, 0, layout.entries,
                    diskette->room, &offset, &length)) {
        return fail(DOS_ERROR_SECTOR_NOT_FOUND);
    }
    std::memset(diskette->data + offset, FORMAT_FILLER, length);
    bool lays_out_medium = block->cylinder == 0 && block->head == 0;
    if (drive.params_installed && (lays_out_medium || !diskette->formatted)) {
        diskette->bpb = drive.installed.bpb;
        // Formatting a 1,474,560-byte diskette with a 737,280-byte geometry halves `size`, and
        // reads past that then fail. A geometry larger than the diskette is cut to `room`.
        diskette->size = std::min(bpb_bytes(diskette->bpb), diskette->room);
        diskette->formatted = true;
    }
    return 1;
}

// Starts every test with no drives and no diskettes.
class SimDriveReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        sim_drives_reset();
    }
};

// Initialising this constant registers the listener, so a test program needs no call of its own.
// googletest takes ownership of the object and deletes it.
const bool reset_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SimDriveReset);
    return true;
}();

} // namespace

SimDiskette *sim_diskette(const Bpb &bpb, const std::vector<uint8_t> &image) {
    size_t size = bpb_bytes(bpb);
    if (image.size() > size) {
        sim_drive_misuse("the image is larger than its geometry");
    }
    // Room equals the size of this geometry, so a later format can shrink the medium or restore it
    // but not enlarge it. A shorter image needs no padding step, as the fresh mapping is already
    // zero.
    SimDiskette *diskette = make_diskette(size);
    diskette->bpb = bpb;
    diskette->formatted = true;
    diskette->size = size;
    if (!image.empty()) {
        std::memcpy(diskette->data, image.data(), image.size());
    }
    return diskette;
}

SimDiskette *sim_unformatted_diskette(uint32_t bytes, uint16_t error) {
    SimDiskette *diskette = make_diskette(bytes);
    diskette->formatted = false;
    diskette->unformatted_error = error;
    // With size 0 no sector is in reach until format_track sets a geometry.
    diskette->size = 0;
    return diskette;
}

uint8_t *sim_diskette_data(SimDiskette *diskette) {
    // The pointer leads into the shared mapping, so the parent can read through it what the child
    // wrote. It is valid until sim_drives_reset unmaps the diskette.
    return checked(diskette)->data;
}

size_t sim_diskette_size(const SimDiskette *diskette) {
    return checked(diskette)->size;
}

Bpb sim_diskette_bpb(const SimDiskette *diskette) {
    return checked(diskette)->bpb;
}

void sim_fault(SimDiskette *diskette, uint8_t minor, uint16_t cylinder,
               uint16_t head, int times, uint16_t error) {
    checked(diskette);
    if (diskette->fault_count == SIM_MAX_FAULTS) {
        sim_drive_misuse("too many scripted faults");
    }
    diskette->faults[diskette->fault_count++] =
        SimDiskette::Fault{minor, cylinder, head, times, error};
}

// The index is not checked against the medium. Transfers stay within `size`, so a sector past the
// end has no effect.
void sim_bad_sector(SimDiskette *diskette, uint32_t index) {
    checked(diskette);
    if (diskette->bad_count == SIM_MAX_BAD_SECTORS) {
        sim_drive_misuse("too many bad sectors");
    }
    diskette->bad_sectors[diskette->bad_count++] = index;
}

void sim_write_protect(SimDiskette *diskette, int waits) {
    // Replaces any earlier setting; 0 makes the diskette writable at once.
    checked(diskette)->protected_waits = waits;
}

unsigned sim_request_count(const SimDiskette *diskette, uint8_t minor) {
    return checked(diskette)->requests[minor];
}

SimDiskette *sim_no_diskette() {
    return &no_diskette_marker;
}

SimDiskette *sim_keep_diskette() {
    return &keep_diskette_marker;
}

void sim_drive(char letter, SimDriveKind kind,
               const std::vector<SimDiskette *> &queue) {
    if (queue.size() > SIM_QUEUE_LENGTH) {
        sim_drive_misuse("the diskette queue is too long");
    }
    SimDriveState &drive = drive_for_letter(letter);
    // Drops the installed parameters and the recorded request along with the old queue.
    std::memset(&drive, 0, sizeof(SimDriveState));
    drive.exists = true;
    drive.kind = kind;
    for (SimDiskette *diskette : queue) {
        // Null is refused because an empty drive has its own marker, sim_no_diskette().
        if (diskette == nullptr) {
            sim_drive_misuse("a null diskette in the queue");
        }
        drive.queue[drive.queue_length++] = diskette;
    }
    if (kind == SIM_DRIVE_FIXED) {
        // With an empty queue or a marker in front, `current` stays null.
        if (!queue.empty() && !is_marker(queue.front())) {
            drive.current = queue.front();
        }
        drive.queue_next = drive.queue_length;
    }
    // One hook serves all floppy drives. It is a plain global, so the child inherits it when the
    // drive is set up before the run.
    sim_return_hook = on_return;
}

void sim_insert(char letter, SimDiskette *diskette) {
    SimDriveState &drive = drive_for_letter(letter);
    if (!drive.exists) {
        sim_drive_misuse("no diskette goes into a drive never set");
    }
    // queue_next is left alone, so an insertion by hand does not use up a queue entry.
    if (diskette == &no_diskette_marker) {
        drive.current = nullptr;
    } else if (diskette != &keep_diskette_marker) {
        drive.current = checked(diskette);
    }
}

DeviceParams sim_installed_params(char letter) {
    SimDriveState &drive = drive_for_letter(letter);
    DeviceParams params{};
    if (drive.params_installed) {
        params = drive.installed;
    }
    return params;
}

DeviceParams sim_get_params_request(char letter) {
    return drive_for_letter(letter).last_get_request;
}

void sim_image_file(const std::string &path, SimDiskette *diskette) {
    image_files.push_back({path, IMAGE_IS_DISKETTE, checked(diskette)});
}

void sim_image_refused(const std::string &path, uint16_t finding) {
    image_files.push_back({path, finding, nullptr});
}

// The image file's drive holds the path's diskette, which no wait swaps.
uint16_t dos_open_image(const char *path) {
    host_service_entry();
    SimDriveState &drive = drive_table->drives[IMAGE_FILE_DRIVE - 1];
    // Cleared before the search, so a path that is refused or unknown leaves no drive behind, and
    // requests to it fail with invalid drive.
    std::memset(&drive, 0, sizeof(SimDriveState));
    for (const SimImageFile &file : image_files) {
        // The first entry for a path wins when it was added twice. A null path matches none.
        if (path != nullptr && file.path == path) {
            if (file.finding == IMAGE_IS_DISKETTE) {
                drive.exists = true;
                drive.kind = SIM_DRIVE_FLOPPY;
                drive.current = file.diskette;
            }
            return file.finding;
        }
    }
    return IMAGE_NOT_FOUND;
}

void sim_drives_reset() {
    // The table and the image list go first, so that nothing still refers to a diskette when it is
    // unmapped below.
    std::memset(drive_table, 0, sizeof(SimDriveTable));
    image_files.clear();
    for (SimDiskette *diskette : made_diskettes) {
        // The length is read from the mapping itself before the call releases it.
        munmap(diskette, diskette->mapping_bytes);
    }
    made_diskettes.clear();
    // Removes the hook if it is this module's own and leaves one that a test installed.
    if (sim_return_hook == on_return) {
        sim_return_hook = nullptr;
    }
}

// Generic IOCTL for block devices, category 08h, on the simulated drives.
int dos_generic_ioctl(uint16_t drive_number, uint8_t minor, void *block) {
    host_service_entry();
    // Drive numbers start at 1 for A:, so 0 is refused here rather than taken as the default
    // drive.
    if (drive_number < 1 || drive_number > SIM_DRIVE_COUNT) {
        return fail(DOS_ERROR_INVALID_DRIVE);
    }
    SimDriveState &drive = drive_table->drives[drive_number - 1];
    if (!drive.exists) {
        return fail(DOS_ERROR_INVALID_DRIVE);
    }
    // The minor code decides which structure `block` points to, so each case must cast to the type
    // its caller passes.
    switch (minor) {
    case IOCTL_GET_DEVICE_PARAMS:
        return get_device_params(drive, static_cast<DeviceParams *>(block));
    case IOCTL_SET_DEVICE_PARAMS:
        return set_device_params(drive,
                                 static_cast<const DeviceParams *>(block));
    case IOCTL_READ_TRACK:
    case IOCTL_WRITE_TRACK:
        return transfer_track(drive, minor, static_cast<TrackIoBlock *>(block));
    case IOCTL_VERIFY_TRACK:
        return verify_track(drive, static_cast<TrackFormatBlock *>(block));
    case IOCTL_FORMAT_TRACK:
        return format_track(drive, static_cast<TrackFormatBlock *>(block));
    default:
        return fail(DOS_ERROR_BAD_COMMAND);
    }
}
