// The track-error steering of both passes on the simulated machine: a
// skipped source track that reads in no way arrives as zeros on every
// destination (sector by sector salvage: losses_test.cpp), a reread
// stores the track once, a rewrite does the whole track again, a skipped
// destination track is left alone, and "rewrite Disk" starts the same copy
// over on another diskette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy_case.h"
#include "dos/dos.h"
#include "frontend/options.h"
#include "sim.h"
#include "sim_drive.h"

namespace {

const Bpb kb720 = diskette_bpb(720);
constexpr unsigned TRACKS_720 = 160;

std::vector<uint8_t> with_zero_track(std::vector<uint8_t> image,
                                     unsigned cylinder, unsigned head) {
    size_t at = track_offset(kb720, cylinder, head);
    std::fill(image.begin() + at, image.begin() + at + track_bytes(kb720), 0);
    return image;
}

TEST(SourceTrackError, SkippedTrackArrivesAsZerosOnEveryDestination) {
    std::vector<uint8_t> image = pattern(image_bytes(kb720), 7);
    SimDiskette *source = sim_diskette(kb720, image);
    // Every read of the track fails, its sectors one by one too: the
    // buffer then holds whatever the failed reads left, and the store must
    // still get zeros.
    sim_fault(source, IOCTL_READ_TRACK, 5, 1, -1, DOS_ERROR_CRC);
    SimDiskette *first = sim_diskette(kb720);
    SimDiskette *second = sim_diskette(kb720);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, first, second});

    SimSetup setup;
    setup.stdin_text = "\n\n\n";
    setup.keys = {sim_key_char('r'), sim_key_char('s')};
    SimRun run = sim_run(setup, [] {
        options.copies = 2;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "\nError reading track 5.\nAbort, Reread or Skip? r\n"
                       "\nError reading track 5.\nAbort, Reread or Skip? s\n");
    std::vector<uint8_t> expected = with_zero_track(image, 5, 1);
    EXPECT_TRUE(holds_image(first, expected));
    EXPECT_TRUE(holds_image(second, expected));
    EXPECT_EQ(count_of(run.out, "\rReading track  5, head 1"), 2u);
    EXPECT_EQ(sim_request_count(source, IOCTL_READ_TRACK), TRACKS_720 + 1 + 9);
}

// The progress line is shown again and the track read again; the slot
// number advances only once, so every later track stays in its place.
TEST(SourceTrackError, RereadStoresTheTrackOnce) {
    std::vector<uint8_t> image = pattern(image_bytes(kb720), 8);
    SimDiskette *source = sim_diskette(kb720, image);
    sim_fault(source, IOCTL_READ_TRACK, 12, 0, 1, DOS_ERROR_SECTOR_NOT_FOUND);
    SimDiskette *destination = sim_diskette(kb720);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('R')};
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "\nError reading track 12.\nAbort, Reread or Skip? R\n");
    EXPECT_NE(run.out.find("\rReading track 11, head 1"
                           "\rReading track 12, head 0"
                           "\rReading track 12, head 0"
                           "\rReading track 12, head 1"),
              std::string::npos);
    EXPECT_EQ(sim_request_count(source, IOCTL_READ_TRACK), TRACKS_720 + 1);
    EXPECT_TRUE(holds_image(destination, image));
}

struct RewriteCase {
    const char *name;
    uint16_t format_enabled;
    uint16_t verify_enabled;
    uint8_t failing_request;
    const char *question;
    const char *line; // the progress line of the failing track
};

class DestinationRewrite : public ::testing::TestWithParam<RewriteCase> {};

