// DOS names of the file services turned into host paths, and the DOS error
// of a request on a path.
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
