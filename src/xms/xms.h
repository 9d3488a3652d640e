// A small layer over the XMS driver's register interface. It never prints
// and never ends the program; callers decide what a failure means.
#pragma once

#include <cstdint>

constexpr uint16_t XMS_OK = 0;
constexpr uint16_t XMS_NO_DRIVER = 1;
constexpr uint16_t XMS_OLD_VERSION = 2;

struct XmsState {
    uint32_t xms_entry;
    uint16_t xms_error;
    void (*xms_error_hook)(uint16_t code);
};

extern XmsState xms_state;

// The calls that end in a driver request record its status: 0 on success,
// else the driver's error code (from BL), which also goes to the error hook
// when one is set. Those that return a status return the same value.

// XMS_OK when a driver of version 2.00 or later is there, else
// XMS_NO_DRIVER or XMS_OLD_VERSION; the same value is left as the last
// error. The hook is not called.
uint16_t xms_init();
// The status of the last call: XMS_OK, or its failure's code.
uint16_t xms_last_error();
// `hook` (null for none) receives every driver error code as it occurs.
void xms_set_error_hook(void (*hook)(uint16_t code));
// The largest free block in KB; 0 when the query fails.
uint16_t xms_query_free();
// The handle of a new block of `kb` KB (0 KB included); 0 on failure.
uint16_t xms_alloc(uint16_t kb);
// 0 when the block is freed, else the driver's error code.
uint16_t xms_free(uint16_t handle);
// Copy `length` bytes between conventional memory at real-mode `address`
// and `emb_offset` in block `handle`, to the block and from it. 0 or the
// driver's error code.
uint16_t xms_move_to_emb(uint16_t handle, uint32_t emb_offset, uint32_t address,
                         uint32_t length);
uint16_t xms_move_from_emb(uint16_t handle, uint32_t emb_offset,
                           uint32_t address, uint32_t length);
