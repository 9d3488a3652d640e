// The copy loop, the program's main loop: one source pass and one
// destination pass per source diskette, for as long as the user asks.
#include <cstdio>

#include "copy/copy.h"
#include "frontend/console.h"
#include "frontend/options.h"

void copy_loop(uint16_t drive) {
    int16_t answer;
    do {
        answer = 0;
        read_source(drive);
        write_destinations(drive);
        if (options.prompt_enabled == 1) {
            answer = ask_choice("YN", "Copy another diskette (Y/N)?");
            std::printf("\n");
        }
    } while (answer == 'Y');
    std::fflush(stdout);
}
