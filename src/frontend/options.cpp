// The program-wide settings record with its defaults.
#include "frontend/options.h"

Options options = {
    .copies = 1,
    .beep_enabled = 0,
    .format_enabled = 0,
    .verify_enabled = 0,
    .prompt_enabled = 1,
};
