// The real binary interrupted by SIGINT, SIGTERM, SIGHUP and SIGQUIT (and,
// at fewer points, SIGUSR1, SIGALRM, SIGXCPU and SIGTRAP) at each prompt and at
// points of each pass chosen by a seeded generator, with
// the temporary file in use (64 KB of conventional memory, no XMS). After
// each: no temporary file, the terminal's mode as before, the source
// diskette unchanged, and the status the signal calls for.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "session.h"
#include "support/diskettes.h"
#include "support/fat_image.h"

namespace {

const std::string DESTINATION_PROMPT = destination_prompt(0);

// Where in a session the signal comes.
enum class Point {
    first_source_prompt, // before any store, and before the Ctrl-C handler
    reading,             // at a chosen track of the source pass
    destination_prompt,
    writing,  // at a chosen track of the destination pass
    question, // "Copy another diskette", the store released
    second_source_prompt,
};

struct SweepCase {
    Point point;
    std::string track; // the progress line after which it comes
    bool typed;        // typed on the terminal rather than sent
};

std::string point_name(const SweepCase &c) {
    static const char *const NAMES[] = {"first source prompt",
                                        "reading",
                                        "destination prompt",
                                        "writing",
                                        "question",
                                        "second source prompt"};
    std::string name = NAMES[static_cast<int>(c.point)];
    if (!c.track.empty()) {
        name += " after \"" + c.track + "\"";
    }
    return name + (c.typed ? " (typed)" : "");
}

// The progress line of a track chosen by `bits`.
std::string chosen_track(std::mt19937 &bits, const char *pass) {
    unsigned cylinder = bits() % 80;
    unsigned head = bits() % 2;
    char line[40];
    std::snprintf(line, sizeof line, "%s track %2u, head %u", pass, cylinder,
                  head);
    return line;
}

// Every prompt once and two points of each pass; the generator's seed is
// fixed, so a failure names a case that runs again the same way.
std::vector<SweepCase> sweep_cases(int signal_number) {
    std::mt19937 bits(20261223u + static_cast<unsigned>(signal_number));
    std::vector<SweepCase> cases = {
        {Point::first_source_prompt, "", false},
        {Point::reading, chosen_track(bits, "Reading"), false},
        {Point::reading, chosen_track(bits, "Reading"), false},
        {Point::destination_prompt, "", false},
        {Point::writing, chosen_track(bits, "Writing"), false},
        {Point::writing, chosen_track(bits, "Writing"), false},
        {Point::question, "", false},
        {Point::second_source_prompt, "", false},
    };
    // Ctrl-C and Ctrl-\ at a diskette prompt, where the terminal is in its
    // ordinary mode and turns them into signals.
    if (signal_number == SIGINT || signal_number == SIGQUIT) {
        cases.push_back({Point::destination_prompt, "", true});
    }
    return cases;
}

// The status a signal at `point` ends with: Ctrl-C ends with 0 through the
// store's handler once the first store exists, and kills as usual before.
struct Ending {
    int status;
    int signal;
    std::string err_end;
};

Ending expected_ending(int signal_number, Point point) {
    if (signal_number != SIGINT) {
        return {128 + signal_number, 0, ""};
    }
    if (point == Point::first_source_prompt) {
        return {-1, SIGINT, ""};
    }
    return {0, 0, "\n\nCtrl-C detected\n"};
}

void interrupt(Session &s, int signal_number, bool typed) {
    if (typed) {
        ASSERT_TRUE(
            s.process().type(signal_number == SIGINT ? "\x03" : "\x1c"));
    } else {
        ASSERT_TRUE(s.process().send_signal(signal_number));
    }
}

void run_case(int signal_number, const SweepCase &c) {
    const std::string label =
        std::string(strsignal(signal_number)) + " at " + point_name(c);
    Session s;
    s.stdout_to_terminal();
    const std::string original = s.dir.file("original.img");
    const std::string source = s.dir.file("source.img");
    const std::string target = s.dir.file("target.img");
    const std::string spill = s.dir.file("spill");
    ASSERT_EQ(mkdir(spill.c_str(), 0700), 0);
    ASSERT_TRUE(fat_image_make(original, 1440, "SWEEP"));
    ASSERT_TRUE(fat_image_put(original, "DATA.BIN", pattern(1200000, 11)));
    ASSERT_TRUE(copy_file(original, s.drive));
    ASSERT_TRUE(fat_image_make(target, 1440, "OLD"));
    s.set_env("FLOPDUP_MEMORY_KB=64");
    s.set_env("FLOPDUP_XMS_KB=0");
    ASSERT_TRUE(s.start({"-t", spill, "a:"}));

    bool swapped = false;
    auto reach = [&]() {
        ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << label << s.out();
        if (c.point == Point::first_source_prompt) {
            return;
        }
        ASSERT_TRUE(s.press_return());
        if (c.point == Point::reading) {
            ASSERT_TRUE(s.expect_out(c.track)) << label << s.out();
            return;
        }
        ASSERT_TRUE(s.expect_out(DESTINATION_PROMPT)) << label << s.out();
        if (c.point == Point::destination_prompt) {
            return;
        }
        ASSERT_TRUE(s.eject(source));
        ASSERT_TRUE(s.insert(target));
        swapped = true;
        ASSERT_TRUE(s.press_return());
        if (c.point == Point::writing) {
            ASSERT_TRUE(s.expect_out(c.track)) << label << s.out();
            return;
        }
        ASSERT_TRUE(s.expect_err(QUESTION)) << label << s.err();
        if (c.point == Point::question) {
            ASSERT_TRUE(s.process().wait_for_mode(pty_mode_is_raw));
            return;
        }
        ASSERT_TRUE(s.press_key('y'));
        ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << label << s.out();
    };
    reach();
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    interrupt(s, signal_number, c.typed);
    const PtyExit end = s.finish();

    ASSERT_TRUE(end.ended) << label;
    const Ending expected = expected_ending(signal_number, c.point);
    EXPECT_EQ(end.status, expected.status) << label << ": " << s.err();
    EXPECT_EQ(end.signal, expected.signal) << label;
    const std::string err = s.err();
    EXPECT_EQ(
        err.substr(err.size() - std::min(err.size(), expected.err_end.size())),
        expected.err_end)
        << label << ": " << err;
    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{})
        << label << ": the temporary file was left behind";
    EXPECT_TRUE(pty_same_mode(s.process().mode(), s.process().initial_mode()))
        << label << ": " << pty_describe_mode(s.process().mode())
        << " instead of " << pty_describe_mode(s.process().initial_mode());
    EXPECT_TRUE(same_bytes(swapped ? source : s.drive, original))
        << label << ": the source was changed";
}

class InterruptionSweep : public testing::TestWithParam<int> {};

TEST_P(InterruptionSweep, LeavesNothingBehind) {
    for (const SweepCase &c : sweep_cases(GetParam())) {
        run_case(GetParam(), c);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptionSweep,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int> &param_info) {
                             return std::string(sigabbrev_np(param_info.param));
                         });

// The other signals whose default would end the program, where they used
// to leave the temporary file (the destination prompt, a pass) or the
// terminal raw (the question); SIGTRAP, sent, among them.
class OtherSignals : public testing::TestWithParam<int> {};

TEST_P(OtherSignals, LeaveNothingBehindEither) {
    std::mt19937 bits(20261223u + static_cast<unsigned>(GetParam()));
    const SweepCase cases[] = {
        {Point::destination_prompt, "", false},
        {Point::writing, chosen_track(bits, "Writing"), false},
        {Point::question, "", false},
    };
    for (const SweepCase &c : cases) {
        run_case(GetParam(), c);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, OtherSignals,
                         testing::Values(SIGUSR1, SIGALRM, SIGXCPU, SIGTRAP),
                         [](const testing::TestParamInfo<int> &param_info) {
                             return std::string(sigabbrev_np(param_info.param));
                         });

} // namespace
