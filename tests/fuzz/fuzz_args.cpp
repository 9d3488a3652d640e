// Fuzz target: the command line and FLOPDUPCMD through the program's entry
// (switches, -t, -n, the drive word, the fatal messages), then the argument
// scanner's own contract on the same words.
//
// Input: NUL-separated pieces; the first is FLOPDUPCMD (unset when empty),
// the others are the arguments after the program's name.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/args.h"
#include "frontend/entry.h"
#include "frontend/options.h"
#include "fuzz_support.h"
#include "store/store.h"

namespace {

uint16_t copied_drive = 0;

struct EntryRun {
    int argc;
    char **argv;
};

void run_entry(void *context) {
    auto *run = static_cast<EntryRun *>(context);
    flopdup_main(run->argc, run->argv);
}

bool is_switch_value(uint16_t value) {
    return value == 0 || value == 1;
}

// The scanner's arithmetic: decimal digits modulo 65536.
int16_t digits_value(const char *text) {
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        value = (value * 10 + static_cast<uint32_t>(*text - '0')) & 0xFFFF;
    }
    return static_cast<int16_t>(value);
}

bool all_digits(const char *text) {
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

bool matches(const char *word, const char *name) {
    return (word[0] == '-' || word[0] == '/') &&
           std::strncmp(word + 1, name, std::strlen(name)) == 0;
}

// One scanner call on `argv`, checked against what it must have done: at
// most the first matching option and its separate value taken out, the
// rest kept in order, the result code telling which.
void check_scanner_call(std::vector<char *> &argv, int16_t &count, int kind,
                        const char *name) {
    const std::vector<char *> before(argv.begin(), argv.begin() + count);
    int first = -1;
    for (int i = 1; i < count; ++i) {
        if (matches(before[i], name)) {
            first = i;
            break;
        }
    }
    const char *value = nullptr;
    int16_t number = 0;
    int16_t result = 0;
    switch (kind) {
    case 0:
        result = take_switch(count, argv.data(), name);
        break;
    case 1:
        result = take_string_option(count, argv.data(), name, &value);
        break;
    case 2:
        result = take_signed_option(count, argv.data(), name, &number);
        break;
    default:
        result = take_unsigned_option(count, argv.data(), name, &number);
        break;
    }
    int removed = static_cast<int>(before.size()) - count;
    FUZZ_CHECK(removed >= 0 && removed <= 2, "removed %d", removed);
    FUZZ_CHECK((first < 0) == (removed == 0) || kind == 0,
               "first match %d, removed %d", first, removed);
    for (int i = 0; i < count; ++i) {
        int from = first >= 0 && i >= first ? i + removed : i;
        FUZZ_CHECK(argv[i] == before[from], "entry %d moved wrongly", i);
    }
    if (first < 0) {
        FUZZ_CHECK(result == 0, "result %d without a match", result);
        return;
    }
    const char *after_name = before[first] + 1 + std::strlen(name);
    if (kind == 0) {
        bool exact = *after_name == '\0';
        FUZZ_CHECK(result == (exact ? 1 : 0) && removed == (exact ? 1 : 0),
                   "switch result %d, removed %d", result, removed);
        return;
    }
    const char *text = nullptr;
    if (*after_name != '\0') {
        FUZZ_CHECK(removed == 1, "joined value, removed %d", removed);
        text = after_name;
    } else if (first + 1 < static_cast<int>(before.size())) {
        FUZZ_CHECK(removed == 2, "separate value, removed %d", removed);
        text = before[first + 1];
    } else {
        FUZZ_CHECK(removed == 1 && result == -1, "no value: %d, removed %d",
                   result, removed);
        return;
    }
    if (kind == 1) {
        FUZZ_CHECK(result == 1 && value == text, "string result %d", result);
        return;
    }
    bool negative = kind == 2 && text[0] == '-';
    const char *digits = negative ? text + 1 : text;
    bool valid = all_digits(digits) && (kind == 3 || negative ||
                                        (digits[0] >= '0' && digits[0] <= '9'));
    FUZZ_CHECK(result == (valid ? 1 : -1), "number result %d for \"%s\"",
               result, text);
    if (valid) {
        int16_t expected = digits_value(digits);
        if (negative) {
            expected =
                static_cast<int16_t>(0u - static_cast<uint16_t>(expected));
        }
        FUZZ_CHECK(number == expected, "\"%s\" gave %d, not %d", text, number,
                   expected);
    }
}

// The entry's outcome: a run that reached the copy loop chose exactly the
// drive of one "X:" word; every switch is 0 or 1 whatever happened.
void check_entry(const std::vector<std::string> &words, bool reached_copy) {
    FUZZ_CHECK(is_switch_value(options.beep_enabled) &&
                   is_switch_value(options.format_enabled) &&
                   is_switch_value(options.prompt_enabled) &&
                   is_switch_value(options.verify_enabled),
               "switches %u %u %u %u", options.beep_enabled,
               options.format_enabled, options.prompt_enabled,
               options.verify_enabled);
    size_t dir_length = strnlen(track_store.temp_dir, STORE_NAME_BYTES);
    FUZZ_CHECK(dir_length < STORE_NAME_BYTES, "temporary directory unended");
    FUZZ_CHECK(dir_length == 0 || track_store.temp_dir[dir_length - 1] == '\\',
               "temporary directory \"%s\" without a final \\",
               track_store.temp_dir);
    if (!reached_copy) {
        return;
    }
    FUZZ_CHECK(copied_drive >= 1 && copied_drive <= 26, "drive %u",
               copied_drive);
    int drive_words = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word.size() == 2 && word[1] == ':' &&
            std::toupper(static_cast<unsigned char>(word[0])) ==
                'A' + copied_drive - 1) {
            ++drive_words;
        }
    }
    FUZZ_CHECK(drive_words >= 1, "drive %u from no word", copied_drive);
}

} // namespace

void real_copy_loop(uint16_t drive) FUZZ_REAL("_Z9copy_loopt");

// The copy loop is not run: reaching it ends the entry's part.
void wrap_copy_loop(uint16_t drive) FUZZ_WRAP("_Z9copy_loopt");
void wrap_copy_loop(uint16_t drive) {
    copied_drive = drive;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_setup();
    fuzz_require({reinterpret_cast<const void *>(&real_copy_loop)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Options defaults = options;
    options = defaults;
    std::memset(track_store.temp_dir, 0, sizeof track_store.temp_dir);
    copied_drive = 0;

    std::vector<std::string> words = fuzz_split(data, size);
    fuzz_set_env("FLOPDUPCMD", words[0], words[0].empty());
    words[0] = "flopdup";
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    EntryRun run{static_cast<int>(words.size()), argv.data()};
    int returned = fuzz_run(run_entry, &run);
    check_entry(words, returned == 1 && copied_drive != 0);

    // The scanner alone, on a fresh vector of the same words.
    std::vector<char *> fresh;
    for (std::string &word : words) {
        fresh.push_back(word.data());
    }
    auto count = static_cast<int16_t>(fresh.size());
    static const char *const NAMES[] = {"b-", "b", "t", "n", "?", "h", ""};
    for (int round = 0; round < 2; ++round) {
        for (const char *name : NAMES) {
            for (int kind = 0; kind < 4; ++kind) {
                check_scanner_call(fresh, count, kind, name);
            }
        }
    }
    return 0;
}
