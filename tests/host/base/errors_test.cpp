// The one translation of errno values to DOS error codes, and what the
// failed call was doing changing it where DOS names a failure by that.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/host.h"
#include "dos/dos.h"

namespace {

// With no call named, the plain translation applies: EIO is a general failure here, and ENOENT a
// missing file.
TEST(ErrorTranslation, GivesTheDosCodes) {
    struct Case {
        int error_number;
        uint16_t dos_error;
    };
    // Zero has to stay zero, so that success does not turn into an error. Several errno values may
    // share a code: EACCES and ELOOP both mean access denied, ENXIO and ENOMEDIUM both mean not
    // ready.
    for (Case c : {Case{0, 0}, Case{ENOENT, DOS_ERROR_FILE_NOT_FOUND},
                   Case{ENOTDIR, DOS_ERROR_PATH_NOT_FOUND},
                   Case{EMFILE, DOS_ERROR_TOO_MANY_OPEN_FILES},
                   Case{EACCES, DOS_ERROR_ACCESS_DENIED},
                   Case{ELOOP, DOS_ERROR_ACCESS_DENIED},
                   Case{EBADF, DOS_ERROR_INVALID_HANDLE},
                   Case{EROFS, DOS_ERROR_WRITE_PROTECT},
                   Case{ENXIO, DOS_ERROR_NOT_READY},
                   Case{ENOMEDIUM, DOS_ERROR_NOT_READY},
                   Case{EMEDIUMTYPE, DOS_ERROR_UNKNOWN_MEDIA},
                   Case{EEXIST, DOS_ERROR_FILE_EXISTS},
                   Case{ENOSPC, DOS_ERROR_HANDLE_DISK_FULL},
                   Case{EIO, DOS_ERROR_GENERAL_FAILURE}}) {
        // The errno value is printed on a mismatch because the loop runs all cases from the same
        // line.
        EXPECT_EQ(host_error_from_errno(c.error_number), c.dos_error)
            << c.error_number;
    }
}

// Each context changes only the codes it names; the rest are as for any
// call.
TEST(ErrorFromErrno, WhatTheCallWasDoingNamesSomeFailures) {
    struct Case {
        HostFailedCall call;
        int error_number;
        uint16_t dos_error;
    };
    // The same errno moves with the call. EIO is a CRC error on a read, a write fault on a write
    // and a general failure on an open for writing. EPERM is access denied on a read but write
    // protection on a write. ENOENT becomes a missing path when the name's directory is absent.
    // Rows such as ENOMEDIUM and ENOSPC check that a context leaves the other codes as they were.
    for (Case c : {
             Case{HOST_CALL_MEDIUM_READ, EIO, DOS_ERROR_CRC},
             Case{HOST_CALL_MEDIUM_READ, EPERM, DOS_ERROR_ACCESS_DENIED},
             Case{HOST_CALL_MEDIUM_READ, ENOMEDIUM, DOS_ERROR_NOT_READY},
             Case{HOST_CALL_MEDIUM_WRITE, EIO, DOS_ERROR_WRITE_FAULT},
             Case{HOST_CALL_MEDIUM_WRITE, EPERM, DOS_ERROR_WRITE_PROTECT},
             Case{HOST_CALL_MEDIUM_WRITE, EACCES, DOS_ERROR_ACCESS_DENIED},
             Case{HOST_CALL_MEDIUM_WRITE, ENOSPC, DOS_ERROR_HANDLE_DISK_FULL},
             Case{HOST_CALL_MEDIUM_OPEN_FOR_WRITING, EACCES,
                  DOS_ERROR_WRITE_PROTECT},
             Case{HOST_CALL_MEDIUM_OPEN_FOR_WRITING, EPERM,
                  DOS_ERROR_WRITE_PROTECT},
             Case{HOST_CALL_MEDIUM_OPEN_FOR_WRITING, EROFS,
                  DOS_ERROR_WRITE_PROTECT},
             Case{HOST_CALL_MEDIUM_OPEN_FOR_WRITING, ETXTBSY,
                  DOS_ERROR_WRITE_PROTECT},
             Case{HOST_CALL_MEDIUM_OPEN_FOR_WRITING, ENOMEDIUM,
                  DOS_ERROR_NOT_READY},
             Case{HOST_CALL_MEDIUM_OPEN_FOR_WRITING, EIO,
                  DOS_ERROR_GENERAL_FAILURE},
             Case{HOST_CALL_NAME_WITHOUT_DIRECTORY, ENOENT,
                  DOS_ERROR_PATH_NOT_FOUND},
             Case{HOST_CALL_NAME_WITHOUT_DIRECTORY, EACCES,
                  DOS_ERROR_ACCESS_DENIED},
         }) {
        // EACCES shows why the call must be passed on: a write gives access denied, while opening
        // for writing gives write protection.
        EXPECT_EQ(host_error_from_errno(c.error_number, c.call), c.dos_error)
            << "call " << c.call << ", errno " << c.error_number;
    }
}

} // namespace
