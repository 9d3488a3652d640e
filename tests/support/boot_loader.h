// A boot loader's rescue diskette as its Debian package ships it: GRUB's
// floppy image of grub-rescue-pc, whose first sector is GRUB's boot code
// with a partition entry and no BPB, 2532 sectors long (no diskette's
// size). Written onto a 1.44 MB diskette, it fills the first sectors and
// the rest keeps what was there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline const std::string BOOT_LOADER_IMAGE =
    "/usr/lib/grub-rescue/grub-rescue-floppy.img";

// The image as shipped. Returns false (with `why` saying so) when the
// package is not installed.
bool boot_loader_image(std::vector<uint8_t> &bytes, std::string &why);

// The image as written onto a diskette of `kilobytes`: the rest of the
// diskette filled with a pattern.
std::vector<uint8_t> boot_loader_diskette(const std::vector<uint8_t> &image,
                                          unsigned kilobytes);

// Skips the test without the package, and fails it under CI (CI set),
// where scripts/deps.sh has installed it.
#define REQUIRE_BOOT_LOADER_IMAGE(bytes)                                       \
    do {                                                                       \
        std::string why_missing;                                               \
        if (!boot_loader_image(bytes, why_missing)) {                          \
            if (boot_loader_required()) {                                      \
                FAIL() << why_missing;                                         \
            }                                                                  \
            GTEST_SKIP() << why_missing;                                       \
        }                                                                      \
    } while (false)

bool boot_loader_required();
