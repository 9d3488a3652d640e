// The fixture of the removable block device kinds (the block kind and USB
// diskette drives): a stand-in for sd (fake_device.h) at a node in the
// test's directory, and a sysfs laid out there that says what the device
// is.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "drive_fixture.h"
#include "drives/drive_test_hooks.h"
#include "fake_device.h"
#include "support/fat_image.h"

constexpr uint16_t SECTOR = 512;
constexpr uint64_t DISKETTE_BYTES = 2880 * SECTOR;

struct Sysfs {
    const char *removable;  // the disk's removable flag, null: none
    const char *subclass;   // its USB interface's subclass, null: no USB
    bool partition = false; // the node is the disk's first partition
};

// A removable block device: the stand-in for sd at the test's node,
// described by the test's sysfs (a card reader's SCSI interface, unless a
// case starts another).
class SdDriveTest : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        node = dir.file("sda");
        sysfs = dir.file("sys");
        fake_sysfs_start(sysfs);
        start(DISKETTE_BYTES, Sysfs{"1", "06"});
        map_drive('A', node);
    }
    void TearDown() override {
        fake = FakeDevice{};
        fake_sysfs_start("");
        DriveTest::TearDown();
    }

    // A fresh device with a medium of `bytes`, described by sysfs as asked.
    void start(uint64_t bytes, const Sysfs &layout) {
        fake_device_start(FAKE_DISK, node, bytes);
        fake.minor = layout.partition ? 1 : 0;
        std::filesystem::remove_all(sysfs);
        std::string interface = sysfs + "/devices/usb1/1-1/1-1:1.0";
        std::string disk = interface + "/host0/target0:0:0/0:0:0:0/block/sda";
        std::filesystem::create_directories(disk + "/sda1");
        std::filesystem::create_directories(sysfs + "/dev/block");
        ASSERT_TRUE(write_file_bytes(disk + "/sda1/partition", {'1', '\n'}));
        if (layout.removable != nullptr) {
            std::string flag = std::string(layout.removable) + "\n";
            ASSERT_TRUE(write_file_bytes(disk + "/removable",
                                         {flag.begin(), flag.end()}));
        }
        if (layout.subclass != nullptr) {
            std::string subclass = std::string(layout.subclass) + "\n";
            ASSERT_TRUE(write_file_bytes(interface + "/bInterfaceClass",
                                         {'0', '8', '\n'}));
            ASSERT_TRUE(write_file_bytes(interface + "/bInterfaceSubClass",
                                         {subclass.begin(), subclass.end()}));
        }
        ASSERT_EQ(symlink(disk.c_str(), (sysfs + "/dev/block/8:0").c_str()), 0);
        ASSERT_EQ(symlink((disk + "/sda1").c_str(),
                          (sysfs + "/dev/block/8:1").c_str()),
                  0);
        host_test_reset_drives();
    }

    std::string node;
    std::string sysfs;
};
