// One whole run as a user sees it: FLOPDUP -n2 A: with a 1.44 MB diskette,
// two destination diskettes and N to the question at the end. Standard
// output and standard error must match the fixture files byte for byte
// (fixtures/make_typical_run.py writes them from the message formats).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy_case.h"
#include "frontend/options.h"
#include "sim.h"
#include "sim_drive.h"

namespace {

std::string fixture(const std::string &name) {
    std::ifstream file(std::string(COPY_FIXTURES_DIR) + "/" + name,
                       std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TypicalRun, ConsoleMatchesTheFixture) {
    Bpb bpb = diskette_bpb(1440);
    std::vector<uint8_t> image = pattern(image_bytes(bpb), 42);
    SimDiskette *copy1 = sim_diskette(bpb);
    SimDiskette *copy2 = sim_diskette(bpb);
    sim_drive('A', SIM_DRIVE_FLOPPY, {sim_diskette(bpb, image), copy1, copy2});

    SimSetup setup;
    setup.stdin_text = "\n\n\n";
    setup.keys = {sim_key_char('N')};
    SimRun run = sim_run(setup, [] {
        options.copies = 2;
        copy_loop(1);
    });

    std::string out = fixture("typical_run.out");
    std::string err = fixture("typical_run.err");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_TRUE(holds_image(copy1, image));
    EXPECT_TRUE(holds_image(copy2, image));
}

} // namespace
