// The map of the source pass in GNU ddrescue's mapfile format: positions
// and sizes in bytes over the whole medium as the pass read it, '+' for the
// sectors that read and '-' for those that did not, so that ddrescue can
// try the same diskette's bad sectors again and the tools that read such
// maps can show them.
#pragma once

#include <cstdint>

// Writes the map of the source pass just made (its geometry in copy_state,
// its losses in loss_record.source) to the file `name`, a host path (or a
// DOS name): to a temporary name beside it first, committed to the disk and
// then renamed over `name`, so that `name` holds a whole map or what it
// held before. Returns 1, or 0 with the DOS error of the step that failed
// in `*error` and nothing left behind.
int mapfile_write(const char *name, uint16_t *error);

// mapfile_write, then where the map went on standard output, or why it is
// not there on standard error; the run goes on either way.
void mapfile_write_and_say(const char *name);

// At the end of the source pass: when FLOPDUP_MAPFILE names a file, writes
// the map there (the run's second source pass to NAME.2, the third to
// NAME.3, and so on, never over an earlier cycle's map) and says where on
// standard output; a map that cannot be written is said on standard error,
// and the copy goes on.
void mapfile_after_source_pass();
