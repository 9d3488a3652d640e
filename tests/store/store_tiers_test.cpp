// The track store's split over its three tiers, its summary line, the exact
// bytes of every slot in every tier, its limits and its release.
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "sim_xms.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

// Creates track stores in a simulated machine and checks what each one leaves behind: how its
// slots divide over conventional memory, extended memory and a temporary file, and the line it
// prints about that. Each test sets the arena size first, then passes a body to run(), which sets
// up the driver before store_create because the split depends on both. Standard output is compared
// exactly, so bodies report their counts through sim_note instead. The checks on leftover files
// and driver blocks come after run() returns, so they also cover what the exit path releases.
constexpr int NO_DRIVER = -1;

// One machine and one store geometry, with everything the store should then show. The slots fill
// conventional memory first, then one extended memory block, and the rest go to the file. With a
// 20 KB arena, a 100 KB driver and 30 slots of 4608 bytes that gives 4, then 102400 / 4608 = 22,
// then 30 - 26 = 4.
struct SplitCase {
    const char *what;
    // With 0 no slot fits in conventional memory, which forces the lower tiers into use.
    unsigned arena_kb;
    int xms_kb; // NO_DRIVER: none
    uint16_t xms_version;
    uint8_t failing_function; // 0: none
    int16_t slot_count;
    uint16_t slot_bytes;
    // The exact standard output. Conventional memory is rounded down to whole KB, while extended
    // memory and the file are rounded up: 55 slots of 4608 bytes are 247.5 KB and print as 247, 21
    // slots in extended memory are 94.5 KB and print as 95, and 25 slots in the file are 112.5 KB
    // and print as 113.
    const char *summary;
    const char *kinds; // memory/xms/file slots
    // The file is a whole number of KB, so it can be longer than its slots: 3 slots of 4608 bytes
    // need 13824 bytes, but the file has 14 * 1024 = 14336.
    long file_bytes;   // -1: no temporary file
    // This can be 1 although no slot is in extended memory: a block too small for one slot, or of
    // 0 KB after a failed query, is still held until the release.
    int xms_blocks;    // blocks the driver holds while the store lives
};

// The arena's blocks carry a 16-byte header: a 20 KB arena holds four
// 4608-byte slots, 18 KB of them.
const SplitCase SPLIT_CASES[] = {
    {"55 slots of 4.5 KB round down to 247 kb", 640, 15360, 0x0300, 0, 55, 4608,
     "using 247 kb of conventional memory\n", "55/0/0", -1, 0},
    {"100 KB block, 21 slots needed: 95 KB", 0, 100, 0x0300, 0, 21, 4608,
     "using 0 kb of conventional and 95 kb of extended memory\n", "0/21/0", -1,
     1},
    {"100 KB block, 105 slots of 9 KB: 11 there, 94 in an 846 KB file", 0, 100,
     0x0300, 0, 105, 9216,
     "using 0 kb of conventional and 99 kb of extended memory,\n"
     "and 846 kb in file C:\\TMPAA.AAA\n",
     "0/11/94", 846 * 1024, 1},
    {"block smaller than a slot: a 0 KB block, no extended piece", 0, 4, 0x0300,
     0, 3, 4608,
     "using 0 kb of conventional memory, and 14 kb in file C:\\TMPAA.AAA\n",
     "0/0/3", 14 * 1024, 1},
    {"25 file slots of 4.5 KB make a 113 KB file", 0, NO_DRIVER, 0, 0, 25, 4608,
     "using 0 kb of conventional memory, and 113 kb in file C:\\TMPAA.AAA\n",
     "0/0/25", 113 * 1024, 0},
    {"empty store", 640, 15360, 0x0300, 0, 0, 4608,
     "using 0 kb of conventional memory\n", "0/0/0", -1, 0},
    {"driver older than 2.00 is not used", 0, 15360, 0x0199, 0, 4, 4608,
     "using 0 kb of conventional memory, and 18 kb in file C:\\TMPAA.AAA\n",
     "0/0/4", 18 * 1024, 0},
    {"driver 2.00 exactly is used", 0, 15360, 0x0200, 0, 4, 4608,
     "using 0 kb of conventional and 18 kb of extended memory\n", "0/4/0", -1,
     1},
    {"failed query: a 0 KB block, all slots in the file", 0, 15360, 0x0300,
     0x08, 2, 4608,
     "using 0 kb of conventional memory, and 9 kb in file C:\\TMPAA.AAA\n",
     "0/0/2", 9 * 1024, 1},
    {"odd-sized slots stay out of extended memory", 0, 15360, 0x0300, 0, 4,
     4607,
     "using 0 kb of conventional memory, and 18 kb in file C:\\TMPAA.AAA\n",
     "0/0/4", 18 * 1024, 0},
    {"all three tiers: the file piece on a line of its own", 20, 100, 0x0300, 0,
     30, 4608,
     "using 18 kb of conventional and 99 kb of extended memory,\n"
     "and 18 kb in file C:\\TMPAA.AAA\n",
     "4/22/4", 18 * 1024, 1},
    {"conventional and file only: one line", 20, NO_DRIVER, 0, 0, 6, 4608,
     "using 18 kb of conventional memory, and 9 kb in file C:\\TMPAA.AAA\n",
     "4/0/2", 9 * 1024, 0},
    {"700 slots are accepted", 640, 15360, 0x0300, 0, 700, 512,
     "using 350 kb of conventional memory\n", "700/0/0", -1, 0},
};

