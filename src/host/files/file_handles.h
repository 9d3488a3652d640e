// The table of DOS file handles: for each open handle its host descriptor
// and the DOS file pointer, which the services keep themselves (reads and
// writes go to the pointer with pread and pwrite) so that a seek costs no
// system call, as DOS keeps it in its own tables.
#pragma once

#include <cstdint>

struct HostFile {
    int fd;
    int64_t position; // the DOS file pointer
    int64_t size;     // the length as this handle has made or last seen it
};

// Handles are numbered as DOS numbers them: 0 to 4 are the standard devices,
// files get 5 and up.
constexpr uint16_t HOST_FIRST_FILE_HANDLE = 5;
constexpr uint16_t HOST_FILE_HANDLES = 20;

// Enters `fd`, a file of `size` bytes with its pointer at 0, in the table.
// Returns its DOS handle, or 0 (with the DOS error set and `fd` closed) when
// every handle is in use.
uint16_t host_file_handle_new(int fd, int64_t size);
// The entry of an open DOS handle; null (with the DOS error set) when the
// handle is not open.
HostFile *host_file_of(uint16_t handle);
// Takes `handle` out of the table and returns its descriptor, -1 (with the
// DOS error set) when it was not open.
int host_file_handle_close(uint16_t handle);
