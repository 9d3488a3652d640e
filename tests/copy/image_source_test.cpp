// Copy cycles whose source is an image file: no source prompt, the image's
// geometry for every destination (formatted or checked against it), the
// image read again for another cycle and never written, and every file that
// is no diskette image refused, with its name and why, before anything else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copy/copy.h"
#include "copy/image_files.h"
#include "copy_case.h"
#include "dos/dos.h"
#include "frontend/options.h"
#include "sim.h"
#include "sim_drive.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

const std::string IMAGE = "master.img";
const std::string READING = "Reading image file master.img";
const std::string SOURCE_PROMPT = "Insert source diskette";
const std::string DESTINATION_PROMPT = "Insert destination diskette";

// A diskette image of `bpb` holding `image` at `path`.
SimDiskette *image_file(const std::string &path, const Bpb &bpb,
                        const std::vector<uint8_t> &image) {
    SimDiskette *diskette = sim_diskette(bpb, image);
    sim_image_file(path, diskette);
    return diskette;
}

// A run of the copy loop on A: with the source image `IMAGE`.
SimRun run_with_image(const SimSetup &setup, int16_t copies, int format,
                      int prompt) {
    TempDir temp;
    return sim_run(setup, [&] {
        options.copies = copies;
        options.format_enabled = static_cast<uint16_t>(format);
        options.prompt_enabled = static_cast<uint16_t>(prompt);
        set_temp_dir(temp.path().c_str());
        set_source_image(IMAGE.c_str());
        copy_loop(1);
    });
}

// Two copies of a 720 KB image: a blank diskette formatted unasked with the
// image's layout, a used 720 KB one written over.
TEST(ImageSource, EveryDestinationGetsTheImageWithoutASourcePrompt) {
    const Bpb bpb = diskette_bpb(720);
    const std::vector<uint8_t> image = pattern(image_bytes(bpb), 5);
    SimDiskette *master = image_file(IMAGE, bpb, image);
    SimDiskette *blank = sim_unformatted_diskette(image_bytes(bpb));
    SimDiskette *used = sim_diskette(bpb, pattern(image_bytes(bpb), 9));
    sim_drive('A', SIM_DRIVE_FLOPPY, {blank, used});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    SimRun run = run_with_image(setup, 2, 0, 0);

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind(READING + "\nCopying 80 tracks * 2 heads, 9 "
                                      "sectors pr track\n",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.out.find(SOURCE_PROMPT), std::string::npos);
    EXPECT_NE(run.out.find("Making 2 copies of the diskette\n"),
              std::string::npos);
    EXPECT_TRUE(holds_image(blank, image));
    EXPECT_TRUE(holds_image(used, image));
    EXPECT_EQ(uint16_t{sim_installed_params('A').bpb.total_sectors},
              uint16_t{bpb.total_sectors});
    EXPECT_EQ(sim_request_count(master, IOCTL_WRITE_TRACK), 0u);
    EXPECT_EQ(sim_request_count(master, IOCTL_FORMAT_TRACK), 0u);
}

// Y reads the file again, from its first track, for the next destination.
TEST(ImageSource, AnotherCycleReadsTheSameFileAgain) {
    const Bpb bpb = diskette_bpb(360);
    const std::vector<uint8_t> image = pattern(image_bytes(bpb), 2);
    SimDiskette *master = image_file(IMAGE, bpb, image);
    SimDiskette *first = sim_diskette(bpb);
    SimDiskette *second = sim_diskette(bpb);
    sim_drive('A', SIM_DRIVE_FLOPPY, {first, second});

    SimSetup setup;
    setup.stdin_text = "\n\n";
    setup.keys = {sim_key_char('y'), sim_key_char('n')};
    SimRun run = run_with_image(setup, 1, 0, 1);

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(count_of(run.out, READING), 2u) << run.out;
    EXPECT_EQ(count_of(run.out, DESTINATION_PROMPT), 2u);
    EXPECT_EQ(run.out.find(SOURCE_PROMPT), std::string::npos);
    EXPECT_EQ(sim_request_count(master, IOCTL_READ_TRACK), 2u * 80u);
    EXPECT_TRUE(holds_image(first, image));
    EXPECT_TRUE(holds_image(second, image));
}

