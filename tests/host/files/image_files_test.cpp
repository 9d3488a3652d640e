// The file an image is saved to: the check of its name by identity, the
// writing under a temporary name that only a whole image leaves, a name
// never replaced, and nothing left when a signal ends the run mid-write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "support/child.h"
#include "support/diskettes.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"
#include "syscall_seam.h"

namespace {

// The names in `directory`, sorted, "." and ".." left out.
std::vector<std::string> entries(const std::string &directory) {
    std::vector<std::string> names;
    if (DIR *listing = opendir(directory.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A 1.44 MB image written track by track and kept: the name shows nothing
// until the image is whole, then the whole image, as the umask lets files
// be read.
TEST(SavedImage, IsNamedOnlyWhenWhole) {
    TempDir dir;
    const std::string path = dir.file("disk.img");
    const std::vector<uint8_t> image = pattern(1440 * 1024, 4);
    uint16_t handle = 0;
    ASSERT_EQ(dos_create_image(path.c_str(), &handle), 1);
    for (size_t at = 0; at < image.size(); at += 18 * 512) {
        ASSERT_EQ(dos_write_image(handle, image.data() + at, 18 * 512), 1);
    }
    std::vector<std::string> during = entries(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind(".disk.img.", 0), 0u) << during[0];
    ASSERT_EQ(dos_finish_image(handle, 1), 1);

    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"disk.img"});
    std::vector<uint8_t> saved;
    ASSERT_TRUE(read_file_bytes(path, saved));
    EXPECT_EQ(saved, image);
    mode_t mask = umask(0);
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// A file that takes the name while the image is written stays as it is;
// an image given up leaves nothing.
TEST(SavedImage, NeverReplacesANameAndLeavesNothingWhenGivenUp) {
    TempDir dir;
    const std::string path = dir.file("disk.img");
    uint16_t handle = 0;
    ASSERT_EQ(dos_create_image(path.c_str(), &handle), 1);
    ASSERT_EQ(dos_write_image(handle, "abc", 3), 1);
    ASSERT_TRUE(write_file_bytes(path, {'x'}));
    EXPECT_EQ(dos_finish_image(handle, 1), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_FILE_EXISTS);
    std::vector<uint8_t> kept;
    ASSERT_TRUE(read_file_bytes(path, kept));
    EXPECT_EQ(kept, std::vector<uint8_t>{'x'});
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"disk.img"});

    const std::string other = dir.file("other.img");
    ASSERT_EQ(dos_create_image(other.c_str(), &handle), 1);
    ASSERT_EQ(dos_write_image(handle, "abc", 3), 1);
    ASSERT_EQ(dos_finish_image(handle, 0), 1);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"disk.img"});
}

// A full disk: the failure is the image's, and nothing is left.
TEST(SavedImage, AFullDiskLeavesNothing) {
    TempDir dir;
    const std::string path = dir.file("disk.img");
    uint16_t handle = 0;
    ASSERT_EQ(dos_create_image(path.c_str(), &handle), 1);
    ASSERT_EQ(dos_write_image(handle, "abc", 3), 1);
    syscalls.write = [](int, const void *, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(dos_finish_image(handle, 1), 0);
    syscalls = real_syscalls;
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_HANDLE_DISK_FULL);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
    // The next image can be made.
    ASSERT_EQ(dos_create_image(path.c_str(), &handle), 1);
    ASSERT_EQ(dos_finish_image(handle, 1), 1);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"disk.img"});
}

// A name is told by what it names, or by its directory and last name
// where it names nothing yet: other spellings of a drive's path or of the
// source image are found out.
TEST(SavedImage, NameCheckGoesByIdentity) {
    TempDir dir;
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string source = dir.file("master.img");
    ASSERT_TRUE(write_file_bytes(source, pattern(1024, 1)));
    const std::string drive = dir.file("drive-a.img"); // no diskette in it
    ASSERT_EQ(setenv("FLOPDUP_DRIVE_A", drive.c_str(), 1), 0);
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink("nowhere.img", dangling.c_str()), 0);
    const std::string to_drive = dir.file("to-drive");
    ASSERT_EQ(symlink(drive.c_str(), to_drive.c_str()), 0);
    const std::string linked = dir.file("hard.img");
    ASSERT_EQ(link(source.c_str(), linked.c_str()), 0);

    struct Case {
        std::string path;
        uint16_t finding;
    };
    const Case cases[] = {
        {dir.file("new.img"), IMAGE_NAME_FREE},
        {sub + "/../new.img", IMAGE_NAME_FREE},
        {source, IMAGE_NAME_IS_SOURCE},
        {sub + "/../master.img", IMAGE_NAME_IS_SOURCE},
        {linked, IMAGE_NAME_IS_SOURCE},
        {sub + "/../drive-a.img", IMAGE_NAME_IS_DRIVE},
        {dir.path() + "/./drive-a.img", IMAGE_NAME_IS_DRIVE},
        {dangling, IMAGE_NAME_TAKEN},
        {sub, IMAGE_NAME_TAKEN},
        {dir.file("none/new.img"), IMAGE_NAME_NO_DIRECTORY},
        {source + "/new.img", IMAGE_NAME_NO_DIRECTORY},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(dos_check_image_name(c.path.c_str(), 1, source.c_str()),
                  c.finding)
            << c.path;
    }
    // The drive's path a link to where its diskette would go: the link's
    // target is the drive's place too.
    ASSERT_EQ(setenv("FLOPDUP_DRIVE_A", to_drive.c_str(), 1), 0);
    EXPECT_EQ(dos_check_image_name(drive.c_str(), 1, nullptr),
              IMAGE_NAME_IS_DRIVE);
    EXPECT_EQ(dos_check_image_name(drive.c_str(), 2, nullptr), IMAGE_NAME_FREE);
    unsetenv("FLOPDUP_DRIVE_A");
}

// SIGTERM arrives while the image is being written: the run ends through
// its normal way out, which deletes the temporary file; the name never
// shows a part of the image.
TEST(SavedImage, ASignalDuringTheWriteLeavesNoFile) {
    TempDir dir;
    const std::string path = dir.file("disk.img");
    ChildResult run = child_run([&] {
        host_startup();
        uint16_t handle = 0;
        if (dos_create_image(path.c_str(), &handle) != 1) {
            std::exit(3);
        }
        const std::vector<uint8_t> track = pattern(18 * 512, 2);
        for (int i = 0; i < 160; ++i) {
            dos_write_image(handle, track.data(), 18 * 512);
        }
        // The first write of the image takes half of it, and the signal
        // comes in the middle.
        syscalls.write = [](int fd, const void *buffer, size_t count) {
            raise(SIGTERM);
            return real_syscalls.write(fd, buffer, count / 2);
        };
        dos_finish_image(handle, 1);
        std::exit(4); // never here
    });
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
}

} // namespace
