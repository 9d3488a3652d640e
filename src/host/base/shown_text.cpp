// Outside text (a setting's value, a path) made fit for a message of the
// host: control bytes, which could rewrite the user's screen, are shown as
// \xHH, and a long text is cut to a bound and marked with "...". No heap:
// a fatal message shows it on the way out.
#include <cstring>

#include "base/host.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// 1 or 2: the bytes at `at` that make one control character (below 20h,
// 7Fh, or a C1 control in its UTF-8 form); 0 for none.
size_t control_length(const unsigned char *at) {
    if (at[0] < 0x20 || at[0] == 0x7F) {
        return 1;
    }
    return at[0] == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F ? 2 : 0;
}

// A UTF-8 lead byte and the continuation bytes that follow it, else 1.
size_t character_length(const unsigned char *at) {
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

const char *host_shown_text(const char *text, size_t max_bytes, char *shown,
                            size_t shown_size) {
    const auto *at = reinterpret_cast<const unsigned char *>(text);
    char *out = shown;
    // Room for the longest character escaped (8 bytes), the cut mark and
    // the end stays free before each character is taken.
    char *room_end = shown + shown_size - 12;
    size_t taken = 0;
    while (*at != 0) {
        size_t control = control_length(at);
        size_t length = control != 0 ? control : character_length(at);
        if (taken + length > max_bytes || out > room_end) {
            std::memcpy(out, "...", 3);
            out += 3;
            break;
        }
        for (size_t i = 0; i < length; ++i, ++at) {
            if (control != 0) {
                *out++ = '\\';
                *out++ = 'x';
                *out++ = HEX_DIGITS[*at >> 4];
                *out++ = HEX_DIGITS[*at & 0x0F];
            } else {
                *out++ = static_cast<char>(*at);
            }
        }
        taken += length;
    }
    *out = '\0';
    return shown;
}
