// Outside text shown in a message: control bytes escaped, long text cut at
// a character's edge, everything else as it came.
#include <gtest/gtest.h>

#include <string>

#include "frontend/shown_input.h"

namespace {

struct ShownCase {
    std::string input;
    std::string shown;
};

TEST(ShownInput, EscapesControlsAndCutsLongText) {
    const std::string eighty(SHOWN_INPUT_MAX, 'x');
    const ShownCase cases[] = {
        {"", ""},
        {"C:\\TEMP\\", "C:\\TEMP\\"},
        {"-x\x1b[2J\x1b]0;owned\x07", "-x\\x1B[2J\\x1B]0;owned\\x07"},
        {"a\tb\nc\rd\x7f", "a\\x09b\\x0Ac\\x0Dd\\x7F"},
        // A C1 control as UTF-8 (CSI, 9Bh); other characters stay.
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},
        {"r\xc3\xa9pertoire \xe6\x97\xa5", "r\xc3\xa9pertoire \xe6\x97\xa5"},
        {eighty, eighty},
        {eighty + "y", eighty + "..."},
        {std::string(5000, 't'), std::string(SHOWN_INPUT_MAX, 't') + "..."},
        // A character that would pass the bound is left out whole.
        {std::string(SHOWN_INPUT_MAX - 1, 'x') + "\xe6\x97\xa5",
         std::string(SHOWN_INPUT_MAX - 1, 'x') + "..."},
        // Every byte a control: the longest text there is.
        {std::string(SHOWN_INPUT_MAX + 1, '\x1b'),
         [] {
             std::string all;
             for (size_t i = 0; i < SHOWN_INPUT_MAX; ++i) {
                 all += "\\x1B";
             }
             return all + "...";
         }()},
    };
    for (const ShownCase &c : cases) {
        ShownInput shown;
        EXPECT_EQ(shown_input(shown, c.input.c_str()), c.shown) << c.input;
    }
}

} // namespace
