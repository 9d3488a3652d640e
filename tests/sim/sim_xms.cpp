// The simulated XMS driver: the three src/dos entries over the host's driver
// core, with the settings of sim_xms.h and a record of the handles in use
// that lives in memory shared with the parent process.
#include "sim_xms.h"

#include <sys/mman.h>

#include <cstdlib>

#include "base/host.h"
#include "xms/xms_emulator.h"

namespace {

constexpr uint16_t SIM_XMS_DEFAULT_VERSION = 0x0300;
constexpr uint32_t SIM_XMS_DEFAULT_KB = 15360;
constexpr uint32_t SIM_XMS_ENTRY = 0xD0000020; // D000:0020
constexpr int SIM_XMS_FUNCTIONS = 256;

struct SimXmsFailure {
    uint8_t code;
    int times; // 0: none pending, -1: always
};

struct SimXms {
    bool set_up;
    bool installed;
    XmsEmulator emulator;
    SimXmsFailure failures[SIM_XMS_FUNCTIONS];
};

// What the parent reads after a run; written by the child at every call.
struct SimXmsReport {
    int used;
    int blocks_in_use;
};

SimXms sim_xms;

SimXmsReport *shared_report() {
    // Mapped in the parent before any child is forked, at program start.
    static SimXmsReport *report = [] {
        void *page = mmap(nullptr, sizeof(SimXmsReport), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            std::abort();
        }
        return static_cast<SimXmsReport *>(page);
    }();
    return report;
}

[[maybe_unused]] SimXmsReport *const report_at_start = shared_report();

void sim_xms_set_up() {
    if (!sim_xms.set_up) {
        sim_xms_driver(SIM_XMS_DEFAULT_VERSION, SIM_XMS_DEFAULT_KB);
    }
}

void sim_xms_report() {
    shared_report()->used = 1;
    shared_report()->blocks_in_use =
        xms_emulator_blocks_in_use(sim_xms.emulator);
}

// True when the call was answered by an injected failure.
bool sim_xms_injected_failure(XmsRegisters &regs) {
    int function = regs.ax >> 8;
    SimXmsFailure &failure = sim_xms.failures[function];
    if (failure.times == 0) {
        return false;
    }
    if (failure.times > 0) {
        --failure.times;
    }
    regs.ax = 0;
    if (function == 0x08) {
        regs.dx = 0;
    }
    regs.bx = static_cast<uint16_t>((regs.bx & 0xFF00) | failure.code);
    return true;
}

} // namespace

void sim_xms_driver(uint16_t version, uint32_t kilobytes) {
    sim_xms.set_up = true;
    sim_xms.installed = true;
    xms_emulator_init(sim_xms.emulator, version, kilobytes);
    for (SimXmsFailure &failure : sim_xms.failures) {
        failure = SimXmsFailure{};
    }
    sim_xms_report();
}

void sim_xms_no_driver() {
    sim_xms_driver(SIM_XMS_DEFAULT_VERSION, 0);
    sim_xms.installed = false;
}

void sim_xms_fail(uint8_t function, uint8_t code, int times) {
    sim_xms_set_up();
    sim_xms.failures[function] = SimXmsFailure{code, times};
}

int sim_xms_blocks_in_use() {
    sim_xms_set_up();
    return xms_emulator_blocks_in_use(sim_xms.emulator);
}

int sim_xms_blocks_left() {
    SimXmsReport *report = shared_report();
    int left = report->used != 0 ? report->blocks_in_use : -1;
    *report = SimXmsReport{};
    return left;
}

uint8_t dos_xms_installation_check() {
    host_service_entry();
    sim_xms_set_up();
    sim_xms_report();
    return sim_xms.installed ? XMS_INSTALLED : 0;
}

uint32_t dos_xms_entry_address() {
    host_service_entry();
    sim_xms_set_up();
    return sim_xms.installed ? SIM_XMS_ENTRY : 0;
}

void dos_xms_call(uint32_t entry, XmsRegisters &regs) {
    host_service_entry();
    sim_xms_set_up();
    if (!sim_xms.installed || entry != SIM_XMS_ENTRY) {
        host_fatal("XMS driver called at %04X:%04X, where there is none",
                   static_cast<unsigned>(entry >> 16),
                   static_cast<unsigned>(entry & 0xFFFF));
    }
    if (!sim_xms_injected_failure(regs)) {
        xms_emulator_call(sim_xms.emulator, regs);
    }
    sim_xms_report();
}
