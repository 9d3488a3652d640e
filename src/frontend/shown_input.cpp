// Outside text made fit for a message: control bytes escaped, length cut.
#include "frontend/shown_input.h"

#include <cstdint>

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char CUT_MARK[] = "...";

// 1 or 2: how many bytes at `at` make one control character; 0 for none.
// The C1 controls (80h to 9Fh) are taken in their UTF-8 form only: a byte of
// that range alone is part of some other character.
int control_length(const uint8_t *at) {
    if (at[0] < 0x20 || at[0] == 0x7F) {
        return 1;
    }
    if (at[0] == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) {
        return 2;
    }
    return 0;
}

char *put_escaped(char *out, uint8_t byte) {
    *out++ = '\\';
    *out++ = 'x';
    *out++ = HEX_DIGITS[byte >> 4];
    *out++ = HEX_DIGITS[byte & 0x0F];
    return out;
}

// How many bytes at `at` make one character: a UTF-8 lead byte and the
// continuation bytes (80h to BFh) that follow it, else one byte.
size_t character_length(const uint8_t *at) {
    size_t expected = at[0] >= 0xF0   ? 4
                      : at[0] >= 0xE0 ? 3
                      : at[0] >= 0xC0 ? 2
                                      : 1;
    size_t length = 1;
    while (length < expected && (at[length] & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

} // namespace

const char *shown_input(ShownInput &shown, const char *input) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(input);
    char *out = shown.text;
    size_t taken = 0;
    while (*at != 0) {
        // A control character is escaped whole and any other is shown
        // whole, or it is cut off before.
        size_t control = static_cast<size_t>(control_length(at));
        size_t length = control != 0 ? control : character_length(at);
        if (taken + length > SHOWN_INPUT_MAX) {
            break;
        }
        for (size_t i = 0; i < length; ++i, ++at) {
            if (control != 0) {
                out = put_escaped(out, *at);
            } else {
                *out++ = static_cast<char>(*at);
            }
        }
        taken += length;
    }
    if (*at != 0) {
        for (const char *mark = CUT_MARK; *mark != '\0'; ++mark) {
            *out++ = *mark;
        }
    }
    *out = '\0';
    return shown.text;
}
