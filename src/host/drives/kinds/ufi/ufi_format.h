// Formatting one track on a USB diskette drive (ufi_format.cpp).
#pragma once

#include <cstdint>

#include "drives/drives.h"

// Formats one track (`cylinder`, `head`) of a medium of `total_blocks`
// blocks of `block_bytes` bytes: the UFI FORMAT UNIT command through SG_IO
// on the drive's io_fd (open for writing). Returns 0, or the DOS error of
// the drive's answer (ufi_error), with `refused` set when the drive formats
// no medium of that capacity.
uint16_t ufi_format_track(const Drive &drive, uint16_t cylinder, uint16_t head,
                          uint32_t total_blocks, uint16_t block_bytes,
                          bool &refused);
