// The program's console on the simulated machine: the fatal path, the
// single-key question, the key codes, the tone and the diskette wait.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "frontend/console.h"
#include "sim.h"

namespace {

using namespace std::string_literals;

constexpr uint8_t SCAN_F1 = 0x3B;
constexpr uint8_t SCAN_A = 0x1E;

void note_exit_handler() {
    sim_note("exit handler\n");
}

TEST(FatalError, WritesTheMessageOnStandardErrorAndEndsWith255) {
    SimRun run = sim_run({}, [] {
        dos_atexit(note_exit_handler);
        fatal_error("Aborted by user");
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Aborted by user\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.notes, "exit handler\n");
}

TEST(FatalError, FormatsItsArguments) {
    SimRun run = sim_run({}, [] { fatal_error("Track %d of %s", 79, "A:"); });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Track 79 of A:\n");
}

TEST(FatalError, KeepsWhatTheProgramPrintedBeforeOnStandardOutput) {
    SimRun run = sim_run({}, [] {
        std::fputs("\rReading track  3, head 1", stdout);
        fatal_error("Disk full");
    });
    EXPECT_EQ(run.out, "\rReading track  3, head 1");
    EXPECT_EQ(run.err, "\nFLOPDUP: Disk full\n");
}

struct ChoiceCase {
    const char *name;
    const char *allowed;
    std::vector<uint16_t> keys;
    int expected;     // the accepted letter
    std::string echo; // what follows each prompt, in order
};

const std::string READ_PROMPT =
    "Error reading track 5.\nAbort, Reread or Skip? ";

std::string prompts_with(const std::string &prompt,
                         const std::vector<std::string> &echoes) {
    std::string err = "\n";
    for (const std::string &echo : echoes) {
        err += prompt + echo;
    }
    return err;
}

std::string case_name(const testing::TestParamInfo<ChoiceCase> &param) {
    return param.param.name;
}

std::ostream &operator<<(std::ostream &out, const ChoiceCase &c) {
    return out << c.name;
}

class AskChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AskChoice, AcceptsOnlyAnAllowedLetterAndEchoesEveryKey) {
    const ChoiceCase &c = GetParam();
    SimSetup setup;
    setup.keys = c.keys;
    const char *allowed = c.allowed;
    SimRun run = sim_run(setup, [allowed] {
        int16_t answer = ask_choice(allowed,
                                    "Error reading track %d.\nAbort, Reread or "
                                    "Skip?",
                                    5);
        sim_note(std::to_string(answer));
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, std::to_string(c.expected));
    EXPECT_EQ(run.keys_left, 0u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\n" + c.echo);
}

std::string prompt_echo(const std::vector<std::string> &echoes) {
    return prompts_with(READ_PROMPT, echoes).substr(1);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AskChoice,
    testing::Values(
        ChoiceCase{"LowerCaseR",
                   "ARS",
                   {sim_key_char('r')},
                   'R',
                   prompt_echo({"r\n"})},
        ChoiceCase{"UpperCaseS",
                   "ARS",
                   {sim_key_char('S')},
                   'S',
                   prompt_echo({"S\n"})},
        ChoiceCase{
            "OthersRepeat",
            "ARS",
            {sim_key_char('x'), sim_key_char('\r'), sim_key_scan(SCAN_F1),
             sim_key_raw(0, 0), sim_key_scan(SCAN_A), sim_key_char('a')},
            'A',
            prompt_echo({"x\n", "\r\n", "\xC5\n", "\0\n"s, "\xE2\n", "a\n"})},
        // The letters are those of this question only: S answers the track
        // questions but not this one.
        ChoiceCase{"SIsNoAnswerToYesNo",
                   "YN",
                   {sim_key_char('s'), sim_key_char('S'), sim_key_char('n')},
                   'N',
                   prompt_echo({"s\n", "S\n", "n\n"})},
        ChoiceCase{"DigitsAndSpaceRepeat",
                   "ARDS",
                   {sim_key_char('1'), sim_key_char(' '), sim_key_char('d')},
                   'D',
                   prompt_echo({"1\n", " \n", "d\n"})},
        // A character code above 127 is no letter, even where its low
        // seven bits would be one.
        ChoiceCase{"HighCharacterRepeats",
                   "YN",
                   {sim_key_raw(0, 'y' + 128), sim_key_char('y')},
                   'Y',
                   prompt_echo({"\xF9\n", "y\n"})}),
    case_name);

TEST(AskChoiceMessage, BeginsOnANewLineOnceAndFormatsEachTime) {
    SimSetup setup;
    setup.keys = {sim_key_char('q'), sim_key_char('y')};
    SimRun run = sim_run(
        setup, [] { ask_choice("YN", "Copy another diskette (Y/N)?"); });
    EXPECT_EQ(run.err, "\nCopy another diskette (Y/N)? q\n"
                       "Copy another diskette (Y/N)? y\n");
}

struct KeyCase {
    uint16_t keystroke;
    int16_t code;
};

TEST(ReadKey, GivesTheCharacterCodeElseMinusTheScanCode) {
    const std::vector<KeyCase> cases = {
        {sim_key_char('a'), 97},        {sim_key_scan(SCAN_F1), -59},
        {sim_key_scan(SCAN_A), -30},    {sim_key_raw(0, 0), 0},
        {sim_key_char('\r'), 13},       {sim_key_raw(0x1E, 0x01), 1},
        {sim_key_raw(0x00, 0xE1), 225}, {sim_key_scan(0xFF), -255},
    };
    SimSetup setup;
    std::string expected;
    for (const KeyCase &c : cases) {
        setup.keys.push_back(c.keystroke);
        expected += std::to_string(c.code) + "\n";
    }
    const size_t count = cases.size();
    SimRun run = sim_run(setup, [count] {
        for (size_t i = 0; i < count; ++i) {
            sim_note(std::to_string(read_key()) + "\n");
        }
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, expected);
    EXPECT_EQ(run.err, "");
}

TEST(ReadKey, WithNoKeyLeftEndsThroughTheFatalPath) {
    SimSetup setup;
    setup.keys = {sim_key_char('n')};
    SimRun run = sim_run(setup, [] {
        dos_atexit(note_exit_handler);
        read_key();
        read_key();
        sim_note("went on\n");
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: no keyboard: no key left\n");
    EXPECT_EQ(run.notes, "exit handler\n");
}

TEST(Beep, Sounds900HertzFor100Milliseconds) {
    SimRun run = sim_run({}, [] { beep(); });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.speaker, "sound 900\ndelay 100\nnosound\n");
    EXPECT_EQ(run.tones, 1u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(WaitForReturn, TakesOneCharacterPerWait) {
    SimSetup setup;
    setup.stdin_text = "x\n";
    SimRun run = sim_run(setup, [] {
        wait_for_return();
        sim_note("first\n");
        wait_for_return();
        sim_note("second\n");
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "first\nsecond\n");
}

// Deliberate: at the end of input there is nobody to change the diskette,
// and going on would write to the one in the drive.
TEST(WaitForReturn, EndOfInputIsFatal) {
    SimSetup setup;
    setup.stdin_text = "\n";
    SimRun run = sim_run(setup, [] {
        dos_atexit(note_exit_handler);
        wait_for_return();
        sim_note("first\n");
        wait_for_return();
        sim_note("second\n");
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err,
              "\nFLOPDUP: No more input: cannot wait for a diskette change\n");
    EXPECT_EQ(run.notes, "first\nexit handler\n");
    EXPECT_EQ(run.out, "");
}

} // namespace
