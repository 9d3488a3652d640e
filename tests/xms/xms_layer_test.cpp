// The XMS access layer against the simulated driver, which runs the host's
// driver core: version checks, the error codes of every failure, the hook,
// and moves that copy exactly the bytes asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "sim_xms.h"
#include "support/diskettes.h"
#include "xms/xms.h"

namespace {

// Codes handed to record_hook, in call order. The tests share this vector, so SetUp and the loop
// in the init test empty it first. Comparing the whole vector then proves how often the hook ran
// and in what order, not just with which code.
std::vector<uint16_t> hook_calls;

void record_hook(uint16_t code) {
    hook_calls.push_back(code);
}

// A fresh layer over a fresh 3.00 driver of `pool_kb` KB, with a small arena
// for the conventional side of the moves.
class XmsLayer : public ::testing::Test {
  protected:
    // The driver has to be in place before xms_init, whose result depends on the driver it finds.
    // A failed ASSERT here keeps the test body from running. The figures in the tests build on the
    // 1024 KB pool.
    void SetUp() override {
        host_memory_init(64);
        xms_state = XmsState{};
        hook_calls.clear();
        sim_xms_driver(0x0300, 1024);
        ASSERT_EQ(xms_init(), XMS_OK);
    }

    // A buffer in conventional memory and its real-mode address.
    uint8_t *conventional(uint16_t bytes) {
        auto *block = static_cast<uint8_t *>(dos_alloc(bytes));
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_NE(block, nullptr);
        return block;
    }
};

// One driver setup and the xms_init result it must give; `version` is not used when `installed` is
// false.
struct InitCase {
    const char *what;
    bool installed;
    uint16_t version;
    uint16_t expected;
};

// A plain TEST, since the fixture's SetUp insists on an xms_init that succeeds. The cases 0x0199
// and 0x0200 pin the lowest accepted version from both sides.
TEST(XmsInit, ResultFollowsDriverAndVersion) {
    const InitCase cases[] = {
        {"no driver", false, 0x0300, XMS_NO_DRIVER},
        {"version 1.99", true, 0x0199, XMS_OLD_VERSION},
        {"version 0.00", true, 0x0000, XMS_OLD_VERSION},
        {"version 2.00 exactly", true, 0x0200, XMS_OK},
        {"version 3.00", true, 0x0300, XMS_OK},
    };
    for (const InitCase &c : cases) {
        SCOPED_TRACE(c.what);
        xms_state = XmsState{};
        hook_calls.clear();
        xms_set_error_hook(record_hook);
        if (c.installed) {
            sim_xms_driver(c.version, 1024);
        } else {
            sim_xms_no_driver();
        }
        EXPECT_EQ(xms_init(), c.expected);
        EXPECT_EQ(xms_last_error(), c.expected);
        EXPECT_TRUE(hook_calls.empty()) << "xms_init never calls the hook";
    }
}

TEST_F(XmsLayer, QueryGivesLargestFreeBlock) {
    EXPECT_EQ(xms_query_free(), 1024);
    uint16_t handle = xms_alloc(1000);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(xms_query_free(), 24);
    EXPECT_EQ(xms_last_error(), 0);
}

TEST_F(XmsLayer, FailedQueryGivesZeroAndTheDriversCode) {
    xms_set_error_hook(record_hook);
    // Arms one failure of function 08h, the free memory query, so the second query below reaches
    // the full pool again.
    sim_xms_fail(0x08, 0x81, 1);
    EXPECT_EQ(xms_query_free(), 0);
    EXPECT_EQ(xms_last_error(), 0x81);
    EXPECT_EQ(hook_calls, std::vector<uint16_t>{0x81});
    // The next good call resets the error.
    EXPECT_EQ(xms_query_free(), 1024);
    EXPECT_EQ(xms_last_error(), 0);
}

// A full pool counts as a failed query, so a result of 0 comes with a code that tells this case
// (A0) from a driver fault.
TEST_F(XmsLayer, QueryOfAFullPoolFailsWithA0) {
    ASSERT_NE(xms_alloc(1024), 0);
    EXPECT_EQ(xms_query_free(), 0);
    EXPECT_EQ(xms_last_error(), 0xA0);
}

TEST_F(XmsLayer, AllocationErrors) {
    xms_set_error_hook(record_hook);
    // One KB more than the pool holds.
    EXPECT_EQ(xms_alloc(1025), 0);
    EXPECT_EQ(xms_last_error(), 0xA0);
    // Zero KB blocks are granted, each with a handle of its own, until the
    // driver's 32 handles are all given out.
    std::vector<uint16_t> handles;
    for (int i = 0; i < 32; ++i) {
        uint16_t handle = xms_alloc(0);
        ASSERT_NE(handle, 0) << "block " << i;
        EXPECT_EQ(std::count(handles.begin(), handles.end(), handle), 0);
        handles.push_back(handle);
    }
    // The zero KB blocks used no memory, so this 33rd request fails for want of a handle (A1), not
    // of space (A0).
    EXPECT_EQ(xms_alloc(0), 0);
    EXPECT_EQ(xms_last_error(), 0xA1);
    // Two entries: the 32 granted requests in between did not call the hook.
    EXPECT_EQ(hook_calls, (std::vector<uint16_t>{0xA0, 0xA1}));
    // Giving back one handle is enough for the next request to succeed.
    EXPECT_EQ(xms_free(handles[7]), 0);
    EXPECT_NE(xms_alloc(16), 0);
}

TEST_F(XmsLayer, ZeroKbRequestReachesTheDriver) {
    // The armed code can only come back if the layer passes the request on instead of answering a
    // size of zero by itself.
    sim_xms_fail(0x09, 0xA0, 1);
    EXPECT_EQ(xms_alloc(0), 0);
    EXPECT_EQ(xms_last_error(), 0xA0);
    EXPECT_NE(xms_alloc(0), 0);
    EXPECT_EQ(sim_xms_blocks_in_use(), 1);
}

TEST_F(XmsLayer, FreeingABadHandleFailsWithA2) {
    uint16_t handle = xms_alloc(4);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(xms_free(handle), 0);
    EXPECT_EQ(sim_xms_blocks_in_use(), 0);
    // A handle already freed, the 0 that xms_alloc returns on failure, and a number that was never
    // given out. xms_free returns the code itself, unlike xms_alloc.
    for (uint16_t bad : {handle, uint16_t{0}, uint16_t{999}}) {
        EXPECT_EQ(xms_free(bad), 0xA2) << bad;
        EXPECT_EQ(xms_last_error(), 0xA2);
    }
}

TEST_F(XmsLayer, FreedSpaceServesTheNextBlockOnlyWhereItIsContiguous) {
    // Replaces the fixture's driver with one that three blocks of 100 KB fill exactly; the layer
    // is initialised again for it.
    sim_xms_driver(0x0300, 300);
    ASSERT_EQ(xms_init(), XMS_OK);
    uint16_t first = xms_alloc(100);
    uint16_t middle = xms_alloc(100);
    uint16_t last = xms_alloc(100);
    ASSERT_TRUE(first != 0 && middle != 0 && last != 0);
    EXPECT_EQ(xms_query_free(), 0);
    EXPECT_EQ(xms_free(first), 0);
    EXPECT_EQ(xms_free(last), 0);
    // 200 KB are free, in two pieces of 100.
    EXPECT_EQ(xms_query_free(), 100);
    EXPECT_EQ(xms_alloc(150), 0);
    EXPECT_EQ(xms_last_error(), 0xA0);
    // The middle block joins both free pieces into one of 300 KB, so the 150 KB refused above now
    // fit and leave 150.
    EXPECT_EQ(xms_free(middle), 0);
    EXPECT_EQ(xms_query_free(), 300);
    EXPECT_NE(xms_alloc(150), 0);
    EXPECT_EQ(xms_query_free(), 150);
}

TEST_F(XmsLayer, MovesCopyExactlyTheBytesAskedFor) {
    uint16_t handle = xms_alloc(2);
    ASSERT_NE(handle, 0);
    uint8_t *out = conventional(2048);
    uint8_t *in = conventional(2048);
    const std::vector<uint8_t> bytes = pattern(2048, 3);
    std::memcpy(out, bytes.data(), 2048);
    std::memset(in, 0xEE, 2048);
    // The whole block, then 100 bytes at offset 1000 over it.
    ASSERT_EQ(xms_move_to_emb(handle, 0, dos_real_address(out), 2048), 0);
    // Only the start of `out` changes, and it goes to block offset 1000, so bytes 1000 to 1099 of
    // the block become 0x55.
    std::memset(out, 0x55, 100);
    ASSERT_EQ(xms_move_to_emb(handle, 1000, dos_real_address(out), 100), 0);
    ASSERT_EQ(xms_move_from_emb(handle, 0, dos_real_address(in), 2048), 0);
    for (int i = 0; i < 2048; ++i) {
        uint8_t expected =
            i >= 1000 && i < 1100 ? 0x55 : bytes[static_cast<size_t>(i)];
        ASSERT_EQ(in[i], expected) << "byte " << i;
    }
    // A read of a part lands at the given address and nowhere else.
    std::memset(in, 0xEE, 2048);
    // Offset 998 straddles the edge of the overwritten part: two pattern bytes, then two of 0x55.
    // in[9] and in[14] are the neighbours that must keep 0xEE.
    ASSERT_EQ(xms_move_from_emb(handle, 998, dos_real_address(in + 10), 4), 0);
    EXPECT_EQ(in[9], 0xEE);
    EXPECT_EQ(in[10], bytes[998]);
    EXPECT_EQ(in[11], bytes[999]);
    EXPECT_EQ(in[12], 0x55);
    EXPECT_EQ(in[13], 0x55);
    EXPECT_EQ(in[14], 0xEE);
    // An offset equal to the block's size is accepted when no bytes are to be moved.
    EXPECT_EQ(xms_move_to_emb(handle, 2048, dos_real_address(out), 0), 0);
}

// One move that must fail. An `address` of -2 stands for the start of the arena's last 32 bytes,
// which is known only at run time.
struct MoveCase {
    const char *what;
    bool to_block; // xms_move_to_emb, else xms_move_from_emb
    int handle;    // -1: the good block, else this handle
    uint32_t emb_offset;
    int address; // -1: a good buffer, else this real-mode address
    uint32_t length;
    uint16_t expected;
};

// The code depends on the side at fault: handle 77 gives A5 as destination but A3 as source. The
// lengths are even except in the odd length cases, so the intended check is the one that fails.
// With a 1 KB block, 1000 + 26 = 1026 runs 2 bytes past its end.
TEST_F(XmsLayer, BadMovesFailWithTheirCodesAndTouchNothing) {
    const MoveCase cases[] = {
        {"odd length", true, -1, 0, -1, 3, 0xA7},
        {"odd length out", false, -1, 0, -1, 1, 0xA7},
        {"unknown destination block", true, 77, 0, -1, 2, 0xA5},
        {"unknown source block", false, 77, 0, -1, 2, 0xA3},
        {"destination offset past the block", true, -1, 1026, -1, 2, 0xA6},
        {"source offset past the block", false, -1, 1026, -1, 2, 0xA4},
        {"source address outside memory", true, -1, 0, 0, 2, 0xA4},
        {"destination address outside memory", false, -1, 0, 0, 2, 0xA6},
        {"longer than the rest of the block", true, -1, 1000, -1, 26, 0xA7},
        {"longer than the rest read", false, -1, 1000, -1, 26, 0xA7},
        {"past the end of conventional memory", true, -1, 0, -2, 64, 0xA7},
    };
    uint16_t block = xms_alloc(1);
    ASSERT_NE(block, 0);
    uint8_t *buffer = conventional(64);
    std::memset(buffer, 0x11, 64);
    // Marks the block with 0x11 while each case refills the buffer with 0x22, so a stray copy in
    // either direction shows up.
    ASSERT_EQ(xms_move_to_emb(block, 0, dos_real_address(buffer), 64), 0);
    // The last 32 bytes of the arena, so that 64 bytes run past its end.
    uint8_t *last_byte = buffer;
    // dos_real_address gives 0 for a pointer outside the arena, which ends the walk on the last
    // byte inside it.
    while (dos_real_address(last_byte + 1) != 0) {
        ++last_byte;
    }
    uint32_t arena_top = dos_real_address(last_byte - 31);
    xms_set_error_hook(record_hook);
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(c.what);
        hook_calls.clear();
        std::memset(buffer, 0x22, 64);
        uint16_t handle =
            c.handle < 0 ? block : static_cast<uint16_t>(c.handle);
        uint32_t address = c.address == -1   ? dos_real_address(buffer)
                           : c.address == -2 ? arena_top
                                             : static_cast<uint32_t>(c.address);
        uint16_t status =
            c.to_block
                ? xms_move_to_emb(handle, c.emb_offset, address, c.length)
                : xms_move_from_emb(handle, c.emb_offset, address, c.length);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(xms_last_error(), c.expected);
        EXPECT_EQ(hook_calls, std::vector<uint16_t>{c.expected});
        // Catches a failed read that still wrote to the buffer; the block is read back once, after
        // all the cases.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(buffer[i], 0x22) << "buffer byte " << i;
        }
    }
    xms_set_error_hook(nullptr);
    ASSERT_EQ(xms_move_from_emb(block, 0, dos_real_address(buffer), 64), 0);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(buffer[i], 0x11) << "block byte " << i;
    }
}

