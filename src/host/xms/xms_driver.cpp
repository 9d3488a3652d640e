// The host's XMS driver: the emulator core, version 3.00, with a pool of
// FLOPDUP_XMS_KB KB (0: no driver), found through INT 2Fh 4300h and 4310h.
// This file holds only the three entries of src/dos, so that the simulated
// machine can put its own driver in their place and reuse the core.
#include "base/host.h"
#include "xms_emulator.h"
#include "xms_host.h"

namespace {

constexpr uint16_t HOST_XMS_VERSION = 0x0300;
constexpr unsigned long HOST_XMS_DEFAULT_KB = 15360;
constexpr unsigned long HOST_XMS_MAXIMUM_KB = 0xFFFF; // 16-bit KB counts
constexpr uint32_t HOST_XMS_ENTRY = 0xC8000010;       // C800:0010

XmsEmulator host_xms;
bool host_xms_configured = false;

// Reads the setting at start-up or at the first use of the driver; memory
// is only taken block by block.
void host_xms_configure() {
    if (host_xms_configured) {
        return;
    }
    unsigned long kilobytes = host_setting_number(
        "FLOPDUP_XMS_KB", HOST_XMS_DEFAULT_KB, 0, HOST_XMS_MAXIMUM_KB);
    xms_emulator_init(host_xms, HOST_XMS_VERSION,
                      static_cast<uint32_t>(kilobytes));
    host_xms_configured = true;
}

bool host_xms_installed() {
    host_xms_configure();
    return host_xms.pool_kb != 0;
}

} // namespace

void host_xms_startup() {
    host_xms_configure();
}

uint8_t dos_xms_installation_check() {
    host_service_entry();
    return host_xms_installed() ? XMS_INSTALLED : 0;
}

uint32_t dos_xms_entry_address() {
    host_service_entry();
    return host_xms_installed() ? HOST_XMS_ENTRY : 0;
}

void dos_xms_call(uint32_t entry, XmsRegisters &regs) {
    host_service_entry();
    if (!host_xms_installed() || entry != HOST_XMS_ENTRY) {
        // On DOS this far call would run whatever code lies there.
        host_fatal("XMS driver called at %04X:%04X, where there is none",
                   static_cast<unsigned>(entry >> 16),
                   static_cast<unsigned>(entry & 0xFFFF));
    }
    xms_emulator_call(host_xms, regs);
}
