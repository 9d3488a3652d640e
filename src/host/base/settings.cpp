// The FLOPDUP_* settings of the host: numbers and on/off flags. A malformed
// value is fatal and names the variable; it never falls back silently.
#include <cstdlib>
#include <strings.h>

#include "base/host.h"
#include "dos/shown_text.h"

namespace {

// Longest value shown back in a message, so that a runaway variable cannot
// flood the screen.
constexpr size_t SHOWN_VALUE_MAX = 64;

} // namespace

unsigned long host_setting_number(const char *name, unsigned long fallback,
                                  unsigned long minimum,
                                  unsigned long maximum) {
    const char *text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    unsigned long value = 0;
    bool valid = text[0] != '\0';
    for (const char *digit = text; valid && *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') {
            valid = false;
        } else {
            unsigned long next =
                value * 10 + static_cast<unsigned long>(*digit - '0');
            valid = next / 10 == value && next <= maximum;
            value = next;
        }
    }
    if (!valid || value < minimum) {
        char shown[SHOWN_TEXT_BYTES(SHOWN_VALUE_MAX)];
        host_fatal("Bad setting %s=\"%s\": it must be a number from %lu to "
                   "%lu",
                   name, shown_text(text, SHOWN_VALUE_MAX, shown, sizeof shown),
                   minimum, maximum);
    }
    return value;
}

bool host_setting_flag(const char *name, bool fallback) {
    const char *text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    static const char *const ON[] = {"on", "1", "yes"};
    static const char *const OFF[] = {"off", "0", "no"};
    for (const char *word : ON) {
        if (strcasecmp(text, word) == 0) {
            return true;
        }
    }
    for (const char *word : OFF) {
        if (strcasecmp(text, word) == 0) {
            return false;
        }
    }
    char shown[SHOWN_TEXT_BYTES(SHOWN_VALUE_MAX)];
    host_fatal("Bad setting %s=\"%s\": it must be on or off", name,
               shown_text(text, SHOWN_VALUE_MAX, shown, sizeof shown));
}
