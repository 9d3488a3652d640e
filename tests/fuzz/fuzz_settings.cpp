// Fuzz target: the host's settings and the paths that drive letters stand
// for. A number setting is taken exactly when it is a decimal number within
// its bounds, and then has that value; a flag exactly when it is one of the
// six words; a refusal names the variable and shows at most 64 characters of
// the value. A letter's path is its FLOPDUP_DRIVE_<L> (none when empty) or
// the default, and a DOS name becomes that path with the rest of the name,
// '\' and '/' both taken as separators.
//
// Input: NUL-separated pieces: the setting's text, FLOPDUP_DRIVE_<L>, a DOS
// name, TMPDIR, then control bytes (the letter, which variables are unset,
// the bounds of the number).
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "base/host.h"
#include "dos/dos.h"
#include "files/file_names.h"
#include "fuzz_support.h"

namespace {

constexpr size_t SHOWN_VALUE_MAX = 64;

struct Control {
    const uint8_t *bytes;
    size_t size;
    uint32_t get(size_t at, int count) const {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= static_cast<uint32_t>(at + i < size ? bytes[at + i] : 0)
                     << (8 * i);
        }
        return value;
    }
};

bool all_decimal(const std::string &text) {
    return !text.empty() &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// The value of a decimal number; none for any other text, and for one of
// more than ten significant digits, which exceeds every (32-bit) bound here.
std::optional<unsigned long long> decimal(const std::string &text) {
    if (!all_decimal(text)) {
        return std::nullopt;
    }
    size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) {
        return 0;
    }
    if (text.size() - first > 10) {
        return std::nullopt;
    }
    return std::strtoull(text.c_str() + first, nullptr, 10);
}

struct NumberCall {
    unsigned long minimum;
    unsigned long maximum;
    unsigned long result;
};

void call_number(void *context) {
    auto *call = static_cast<NumberCall *>(context);
    call->result = host_setting_number("FLOPDUP_MEMORY_KB", 640, call->minimum,
                                       call->maximum);
}

struct FlagCall {
    bool fallback;
    bool result;
};

void call_flag(void *context) {
    auto *call = static_cast<FlagCall *>(context);
    call->result = host_setting_flag("FLOPDUP_VERIFY", call->fallback);
}

// A refusal's message names the variable and shows the value bounded and
// without a control byte: a value of printable ASCII as it is, cut after
// SHOWN_VALUE_MAX bytes with "...".
void check_refusal(const char *name, const std::string &text) {
    std::string message = fuzz_fatal_text;
    std::string start = std::string("Bad setting ") + name + "=\"";
    FUZZ_CHECK(message.compare(0, start.size(), start) == 0, "refusal \"%s\"",
               fuzz_fatal_text);
    for (unsigned char byte : message) {
        FUZZ_CHECK(byte >= 0x20 && byte != 0x7F,
                   "refusal shows a control byte: \"%s\"", fuzz_fatal_text);
    }
    size_t end = message.rfind("\": it must");
    FUZZ_CHECK(end != std::string::npos && end >= start.size() &&
                   end - start.size() <= SHOWN_VALUE_MAX * 4 + 3,
               "refusal shows the value unbounded: \"%s\"", fuzz_fatal_text);
    bool printable = true;
    for (unsigned char byte : text) {
        printable = printable && byte >= 0x20 && byte < 0x7F;
    }
    if (printable) {
        std::string shown = text.size() <= SHOWN_VALUE_MAX
                                ? text
                                : text.substr(0, SHOWN_VALUE_MAX) + "...";
        FUZZ_CHECK(message.substr(start.size(), end - start.size()) == shown,
                   "refusal shows the value wrongly: \"%s\"", fuzz_fatal_text);
    }
}

void check_number(const std::string &text, bool unset, const Control &control) {
    NumberCall call{control.get(0, 4), control.get(4, 4), 0};
    bool returned = fuzz_run(call_number, &call) == 1;
    if (unset) {
        FUZZ_CHECK(returned && call.result == 640, "unset gave %lu",
                   call.result);
        return;
    }
    std::optional<unsigned long long> value = decimal(text);
    bool valid =
        value.has_value() && *value >= call.minimum && *value <= call.maximum;
    FUZZ_CHECK(returned == valid, "\"%s\" in [%lu, %lu]: %s", text.c_str(),
               call.minimum, call.maximum, returned ? "taken" : "refused");
    if (returned) {
        FUZZ_CHECK(call.result == *value, "\"%s\" gave %lu", text.c_str(),
                   call.result);
    } else {
        check_refusal("FLOPDUP_MEMORY_KB", text);
    }
}

