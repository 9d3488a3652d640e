// Fuzz target: a diskette image's boot sector and size through the host's
// image drive and one copy cycle up to the end of its source pass (the
// destination pass is left out). Whatever the copier accepts must
// be copyable as it set it up: every track it reads has a slot in the store
// and fits the buffer it is read into, and together the tracks cover every
// sector of the medium as the drive reports it.
//
// Input: four bytes of image size (little-endian, taken modulo 8 MiB + 1),
// then the image's first bytes (a boot sector); the rest of the image is
// zeros.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "copy/copy.h"
#include "dos/dos.h"
#include "drives/drive_test_hooks.h"
#include "frontend/options.h"
#include "fuzz_support.h"
#include "store/store.h"

int real_generic_ioctl(uint16_t drive, uint8_t minor, void *block)
    FUZZ_REAL("_Z17dos_generic_ioctlthPv");

namespace {

constexpr uint16_t DRIVE_A = 1;
constexpr uint32_t IMAGE_MAX_BYTES = 8u << 20;

char work_dir[] = "/tmp/flopdup-fuzz-XXXXXX";
std::string image_path;

// What the source pass asked for, as the harness saw it go by.
struct Observed {
    std::map<uintptr_t, size_t> blocks; // dos_alloc blocks by address
    bool layout_installed = false;
    uint16_t layout_sectors = 0;
    uint16_t layout_size = 0;
    uint16_t layout_heads = 0;
    int32_t slot_count = -1;
    uint16_t slot_bytes = 0;
    std::vector<TrackIoBlock> reads;
};
Observed seen;

// The bytes of the dos_alloc block that holds [pointer, pointer + bytes), 0
// when no block holds them all.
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
    options.prompt_enabled = 0;
    copy_loop(DRIVE_A);
}

bool source_read = false;

bool write_image(const uint8_t *data, size_t size) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, data, size < 4 ? size : 4);
    bytes %= IMAGE_MAX_BYTES + 1;
    size_t boot = size > 4 ? size - 4 : 0;
    if (boot > bytes) {
        boot = bytes;
    }
    int fd = open(image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    bool done = pwrite(fd, data + 4, boot, 0) == static_cast<ssize_t>(boot) &&
                ftruncate(fd, bytes) == 0;
    close(fd);
    return done;
}

// The medium's sectors as the drive reports them now.
uint32_t medium_sectors() {
    DeviceParams params{};
    params.special_functions = 0x01; // the medium's BPB
    FUZZ_CHECK(real_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &params),
               "the accepted medium is gone");
    return params.bpb.total_sectors != 0 ? params.bpb.total_sectors
                                         : params.bpb.total_sectors_32;
}

void check_accepted_pass() {
    FUZZ_CHECK(seen.layout_installed, "tracks read without a layout");
    FUZZ_CHECK(seen.slot_count >= 0, "tracks read without a store");
    uint32_t total = medium_sectors();
    uint32_t per_track = seen.layout_sectors;
    std::vector<bool> covered(total, false);
    for (const TrackIoBlock &read : seen.reads) {
        uint64_t track =
            uint64_t{read.cylinder} * seen.layout_heads + read.head;
        for (unsigned i = 0; i < read.sector_count; ++i) {
            uint64_t sector = track * per_track + read.first_sector + i;
            FUZZ_CHECK(sector < total,
                       "track %u head %u reads sector %llu of a medium of %u",
                       read.cylinder, read.head,
                       static_cast<unsigned long long>(sector), total);
            covered[sector] = true;
        }
    }
    for (uint32_t sector = 0; sector < total; ++sector) {
        FUZZ_CHECK(covered[sector],
                   "sector %u of %u never read (%u sectors, %u heads, "
                   "%u cylinders)",
                   sector, total, per_track, seen.layout_heads,
                   copy_state.src_cylinders);
    }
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
    if (minor == IOCTL_READ_TRACK) {
        TrackIoBlock read;
        std::memcpy(&read, block, sizeof read);
        size_t bytes = size_t{read.sector_count} * seen.layout_size;
        FUZZ_CHECK(in_one_block(dos_pointer(read.buffer), bytes),
                   "track %u head %u: %zu bytes do not fit the buffer",
                   read.cylinder, read.head, bytes);
        seen.reads.push_back(read);
    }
    int done = real_generic_ioctl(drive, minor, block);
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

// The source pass is over: what it read is checked while the cycle still
// holds the store, which it gives back next.
void wrap_write_destinations(uint16_t drive)
    FUZZ_WRAP("_Z18write_destinationst");
void wrap_write_destinations(uint16_t) {
    source_read = true;
    check_accepted_pass();
}

// Every track question is answered Skip.
uint16_t wrap_read_key() FUZZ_WRAP("_Z17dos_bios_read_keyv");
uint16_t wrap_read_key() {
    return 0x1F00 | 's';
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_quiet_console();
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
    std::atexit(cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    host_test_forget_drive_layouts();
    if (!write_image(data, size)) {
        std::perror("fuzz_geometry: image");
        std::abort();
    }
    seen.layout_installed = false;
    seen.slot_count = -1;
    seen.reads.clear();
    std::memset(&copy_state, 0, sizeof copy_state);
    source_read = false;

    int returned = fuzz_run(run_copy_cycle, nullptr);
    FUZZ_CHECK(returned == 0 || source_read,
               "a cycle ended without a fatal error or its source pass");
    store_release();
    if (copy_state.transfer_buffer != nullptr) {
        dos_free(copy_state.transfer_buffer);
    }
    return 0;
}
