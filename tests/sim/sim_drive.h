// Simulated drives and diskettes. A diskette's bytes live in memory shared
// with the parent process, so a test sees what the program wrote after the
// run. The diskette in a drive changes when the program waits for Return on
// standard input, as a person swaps diskettes at the prompts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/dos_structs.h"

struct SimDiskette;

// A standard DOS geometry's BPB (512-byte sectors): 160, 180, 320, 360, 720,
// 1200, 1440 or 2880 KB. Fields besides the four the program reads are
// those of a DOS format of that size.
Bpb sim_standard_bpb(unsigned kilobytes);

// A formatted diskette of `bpb` whose bytes are `image` (zeros when empty;
// shorter images are padded, the size is total_sectors * bytes_per_sector).
SimDiskette* sim_diskette(const Bpb& bpb, const std::vector<uint8_t>& image = {});
// A diskette that DOS cannot read: Get Device Parameters fails with
// `error` (26 unknown media, 31 general failure ...) until it is formatted
// with an installed layout; `bytes` of room.
SimDiskette* sim_unformatted_diskette(uint32_t bytes, uint16_t error = 26);

uint8_t* sim_diskette_data(SimDiskette* diskette);
size_t sim_diskette_size(const SimDiskette* diskette);
// The geometry the diskette has now (after a format: the installed one).
Bpb sim_diskette_bpb(const SimDiskette* diskette);

// The next `times` requests of generic IOCTL `minor` (61h read, 41h write,
// 62h verify, 42h format, 60h get parameters ...) on that track fail with
// `error`. cylinder/head 0xFFFF match any.
void sim_fault(SimDiskette* diskette, uint8_t minor, uint16_t cylinder,
               uint16_t head, int times, uint16_t error);
// Writes and formats fail with 19 until the program has waited for Return
// `waits` times while this diskette is in the drive; -1 forever.
void sim_write_protect(SimDiskette* diskette, int waits);
// How many requests of `minor` reached the diskette.
unsigned sim_request_count(const SimDiskette* diskette, uint8_t minor);

// Stands for an empty drive in a drive's queue (requests: not ready, 21).
SimDiskette* sim_no_diskette();
// Stands for "leave the diskette in the drive" in a drive's queue.
SimDiskette* sim_keep_diskette();

enum SimDriveKind { SIM_DRIVE_FLOPPY, SIM_DRIVE_FIXED };

// Makes `letter` a drive of `kind`. At each Return that the program waits
// for, the next entry of `queue` is inserted (the first one at the first
// wait: the drive is empty until then). Letters never set do not exist.
void sim_drive(char letter, SimDriveKind kind,
               const std::vector<SimDiskette*>& queue);

// The DeviceParams last installed with Set Device Parameters on `letter`.
DeviceParams sim_installed_params(char letter);
