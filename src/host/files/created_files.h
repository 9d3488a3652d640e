// The files that this run created, each by its host path and its identity
// (device, inode), so that a later open or deletion of one of those names
// reaches that very file and never one put in its place.
#pragma once

#include <string>
#include <sys/stat.h>

// Records that the run created `path`, the file that `status` describes.
void host_created_file(const std::string &path, const struct stat &status);

// Returns of host_created_file_check:
constexpr int CREATED_NOT_OURS = 0; // `path` is a name the run created, but
                                    // another file stands there now
constexpr int CREATED_SAME = 1;     // the run's own file is there
constexpr int CREATED_UNKNOWN = 2;  // the run created no file of that name
// Compares the file that `status` describes with the one the run created
// at `path`.
int host_created_file_check(const std::string &path, const struct stat &status);

// Forgets `path`: its file has been deleted, or is no longer at that name.
void host_created_file_forget(const std::string &path);