// The geometry check compares a destination with the image's BPB, as with
// a source diskette; with -f nothing is compared.
TEST(ImageSource, ADestinationOfAnotherGeometryIsRefusedUnlessFormatted) {
    const Bpb bpb = diskette_bpb(720);
    const std::vector<uint8_t> image = pattern(image_bytes(bpb), 4);
    image_file(IMAGE, bpb, image);
    SimDiskette *other = sim_diskette(diskette_bpb(1440));
    sim_drive('A', SIM_DRIVE_FLOPPY, {other});
    SimSetup setup;
    setup.stdin_text = "\n";
    SimRun run = run_with_image(setup, 1, 0, 0);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err.rfind("\nFLOPDUP: Incompatible diskette types\n", 0), 0u)
        << run.err;

    other = sim_diskette(diskette_bpb(1440));
    sim_drive('A', SIM_DRIVE_FLOPPY, {other});
    run = run_with_image(setup, 1, 1, 0);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(uint16_t{sim_diskette_bpb(other).total_sectors},
              uint16_t{bpb.total_sectors});
    EXPECT_TRUE(holds_image(other, image));
}

struct RefusalCase {
    const char *name;
    uint16_t finding;
    const char *reason;
};

class ImageRefused : public ::testing::TestWithParam<RefusalCase> {};

// Refused before the drive is asked anything: no destination prompt, no
// store.
TEST_P(ImageRefused, NamesTheFileAndWhyBeforeAnyPrompt) {
    const RefusalCase &c = GetParam();
    if (c.finding != IMAGE_NOT_FOUND) {
        sim_image_refused(IMAGE, c.finding);
    }
    SimDiskette *destination = sim_diskette(diskette_bpb(1440));
    sim_drive('A', SIM_DRIVE_FLOPPY, {destination});
    SimSetup setup;
    setup.stdin_text = "\n";
    SimRun run = run_with_image(setup, 1, 1, 0);

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Cannot copy image file master.img: " +
                           std::string(c.reason) + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(sim_request_count(destination, IOCTL_GET_DEVICE_PARAMS), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Findings, ImageRefused,
    ::testing::Values(
        RefusalCase{"NotFound", IMAGE_NOT_FOUND, "no such file"},
        RefusalCase{"NoPermission", IMAGE_NO_PERMISSION, "permission denied"},
        RefusalCase{"Unreadable", IMAGE_UNREADABLE, "it cannot be read"},
        RefusalCase{"Directory", IMAGE_DIRECTORY, "it is a directory"},
        RefusalCase{"NotAFile", IMAGE_NOT_A_FILE,
                    "it is a device, FIFO or socket, not a file"},
        RefusalCase{"NoFormat", IMAGE_NO_FORMAT,
                    "no diskette image (no boot sector with a BPB, and not "
                    "of a standard diskette size)"},
        RefusalCase{"TooLarge", IMAGE_TOO_LARGE,
                    "no diskette image (larger than any diskette)"},
        RefusalCase{"FixedDisk", IMAGE_FIXED_DISK,
                    "no diskette image (a partition table, or the boot "
                    "sector of a larger disk)"}),
    case_name);

// The drive only takes destinations, but it must be one that can.
TEST(ImageSource, ADriveThatCannotTakeDestinationsIsRefusedFirst) {
    const Bpb bpb = diskette_bpb(1440);
    SimDiskette *master = image_file(IMAGE, bpb, pattern(image_bytes(bpb), 1));
    SimSetup setup;
    setup.stdin_text = "\n";
    sim_drive('A', SIM_DRIVE_FIXED, {});
    SimRun run = run_with_image(setup, 1, 1, 0);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Cannot copy to fixed disk\n");
    EXPECT_EQ(run.out.find("Copying"), std::string::npos) << run.out;

    run = sim_run(setup, [] {
        set_source_image(IMAGE.c_str());
        copy_loop(2); // B: was never set
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Couldn't get drive info\n");
    EXPECT_EQ(sim_request_count(master, IOCTL_READ_TRACK), 0u);
}

} // namespace
