/*
 * Reads the installed rescue image, checks it and lays it over a patterned diskette; a failed load
 * returns a reason, which the header's macro turns into a skip or, under CI, a failure.
 */
#include "support/boot_loader.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

bool boot_loader_image(std::vector<uint8_t> &bytes, std::string &why) {
    std::ifstream file(BOOT_LOADER_IMAGE, std::ios::binary);
    if (!file) {
        why = BOOT_LOADER_IMAGE + " is missing (Debian package grub-rescue-pc, "
                                  "which scripts/deps.sh installs)";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file),
                 std::istreambuf_iterator<char>());
    // The size test comes first so that the signature bytes exist when indexed.
    if (bytes.size() < 512 || bytes[510] != 0x55 || bytes[511] != 0xAA) {
        why = BOOT_LOADER_IMAGE + " is not a boot sector's image";
        return false;
    }
    return true;
}

std::vector<uint8_t> boot_loader_diskette(const std::vector<uint8_t> &image,
                                          unsigned kilobytes) {
    std::vector<uint8_t> diskette(size_t{kilobytes} * 1024);
    // Adding i / 512 makes neighbouring sectors differ: sector 0 starts with 0, sector 1 with 1,
    // repeating after 256 sectors.
    for (size_t i = 0; i < diskette.size(); ++i) {
        diskette[i] = static_cast<uint8_t>(i * 131 + i / 512);
    }
    // An image larger than the diskette is cut to fit.
    std::memcpy(diskette.data(), image.data(),
                image.size() < diskette.size() ? image.size()
                                               : diskette.size());
    return diskette;
}

bool boot_loader_required() {
    const char *ci = std::getenv("CI");
    if (ci == nullptr) {
        return false;
    }
    std::string value = ci;
    // The comparison is case-sensitive, so "False" still counts as CI.
    return !value.empty() && value != "false" && value != "0" && value != "no";
}
