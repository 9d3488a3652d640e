// What sysfs says of a block device: whether it is removable, whether it
// is a USB diskette drive, and how much one transfer to it may move.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/host.h"
#include "drives/drive_table.h"
#include "drives/io/device_facts.h"

namespace {

// USB mass storage of the UFI command set: interface class 08h, subclass
// 04h.
constexpr const char *UFI_INTERFACE_SUBCLASS = "04";

constexpr char SYSFS[] = "/sys";

// The first line of a small sysfs file, or "" when it cannot be read.
std::string sysfs_text(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return "";
    }
    char line[64] = "";
    if (std::fgets(line, sizeof line, file) == nullptr) {
        line[0] = '\0';
    }
    std::fclose(file);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The sysfs directory of the whole disk that `status` is or is part of, ""
// when sysfs does not know it.
std::string disk_directory(const struct stat &status) {
    char link[PATH_MAX];
    std::snprintf(link, sizeof link, "%s/dev/block/%u:%u", SYSFS,
                  major(status.st_rdev), minor(status.st_rdev));
    char device[PATH_MAX];
    if (realpath(link, device) == nullptr) {
        return "";
    }
    std::string base = device;
    // A partition's disk is one level up.
    if (access((base + "/partition").c_str(), F_OK) == 0) {
        base = base.substr(0, base.rfind('/'));
    }
    return base;
}

} // namespace

bool block_device_removable(const struct stat &status) {
    std::string disk = disk_directory(status);
    return !disk.empty() && sysfs_text(disk + "/removable") == "1";
}

// The disk's directory lies below the USB interface it is reached through;
// the nearest directory upwards that names an interface subclass is it.
bool block_device_ufi(const struct stat &status) {
    std::string at = disk_directory(status);
    while (at.size() > sizeof SYSFS - 1) {
        std::string subclass = sysfs_text(at + "/bInterfaceSubClass");
        if (!subclass.empty()) {
            return subclass == UFI_INTERFACE_SUBCLASS &&
                   sysfs_text(at + "/bInterfaceClass") == "08";
        }
        at = at.substr(0, at.rfind('/'));
    }
    return false;
}

namespace {

size_t transfer_limit_of(const struct stat &status) {
    std::string disk = disk_directory(status);
    if (disk.empty()) {
        return 0;
    }
    std::string text = sysfs_text(disk + "/queue/max_sectors_kb");
    char *end = nullptr;
    unsigned long kilobytes = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        return 0;
    }
    return static_cast<size_t>(kilobytes) * 1024;
}

void forget_transfer_limits() {
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        drive_slot_at(i).transfer_limit.known = false;
    }
}

} // namespace

size_t block_device_transfer_limit(const Drive &drive) {
    KnownLimit &known = drive_slot(drive).transfer_limit;
    if (!known.known || known.device != drive.status.st_rdev) {
        host_before_waits(forget_transfer_limits);
        known.bytes = transfer_limit_of(drive.status);
        known.device = drive.status.st_rdev;
        known.known = true;
    }
    return known.bytes;
}
