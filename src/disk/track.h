// Track read, write, verify and format with the user's error recovery. Each
// operation returns one of the TRACK_ results below, never an error: a
// failed request becomes a question to the user, whose answer A (Abort)
// ends the program with "Aborted by user". `first_sector` and
// `sector_count` count entries of the installed track layout.
#pragma once

#include <cstdint>

constexpr int16_t TRACK_OK = 0;           // the request succeeded
constexpr int16_t TRACK_REREAD = 1;       // read the track again
constexpr int16_t TRACK_SKIP = 2;         // go on without this track
constexpr int16_t TRACK_REWRITE = 3;      // do the whole track again
constexpr int16_t TRACK_REWRITE_DISK = 4; // start the diskette over

// TRACK_OK, TRACK_REREAD or TRACK_SKIP. A failed read is not told apart by
// its error and never waits.
int16_t read_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                   uint16_t first_sector, uint16_t sector_count, void *buffer);
// Reads the track given up after a read error again, one sector a request
// (first sector i, count 1), asking the user nothing: every sector that
// reads is kept in `buffer`, every one that does not is left as zeros with
// bit i of the result set (sector i + 1 of the layout). `sector_count` is
// at most 64.
uint64_t read_track_sectors(uint16_t drive, uint16_t head, uint16_t cylinder,
                            uint16_t sector_count, uint16_t sector_bytes,
                            void *buffer);
// TRACK_OK, TRACK_REWRITE, TRACK_REWRITE_DISK or TRACK_SKIP. A
// write-protected diskette is waited for, as often as it takes, before
// anything is asked.
int16_t write_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                    uint16_t first_sector, uint16_t sector_count, void *buffer);
// As write_track, but a failure is not told apart by its error and never
// waits. DOS checks the track itself.
int16_t verify_track(uint16_t drive, uint16_t head, uint16_t cylinder);
// As write_track, laying out the track that the installed layout describes.
int16_t format_track(uint16_t drive, uint16_t head, uint16_t cylinder);
// The DOS extended error of the last failed request.
uint16_t get_extended_error();
