// The simulated XMS driver: the host's driver core with a chosen version and
// size, or no driver at all, and driver functions that fail on request.
//
// Unless a test says otherwise the machine has a driver of version 3.00 with
// 15360 KB, as the host has. The settings are made from inside a sim_run
// body, in the child, before the program first looks for the driver (the
// program's xms_init); each child starts from the default again.
#pragma once

#include <cstdint>

// A driver that reports `version` (BCD, 0200h is 2.00) from function 00h,
// with a pool of `kilobytes` KB (at most 65535) and no block allocated.
void sim_xms_driver(uint16_t version, uint32_t kilobytes);
// No XMS driver: the installation check answers AL = 00h.
void sim_xms_no_driver();
// The next `times` calls of driver function `function` (08h, 09h, 0Ah, 0Bh)
// fail with `code` in BL and AX = 0 (for 08h also DX = 0), without reaching
// the pool; `times` -1 makes every later call fail.
void sim_xms_fail(uint8_t function, uint8_t code, int times = -1);

// In the child: the handles that the driver has handed out and not got back.
int sim_xms_blocks_in_use();

// In the parent, after sim_run: the handles still in use when the child
// ended, however it ended (exit, fatal error, Ctrl-C); -1 when the child
// neither set the driver up nor called it. Reading it clears it for the next
// run.
int sim_xms_blocks_left();
