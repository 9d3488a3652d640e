// DOS names to host paths, and the DOS error of a request on a path.
#include "file_names.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

#include "base/host.h"
#include "dos/dos.h"

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

bool host_file_path(const char *name, std::string &path) {
    if (name == nullptr || *name == '\0') {
        host_set_error(DOS_ERROR_FILE_NOT_FOUND);
        return false;
    }
    path.clear();
    // With C: mapped to /data, both C:\SUB\A.TXT and C:SUB\A.TXT become /data/SUB/A.TXT: there is
    // no current directory per drive. A bare C: gives the mapping alone.
    if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        const char *drive = host_drive_path(name[0]);
        if (drive == nullptr) {
            // DOS answers a name on a drive that does not exist so.
            host_set_error(DOS_ERROR_PATH_NOT_FOUND);
            return false;
        }
        path = drive;
        name += 2;
        while (is_separator(*name)) {
            ++name;
        }
        if (*name != '\0' && (path.empty() || path.back() != '/')) {
            path += '/';
        }
    }
    // A name without a drive keeps a leading separator and is then absolute on the host; otherwise
    // it is relative to the process's working directory.
    for (; *name != '\0'; ++name) {
        path += is_separator(*name) ? '/' : *name;
    }
    return true;
}

void host_file_error(const std::string &path, int error_number) {
    HostFailedCall call = HOST_CALL_ANY;
    if (error_number == ENOENT) {
        // The parent decides which error it is: /data for /data/A.TXT, the root for /A.TXT, the
        // working directory for a plain A.TXT.
        size_t slash = path.find_last_of('/');
        std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
        struct stat status;
        // stat follows links, so a link to a directory counts as one.
        if (stat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            call = HOST_CALL_NAME_WITHOUT_DIRECTORY;
        }
    }
    host_set_error(host_error_from_errno(error_number, call));
}
