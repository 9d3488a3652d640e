// The track store's tiers, each alone, against the plain copy they stand
// for: a 1.44 MB diskette's tracks (9 KB each) put and then got back.
// Conventional memory is at most 1 MB, so the memory tier holds 112 of the
// slots and the 160 tracks go round them; the bytes moved are the same.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "store/store.h"
#include "xms/xms.h"

namespace {

// Each benchmark sizes the host's memory arena first, because the room left there decides which
// tier the store takes. The three tier runs then share run_store, which times 160 puts followed by
// 160 gets and afterwards checks that the used slots landed on the expected tier. The three plain
// runs do the same transfers with memcpy, or with pwrite and pread, on storage taken before the
// timed loop. One iteration therefore moves 2 * 160 * 9216 = 2949120 bytes in all six, which keeps
// their throughput comparable.
constexpr int TRACKS = 160;
constexpr uint16_t TRACK_BYTES = 9216;
// One more would not fit: 113 slots and the buffer at 9 KB each need 1026 KB.
constexpr int MEMORY_SLOTS = 112;       // what 1024 KB hold besides the buffer
constexpr unsigned SMALL_ARENA_KB = 12; // the buffer and no slot

// The summary line of store_create would mix with the figures.
void create_quietly(int16_t slots) {
    // Text already buffered goes out first, or it would follow the descriptor to /dev/null.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    store_create(slots, TRACK_BYTES);
    // The summary may still sit in the stdio buffer, so it is flushed while standard output points
    // at /dev/null.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null_fd);
}

std::string make_temp_dir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/flopdup-bench-XXXXXX";
    // mkdtemp writes the name it chose over the six X's in place, so pattern then holds the real
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

// The buffer of the copy engine, in conventional memory, with a pattern.
unsigned char *track_buffer() {
    auto *buffer = static_cast<unsigned char *>(dos_alloc(TRACK_BYTES));
    for (unsigned i = 0; i < TRACK_BYTES; ++i) {
        buffer[i] = static_cast<unsigned char>(i * 13);
    }
    return buffer;
}

void run_store(benchmark::State &state, int16_t slots, const char *kind) {
    unsigned char *buffer = track_buffer();
    // The buffer is taken before the store, which could otherwise use 9 KB of a 12 KB arena for a
    // slot.
    create_quietly(slots);
    for (auto _ : state) {
        for (int i = 0; i < TRACKS; ++i) {
            // With 112 slots, tracks 112 to 159 go into slots 0 to 47 again; with 160 each track
            // has its own.
            store_put(static_cast<int16_t>(i % slots), buffer);
        }
        for (int i = 0; i < TRACKS; ++i) {
            store_get(static_cast<int16_t>(i % slots), buffer);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    // Only the first letter of kind counts, and anything but m or x means the file tier.
    int expected_kind = kind[0] == 'm'   ? SLOT_MEMORY
                        : kind[0] == 'x' ? SLOT_XMS
                                         : SLOT_FILE;
    // This runs outside the timing and before store_release, while the slots still show where they
    // were placed.
    for (int i = 0; i < track_store.slots_used; ++i) {
        if (track_store.slots[i].kind != expected_kind) {
            state.SkipWithError("the store did not keep to one tier");
            break;
        }
    }
    store_release();
    dos_free(buffer);
    state.SetBytesProcessed(state.iterations() * 2 * TRACKS * TRACK_BYTES);
}

void BM_StoreMemoryTier(benchmark::State &state) {
    host_memory_init(1024);
    run_store(state, MEMORY_SLOTS, "memory");
}

void BM_PlainMemcpyMemory(benchmark::State &state) {
    host_memory_init(1024);
    unsigned char *buffer = track_buffer();
    std::vector<void *> blocks;
    for (int i = 0; i < MEMORY_SLOTS; ++i) {
        blocks.push_back(dos_alloc(TRACK_BYTES));
    }
    for (auto _ : state) {
        for (int i = 0; i < TRACKS; ++i) {
            std::memcpy(blocks[i % MEMORY_SLOTS], buffer, TRACK_BYTES);
        }
        for (int i = 0; i < TRACKS; ++i) {
            std::memcpy(buffer, blocks[i % MEMORY_SLOTS], TRACK_BYTES);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    for (void *block : blocks) {
        dos_free(block);
    }
    dos_free(buffer);
    state.SetBytesProcessed(state.iterations() * 2 * TRACKS * TRACK_BYTES);
}

void BM_StoreXmsTier(benchmark::State &state) {
    host_memory_init(SMALL_ARENA_KB);
    run_store(state, TRACKS, "xms");
}

void BM_PlainMemcpyXms(benchmark::State &state) {
    host_memory_init(SMALL_ARENA_KB);
    unsigned char *buffer = track_buffer();
    // The vector zero-fills its 1474560 bytes here, so its pages are touched before timing starts.
    std::vector<unsigned char> extended(TRACKS * TRACK_BYTES);
    for (auto _ : state) {
        for (int i = 0; i < TRACKS; ++i) {
            std::memcpy(extended.data() + i * TRACK_BYTES, buffer, TRACK_BYTES);
        }
        for (int i = 0; i < TRACKS; ++i) {
            std::memcpy(buffer, extended.data() + i * TRACK_BYTES, TRACK_BYTES);
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    dos_free(buffer);
    state.SetBytesProcessed(state.iterations() * 2 * TRACKS * TRACK_BYTES);
}

void BM_StoreFileTier(benchmark::State &state) {
    host_memory_init(SMALL_ARENA_KB);
    std::string dir = make_temp_dir();
    set_temp_dir(dir.c_str());
    // Extended memory all taken, so that the file gets every slot.
    uint16_t all_of_it = 0;
    if (xms_init() == XMS_OK) {
        all_of_it = xms_alloc(xms_query_free());
    }
    run_store(state, TRACKS, "file");
    // Zero means that no extended memory was taken here. The block is held until run_store is
    // done, since the store chooses its tiers in there.
    if (all_of_it != 0) {
        xms_free(all_of_it);
    }
    // rmdir succeeds only on an empty directory, so it comes after the store has been released.
    rmdir(dir.c_str());
}

void BM_PlainPwritePreadFile(benchmark::State &state) {
    host_memory_init(SMALL_ARENA_KB);
    unsigned char *buffer = track_buffer();
    std::string dir = make_temp_dir();
    std::string name = dir + "/plain";
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    // Space is reserved ahead, so the timed writes do not have to extend the file.
    if (fd < 0 || posix_fallocate(fd, 0, TRACKS * TRACK_BYTES) != 0) {
        state.SkipWithError("no file");
    }
    for (auto _ : state) {
        for (int i = 0; i < TRACKS; ++i) {
            if (pwrite(fd, buffer, TRACK_BYTES, off_t{i} * TRACK_BYTES) !=
                TRACK_BYTES) {
                state.SkipWithError("short write");
            }
        }
        for (int i = 0; i < TRACKS; ++i) {
            if (pread(fd, buffer, TRACK_BYTES, off_t{i} * TRACK_BYTES) !=
                TRACK_BYTES) {
                state.SkipWithError("short read");
            }
        }
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    close(fd);
    unlink(name.c_str());
    rmdir(dir.c_str());
    dos_free(buffer);
    state.SetBytesProcessed(state.iterations() * 2 * TRACKS * TRACK_BYTES);
}

} // namespace

BENCHMARK(BM_StoreMemoryTier);
BENCHMARK(BM_PlainMemcpyMemory);
BENCHMARK(BM_StoreXmsTier);
BENCHMARK(BM_PlainMemcpyXms);
BENCHMARK(BM_StoreFileTier);
BENCHMARK(BM_PlainPwritePreadFile);
