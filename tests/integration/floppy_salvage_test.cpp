// A source diskette with unreadable sectors in the floppy drive kind: the
// program's code over the real host layer, the drive the stand-in for the
// Linux floppy driver (fake_device.h) reached through the seam of the system
// calls, the questions answered on a pseudo-terminal. A read fails as the
// driver fails it (floppy.c, rw_interrupt: a request whose own sectors were
// transferred before the failing one succeeds, one that takes the failing
// sector in gets EIO), so S at the track's question must cost the unreadable
// sectors alone: the copy is checked byte for byte, and the report and the
// map in ddrescue's format against exactly those sectors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/host.h"
#include "copy/copy.h"
#include "dos/dos.h"
#include "fake_device.h"
#include "frontend/options.h"
#include "support/diskettes.h"
#include "support/fat_image.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace {

constexpr unsigned SECTOR = 512;
constexpr unsigned SPT = 18;

unsigned sector_index(unsigned cylinder, unsigned head, unsigned sector) {
    return (cylinder * 2 + head) * SPT + sector - 1;
}

std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes;
    read_file_bytes(path, bytes);
    return std::string(bytes.begin(), bytes.end());
}

TEST(FloppySalvage, UnreadableSectorsAloneAreLostAndNamed) {
    TempDir temp;
    std::string node = temp.file("fd0");
    std::string source = temp.file("source.img");
    std::string destination = temp.file("destination.img");
    std::string map = temp.file("floppy.map");
    ASSERT_TRUE(fat_image_make(source, 1440, "SALVAGE"));
    ASSERT_TRUE(fat_image_put(source, "DATA.BIN", pattern(900 * 1024, 31)));
    ASSERT_TRUE(fat_image_make(destination, 1440, "OLD LABEL"));
    std::vector<uint8_t> original;
    ASSERT_TRUE(read_file_bytes(source, original));

    std::vector<unsigned> bad = {sector_index(0, 1, 1), sector_index(0, 1, 2),
                                 sector_index(79, 1, 18)};
    for (unsigned s = 1; s <= SPT; ++s) {
        bad.push_back(sector_index(20, 0, s));
    }

    PtyProcess program;
    PtyOptions setup;
    setup.in = PtyStream::pipe;
    setup.out = PtyStream::pipe;
    setup.err = PtyStream::pipe;
    setup.environment = {"FLOPDUP_DRIVE_A=" + node, "FLOPDUP_MAPFILE=" + map,
                         "FLOPDUP_XMS_KB", "FLOPDUP_MEMORY_KB"};
    ASSERT_TRUE(program.start(setup, [&] {
        fake_device_start(FAKE_FLOPPY, node, 2880 * SECTOR);
        if (std::rename(source.c_str(), node.c_str()) != 0) {
            return 99;
        }
        for (unsigned index : bad) {
            fake.bad_sectors.push_back(int64_t{index} * SECTOR);
        }
        host_startup();
        options.prompt_enabled = 0;
        copy_loop(1);
        dos_exit(0);
    }));

    ASSERT_TRUE(program.wait_for_stdout("Insert source diskette"));
    ASSERT_TRUE(program.write_stdin("\n"));
    for (const char *cylinder : {"0", "20", "79"}) {
        ASSERT_TRUE(program.wait_for_stderr(
            std::string("Error reading track ") + cylinder +
            ".\nAbort, Reread or "
            "Skip? "))
            << program.stderr_text();
        ASSERT_TRUE(program.type("s"));
    }
    ASSERT_TRUE(program.wait_for_stdout("Insert destination diskette"))
        << program.stdout_text();
    // The destination goes in where the source was.
    ASSERT_EQ(std::rename(destination.c_str(), node.c_str()), 0);
    ASSERT_TRUE(program.write_stdin("\n"));
    PtyExit end = program.wait(120);
    ASSERT_TRUE(end.ended);
    ASSERT_EQ(end.status, 0) << program.stderr_text();

    std::vector<uint8_t> expected = original;
    for (unsigned index : bad) {
        std::fill_n(expected.begin() + size_t{index} * SECTOR, SECTOR, 0);
    }
    std::vector<uint8_t> copied;
    ASSERT_TRUE(read_file_bytes(node, copied));
    EXPECT_TRUE(same_tracks(copied, expected, diskette_bpb(1440)));

    const std::string &out = program.stdout_text();
    EXPECT_NE(out.find("\nThe source lost 21 sectors that did not read; "
                       "every copy has zeros there:"
                       "\n  track  0, head 1: sectors 1-2 unreadable"
                       "\n  track 20, head 0: all 18 sectors unreadable"
                       "\n  track 79, head 1: sector 18 unreadable"
                       "\nTotal: 21 of 2880 sectors unreadable (10752 bytes), "
                       "on 3 of 160 tracks"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("lacks what"), std::string::npos) << out;
    EXPECT_EQ(read_text(map).substr(read_text(map).find("#      pos")),
              "#      pos        size  status\n"
              "0x00000000  0x00002400  +\n"
              "0x00002400  0x00000400  -\n"
              "0x00002800  0x00057800  +\n"
              "0x0005A000  0x00002400  -\n"
              "0x0005C400  0x0010BA00  +\n"
              "0x00167E00  0x00000200  -\n");
}

} // namespace
