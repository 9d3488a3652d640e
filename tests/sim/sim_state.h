// What the simulated machine's own files share: the state of the running
// child that the parent reads back after the run (in shared memory), and
// the child's DOS version and verify flag.
#pragma once

#include <cstdint>

constexpr unsigned SIM_SPEAKER_LOG_MAX = 4096;

enum SimSpeakerRequest : uint16_t { SIM_SOUND, SIM_NOSOUND, SIM_DELAY };

struct SimSpeakerEntry {
    uint16_t request; // a SimSpeakerRequest
    uint16_t value;   // hertz or milliseconds
};

// Mapped shared between the parent and the child of one run.
struct SimShared {
    unsigned key_count;
    unsigned keys_read;
    unsigned tones;
    unsigned speaker_count; // entries logged, at most SIM_SPEAKER_LOG_MAX
    long service_calls;     // of the body, written on the way out; -1 before
    SimSpeakerEntry speaker[SIM_SPEAKER_LOG_MAX];
    uint16_t keys[1]; // key_count entries
};

// In the child of a run; null elsewhere.
extern SimShared *sim_shared;
extern uint16_t sim_dos_version;
extern uint8_t sim_verify_flag;
