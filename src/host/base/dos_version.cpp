// The DOS version (INT 21h 30h) and the VERIFY state (INT 21h 54h) that the
// host reports.
#include "base/host.h"
#include "dos/dos.h"

namespace {

// DOS 6.22: AL = 6, AH = 22.
constexpr uint16_t REPORTED_VERSION = 22 << 8 | 6;

} // namespace

uint16_t dos_get_version() {
    host_service_entry();
    return REPORTED_VERSION;
}

// FLOPDUP_VERIFY (on/off, default off) stands for the VERIFY command's state.
uint8_t dos_get_verify_flag() {
    host_service_entry();
    return host_setting_flag("FLOPDUP_VERIFY", false) ? 1 : 0;
}
