// Hooks for the host's own drive tests; the program never uses them.
#pragma once

// Gives every drive letter the state it has at start-up, so that each case
// starts afresh: no installed layout, no medium remembered, no device or
// image held, no write kept back (what was kept is synced first), nothing
// written remembered for a verify, nothing known of a floppy drive.
void host_test_reset_drives();
