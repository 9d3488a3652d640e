// A whole copy cycle through the host's image drives: FLOPDUP_DRIVE_A is a
// symbolic link that the test points at the next diskette image each time
// the program prompts and waits, as a person swaps diskettes; only then
// does the test press Return (a newline on the program's standard input).
// The source is a FAT12 image made by mkfs.fat with files put in by mcopy;
// one destination is a formatted image, the other an empty file that the
// program must format. Both are checked with fsck.fat, listed and their
// files extracted with mtools.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/host.h"
#include "copy/copy.h"
#include "dos/dos.h"
#include "frontend/options.h"
#include "store/store.h"
#include "support/diskettes.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

constexpr int STEP_TIMEOUT_MS = 30000;
const std::string PROMPT_END = "and press Return";

// The program's run: what it printed and how it ended.
struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    bool stalled = false; // no prompt or end came within the bound
};

// Points `link` at `target`, replacing the link in one step.
void point_link(const std::string &link, const std::string &target) {
    std::string fresh = link + ".new";
    unlink(fresh.c_str());
    ASSERT_EQ(symlink(target.c_str(), fresh.c_str()), 0);
    ASSERT_EQ(rename(fresh.c_str(), link.c_str()), 0);
}

// Runs the copy loop in a child on the host, with `diskettes` put in the
// drive one after the other at its prompts.
HostRun run_copy(const TempDir &temp, const std::vector<std::string> &diskettes,
                 int16_t copies) {
    std::string link = temp.file("drive-a");
    std::string store_dir = temp.file("store");
    std::string err_path = temp.file("stderr");
    EXPECT_EQ(mkdir(store_dir.c_str(), 0700), 0);
    int to_child[2];
    int from_child[2];
    EXPECT_EQ(pipe(to_child), 0);
    EXPECT_EQ(pipe(from_child), 0);

    pid_t pid = fork();
    if (pid == 0) {
        // No controlling terminal: a question would end the run at once
        // instead of waiting for a key nobody presses.
        setsid();
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        dup2(err, STDERR_FILENO);
        for (int fd :
             {to_child[0], to_child[1], from_child[0], from_child[1], err}) {
            close(fd);
        }
        setenv("FLOPDUP_DRIVE_A", link.c_str(), 1);
        setenv("FLOPDUP_XMS_KB", "0", 1); // what memory leaves goes to a file
        unsetenv("FLOPDUP_MEMORY_KB");
        host_startup();
        options.copies = copies;
        options.prompt_enabled = 0;
        set_temp_dir(store_dir.c_str());
        copy_loop(1);
        dos_exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);

    HostRun run;
    size_t answered = 0;
    for (;;) {
        pollfd ready{from_child[0], POLLIN, 0};
        int n = poll(&ready, 1, STEP_TIMEOUT_MS);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            run.stalled = true;
            kill(pid, SIGKILL);
            break;
        }
        char chunk[4096];
        ssize_t got = read(from_child[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        run.out.append(chunk, static_cast<size_t>(got));
        size_t prompts = 0;
        for (size_t at = run.out.find(PROMPT_END); at != std::string::npos;
             at = run.out.find(PROMPT_END, at + 1)) {
            ++prompts;
        }
        while (answered < prompts && answered < diskettes.size()) {
            point_link(link, diskettes[answered]);
            ++answered;
            EXPECT_EQ(write(to_child[1], "\n", 1), 1);
        }
    }
    close(to_child[1]);
    close(from_child[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    }
    std::vector<uint8_t> err_bytes;
    read_file_bytes(err_path, err_bytes);
    run.err.assign(err_bytes.begin(), err_bytes.end());
    return run;
}

TEST(HostImageCopy, TwoCopiesOfA144MbDisketteAreSoundAndComplete) {
    TempDir temp;
    std::string source = temp.file("source.img");
    std::string formatted = temp.file("copy1.img");
    std::string blank = temp.file("copy2.img");
    ASSERT_TRUE(fat_image_make(source, 1440, "FLOPDUP SRC"));
    struct File {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::string readme = "A diskette to copy.\r\n";
    std::vector<File> files = {
        {"README.TXT", {readme.begin(), readme.end()}},
        {"DATA.BIN", pattern(600 * 1024, 7)},
        {"DOCS/NOTES.TXT", pattern(3000, 11)},
    };
    ASSERT_TRUE(fat_image_mkdir(source, "DOCS"));
    for (const File &file : files) {
        ASSERT_TRUE(fat_image_put(source, file.name, file.bytes));
    }
    ASSERT_TRUE(fat_image_make(formatted, 1440, "OLD LABEL"));
    ASSERT_TRUE(write_file_bytes(blank, {}));

    HostRun run = run_copy(temp, {source, formatted, blank}, 2);

    ASSERT_FALSE(run.stalled) << run.out;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\nCopying 80 tracks * 2 heads, 18 sectors pr "
                           "track\nusing "),
              std::string::npos)
        << run.out;
    std::string dos_dir = temp.file("store") + "\\";
    // 640 KB of conventional memory hold the buffer and 69 tracks; the
    // file takes the other 91.
    EXPECT_NE(run.out.find("using 621 kb of conventional memory, and 819 kb "
                           "in file " +
                           dos_dir + "TMPAA.AAA\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("Insert destination diskette 1 in drive A: and "
                           "press Return\rWriting track  0, head 0"),
              std::string::npos);
    EXPECT_NE(run.out.find("Insert destination diskette 2 in drive A: and "
                           "press Return\rFormatting/writing track  0, head 0"),
              std::string::npos);

    std::vector<uint8_t> original;
    ASSERT_TRUE(read_file_bytes(source, original));
    bool listed = false;
    std::vector<std::string> names = fat_image_list(source, &listed);
    ASSERT_TRUE(listed);
    for (const std::string &copy : {formatted, blank}) {
        SCOPED_TRACE(copy);
        std::vector<uint8_t> copied;
        ASSERT_TRUE(read_file_bytes(copy, copied));
        EXPECT_TRUE(same_tracks(copied, original, diskette_bpb(1440)));
        EXPECT_TRUE(fat_image_check(copy));
        EXPECT_EQ(fat_image_list(copy), names);
        for (const File &file : files) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(fat_image_get(copy, file.name, bytes)) << file.name;
            EXPECT_TRUE(bytes == file.bytes) << file.name;
        }
    }
    // The store's file is gone with the store.
    EXPECT_EQ(rmdir(temp.file("store").c_str()), 0);
}

