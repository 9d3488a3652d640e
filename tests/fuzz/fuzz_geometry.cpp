// Fuzz target: a diskette image's boot sector and size through the host's
// image drive and one copy cycle onto a destination image, or onto the
// source image itself. Whatever the copier accepts must be copyable as it
// set it up: every track it reads or writes has a slot in the store and
// fits the buffer it moves through, the tracks read and the tracks written
// each cover every sector of the source's medium as the drive reports it,
// and after a cycle in which no track request failed the destination holds
// the source's medium byte for byte.
//
// Input: up to 516 bytes of source image, then optionally as much again of
// destination image, which is swapped in at the destination's prompt. An
// image is four bytes (little-endian): its size in the low 24 bits, taken
// modulo 8 MiB + 1, and in the high byte -f (bit 0) and -v (bit 1), which
// the source's decides; then its first bytes (a boot sector); the rest of
// the image is zeros.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/host.h"
#include "copy/copy.h"
#include "dos/dos.h"
#include "drives/drive_test_hooks.h"
#include "drives/pass/sync_at_waits.h"
#include "frontend/options.h"
#include "fuzz_support.h"
#include "store/store.h"
#include "syscall_seam.h"

int real_generic_ioctl(uint16_t drive, uint8_t minor, void *block)
    FUZZ_REAL("_Z17dos_generic_ioctlthPv");

namespace {

constexpr uint16_t DRIVE_A = 1;
constexpr uint32_t IMAGE_MAX_BYTES = 8u << 20;
constexpr size_t IMAGE_INPUT_BYTES = 4 + 512;

char work_dir[] = "/tmp/flopdup-fuzz-XXXXXX";
std::string image_path;

// A track request with the layout installed when it was made.
struct Request {
    TrackIoBlock block;
    uint16_t sectors;
    uint16_t heads;
};

// What the cycle asked for, as the harness saw it go by.
struct Observed {
    std::map<uintptr_t, size_t> blocks; // dos_alloc blocks by address
    bool layout_installed = false;
    uint16_t layout_sectors = 0;
    uint16_t layout_size = 0;
    uint16_t layout_heads = 0;
    int32_t slot_count = -1;
    uint16_t slot_bytes = 0;
    std::vector<Request> reads;
    std::vector<Request> writes;
    int track_failures = 0;
    int64_t medium_sectors = -1;
    bool destinations_written = false;
};
Observed seen;

// Whether one dos_alloc block holds all of [pointer, pointer + bytes).
bool in_one_block(const void *pointer, size_t bytes) {
    auto place = reinterpret_cast<uintptr_t>(pointer);
    auto after = seen.blocks.upper_bound(place);
    if (after == seen.blocks.begin()) {
        return false;
    }
    --after;
    return place + bytes <= after->first + after->second;
}

// One cycle, since the user is not asked for another.
void run_copy_cycle(void *) {
    copy_loop(DRIVE_A);
}

// The image as the input describes it.
struct Image {
    const uint8_t *boot;
    size_t boot_bytes;
    uint32_t bytes;
    bool format;
    bool verify;
};

Image image_of(const uint8_t *data, size_t size) {
    size = std::min(size, IMAGE_INPUT_BYTES);
    uint32_t word = 0;
    std::memcpy(&word, data, size < 4 ? size : 4);
    Image image{data + 4, size > 4 ? size - 4 : 0,
                (word & 0xFFFFFF) % (IMAGE_MAX_BYTES + 1),
                (word & 0x01000000) != 0, (word & 0x02000000) != 0};
    if (image.boot_bytes > image.bytes) {
        image.boot_bytes = image.bytes;
    }
    return image;
}

bool write_image(const Image &image, const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    bool done = pwrite(fd, image.boot, image.boot_bytes, 0) ==
                    static_cast<ssize_t>(image.boot_bytes) &&
                ftruncate(fd, image.bytes) == 0;
    close(fd);
    return done;
}

// The medium's sectors as the drive reports them before the cycle (which
// may write zeros over its boot sector: a skipped track is stored as
// zeros), -1 when the drive finds no medium.
int64_t medium_sectors() {
    DeviceParams params{};
    params.special_functions = GET_MEDIUM_BPB;
    if (!real_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &params)) {
        return -1;
    }
    return params.bpb.total_sectors != 0 ? params.bpb.total_sectors
                                         : params.bpb.total_sectors_32;
}

