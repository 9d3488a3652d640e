// The environment lookup of the program ("FLOPDUPCMD", "TEMP", "TMP").
#include <cstdlib>

#include "base/host.h"
#include "dos/dos.h"

const char *dos_getenv(const char *name) {
    host_service_entry();
    return std::getenv(name);
}
