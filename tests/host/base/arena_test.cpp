// The conventional-memory arena: exhaustion, reuse of freed memory of any
// size, and real-mode addresses in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"

namespace {

// Takes blocks of `bytes` until the arena refuses one.
std::vector<void *> exhaust(uint16_t bytes) {
    // Stops at the first null, so the arena's last call on return is a refused allocation, and the
    // caller can still read the DOS error it left. Blocks are listed in the order they were handed
    // out, which lets tests pick neighbours by index.
    std::vector<void *> blocks;
    while (void *block = dos_alloc(bytes)) {
        blocks.push_back(block);
    }
    return blocks;
}

// The pointers stay in the caller's vector after this and must not be used again.
void free_all(const std::vector<void *> &blocks) {
    for (void *block : blocks) {
        dos_free(block);
    }
}

TEST(Arena, FailsWhenExhaustedAndSetsTheDosError) {
    host_memory_init(16);
    // 1000 bytes take 63 paragraphs and one of header: 16 blocks of 1 KB.
    std::vector<void *> blocks = exhaust(1000);
    EXPECT_EQ(blocks.size(), 16u);
    // The error comes from the refused allocation that ended exhaust, so it is read before any
    // further DOS call.
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INSUFFICIENT_MEMORY);
    EXPECT_EQ(dos_alloc(1), nullptr);
    free_all(blocks);
}

TEST(Arena, BlocksAreDisjointAndKeepTheirContents) {
    // This test never frees its odd blocks. The next one is unaffected because it sets up its own
    // arena with host_memory_init.
    host_memory_init(64);
    std::vector<void *> blocks = exhaust(3000);
    ASSERT_GT(blocks.size(), 10u);
    // A block takes 188 paragraphs and a header, 3024 bytes, so 64 KB gives 21 of them. Each index
    // plus one therefore fits in a byte and marks its block uniquely.
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::memset(blocks[i], static_cast<int>(i + 1), 3000);
    }
    for (size_t i = 0; i < blocks.size(); i += 2) {
        dos_free(blocks[i]);
    }
    // Each freed hole of 3024 bytes has room for two blocks of 1024, so the new blocks lie right
    // between the ones still in use.
    std::vector<void *> again = exhaust(1000);
    for (void *block : again) {
        std::memset(block, 0xEE, 1000);
    }
    // Only the odd blocks are still owned. A byte that is not i + 1 means that a header or a new
    // block, filled with 0xEE, ran into a neighbour.
    for (size_t i = 1; i < blocks.size(); i += 2) {
        const auto *bytes = static_cast<const unsigned char *>(blocks[i]);
        for (size_t b = 0; b < 3000; ++b) {
            ASSERT_EQ(bytes[b], i + 1) << "block " << i << " byte " << b;
        }
    }
}

TEST(Arena, FreedMemoryServesRequestsOfAnySize) {
    host_memory_init(64);
    std::vector<void *> tracks = exhaust(9216);
    ASSERT_FALSE(tracks.empty());
    free_all(tracks);
    // Another geometry: smaller blocks fill the same memory...
    std::vector<void *> small = exhaust(4608);
    // With headers, 9232 bytes go 7 times into 64 KB and 4624 bytes go 14 times, so the bound is
    // met exactly. Memory kept in track-sized pieces would still pass here; the single large block
    // below is what needs merging.
    EXPECT_GE(small.size(), 2 * tracks.size());
    free_all(small);
    // ...and once all is free, one block can take nearly all of it.
    void *whole = dos_alloc(64 * 1024 - 16);
    // 65520 bytes and a 16-byte header are the whole 64 KB, so this works only if all the freed
    // blocks have joined into one run.
    EXPECT_NE(whole, nullptr);
    dos_free(whole);
}

TEST(Arena, NeighboursMergeWhenFreedInAnyOrder) {
    host_memory_init(16);
    std::vector<void *> blocks = exhaust(1000); // 16 blocks of 1 KB
    ASSERT_EQ(blocks.size(), 16u);
    // Blocks 5, 7 and then 6: one free run of 3 KB in the middle.
    dos_free(blocks[5]);
    dos_free(blocks[7]);
    // 2000 bytes need 2016 with the header, while the two holes have 1024 each and block 6 still
    // separates them.
    EXPECT_EQ(dos_alloc(2000), nullptr);
    // This free has to join with the hole before it and the one after it at once.
    dos_free(blocks[6]);
    // 3056 bytes and the header are exactly the 3072 bytes of the run, so it must start where
    // block 5 did and leave nothing over for the last request.
    void *joined = dos_alloc(3 * 1024 - 16);
    EXPECT_EQ(joined, blocks[5]);
    EXPECT_EQ(dos_alloc(1), nullptr);
}

