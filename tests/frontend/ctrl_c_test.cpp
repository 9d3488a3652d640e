// Ctrl-C on the simulated machine: injected at a chosen service call, it runs
// the installed handler in the main flow; 0 ends the program at once.
#include <csignal>
#include <gtest/gtest.h>

#include "dos/dos.h"
#include "frontend/console.h"
#include "sim.h"

namespace {

void note_exit_handler() {
    sim_note("exit handler\n");
}

int handler_ending() {
    sim_note("handler\n");
    std::fputs("\n\nCtrl-C detected\n", stderr);
    return 0;
}

int handler_resuming() {
    sim_note("handler\n");
    return 1;
}

// Service calls: 1 dos_atexit, 2 dos_set_ctrl_c_handler, 3 the key read.
void register_then_read_key(int (*handler)()) {
    dos_atexit(note_exit_handler);
    dos_set_ctrl_c_handler(handler);
    sim_note("key " + std::to_string(read_key()) + "\n");
}

TEST(CtrlC, HandlerReturningZeroEndsWithStatusZeroWithoutExitHandlers) {
    SimSetup setup;
    setup.keys = {sim_key_char('a')};
    setup.ctrl_c_at_call = 3;
    SimRun run = sim_run(setup, [] { register_then_read_key(handler_ending); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "handler\n");
    EXPECT_EQ(run.err, "\n\nCtrl-C detected\n");
    EXPECT_EQ(run.keys_left, 1u);
}

TEST(CtrlC, HandlerReturningNonZeroResumesTheService) {
    SimSetup setup;
    setup.keys = {sim_key_char('a')};
    setup.ctrl_c_at_call = 3;
    SimRun run =
        sim_run(setup, [] { register_then_read_key(handler_resuming); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "handler\nkey 97\nexit handler\n");
    EXPECT_EQ(run.service_calls, 3);
}

TEST(CtrlC, WithoutAHandlerEndsTheProgramByTheSignal) {
    SimSetup setup;
    setup.keys = {sim_key_char('a')};
    setup.ctrl_c_at_call = 2;
    SimRun run = sim_run(setup, [] {
        dos_atexit(note_exit_handler);
        read_key();
        sim_note("went on\n");
    });
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.notes, "");
}

TEST(CtrlC, AfterTheHandlerIsRemovedEndsTheProgramByTheSignal) {
    SimSetup setup;
    setup.ctrl_c_at_call = 3;
    SimRun run = sim_run(setup, [] {
        dos_set_ctrl_c_handler(handler_ending);
        dos_set_ctrl_c_handler(nullptr);
        dos_get_extended_error();
        sim_note("went on\n");
    });
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.notes, "");
}

// The error of the interrupted request is what the program sees after a
// handler that resumes, whatever the handler itself asked of DOS.
int handler_failing_a_request() {
    dos_alloc(0xFFFF); // fails in a 16 KB arena: error 8
    return 1;
}

TEST(CtrlC, ResumingKeepsTheInterruptedRequestsError) {
    SimSetup setup;
    setup.arena_kb = 16;
    setup.ctrl_c_at_call = 2;
    SimRun run = sim_run(setup, [] {
        dos_set_ctrl_c_handler(handler_failing_a_request);
        uint16_t error = dos_get_extended_error();
        sim_note(std::to_string(error));
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "0");
}

TEST(CtrlC, DuringTheDisketteWaitRunsTheHandler) {
    SimSetup setup;
    setup.stdin_text = "\n";
    setup.ctrl_c_at_call = 3;
    SimRun run = sim_run(setup, [] {
        dos_atexit(note_exit_handler);
        dos_set_ctrl_c_handler(handler_ending);
        wait_for_return();
        sim_note("went on\n");
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "handler\n");
}

} // namespace