// R does the whole track again, each step that belongs to it, with its
// progress line; nothing else is done twice.
TEST_P(DestinationRewrite, TheWholeTrackIsDoneAgain) {
    const RewriteCase &c = GetParam();
    std::vector<uint8_t> image = pattern(image_bytes(kb720), 9);
    SimDiskette *destination = sim_diskette(kb720);
    sim_fault(destination, c.failing_request, 3, 0, 1, DOS_ERROR_CRC);
    sim_drive('A', SIM_DRIVE_FLOPPY, {sim_diskette(kb720, image), destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('r')};
    SimRun run = sim_run(setup, [&] {
        options.format_enabled = c.format_enabled;
        options.verify_enabled = c.verify_enabled;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, std::string("\n") + c.question +
                           "\nAbort, Rewrite track, rewrite Disk or Skip? r\n");
    EXPECT_EQ(count_of(run.out, c.line), 2u) << run.out;
    unsigned again = TRACKS_720 + 1;
    EXPECT_EQ(sim_request_count(destination, IOCTL_WRITE_TRACK), again);
    EXPECT_EQ(sim_request_count(destination, IOCTL_FORMAT_TRACK),
              c.format_enabled ? again : 0u);
    EXPECT_EQ(sim_request_count(destination, IOCTL_VERIFY_TRACK),
              c.verify_enabled ? again : 0u);
    EXPECT_TRUE(holds_image(destination, image));
}

const RewriteCase rewrite_cases[] = {
    {"AfterVerifyError", 0, 1, IOCTL_VERIFY_TRACK, "Error verifying track 3.",
     "\rWriting and verifying track  3, head 0"},
    {"AfterWriteError", 0, 0, IOCTL_WRITE_TRACK, "Error writing track 3.",
     "\rWriting track  3, head 0"},
    {"AfterVerifyErrorWhenFormatting", 1, 1, IOCTL_VERIFY_TRACK,
     "Error verifying track 3.",
     "\rFormatting/writing and verifying track  3, head 0"},
};

INSTANTIATE_TEST_SUITE_P(Copy, DestinationRewrite,
                         ::testing::ValuesIn(rewrite_cases), case_name);

struct SkipCase {
    const char *name;
    uint16_t format_enabled;
    uint8_t failing_request;
    unsigned writes;   // write requests that reach the diskette
    unsigned verifies; // with verifying on
};

class DestinationSkip : public ::testing::TestWithParam<SkipCase> {};

// S gives the track up: a failed format leaves it unwritten, a failed
// write leaves it unverified; the pass goes on with the next track.
TEST_P(DestinationSkip, TheTrackIsLeftAndThePassGoesOn) {
    const SkipCase &c = GetParam();
    std::vector<uint8_t> image = pattern(image_bytes(kb720), 10);
    SimDiskette *destination = sim_diskette(kb720);
    sim_fault(destination, c.failing_request, 7, 1, 1, DOS_ERROR_CRC);
    sim_drive('A', SIM_DRIVE_FLOPPY, {sim_diskette(kb720, image), destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('S')};
    SimRun run = sim_run(setup, [&] {
        options.format_enabled = c.format_enabled;
        options.verify_enabled = 1;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sim_request_count(destination, IOCTL_WRITE_TRACK), c.writes);
    EXPECT_EQ(sim_request_count(destination, IOCTL_VERIFY_TRACK), c.verifies);
    EXPECT_TRUE(holds_image(destination, with_zero_track(image, 7, 1)));
}

const SkipCase skip_cases[] = {
    {"Format", 1, IOCTL_FORMAT_TRACK, TRACKS_720 - 1, TRACKS_720 - 1},
    {"Write", 0, IOCTL_WRITE_TRACK, TRACKS_720, TRACKS_720 - 1},
};

INSTANTIATE_TEST_SUITE_P(Copy, DestinationSkip, ::testing::ValuesIn(skip_cases),
                         case_name);

// "rewrite Disk" during copy 2 of 3: the copy is started over on another
// diskette ("other ", the same number, from the first track), and the next
// copy is asked for without "other ".
TEST(RewriteDisk, StartsTheSameCopyOverOnAnotherDiskette) {
    std::vector<uint8_t> image = pattern(image_bytes(kb720), 13);
    SimDiskette *copy1 = sim_diskette(kb720);
    SimDiskette *spoiled = sim_diskette(kb720);
    sim_fault(spoiled, IOCTL_WRITE_TRACK, 10, 0, 1, DOS_ERROR_WRITE_FAULT);
    SimDiskette *copy2 = sim_diskette(kb720);
    SimDiskette *copy3 = sim_diskette(kb720);
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(kb720, image), copy1, spoiled, copy2, copy3});

    SimSetup setup;
    setup.stdin_text = "\n\n\n\n\n";
    setup.keys = {sim_key_char('d')};
    SimRun run = sim_run(setup, [] {
        options.copies = 3;
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "\nError writing track 10.\n"
                       "Abort, Rewrite track, rewrite Disk or Skip? d\n");
    const char *prompts[] = {
        "\n\nInsert destination diskette 1 in drive A: and press Return",
        "\n\nInsert destination diskette 2 in drive A: and press Return",
        "\n\nInsert other destination diskette 2 in drive A: and press Return",
        "\n\nInsert destination diskette 3 in drive A: and press Return",
    };
    size_t at = 0;
    for (const char *prompt : prompts) {
        size_t found = run.out.find(prompt, at);
        ASSERT_NE(found, std::string::npos) << prompt;
        at = found + 1;
    }
    EXPECT_EQ(count_of(run.out, "Insert other"), 1u);
    EXPECT_EQ(count_of(run.out, "Insert "), 5u);
    // The started-over diskette is written from cylinder 0, head 0 again.
    size_t restart = run.out.find(prompts[2]);
    EXPECT_EQ(run.out.compare(restart + std::string(prompts[2]).size(),
                              std::string("\rWriting track  0, head 0").size(),
                              "\rWriting track  0, head 0"),
              0);

    EXPECT_TRUE(holds_image(copy1, image));
    EXPECT_TRUE(holds_image(copy2, image));
    EXPECT_TRUE(holds_image(copy3, image));
    std::vector<uint8_t> partial = diskette_bytes(spoiled);
    size_t written = track_offset(kb720, 10, 0);
    EXPECT_TRUE(same_tracks({partial.begin(), partial.begin() + written},
                            {image.begin(), image.begin() + written}, kb720));
    EXPECT_TRUE(std::all_of(partial.begin() + written, partial.end(),
                            [](uint8_t byte) { return byte == 0; }));
}

} // namespace
