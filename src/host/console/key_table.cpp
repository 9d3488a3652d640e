// The key decoding tables: the US layout by scan code, the built-in escape
// sequences of xterm, VT terminals and the Linux console, the PC codes of
// modified keys, and the matching of a sequence against all of them.
#include "console/key_table.h"

#include <vector>

namespace {

// The US layout by scan code: each key's character, unshifted and shifted
// (0 where a key has none). Index = scan code.
constexpr char US_PLAIN[] = "\0\x1b"
                            "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`"
                            "\0\\zxcvbnm,./";
constexpr char US_SHIFTED[] = "\0\x1b"
                              "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~"
                              "\0|ZXCVBNM<>?";
static_assert(sizeof US_PLAIN == 0x36 + 1 && sizeof US_SHIFTED == 0x36 + 1);
constexpr uint8_t SCAN_SPACE = 0x39;

// The scan code of the key that gives `c`; 0 when no key gives it.
uint8_t scan_of(uint8_t c) {
    if (c == ' ') {
        return SCAN_SPACE;
    }
    for (uint8_t scan = 1; c != 0 && scan < sizeof US_PLAIN - 1; ++scan) {
        if (static_cast<uint8_t>(US_PLAIN[scan]) == c ||
            static_cast<uint8_t>(US_SHIFTED[scan]) == c) {
            return scan;
        }
    }
    return 0;
}

struct BuiltinKey {
    std::string_view bytes;
    uint16_t ax;
};

// Sequences of the common terminals in their normal and application modes.
// A terminal that terminfo describes adds its own ahead of these.
constexpr BuiltinKey BUILTIN_KEYS[] = {
    {"\x1b[A", key_scan_only(SCAN_UP)},
    {"\x1b[B", key_scan_only(SCAN_DOWN)},
    {"\x1b[C", key_scan_only(SCAN_RIGHT)},
    {"\x1b[D", key_scan_only(SCAN_LEFT)},
    {"\x1bOA", key_scan_only(SCAN_UP)},
    {"\x1bOB", key_scan_only(SCAN_DOWN)},
    {"\x1bOC", key_scan_only(SCAN_RIGHT)},
    {"\x1bOD", key_scan_only(SCAN_LEFT)},
    {"\x1b[H", key_scan_only(SCAN_HOME)},
    {"\x1b[F", key_scan_only(SCAN_END)},
    {"\x1bOH", key_scan_only(SCAN_HOME)},
    {"\x1bOF", key_scan_only(SCAN_END)},
    {"\x1b[1~", key_scan_only(SCAN_HOME)},
    {"\x1b[2~", key_scan_only(SCAN_INSERT)},
    {"\x1b[3~", key_scan_only(SCAN_DELETE)},
    {"\x1b[4~", key_scan_only(SCAN_END)},
    {"\x1b[5~", key_scan_only(SCAN_PAGE_UP)},
    {"\x1b[6~", key_scan_only(SCAN_PAGE_DOWN)},
    {"\x1b[7~", key_scan_only(SCAN_HOME)}, // rxvt
    {"\x1b[8~", key_scan_only(SCAN_END)},  // rxvt
    {"\x1b[Z", key_scan_only(SCAN_TAB)},   // Shift-Tab
    {"\x1bOP", key_scan_only(SCAN_F1)},
    {"\x1bOQ", key_scan_only(SCAN_F1 + 1)},
    {"\x1bOR", key_scan_only(SCAN_F1 + 2)},
    {"\x1bOS", key_scan_only(SCAN_F1 + 3)},
    {"\x1b[11~", key_scan_only(SCAN_F1)}, // VT220, rxvt
    {"\x1b[12~", key_scan_only(SCAN_F1 + 1)},
    {"\x1b[13~", key_scan_only(SCAN_F1 + 2)},
    {"\x1b[14~", key_scan_only(SCAN_F1 + 3)},
    {"\x1b[15~", key_scan_only(SCAN_F1 + 4)},
    {"\x1b[17~", key_scan_only(SCAN_F1 + 5)},
    {"\x1b[18~", key_scan_only(SCAN_F1 + 6)},
    {"\x1b[19~", key_scan_only(SCAN_F1 + 7)},
    {"\x1b[20~", key_scan_only(SCAN_F1 + 8)},
    {"\x1b[21~", key_scan_only(SCAN_F10)},
    {"\x1b[23~", key_scan_only(SCAN_F11)},
    {"\x1b[24~", key_scan_only(SCAN_F12)},
    {"\x1b[[A", key_scan_only(SCAN_F1)}, // Linux console
    {"\x1b[[B", key_scan_only(SCAN_F1 + 1)},
    {"\x1b[[C", key_scan_only(SCAN_F1 + 2)},
    {"\x1b[[D", key_scan_only(SCAN_F1 + 3)},
    {"\x1b[[E", key_scan_only(SCAN_F1 + 4)},
};

// The PC scan codes of a key with Shift, Ctrl and Alt held.
struct ModifiedScan {
    uint8_t plain, shift, ctrl, alt;
};
constexpr ModifiedScan MODIFIED_SCANS[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x47, 0x47, 0x77, 0x97}, {0x48, 0x48, 0x8D, 0x98},
    {0x49, 0x49, 0x84, 0x99}, {0x4B, 0x4B, 0x73, 0x9B},
    {0x4D, 0x4D, 0x74, 0x9D}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x50, 0x50, 0x91, 0xA0}, {0x51, 0x51, 0x76, 0xA1},
    {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3},
    {0x0F, 0x0F, 0x94, 0xA5},
};

