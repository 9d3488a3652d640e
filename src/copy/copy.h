// The copy engine: the source pass, the destination pass and the copy loop,
// with the engine's program-wide state.
#pragma once

#include <cstdint>

#include "dos/dos_structs.h"

struct CopyState {
    DeviceParams saved_params;   // the drive's parameters as found
    DeviceParams media_params;   // the source medium's layout
    Bpb src_bpb;
    uint8_t src_device_type;
    uint16_t src_device_attributes;
    uint16_t src_cylinders;
    Bpb dst_bpb;
    uint8_t dst_device_type;
    uint16_t dst_device_attributes;
    uint16_t dst_cylinders;
    uint16_t track_bytes;        // bytes of one track
    uint16_t track_count;        // slots in the store
    void* transfer_buffer;       // one track, heap memory
};

extern CopyState copy_state;

void read_source(uint16_t drive);
void write_destinations(uint16_t drive);
void copy_loop(uint16_t drive);
