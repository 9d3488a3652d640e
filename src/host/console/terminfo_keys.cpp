// The key sequences of the terminal in use, as terminfo describes $TERM.
// Kept apart because <curses.h> and <term.h> define many short macro names.
#include "console/key_table.h"

#include <cstdlib>
#include <curses.h>
#include <term.h>

namespace {

struct TerminfoKey {
    const char *capability;
    uint16_t ax;
};

constexpr TerminfoKey TERMINFO_KEYS[] = {
    {"kf1", key_scan_only(SCAN_F1)},
    {"kf2", key_scan_only(SCAN_F1 + 1)},
    {"kf3", key_scan_only(SCAN_F1 + 2)},
    {"kf4", key_scan_only(SCAN_F1 + 3)},
    {"kf5", key_scan_only(SCAN_F1 + 4)},
    {"kf6", key_scan_only(SCAN_F1 + 5)},
    {"kf7", key_scan_only(SCAN_F1 + 6)},
    {"kf8", key_scan_only(SCAN_F1 + 7)},
    {"kf9", key_scan_only(SCAN_F1 + 8)},
    {"kf10", key_scan_only(SCAN_F10)},
    {"kf11", key_scan_only(SCAN_F11)},
    {"kf12", key_scan_only(SCAN_F12)},
    {"kcuu1", key_scan_only(SCAN_UP)},
    {"kcud1", key_scan_only(SCAN_DOWN)},
    {"kcub1", key_scan_only(SCAN_LEFT)},
    {"kcuf1", key_scan_only(SCAN_RIGHT)},
    {"khome", key_scan_only(SCAN_HOME)},
    {"kend", key_scan_only(SCAN_END)},
    {"kpp", key_scan_only(SCAN_PAGE_UP)},
    {"knp", key_scan_only(SCAN_PAGE_DOWN)},
    {"kich1", key_scan_only(SCAN_INSERT)},
    {"kdch1", key_scan_only(SCAN_DELETE)},
    {"kcbt", key_scan_only(SCAN_TAB)},
};

bool loaded = false;

} // namespace

void key_table_load_terminfo(int fd) {
    if (loaded) {
        return;
    }
    loaded = true;
    const char *term = std::getenv("TERM");
    int status = 0;
    if (term == nullptr || *term == '\0' ||
        setupterm(nullptr, fd, &status) != OK) {
        return;
    }
    for (const TerminfoKey &key : TERMINFO_KEYS) {
        const char *bytes = tigetstr(key.capability);
        // Absent (null) or not a string capability ((char*)-1). Only
        // escape sequences are taken: single bytes are decoded anyway.
        if (bytes == nullptr || bytes == reinterpret_cast<char *>(-1) ||
            bytes[0] != static_cast<char>(KEY_ESC_BYTE) || bytes[1] == '\0') {
            continue;
        }
        key_table_add(bytes, key.ax);
    }
    del_curterm(cur_term);
}
