// The files this run created, by path and identity: a handful at most (one
// temporary file per copy cycle), so a small list serves.
#include "created_files.h"

#include <algorithm>
#include <vector>

namespace {

struct CreatedFile {
    std::string path;
    dev_t device;
    ino_t inode;
};

std::vector<CreatedFile> created;

std::vector<CreatedFile>::iterator find_created(const std::string &path) {
    return std::find_if(
        created.begin(), created.end(),
        [&path](const CreatedFile &file) { return file.path == path; });
}

} // namespace

void host_created_file(const std::string &path, const struct stat &status) {
    host_created_file_forget(path);
    created.push_back(CreatedFile{path, status.st_dev, status.st_ino});
}

int host_created_file_check(const std::string &path,
                            const struct stat &status) {
    auto file = find_created(path);
    if (file == created.end()) {
        return CREATED_UNKNOWN;
    }
    return file->device == status.st_dev && file->inode == status.st_ino
               ? CREATED_SAME
               : CREATED_NOT_OURS;
}

void host_created_file_forget(const std::string &path) {
    auto file = find_created(path);
    if (file != created.end()) {
        created.erase(file);
    }
}
