// Program entry: banner, usage, options, drive selection, the copy loop.
#pragma once

// Returns the exit status (0) after the usage text or the copy loop; every
// error ends the program through fatal_error.
int flopdup_main(int argc, char **argv);

void print_usage();
