// The flopdup binary: the host starts, the program runs, and its result
// leaves through the normal exit path.
#include "base/host.h"
#include "dos/dos.h"
#include "frontend/entry.h"
#include "xms/xms_host.h"

int main(int argc, char **argv) {
    host_startup();
    host_xms_startup();
    dos_exit(flopdup_main(argc, argv));
}
