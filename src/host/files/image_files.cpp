// The image file a run saves its source to: the check of its name before
// anything is read (nothing there, not a drive's own path, not the source
// image, by the identity of the directory and the name rather than by how
// the path is spelt), and its writing under a temporary name in the same
// directory, gathered into large writes, synced and then given its name in
// one step that never replaces anything. Until then every way out deletes
// the temporary file, so that the name shows either nothing or a whole
// image.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"

namespace {

// What is gathered before it is written: a whole diskette of any size.
constexpr size_t GATHER_BYTES = 4u << 20;
// The one image being saved (handle 1).
constexpr uint16_t IMAGE_HANDLE = 1;
constexpr size_t TEMP_NAME_BYTES = 4096 + 32;

struct SavedImage {
    int fd = -1;
    std::string path;      // the name it is to have
    std::string directory; // of `path`, "." for a bare name
    std::vector<uint8_t> gathered;
};

SavedImage saving;
// The temporary file's name while it exists, for the exit hook, which may
// run in a signal handler: a plain array, read there only.
char unfinished[TEMP_NAME_BYTES];
volatile sig_atomic_t unfinished_exists = 0;

// Every way out, a signal's included (async-signal-safe).
void remove_unfinished() {
    if (unfinished_exists != 0) {
        unfinished_exists = 0;
        unlink(unfinished);
    }
}

std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_object(const struct stat &a, const struct stat &b) {
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
        return false;
    }
    if (S_ISBLK(a.st_mode) || S_ISCHR(a.st_mode)) {
        return a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where a path that names nothing yet would make its file: the directory's
// identity and the last name.
struct Place {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
};

Place place_of(const std::string &path) {
    Place place;
    struct stat directory;
    if (stat(directory_of(path).c_str(), &directory) == 0) {
        place.known = true;
        place.device = directory.st_dev;
        place.inode = directory.st_ino;
        place.name = base_of(path);
    }
    return place;
}

bool same_place(const Place &a, const Place &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode &&
           a.name == b.name;
}

// Whether the image's path stands for `other`: the same object where both
// are there, the same place where `other` is not (a drive without its
// diskette, a link to nothing: the link's own place and its target's).
bool names(const std::string &path, const struct stat *found,
           const std::string &other) {
    struct stat other_status;
    if (stat(other.c_str(), &other_status) == 0) {
        return found != nullptr && same_object(*found, other_status);
    }
    Place place = place_of(path);
    if (same_place(place, place_of(other))) {
        return true;
    }
    char target[TEMP_NAME_BYTES];
    ssize_t length = readlink(other.c_str(), target, sizeof target - 1);
    if (length <= 0) {
        return false;
    }
    target[length] = '\0';
    std::string resolved = target[0] == '/'
                               ? std::string(target)
                               : directory_of(other) + "/" + target;
    return same_place(place, place_of(resolved));
}

int fail(uint16_t error) {
    host_set_error(error);
    return 0;
}

// Writes what is gathered, in as few calls as the system takes. A
// termination signal that came meanwhile ends the run here, which deletes
// the file. Returns 0 or the errno.
int write_gathered() {
    const uint8_t *at = saving.gathered.data();
    size_t left = saving.gathered.size();
    while (left > 0) {
        ssize_t put = write(saving.fd, at, left);
        if (put < 0 && errno != EINTR) {
            return errno;
        }
        if (put == 0) {
            return ENOSPC;
        }
        if (put > 0) {
            at += put;
            left -= static_cast<size_t>(put);
        }
        host_poll_signals();
    }
    saving.gathered.clear();
    return 0;
}

// Gives the finished file its name unless something has that name now.
// Returns 0 or the errno (EEXIST for a name taken meanwhile).
int name_the_file() {
    const char *from = unfinished;
    const char *to = saving.path.c_str();
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // A file system without that rename: a second link, which fails where
    // the name is taken, then the temporary name goes.
    if (link(from, to) == 0) {
        unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return errno;
    }
    // Nor links (FAT): the name is looked at just before the rename.
    struct stat status;
    if (lstat(to, &status) == 0) {
        return EEXIST;
    }
    return rename(from, to) == 0 ? 0 : errno;
}

void close_saving() {
    if (saving.fd >= 0) {
        close(saving.fd);
    }
    saving.fd = -1;
    saving.gathered.clear();
    saving.gathered.shrink_to_fit();
}

} // namespace

uint16_t dos_check_image_name(const char *path, uint16_t drive,
                              const char *source) {
    host_service_entry();
    if (path == nullptr || *path == '\0') {
        return IMAGE_NAME_NO_DIRECTORY;
    }
    std::string name = path;
    struct stat found;
    bool exists = lstat(path, &found) == 0;
    struct stat followed;
    const struct stat *object =
        exists && stat(path, &followed) == 0 ? &followed : nullptr;
    if (source != nullptr && *source != '\0' && names(name, object, source)) {
        return IMAGE_NAME_IS_SOURCE;
    }
    const char *drive_path =
        drive >= 1 && drive <= 26
            ? host_drive_path(static_cast<char>('A' + drive - 1))
            : nullptr;
    if (drive_path != nullptr && names(name, object, drive_path)) {
        return IMAGE_NAME_IS_DRIVE;
    }
    if (exists) {
        return IMAGE_NAME_TAKEN;
    }
    struct stat directory;
    std::string where = directory_of(name);
    if (stat(where.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)) {
        return IMAGE_NAME_NO_DIRECTORY;
    }
    if (access(where.c_str(), W_OK | X_OK) != 0) {
        return IMAGE_NAME_NOT_WRITABLE;
    }
    return IMAGE_NAME_FREE;
}

// The temporary file is ".NAME.XXXXXX" beside the image, private until it
// is named.
int dos_create_image(const char *path, uint16_t *handle) {
    host_service_entry();
    if (saving.fd >= 0) {
        return fail(DOS_ERROR_TOO_MANY_OPEN_FILES);
    }
    if (path == nullptr || *path == '\0') {
        return fail(DOS_ERROR_PATH_NOT_FOUND);
    }
    std::string temp = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
    if (temp.size() >= TEMP_NAME_BYTES) {
        return fail(DOS_ERROR_PATH_NOT_FOUND);
    }
    host_on_any_exit(remove_unfinished);
    std::memcpy(unfinished, temp.c_str(), temp.size() + 1);
    int fd = mkostemp(unfinished, O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return fail(host_error_from_errno(
            error, error == ENOENT ? HOST_CALL_NAME_WITHOUT_DIRECTORY
                                   : HOST_CALL_ANY));
    }
    unfinished_exists = 1;
    saving.fd = fd;
    saving.path = path;
    saving.directory = directory_of(path);
    saving.gathered.reserve(GATHER_BYTES);
    *handle = IMAGE_HANDLE;
    return 1;
}

int dos_write_image(uint16_t handle, const void *buffer, uint16_t count) {
    host_service_entry();
    if (handle != IMAGE_HANDLE || saving.fd < 0) {
        return fail(DOS_ERROR_INVALID_HANDLE);
    }
    if (saving.gathered.size() + count > GATHER_BYTES) {
        int error = write_gathered();
        if (error != 0) {
            return fail(host_error_from_errno(error));
        }
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    saving.gathered.insert(saving.gathered.end(), bytes, bytes + count);
    return 1;
}

int dos_finish_image(uint16_t handle, int keep) {
    host_service_entry();
    if (handle != IMAGE_HANDLE || saving.fd < 0) {
        return fail(DOS_ERROR_INVALID_HANDLE);
    }
    int error = 0;
    if (keep) {
        error = write_gathered();
        // The image as a user's file: readable as the umask lets it be.
        mode_t mask = umask(0);
        umask(mask);
        if (error == 0 &&
            (fsync(saving.fd) != 0 || fchmod(saving.fd, 0666 & ~mask) != 0)) {
            error = errno;
        }
    }
    close_saving();
    if (keep && error == 0) {
        error = name_the_file();
    }
    if (!keep || error != 0) {
        remove_unfinished();
    } else {
        unfinished_exists = 0;
        // The new name itself reaches the disk with its directory.
        int directory =
            open(saving.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            fsync(directory);
            close(directory);
        }
    }
    if (error != 0) {
        return fail(error == EEXIST ? DOS_ERROR_FILE_EXISTS
                                    : host_error_from_errno(error));
    }
    return 1;
}
