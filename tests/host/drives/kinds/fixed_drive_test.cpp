// Fixed disks (a directory mapping) and things that are no disks: they
// answer as such and nothing is ever written to them.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "drive_fixture.h"
#include "support/fat_image.h"

namespace {

// Sends DOS generic IOCTL requests to a mapped directory, to a character device and to a real
// block device of the host, and checks what each answers. A test maps a drive letter, makes its
// requests, and reads the extended error straight after the refusal it belongs to. The directory
// test sets its requests between two calls of snapshot() and compares them. The block device test
// takes its candidates from fixed_block_devices(), picks one with opens_for_reading(), and ends as
// skipped where none exists or none opens.
constexpr uint16_t SECTOR = 512;

// Name, size and modification time of everything in a directory.
std::map<std::string, std::string> snapshot(const std::string &path) {
    // Sorted by name, so two snapshots compare equal whatever order readdir gives. The entries "."
    // and ".." are kept: a file created and deleted again between two snapshots still shows in the
    // directory's own modification time.
    std::map<std::string, std::string> entries;
    DIR *directory = opendir(path.c_str());
    EXPECT_NE(directory, nullptr);
    while (dirent *entry = readdir(directory)) {
        struct stat info;
        std::string name = path + "/" + entry->d_name;
        // lstat describes a symbolic link itself, not its target; an entry it fails on is left
        // out.
        if (lstat(name.c_str(), &info) == 0) {
            entries[entry->d_name] = std::to_string(info.st_size) + " " +
                                     std::to_string(info.st_mtim.tv_sec) + "." +
                                     std::to_string(info.st_mtim.tv_nsec);
        }
    }
    closedir(directory);
    return entries;
}

using FixedDrive = DriveTest;

TEST_F(FixedDrive, ADirectoryIsAFixedDiskThatNothingIsWrittenTo) {
    std::string disk = dir.file("c_drive");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_TRUE(write_file_bytes(disk + "/FILE.TXT", {'x'}));
    map_drive('C', disk);
    const uint16_t drive_c = 3;
    // Taken after the directory and its file are made, so that this setup does not count as a
    // change.
    auto before = snapshot(disk);

    DeviceParams params;
    ASSERT_EQ(get_params(drive_c, params), 1);
    EXPECT_EQ(+params.device_attributes & 0x0001, 1) << "not removable";
    EXPECT_EQ(+params.device_type, 5);
    EXPECT_EQ(+params.bpb.bytes_per_sector, 512);
    // Directories have no real tracks, so just a nonzero value is asked: programs divide by these
    // to turn a sector number into a cylinder and head.
    EXPECT_NE(+params.bpb.sectors_per_track, 0);
    EXPECT_NE(+params.bpb.heads, 0);

    DeviceParams layout = params_for(diskette_bpb(1440));
    EXPECT_EQ(set_params(drive_c, layout), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(write_track(drive_c, 0, 0, 0, pattern(18 * SECTOR, 1), SECTOR),
              0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(format_track(drive_c, 0, 0), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    TrackFormatBlock status{1, 0, 0}; // "is this format supported?"
    EXPECT_EQ(dos_generic_ioctl(drive_c, IOCTL_FORMAT_TRACK, &status), 0);
    std::vector<uint8_t> back;
    EXPECT_EQ(read_track(drive_c, 0, 0, 0, 18, SECTOR, back), 0);
    EXPECT_EQ(verify_track(drive_c, 0, 0), 0);

    // Compared after the last request, so a request that was refused but had already changed
    // something is caught too.
    EXPECT_EQ(snapshot(disk), before);
}

TEST_F(FixedDrive, ACharacterDeviceIsNoDisk) {
    map_drive('A', "/dev/null");
    DeviceParams params;
    EXPECT_EQ(get_params(DRIVE_A, params), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_UNKNOWN_UNIT);
    // The null device itself accepts writes, so a plain write to the mapped path would succeed;
    // the refusal has to come from the drive's kind.
    EXPECT_EQ(write_track(DRIVE_A, 0, 0, 0, pattern(SECTOR, 1), SECTOR), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_UNKNOWN_UNIT);
}

} // namespace

namespace {

// The block device nodes of this machine that sysfs calls non-removable;
// none in a container without device nodes.
std::vector<std::string> fixed_block_devices() {
    std::vector<std::string> found;
    DIR *block = opendir("/sys/block");
    // Without sysfs the list stays empty, which the test treats like a machine without fixed
    // disks.
    if (block == nullptr) {
        return found;
    }
    while (dirent *entry = readdir(block)) {
        std::string name = entry->d_name;
        std::vector<uint8_t> flag;
        std::string node = "/dev/" + name;
        struct stat info;
        // The order matters: the empty check guards flag[0], and stat fills info before its mode
        // is read. The flag is text, hence the character '0'.
        if (name[0] != '.' &&
            read_file_bytes("/sys/block/" + name + "/removable", flag) &&
            !flag.empty() && flag[0] == '0' && stat(node.c_str(), &info) == 0 &&
            S_ISBLK(info.st_mode)) {
            found.push_back(node);
        }
    }
    closedir(block);
    return found;
}

bool opens_for_reading(const std::string &node) {
    int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

TEST_F(FixedDrive, ANonRemovableBlockDeviceIsAFixedDisk) {
    std::vector<std::string> devices = fixed_block_devices();
    if (devices.empty()) {
        GTEST_SKIP() << "no non-removable block device node here";
    }
    auto openable =
        std::find_if(devices.begin(), devices.end(), opens_for_reading);
    if (openable == devices.end()) {
        // A user outside group disk: the device is refused as any file the
        // user may not open, never taken for an empty drive.
        map_drive('A', devices.front());
        DeviceParams params;
        EXPECT_EQ(get_params(DRIVE_A, params), 0) << devices.front();
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        EXPECT_EQ(write_track(DRIVE_A, 0, 0, 0, pattern(SECTOR, 1), SECTOR), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
        // Skipped only after the refusals above were checked; a failure among them still fails the
        // test.
        GTEST_SKIP() << "this user may open none of the non-removable block "
                        "devices here (such as "
                     << devices.front()
                     << "), so none can be seen as a fixed disk; root or a "
                        "member of group disk can";
    }
    // The branch above returns through GTEST_SKIP, so the iterator is not end() here.
    const std::string device = *openable;
    map_drive('A', device);
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1) << device;
    EXPECT_EQ(params.device_attributes & 0x0001, 1) << device;
    EXPECT_EQ(+params.device_type, 5);
    // Refused before anything is opened for writing.
    EXPECT_EQ(write_track(DRIVE_A, 0, 0, 0, pattern(SECTOR, 1), SECTOR), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    EXPECT_EQ(format_track(DRIVE_A, 0, 0), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
}

} // namespace
