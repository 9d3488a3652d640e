// One read of a device in flight while the program goes on: the kernel's
// own asynchronous I/O (io_submit on a descriptor open with O_DIRECT), so
// that the device moves the next batch of a source pass while the program
// stores the one before, in the program's one flow of control. The read
// lands in a buffer that nothing else touches until it is reaped: only
// async_read_finish says how it ended, and waits for it if it must.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "drives/io/async_read.h"

namespace {

struct AsyncRead {
    bool tried = false;
    aio_context_t context = 0; // 0 until io_setup gave one
    bool in_flight = false;
    iocb request{};
};
AsyncRead async;

bool have_context() {
    if (!async.tried) {
        async.tried = true;
        aio_context_t context = 0;
        if (syscall(SYS_io_setup, 1U, &context) == 0) {
            async.context = context;
        }
    }
    return async.context != 0;
}

} // namespace

bool async_read_start(int fd, uint8_t *buffer, size_t length, uint64_t offset) {
    if (async.in_flight || !have_context()) {
        return false;
    }
    std::memset(&async.request, 0, sizeof async.request);
    async.request.aio_lio_opcode = IOCB_CMD_PREAD;
    async.request.aio_fildes = static_cast<uint32_t>(fd);
    async.request.aio_buf = reinterpret_cast<uintptr_t>(buffer);
    async.request.aio_nbytes = length;
    async.request.aio_offset = static_cast<int64_t>(offset);
    iocb *requests[1] = {&async.request};
    long submitted;
    do {
        submitted = syscall(SYS_io_submit, async.context, 1L, requests);
    } while (submitted < 0 && errno == EINTR);
    async.in_flight = submitted == 1;
    return async.in_flight;
}

AsyncReadEnd async_read_finish() {
    AsyncReadEnd end;
    if (!async.in_flight) {
        end.error = EINVAL;
        return end;
    }
    io_event event{};
    long reaped;
    do {
        reaped = syscall(SYS_io_getevents, async.context, 1L, 1L, &event,
                         static_cast<timespec *>(nullptr));
    } while (reaped < 0 && errno == EINTR);
    if (reaped != 1) {
        // The kernel may still write into the buffer: it is never given out
        // again.
        end.error = reaped < 0 ? errno : EIO;
        end.buffer_lost = true;
        async.in_flight = false;
        return end;
    }
    async.in_flight = false;
    if (event.res < 0) {
        end.error = static_cast<int>(-event.res);
    } else {
        end.bytes = static_cast<size_t>(event.res);
    }
    return end;
}