// Runs inside the body, before store_create. The test for NO_DRIVER has to come before the cast,
// which would turn -1 into a driver with 4294967295 KB.
void set_up_driver(int xms_kb, uint16_t version) {
    if (xms_kb == NO_DRIVER) {
        sim_xms_no_driver();
    } else {
        sim_xms_driver(version, static_cast<uint32_t>(xms_kb));
    }
}

class StoreTiers : public StoreTest {};

TEST_F(StoreTiers, SplitAndSummaryLine) {
    for (const SplitCase &c : SPLIT_CASES) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new tree, so the temporary file gets the same name, TMPAA.AAA,
        // every time and the expected summaries can spell it out.
        fresh_tree();
        setup.arena_kb = c.arena_kb;
        StoreRun result = run([&] {
            set_up_driver(c.xms_kb, c.xms_version);
            if (c.failing_function != 0) {
                // Set after the driver and before the store, so that the failure meets the calls
                // store_create makes.
                sim_xms_fail(c.failing_function, 0x80);
            }
            store_create(c.slot_count, c.slot_bytes);
            // Taken while the store is live. When no file was made, the size is expected to read
            // -1.
            sim_note(store_kinds() + " file " +
                     std::to_string(store_file_size(track_store.temp_name)) +
                     " blocks " + std::to_string(sim_xms_blocks_in_use()));
            // An explicit release, so that the block count noted next shows what store_release
            // itself gave back, apart from anything done at exit.
            store_release();
            sim_note(" released blocks " +
                     std::to_string(sim_xms_blocks_in_use()));
        });
        EXPECT_EQ(result.sim.status, 0) << result.sim.err;
        EXPECT_EQ(result.sim.out, c.summary);
        EXPECT_EQ(result.sim.err, "");
        EXPECT_EQ(result.sim.notes,
                  std::string(c.kinds) + " file " +
                      std::to_string(c.file_bytes) + " blocks " +
                      std::to_string(c.xms_blocks) + " released blocks 0");
        EXPECT_TRUE(result.leftovers.empty());
    }
}

// Sizes chosen so that slots land in all three tiers. The expected split is not listed: the test
// only requires a count above zero in each tier and the right total.
struct RoundTripCase {
    unsigned arena_kb;
    int xms_kb;
    int16_t slot_count;
    uint16_t slot_bytes;
};

