// Hooks for the host's own drive tests; the program never uses them.
#pragma once

// Forgets every layout installed with Set Device Parameters, as at start-up.
void host_test_forget_drive_layouts();
