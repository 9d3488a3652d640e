// The fork-per-case runner that every test of an exit path relies on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "support/child.h"

namespace {

TEST(ChildRunner, CapturesLargeOutputsApartAndFeedsStandardInput) {
    ChildSetup setup;
    setup.stdin_bytes = "line one\nline two\n";
    ChildResult run = child_run(
        [] {
            std::string input;
            // The loop ends only if the runner closes standard input after the given bytes. An int
            // holds the character so that EOF stays apart from byte 255.
            for (int c; (c = std::getchar()) != EOF;) {
                input += static_cast<char>(c);
            }
            child_note("input " + input);
            // Each line is 10 bytes, so both streams get 400 000, far more than the 64 KB a pipe
            // usually holds. Alternating them would hang a runner that drained one to its end
            // before reading the other.
            for (int i = 0; i < 40000; ++i) {
                std::printf("out %05d\n", i); // 400 000 bytes
                std::fprintf(stderr, "err %05d\n", i);
            }
        },
        setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "input line one\nline two\n");
    ASSERT_EQ(run.out.size(), 400000u);
    ASSERT_EQ(run.err.size(), 400000u);
    EXPECT_EQ(run.out.substr(0, 20), "out 00000\nout 00001\n");
    EXPECT_EQ(run.err.substr(run.err.size() - 10), "err 39999\n");
}

TEST(ChildRunner, NotesSurviveAnImmediateExitAndADeathBySignal) {
    ChildResult quick = child_run([] {
        child_note("before\n");
        std::printf("buffered and lost");
        // _exit does not flush stdio, so the printf text is dropped; the note survives only
        // because child_note has already passed it on.
        _exit(9);
    });
    EXPECT_EQ(quick.status, 9);
    EXPECT_EQ(quick.notes, "before\n");
    ChildResult killed = child_run([] {
        child_note("before\n");
        raise(SIGKILL);
    });
    // A child ended by a signal has no exit status, which the result shows as -1.
    EXPECT_EQ(killed.status, -1);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(killed.notes, "before\n");
}

TEST(ChildRunner, AnExceptionEndsTheChildWithStatus254) {
    ChildResult run = child_run([] { throw std::runtime_error("boom"); });
    // 254 keeps a stray exception apart from 255, the status of a fatal end.
    EXPECT_EQ(run.status, 254);
    EXPECT_NE(run.err.find("boom"), std::string::npos);
}

TEST(ChildRunner, AChildThatNeverEndsIsKilledAtTheBound) {
    ChildSetup setup;
    setup.stdin_stays_open = true; // the read below never ends by itself
    setup.timeout_seconds = 1;
    ChildResult run = child_run(
        [] {
            char byte;
            ssize_t ignored = read(0, &byte, 1);
            (void)ignored;
            child_note("read ended\n");
        },
        setup);
    EXPECT_TRUE(run.timed_out);
    EXPECT_EQ(run.signal, SIGKILL);
    // The missing note shows that the read was still blocked when the child was killed.
    EXPECT_EQ(run.notes, "");
}

} // namespace