// Modifier bits of the xterm parameter (the parameter is 1 + bits).
constexpr int MODIFIER_SHIFT = 1;
constexpr int MODIFIER_ALT = 2;
constexpr int MODIFIER_CTRL = 4;
constexpr int MODIFIER_META = 8;

// Escape sequences longer than this are not keys.
constexpr size_t LONGEST_SEQUENCE = 32;

struct TerminalKey {
    std::string bytes;
    uint16_t ax;
};
std::vector<TerminalKey> terminal_keys;

// Result of find_key: whether some sequence equals `sequence` (its code in
// *ax, the terminal's own first), and whether a longer one begins with it.
struct KeyLookup {
    bool exact = false;
    bool prefix = false;
};

void look_at(std::string_view key_bytes, uint16_t key_ax,
             std::string_view sequence, uint16_t *ax, KeyLookup &found) {
    if (key_bytes == sequence) {
        if (!found.exact) {
            *ax = key_ax;
        }
        found.exact = true;
    } else if (key_bytes.starts_with(sequence)) {
        found.prefix = true;
    }
}

KeyLookup find_key(std::string_view sequence, uint16_t *ax) {
    KeyLookup found;
    for (const TerminalKey &key : terminal_keys) {
        look_at(key.bytes, key.ax, sequence, ax, found);
    }
    for (const BuiltinKey &key : BUILTIN_KEYS) {
        look_at(key.bytes, key.ax, sequence, ax, found);
    }
    return found;
}

uint8_t modified_scan(uint8_t scan, int bits) {
    for (const ModifiedScan &row : MODIFIED_SCANS) {
        if (row.plain != scan) {
            continue;
        }
        if (bits & (MODIFIER_ALT | MODIFIER_META)) {
            return row.alt;
        }
        if (bits & MODIFIER_CTRL) {
            return row.ctrl;
        }
        return (bits & MODIFIER_SHIFT) ? row.shift : row.plain;
    }
    return scan;
}

// A complete sequence not in the tables: xterm's form of a key with
// modifiers, ESC [ 1 ; m A or ESC [ 15 ; m ~, where m is 1 + the modifier
// bits. KEY_NONE for anything else.
uint16_t modified_key(std::string_view sequence) {
    std::string_view parameters = sequence.substr(2, sequence.size() - 3);
    char final_byte = sequence.back();
    size_t semicolon = parameters.find(';');
    if (semicolon == std::string_view::npos) {
        return KEY_NONE;
    }
    std::string_view key_number = parameters.substr(0, semicolon);
    std::string_view modifier_text = parameters.substr(semicolon + 1);
    if (modifier_text.empty() || modifier_text.size() > 2) {
        return KEY_NONE;
    }
    int modifier = 0;
    for (char digit : modifier_text) {
        if (digit < '0' || digit > '9') {
            return KEY_NONE;
        }
        modifier = modifier * 10 + (digit - '0');
    }
    if (modifier < 1) {
        return KEY_NONE;
    }

    uint16_t ax = KEY_NONE;
    KeyLookup found;
    if (final_byte == '~') {
        found = find_key("\x1b[" + std::string(key_number) + "~", &ax);
    } else if (key_number.empty() || key_number == "1") {
        found = find_key(std::string("\x1b[") + final_byte, &ax);
        if (!found.exact) {
            found = find_key(std::string("\x1bO") + final_byte, &ax);
        }
    }
    if (!found.exact || (ax & 0xFF) != 0) {
        return KEY_NONE;
    }
    return key_scan_only(modified_scan(ax >> 8, modifier - 1));
}

} // namespace

