// The table of DOS file handles over host descriptors.
#include "file_handles.h"

#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"

namespace {

// Indexed by the DOS handle number itself, so entries 0 to 4 stay unused; an entry means something
// only while its handle_open flag is set.
HostFile handle_table[HOST_FILE_HANDLES];
bool handle_open[HOST_FILE_HANDLES];

} // namespace

uint16_t host_file_handle_new(int fd, int64_t size) {
    // The lowest free number goes out first; 5 to 19 allow 15 open files at once.
    for (uint16_t handle = HOST_FIRST_FILE_HANDLE; handle < HOST_FILE_HANDLES;
         ++handle) {
        if (!handle_open[handle]) {
            handle_table[handle] = HostFile{fd, 0, size};
            handle_open[handle] = true;
            return handle;
        }
    }
    close(fd);
    host_set_error(DOS_ERROR_TOO_MANY_OPEN_FILES);
    return 0;
}

HostFile *host_file_of(uint16_t handle) {
    if (handle < HOST_FIRST_FILE_HANDLE || handle >= HOST_FILE_HANDLES ||
        !handle_open[handle]) {
        host_set_error(DOS_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &handle_table[handle];
}

int host_file_handle_close(uint16_t handle) {
    HostFile *file = host_file_of(handle);
    if (file == nullptr) {
        return -1;
    }
    // Only the flag is cleared, so the entry still holds the descriptor returned below; closing it
    // is left to the caller.
    handle_open[handle] = false;
    return file->fd;
}
