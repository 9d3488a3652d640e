// The DOS extended error of the last failed request and the one translation
// of errno values to DOS error codes that every service family uses.
#include <cerrno>

#include "base/host.h"
#include "dos/dos.h"

namespace {

uint16_t last_error = 0;

} // namespace

void host_set_error(uint16_t dos_error) {
    last_error = dos_error;
}

uint16_t host_last_error() {
    return last_error;
}

uint16_t dos_get_extended_error() {
    host_service_entry();
    return host_last_error();
}

// 0 for 0; DOS_ERROR_GENERAL_FAILURE for anything without a closer DOS code.
uint16_t host_error_from_errno(int error_number) {
    switch (error_number) {
    case 0:
        return 0;
    case ENOENT:
        return DOS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
        return DOS_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP: // a link where O_NOFOLLOW refuses one
    case ETXTBSY:
        return DOS_ERROR_ACCESS_DENIED;
    case EBADF:
        return DOS_ERROR_INVALID_HANDLE;
    case ENOMEM:
        return DOS_ERROR_INSUFFICIENT_MEMORY;
    case EROFS:
        return DOS_ERROR_WRITE_PROTECT;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EBUSY:
    case ETIMEDOUT:
        return DOS_ERROR_NOT_READY;
    case EMEDIUMTYPE:
        return DOS_ERROR_UNKNOWN_MEDIA;
    case EEXIST:
        return DOS_ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return DOS_ERROR_HANDLE_DISK_FULL;
    default:
        return DOS_ERROR_GENERAL_FAILURE;
    }
}