void check_flag(const std::string &text, bool unset, bool fallback) {
    FlagCall call{fallback, !fallback};
    bool returned = fuzz_run(call_flag, &call) == 1;
    if (unset) {
        FUZZ_CHECK(returned && call.result == fallback, "unset flag");
        return;
    }
    static const char *const ON[] = {"on", "1", "yes"};
    static const char *const OFF[] = {"off", "0", "no"};
    std::optional<bool> expected;
    for (int i = 0; i < 3; ++i) {
        if (strcasecmp(text.c_str(), ON[i]) == 0) {
            expected = true;
        }
        if (strcasecmp(text.c_str(), OFF[i]) == 0) {
            expected = false;
        }
    }
    FUZZ_CHECK(returned == expected.has_value(), "flag \"%s\" %s", text.c_str(),
               returned ? "taken" : "refused");
    if (returned) {
        FUZZ_CHECK(call.result == *expected, "flag \"%s\" read wrongly",
                   text.c_str());
        FUZZ_CHECK(dos_get_verify_flag() == (*expected ? 1 : 0),
                   "verify flag disagrees with \"%s\"", text.c_str());
    } else {
        check_refusal("FLOPDUP_VERIFY", text);
    }
}

// What letter `letter` must stand for, or null.
const char *expected_drive_path(char letter) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) {
        return nullptr;
    }
    char upper = static_cast<char>(std::toupper(letter));
    std::string name = std::string("FLOPDUP_DRIVE_") + upper;
    if (const char *mapped = std::getenv(name.c_str())) {
        return *mapped != '\0' ? mapped : nullptr;
    }
    const char *temporary = std::getenv("TMPDIR");
    switch (upper) {
    case 'A':
        return "/dev/fd0";
    case 'B':
        return "/dev/fd1";
    case 'C':
        return temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
    default:
        return nullptr;
    }
}

void check_drive_path(char letter) {
    const char *path = host_drive_path(letter);
    const char *expected = expected_drive_path(letter);
    FUZZ_CHECK((path == nullptr) == (expected == nullptr) &&
                   (path == nullptr || std::strcmp(path, expected) == 0),
               "letter %02X: \"%s\", not \"%s\"",
               static_cast<unsigned char>(letter), path ? path : "(none)",
               expected ? expected : "(none)");
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

void check_file_path(const std::string &name) {
    std::string path = "(unchanged)";
    bool done = host_file_path(name.c_str(), path);
    std::string expected;
    size_t rest = 0;
    bool valid = !name.empty();
    if (name.size() >= 2 && name[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(name[0]))) {
        const char *drive = expected_drive_path(name[0]);
        valid = drive != nullptr;
        if (valid) {
            expected = drive;
            rest = 2;
            while (rest < name.size() && is_separator(name[rest])) {
                ++rest;
            }
            if (rest < name.size() &&
                (expected.empty() || expected.back() != '/')) {
                expected += '/';
            }
        }
    }
    for (size_t i = rest; i < name.size(); ++i) {
        expected += is_separator(name[i]) ? '/' : name[i];
    }
    FUZZ_CHECK(done == valid, "name \"%s\" %s", name.c_str(),
               done ? "resolved" : "refused");
    if (done) {
        FUZZ_CHECK(path == expected, "name \"%s\" gave \"%s\", not \"%s\"",
                   name.c_str(), path.c_str(), expected.c_str());
    } else {
        uint16_t error = dos_get_extended_error();
        FUZZ_CHECK(error == DOS_ERROR_FILE_NOT_FOUND ||
                       error == DOS_ERROR_PATH_NOT_FOUND,
                   "refused name gave error %u", error);
    }
    // The name's way through a file service, as the store's lookups go.
    uint16_t attributes = 0;
    if (!dos_get_file_attributes(name.c_str(), &attributes)) {
        FUZZ_CHECK(dos_get_extended_error() != 0, "failure without an error");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> pieces = fuzz_split(data, size);
    pieces.resize(std::max<size_t>(pieces.size(), 5));
    const std::string &control_text = pieces[4];
    Control control{reinterpret_cast<const uint8_t *>(control_text.data()),
                    control_text.size()};
    uint32_t flags = control.get(8, 1);
    char letter = static_cast<char>(control.get(9, 1));
    if (letter == 0) {
        letter = 'A';
    }

    fuzz_set_env("FLOPDUP_MEMORY_KB", pieces[0], (flags & 1) != 0);
    fuzz_set_env("FLOPDUP_VERIFY", pieces[0], (flags & 1) != 0);
    for (char upper = 'A'; upper <= 'Z'; ++upper) {
        std::string name = std::string("FLOPDUP_DRIVE_") + upper;
        bool mapped =
            std::toupper(static_cast<unsigned char>(letter)) == upper &&
            (flags & 2) == 0;
        fuzz_set_env(name.c_str(), pieces[1], !mapped);
    }
    fuzz_set_env("TMPDIR", pieces[3], (flags & 4) != 0);

    check_number(pieces[0], (flags & 1) != 0, control);
    check_flag(pieces[0], (flags & 1) != 0, (flags & 8) != 0);
    check_drive_path(letter);
    check_drive_path(static_cast<char>(control.get(10, 1)));
    check_file_path(pieces[2]);
    return 0;
}
