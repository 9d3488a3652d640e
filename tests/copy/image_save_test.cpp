// The source saved to an image file: the stored tracks as read, a sector
// that did not read as zeros and said so, the map beside the image, a file
// of its own for every cycle, and a name that something takes meanwhile
// never replaced.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

const Bpb kb720 = diskette_bpb(720);
constexpr unsigned SPT = 9;

std::vector<uint8_t> file_of(const std::string &path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(read_file_bytes(path, bytes)) << path;
    return bytes;
}

std::string text_of(const std::string &path) {
    std::vector<uint8_t> bytes = file_of(path);
    return std::string(bytes.begin(), bytes.end());
}

// copy_loop(1) saving to `saved`, with no copies.
SimRun run_saving(const SimSetup &setup, const std::string &saved, int prompt) {
    TempDir temp;
    return sim_run(setup, [&] {
        options.copies = 0;
        options.prompt_enabled = static_cast<uint16_t>(prompt);
        set_temp_dir(temp.path().c_str());
        set_saved_image(saved.c_str());
        copy_loop(1);
    });
}

// A track that does not read, given up with S: its sectors are zeros in
// the image, the message says so, and the map marks them.
TEST(SavedImage, HoldsTheTracksAsReadWithTheMapBeside) {
    TempDir dir;
    const std::string saved = dir.file("disk.img");
    std::vector<uint8_t> image = pattern(image_bytes(kb720), 6);
    SimDiskette *source = sim_diskette(kb720, image);
    sim_fault(source, IOCTL_READ_TRACK, 5, 1, -1, DOS_ERROR_CRC);
    sim_drive('A', SIM_DRIVE_FLOPPY, {source});

    SimSetup setup;
    setup.stdin_text = "\n";
    setup.keys = {sim_key_char('s')};
    SimRun run = run_saving(setup, saved, 0);

    ASSERT_EQ(run.status, 0) << run.err;
    std::fill_n(image.begin() + (5 * 2 + 1) * SPT * 512, SPT * 512, 0);
    EXPECT_TRUE(same_tracks(file_of(saved), image, kb720));
    EXPECT_NE(run.out.find("\nDiskette saved to image file " + saved +
                           " (the sectors that did not read are zeros "
                           "there)\nMap of the source written to " +
                           saved + ".map"),
              std::string::npos)
        << run.out;
    // Cylinder 5, head 1: 4.5 KB from byte 0xC600.
    EXPECT_NE(text_of(saved + ".map").find("0x0000C600  0x00001200  -"),
              std::string::npos)
        << text_of(saved + ".map");
}

// Y saves the next diskette to disk-2.img; a name that is taken is passed
// over for the next number, the one used is shown, and nothing is replaced.
TEST(SavedImage, EveryCycleGetsAFileOfItsOwn) {
    TempDir dir;
    const std::string saved = dir.file("disk.img");
    ASSERT_TRUE(write_file_bytes(dir.file("disk-2.img"), {'k', 'e', 'e', 'p'}));
    std::vector<std::vector<uint8_t>> images;
    std::vector<SimDiskette *> queue;
    for (uint32_t i = 0; i < 3; ++i) {
        images.push_back(pattern(image_bytes(kb720), 30 + i));
        queue.push_back(sim_diskette(kb720, images.back()));
    }
    sim_drive('A', SIM_DRIVE_FLOPPY, queue);

    SimSetup setup;
    setup.stdin_text = "\n\n\n";
    setup.keys = {sim_key_char('y'), sim_key_char('y'), sim_key_char('n')};
    SimRun run = run_saving(setup, saved, 1);

    ASSERT_EQ(run.status, 0) << run.err;
    const std::string names[] = {saved, dir.file("disk-3.img"),
                                 dir.file("disk-4.img")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(file_of(names[i]), images[i]) << names[i];
        EXPECT_NE(
            run.out.find("Diskette saved to image file " + names[i] + "\nMap"),
            std::string::npos)
            << run.out;
    }
    EXPECT_EQ(text_of(dir.file("disk-2.img")), "keep");
    EXPECT_EQ(dir_entries(dir.path()).size(), 7u);
}

void (*drive_return_hook)() = nullptr;
std::string name_to_take;

// At the source prompt's Return, another program makes the file.
void take_the_name() {
    write_file_bytes(name_to_take, {'o', 't', 'h', 'e', 'r'});
    drive_return_hook();
}

// The name was free at the start, and is taken when the image is done:
// that file stays, and the run ends, with nothing of the image left.
TEST(SavedImage, ANameTakenMeanwhileIsNeverReplaced) {
    TempDir dir;
    const std::string saved = dir.file("disk.img");
    sim_drive('A', SIM_DRIVE_FLOPPY,
              {sim_diskette(kb720, pattern(image_bytes(kb720), 2))});
    drive_return_hook = sim_return_hook;
    sim_return_hook = take_the_name;
    name_to_take = saved;

    SimSetup setup;
    setup.stdin_text = "\n";
    SimRun run = run_saving(setup, saved, 0);
    sim_return_hook = drive_return_hook;

    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Cannot save image file " + saved +
                           ": a file of that name came meanwhile\n");
    EXPECT_EQ(text_of(saved), "other");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"disk.img"});
}

} // namespace
