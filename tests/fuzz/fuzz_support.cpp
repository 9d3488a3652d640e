// The shared parts of the fuzz targets: the fatal return, the invariant
// report, the word split and the quiet console.
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

std::jmp_buf *fuzz_fatal_return = nullptr;
// Standard error as it was at start-up: libFuzzer's -close_fd_mask=2 takes
// the program's questions and messages away, not the harness's report.
static int report_fd = 2;
char fuzz_fatal_text[512];

int fuzz_run(void (*body)(void *), void *context) {
    std::jmp_buf here;
    std::jmp_buf *volatile outer = fuzz_fatal_return;
    fuzz_fatal_text[0] = '\0';
    if (setjmp(here) != 0) {
        fuzz_fatal_return = outer;
        return 0;
    }
    fuzz_fatal_return = &here;
    body(context);
    fuzz_fatal_return = outer;
    return 1;
}

void fuzz_fatal(const char *format, va_list arguments) {
    std::vsnprintf(fuzz_fatal_text, sizeof fuzz_fatal_text, format, arguments);
    if (fuzz_fatal_return == nullptr) {
        std::fprintf(stderr, "fatal path outside a run: %s\n", fuzz_fatal_text);
        std::abort();
    }
    std::longjmp(*fuzz_fatal_return, 1);
}

void fuzz_invariant_broken(const char *file, int line, const char *condition,
                           const char *format, ...) {
    char detail[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    dprintf(report_fd, "%s:%d: invariant broken: %s\n  %s\n", file, line,
            condition, detail);
    std::abort();
}

std::vector<std::string> fuzz_split(const uint8_t *data, size_t size) {
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }
    return pieces;
}

void fuzz_set_env(const char *name, const std::string &value, bool unset) {
    static std::map<std::string, std::vector<char>> buffers;
    if (unset) {
        unsetenv(name);
        return;
    }
    std::vector<char> &buffer = buffers[name];
    std::string entry = std::string(name) + "=" + value;
    if (buffer.size() < entry.size() + 1) {
        // The old buffer may still be in the environment: take it out first.
        unsetenv(name);
        buffer.assign(entry.size() + 4096, '\0');
    }
    std::memcpy(buffer.data(), entry.c_str(), entry.size() + 1);
    putenv(buffer.data());
}

// The originals of the fatal paths that every target wraps.
[[noreturn]] void real_fatal_error(const char *format, ...)
    FUZZ_REAL("_Z11fatal_errorPKcz");
[[noreturn]] void real_host_fatal(const char *format, ...)
    FUZZ_REAL("_Z10host_fatalPKcz");
[[noreturn]] void real_dos_exit(int status) FUZZ_REAL("_Z8dos_exiti");

void fuzz_require(std::initializer_list<const void *> originals) {
    for (const void *original : originals) {
        if (original == nullptr) {
            std::abort();
        }
    }
}

void fuzz_setup() {
    fuzz_require({reinterpret_cast<const void *>(&real_fatal_error),
                  reinterpret_cast<const void *>(&real_host_fatal),
                  reinterpret_cast<const void *>(&real_dos_exit)});
    report_fd = dup(2);
    if (std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen("/dev/zero", "r", stdin) == nullptr) {
        std::perror("fuzz: quiet console");
        std::abort();
    }
}

// The program's fatal path, the host's own one and the exit: each comes back
// to the harness instead of ending the process. An exit status other than
// 0 or 255 would be one that the program never chooses.
[[noreturn]] void wrap_fatal_error(const char *format, ...)
    FUZZ_WRAP("_Z11fatal_errorPKcz") __attribute__((format(printf, 1, 2)));
void wrap_fatal_error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fuzz_fatal(format, arguments);
}

[[noreturn]] void wrap_host_fatal(const char *format, ...)
    FUZZ_WRAP("_Z10host_fatalPKcz") __attribute__((format(printf, 1, 2)));
void wrap_host_fatal(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fuzz_fatal(format, arguments);
}

[[noreturn]] void wrap_dos_exit(int status) FUZZ_WRAP("_Z8dos_exiti");
void wrap_dos_exit(int status) {
    FUZZ_CHECK(status == 0 || status == 255, "exit status %d", status);
    std::snprintf(fuzz_fatal_text, sizeof fuzz_fatal_text, "exit %d", status);
    if (fuzz_fatal_return == nullptr) {
        std::abort();
    }
    std::longjmp(*fuzz_fatal_return, 1);
}
