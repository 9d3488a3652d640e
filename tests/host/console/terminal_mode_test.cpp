// The terminal's mode is put back after a key read and on every way out of
// a read: Ctrl-C typed on the keyboard with each kind of handler, the fatal
// path, termination signals, a fatal signal, Ctrl-C with no handler.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

#include "base/host.h"
#include "console_children.h"
#include "dos/dos.h"

namespace {

constexpr char CTRL_C = '\x03';

TEST(TerminalMode, IsTheSameAfterAKeyRead) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), [] {
        child_start_host();
        child_say(ax_line(dos_bios_read_key()));
        // Stays until the test has looked at the terminal.
        dos_read_stdin_char();
        return 0;
    }));
    ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS));
    ASSERT_TRUE(child.type("a"));
    ASSERT_TRUE(child.wait_for_stdout("1E61\n", WAIT_SECONDS));
    EXPECT_TRUE(pty_same_mode(child.mode(), child.initial_mode()))
        << pty_describe_mode(child.mode()) << " instead of "
        << pty_describe_mode(child.initial_mode());
    child.close_stdin();
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(pty_same_mode(child.mode(), child.initial_mode()));
}

// What the test does to a child that waits for a key, and how it must end.
struct ExitCase {
    const char *name;
    int (*handler)(); // the Ctrl-C handler installed, or null
    std::function<void(PtyProcess &)> act;
    int status;      // expected exit status, or -1 for a death by signal
    int signal;      // the signal of that death
    const char *err; // expected standard error
    const char *out; // expected standard output
};

std::ostream &operator<<(std::ostream &out, const ExitCase &exit_case) {
    return out << exit_case.name;
}

void note_exit_handler() {
    child_say("exit handler\n");
}

int handler_ending() {
    child_say("handler\n");
    return 0;
}

int handler_exiting() {
    child_say("handler\n");
    dos_exit(7);
}

int handler_failing() {
    child_say("handler\n");
    host_fatal("Stopped in the handler");
}

void type_ctrl_c(PtyProcess &child) {
    ASSERT_TRUE(child.type(std::string(1, CTRL_C)));
}

std::function<void(PtyProcess &)> send(int signal_number) {
    return [signal_number](PtyProcess &child) {
        ASSERT_TRUE(child.send_signal(signal_number));
    };
}

const ExitCase EXIT_CASES[] = {
    // The handler's 0 ends at once with status 0, without exit handlers.
    {"CtrlCHandlerEnds", handler_ending, type_ctrl_c, 0, 0, "", "handler\n"},
    {"CtrlCHandlerExits", handler_exiting, type_ctrl_c, 7, 0, "",
     "handler\nexit handler\n"},
    {"CtrlCHandlerFails", handler_failing, type_ctrl_c, 255, 0,
     "\nFLOPDUP: Stopped in the handler\n", "handler\nexit handler\n"},
    {"Sigterm", handler_ending, send(SIGTERM), 128 + SIGTERM, 0, "",
     "exit handler\n"},
    {"Sighup", handler_ending, send(SIGHUP), 128 + SIGHUP, 0, "",
     "exit handler\n"},
    // Before a handler is installed Ctrl-C kills as usual.
    {"CtrlCWithoutHandler", nullptr, type_ctrl_c, -1, SIGINT, "", ""},
    // Ctrl-\ is a key here, but a SIGQUIT sent ends as SIGTERM does.
    {"Sigquit", handler_ending, send(SIGQUIT), 128 + SIGQUIT, 0, "",
     "exit handler\n"},
    {"Sigusr1", handler_ending, send(SIGUSR1), 128 + SIGUSR1, 0, "",
     "exit handler\n"},
    {"FatalSignal", handler_ending, send(SIGABRT), -1, SIGABRT, "", ""},
};

class TerminalModeOnExit : public testing::TestWithParam<ExitCase> {};

TEST_P(TerminalModeOnExit, IsPutBack) {
    const ExitCase &exit_case = GetParam();
    PtyProcess child;
    int (*handler)() = exit_case.handler;
    ASSERT_TRUE(child.start(console_options(), [handler] {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        child_start_host();
        dos_atexit(note_exit_handler);
        if (handler != nullptr) {
            dos_set_ctrl_c_handler(handler);
        }
        child_say(ax_line(dos_bios_read_key()));
        return 0;
    }));
    ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS));
    exit_case.act(child);
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, exit_case.status);
    EXPECT_EQ(end.signal, exit_case.signal);
    EXPECT_EQ(child.stderr_text(), exit_case.err);
    EXPECT_EQ(child.stdout_text(), exit_case.out);
    EXPECT_TRUE(pty_same_mode(child.mode(), child.initial_mode()))
        << pty_describe_mode(child.mode()) << " instead of "
        << pty_describe_mode(child.initial_mode());
}

INSTANTIATE_TEST_SUITE_P(
    Exits, TerminalModeOnExit, testing::ValuesIn(EXIT_CASES),
    [](const testing::TestParamInfo<ExitCase> &param_info) {
        return std::string(param_info.param.name);
    });

int handler_resuming() {
    child_say("handler\n");
    return 1;
}

// A handler that resumes: the read goes on, in the key-reading mode again,
// and the key typed afterwards is the one read.
TEST(TerminalMode, CtrlCHandlerThatResumesKeepsReading) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), [] {
        child_start_host();
        dos_set_ctrl_c_handler(handler_resuming);
        child_say(ax_line(dos_bios_read_key()));
        return 0;
    }));
    ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS));
    ASSERT_TRUE(child.type(std::string(1, CTRL_C)));
    ASSERT_TRUE(child.wait_for_stdout("handler\n", WAIT_SECONDS));
    ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS));
    ASSERT_TRUE(child.type("q"));
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "handler\n1071\n");
    EXPECT_TRUE(pty_same_mode(child.mode(), child.initial_mode()));
}

} // namespace
