// The beep option across a destination pass, and the track store spread
// over all three tiers for a whole cycle: what the cycle takes, where the
// slots lie, and that everything is given back at the end of the cycle and
// on a fatal error.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy_case.h"
#include "dos/dos.h"
#include "frontend/options.h"
#include "sim.h"
#include "sim_drive.h"
#include "sim_state.h"
#include "sim_xms.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

void (*drive_swap)() = nullptr;
int waits_seen = 0;

// At each wait for Return, notes how many tones have sounded so far, then
// lets the simulated drive swap the diskette.
void note_tones_at_wait() {
    sim_note("wait " + std::to_string(sim_shared->tones) + ";");
    drive_swap();
}

struct BeepCase {
    const char *name;
    int16_t copies;
    uint16_t beep_enabled;
    const char *waits; // tones heard by each wait: source, destinations
    unsigned tones;    // heard in all
};

class Beep : public ::testing::TestWithParam<BeepCase> {};

// With beeping on, a tone follows each destination prompt before its wait
// (never the source prompt), and one more ends the pass, also when no copy
// was made.
TEST_P(Beep, AfterEachDestinationPromptAndAtTheEnd) {
    const BeepCase &c = GetParam();
    Bpb bpb = diskette_bpb(360);
    std::vector<SimDiskette *> queue = {
        sim_diskette(bpb, pattern(image_bytes(bpb), 4))};
    for (int i = 0; i < c.copies; ++i) {
        queue.push_back(sim_diskette(bpb));
    }
    sim_drive('A', SIM_DRIVE_FLOPPY, queue);

    SimSetup setup;
    setup.stdin_text = std::string(queue.size(), '\n');
    SimRun run = sim_run(setup, [&] {
        drive_swap = sim_return_hook;
        sim_return_hook = note_tones_at_wait;
        options.copies = c.copies;
        options.beep_enabled = c.beep_enabled;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, c.waits);
    EXPECT_EQ(run.tones, c.tones);
    std::string beep = "sound 900\ndelay 100\nnosound\n";
    std::string expected;
    for (unsigned i = 0; i < c.tones; ++i) {
        expected += beep;
    }
    EXPECT_EQ(run.speaker, expected);
}

const BeepCase beep_cases[] = {
    {"TwoCopies", 2, 1, "wait 0;wait 1;wait 2;", 3},
    {"NoCopy", 0, 1, "wait 0;", 1},
    {"Off", 2, 0, "wait 0;wait 0;wait 0;", 0},
};

INSTANTIATE_TEST_SUITE_P(Copy, Beep, ::testing::ValuesIn(beep_cases),
                         case_name);

const Bpb kb1440 = diskette_bpb(1440);

std::string slot_kinds() {
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < track_store.slots_used; ++i) {
        ++counts[track_store.slots[i].kind];
    }
    return std::to_string(counts[SLOT_MEMORY]) + "/" +
           std::to_string(counts[SLOT_XMS]) + "/" +
           std::to_string(counts[SLOT_FILE]);
}

bool temp_file_exists() {
    uint16_t attributes = 0;
    return dos_get_file_attributes(track_store.temp_name, &attributes) == 1;
}

// At the first destination prompt (the second wait), the source is in the
// store: notes where its slots lie and whether the file is there.
void note_store_at_first_destination() {
    if (++waits_seen == 2) {
        sim_note("kinds " + slot_kinds() + ";");
        sim_note(temp_file_exists() ? "file;" : "no file;");
    }
    drive_swap();
}

// 64 KB of conventional memory, a driver with 300 KB of extended memory,
// and the rest in the temporary file: all three tiers carry slots, both
// copies are exact, and the end of the cycle gives back the blocks, the
// extended memory and the file.
TEST(StoreTiers, ACycleOverAllThreeTiers) {
    TempDir temp;
    std::vector<uint8_t> image = pattern(image_bytes(kb1440), 17);
    SimDiskette *copy1 = sim_diskette(kb1440);
    SimDiskette *copy2 = sim_diskette(kb1440);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(kb1440, image), copy1, copy2});

    SimSetup setup;
    setup.arena_kb = 64;
    setup.stdin_text = "\n\n\n";
    SimRun run = sim_run(setup, [&] {
        sim_xms_driver(0x0300, 300);
        options.copies = 2;
        options.prompt_enabled = 0;
        set_temp_dir(temp.path().c_str());
        drive_swap = sim_return_hook;
        sim_return_hook = note_store_at_first_destination;
        copy_loop(1);
        sim_note("after " + std::to_string(track_store.slots_used) + " " +
                 std::to_string(sim_xms_blocks_in_use()) + " " +
                 (temp_file_exists() ? "file" : "no file"));
    });

    ASSERT_EQ(run.status, 0) << run.err;
    // 64 KB hold the buffer and 6 slots of 577 paragraphs each; 300 KB of
    // extended memory hold 33 slots; the file takes the other 121.
    EXPECT_EQ(run.notes, "kinds 6/33/121;file;after 0 0 no file");
    std::string dos_dir = temp.path() + "\\";
    std::string summary = "using 54 kb of conventional and 297 kb of extended "
                          "memory,\nand 1089 kb in file " +
                          dos_dir + "TMPAA.AAA\n";
    EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
    EXPECT_TRUE(holds_image(copy1, image));
    EXPECT_TRUE(holds_image(copy2, image));
    EXPECT_TRUE(dir_entries(temp.path()).empty());
    EXPECT_EQ(sim_xms_blocks_left(), 0);
}

// An Abort in the middle of the second copy ends the program; the exit
// gives the extended memory and the temporary file back all the same.
TEST(StoreTiers, AbortGivesEverythingBack) {
    TempDir temp;
    std::vector<uint8_t> image = pattern(image_bytes(kb1440), 18);
    SimDiskette *copy1 = sim_diskette(kb1440);
    SimDiskette *copy2 = sim_diskette(kb1440);
    sim_fault(copy2, IOCTL_WRITE_TRACK, 40, 1, 1, DOS_ERROR_SEEK);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(kb1440, image), copy1, copy2});

    SimSetup setup;
    setup.arena_kb = 64;
    setup.stdin_text = "\n\n\n";
    setup.keys = {sim_key_char('a')};
    SimRun run = sim_run(setup, [&] {
        sim_xms_driver(0x0300, 300);
        options.copies = 2;
        options.prompt_enabled = 0;
        set_temp_dir(temp.path().c_str());
        copy_loop(1);
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nError writing track 40.\n"
                       "Abort, Rewrite track, rewrite Disk or Skip? a\n"
                       "\nFLOPDUP: Aborted by user\n");
    EXPECT_TRUE(holds_image(copy1, image));
    EXPECT_TRUE(dir_entries(temp.path()).empty());
    EXPECT_EQ(sim_xms_blocks_left(), 0);
}

} // namespace