// Every slot of every tier gives back exactly what was put, however often
// and in whatever order it is read.
TEST_F(StoreTiers, EverySlotOfEveryTierRoundTrips) {
    const RoundTripCase cases[] = {
        {64, 100, 60, 4608}, // 1.2 MB-like slots
        {96, 200, 80, 9216}, // 1.44 MB-like slots
        {16, 8, 40, 1024},
        {40, 32, 700, 512},
    };
    for (const RoundTripCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.slot_count) + " slots of " +
                     std::to_string(c.slot_bytes));
        fresh_tree();
        fresh_tree();
        setup.arena_kb = c.arena_kb;
        StoreRun result = run([&] {
            sim_xms_driver(0x0300, static_cast<uint32_t>(c.xms_kb));
            auto *buffer =
                static_cast<unsigned char *>(dos_alloc(c.slot_bytes));
            std::string expected(c.slot_bytes, '\0');
            store_create(c.slot_count, c.slot_bytes);
            sim_note(store_kinds());
            // All slots are written before any is read, so a put that spills into another slot
            // shows up as a bad read later.
            for (int i = 0; i < c.slot_count; ++i) {
                fill_pattern(buffer, c.slot_bytes, i);
                store_put(static_cast<int16_t>(i), buffer);
            }
            int bad = 0;
            for (int pass = 0; pass < 2; ++pass) {
                for (int k = 0; k < c.slot_count; ++k) {
                    // The first pass reads upwards and the second downwards, so with 60 slots the
                    // order is 0 to 59 and then 59 to 0. The second pass also shows that reading a
                    // slot does not use it up.
                    int i = pass == 0 ? k : c.slot_count - 1 - k;
                    // Wipes what the last read left. The second pass begins with the slot that
                    // ended the first, so without this a store_get that copied nothing would pass
                    // there.
                    std::memset(buffer, 0xA5, c.slot_bytes);
                    store_get(static_cast<int16_t>(i), buffer);
                    // The slot number is the pattern's tag, so the content of a different slot
                    // does not match.
                    fill_pattern(reinterpret_cast<uint8_t *>(expected.data()),
                                 c.slot_bytes, i);
                    if (std::memcmp(buffer, expected.data(), c.slot_bytes) !=
                        0) {
                        // Counted rather than asserted, because a failed assertion inside the run
                        // might not reach the test's report.
                        ++bad;
                    }
                }
            }
            sim_note(" bad " + std::to_string(bad));
        });
        EXPECT_EQ(result.sim.status, 0) << result.sim.err;
        // All three tiers hold slots.
        int memory = -1, xms = -1, file = -1, bad = -1;
        // The notes read like "a/b/c bad n". All four numbers must parse before the checks below
        // use them, hence ASSERT, which also ends the remaining cases.
        ASSERT_EQ(std::sscanf(result.sim.notes.c_str(), "%d/%d/%d bad %d",
                              &memory, &xms, &file, &bad),
                  4)
            << result.sim.notes;
        EXPECT_GT(memory, 0);
        EXPECT_GT(xms, 0);
        EXPECT_GT(file, 0);
        EXPECT_EQ(memory + xms + file, c.slot_count);
        EXPECT_EQ(bad, 0);
        EXPECT_TRUE(result.leftovers.empty());
        EXPECT_EQ(result.xms_blocks_left, 0);
    }
}

TEST_F(StoreTiers, TooManySlotsRefusedBeforeTheLiveStoreIsTouched) {
    setup.arena_kb = 20;
    // Static, so that the exit handler below can use it without a capture.
    static std::string file_name;
    StoreRun result = run([&] {
        sim_xms_driver(0x0300, 100);
        store_create(30, 4608);
        // Copied while the store is live, so the handler looks for the file by its original name
        // even if the store has cleared its own copy.
        file_name = track_store.temp_name;
        // Registered after the store's release, so it runs before it.
        dos_atexit([] {
            sim_note(store_kinds() + " handle " +
                     std::to_string(track_store.xms_handle != 0) + " file " +
                     std::to_string(store_file_size(file_name.c_str())));
        });
        // One more than the 700 slots that the split test shows being accepted. The refusal ends
        // the program, so the handler above sees the first store as the failed call left it.
        store_create(701, 4608);
        // The exact comparison of the notes below fails if store_create ever returns here.
        sim_note("not reached");
    });
    EXPECT_EQ(result.sim.status, 255);
    EXPECT_EQ(result.sim.err, "\nFLOPDUP: Too many memory blocks needed\n");
    EXPECT_EQ(result.sim.notes,
              "4/22/4 handle 1 file " + std::to_string(18 * 1024));
    // The exit path still gives everything back.
    EXPECT_TRUE(result.leftovers.empty());
    EXPECT_EQ(result.xms_blocks_left, 0);
}

