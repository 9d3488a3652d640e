// What the binary's start-up asks of the XMS driver emulation.
#pragma once

// Reads and checks FLOPDUP_XMS_KB now, so that a malformed value is
// reported at start-up even in a run that never needs extended memory.
void host_xms_startup();
