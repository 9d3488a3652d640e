// A fixture for the host's drives: a private directory for images, a fresh
// arena, no installed layouts, and the generic IOCTL requests in the shape
// the program issues them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/diskettes.h"
#include "support/temp_dir.h"

constexpr uint16_t DRIVE_A = 1;

class DriveTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Maps `letter` to `path` (FLOPDUP_DRIVE_<letter>) for this test.
    void map_drive(char letter, const std::string &path);

    // What the program does before it waits for Return at a prompt, after
    // which another diskette may be in a drive.
    static void wait_for_return();

    // Get Device Parameters with special functions 01h. Returns the result.
    int get_params(uint16_t drive, DeviceParams &params);
    // Set Device Parameters with `params` as given.
    int set_params(uint16_t drive, const DeviceParams &params);
    // Read/Write Track with a buffer in the arena.
    int read_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                   uint16_t first, uint16_t count, uint16_t sector_size,
                   std::vector<uint8_t> &data);
    int write_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                    uint16_t first, const std::vector<uint8_t> &data,
                    uint16_t sector_size);
    int verify_track(uint16_t drive, uint16_t head, uint16_t cylinder);
    int format_track(uint16_t drive, uint16_t head, uint16_t cylinder);
    // One request of `minor` (Get Device Parameters, or Read, Write, Verify
    // or Format Track on the whole 18-sector track of `head` and `cylinder`;
    // a write writes a pattern). Returns the result.
    int request(uint8_t minor, uint16_t drive, uint16_t head,
                uint16_t cylinder);
    // Writes `image`, a 1.44 MB diskette, to drive A: track by track through
    // `buffer` (arena memory for one track), with a Verify Track after each
    // write when `verify`. Fails the test at the first refused request.
    void write_diskette(uint8_t *buffer, const std::vector<uint8_t> &image,
                        bool verify);

    TempDir dir;
    std::vector<std::string> mapped;
};

// The block the program installs for a medium of `bpb`: 64 entries numbered
// 1..64 of the BPB's sector size, layout count the sectors per track.
DeviceParams params_for(const Bpb &bpb);
// The whole contents of a file.
std::vector<uint8_t> file_bytes(const std::string &path);