TEST(Arena, IgnoresWhatIsNotAnAllocatedBlock) {
    host_memory_init(16);
    void *block = dos_alloc(100);
    ASSERT_NE(block, nullptr);
    int outside = 0;
    dos_free(nullptr);
    dos_free(&outside);
    // Sixteen bytes on is still a paragraph boundary, so a check of the alignment alone would not
    // refuse this pointer.
    dos_free(static_cast<char *>(block) + 16); // inside the block
    dos_free(block);
    dos_free(block); // twice
    std::vector<void *> blocks = exhaust(1000);
    // The full count shows that the ignored calls neither lost memory nor entered a block as free
    // twice.
    EXPECT_EQ(blocks.size(), 16u);
    free_all(blocks);
}

TEST(Arena, ZeroBytesStillGivesDistinctBlocks) {
    host_memory_init(1);
    void *first = dos_alloc(0);
    void *second = dos_alloc(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

TEST(Arena, NoMemoryAtAll) {
    host_memory_init(0);
    EXPECT_EQ(dos_alloc(1), nullptr);
    // 0040:0000 is linear 0x400, where an arena of any size begins; with none, even that address
    // names nothing.
    EXPECT_EQ(dos_pointer(0x00400000), nullptr);
}

TEST(RealAddress, RoundTripsForEveryBlockAndIsNeverZero) {
    host_memory_init(640);
    std::vector<void *> blocks = exhaust(9216);
    ASSERT_GT(blocks.size(), 60u);
    for (void *block : blocks) {
        uint32_t address = dos_real_address(block);
        // Zero is the answer for a pointer without a real-mode address, so no block may have it.
        EXPECT_NE(address, 0u);
        EXPECT_EQ(address & 0xFFFF, 0u) << "blocks start on a paragraph";
        EXPECT_EQ(dos_pointer(address), block);
        // The last byte of the block too.
        char *last = static_cast<char *>(block) + 9215;
        EXPECT_EQ(dos_pointer(dos_real_address(last)), last);
    }
}

TEST(RealAddress, OtherFormsOfTheSameLinearAddressNameTheSameByte) {
    host_memory_init(640);
    char *block = static_cast<char *>(dos_alloc(100));
    uint32_t address = dos_real_address(block + 5);
    uint32_t segment = address >> 16;
    uint32_t offset = address & 0xFFFF;
    ASSERT_LT(offset, 16u);
    // A segment step is 16 bytes, so one segment less and 16 more in the offset reach the same
    // byte: S:0005 becomes S-1:0015 in hex.
    uint32_t other = (segment - 1) << 16 | (offset + 16);
    EXPECT_EQ(dos_pointer(other), block + 5);
}

TEST(RealAddress, TheTopOfAFullMegabyteKeepsAnAddress) {
    host_memory_init(1024);
    std::vector<void *> large = exhaust(60000);
    std::vector<void *> small = exhaust(1); // fill up to the very top
    ASSERT_FALSE(small.empty());
    char *last = static_cast<char *>(small.back()) + 15;
    uint32_t address = dos_real_address(last);
    // A full megabyte from 0x400 ends at linear 0x1003FF. Segments stop at FFFF, so bytes near the
    // top need an offset above 15; the very last one is FFFF:040F.
    EXPECT_EQ(address >> 16, 0xFFFFu);
    EXPECT_EQ(dos_pointer(address), last);
}

TEST(RealAddress, OutsideTheArenaThereIsNone) {
    host_memory_init(640);
    int local = 0;
    std::vector<char> heap(16);
    EXPECT_EQ(dos_real_address(&local), 0u);
    EXPECT_EQ(dos_real_address(heap.data()), 0u);
    EXPECT_EQ(dos_real_address(nullptr), 0u);
    EXPECT_EQ(dos_pointer(0), nullptr);
    // Linear 0x3F0 + 0xF = 0x3FF, one byte before the start at 0x400. The end is 0x400 + 640 KB =
    // 0xA0400, hence A040:0000 below.
    EXPECT_EQ(dos_pointer(0x003F000F), nullptr); // just below the arena
    EXPECT_EQ(dos_pointer(0xFFFF000F), nullptr); // above 640 KB
    EXPECT_EQ(dos_pointer(0xA0400000), nullptr); // just past the end
    EXPECT_NE(dos_pointer(0xA03F000F), nullptr); // the last byte
}

TEST(ArenaRange, CoversOnlyRangesInsideTheArena) {
    host_memory_init(64);
    char *block = static_cast<char *>(dos_alloc(1024));
    uint32_t address = dos_real_address(block);
    EXPECT_EQ(host_arena_range(address, 1024), block);
    uint32_t end_segment = (0x400 + 64 * 1024) / 16;
    // The end segment is (1024 + 65536) / 16 = 0x1040, so the last paragraph is 103F:0000. Its 16
    // bytes fit, and a 17th would be past the end.
    EXPECT_NE(host_arena_range((end_segment - 1) << 16, 16), nullptr);
    EXPECT_EQ(host_arena_range((end_segment - 1) << 16, 17), nullptr);
    EXPECT_EQ(host_arena_range(0, 16), nullptr);
    // Start plus this length wraps in 32 bits to just below the start, so an end computed that way
    // would wrongly look like it lies inside the arena.
    EXPECT_EQ(host_arena_range(address, 0xFFFFFFFF), nullptr);
}

} // namespace
