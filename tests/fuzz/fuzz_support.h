// What the fuzz targets share: the way back from the program's fatal path
// to the harness, the check that reports a broken invariant, and the
// splitting of an input into words.
#pragma once

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// The name under which the linker's --wrap sends the calls of `mangled`,
// and under which the wrapped original stays reachable.
#define FUZZ_WRAP(mangled) __asm__("__wrap_" mangled)
#define FUZZ_REAL(mangled) __asm__("__real_" mangled)

// Where a fatal end of the program returns to: set by fuzz_run, taken by
// the wrapped fatal paths, which leave their message in fuzz_fatal_text.
extern std::jmp_buf *fuzz_fatal_return;
extern char fuzz_fatal_text[512];

// Runs `body` with the fatal paths coming back here. Returns 1 when `body`
// returned, 0 when it ended through a fatal path. Nothing with a destructor
// may live on the stack between here and the fatal call.
int fuzz_run(void (*body)(void *), void *context);

// Formats the fatal message and goes back to fuzz_run.
[[noreturn]] void fuzz_fatal(const char *format, va_list arguments)
    __attribute__((format(printf, 1, 0)));

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                             \
    do {                                                                       \
        if (!(condition)) {                                                    \
            fuzz_invariant_broken(__FILE__, __LINE__, #condition,              \
                                  __VA_ARGS__);                                \
        }                                                                      \
    } while (0)
[[noreturn]] void fuzz_invariant_broken(const char *file, int line,
                                        const char *condition,
                                        const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// The input cut at its NUL bytes: every piece, the empty ones included.
std::vector<std::string> fuzz_split(const uint8_t *data, size_t size);

// Sets (or, when `unset`, removes) an environment variable. setenv would
// keep every value ever set, which millions of runs turn into gigabytes;
// here each variable has one buffer of its own, handed to putenv.
void fuzz_set_env(const char *name, const std::string &value, bool unset);

// Sends standard output to /dev/null and takes standard input from
// /dev/zero, so that progress lines cost nothing and every wait for Return
// is answered; keeps a descriptor of standard error for the reports.
void fuzz_setup();

// A --wrap whose mangled name matches no function is silently ignored, and
// the harness would then run the original. Each harness names the wrapped
// originals (their __real_ symbols) here, so that a name that went stale
// fails to link instead.
void fuzz_require(std::initializer_list<const void *> originals);
