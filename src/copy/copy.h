// The copy engine: the copy loop, which takes what a cycle needs and gives it
// back, the source pass and the destination pass that run inside a cycle,
// and the engine's program-wide state. None of these returns a result: each
// returns when its work is done, and every failure ends the program through
// fatal_error.
#pragma once

#include <cstdint>

#include "dos/dos_structs.h"

struct CopyState {
    DeviceParams saved_params; // the drive's parameters as found
    DeviceParams media_params; // the source medium's layout
    Bpb src_bpb;
    uint16_t src_device_attributes;
    uint16_t src_cylinders;
    Bpb dst_bpb;
    uint16_t track_bytes;  // bytes of one track
    uint16_t track_count;  // slots in the store
    void *transfer_buffer; // one track, heap memory; null between cycles
};

extern CopyState copy_state;

// Runs copy cycles on `drive` (1 for A:) until the user declines another
// one (at once when prompting is off). Each cycle saves the drive's
// parameters, takes the transfer buffer and the track store, runs the
// source and the destination pass, and gives all three back at its end; a
// fatal error or Ctrl-C leaves the store to its registered release and the
// drive with the parameters installed last. With a source image file
// (image_files.h) the source pass reads that file instead, without a
// prompt, and the drive takes the image's layout for the destinations.
void copy_loop(uint16_t drive);

// The source pass, in three steps around what the cycle takes:
// prompt_for_source asks for the source diskette and waits; examine_source,
// once the drive's parameters are saved, examines the diskette, refuses what
// cannot be copied whole and prints the geometry line, leaving src_bpb,
// src_cylinders, track_bytes and track_count set; read_source, once the
// transfer buffer and the store are taken, prints the copies line, installs
// the source's layout on the drive and reads every track into the store.
void prompt_for_source(uint16_t drive);
void examine_source(uint16_t drive);
void read_source(uint16_t drive);

// Writes the store to every destination diskette, ending with the pass's
// newline and beep; the cycle then gives back what it took.
void write_destinations(uint16_t drive);
