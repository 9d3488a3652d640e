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

// The host shows its texts into buffers of its own: one too small for the
// bound still ends in the cut mark and the end, never past its room.
TEST(ShownText, CutsWhereTheBufferHasNoRoomLeft) {
    struct RoomCase {
        std::string input;
        size_t room;
        std::string shown;
    };
    const RoomCase cases[] = {
        {"abcdef", 10, "abcdef"},
        {"abcdefg", 10, "abcdef..."},
        {"ab\x1b", 8, "ab..."},
        {"a\x1b", 9, "a\\x1B"},
        {"\xe6\x97\xa5\xe6\x97\xa5", 9, "\xe6\x97\xa5..."},
        {"x", 4, "..."},
    };
    for (const RoomCase &c : cases) {
        std::string buffer(c.room + 8, '#');
        EXPECT_EQ(shown_text(c.input.c_str(), 1000, buffer.data(), c.room),
                  c.shown)
            << c.input;
        EXPECT_EQ(buffer.substr(c.room), std::string(8, '#')) << c.input;
    }
}

} // namespace
