// Track read, write, verify and format with the user's error recovery.
#pragma once

#include <cstdint>

constexpr int16_t TRACK_OK = 0;
constexpr int16_t TRACK_REREAD = 1;
constexpr int16_t TRACK_SKIP = 2;
constexpr int16_t TRACK_REWRITE = 3;
constexpr int16_t TRACK_REWRITE_DISK = 4;

int16_t read_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                   uint16_t first_sector, uint16_t sector_count, void* buffer);
int16_t write_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                    uint16_t first_sector, uint16_t sector_count,
                    void* buffer);
int16_t verify_track(uint16_t drive, uint16_t head, uint16_t cylinder);
int16_t format_track(uint16_t drive, uint16_t head, uint16_t cylinder);
uint16_t get_extended_error();
