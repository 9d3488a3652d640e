// The core of an XMS driver: a pool of extended memory, its handle table and
// the dispatch of the driver functions 00h, 08h, 09h, 0Ah and 0Bh with the
// register conventions and error codes of the XMS specification. The host's
// driver and the simulated one each keep one XmsEmulator and wrap it.
#pragma once

#include <cstdint>

#include "dos/dos.h"

constexpr int XMS_EMULATOR_HANDLES = 32;

// Error codes in BL, as the XMS specification numbers them.
constexpr uint8_t XMS_ERROR_NOT_IMPLEMENTED = 0x80;
constexpr uint8_t XMS_ERROR_OUT_OF_MEMORY = 0xA0;
constexpr uint8_t XMS_ERROR_OUT_OF_HANDLES = 0xA1;
constexpr uint8_t XMS_ERROR_INVALID_HANDLE = 0xA2;
constexpr uint8_t XMS_ERROR_INVALID_SOURCE_HANDLE = 0xA3;
constexpr uint8_t XMS_ERROR_INVALID_SOURCE_OFFSET = 0xA4;
constexpr uint8_t XMS_ERROR_INVALID_DEST_HANDLE = 0xA5;
constexpr uint8_t XMS_ERROR_INVALID_DEST_OFFSET = 0xA6;
constexpr uint8_t XMS_ERROR_INVALID_LENGTH = 0xA7;

// One entry of the handle table: a block of `size_kb` KB that starts
// `offset_kb` KB into the pool. The pool is bookkeeping only: each block's
// bytes are an allocation of its own, so the process holds just what the
// blocks hold. Blocks of 0 KB hold a handle and no memory.
struct XmsBlock {
    bool in_use;
    uint32_t offset_kb;
    uint32_t size_kb;
    uint8_t *memory;
};

struct XmsEmulator {
    uint16_t version;  // AX of function 00h, BCD (0300h is 3.00)
    uint16_t revision; // BX of function 00h
    uint32_t pool_kb;
    XmsBlock blocks[XMS_EMULATOR_HANDLES];
};

// Sets up a driver of `version` with a pool of `pool_kb` KB (at most 65535)
// and no block allocated. Memory is taken block by block as blocks are
// allocated. The blocks of an earlier set-up are given back.
void xms_emulator_init(XmsEmulator &xms, uint16_t version, uint32_t pool_kb);

// One call of the driver's control function: function number in AH, the
// answer in AX, BX and DX as the XMS specification says.
void xms_emulator_call(XmsEmulator &xms, XmsRegisters &regs);

// Handles in use and the KB that they hold.
int xms_emulator_blocks_in_use(const XmsEmulator &xms);
uint32_t xms_emulator_kb_in_use(const XmsEmulator &xms);

// Handle numbers: table entry i is handle XMS_EMULATOR_FIRST_HANDLE + i.
constexpr uint16_t XMS_EMULATOR_FIRST_HANDLE = 1;
