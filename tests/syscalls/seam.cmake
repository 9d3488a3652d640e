# The one seam for the host's system calls in tests (syscall_seam.h): linked
# into a binary, it wraps these calls of every object in it.
add_library(flopdup_syscall_seam OBJECT
            ${CMAKE_SOURCE_DIR}/tests/syscalls/syscall_seam.cpp)
target_include_directories(flopdup_syscall_seam PUBLIC
                           ${CMAKE_SOURCE_DIR}/tests/syscalls)
set(FLOPDUP_WRAPPED_CALLS open __open_2 close read write pread pwrite fstat
    stat lstat fsync ftruncate posix_fallocate unlink ppoll tcgetattr
    tcsetattr fstatvfs ioctl access fopen realpath __realpath_chk syscall)
list(TRANSFORM FLOPDUP_WRAPPED_CALLS PREPEND "LINKER:--wrap=")
target_link_options(flopdup_syscall_seam INTERFACE ${FLOPDUP_WRAPPED_CALLS})
