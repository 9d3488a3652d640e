// The track store's fatal errors and Ctrl-C: each gives its message and
// status, and none leaves a temporary file or an extended-memory block.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "base/host_test_hooks.h"
#include "dos/dos.h"
#include "sim_xms.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

// A disk with room for `bytes` per file: writes beyond fail with EFBIG.
void limit_file_size(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The caller's track buffer, taken before the store as the source pass does.
unsigned char *buffer = nullptr;

// A store of all three tiers: 3 slots in a 20 KB arena besides the buffer,
// 22 in 100 KB of extended memory, 5 in the file.
void make_store() {
    sim_xms_driver(0x0300, 100);
    buffer = static_cast<unsigned char *>(dos_alloc(4608));
    store_create(30, 4608);
}

// Fills every slot of a live store with its pattern.
void fill_store() {
    for (int i = 0; i < track_store.slots_used; ++i) {
        fill_pattern(buffer, track_store.slot_size, i);
        store_put(static_cast<int16_t>(i), buffer);
    }
}

// The first file slot of a live store.
int16_t first_file_slot() {
    for (int16_t i = 0; i < track_store.slots_used; ++i) {
        if (track_store.slots[i].kind == SLOT_FILE) {
            return i;
        }
    }
    return -1;
}

int16_t first_xms_slot() {
    for (int16_t i = 0; i < track_store.slots_used; ++i) {
        if (track_store.slots[i].kind == SLOT_XMS) {
            return i;
        }
    }
    return -1;
}

// Replaces the store's handle of its file by one opened with `access`.
void reopen_temp_file(uint8_t access) {
    dos_close_file(track_store.temp_handle);
    uint16_t handle = STORE_NO_FILE;
    dos_open_file(track_store.temp_name, access, &handle);
    track_store.temp_handle = handle;
}

// Someone cuts the file in the middle of the second file slot.
void cut_file_and_read() {
    make_store();
    fill_store();
    if (truncate(store_host_path(track_store.temp_name).c_str(), 6000) != 0) {
        sim_note("truncate failed\n");
    }
    store_get(first_file_slot(), buffer);
    sim_note("first file slot read whole\n");
    store_get(static_cast<int16_t>(first_file_slot() + 1), buffer);
}

struct FailureCase {
    const char *what;
    unsigned arena_kb;
    void (*body)();
    const char *message; // after "\nFLOPDUP: "
};

// Each case takes memory, extended memory and (where it gets that far) the
// file before it fails, so that the exit path has all three to give back.
const FailureCase FAILURE_CASES[] = {
    {"temporary directory that does not exist", 20,
     [] {
         sim_xms_driver(0x0300, 100);
         set_temp_dir("D:\\missing");
         store_create(30, 4608);
     },
     "Couldn't open temporary file D:\\missing\\TMPAA.AAA"},
    {"temporary directory on a drive that does not exist", 20,
     [] {
         sim_xms_driver(0x0300, 100);
         set_temp_dir("Q:\\");
         store_create(30, 4608);
     },
     "Couldn't open temporary file Q:\\TMPAA.AAA"},
    {"disk too small for the file", 20,
     [] {
         sim_xms_driver(0x0300, 100);
         limit_file_size(64 * 1024);
         store_create(60, 4608);
     },
     "Out of disk space in temporary file C:\\TMPAA.AAA"},
    {"extended memory refused", 20,
     [] {
         sim_xms_driver(0x0300, 100);
         sim_xms_fail(0x09, 0xA0);
         store_create(25, 4608);
     },
     "Couldn't allocate 95 kb of Extended Memory"},
    {"0 KB block refused", 20,
     [] {
         sim_xms_driver(0x0300, 4);
         sim_xms_fail(0x09, 0xA0);
         store_create(6, 4608);
     },
     "Couldn't allocate 0 kb of Extended Memory"},
    {"slot write refused", 20,
     [] {
         make_store();
         reopen_temp_file(0);
         fill_store();
     },
     "Error writing to temporary file C:\\TMPAA.AAA"},
    {"slot write on a lost handle", 20,
     [] {
         make_store();
         dos_close_file(track_store.temp_handle);
         fill_store();
     },
     "Error writing to temporary file C:\\TMPAA.AAA"},
    {"slot read refused", 20,
     [] {
         make_store();
         fill_store();
         reopen_temp_file(1);
         store_get(first_file_slot(), buffer);
     },
     "Error reading from temporary file C:\\TMPAA.AAA"},
    {"slot read short: the file was cut", 20, cut_file_and_read,
     "Error reading from temporary file C:\\TMPAA.AAA"},
    {"extended-memory move in fails", 20,
     [] {
         make_store();
         sim_xms_fail(0x0B, 0xA7);
         fill_store();
     },
     "Error writing to Extended Memory"},
    {"extended-memory move out fails", 20,
     [] {
         make_store();
         fill_store();
         sim_xms_fail(0x0B, 0xA3);
         store_get(first_xms_slot(), buffer);
     },
     "Error reading from Extended Memory"},
    {"too many slots in the first store", 20, [] { store_create(701, 512); },
     "Too many memory blocks needed"},
};

class StoreFailures : public StoreTest {};

TEST_F(StoreFailures, EachGivesItsMessageAndLeavesNothing) {
    for (const FailureCase &c : FAILURE_CASES) {
        SCOPED_TRACE(c.what);
        fresh_tree();
        setup.arena_kb = c.arena_kb;
        StoreRun result = run(c.body);
        EXPECT_EQ(result.sim.status, 255);
        EXPECT_EQ(result.sim.err,
                  std::string("\nFLOPDUP: ") + c.message + "\n");
        EXPECT_TRUE(result.leftovers.empty()) << result.leftovers.front();
        EXPECT_LE(result.xms_blocks_left, 0);
    }
}

// The short read is found only where the file really ends.
TEST_F(StoreFailures, ShortReadFoundAtTheCut) {
    setup.arena_kb = 20;
    StoreRun result = run(cut_file_and_read);
    EXPECT_EQ(result.sim.notes, "first file slot read whole\n");
}

// The disk's room is reserved while the store is made: a disk that runs out
// is reported before any track is put, and a disk with room takes all.
TEST_F(StoreFailures, DiskRoomReservedUpFront) {
    setup.arena_kb = 8; // the buffer and no slot
    StoreRun result = run([] {
        sim_xms_no_driver();
        limit_file_size(113 * 1024);
        buffer = static_cast<unsigned char *>(dos_alloc(4608));
        store_create(25, 4608);
        fill_store();
        sim_note("filled");
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes, "filled");
    EXPECT_TRUE(result.leftovers.empty());

    result = run([] {
        sim_xms_no_driver();
        limit_file_size(113 * 1024 - 1);
        buffer = static_cast<unsigned char *>(dos_alloc(4608));
        store_create(25, 4608);
        sim_note("created");
    });
    EXPECT_EQ(result.sim.status, 255);
    EXPECT_EQ(result.sim.err, "\nFLOPDUP: Out of disk space in temporary "
                              "file C:\\TMPAA.AAA\n");
    EXPECT_EQ(result.sim.notes, "");
    EXPECT_TRUE(result.leftovers.empty());
}

// A Ctrl-C while the stored tracks are read back: the message, everything
// given back, status 0 at once (no exit handler runs).
TEST_F(StoreFailures, CtrlCWhileReadingBack) {
    setup.arena_kb = 20;
    StoreRun result = run([] {
        make_store();
        fill_store();
        dos_atexit([] { sim_note("exit handler ran"); });
        host_test_ctrl_c_at_call(40);
        for (int copy = 0; copy < 3; ++copy) {
            for (int16_t i = 0; i < track_store.slots_used; ++i) {
                store_get(i, buffer);
            }
        }
        sim_note("not interrupted");
    });
    EXPECT_EQ(result.sim.status, 0);
    EXPECT_EQ(result.sim.signal, 0);
    EXPECT_EQ(result.sim.err, "\n\nCtrl-C detected\n");
    EXPECT_EQ(result.sim.notes, "");
    EXPECT_TRUE(result.leftovers.empty());
    EXPECT_EQ(result.xms_blocks_left, 0);
}

// A Ctrl-C at any service call of the very first store_create: once the
// store has taken anything, its release has to be in place already.
TEST_F(StoreFailures, CtrlCAtEveryStepOfTheFirstCreate) {
    setup.arena_kb = 20;
    auto body = [](long ctrl_c_at) {
        return [ctrl_c_at] {
            sim_xms_driver(0x0300, 100);
            long before = host_test_service_calls();
            host_test_ctrl_c_at_call(ctrl_c_at);
            store_create(30, 4608);
            sim_note("created after " +
                     std::to_string(host_test_service_calls() - before));
        };
    };
    StoreRun plain = run(body(0));
    ASSERT_EQ(plain.sim.status, 0) << plain.sim.err;
    long calls = 0;
    ASSERT_EQ(std::sscanf(plain.sim.notes.c_str(), "created after %ld", &calls),
              1);
    ASSERT_GT(calls, 10);
    for (long at = 1; at <= calls; ++at) {
        SCOPED_TRACE("Ctrl-C at call " + std::to_string(at));
        fresh_tree();
        StoreRun result = run(body(at));
        EXPECT_EQ(result.sim.notes, "");
        if (result.sim.signal == SIGINT) {
            // Before the handler is installed Ctrl-C takes its ordinary
            // course; nothing has been taken then.
            EXPECT_LE(at, 2);
        } else {
            EXPECT_EQ(result.sim.status, 0);
            EXPECT_EQ(result.sim.err, "\n\nCtrl-C detected\n");
        }
        EXPECT_TRUE(result.leftovers.empty()) << result.leftovers.front();
        EXPECT_LE(result.xms_blocks_left, 0);
    }
}

} // namespace
