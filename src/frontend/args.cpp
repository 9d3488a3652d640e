// The argument scanner: finds options by name, hands back their values and
// removes them from the vector. Pointers are moved, strings never touched.
#include "frontend/args.h"

#include <cstring>

namespace {

bool is_prefix(char c) {
    return c == '-' || c == '/';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(const char *text) {
    for (; *text != '\0'; ++text) {
        if (!is_digit(*text)) {
            return false;
        }
    }
    return true;
}

// Decimal digits to a 16-bit two's-complement value, modulo 65536: the
// arithmetic wraps in uint16_t on purpose, so no value is out of range.
uint16_t digits_modulo_65536(const char *text) {
    uint16_t value = 0;
    for (; *text != '\0'; ++text) {
        value = static_cast<uint16_t>(value * 10u + (*text - '0'));
    }
    return value;
}

// Finds option `name` and takes out the option and, in the separate form,
// the word after it, whatever that word begins with.
// 1: taken, *text is the value; 0: no such option; -1: the separate form
// stood last, so there is no value (the option is gone all the same).
int16_t take_value_text(int16_t &count, char **argv, const char *name,
                        const char **text) {
    const int16_t index = find_option(count, argv, name);
    if (index < 0) {
        return 0;
    }
    const char *after_name = argv[index] + 1 + std::strlen(name);
    remove_argument(count, argv, index);
    if (*after_name != '\0') {
        *text = after_name;
        return 1;
    }
    if (index >= count) {
        return -1;
    }
    *text = argv[index];
    remove_argument(count, argv, index);
    return 1;
}

} // namespace

int16_t find_option(int16_t count, char **argv, const char *name) {
    const size_t length = std::strlen(name);
    for (int16_t i = 1; i < count; ++i) {
        // strncmp stops at the argument's end, so a shorter one never matches.
        if (is_prefix(argv[i][0]) &&
            std::strncmp(argv[i] + 1, name, length) == 0) {
            return i;
        }
    }
    return -1;
}

void remove_argument(int16_t &count, char **argv, int16_t index) {
    for (int16_t i = index; i + 1 < count; ++i) {
        argv[i] = argv[i + 1];
    }
    --count;
}

int16_t take_switch(int16_t &count, char **argv, const char *name) {
    const int16_t index = find_option(count, argv, name);
    if (index < 0 || std::strcmp(argv[index] + 1, name) != 0) {
        return 0;
    }
    remove_argument(count, argv, index);
    return 1;
}

int16_t take_string_option(int16_t &count, char **argv, const char *name,
                           const char **value) {
    const char *text = nullptr;
    const int16_t result = take_value_text(count, argv, name, &text);
    if (result == 1) {
        *value = text;
    }
    return result;
}

int16_t take_signed_option(int16_t &count, char **argv, const char *name,
                           int16_t *value) {
    const char *text = nullptr;
    const int16_t result = take_value_text(count, argv, name, &text);
    if (result != 1) {
        return result;
    }
    const bool negative = text[0] == '-';
    if (!negative && !is_digit(text[0])) {
        return -1;
    }
    const char *digits = negative ? text + 1 : text;
    if (!all_digits(digits)) {
        return -1;
    }
    uint16_t magnitude = digits_modulo_65536(digits);
    if (negative) {
        magnitude = static_cast<uint16_t>(0u - magnitude);
    }
    *value = static_cast<int16_t>(magnitude);
    return 1;
}

int16_t take_unsigned_option(int16_t &count, char **argv, const char *name,
                             int16_t *value) {
    const char *text = nullptr;
    const int16_t result = take_value_text(count, argv, name, &text);
    if (result != 1) {
        return result;
    }
    if (!all_digits(text)) {
        return -1;
    }
    *value = static_cast<int16_t>(digits_modulo_65536(text));
    return 1;
}

int16_t find_unknown_option(int16_t count, char **argv, int16_t after) {
    for (int16_t i = static_cast<int16_t>(after + 1); i < count; ++i) {
        const char *word = argv[i];
        if (word[0] == '/' || (word[0] == '-' && !all_digits(word + 1))) {
            return i;
        }
    }
    return 0;
}