// The floppy driver's extended formats as image files, made by mkfs.fat in
// their geometry: tracks of 10 to 21 sectors, 82 and 83 cylinders. Copied
// onto a diskette formatted the same way and onto an empty file (formatted
// unasked with the source's layout), each copy whole and sound.
struct ExtendedCase {
    const char *name;
    unsigned sectors;
    uint16_t sectors_per_track;
    const char *geometry_line;
};

class HostExtendedFormat : public ::testing::TestWithParam<ExtendedCase> {};

bool make_extended(const std::string &image, const ExtendedCase &c,
                   const char *label) {
    unlink(image.c_str());
    return run_tool({"mkfs.fat", "-C", "-F", "12", "-n", label, "-g",
                     "2/" + std::to_string(c.sectors_per_track), image,
                     std::to_string(c.sectors / 2)}) == 0;
}

TEST_P(HostExtendedFormat, CopiesOntoAFormattedAndABlankDiskette) {
    const ExtendedCase &c = GetParam();
    TempDir temp;
    std::string source = temp.file("source.img");
    std::string formatted = temp.file("copy1.img");
    std::string blank = temp.file("copy2.img");
    ASSERT_TRUE(make_extended(source, c, "EXTENDED"));
    std::vector<uint8_t> data = pattern(c.sectors * 512u * 3 / 5, c.sectors);
    ASSERT_TRUE(fat_image_put(source, "DATA.BIN", data));
    ASSERT_TRUE(make_extended(formatted, c, "OLD LABEL"));
    ASSERT_TRUE(fat_image_put(formatted, "OLD.BIN", pattern(9000, 1)));
    ASSERT_TRUE(write_file_bytes(blank, {}));

    HostRun run = run_copy(temp, {source, formatted, blank}, 2);

    ASSERT_FALSE(run.stalled) << run.out;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.geometry_line), std::string::npos) << run.out;
    std::vector<uint8_t> original;
    ASSERT_TRUE(read_file_bytes(source, original));
    ASSERT_EQ(original.size(), c.sectors * 512u);
    Bpb bpb = reshaped_bpb(1440, 512, static_cast<uint16_t>(c.sectors),
                           c.sectors_per_track, 2);
    for (const std::string &copy : {formatted, blank}) {
        SCOPED_TRACE(copy);
        std::vector<uint8_t> copied;
        ASSERT_TRUE(read_file_bytes(copy, copied));
        EXPECT_TRUE(same_tracks(copied, original, bpb));
        EXPECT_TRUE(fat_image_check(copy));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(fat_image_get(copy, "DATA.BIN", bytes));
        EXPECT_TRUE(bytes == data);
    }
    EXPECT_EQ(rmdir(temp.file("store").c_str()), 0);
}

