// What the console tests share: the child's side (start-up, reporting what
// it read) and the parent's (a child on a fresh pty, the bound of waits).
#pragma once

#include <cstdint>
#include <string>

#include "support/pty.h"

// Bound of every wait of these tests, generous for a loaded sanitizer run.
constexpr unsigned WAIT_SECONDS = 30;

// In the child: sets up the host as the binary does, with the settings of
// the test's environment out of the way.
void child_start_host();
// In the child: writes `text` to standard output at once.
void child_say(const std::string &text);
// AX as the children report it: four upper-case hex digits and a newline.
std::string ax_line(uint16_t ax);

// Options for a child with the pty as its controlling terminal and its
// standard input, output and error as pipes to the test; TERM set to
// `term` (empty: TERM removed).
PtyOptions console_options(const std::string &term = "xterm");
