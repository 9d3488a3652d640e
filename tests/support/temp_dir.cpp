// A private temporary directory for one test, removed at the end of scope.
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/flopdup-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    remove_tree(path_);
}

std::string TempDir::file(const std::string &name) const {
    return path_ + "/" + name;
}

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    // A test may have taken the write bits away; the owner may put them back.
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        chmod(path, 0700);
        return rmdir(path) == 0 ? 0 : -1;
    }
    return unlink(path) == 0 ? 0 : -1;
}

int open_up_directory(const char *path, const struct stat *info, int type,
                      struct FTW *) {
    if (type == FTW_D || type == FTW_DNR) {
        chmod(path, (info->st_mode & 07777) | 0700);
    }
    return 0;
}

} // namespace

bool remove_tree(const std::string &path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT;
    }
    // Directories without search or write permission cannot be emptied, so
    // open them up first (pre-order), then remove depth first.
    nftw(path.c_str(), open_up_directory, 16, FTW_PHYS);
    nftw(path.c_str(), remove_entry, 16, FTW_PHYS | FTW_DEPTH);
    return lstat(path.c_str(), &info) != 0;
}
