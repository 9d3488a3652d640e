// The simulated machine's runner: sets up a child per run (arena, keys,
// stdin, Ctrl-C, DOS version, verify flag) on top of the fork-per-case
// runner, and reads back what the child left in shared memory.
#include "sim.h"

#include <cstddef>
#include <cstdio>
#include <sys/mman.h>

#include "base/host.h"
#include "base/host_test_hooks.h"
#include "sim_state.h"
#include "support/child.h"

// Null in the parent. start_child points it at the run's mapping in the child, so code that may
// run without a simulated run tests it first.
SimShared *sim_shared = nullptr;
uint16_t sim_dos_version = 0x1E06;
uint8_t sim_verify_flag = 0;
void (*sim_return_hook)() = nullptr;

namespace {

constexpr unsigned SIM_TIMEOUT_SECONDS = 60;

// Count of service calls when the body starts. The exit hook subtracts it, so calls made during
// set-up are left out.
long calls_before_body = 0;

// An exit hook: runs on every way out, also inside a signal handler.
void record_service_calls() {
    if (sim_shared != nullptr) {
        // Replaces the -1 that sim_run stored; a death that skips the exit hooks leaves the -1 in
        // place.
        sim_shared->service_calls =
            host_test_service_calls() - calls_before_body;
    }
}

void start_child(const SimSetup &setup, SimShared *shared) {
    sim_shared = shared;
    sim_dos_version = setup.dos_version;
    sim_verify_flag = setup.verify_flag;
    host_memory_init(setup.arena_kb);
    host_on_any_exit(record_service_calls);
    // Taken after the arena set-up and before Ctrl-C is armed, so that call 1 is the body's first.
    calls_before_body = host_test_service_calls();
    if (setup.ctrl_c_at_call > 0) {
        host_test_ctrl_c_at_call(setup.ctrl_c_at_call);
    }
}

std::string speaker_log(const SimShared &shared) {
    std::string log;
    // log_speaker stops counting at SIM_SPEAKER_LOG_MAX, so this index stays inside the array.
    for (unsigned i = 0; i < shared.speaker_count; ++i) {
        const SimSpeakerEntry &entry = shared.speaker[i];
        char line[32];
        switch (entry.request) {
        case SIM_SOUND:
            std::snprintf(line, sizeof line, "sound %u\n", entry.value);
            break;
        case SIM_DELAY:
            std::snprintf(line, sizeof line, "delay %u\n", entry.value);
            break;
        default:
            std::snprintf(line, sizeof line, "nosound\n");
            break;
        }
        log += line;
    }
    return log;
}

} // namespace

uint16_t sim_key_raw(uint8_t scan, uint8_t character) {
    // The scan code goes in the high byte: scan 0x1E with 'a' (0x61) gives 0x1E61.
    return static_cast<uint16_t>(scan << 8 | character);
}

uint16_t sim_key_scan(uint8_t scan) {
    return sim_key_raw(scan, 0);
}

// The PC scan code of the keys a test types: letters, digits and the usual
// control keys; anything else gets scan code 0.
uint16_t sim_key_char(char c) {
    // The index plus 0x10 is the scan code, and the zero bytes fill the gaps between the keyboard
    // rows. 'a' is at index 14, giving 0x1E; 'z' is at 28, giving 0x2C.
    static const char LETTER_ROWS[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0"
                                      "zxcvbnm";
    unsigned char code = static_cast<unsigned char>(c);
    uint8_t scan = 0;
    // Only the scan lookup ignores case. The character code keeps it, so 'A' becomes 0x1E41.
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower >= 'a' && lower <= 'z') {
        for (size_t i = 0; i < sizeof LETTER_ROWS; ++i) {
            if (LETTER_ROWS[i] == lower) {
                scan = static_cast<uint8_t>(0x10 + i);
            }
        }
    } else if (c >= '1' && c <= '9') {
        scan = static_cast<uint8_t>(0x02 + (c - '1'));
    } else if (c == '0') {
        scan = 0x0B;
    } else if (c == '\r' || c == '\n') {
        scan = 0x1C;
        // A newline is typed as Return, whose character code is a carriage return.
        code = '\r';
    } else if (c == 0x1B) {
        scan = 0x01;
    } else if (c == '\b') {
        scan = 0x0E;
    } else if (c == '\t') {
        scan = 0x0F;
    } else if (c == ' ') {
        scan = 0x39;
    }
    return sim_key_raw(scan, code);
}

SimRun sim_run(const SimSetup &setup, const std::function<void()> &body) {
    // The keys trail the struct, so the size depends on their number. The extra element keeps the
    // array non-empty when no keys are scripted.
    size_t bytes =
        offsetof(SimShared, keys) + (setup.keys.size() + 1) * sizeof(uint16_t);
    void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        std::perror("sim_run: mmap");
        std::abort();
    }
    auto *shared = static_cast<SimShared *>(mapped);
    // Filled in before the fork, so the child finds its script ready; the shared mapping carries
    // its counters back.
    shared->key_count = static_cast<unsigned>(setup.keys.size());
    shared->service_calls = -1;
    for (size_t i = 0; i < setup.keys.size(); ++i) {
        shared->keys[i] = setup.keys[i];
    }

    ChildSetup child;
    child.stdin_bytes = setup.stdin_text;
    child.timeout_seconds = SIM_TIMEOUT_SECONDS;
    ChildResult ended = child_run(
        [&] {
            start_child(setup, shared);
            body();
        },
        child);

    SimRun run;
    run.status = ended.status;
    run.signal = ended.signal;
    run.timed_out = ended.timed_out;
    run.out = std::move(ended.out);
    run.err = std::move(ended.err);
    run.notes = std::move(ended.notes);
    // dos_bios_read_key never moves keys_read past key_count, so this cannot wrap.
    run.keys_left = shared->key_count - shared->keys_read;
    run.speaker = speaker_log(*shared);
    run.tones = shared->tones;
    run.service_calls = shared->service_calls;
    // Every result has been copied into `run` by now; `shared` is invalid from here on.
    munmap(mapped, bytes);
    return run;
}

void sim_note(const std::string &text) {
    child_note(text);
}
