// Sources the engine refuses: a fixed disk, and media whose geometry the
// passes cannot work with or could copy only in part. Each ends with its
// message after the source prompt and its wait, before the buffer or the store
// is allocated (no summary line) and before any track is read or written; and a
// track just within the store's slot limit is copied.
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

const std::string source_prompt =
    "Insert source diskette in drive A: and press Return";

Bpb with_32_bit_count(Bpb bpb) {
    bpb.total_sectors_32 = 2880;
    return bpb;
}

struct RefusalCase {
    const char *name;
    Bpb bpb;
    const char *message;
    bool shows_geometry; // the "Copying" line comes before the refusal
};

class SourceRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SourceRefused, EndsBeforeAnythingIsAllocated) {
    const RefusalCase &c = GetParam();
    SimDiskette *source = sim_diskette(c.bpb);
    SimDiskette *destination = sim_diskette(diskette_bpb(1440));
    sim_drive('A', SIM_DRIVE_FLOPPY, {source, destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string("\nFLOPDUP: ") + c.message + "\n");
    EXPECT_EQ(run.out.rfind(source_prompt, 0), 0u) << run.out;
    EXPECT_EQ(run.out.find("using "), std::string::npos);
    if (!c.shows_geometry) {
        EXPECT_EQ(run.out, source_prompt);
    }
    EXPECT_EQ(sim_request_count(source, IOCTL_READ_TRACK), 0u);
    EXPECT_EQ(sim_request_count(source, IOCTL_SET_DEVICE_PARAMS), 0u);
    EXPECT_EQ(sim_request_count(destination, IOCTL_GET_DEVICE_PARAMS), 0u);
}

const RefusalCase refusal_cases[] = {
    // get_disk_info refuses a BPB that gives no cylinder count.
    {"NoSectorsPerTrack", reshaped_bpb(1440, 512, 2880, 0, 2),
     "Couldn't get source disk info", false},
    {"NoHeads", reshaped_bpb(1440, 512, 2880, 18, 0),
     "Couldn't get source disk info", false},
    // The layout cannot describe the track, so the drive's parameters
    // cannot even be saved.
    {"MoreSectorsThanTheLayoutHolds", reshaped_bpb(1440, 128, 2080, 65, 2),
     "Couldn't get drive info", false},
    {"NoBytesPerSector", reshaped_bpb(1440, 0, 2880, 18, 2),
     "Source diskette reports sectors of 0 bytes", false},
    {"TrackOneByteOverTheSlotLimit", reshaped_bpb(1440, 8192, 160, 4, 2),
     "Cannot copy tracks of 32768 bytes (at most 32767)", false},
    // 4096 x 16 is 65536, which 16 bits would hold as 0.
    {"TrackOf64Kb", reshaped_bpb(1440, 4096, 64, 16, 2),
     "Cannot copy tracks of 65536 bytes (at most 32767)", false},
    // The store refuses more than 700 slots, also a count beyond 32767
    // that a signed 16-bit count would turn negative.
    {"TooManyTracks", reshaped_bpb(1440, 512, 1440, 1, 2),
     "Too many memory blocks needed", true},
    {"TrackCountBeyond16BitsSigned", reshaped_bpb(1440, 128, 40000, 1, 2),
     "Too many memory blocks needed", true},
    // The passes visit whole cylinders: sectors past the last one would
    // reach no destination, so the diskette is not copied in part.
    {"PartialLastCylinder", reshaped_bpb(360, 512, 730, 9, 2),
     "Cannot copy 730 sectors: not a whole number of cylinders of 2 heads * "
     "9 sectors",
     false},
    {"PartialLastTrack", reshaped_bpb(1440, 512, 2881, 18, 2),
     "Cannot copy 2881 sectors: not a whole number of cylinders of 2 heads * "
     "18 sectors",
     false},
    {"FewerSectorsThanOneCylinder", reshaped_bpb(1440, 512, 20, 18, 2),
     "Cannot copy 20 sectors: not a whole number of cylinders of 2 heads * "
     "18 sectors",
     false},
    // A medium that keeps its count in the 32-bit field only: the 16-bit
    // count the passes go by would copy nothing.
    {"NoSectorsIn16Bits", with_32_bit_count(reshaped_bpb(1440, 512, 0, 18, 2)),
     "Source diskette reports 0 sectors", false},
};

INSTANTIATE_TEST_SUITE_P(Copy, SourceRefused,
                         ::testing::ValuesIn(refusal_cases), case_name);

// A fixed disk is refused after the prompt and its wait, and nothing is
// read from it.
TEST(SourceRefused, FixedDisk) {
    sim_drive('C', SIM_DRIVE_FIXED, {});

    SimSetup setup;
    setup.stdin_text = "\n";
    SimRun run = sim_run(setup, [] { copy_loop(3); });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Insert source diskette in drive C: and press Return");
    EXPECT_EQ(run.err, "\nFLOPDUP: Cannot copy fixed disk\n");
}

// A diskette that was examined but whose parameters cannot be read a
// moment later, when its layout is to be installed, has gone: the layout
// the refused request left behind is never installed, and nothing is read.
TEST(SourceRefused, GoneBeforeItsLayoutIsInstalled) {
    Bpb bpb = diskette_bpb(360);
    SimDiskette *source = sim_diskette(bpb, pattern(image_bytes(bpb), 8));
    // Saving the drive's parameters and the disk information pass; the
    // third request for the parameters fails.
    sim_fault(source, IOCTL_GET_DEVICE_PARAMS, 0xFFFF, 0xFFFF, 2, 0);
    sim_fault(source, IOCTL_GET_DEVICE_PARAMS, 0xFFFF, 0xFFFF, 1,
              DOS_ERROR_NOT_READY);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source});

    SimSetup setup;
    setup.stdin_text = "\n";
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Couldn't get source disk info\n");
    EXPECT_NE(run.out.find("\nCopying 40 tracks * 2 heads, 9 sectors pr "
                           "track\nusing "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(sim_request_count(source, IOCTL_GET_DEVICE_PARAMS), 3u);
    EXPECT_EQ(sim_request_count(source, IOCTL_SET_DEVICE_PARAMS), 0u);
    EXPECT_EQ(sim_request_count(source, IOCTL_READ_TRACK), 0u);
}

// 63 sectors of 512 bytes, 32256 bytes a track, fit in a slot: copied.
TEST(SourceAccepted, TrackJustWithinTheSlotLimit) {
    Bpb bpb = reshaped_bpb(1440, 512, 252, 63, 2);
    std::vector<uint8_t> image = pattern(image_bytes(bpb), 30);
    SimDiskette *destination = sim_diskette(bpb);
    sim_drive('A', SIM_DRIVE_FLOPPY, {sim_diskette(bpb, image), destination});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    SimRun run = sim_run(setup, [] {
        options.prompt_enabled = 0;
        copy_loop(1);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\nCopying 2 tracks * 2 heads, 63 sectors pr "
                           "track\nusing 126 kb of conventional memory\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(holds_image(destination, image));
}

} // namespace
