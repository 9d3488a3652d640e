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

namespace {

// The codes that depend on what the call was doing; 0 where none does.
uint16_t error_of_call(int error_number, HostFailedCall call) {
    switch (call) {
    case HOST_CALL_ANY:
        return 0;
    case HOST_CALL_MEDIUM_READ:
        return error_number == EIO ? DOS_ERROR_CRC : 0;
    case HOST_CALL_MEDIUM_WRITE:
        return error_number == EIO     ? DOS_ERROR_WRITE_FAULT
               : error_number == EPERM ? DOS_ERROR_WRITE_PROTECT
                                       : 0;
    case HOST_CALL_MEDIUM_OPEN_FOR_WRITING:
        return error_number == EACCES || error_number == EPERM ||
                       error_number == EROFS || error_number == ETXTBSY
                   ? DOS_ERROR_WRITE_PROTECT
                   : 0;
    case HOST_CALL_NAME_WITHOUT_DIRECTORY:
        return error_number == ENOENT ? DOS_ERROR_PATH_NOT_FOUND : 0;
    }
    return 0;
}

} // namespace

uint16_t host_error_from_errno(int error_number, HostFailedCall call) {
    uint16_t by_call = error_of_call(error_number, call);
    if (by_call != 0) {
        return by_call;
    }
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
