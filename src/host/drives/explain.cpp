// The line under a fatal message that ends a failed request for a drive's
// parameters ("Couldn't get drive info" and the like, whose text stays as
// it is): what the drive is, its path and the device or file that stands
// there, and why the request failed, so that the user knows what to change.
// A permission refused names the group that owns the node as its status
// says, so the line is right on any system.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "dos/shown_text.h"
#include "drives/explain.h"
#include "drives/kinds/kinds.h"

namespace {

// The most of a path a line shows.
constexpr size_t SHOWN_PATH_BYTES = 160;

bool explained = false;

// What the object at the path is, for the line: the drive kind that
// serves it, as the drive table picks it.
const char *what_is(const struct stat &status) {
    if (S_ISREG(status.st_mode)) {
        return status.st_size == 0 ? "an empty image file" : "an image file";
    }
    const DriveKindOps *kind = nullptr;
    for (const DriveKindOps *candidate : DRIVE_KINDS) {
        if (candidate->serves != nullptr && candidate->serves(status)) {
            kind = candidate;
            break;
        }
    }
    if (kind == &FLOPPY_DRIVE) {
        return "a floppy drive";
    }
    if (kind == &UFI_DRIVE) {
        return "a USB diskette drive";
    }
    if (kind == &BLOCK_DRIVE) {
        return "a removable disk";
    }
    if (kind == &FIXED_DRIVE) {
        return S_ISDIR(status.st_mode)
                   ? "a directory, which stands for a fixed disk"
                   : "a fixed disk";
    }
    if (S_ISCHR(status.st_mode)) {
        return "a character device";
    }
    return S_ISFIFO(status.st_mode) ? "a FIFO" : "a socket";
}

// "Drive A: (PATH, WHAT)", with the object a link leads to after the path;
// "The source image (PATH, WHAT)" for the unit of -i.
void name_drive(char letter, const char *path, const struct stat *status,
                char *text, size_t size) {
    char shown[SHOWN_TEXT_BYTES(SHOWN_PATH_BYTES)];
    char resolved[PATH_MAX];
    std::string where = shown_text(path, SHOWN_PATH_BYTES, shown, sizeof shown);
    if (status != nullptr && realpath(path, resolved) != nullptr &&
        std::strcmp(resolved, path) != 0) {
        where += " -> ";
        where += shown_text(resolved, SHOWN_PATH_BYTES, shown, sizeof shown);
    }
    const char *what = status != nullptr                     ? what_is(*status)
                       : std::strncmp(path, "/dev/", 5) == 0 ? "no device there"
                                                             : "no file there";
    if (letter < 'A' || letter > 'Z') {
        // The unit after Z: is the image file -i names.
        std::snprintf(text, size, "The source image (%s, %s)", where.c_str(),
                      what);
        return;
    }
    std::snprintf(text, size, "Drive %c: (%s, %s)", letter, where.c_str(),
                  what);
}

// The name that the account file `path` (/etc/group, /etc/passwd: name,
// password, id, ...) gives `id`; the number itself when it gives none. The
// files themselves, not the name service, so that a static binary on a
// rescue system names them too.
std::string name_of_id(const char *path, unsigned id) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        size_t name_end = line.find(':');
        size_t id_start = name_end == std::string::npos
                              ? std::string::npos
                              : line.find(':', name_end + 1);
        if (id_start == std::string::npos) {
            continue;
        }
        size_t id_end = line.find(':', id_start + 1);
        std::string field = line.substr(id_start + 1, id_end - id_start - 1);
        if (!field.empty() && field == std::to_string(id)) {
            return line.substr(0, name_end);
        }
    }
    return std::to_string(id);
}