// Every sector of the medium in one of the track requests, and none beyond.
void check_coverage(const std::vector<Request> &requests, const char *what) {
    FUZZ_CHECK(seen.layout_installed, "tracks %s without a layout", what);
    FUZZ_CHECK(seen.slot_count >= 0, "tracks %s without a store", what);
    FUZZ_CHECK(seen.medium_sectors >= 0, "a medium the drive did not find");
    auto total = static_cast<uint32_t>(seen.medium_sectors);
    std::vector<bool> covered(total, false);
    for (const Request &made : requests) {
        const TrackIoBlock &request = made.block;
        uint64_t track = uint64_t{request.cylinder} * made.heads + request.head;
        for (unsigned i = 0; i < request.sector_count; ++i) {
            uint64_t sector = track * made.sectors + request.first_sector + i;
            FUZZ_CHECK(sector < total,
                       "track %u head %u %s sector %llu of a medium of %u",
                       request.cylinder, request.head, what,
                       static_cast<unsigned long long>(sector), total);
            covered[sector] = true;
        }
    }
    for (uint32_t sector = 0; sector < total; ++sector) {
        FUZZ_CHECK(covered[sector],
                   "sector %u of %u never %s (%u sectors, %u heads, "
                   "%u cylinders)",
                   sector, total, what, copy_state.src_bpb.sectors_per_track,
                   copy_state.src_bpb.heads, copy_state.src_cylinders);
    }
}

// The image in the drive holds the source's medium as the input made it.
// (Bytes past the medium are no part of it; a format may cut them.)
void check_copy(const Image &image) {
    uint64_t medium =
        static_cast<uint64_t>(seen.medium_sectors) * seen.layout_size;
    size_t length =
        static_cast<size_t>(std::min<uint64_t>(medium, image.bytes));
    std::vector<uint8_t> bytes(length);
    int fd = open(image_path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0, "image gone");
    ssize_t got = pread(fd, bytes.data(), length, 0);
    close(fd);
    FUZZ_CHECK(got == static_cast<ssize_t>(length),
               "image of %zd bytes, not %zu", got, length);
    // Compared whole, not byte by byte, so that the check costs little
    // next to the copy.
    std::vector<uint8_t> want(length, 0);
    std::memcpy(want.data(), image.boot, std::min(length, image.boot_bytes));
    if (bytes != want) {
        size_t at = static_cast<size_t>(
            std::mismatch(bytes.begin(), bytes.end(), want.begin()).first -
            bytes.begin());
        FUZZ_CHECK(bytes == want, "copy's byte %zu is %02X, not %02X", at,
                   bytes[at], want[at]);
    }
}

// The destination diskette, put in the drive at its prompt (the second
// wait of the cycle), as a user swaps diskettes: another file at the path.
bool destination_pending = false;
Image destination;
int waits = 0;

void swap_in_destination() {
    std::string swap = image_path + ".swap";
    FUZZ_CHECK(write_image(destination, swap) &&
                   rename(swap.c_str(), image_path.c_str()) == 0,
               "destination image: %s", std::strerror(errno));
}

void cleanup() {
    unlink(image_path.c_str());
    rmdir(work_dir);
}

} // namespace

// ---- the calls the harness watches ----

int wrap_generic_ioctl(uint16_t drive, uint8_t minor, void *block)
    FUZZ_WRAP("_Z17dos_generic_ioctlthPv");
