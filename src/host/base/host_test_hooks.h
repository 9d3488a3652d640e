// Hooks for the simulated machine and the host's own tests; the program never
// uses them.
#pragma once

// Raises a real SIGINT at the start of the `calls_from_now`-th service call
// from now (1: the next one), before that call polls for Ctrl-C; 0 cancels.
// Every dos_* service counts except dos_exit, dos_real_address and
// dos_pointer.
void host_test_ctrl_c_at_call(long calls_from_now);

// Service calls counted since the process started.
long host_test_service_calls();
