// How the destination pass treats the diskette in the drive: examined and
// checked against the source's geometry, formatted unasked when DOS cannot
// read it, refused when it cannot be examined or does not match, never
// examined when formatting is on; and the progress lines of each mode.
#include <gtest/gtest.h>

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

const Bpb kb1440 = diskette_bpb(1440);
constexpr unsigned TRACKS_1440 = 160;

// Runs one cycle of a 1.44 MB source to the diskettes of `destinations`,
// with `setup_options` applied in the child before the copy loop.
struct DestinationRun {
    std::vector<uint8_t> image;
    SimRun run;
};

template <typename SetOptions>
DestinationRun copy_1440_to(const std::vector<SimDiskette *> &destinations,
                            SetOptions set_options, const SimSetup &base = {}) {
    DestinationRun result;
    result.image = pattern(image_bytes(kb1440), 21);
    std::vector<SimDiskette *> queue = {sim_diskette(kb1440, result.image)};
    queue.insert(queue.end(), destinations.begin(), destinations.end());
    sim_drive('A', SIM_DRIVE_FLOPPY, queue);
    TempDir temp;
    SimSetup setup = base;
    setup.stdin_text = std::string(queue.size(), '\n');
    result.run = sim_run(setup, [&] {
        options.prompt_enabled = 0;
        set_temp_dir(temp.path().c_str());
        set_options();
        copy_loop(1);
    });
    EXPECT_TRUE(dir_entries(temp.path()).empty());
    return result;
}

class UnreadableDestination : public ::testing::TestWithParam<uint16_t> {};

// A diskette that DOS cannot read (unknown media 26, general failure 31, or
// no error code at all) is formatted with the source's layout without a
// question, for that diskette only: the next one is examined again.
TEST_P(UnreadableDestination, IsFormattedUnaskedAndTheNextIsExamined) {
    SimDiskette *blank = sim_unformatted_diskette(1474560, GetParam());
    SimDiskette *formatted = sim_diskette(kb1440);
    DestinationRun r =
        copy_1440_to({blank, formatted}, [] { options.copies = 2; });

    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.run.err, "");
    EXPECT_EQ(sim_request_count(blank, IOCTL_FORMAT_TRACK), TRACKS_1440);
    EXPECT_GE(sim_request_count(formatted, IOCTL_GET_DEVICE_PARAMS), 1u);
    EXPECT_EQ(sim_request_count(formatted, IOCTL_FORMAT_TRACK), 0u);
    EXPECT_TRUE(holds_image(blank, r.image));
    EXPECT_TRUE(holds_image(formatted, r.image));
    uint16_t sectors_per_track = sim_diskette_bpb(blank).sectors_per_track;
    EXPECT_EQ(sectors_per_track, 18);

    // Copy 1 is formatted, copy 2 only written.
    size_t second = r.run.out.find("Insert destination diskette 2");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(r.run.out.substr(0, second).find(
                  progress_lines("Formatting/writing ", 80, 2)),
              std::string::npos);
    EXPECT_NE(r.run.out.find(progress_lines("Writing ", 80, 2), second),
              std::string::npos);
    EXPECT_EQ(count_of(r.run.out, "Formatting/writing "), TRACKS_1440);
}

INSTANTIATE_TEST_SUITE_P(Copy, UnreadableDestination,
                         ::testing::Values(DOS_ERROR_UNKNOWN_MEDIA,
                                           DOS_ERROR_GENERAL_FAILURE,
                                           uint16_t{0}));

// A diskette that was formatted unasked and is then started over: the one
// put in its place is examined afresh and, being readable, only written.
TEST(UnreadableDestination, DiskettePutInAfterRewriteDiskIsExaminedAgain) {
    SimDiskette *blank =
        sim_unformatted_diskette(1474560, DOS_ERROR_UNKNOWN_MEDIA);
    sim_fault(blank, IOCTL_FORMAT_TRACK, 2, 0, 1, DOS_ERROR_CRC);
    SimDiskette *formatted = sim_diskette(kb1440);
    SimSetup keys;
    keys.keys = {sim_key_char('D')};
    DestinationRun r = copy_1440_to(
        {blank, formatted}, [] {}, keys);

    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.run.err, "\nError formatting track 2.\n"
                         "Abort, Rewrite track, rewrite Disk or Skip? D\n");
    EXPECT_GE(sim_request_count(formatted, IOCTL_GET_DEVICE_PARAMS), 1u);
    EXPECT_EQ(sim_request_count(formatted, IOCTL_FORMAT_TRACK), 0u);
    EXPECT_TRUE(holds_image(formatted, r.image));
    size_t other = r.run.out.find(
        "\n\nInsert other destination diskette in drive A: and press Return"
        "\rWriting track  0, head 0");
    EXPECT_NE(other, std::string::npos) << r.run.out;
}

