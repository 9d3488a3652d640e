// The XMS access layer: finds the driver, checks its version and offers the
// calls of the track store, each through the driver's register interface.
#include "xms/xms.h"

#include "dos/dos.h"

XmsState xms_state;

namespace {

constexpr uint16_t XMS_LOWEST_VERSION = 0x0200;

// Calls the driver with `function` in AH and the other registers as given.
void xms_call(uint8_t function, XmsRegisters &regs) {
    regs.ax = static_cast<uint16_t>(function << 8);
    dos_xms_call(xms_state.xms_entry, regs);
}

// Turns the driver's answer into the layer's status: 0 when AX is not 0,
// else the error code from BL, which is also recorded and handed to the hook.
uint16_t xms_record_result(uint16_t ax, uint16_t bx) {
    if (ax != 0) {
        xms_state.xms_error = 0;
        return 0;
    }
    xms_state.xms_error = static_cast<uint8_t>(bx & 0xFF);
    if (xms_state.xms_error_hook != nullptr) {
        xms_state.xms_error_hook(xms_state.xms_error);
    }
    return xms_state.xms_error;
}

// One move of `length` bytes between two (handle, offset) places; handle 0
// is conventional memory at a real-mode address. Returns 0 or the error.
uint16_t xms_move(uint32_t length, uint16_t source_handle,
                  uint32_t source_offset, uint16_t dest_handle,
                  uint32_t dest_offset) {
    XmsMove move{};
    move.length = length;
    move.source_handle = source_handle;
    move.source_offset = source_offset;
    move.dest_handle = dest_handle;
    move.dest_offset = dest_offset;
    XmsRegisters regs{};
    regs.ds_si = &move;
    xms_call(XMS_MOVE, regs);
    return xms_record_result(regs.ax, regs.bx);
}

} // namespace

uint16_t xms_init() {
    uint16_t result = XMS_OK;
    if (dos_xms_installation_check() != XMS_INSTALLED) {
        result = XMS_NO_DRIVER;
    } else {
        xms_state.xms_entry = dos_xms_entry_address();
        XmsRegisters regs{};
        xms_call(XMS_GET_VERSION, regs);
        if (regs.ax < XMS_LOWEST_VERSION) {
            result = XMS_OLD_VERSION;
        }
    }
    xms_state.xms_error = result;
    return result;
}

uint16_t xms_last_error() {
    return xms_state.xms_error;
}

void xms_set_error_hook(void (*hook)(uint16_t code)) {
    xms_state.xms_error_hook = hook;
}

// Function 08h answers with figures in AX and DX, so its failure shows in
// bit 7 of BL.
uint16_t xms_query_free() {
    XmsRegisters regs{};
    xms_call(XMS_QUERY_FREE, regs);
    if ((regs.bx & 0x80) != 0) {
        xms_record_result(0, regs.bx);
        return 0;
    }
    xms_state.xms_error = 0;
    return regs.ax;
}

uint16_t xms_alloc(uint16_t kb) {
    XmsRegisters regs{};
    regs.dx = kb;
    xms_call(XMS_ALLOCATE, regs);
    if (xms_record_result(regs.ax, regs.bx) != 0) {
        return 0;
    }
    return regs.dx;
}

uint16_t xms_free(uint16_t handle) {
    XmsRegisters regs{};
    regs.dx = handle;
    xms_call(XMS_FREE, regs);
    return xms_record_result(regs.ax, regs.bx);
}

uint16_t xms_move_to_emb(uint16_t handle, uint32_t emb_offset, uint32_t address,
                         uint32_t length) {
    return xms_move(length, 0, address, handle, emb_offset);
}

uint16_t xms_move_from_emb(uint16_t handle, uint32_t emb_offset,
                           uint32_t address, uint32_t length) {
    return xms_move(length, handle, emb_offset, 0, address);
}