uint16_t key_from_byte(uint8_t byte) {
    switch (byte) {
    case 0x00: // Ctrl-@, Ctrl-Space
        return 0x0300;
    case 0x0A: // LF: Ctrl-Return
        return 0x1C0A;
    case 0x1C: // Ctrl-\ .
        return 0x2B1C;
    case 0x1D: // Ctrl-]
        return 0x1B1D;
    case 0x1E: // Ctrl-^
        return 0x071E;
    case 0x1F: // Ctrl-_
        return 0x0C1F;
    case 0x7F: // what the Backspace key of most terminals sends
        return 0x0E08;
    default:
        break;
    }
    if (byte >= 0x80) {
        return byte; // a character of the code page, no key of its own
    }
    uint8_t scan = scan_of(byte);
    if (scan == 0 && byte >= 0x01 && byte <= 0x1A) {
        scan = scan_of(static_cast<uint8_t>('a' + byte - 1)); // Ctrl-letter
    }
    return static_cast<uint16_t>(scan << 8 | byte);
}

uint16_t key_with_alt(uint8_t byte) {
    switch (byte) {
    case 0x08:
    case 0x7F:
        return 0x0E00;
    case '\t':
        return 0xA500;
    case '\r':
        return 0x1C00;
    case ' ':
        return 0x3920;
    default:
        break;
    }
    if (byte < 0x21 || byte > 0x7E) {
        return KEY_NONE;
    }
    uint8_t scan = scan_of(byte);
    // The digit row has Alt codes of its own: Alt-1 78h ... Alt-= 83h.
    if (scan >= 0x02 && scan <= 0x0D) {
        scan = static_cast<uint8_t>(scan + 0x76);
    }
    return key_scan_only(scan);
}

void key_table_add(std::string bytes, uint16_t ax) {
    terminal_keys.push_back({std::move(bytes), ax});
}

int key_sequence_match(std::string_view sequence, uint16_t *ax) {
    KeyLookup found = find_key(sequence, ax);
    if (found.prefix && sequence.size() < LONGEST_SEQUENCE) {
        return KEY_SEQUENCE_PARTIAL;
    }
    if (found.exact) {
        return KEY_SEQUENCE_COMPLETE;
    }
    *ax = KEY_NONE;
    if (sequence.size() < 2) {
        return KEY_SEQUENCE_PARTIAL;
    }
    bool control_sequence = sequence[1] == '[' || sequence[1] == 'O';
    if (sequence.size() == 2) {
        if (control_sequence) {
            return KEY_SEQUENCE_PARTIAL;
        }
        *ax = key_with_alt(static_cast<uint8_t>(sequence[1]));
        return KEY_SEQUENCE_COMPLETE;
    }
    if (!control_sequence || sequence.size() >= LONGEST_SEQUENCE) {
        return KEY_SEQUENCE_COMPLETE; // unknown: swallowed, gives no key
    }
    // ESC [ and ESC O sequences: parameter and intermediate bytes, then one
    // final byte. Anything else ends an unknown sequence too.
    auto last = static_cast<uint8_t>(sequence.back());
    if (last >= 0x20 && last <= 0x3F) {
        return KEY_SEQUENCE_PARTIAL;
    }
    if (last >= 0x40 && last <= 0x7E) {
        *ax = modified_key(sequence);
    }
    return KEY_SEQUENCE_COMPLETE;
}

uint16_t key_sequence_cut_short(std::string_view sequence) {
    uint16_t ax = KEY_NONE;
    if (find_key(sequence, &ax).exact) {
        return ax;
    }
    if (sequence.size() == 1) {
        return KEY_ESCAPE;
    }
    if (sequence.size() == 2) {
        return key_with_alt(static_cast<uint8_t>(sequence[1]));
    }
    return KEY_NONE;
}
