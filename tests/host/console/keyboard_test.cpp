// Keystroke decoding through a real pseudo-terminal: bytes typed on the
// master, the AX codes dos_bios_read_key gives in a child whose controlling
// terminal is the slave, for several terminal types.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "console_children.h"
#include "dos/dos.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

// Bytes typed at once, and the keystrokes they make.
struct KeyStep {
    std::string typed;
    std::vector<uint16_t> keys;
};

struct KeyCase {
    std::string name;
    std::string term;
    std::vector<KeyStep> steps;
};

std::ostream &operator<<(std::ostream &out, const KeyCase &key_case) {
    return out << key_case.name;
}

size_t line_count(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Types each step once the child reads keys (the terminal is raw: typed
// earlier, the bytes would meet line editing and echo) and checks the codes
// the child reports.
void check_keys(const std::vector<KeyStep> &steps,
                const std::vector<std::string> &environment) {
    size_t total = 0;
    for (const KeyStep &step : steps) {
        total += step.keys.size();
    }
    PtyOptions options = console_options();
    options.environment.insert(options.environment.end(), environment.begin(),
                               environment.end());
    PtyProcess child;
    ASSERT_TRUE(child.start(options, [total] {
        child_start_host();
        for (size_t i = 0; i < total; ++i) {
            child_say(ax_line(dos_bios_read_key()));
        }
        return 0;
    }));
    std::string expected;
    for (const KeyStep &step : steps) {
        ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS))
            << "the child never read a key; it wrote: " << child.stderr_text();
        ASSERT_TRUE(child.type(step.typed));
        for (uint16_t ax : step.keys) {
            expected += ax_line(ax);
        }
        size_t lines = line_count(expected);
        child.wait_until(
            [&] { return line_count(child.stdout_text()) >= lines; },
            WAIT_SECONDS);
        ASSERT_EQ(child.stdout_text(), expected);
    }
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << child.stderr_text();
}

// One keystroke typed on its own.
KeyCase key(std::string name, std::string term, std::string typed,
            uint16_t ax) {
    return {std::move(name), std::move(term), {{std::move(typed), {ax}}}};
}

