// Text that came from outside (an option, a setting, a path) as a message
// shows it, for the program and the host alike: a control byte could
// rewrite the user's screen and a runaway value flood it, so control bytes
// are shown escaped and long text is cut. Header only: it needs no machine
// and no heap, so that a fatal message can show it on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes that hold any text shown of at most `max_bytes` input bytes: each
// byte escaped ("\x1B"), then the cut mark and the end.
constexpr size_t SHOWN_TEXT_BYTES(size_t max_bytes) {
    return max_bytes * 4 + 4;
}

// 1 or 2: the bytes at `at` that make one control character (below 20h,
// 7Fh, or a C1 control in its UTF-8 form); 0 for none. A byte of 80h to
// 9Fh alone is part of some other character.
inline size_t shown_text_control_length(const uint8_t *at) {
    if (at[0] < 0x20 || at[0] == 0x7F) {
        return 1;
    }
    return at[0] == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F ? 2 : 0;
}

// A UTF-8 lead byte and the continuation bytes (80h to BFh) that follow
// it, else 1.
inline size_t shown_text_character_length(const uint8_t *at) {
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

// Fills `shown` (`shown_size` bytes) with `text` made fit to show and
// returns it. Control bytes become "\xHH"; every other byte is kept, so
// names in any language show as they are. After `max_bytes` bytes of
// `text`, or where `shown` would have no room left, the text is cut before
// a whole character and ends in "...". `shown_size` must be at least 4;
// SHOWN_TEXT_BYTES(max_bytes) holds any text uncut by room.
inline const char *shown_text(const char *text, size_t max_bytes, char *shown,
                              size_t shown_size) {
    constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
    constexpr size_t CUT_MARK_AND_END = 4;
    const auto *at = reinterpret_cast<const uint8_t *>(text);
    size_t out = 0;
    size_t taken = 0;
    while (*at != 0) {
        // A control character is escaped whole and any other is shown
        // whole, or it is cut off before.
        size_t control = shown_text_control_length(at);
        size_t length =
            control != 0 ? control : shown_text_character_length(at);
        size_t width = control != 0 ? length * 4 : length;
        if (taken + length > max_bytes ||
            out + width + CUT_MARK_AND_END > shown_size) {
            break;
        }
        for (size_t i = 0; i < length; ++i, ++at) {
            if (control != 0) {
                shown[out++] = '\\';
                shown[out++] = 'x';
                shown[out++] = HEX_DIGITS[*at >> 4];
                shown[out++] = HEX_DIGITS[*at & 0x0F];
            } else {
                shown[out++] = static_cast<char>(*at);
            }
        }
        taken += length;
    }
    if (*at != 0) {
        shown[out++] = '.';
        shown[out++] = '.';
        shown[out++] = '.';
    }
    shown[out] = '\0';
    return shown;
}
