// The program's own option set: the on/off switches, -t, -i, -o and -n, the
// report of unknown options, and the default options in FLOPDUPCMD.
#include "frontend/switches.h"

#include <cstdio>
#include <cstring>

#include "copy/image_files.h"
#include "dos/dos.h"
#include "frontend/args.h"
#include "frontend/console.h"
#include "frontend/options.h"
#include "frontend/shown_input.h"
#include "store/store.h"

namespace {

constexpr size_t ENV_TEXT_BYTES = 128;     // 127 characters and the NUL
constexpr int16_t ENV_VECTOR_ENTRIES = 20; // entry 0 and at most 19 words

// The disabling form is asked for first: "b" would match -b-, refuse it as
// not exact and so hide a later -b. The plain form, asked for last, wins
// when both are given.
void apply_switch(int16_t &count, char **argv, const char *off_name,
                  const char *on_name, uint16_t &setting) {
    if (take_switch(count, argv, off_name) == 1) {
        setting = 0;
    }
    if (take_switch(count, argv, on_name) == 1) {
        setting = 1;
    }
}

// -i and -o name files, and a Linux path begins with '/' as a DOS option
// does: read as options, /tmp/a.img would be -t with "mp/a.img" and
// /var/a.img would hide a later -v. So these two are taken before any
// other option, and only by their own words: -i or /i with the name in the
// next word, whatever it begins with, or -iNAME. Returns 1 with `*name`
// set, 0 when the option is not there, -1 when no word follows it; the
// option's words are removed.
int16_t take_file_option(int16_t &count, char **argv, char letter,
                         const char **name) {
    for (int16_t i = 1; i < count; ++i) {
        const char *word = argv[i];
        if ((word[0] != '-' && word[0] != '/') || word[1] != letter) {
            continue;
        }
        if (word[2] != '\0') {
            if (word[0] != '-') {
                continue; // a path such as /image.img
            }
            *name = word + 2;
            remove_argument(count, argv, i);
            return 1;
        }
        remove_argument(count, argv, i);
        if (i >= count) {
            return -1;
        }
        *name = argv[i];
        remove_argument(count, argv, i);
        return 1;
    }
    return 0;
}

// The setter keeps a copy: the words of FLOPDUPCMD do not outlive their
// reading.
void apply_file_option(int16_t &count, char **argv, char letter,
                       void (*set)(const char *)) {
    const char *name = nullptr;
    int16_t result = take_file_option(count, argv, letter, &name);
    if (result == -1) {
        fatal_error("Image file expected after -%c", letter);
    }
    if (result == 1) {
        set(name);
    }
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

} // namespace

void apply_options(int16_t &count, char **argv) {
    apply_file_option(count, argv, 'i', set_source_image);
    apply_file_option(count, argv, 'o', set_saved_image);
    apply_switch(count, argv, "b-", "b", options.beep_enabled);
    apply_switch(count, argv, "f-", "f", options.format_enabled);
    apply_switch(count, argv, "p-", "p", options.prompt_enabled);
    apply_switch(count, argv, "v-", "v", options.verify_enabled);

    // After the switches, so that no switch is taken as a separate value.
    const char *temp_dir = nullptr;
    const int16_t temp_result = take_string_option(count, argv, "t", &temp_dir);
    if (temp_result == -1) {
        fatal_error("Temporary directory expected after -t");
    }
    if (temp_result == 1) {
        set_temp_dir(temp_dir);
    }

    if (take_unsigned_option(count, argv, "n", &options.copies) == -1) {
        fatal_error("Number of copies expected after -n");
    }

    bool any_unknown = false;
    for (int16_t i = find_unknown_option(count, argv, 0); i != 0;
         i = find_unknown_option(count, argv, i)) {
        ShownInput shown;
        std::printf("Unknown option: %s  -  Type FLOPDUP -? for help\r\n",
                    shown_input(shown, argv[i]));
        any_unknown = true;
    }
    if (any_unknown) {
        fatal_error("Can't continue");
    }
}

void apply_env_options() {
    const char *value = dos_getenv("FLOPDUPCMD");
    if (value == nullptr) {
        return;
    }
    // A longer value is cut at 127 characters, even in the middle of a word.
    char text[ENV_TEXT_BYTES];
    std::strncpy(text, value, ENV_TEXT_BYTES - 1);
    text[ENV_TEXT_BYTES - 1] = '\0';

    char *words[ENV_VECTOR_ENTRIES] = {}; // entry 0 is never looked at
    int16_t count = 1;
    char *cursor = text;
    while (*cursor != '\0') {
        while (is_white_space(*cursor)) {
            ++cursor;
        }
        if (*cursor == '\0') {
            break;
        }
        if (count == ENV_VECTOR_ENTRIES) {
            fatal_error("Too many arguments in FLOPDUPCMD");
        }
        words[count++] = cursor;
        while (*cursor != '\0' && !is_white_space(*cursor)) {
            ++cursor;
        }
        if (*cursor != '\0') {
            *cursor++ = '\0';
        }
    }

    apply_options(count, words);
    if (count != 1) {
        fatal_error("Only options allowed in FLOPDUPCMD");
    }
}