const KeyCase KEY_CASES[] = {
    // Characters: the PC's scan code with the character.
    key("LetterA", "xterm", "a", 0x1E61),
    key("CapitalA", "xterm", "A", 0x1E41),
    key("LetterZ", "xterm", "z", 0x2C7A),
    key("DigitOne", "xterm", "1", 0x0231),
    key("DigitZero", "xterm", "0", 0x0B30),
    key("ShiftedOne", "xterm", "!", 0x0221),
    key("Space", "xterm", " ", 0x3920),
    key("Comma", "xterm", ",", 0x332C),
    key("Question", "xterm", "?", 0x353F),
    key("Backquote", "xterm", "`", 0x2960),
    key("Backslash", "xterm", "\\", 0x2B5C),
    key("Return", "xterm", "\r", 0x1C0D),
    key("BackspaceAsDel", "xterm", "\x7f", 0x0E08),
    key("BackspaceAsCtrlH", "xterm", "\b", 0x0E08),
    key("Tab", "xterm", "\t", 0x0F09),
    key("CtrlA", "xterm", "\x01", 0x1E01),
    // Not a stop and not a quit while a key is read: plain keys, as on a PC.
    key("CtrlZ", "xterm", "\x1a", 0x2C1A),
    key("CtrlBackslash", "xterm", "\x1c", 0x2B1C),
    // Function and cursor keys of xterm: scan code, character 0.
    key("XtermF1", "xterm", "\x1bOP", 0x3B00),
    key("XtermF4", "xterm", "\x1bOS", 0x3E00),
    key("XtermF5", "xterm", "\x1b[15~", 0x3F00),
    key("XtermF10", "xterm", "\x1b[21~", 0x4400),
    key("XtermF11", "xterm", "\x1b[23~", 0x8500),
    key("XtermF12", "xterm", "\x1b[24~", 0x8600),
    key("XtermUp", "xterm", "\x1b[A", 0x4800),
    key("XtermUpApplication", "xterm", "\x1bOA", 0x4800),
    key("XtermDown", "xterm", "\x1b[B", 0x5000),
    key("XtermLeft", "xterm", "\x1b[D", 0x4B00),
    key("XtermRight", "xterm", "\x1b[C", 0x4D00),
    key("XtermHome", "xterm", "\x1b[H", 0x4700),
    key("XtermHomeApplication", "xterm", "\x1bOH", 0x4700),
    key("XtermEnd", "xterm", "\x1b[F", 0x4F00),
    key("XtermPageUp", "xterm", "\x1b[5~", 0x4900),
    key("XtermPageDown", "xterm", "\x1b[6~", 0x5100),
    key("XtermInsert", "xterm", "\x1b[2~", 0x5200),
    key("XtermDelete", "xterm", "\x1b[3~", 0x5300),
    key("XtermShiftTab", "xterm", "\x1b[Z", 0x0F00),
    // xterm's modifier parameter: the PC codes of Shift, Ctrl and Alt.
    key("XtermShiftF1", "xterm", "\x1b[1;2P", 0x5400),
    key("XtermCtrlUp", "xterm", "\x1b[1;5A", 0x8D00),
    key("XtermAltF5", "xterm", "\x1b[15;3~", 0x6C00),
    key("XtermCtrlDelete", "xterm", "\x1b[3;5~", 0x9300),
    // Alt as an ESC prefix.
    key("AltA", "xterm",
        "\x1b"
        "a",
        0x1E00),
    key("AltShiftA", "xterm",
        "\x1b"
        "A",
        0x1E00),
    key("AltOne", "xterm",
        "\x1b"
        "1",
        0x7800),
    key("XtermAltTab", "xterm", "\x1b\t", 0xA500),
    // The Linux console.
    key("LinuxF1", "linux", "\x1b[[A", 0x3B00),
    key("LinuxF5", "linux", "\x1b[[E", 0x3F00),
    key("LinuxF6", "linux", "\x1b[17~", 0x4000),
    key("LinuxHome", "linux", "\x1b[1~", 0x4700),
    key("LinuxEnd", "linux", "\x1b[4~", 0x4F00),
    key("LinuxUp", "linux", "\x1b[A", 0x4800),
    // terminfo's Shift-Tab of the Linux console (kcbt=\E^I), which on other
    // terminals is Alt-Tab.
    key("LinuxShiftTab", "linux", "\x1b\t", 0x0F00),
    // A terminal terminfo does not know, and no TERM at all: the built-in
    // sequences still serve.
    key("DumbUp", "dumb", "\x1b[A", 0x4800),
    key("NoTermF1", "", "\x1bOP", 0x3B00),
    key("NoTermLinuxF2", "", "\x1b[[B", 0x3C00),
    // A lone ESC is Escape once no byte follows; the next key is its own.
    {"LoneEscape", "xterm", {{"\x1b", {0x011B}}, {"a", {0x1E61}}}},
    {"EscapeTwice", "xterm", {{"\x1b\x1b", {0x011B, 0x011B}}}},
    // Unknown sequences are swallowed whole and give no character: the
    // byte after them is a keystroke of its own.
    {"UnknownCsi",
     "xterm",
     {{"\x1b[999z"
       "b",
       {0x0000, 0x3062}}}},
    {"UnknownTilde",
     "xterm",
     {{"\x1b[99~"
       "b",
       {0x0000, 0x3062}}}},
    {"UnknownSs3",
     "xterm",
     {{"\x1bOz"
       "b",
       {0x0000, 0x3062}}}},
    {"UnknownModifier",
     "xterm",
     {{"\x1b[1;5z"
       "b",
       {0x0000, 0x3062}}}},
    // A UTF-8 character has no PC key; a lone 8-bit byte is a character.
    {"Utf8Character",
     "xterm",
     {{"\xc3\xa9"
       "b",
       {0x0000, 0x3062}}}},
    key("EightBitByte", "xterm", "\xe9", 0x00E9),
    // Keys typed faster than they are read are all kept.
    {"TypedAhead", "xterm", {{"ab\x1b[A\r", {0x1E61, 0x3062, 0x4800, 0x1C0D}}}},
};

class KeyDecoding : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, GivesTheBiosCodes) {
    const KeyCase &key_case = GetParam();
    check_keys(key_case.steps,
               {key_case.term.empty() ? "TERM" : "TERM=" + key_case.term});
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoding, testing::ValuesIn(KEY_CASES),
                         [](const testing::TestParamInfo<KeyCase> &param_info) {
                             return param_info.param.name;
                         });

// A terminal known only to a private terminfo directory, with key
// sequences that no built-in table has: they are read from terminfo, and
// one that does not follow the ESC [ grammar is matched whole.
TEST(KeyDecodingTerminfo, UsesTheSequencesOfTheTerminal) {
    TempDir dir;
    const std::string source = dir.file("keys.ti");
    {
        std::ofstream out(source);
        out << "flopdup-keys|terminal of the key tests,\n"
               "\tkf1=\\E[99~, kcuu1=\\E!u, kdch1=\\E[3~,\n";
    }
    ASSERT_EQ(run_tool({"tic", "-x", "-o", dir.path(), source}), 0);

    check_keys({{"\x1b[99~", {0x3B00}},
                {"\x1b!u", {0x4800}},
                {"\x1b[3~", {0x5300}},
                {"\x1b[A", {0x4800}}},
               {"TERM=flopdup-keys", "TERMINFO=" + dir.path()});
}

} // namespace
