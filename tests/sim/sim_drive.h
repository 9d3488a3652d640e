// Simulated drives and diskettes. A diskette's bytes and counters, and the
// drive table, live in memory shared with the parent process, so a test sees
// what the program wrote and asked after the run. The diskette in a drive
// changes when the program waits for Return on standard input, as a person
// swaps diskettes at the prompts.
//
// Everything made here lasts for one test: at the start of every test the
// drives are forgotten and the diskettes of the previous test are freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos_structs.h"
#include "support/diskettes.h" // the standard BPBs

struct SimDiskette;

// A formatted diskette of `bpb` whose bytes are `image` (zeros when empty;
// shorter images are padded, the size is total_sectors * bytes_per_sector).
SimDiskette *sim_diskette(const Bpb &bpb,
                          const std::vector<uint8_t> &image = {});
// A diskette that DOS cannot read: Get Device Parameters fails with
// `error` (26 unknown media, 31 general failure ...) and track reads,
// writes and verifies with 27 until it is formatted with an installed
// layout; `bytes` of room. The first successful format gives it the
// installed BPB.
SimDiskette *sim_unformatted_diskette(uint32_t bytes, uint16_t error = 26);

uint8_t *sim_diskette_data(SimDiskette *diskette);
// The bytes of the medium now (after a format: of the installed geometry,
// within the diskette's room).
size_t sim_diskette_size(const SimDiskette *diskette);
// The geometry the diskette has now (after a format: the installed one).
Bpb sim_diskette_bpb(const SimDiskette *diskette);

// The next `times` requests of generic IOCTL `minor` (61h read, 41h write,
// 62h verify, 42h format, 60h get parameters, 40h set parameters) on that
// track fail with `error`; `times` -1: every one. cylinder/head 0xFFFF
// match any; 60h and 40h match whatever the track. Error 0 lets the
// requests through: it makes a later fault of the same kind hit the Nth.
void sim_fault(SimDiskette *diskette, uint8_t minor, uint16_t cylinder,
               uint16_t head, int times, uint16_t error);
// Sector `index` of the medium (counted from 0 over the whole diskette, in
// the medium's own order) cannot be read: a Read Track whose sectors take
// it in fails with 23 (data error) after copying the sectors before it and
// leaving junk in the rest of the buffer, as a drive's partial transfer
// does. Writes and formats do not heal it.
void sim_bad_sector(SimDiskette *diskette, uint32_t index);
// Writes and formats fail with 19 until the program has waited for Return
// `waits` times while this diskette is in the drive; -1 forever.
void sim_write_protect(SimDiskette *diskette, int waits);
// How many requests of `minor` reached the diskette (failed ones too).
unsigned sim_request_count(const SimDiskette *diskette, uint8_t minor);

// Stands for an empty drive in a drive's queue (requests: not ready, 21).
SimDiskette *sim_no_diskette();
// Stands for "leave the diskette in the drive" in a drive's queue.
SimDiskette *sim_keep_diskette();

enum SimDriveKind { SIM_DRIVE_FLOPPY, SIM_DRIVE_FIXED };

// Makes `letter` a drive of `kind`. At each Return that the program waits
// for, the next entry of `queue` is inserted (the first one at the first
// wait: the drive is empty until then); after the last entry the diskette
// stays. A fixed drive holds the first entry of `queue` from the start and
// never changes it (with none, a hard disk of its own); writes and formats
// on it fail with 5 and change nothing. Letters never set do not exist
// (every request: 15). Calling it again starts the drive afresh.
void sim_drive(char letter, SimDriveKind kind,
               const std::vector<SimDiskette *> &queue);
// Puts `diskette` (or sim_no_diskette()) into drive `letter` at once,
// without a wait; the queue goes on at the next wait.
void sim_insert(char letter, SimDiskette *diskette);

// The DeviceParams last installed with Set Device Parameters on `letter`
// (all zeros when none was).
DeviceParams sim_installed_params(char letter);
// The block as the program handed it to the last Get Device Parameters on
// `letter`, before the drive filled it in.
DeviceParams sim_get_params_request(char letter);

// What dos_open_image finds at `path`: a diskette image of `diskette`,
// which drive IMAGE_FILE_DRIVE then holds; or a file refused with
// `finding` (IMAGE_NO_FORMAT ...). Any other path: IMAGE_NOT_FOUND.
void sim_image_file(const std::string &path, SimDiskette *diskette);
void sim_image_refused(const std::string &path, uint16_t finding);

// Forgets every drive and frees every diskette made so far in this process.
// Runs by itself at the start of every test.
void sim_drives_reset();
