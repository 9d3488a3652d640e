// Device parameters and disk information through the generic IOCTL. Every
// operation first checks the DOS version: DOS older than 3.20 is fatal,
// "Need DOS version 3.2 or higher".
#pragma once

#include <cstdint>

#include "dos/dos_structs.h"

// Reads the parameters of the medium now in the drive into `params`, made
// ready for Set Device Parameters: the medium's BPB, special functions 04h
// and a layout of its sectors numbered from 1, all of its sector size.
// Returns 1 on success; 0, with no message, when DOS refused the request or
// the medium has more sectors per track than the layout can describe (the
// block is then left as the request left it).
int get_media_params(uint16_t drive, DeviceParams *params);

// Installs `params` unchanged. Fatal "Couldn't set drive-info" when DOS
// refuses.
void set_drive_params(uint16_t drive, const DeviceParams *params);

// save_drive_params takes the drive's present parameters into `saved`
// (special functions 00h), fatal "Couldn't get drive info" when DOS refuses;
// restore_drive_params installs them again, fatal "Couldn't set drive-info".
void save_drive_params(uint16_t drive, DeviceParams *saved);
void restore_drive_params(uint16_t drive, const DeviceParams *saved);

// The disk information of the medium now in the drive: its BPB, device type,
// device attributes and the cylinder count (total sectors / sectors per
// track / heads, each division truncated). Returns 1 on success, with 1 to
// 64 sectors per track and at least one head; 0, with no message and the
// outputs untouched, when get_media_params failed or the BPB gives no
// cylinder count (0 sectors per track or 0 heads).
int get_disk_info(uint16_t drive, Bpb *bpb, uint8_t *device_type,
                  uint16_t *device_attributes, uint16_t *cylinders);

// Why the last get_disk_info returned 0, as a DOS extended error: the one
// DOS reported when it refused the request, or DOS_ERROR_UNKNOWN_MEDIA when
// the medium's BPB cannot be copied by whole tracks, which DOS does not
// report as an error of its own.
uint16_t disk_info_error();
