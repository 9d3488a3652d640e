// Whole copy cycles on the simulated machine: every standard geometry, one
// and several copies, no copies at all, and a second cycle with another
// geometry. Every destination is compared byte
// for byte with its source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy_case.h"
#include "dos/dos.h"
#include "frontend/options.h"
#include "sim.h"
#include "sim_drive.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

struct GeometryCase {
    const char *name;
    Bpb bpb;
    int16_t copies;
    const char *copying_line;
};

class GeometryCycle : public ::testing::TestWithParam<GeometryCase> {};

// The text of a cycle whose store summary is `summary`, with every piece in
// its place: prompts, geometry line, copies line, every progress line.
std::string expected_cycle(const GeometryCase &c, const std::string &summary) {
    unsigned cylinders = cylinders_of(c.bpb);
    std::string text = "Insert source diskette in drive A: and press Return";
    text += c.copying_line;
    text += summary;
    if (c.copies > 1) {
        text +=
            "Making " + std::to_string(c.copies) + " copies of the diskette\n";
    }
    text += "\n" + progress_lines("Reading ", cylinders, c.bpb.heads);
    for (int copy = 1; copy <= c.copies; ++copy) {
        text += "\n\nInsert destination diskette ";
        if (c.copies > 1) {
            text += std::to_string(copy) + " ";
        }
        text += "in drive A: and press Return";
        text += progress_lines("Writing ", cylinders, c.bpb.heads);
    }
    return text + "\n";
}

