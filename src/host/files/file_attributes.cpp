// DOS Get File Attributes (INT 21h function 43h, AL = 0), alone in its file
// so that a test can link a stand-in that simulates other processes.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/host.h"
#include "dos/dos.h"
#include "file_names.h"

// Returns 1 with the attributes when anything has the name (a link counts,
// whether or not it leads anywhere), 0 with the DOS error otherwise.
int dos_get_file_attributes(const char *name, uint16_t *attributes) {
    host_service_entry();
    std::string path;
    if (!host_file_path(name, path)) {
        return 0;
    }
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        host_file_error(path, errno);
        return 0;
    }
    uint16_t result = S_ISDIR(status.st_mode) ? DOS_ATTRIBUTE_DIRECTORY
                                              : DOS_ATTRIBUTE_ARCHIVE;
    if ((status.st_mode & S_IWUSR) == 0) {
        result |= DOS_ATTRIBUTE_READ_ONLY;
    }
    *attributes = result;
    return 1;
}