// Why the open was refused: the group that owns the node and may open it,
// or its owner alone.
void why_denied(const struct stat &status, char *text, size_t size) {
    std::string group_name = name_of_id("/etc/group", status.st_gid);
    std::string owner_name = name_of_id("/etc/passwd", status.st_uid);
    std::string user_name = name_of_id("/etc/passwd", getuid());
    unsigned mode = status.st_mode & 0777;
    const char *object = S_ISREG(status.st_mode) ? "the file" : "the node";
    if (user_name == std::to_string(getuid())) {
        user_name = "USER";
    }
    if ((mode & 060) == 060) {
        std::snprintf(text, size,
                      "permission denied: %s belongs to group %s (mode %04o), "
                      "which the user must join (adduser %s %s, then log in "
                      "again)",
                      object, group_name.c_str(), mode, user_name.c_str(),
                      group_name.c_str());
    } else {
        std::snprintf(text, size,
                      "permission denied: %s belongs to %s and group %s (mode "
                      "%04o), which gives the group no reading and writing",
                      object, owner_name.c_str(), group_name.c_str(), mode);
    }
}

// Why a request with DOS error `error` failed on the object `status`
// describes (null: nothing at the path).
void why_failed(uint16_t error, const char *path, const struct stat *status,
                char *text, size_t size) {
    switch (error) {
    case DOS_ERROR_NOT_READY:
        if (status == nullptr && std::strncmp(path, "/dev/", 5) == 0) {
            std::snprintf(text, size,
                          "the drive is not there (for a floppy drive: is "
                          "the floppy module loaded?)");
        } else if (status == nullptr || S_ISREG(status->st_mode)) {
            std::snprintf(text, size,
                          "no such file, so the drive holds no diskette");
        } else {
            std::snprintf(text, size, "no diskette in it");
        }
        return;
    case DOS_ERROR_ACCESS_DENIED:
        if (status != nullptr) {
            why_denied(*status, text, size);
        } else {
            std::snprintf(text, size, "permission denied");
        }
        return;
    case DOS_ERROR_FILE_NOT_FOUND:
    case DOS_ERROR_PATH_NOT_FOUND:
        std::snprintf(text, size, "no such file or directory");
        return;
    case DOS_ERROR_UNKNOWN_UNIT:
        std::snprintf(text, size, "not a diskette drive: it holds no disk");
        return;
    case DOS_ERROR_UNKNOWN_MEDIA:
        std::snprintf(text, size,
                      "the diskette is not formatted, or in a format the "
                      "drive cannot read");
        return;
    case DOS_ERROR_WRONG_DISK:
        std::snprintf(text, size,
                      "another diskette went in while it was being read");
        return;
    default:
        std::snprintf(text, size, "the request failed (DOS error %u)",
                      static_cast<unsigned>(error));
        return;
    }
}

void explain(const char *text) {
    host_explain_fatal(text);
    explained = true;
}

} // namespace

void drive_explain_begin() {
    explained = false;
}

void drive_explain(const Drive &drive, const char *format, ...) {
    struct stat status;
    bool stated = stat(drive.path, &status) == 0;
    char name[SHOWN_TEXT_BYTES(SHOWN_PATH_BYTES) * 2 + 96];
    name_drive(drive.letter, drive.path, stated ? &status : nullptr, name,
               sizeof name);
    char why[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(why, sizeof why, format, arguments);
    va_end(arguments);
    std::string line = std::string(name) + ": " + why;
    explain(line.c_str());
}

void drive_explain_failure(uint16_t drive_number, uint16_t error) {
    if (explained || drive_number < 1 || drive_number > DRIVE_LETTERS) {
        return;
    }
    char letter = static_cast<char>('A' + drive_number - 1);
    const char *path = host_drive_path(letter);
    if (path == nullptr) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "Drive %c: stands for nothing: FLOPDUP_DRIVE_%c names "
                      "no image file or device",
                      letter, letter);
        explain(text);
        return;
    }
    struct stat status;
    bool stated = stat(path, &status) == 0;
    char name[SHOWN_TEXT_BYTES(SHOWN_PATH_BYTES) * 2 + 96];
    name_drive(letter, path, stated ? &status : nullptr, name, sizeof name);
    char why[512];
    why_failed(error, path, stated ? &status : nullptr, why, sizeof why);
    std::string line = std::string(name) + ": " + why;
    explain(line.c_str());
}
