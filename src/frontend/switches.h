// The program's switches and options, from the command line and FLOPDUPCMD.
#pragma once

#include <cstdint>

// Applies and removes every known option; ends the program on a malformed
// or unknown one.
void apply_options(int16_t &count, char **argv);

// Applies the options in FLOPDUPCMD; ends the program on anything else.
void apply_env_options();
