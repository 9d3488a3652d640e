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

uint16_t xms_init();
uint16_t xms_last_error();
void xms_set_error_hook(void (*hook)(uint16_t code));
uint16_t xms_query_free();
uint16_t xms_alloc(uint16_t kb);
uint16_t xms_free(uint16_t handle);
uint16_t xms_move_to_emb(uint16_t handle, uint32_t emb_offset,
                         uint32_t address, uint32_t length);
uint16_t xms_move_from_emb(uint16_t handle, uint32_t emb_offset,
                           uint32_t address, uint32_t length);