const ExtendedCase extended_cases[] = {
    {"Mb168", 3360, 21, "Copying 80 tracks * 2 heads, 21 sectors pr track"},
    {"Mb172", 3444, 21, "Copying 82 tracks * 2 heads, 21 sectors pr track"},
    {"Mb174", 3486, 21, "Copying 83 tracks * 2 heads, 21 sectors pr track"},
    {"Mb16", 3200, 20, "Copying 80 tracks * 2 heads, 20 sectors pr track"},
    {"Kb800", 1600, 10, "Copying 80 tracks * 2 heads, 10 sectors pr track"},
    {"Kb820", 1640, 10, "Copying 82 tracks * 2 heads, 10 sectors pr track"},
    {"Mb148", 2952, 18, "Copying 82 tracks * 2 heads, 18 sectors pr track"},
};

INSTANTIATE_TEST_SUITE_P(
    Copy, HostExtendedFormat, ::testing::ValuesIn(extended_cases),
    [](const ::testing::TestParamInfo<ExtendedCase> &param) {
        return std::string(param.param.name);
    });

// Sources whose sectors do not fill whole cylinders, made by mkfs.fat: the
// passes would leave the sectors past the last whole cylinder out, so the
// diskette is refused after the source prompt, before any destination is
// asked for, and both destinations keep every byte they had.
struct PartialCase {
    const char *name;
    unsigned kilobytes;
    uint16_t boot_sector_total; // replaces the boot sector's count; 0 keeps
    const char *message;
};

class HostPartialSource : public ::testing::TestWithParam<PartialCase> {};

TEST_P(HostPartialSource, IsRefusedBeforeAnythingIsWritten) {
    const PartialCase &c = GetParam();
    TempDir temp;
    std::string source = temp.file("source.img");
    std::string formatted = temp.file("copy1.img");
    std::string blank = temp.file("copy2.img");
    ASSERT_TRUE(fat_image_make(source, c.kilobytes, "PARTIAL"));
    ASSERT_TRUE(fat_image_put(source, "README.TXT", pattern(5000, 3)));
    if (c.boot_sector_total != 0) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(read_file_bytes(source, bytes));
        bytes[0x13] = static_cast<uint8_t>(c.boot_sector_total & 0xFF);
        bytes[0x14] = static_cast<uint8_t>(c.boot_sector_total >> 8);
        ASSERT_TRUE(write_file_bytes(source, bytes));
    }
    ASSERT_TRUE(fat_image_make(formatted, 1440, "OLD LABEL"));
    ASSERT_TRUE(write_file_bytes(blank, {}));
    std::vector<uint8_t> formatted_before;
    ASSERT_TRUE(read_file_bytes(formatted, formatted_before));

    HostRun run = run_copy(temp, {source, formatted, blank}, 2);

    ASSERT_FALSE(run.stalled) << run.out;
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, std::string("\nFLOPDUP: ") + c.message + "\n");
    EXPECT_EQ(run.out, "Insert source diskette in drive A: and press Return");
    std::vector<uint8_t> formatted_after;
    ASSERT_TRUE(read_file_bytes(formatted, formatted_after));
    EXPECT_TRUE(
        same_tracks(formatted_after, formatted_before, diskette_bpb(1440)));
    struct stat status {};
    ASSERT_EQ(stat(blank.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(rmdir(temp.file("store").c_str()), 0);
}

const PartialCase partial_cases[] = {
    // mkfs.fat lays 1000 KB out as 2000 sectors of 16 per track on 2 heads:
    // 62 whole cylinders and one head's track more.
    {"Mkfs1000Kb", 1000, 0,
     "Cannot copy 2000 sectors: not a whole number of cylinders of 2 heads * "
     "16 sectors"},
    // A 1.44 MB image whose boot sector claims 2870 sectors: 79 whole
    // cylinders and 26 sectors of the 80th.
    {"BootSectorSays2870", 1440, 2870,
     "Cannot copy 2870 sectors: not a whole number of cylinders of 2 heads * "
     "18 sectors"},
};

INSTANTIATE_TEST_SUITE_P(
    Copy, HostPartialSource, ::testing::ValuesIn(partial_cases),
    [](const ::testing::TestParamInfo<PartialCase> &param) {
        return std::string(param.param.name);
    });

} // namespace
