// The image file as a drive of its own (IMAGE_FILE_DRIVE): dos_open_image
// looks at the file a user named, tells a diskette image from everything
// else by the rules every image drive follows (media/disk_geometry.cpp), and
// gives the image drive's steps that path. The file is only ever opened for
// reading: image_drive.cpp refuses the unit every write.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/kinds/image_source.h"
#include "drives/media/disk_geometry.h"

namespace {

constexpr int IMAGE_UNIT_INDEX = IMAGE_FILE_DRIVE - 1;
static_assert(IMAGE_UNIT_INDEX == DRIVE_LETTERS, "the unit after Z:");

std::string attached_path;

uint16_t finding_of_errno(int error_number) {
    switch (error_number) {
    case ENOENT:
    case ENOTDIR:
        return IMAGE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return IMAGE_NO_PERMISSION;
    default:
        return IMAGE_UNREADABLE;
    }
}

// Reads what decides whether the open file is a diskette image: its size
// and first sector. Returns IMAGE_IS_DISKETTE or the finding against it.
uint16_t examine(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return finding_of_errno(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return IMAGE_DIRECTORY;
    }
    if (!S_ISREG(status.st_mode)) {
        return IMAGE_NOT_A_FILE;
    }
    uint64_t bytes = static_cast<uint64_t>(status.st_size);
    if (bytes > LARGEST_DISKETTE_BYTES) {
        return IMAGE_TOO_LARGE;
    }
    uint8_t sector[BOOT_SECTOR_BYTES];
    ssize_t got;
    do {
        got = pread(fd, sector, sizeof sector, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return finding_of_errno(errno);
    }
    Bpb bpb;
    switch (
        classify_medium(sector, static_cast<size_t>(got), bytes, false, bpb)) {
    case MEDIUM_DISKETTE:
        return IMAGE_IS_DISKETTE;
    case MEDIUM_FIXED:
        return IMAGE_FIXED_DISK;
    case MEDIUM_UNKNOWN:
        break;
    }
    return IMAGE_NO_FORMAT;
}

} // namespace

const char *image_source_path() {
    return attached_path.empty() ? nullptr : attached_path.c_str();
}

bool drive_is_image_source(const Drive &drive) {
    return drive.letter == 'A' + IMAGE_UNIT_INDEX;
}

// The descriptor opened here only examines the file; the pass then reads
// it through the one the image drive holds for the pass. Non-blocking, so
// that a FIFO at the path is refused rather than waited on.
uint16_t dos_open_image(const char *path) {
    host_service_entry();
    attached_path.clear();
    drive_forget_unit(IMAGE_UNIT_INDEX);
    if (path == nullptr || *path == '\0') {
        return IMAGE_NOT_FOUND;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return finding_of_errno(errno);
    }
    uint16_t finding = examine(fd);
    close(fd);
    if (finding == IMAGE_IS_DISKETTE) {
        attached_path = path;
    }
    return finding;
}