int wrap_generic_ioctl(uint16_t drive, uint8_t minor, void *block) {
    if (minor == IOCTL_READ_TRACK || minor == IOCTL_WRITE_TRACK) {
        TrackIoBlock request;
        std::memcpy(&request, block, sizeof request);
        size_t bytes = size_t{request.sector_count} * seen.layout_size;
        FUZZ_CHECK(in_one_block(dos_pointer(request.buffer), bytes),
                   "track %u head %u: %zu bytes do not fit the buffer",
                   request.cylinder, request.head, bytes);
        (minor == IOCTL_READ_TRACK ? seen.reads : seen.writes)
            .push_back({request, seen.layout_sectors, seen.layout_heads});
    }
    int done = real_generic_ioctl(drive, minor, block);
    if (!done && (minor == IOCTL_READ_TRACK || minor == IOCTL_WRITE_TRACK ||
                  minor == IOCTL_VERIFY_TRACK || minor == IOCTL_FORMAT_TRACK)) {
        ++seen.track_failures;
    }
    if (minor == IOCTL_SET_DEVICE_PARAMS && done) {
        const auto *params = static_cast<const DeviceParams *>(block);
        seen.layout_installed = true;
        seen.layout_sectors = params->layout_count;
        seen.layout_size = params->layout[0].sector_size;
        seen.layout_heads = params->bpb.heads;
    }
    return done;
}

void *real_dos_alloc(uint16_t bytes) FUZZ_REAL("_Z9dos_alloct");
void *wrap_dos_alloc(uint16_t bytes) FUZZ_WRAP("_Z9dos_alloct");
void *wrap_dos_alloc(uint16_t bytes) {
    void *block = real_dos_alloc(bytes);
    if (block != nullptr) {
        seen.blocks[reinterpret_cast<uintptr_t>(block)] = bytes;
    }
    return block;
}

void real_dos_free(void *block) FUZZ_REAL("_Z8dos_freePv");
void wrap_dos_free(void *block) FUZZ_WRAP("_Z8dos_freePv");
void wrap_dos_free(void *block) {
    seen.blocks.erase(reinterpret_cast<uintptr_t>(block));
    real_dos_free(block);
}

void real_store_create(int16_t slot_count, uint16_t slot_bytes)
    FUZZ_REAL("_Z12store_createst");
void wrap_store_create(int16_t slot_count, uint16_t slot_bytes)
    FUZZ_WRAP("_Z12store_createst");
void wrap_store_create(int16_t slot_count, uint16_t slot_bytes) {
    real_store_create(slot_count, slot_bytes);
    seen.slot_count = slot_count;
    seen.slot_bytes = slot_bytes;
}

void real_store_put(int16_t index, const void *buffer)
    FUZZ_REAL("_Z9store_putsPKv");
void wrap_store_put(int16_t index, const void *buffer)
    FUZZ_WRAP("_Z9store_putsPKv");
void wrap_store_put(int16_t index, const void *buffer) {
    FUZZ_CHECK(index >= 0 && index < seen.slot_count &&
                   index < track_store.slots_used,
               "track put in slot %d of %d (%d set up)", index, seen.slot_count,
               track_store.slots_used);
    FUZZ_CHECK(in_one_block(buffer, track_store.slot_size),
               "a slot of %u bytes from a smaller buffer",
               track_store.slot_size);
    FUZZ_CHECK(size_t{seen.layout_sectors} * seen.layout_size <=
                   track_store.slot_size,
               "a track of %u x %u bytes in a slot of %u", seen.layout_sectors,
               seen.layout_size, track_store.slot_size);
    real_store_put(index, buffer);
}

void real_store_get(int16_t index, void *buffer) FUZZ_REAL("_Z9store_getsPv");
void wrap_store_get(int16_t index, void *buffer) FUZZ_WRAP("_Z9store_getsPv");
void wrap_store_get(int16_t index, void *buffer) {
    FUZZ_CHECK(index >= 0 && index < seen.slot_count &&
                   index < track_store.slots_used,
               "track taken from slot %d of %d (%d set up)", index,
               seen.slot_count, track_store.slots_used);
    FUZZ_CHECK(in_one_block(buffer, track_store.slot_size),
               "a slot of %u bytes into a smaller buffer",
               track_store.slot_size);
    real_store_get(index, buffer);
}