TEST_F(StoreTiers, ReleaseIsIdempotent) {
    setup.arena_kb = 20;
    StoreRun result = run([] {
        sim_xms_driver(0x0300, 100);
        // Two releases before any store exists: they must do nothing, and must not spoil the store
        // created next.
        store_release();
        store_release();
        store_create(30, 4608);
        // Kept because the release empties temp_name, and the file's absence has to be checked
        // under its old name.
        std::string file = track_store.temp_name;
        // The second round releases a store already released, and must note exactly the same state
        // as the first.
        for (int round = 0; round < 2; ++round) {
            store_release();
            sim_note(store_kinds() + " handle " +
                     std::to_string(track_store.xms_handle) + " open " +
                     std::to_string(track_store.temp_handle != STORE_NO_FILE) +
                     " name '" + track_store.temp_name + "' file " +
                     std::to_string(store_file_size(file.c_str())) +
                     " blocks " + std::to_string(sim_xms_blocks_in_use()) +
                     "\n");
        }
        // Every conventional block came back: a new store gets them all.
        store_create(30, 4608);
        sim_note(store_kinds());
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.err, "");
    const std::string released =
        "0/0/0 handle 0 open 0 name '' file -1 blocks 0\n";
    EXPECT_EQ(result.sim.notes, released + released + "4/22/4");
    const std::string summary = "using 18 kb of conventional and 99 kb of "
                                "extended memory,\nand 18 kb in file "
                                "C:\\TMPAA.AAA\n";
    EXPECT_EQ(result.sim.out, summary + summary);
    EXPECT_TRUE(result.leftovers.empty());
    EXPECT_EQ(result.xms_blocks_left, 0);
}

// With memory, extended memory and the disk each just large enough for one
// store, a second store_create on a live store can only come out the same
// when it gave back the old blocks, block and file before taking anything.
TEST_F(StoreTiers, CreateOnALiveStoreGivesBackFirst) {
    setup.arena_kb = 20;
    StoreRun result = run([this] {
        sim_xms_driver(0x0300, 100);
        store_create(30, 4608);
        sim_note(store_kinds() + " " + track_store.temp_name + "\n");
        store_create(30, 4608);
        sim_note(store_kinds() + " " + track_store.temp_name + " blocks " +
                 std::to_string(sim_xms_blocks_in_use()) + " files " +
                 store_listing(c_dir()) + "\n");
        // Another geometry in the same run.
        store_create(20, 9216);
        sim_note(store_kinds() + " blocks " +
                 std::to_string(sim_xms_blocks_in_use()) + " files " +
                 store_listing(c_dir()));
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes, "4/22/4 C:\\TMPAA.AAA\n"
                                "4/22/4 C:\\TMPAA.AAA blocks 1 files "
                                "TMPAA.AAA\n"
                                "2/11/7 blocks 1 files TMPAA.AAA");
    EXPECT_TRUE(result.leftovers.empty());
    EXPECT_EQ(result.xms_blocks_left, 0);
}

TEST_F(StoreTiers, ReleaseAtTheNormalExit) {
    setup.arena_kb = 20;
    // The body returns without store_release, so the empty tree and the zero block count below
    // depend on the release done at exit.
    StoreRun result = run([] {
        sim_xms_driver(0x0300, 100);
        store_create(30, 4608);
        sim_note(store_kinds());
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes, "4/22/4");
    EXPECT_TRUE(result.leftovers.empty());
    EXPECT_EQ(result.xms_blocks_left, 0);
}

} // namespace