TEST_P(GeometryCycle, EveryDestinationEqualsTheSource) {
    const GeometryCase &c = GetParam();
    TempDir temp;
    std::vector<uint8_t> image = pattern(image_bytes(c.bpb), 3);
    SimDiskette *source = sim_diskette(c.bpb, image);
    std::vector<SimDiskette *> queue = {source};
    std::vector<SimDiskette *> destinations;
    for (int i = 0; i < c.copies; ++i) {
        destinations.push_back(sim_diskette(c.bpb));
        queue.push_back(destinations.back());
    }
    sim_drive('A', SIM_DRIVE_FLOPPY, queue);

    SimSetup setup;
    setup.stdin_text = std::string(queue.size(), '\n');
    SimRun run = sim_run(setup, [&] {
        options.copies = c.copies;
        options.prompt_enabled = 0;
        set_temp_dir(temp.path().c_str());
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The summary belongs to the store; everything around it is the engine's.
    size_t summary_at = run.out.find(c.copying_line);
    ASSERT_NE(summary_at, std::string::npos) << run.out;
    summary_at += std::strlen(c.copying_line);
    size_t summary_end =
        run.out.find(c.copies > 1 ? "Making" : "\n\r", summary_at);
    ASSERT_NE(summary_end, std::string::npos);
    std::string summary = run.out.substr(summary_at, summary_end - summary_at);
    EXPECT_EQ(summary.rfind("using ", 0), 0u) << summary;
    EXPECT_EQ(run.out, expected_cycle(c, summary));

    unsigned tracks = cylinders_of(c.bpb) * c.bpb.heads;
    EXPECT_EQ(sim_request_count(source, IOCTL_READ_TRACK), tracks);
    EXPECT_EQ(sim_request_count(source, IOCTL_WRITE_TRACK), 0u);
    for (SimDiskette *destination : destinations) {
        EXPECT_EQ(sim_request_count(destination, IOCTL_WRITE_TRACK), tracks);
        EXPECT_TRUE(holds_image(destination, image));
    }
    EXPECT_TRUE(dir_entries(temp.path()).empty());
}

const GeometryCase geometry_cases[] = {
    {"Kb360", diskette_bpb(360), 1,
     "\nCopying 40 tracks * 2 heads, 9 sectors pr track\n"},
    {"Kb720", diskette_bpb(720), 3,
     "\nCopying 80 tracks * 2 heads, 9 sectors pr track\n"},
    {"Kb1200", diskette_bpb(1200), 1,
     "\nCopying 80 tracks * 2 heads, 15 sectors pr track\n"},
    {"Kb1440", diskette_bpb(1440), 3,
     "\nCopying 80 tracks * 2 heads, 18 sectors pr track\n"},
    {"Kb2880", diskette_bpb(2880), 1,
     "\nCopying 80 tracks * 2 heads, 36 sectors pr track\n"},
    {"Kb160SingleSided", diskette_bpb(160), 3,
     "\nCopying 40 tracks * 1 heads, 8 sectors pr track\n"},
};

INSTANTIATE_TEST_SUITE_P(Copy, GeometryCycle,
                         ::testing::ValuesIn(geometry_cases), case_name);

// Blocks of `bytes` that the arena can still give, all given back again.
int arena_blocks(uint16_t bytes) {
    std::vector<void *> blocks;
    while (void *block = dos_alloc(bytes)) {
        blocks.push_back(block);
    }
    for (void *block : blocks) {
        dos_free(block);
    }
    return static_cast<int>(blocks.size());
}

class NoCopies : public ::testing::TestWithParam<int16_t> {};

// No destination is asked for, yet the pass ends as always: its newline,
// then the store, the buffer and the drive's parameters are put back, and
// the loop asks its question.
TEST_P(NoCopies, NoDestinationPromptAndEverythingPutAway) {
    Bpb bpb = diskette_bpb(360);
    SimDiskette *source = sim_diskette(bpb, pattern(image_bytes(bpb), 1));
    sim_drive('A', SIM_DRIVE_FLOPPY, {source});

    SimSetup setup;
    setup.stdin_text = "\n";
    setup.keys = {sim_key_char('n')};
    int16_t copies = GetParam();
    SimRun run = sim_run(setup, [&] {
        options.copies = copies;
        int free_before = arena_blocks(4608);
        copy_loop(1);
        DeviceParams installed = sim_installed_params('A');
        bool restored = std::memcmp(&installed, &copy_state.saved_params,
                                    sizeof installed) == 0;
        sim_note("slots " + std::to_string(track_store.slots_used) +
                 (arena_blocks(4608) == free_before ? " arena whole"
                                                    : " arena short") +
                 (restored ? " restored" : " not restored"));
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "slots 0 arena whole restored");
    EXPECT_EQ(run.out.find("destination"), std::string::npos);
    EXPECT_EQ(run.out.find("Making"), std::string::npos);
    std::string ending = progress_lines("Reading ", 40, 2) + "\n" + "\n";
    ASSERT_GE(run.out.size(), ending.size());
    EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending);
    EXPECT_EQ(run.err, "\nCopy another diskette (Y/N)? n\n");
}

INSTANTIATE_TEST_SUITE_P(Copy, NoCopies,
                         ::testing::Values(int16_t{0}, int16_t{-1},
                                           int16_t{INT16_MIN}));

// Y runs a second cycle from the source prompt on, with a new geometry, a
// new store and the drive's parameters taken anew; N ends the loop. A key
// that is not Y or N is refused first.
TEST(CopyAnother, SecondCycleWithAnotherGeometry) {
    Bpb small = diskette_bpb(720);
    Bpb large = diskette_bpb(1440);
    std::vector<uint8_t> first = pattern(image_bytes(small), 11);
    std::vector<uint8_t> second = pattern(image_bytes(large), 12);
    SimDiskette *copy1 = sim_diskette(small);
    SimDiskette *copy2 = sim_diskette(large);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(small, first), copy1, sim_diskette(large, second),
               copy2});
    TempDir temp;

    SimSetup setup;
    setup.stdin_text = "\n\n\n\n";
    setup.keys = {sim_key_char('y'), sim_key_char('s'), sim_key_char('N')};
    SimRun run = sim_run(setup, [&] {
        set_temp_dir(temp.path().c_str());
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "\nCopy another diskette (Y/N)? y\n"
                       "\nCopy another diskette (Y/N)? s\n"
                       "Copy another diskette (Y/N)? N\n");
    EXPECT_TRUE(holds_image(copy1, first));
    EXPECT_TRUE(holds_image(copy2, second));
    size_t first_cycle =
        run.out.find("\nCopying 80 tracks * 2 heads, 9 sectors pr track\n");
    size_t second_start = run.out.find(
        "\n\nInsert source diskette in drive A: and press Return\nCopying 80 "
        "tracks * 2 heads, 18 sectors pr track\n");
    ASSERT_NE(first_cycle, std::string::npos);
    ASSERT_NE(second_start, std::string::npos);
    EXPECT_LT(first_cycle, second_start);
    EXPECT_EQ(count_of(run.out, "Insert destination diskette in drive A:"), 2u);
    EXPECT_TRUE(dir_entries(temp.path()).empty());
}

// Without the prompt one cycle runs and nothing is asked.
TEST(CopyAnother, PromptingOffAsksNothing) {
    Bpb bpb = diskette_bpb(360);
    std::vector<uint8_t> image = pattern(image_bytes(bpb), 2);
    SimDiskette *destination = sim_diskette(bpb);
    sim_drive('A', SIM_DRIVE_FLOPPY, {sim_diskette(bpb, image), destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('Y')};
    SimRun run = sim_run(setup, [&] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.keys_left, 1u);
    EXPECT_EQ(count_of(run.out, "Insert source diskette"), 1u);
    EXPECT_TRUE(holds_image(destination, image));
}

} // namespace
