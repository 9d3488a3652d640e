// Terminal input decoded to BIOS keystrokes, AX = scan code << 8 | character
// code as INT 16h function 00h gives them, for a US keyboard. Reading the
// bytes is the keyboard's business; this only interprets them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint8_t KEY_ESC_BYTE = 0x1B;
constexpr uint16_t KEY_ESCAPE = 0x011B;
// A keystroke that gives neither a character nor a scan code: what an
// unknown escape sequence or a character outside the PC's set becomes.
constexpr uint16_t KEY_NONE = 0;

// A byte typed on its own (anything but ESC): the key that gives it.
uint16_t key_from_byte(uint8_t byte);

// ESC followed by `byte`, as terminals send Alt+key: the Alt combination's
// code (Alt-A 1E00h), KEY_NONE when the PC has no such key.
uint16_t key_with_alt(uint8_t byte);

// Adds a key sequence of the terminal in use (from terminfo); these take
// precedence over the built-in xterm, VT and Linux console sequences.
void key_table_add(std::string bytes, uint16_t ax);

// Adds the key sequences that terminfo knows for $TERM, once per program;
// nothing when terminfo does not know the terminal. `fd` is the terminal.
void key_table_load_terminfo(int fd);

// Returns of key_sequence_match:
constexpr int KEY_SEQUENCE_PARTIAL = 0;  // more bytes of it may follow
constexpr int KEY_SEQUENCE_COMPLETE = 1; // a whole keystroke; *ax is set
                                         // (KEY_NONE for an unknown one)
// Matches `sequence` (ESC and the bytes read after it) against the table
// and the grammar of escape sequences.
int key_sequence_match(std::string_view sequence, uint16_t *ax);

// What `sequence` is when no further byte came within the pause that ends a
// keystroke: a lone ESC is Escape, ESC and one byte an Alt key.
uint16_t key_sequence_cut_short(std::string_view sequence);

// The scan codes that prompts and tests refer to.
constexpr uint8_t SCAN_F1 = 0x3B;
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCAN_F11 = 0x85;
constexpr uint8_t SCAN_F12 = 0x86;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PAGE_UP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PAGE_DOWN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;
constexpr uint8_t SCAN_TAB = 0x0F;

constexpr uint16_t key_scan_only(uint8_t scan) {
    return static_cast<uint16_t>(scan << 8);
}