TEST_F(XmsLayer, UnknownFunctionAnswers80) {
    XmsRegisters regs{};
    regs.ax = 0x0C00; // lock extended memory block: not offered
    // A valid handle, so the failure is due to the function number alone.
    regs.dx = xms_alloc(1);
    dos_xms_call(xms_state.xms_entry, regs);
    EXPECT_EQ(regs.ax, 0);
    // The error code is in BL, hence the mask on BX.
    EXPECT_EQ(regs.bx & 0xFF, 0x80);
}

TEST_F(XmsLayer, VersionFunctionReportsVersionRevisionAndNoHma) {
    XmsRegisters regs{};
    regs.ax = 0x0000;
    // Set to a nonzero value so that the 0 expected below must come from the driver.
    regs.dx = 0xFFFF;
    dos_xms_call(xms_state.xms_entry, regs);
    EXPECT_EQ(regs.ax, 0x0300);
    EXPECT_NE(regs.bx, 0);
    EXPECT_EQ(regs.dx, 0);
}

TEST_F(XmsLayer, QueryReportsTotalFreeInDx) {
    ASSERT_NE(xms_alloc(24), 0);
    XmsRegisters regs{};
    regs.ax = 0x0800;
    dos_xms_call(xms_state.xms_entry, regs);
    // AX holds the largest free block and DX the total. They agree at 1024 - 24 = 1000 because the
    // free space is in one piece.
    EXPECT_EQ(regs.ax, 1000);
    EXPECT_EQ(regs.dx, 1000);
    EXPECT_EQ(regs.bx & 0xFF, 0);
}

TEST_F(XmsLayer, HookSeesEveryFailureUntilReplaced) {
    xms_set_error_hook(record_hook);
    EXPECT_EQ(xms_free(999), 0xA2);
    EXPECT_EQ(xms_alloc(5000), 0);
    // Without a hook the next failure still returns its code but is not recorded, so three
    // failures leave two entries.
    xms_set_error_hook(nullptr);
    EXPECT_EQ(xms_free(999), 0xA2);
    EXPECT_EQ(hook_calls, (std::vector<uint16_t>{0xA2, 0xA0}));
}

} // namespace
