// What the file services share: DOS names turned into host paths, and the
// table of DOS file handles over host file descriptors.
#pragma once

#include <cstdint>
#include <string>

// The host path of DOS name `name`: a leading "X:" becomes drive X's mapping
// (a directory), '\' and '/' both separate. Returns false, with the DOS
// error set, when the name has an unmapped drive or is empty.
bool host_file_path(const char *name, std::string &path);

// Sets the DOS error for `error_number` (an errno) from a request on
// `path`: a name whose directory does not exist is "path not found", as DOS
// has it, where Linux says ENOENT for both.
void host_file_error(const std::string &path, int error_number);

// Handles are numbered as DOS numbers them: 0 to 4 are the standard devices,
// files get 5 and up.
constexpr uint16_t HOST_FIRST_FILE_HANDLE = 5;
constexpr uint16_t HOST_FILE_HANDLES = 20;

// Enters `fd` in the table. Returns its DOS handle, or 0 (with the DOS error
// set and `fd` closed) when every handle is in use.
uint16_t host_file_handle_new(int fd);
// The descriptor of an open DOS handle; -1 (with the DOS error set) when the
// handle is not open.
int host_file_descriptor(uint16_t handle);
// Takes `handle` out of the table and returns its descriptor, -1 (with the
// DOS error set) when it was not open.
int host_file_handle_close(uint16_t handle);