// The source pass is over: what it read is checked before the destination
// pass begins.
void real_write_destinations(uint16_t drive)
    FUZZ_REAL("_Z18write_destinationst");
void wrap_write_destinations(uint16_t drive)
    FUZZ_WRAP("_Z18write_destinationst");
void wrap_write_destinations(uint16_t drive) {
    check_coverage(seen.reads, "read");
    real_write_destinations(drive);
    seen.destinations_written = true;
}

// The kept-back writes of the image need no fsync: the file is rewritten
// for the next input anyway.
int no_sync(int) {
    return 0;
}

int real_read_stdin_char() FUZZ_REAL("_Z19dos_read_stdin_charv");
int wrap_read_stdin_char() FUZZ_WRAP("_Z19dos_read_stdin_charv");
int wrap_read_stdin_char() {
    if (++waits == 2 && destination_pending) {
        swap_in_destination();
    }
    return real_read_stdin_char();
}

uint16_t real_read_key() FUZZ_REAL("_Z17dos_bios_read_keyv");

// Every track question is answered Skip.
uint16_t wrap_read_key() FUZZ_WRAP("_Z17dos_bios_read_keyv");
uint16_t wrap_read_key() {
    return 0x1F00 | 's';
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_setup();
    fuzz_require({reinterpret_cast<const void *>(&real_generic_ioctl),
                  reinterpret_cast<const void *>(&real_dos_alloc),
                  reinterpret_cast<const void *>(&real_dos_free),
                  reinterpret_cast<const void *>(&real_store_create),
                  reinterpret_cast<const void *>(&real_store_put),
                  reinterpret_cast<const void *>(&real_store_get),
                  reinterpret_cast<const void *>(&real_read_key),
                  reinterpret_cast<const void *>(&real_read_stdin_char),
                  reinterpret_cast<const void *>(&real_write_destinations)});
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/flopdup-fuzz-XXXXXX";
    if (pattern.size() + 1 > sizeof work_dir) {
        pattern = work_dir;
    }
    std::strcpy(work_dir, pattern.c_str());
    if (mkdtemp(work_dir) == nullptr) {
        std::perror("fuzz_geometry: mkdtemp");
        std::abort();
    }
    image_path = std::string(work_dir) + "/drive-a";
    setenv("FLOPDUP_DRIVE_A", image_path.c_str(), 1);
    set_temp_dir(work_dir);
    syscalls.fsync = no_sync;
    options.prompt_enabled = 0;
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    host_test_reset_drives();
    Image image = image_of(data, size);
    if (!write_image(image, image_path)) {
        std::perror("fuzz_geometry: image");
        std::abort();
    }
    destination_pending = size > IMAGE_INPUT_BYTES;
    if (destination_pending) {
        destination =
            image_of(data + IMAGE_INPUT_BYTES, size - IMAGE_INPUT_BYTES);
    }
    waits = 0;
    seen.layout_installed = false;
    seen.slot_count = -1;
    seen.reads.clear();
    seen.writes.clear();
    seen.track_failures = 0;
    seen.destinations_written = false;
    std::memset(&copy_state, 0, sizeof copy_state);
    seen.medium_sectors = medium_sectors();
    options.format_enabled = image.format ? 1 : 0;
    options.verify_enabled = image.verify ? 1 : 0;

    if (fuzz_run(run_copy_cycle, nullptr) == 1) {
        FUZZ_CHECK(seen.destinations_written,
                   "a cycle ended without its destination pass");
        check_coverage(seen.writes, "written");
        if (seen.track_failures == 0) {
            check_copy(image);
        }
    }
    // What a fatal end left: the store, the buffer, the kept-back writes.
    store_release();
    if (copy_state.transfer_buffer != nullptr) {
        dos_free(copy_state.transfer_buffer);
    }
    drives_sync();
    return 0;
}