// Any other reason, such as an empty drive (21), is fatal; nothing of the
// copy has been written anywhere, and the store is put away by the exit.
TEST(DestinationNotExamined, NotReadyIsFatal) {
    DestinationRun r = copy_1440_to({sim_no_diskette()}, [] {});

    EXPECT_EQ(r.run.status, 255);
    EXPECT_EQ(r.run.err, "\nFLOPDUP: Couldn't get destination disk info\n");
    std::string prompt =
        "\n\nInsert destination diskette in drive A: and press Return";
    ASSERT_GE(r.run.out.size(), prompt.size());
    EXPECT_EQ(r.run.out.substr(r.run.out.size() - prompt.size()), prompt);
}

// A diskette whose BPB cannot be copied by whole tracks (no heads, or more
// sectors per track than a layout holds) is refused by get_disk_info
// without any DOS error; it counts as of unknown media and is formatted,
// whatever error an earlier request left behind (here a source read that
// failed with 21, drive not ready, and was read again).
struct UnusableBpbCase {
    const char *name;
    Bpb bpb;
};

class UnusableDestinationBpb
    : public ::testing::TestWithParam<UnusableBpbCase> {};

TEST_P(UnusableDestinationBpb, IsFormattedWhateverAnEarlierErrorWas) {
    std::vector<uint8_t> image = pattern(image_bytes(kb1440), 23);
    SimDiskette *source = sim_diskette(kb1440, image);
    sim_fault(source, IOCTL_READ_TRACK, 5, 1, 1, DOS_ERROR_NOT_READY);
    SimDiskette *destination = sim_diskette(GetParam().bpb);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});
    TempDir temp;

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('r')};
    SimRun run = sim_run(setup, [&] {
        options.prompt_enabled = 0;
        set_temp_dir(temp.path().c_str());
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "\nError reading track 5.\nAbort, Reread or Skip? r\n");
    EXPECT_NE(run.out.find("Return\rFormatting/writing track  0, head 0"),
              std::string::npos);
    EXPECT_EQ(sim_request_count(destination, IOCTL_FORMAT_TRACK), TRACKS_1440);
    EXPECT_TRUE(holds_image(destination, image));
}

const UnusableBpbCase unusable_bpb_cases[] = {
    {"NoHeads", reshaped_bpb(1440, 512, 2880, 18, 0)},
    {"MoreSectorsThanALayoutHolds", reshaped_bpb(1440, 128, 11520, 72, 2)},
};

INSTANTIATE_TEST_SUITE_P(Copy, UnusableDestinationBpb,
                         ::testing::ValuesIn(unusable_bpb_cases), case_name);

struct GeometryCheckCase {
    const char *name;
    Bpb destination;
    bool accepted;
};

class GeometryCheck : public ::testing::TestWithParam<GeometryCheckCase> {};

// Sector size, sector count and sectors per track must match; the number of
// heads and the rest of the BPB may differ.
TEST_P(GeometryCheck, ComparesSectorSizeCountAndSectorsPerTrack) {
    const GeometryCheckCase &c = GetParam();
    std::vector<uint8_t> old_bytes = pattern(image_bytes(c.destination), 99);
    SimDiskette *destination = sim_diskette(c.destination, old_bytes);
    DestinationRun r = copy_1440_to({destination}, [] {});

    if (c.accepted) {
        ASSERT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_TRUE(holds_image(destination, r.image));
    } else {
        EXPECT_EQ(r.run.status, 255);
        // The message as it stands, then a line with both formats.
        EXPECT_TRUE(r.run.err.starts_with(
            "\nFLOPDUP: Incompatible diskette types\nThe source diskette is "
            "1440 KB (80 cylinders, 2 heads, 18 sectors a track), the "
            "destination "))
            << r.run.err;
        EXPECT_TRUE(r.run.err.ends_with(
            "; -f formats the destination in the source's format\n"))
            << r.run.err;
        EXPECT_EQ(sim_request_count(destination, IOCTL_WRITE_TRACK), 0u);
        EXPECT_EQ(sim_request_count(destination, IOCTL_FORMAT_TRACK), 0u);
        EXPECT_TRUE(holds_image(destination, old_bytes));
    }
}

