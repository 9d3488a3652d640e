// Device parameters and disk information through the generic IOCTL.
#pragma once

#include <cstdint>

#include "dos/dos_structs.h"

// 1 on success, 0 when DOS refused (no message); fills a block ready for
// Set Device Parameters.
int get_media_params(uint16_t drive, DeviceParams* params);
// Fatal "Couldn't set drive-info" when DOS refuses.
void set_drive_params(uint16_t drive, const DeviceParams* params);
// Fatal "Couldn't get drive info" when DOS refuses.
void save_drive_params(uint16_t drive, DeviceParams* saved);
void restore_drive_params(uint16_t drive, const DeviceParams* saved);
// 1 on success; 0 when refused, the outputs then left untouched.
int get_disk_info(uint16_t drive, Bpb* bpb, uint8_t* device_type,
                  uint16_t* device_attributes, uint16_t* cylinders);
