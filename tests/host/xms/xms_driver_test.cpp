// The host's XMS driver: its FLOPDUP_XMS_KB setting (size, no driver, a
// malformed value), version 3.00, and moves between the real arena and a
// block. Each case runs in a child, as the setting is read once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/host.h"
#include "dos/dos.h"
#include "support/child.h"

namespace {

// Runs one driver function and hands back the registers as the driver left them. The function
// number goes in AH with AL zero, so 0x09 is sent as AX 0900h; registers not given here start at
// zero.
XmsRegisters call(uint8_t function, uint16_t dx = 0,
                  const void *ds_si = nullptr) {
    XmsRegisters regs{};
    regs.ax = static_cast<uint16_t>(function << 8);
    regs.dx = dx;
    regs.ds_si = ds_si;
    dos_xms_call(dos_xms_entry_address(), regs);
    return regs;
}

// What the driver reports under FLOPDUP_XMS_KB = `setting` (null: unset):
// "installed AL, version AX, largest AX, total DX" or the fatal message.
ChildResult driver_under(const char *setting) {
    return child_run([setting] {
        if (setting == nullptr) {
            unsetenv("FLOPDUP_XMS_KB");
        } else {
            setenv("FLOPDUP_XMS_KB", setting, 1);
        }
        uint8_t installed = dos_xms_installation_check();
        std::string note = "AL " + std::to_string(installed);
        // 0x80 is the 128 in the expected notes. The driver is called only in this branch, since a
        // call with no driver ends the process.
        if (installed == 0x80) {
            XmsRegisters version = call(0x00);
            XmsRegisters free = call(0x08);
            // AX carries the version with its major number in the high byte: 3.00 is 0300h, noted
            // as 768.
            note += " version " + std::to_string(version.ax) + " largest " +
                    std::to_string(free.ax) + " total " +
                    std::to_string(free.dx);
        } else {
            note += " entry " + std::to_string(dos_xms_entry_address());
        }
        // The note is sent only after the last driver call, so a run that ends on a bad setting
        // leaves the notes empty.
        child_note(note);
    });
}

struct SettingCase {
    const char *setting;
    const char *notes;
};

TEST(HostXmsDriver, SizeFromTheSetting) {
    const SettingCase cases[] = {
        {nullptr, "AL 128 version 768 largest 15360 total 15360"},
        {"100", "AL 128 version 768 largest 100 total 100"},
        {"65535", "AL 128 version 768 largest 65535 total 65535"},
        {"0", "AL 0 entry 0"},
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
        ChildResult result = driver_under(c.setting);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.notes, c.notes);
    }
}

TEST(HostXmsDriver, MalformedSettingIsFatalAndNamed) {
    // In turn: no digits, a trailing letter, a sign, a leading blank, one more than 16 bits can
    // hold, and an exponent. None may be read in part, as 12 or 1 would be.
    for (const char *setting : {"", "12x", "-1", " 5", "65536", "1e3"}) {
        SCOPED_TRACE(setting);
        ChildResult result = driver_under(setting);
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(result.notes, "");
        EXPECT_EQ(result.err, std::string("\nFLOPDUP: Bad setting "
                                          "FLOPDUP_XMS_KB=\"") +
                                  setting +
                                  "\": it must be a number from 0 to 65535\n");
    }
}

TEST(HostXmsDriver, MovesBetweenArenaAndBlock) {
    ChildResult result = child_run([] {
        setenv("FLOPDUP_XMS_KB", "64", 1);
        host_memory_init(64);
        auto *out = static_cast<uint8_t *>(dos_alloc(4096));
        auto *in = static_cast<uint8_t *>(dos_alloc(4096));
        // The pattern repeats every 256 bytes and starts with 5Ah. As the target buffer is
        // cleared, a move that copies nothing makes the comparison fail.
        for (int i = 0; i < 4096; ++i) {
            out[i] = static_cast<uint8_t>(i ^ 0x5A);
        }
        std::memset(in, 0, 4096);
        dos_xms_installation_check();
        XmsRegisters allocated = call(0x09, 64);
        uint16_t handle = allocated.dx;
        // The fields are length, source handle and offset, then destination handle and offset.
        // Handle 0 makes the offset a real-mode address. The move ends exactly at the block's end:
        // 61440 + 4096 = 65536 bytes, or 64 KB.
        XmsMove move{4096, 0, dos_real_address(out), handle, 60 * 1024};
        XmsRegisters to_block = call(0x0B, 0, &move);
        move = XmsMove{4096, handle, 60 * 1024, 0, dos_real_address(in)};
        XmsRegisters from_block = call(0x0B, 0, &move);
        bool same = std::memcmp(in, out, 4096) == 0;
        // Two bytes more than the block holds from there.
        move = XmsMove{4098, handle, 60 * 1024, 0, dos_real_address(in)};
        // Here 61440 + 4098 = 65538 passes the end of the block. The error code comes back in BL,
        // hence the mask on BX in the note.
        XmsRegisters too_long = call(0x0B, 0, &move);
        XmsRegisters freed = call(0x0A, handle);
        child_note(std::to_string(allocated.ax) + " " +
                   std::to_string(to_block.ax) + " " +
                   std::to_string(from_block.ax) + " " + std::to_string(same) +
                   " " + std::to_string(too_long.bx & 0xFF) + " " +
                   std::to_string(freed.ax));
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.notes, "1 1 1 1 167 1"); // 167 is A7h
}

// Address space of the process in KB.
long mapped_kb() {
    // The first number in statm is the total program size in pages. With pages of 4096 bytes each
    // counts as 4 KB; if nothing can be read the result is 0.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory is taken block by block: a driver of 15 MB holds nothing until a
// block is allocated, and then only about that block's size.
TEST(HostXmsDriver, MemoryTakenOnlyForTheBlocksAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator maps memory of its own";
#endif
    ChildResult result = child_run([] {
        unsetenv("FLOPDUP_XMS_KB");
        long at_start = mapped_kb();
        dos_xms_installation_check();
        call(0x00);
        call(0x08);
        // A block of zero KB still yields a handle. It is taken before the second reading, so its
        // cost counts towards the idle driver's share.
        uint16_t empty = call(0x09, 0).dx;
        long before_block = mapped_kb();
        uint16_t small = call(0x09, 1).dx;
        long with_small = mapped_kb();
        call(0x09, 4096);
        long with_large = mapped_kb();
        call(0x0A, empty);
        call(0x0A, small);
        // Each comparison prints as 1 or 0. A driver that mapped its 15360 KB at the start would
        // fail the first, and the 4096 KB block must add at least its own size but less than twice
        // that.
        child_note(std::to_string(before_block - at_start < 1024) + " " +
                   std::to_string(with_small - before_block < 1024) + " " +
                   std::to_string(with_large - with_small >= 4096 &&
                                  with_large - with_small < 8192));
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.notes, "1 1 1");
}

TEST(HostXmsDriver, CallWithoutADriverIsFatal) {
    ChildResult result = child_run([] {
        setenv("FLOPDUP_XMS_KB", "0", 1);
        XmsRegisters regs{};
        // The high word is the segment and the low word the offset, which the message shows as
        // 1234:5678. The note after the call proves, by its absence, that the call did not return.
        dos_xms_call(0x12345678, regs);
        child_note("returned");
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.notes, "");
    EXPECT_EQ(
        result.err,
        "\nFLOPDUP: XMS driver called at 1234:5678, where there is none\n");
}

} // namespace