Bpb other_media_descriptor() {
    Bpb bpb = kb1440;
    bpb.media_descriptor = 0xF9;
    bpb.sectors_per_fat = 3;
    return bpb;
}

const GeometryCheckCase geometry_check_cases[] = {
    {"Kb720Refused", diskette_bpb(720), false},
    {"Kb1200Refused", diskette_bpb(1200), false},
    {"Kb2880Refused", diskette_bpb(2880), false},
    {"OtherSectorSizeRefused", reshaped_bpb(1440, 1024, 2880, 18, 2), false},
    {"OtherSectorCountRefused", reshaped_bpb(1440, 512, 2844, 18, 2), false},
    {"OtherSectorsPerTrackRefused", reshaped_bpb(1440, 512, 2880, 20, 2),
     false},
    {"OnlyHeadsDifferAccepted", reshaped_bpb(1440, 512, 2880, 18, 1), true},
    {"OnlyMediaDescriptorDiffersAccepted", other_media_descriptor(), true},
};

INSTANTIATE_TEST_SUITE_P(Copy, GeometryCheck,
                         ::testing::ValuesIn(geometry_check_cases), case_name);

struct ModeCase {
    const char *name;
    uint16_t format_enabled;
    uint16_t verify_enabled;
    const char *prefix; // of every write progress line
};

class WriteMode : public ::testing::TestWithParam<ModeCase> {};

// Formatting on: no diskette is examined (not even one of another
// geometry, or one DOS cannot read), the source's layout is installed
// before each, and every track is formatted. Verifying on: every track is
// verified. The progress lines say which.
TEST_P(WriteMode, ProgressAndRequestsFollowTheOptions) {
    const ModeCase &c = GetParam();
    // As many bytes as the source, in sectors of another size: refused by
    // the geometry check, were it made.
    Bpb large_sectors = reshaped_bpb(1440, 1024, 1440, 9, 2);
    SimDiskette *other_geometry =
        sim_diskette(large_sectors, pattern(image_bytes(large_sectors), 1));
    SimDiskette *unreadable = sim_unformatted_diskette(1474560, 26);
    SimDiskette *same = sim_diskette(kb1440);
    std::vector<SimDiskette *> destinations = {same};
    if (c.format_enabled) {
        destinations = {other_geometry, unreadable};
    }
    DestinationRun r = copy_1440_to(destinations, [&] {
        options.copies = static_cast<int16_t>(destinations.size());
        options.format_enabled = c.format_enabled;
        options.verify_enabled = c.verify_enabled;
    });

    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(r.run.err, "");
    std::string pass = progress_lines(c.prefix, 80, 2);
    EXPECT_EQ(count_of(r.run.out, pass), destinations.size());
    EXPECT_EQ(count_of(r.run.out, "\r"),
              TRACKS_1440 * (1 + destinations.size()));
    for (SimDiskette *destination : destinations) {
        EXPECT_EQ(sim_request_count(destination, IOCTL_GET_DEVICE_PARAMS),
                  c.format_enabled ? 0u : 1u);
        EXPECT_EQ(sim_request_count(destination, IOCTL_FORMAT_TRACK),
                  c.format_enabled ? TRACKS_1440 : 0u);
        EXPECT_EQ(sim_request_count(destination, IOCTL_WRITE_TRACK),
                  TRACKS_1440);
        EXPECT_EQ(sim_request_count(destination, IOCTL_VERIFY_TRACK),
                  c.verify_enabled ? TRACKS_1440 : 0u);
        EXPECT_TRUE(holds_image(destination, r.image));
        uint16_t total_sectors = sim_diskette_bpb(destination).total_sectors;
        EXPECT_EQ(total_sectors, 2880);
    }
}

const ModeCase mode_cases[] = {
    {"Write", 0, 0, "Writing "},
    {"WriteVerify", 0, 1, "Writing and verifying "},
    {"Format", 1, 0, "Formatting/writing "},
    {"FormatVerify", 1, 1, "Formatting/writing and verifying "},
};

INSTANTIATE_TEST_SUITE_P(Copy, WriteMode, ::testing::ValuesIn(mode_cases),
                         case_name);

} // namespace
