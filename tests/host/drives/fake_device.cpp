// The wrapped system calls of the stand-in device (fake_device.h).
#include "fake_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "syscall_seam.h"

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
int __real_fstat(int fd, struct stat *status);
int __real_stat(const char *path, struct stat *status);
int __real_ioctl(int fd, unsigned long request, ...);
ssize_t __real_pread(int fd, void *buffer, size_t length, off_t offset);
ssize_t __real_pwrite(int fd, const void *buffer, size_t length, off_t offset);
int __real_fsync(int fd);
}

// The one device of the process. Tests set its fields to shape the answers and read its records;
// the functions below consult it anew at each call, so a change takes effect at once.
FakeDevice fake;

namespace {

std::string sysfs_root; // empty: the real /sys

constexpr char SYSFS[] = "/sys";
// Less one for the terminating null that sizeof counts.
constexpr size_t SYSFS_LENGTH = sizeof SYSFS - 1;

// `path` as it lies in the stand-in's sysfs.
std::string in_fake_sysfs(const char *path) {
    // The character after the prefix must end the name: "/sys/block" becomes the root plus
    // "/block", while "/system" is left alone.
    if (sysfs_root.empty() || std::strncmp(path, SYSFS, SYSFS_LENGTH) != 0 ||
        (path[SYSFS_LENGTH] != '/' && path[SYSFS_LENGTH] != '\0')) {
        return path;
    }
    return sysfs_root + (path + SYSFS_LENGTH);
}

} // namespace

void fake_sysfs_start(const std::string &root) {
    // The root is not part of `fake`, so fake_device_start does not reset it; a test that sets it
    // has to set it back to empty.
    sysfs_root = root;
}

int FakeDevice::count(unsigned long request) const {
    // Refused requests count too, as fake_ioctl records each one before it is answered.
    return static_cast<int>(std::count(ioctls.begin(), ioctls.end(), request));
}

void fake_device_start(FakeKind kind, const std::string &path, uint64_t bytes) {
    // Another device, or another diskette: the driver counts a change.
    static int changes = 0;
    // Everything goes back to its default, records and injected failures alike, so a test sets its
    // failures after this call. The generation goes 100, 200, 300: the steps leave room for the
    // ones FDFLUSH adds, so that two devices do not show the same number.
    fake = FakeDevice{};
    fake.generation = ++changes * 100;
    fake.kind = kind;
    // The major numbers Linux gives to floppy drives and to sd disks.
    fake.major = kind == FAKE_FLOPPY ? 2 : 8;
    // Truncated to nothing and then extended, the file reads as zeros. The real open is used, so
    // this one is not counted in `opens`.
    int fd = __real_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            fake.path.clear();
        }
        __real_close(fd);
    }
    fake.path = path;
}

namespace {

constexpr unsigned NEEDS_WRITE = 0x40;
constexpr uint64_t SECTOR = 512;

// Only descriptors that came through fake_open while the path matched are known here; the others
// belong to the kernel.
bool is_fake(int fd) {
    return fake.open_fds.count(fd) != 0;
}

int fake_open(const char *path, int flags, mode_t mode) {
    // The names are compared as text, so another spelling of the same file is not the device.
    bool ours = !fake.path.empty() && fake.path == path;
    // An open with O_NONBLOCK does not ask the drive: it is neither counted nor failed. For a
    // blocking open, `open_error` goes before `open_write_error`, which is looked at only when the
    // descriptor is to write.
    if (ours && (flags & O_NONBLOCK) == 0) {
        ++fake.opens;
        int error = fake.open_error;
        if (error == 0 && (flags & O_ACCMODE) != O_RDONLY) {
            error = fake.open_write_error;
        }
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    // The medium is a regular file, whose file system may refuse O_DIRECT or have alignment rules
    // of its own. The flag is therefore taken off here and its rules are kept by transfer_allowed.
    int fd = __real_open(path, ours ? flags & ~(O_NONBLOCK | O_DIRECT) : flags,
                         mode);
    if (fd >= 0 && ours) {
        // The flags as asked for, not as opened: the later checks for O_DIRECT and for write
        // access depend on them.
        fake.open_fds[fd] = flags;
    }
    return fd;
}

// Whether a transfer of the descriptor keeps the rules of O_DIRECT.
bool transfer_allowed(int fd, const void *buffer, size_t length, off_t offset) {
    // Indexing the map would add an unknown descriptor and so make it one of the device's. Callers
    // check is_fake first.
    if ((fake.open_fds[fd] & O_DIRECT) == 0) {
        ++fake.buffered;
        return true;
    }
    // The address, the length and the offset must each be a multiple of 512; one that is not
    // refuses the whole transfer.
    if (reinterpret_cast<uintptr_t>(buffer) % SECTOR != 0 ||
        length % SECTOR != 0 || static_cast<uint64_t>(offset) % SECTOR != 0) {
        ++fake.misaligned;
        return false;
    }
    return true;
}

// FDFMTTRK: the track filled as the driver's format fills it.
int fake_format(int fd, const format_descr &track) {
    const floppy_struct &g = fake.geometry;
    if (track.track >= g.track || track.head >= g.head) {
        errno = EINVAL;
        return -1;
    }
    std::string filler(static_cast<size_t>(g.sect) * SECTOR, '\xF6');
    // With 2 heads and 18 sectors, track 1 of head 1 is the fourth track of the file, at 3 * 18 *
    // 512 = 27648.
    off_t at = static_cast<off_t>((track.track * g.head + track.head) * g.sect *
                                  SECTOR);
    return __real_pwrite(fd, filler.data(), filler.size(), at) ==
                   static_cast<ssize_t>(filler.size())
               ? 0
               : -1;
}

// Where a floppy transfer at `offset` lies in the medium file: the driver
// numbers the sectors by its geometry's heads and sectors, the file holds
// the diskette's own. Returns false for a transfer the geometry does not
// address, or that is not on the diskette.
bool floppy_place(off_t &offset, size_t length) {
    const floppy_struct &g = fake.geometry;
    unsigned heads = fake.medium_heads != 0 ? fake.medium_heads : g.head;
    unsigned sectors = fake.medium_sectors != 0 ? fake.medium_sectors : g.sect;
    // When the geometry and the diskette agree, or for a disk, the offset is already the file's
    // and no bounds are checked here.
    if (fake.kind != FAKE_FLOPPY || g.sect == 0 ||
        (heads == g.head && sectors == g.sect)) {
        return true;
    }
    uint64_t track_bytes = uint64_t{g.sect} * SECTOR;
    uint64_t at = static_cast<uint64_t>(offset);
    // The transfer has to stay within one track, because tracks that are neighbours under the
    // geometry may lie apart in the file. The last byte, not the one after it, decides: a whole
    // track of 9216 bytes at 0 passes.
    if (at + length > uint64_t{g.size} * SECTOR ||
        (at + length - 1) / track_bytes != at / track_bytes) {
        return false; // beyond the geometry, or across its tracks
    }
    uint64_t track = at / track_bytes;
    uint64_t cylinder = track / g.head;
    uint64_t head = track % g.head;
    uint64_t within = at % track_bytes;
    if (head >= heads || within + length > uint64_t{sectors} * SECTOR) {
        return false;
    }
    // For a diskette of 2 heads and 18 sectors under a geometry of 1 head, offset 9216 is track 1,
    // so cylinder 1, head 0. In the file that is (1 * 2 + 0) * 18 * 512 = 18432, past the second
    // head of cylinder 0.
    offset = static_cast<off_t>((cylinder * heads + head) * sectors * SECTOR +
                                within);
    return true;
}

int medium_size(int fd, uint64_t &bytes) {
    // A size of 0 is an answer of its own; only a negative one asks the file.
    if (fake.size >= 0) {
        bytes = static_cast<uint64_t>(fake.size);
        return 0;
    }
    struct stat status;
    if (__real_fstat(fd, &status) != 0) {
        return -1;
    }
    bytes = static_cast<uint64_t>(status.st_size);
    return 0;
}

// Returns 0 because the ioctl itself succeeds: the refusal is in the status and the sense data,
// where the caller has to look for it.
int check_condition(sg_io_hdr_t &io, uint8_t key, uint8_t asc, uint8_t ascq) {
    uint8_t sense[18] = {};
    sense[0] = 0x70;
    sense[2] = key;
    // The additional length counts the bytes after this one: 8 + 10 make the 18 of the block.
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    // Never more than the caller's sense buffer takes; `sb_len_wr` tells how much it got.
    size_t length = std::min<size_t>(sizeof sense, io.mx_sb_len);
    std::memcpy(io.sbp, sense, length);
    io.sb_len_wr = static_cast<unsigned char>(length);
    io.status = 0x02; // CHECK CONDITION
    // The same status shifted right by one bit, as the sg interface gives it.
    io.masked_status = 0x01;
    io.info = SG_INFO_CHECK;
    return 0;
}

// Reads a big-endian number, as SCSI commands hold them: 00 00 0B 40 is 2880. The casts keep the
// top byte from being shifted into the sign of an int.
uint32_t be32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) << 24 |
           static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The UFI drive's READ CAPACITY, READ(10) and WRITE(10) on the file, in
// 512-byte blocks; a diskette without a format answers 03/30/01.
int ufi_transfer(int fd, sg_io_hdr_t &io) {
    const uint8_t *command = io.cmdp;
    uint8_t *data = static_cast<uint8_t *>(io.dxferp);
    // Answered once and before anything else, so the command that meets it does nothing and a
    // retry goes through.
    if (fake.unit_attention) {
        fake.unit_attention = false;
        return check_condition(io, 0x06, 0x28, 0x00);
    }
    // Even TEST UNIT READY gets this answer; only the opcode of WRITE(10) passes.
    if (fake.ufi_unformatted && command[0] != 0x2A) {
        return check_condition(io, 0x03, 0x30, 0x01);
    }
    if (command[0] == 0x00) {
        // TEST UNIT READY: the diskette is there.
    } else if (command[0] == 0x25) {
        uint64_t bytes = 0;
        if (medium_size(fd, bytes) != 0) {
            return -1;
        }
        if (fake.ufi_blocks != 0) {
            bytes = fake.ufi_blocks * 512ull;
        }
        // READ CAPACITY names the last block, not the count: 2880 blocks are answered as 2879, 00
        // 00 0B 3F. The second half of the answer is the block length, 00 00 02 00 for 512.
        uint32_t last = static_cast<uint32_t>(bytes / 512 - 1);
        const uint8_t answer[8] = {static_cast<uint8_t>(last >> 24),
                                   static_cast<uint8_t>(last >> 16),
                                   static_cast<uint8_t>(last >> 8),
                                   static_cast<uint8_t>(last),
                                   0,
                                   0,
                                   2,
                                   0};
        std::memcpy(data, answer, std::min<size_t>(8, io.dxfer_len));
    } else if (fake.transfer_sense_key != 0 && !fake.transfer_done_with_sense) {
        return check_condition(io, fake.transfer_sense_key,
                               fake.transfer_sense_asc, 0);
    } else {
        // Bytes 2 to 5 hold the first block and bytes 7 and 8 the count: block 18 and count 18
        // mean 9216 bytes from offset 9216. An opcode other than 28h that gets here is carried out
        // as a write, so a further command needs a branch of its own above.
        off_t at = static_cast<off_t>(be32(command + 2)) * 512;
        size_t length =
            (static_cast<size_t>(command[7]) << 8 | command[8]) * 512;
        if (command[0] == 0x28 && fake.bad_offset >= at &&
            fake.bad_offset < at + static_cast<off_t>(length)) {
            ++fake.failed_reads;
            return check_condition(io, 0x03, 0x11, 0x00); // unrecovered
        }
        ssize_t moved = command[0] == 0x28
                            ? __real_pread(fd, data, length, at)
                            : __real_pwrite(fd, data, length, at);
        // A read that runs past the end of the file comes back short and is answered as a block
        // address out of range.
        if (moved != static_cast<ssize_t>(length)) {
            return check_condition(io, 0x05, 0x21, 0x00);
        }
        ++(command[0] == 0x28 ? fake.sg_reads : fake.sg_writes);
        // The data has moved and is counted by now; only then does the sense go with it.
        if (fake.transfer_done_with_sense) {
            io.resid = 0;
            return check_condition(io, fake.transfer_sense_key,
                                   fake.transfer_sense_asc, 0);
        }
    }
    io.status = 0;
    io.info = SG_INFO_OK;
    io.sb_len_wr = 0;
    io.resid = 0;
    return 0;
}

int fake_sg_io(int fd, sg_io_hdr_t &io) {
    const uint8_t *command = io.cmdp;
    const uint8_t *data = static_cast<const uint8_t *>(io.dxferp);
    // Recorded before the command is looked at, so refused ones are listed too. For a read, the
    // data kept is what the caller's buffer held beforehand.
    fake.sg_commands.emplace_back(command, command + io.cmd_len);
    fake.sg_data.emplace_back(data, data + io.dxfer_len);
    if (command[0] != 0x04) {
        return ufi_transfer(fd, io);
    }
    // FORMAT UNIT does not reach ufi_transfer, so the pending unit attention is answered here as
    // well.
    if (fake.unit_attention) {
        fake.unit_attention = false;
        return check_condition(io, 0x06, 0x28, 0x00);
    }
    if (fake.sense_key != 0) {
        return check_condition(io, fake.sense_key, fake.sense_asc, 0);
    }
    // The diskette takes the format the command names.
    fake.ufi_unformatted = false;
    // The parameter list has a header of 4 bytes, and the descriptor after it starts with the
    // number of blocks. The list must therefore be at least 8 bytes long.
    fake.ufi_blocks = be32(data + 4);
    // Called after the new format is noted, so what the callback sets in `fake` stands.
    if (fake.on_format != nullptr) {
        fake.on_format();
    }
    io.status = 0;
    io.info = SG_INFO_OK;
    io.sb_len_wr = 0;
    return 0;
}

int floppy_ioctl(int fd, unsigned long request, void *arg) {
    // The request's number decides: FDSETPRM is 42h and needs write access, FDGETPRM is 04h and
    // does not.
    if ((_IOC_NR(request) & NEEDS_WRITE) != 0 &&
        (fake.open_fds[fd] & O_ACCMODE) == O_RDONLY) {
        errno = EPERM;
        return -1;
    }
    switch (request) {
    case FDGETPRM:
        if (fake.getprm_error != 0) {
            errno = fake.getprm_error;
            return -1;
        }
        *static_cast<floppy_struct *>(arg) = fake.geometry;
        return 0;
    case FDSETPRM:
        // Later transfers and formats are placed by this geometry; the bytes in the medium file
        // stay where they are.
        fake.geometry = *static_cast<floppy_struct *>(arg);
        fake.set_geometries.push_back(fake.geometry);
        if (fake.tell_set_geometry) {
            std::fprintf(stderr, "FDSETPRM head %u size %u\n",
                         fake.geometry.head, fake.geometry.size);
        }
        return 0;
    case FDGETDRVPRM: {
        floppy_drive_params params{};
        params.cmos = static_cast<char>(fake.cmos);
        params.rps = static_cast<unsigned char>(fake.rps);
        params.srt = fake.srt;
        params.select_delay = static_cast<unsigned char>(fake.select_delay);
        *static_cast<floppy_drive_params *>(arg) = params;
        return 0;
    }
    case FDGETDRVSTAT:
    case FDPOLLDRVSTAT: {
        floppy_drive_struct status{};
        status.generation = fake.generation;
        status.flags = fake.drive_flags;
        *static_cast<floppy_drive_struct *>(arg) = status;
        return 0;
    }
    case FDFLUSH:
        // The driver counts the flush as a change of its own.
        ++fake.generation;
        // Without a position the buffer is not used, so the next read comes from the file. The old
        // bytes may stay in `track_buffer`.
        fake.buffered_at = -1;
        return 0;
    case FDFMTBEG:
    case FDFMTEND:
        return 0;
    case FDFMTTRK:
        // Every open descriptor of the device counts, also one opened with O_NONBLOCK.
        if (fake.open_fds.size() != 1) {
            errno = EBUSY;
            return -1;
        }
        return fake_format(fd, *static_cast<format_descr *>(arg));
    default:
        errno = ENOTTY;
        return -1;
    }
}

int disk_ioctl(int fd, unsigned long request, void *arg) {
    switch (request) {
    case BLKGETSIZE64:
        return medium_size(fd, *static_cast<uint64_t *>(arg));
    case BLKROGET:
        *static_cast<int *>(arg) = fake.read_only;
        return 0;
    case BLKGETDISKSEQ:
        // Answers as a kernel that does not know the request.
        if (fake.disk_sequence == 0) {
            errno = ENOTTY;
            return -1;
        }
        *static_cast<uint64_t *>(arg) = fake.disk_sequence;
        return 0;
    case SG_IO: {
        // The kernel's command filter: the writing commands need a
        // descriptor open for writing.
        uint8_t opcode = static_cast<sg_io_hdr_t *>(arg)->cmdp[0];
        // A command refused here does not reach fake_sg_io: it is in `ioctls` but not in
        // `sg_commands`.
        if (fake.sg_refused || ((fake.open_fds[fd] & O_ACCMODE) == O_RDONLY &&
                                (opcode == 0x04 || opcode == 0x2A))) {
            errno = EPERM;
            return -1;
        }
        return fake_sg_io(fd, *static_cast<sg_io_hdr_t *>(arg));
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

namespace {

int fake_close(int fd) {
    // Forgotten before the real close, since the kernel may give the number to another file right
    // after it.
    fake.open_fds.erase(fd);
    return __real_close(fd);
}

int fake_fstat(int fd, struct stat *status) {
    int done = __real_fstat(fd, status);
    if (done == 0 && is_fake(fd)) {
        // Only the type, the mode and the device number are changed; the size and the rest remain
        // those of the medium file.
        status->st_mode = S_IFBLK | 0660;
        status->st_rdev = makedev(fake.major, fake.minor);
    }
    return done;
}

int fake_stat(const char *path, struct stat *status) {
    int done = __real_stat(path, status);
    if (done == 0 && !fake.path.empty() && fake.path == path) {
        status->st_mode = S_IFBLK | 0660;
        status->st_rdev = makedev(fake.major, fake.minor);
    }
    return done;
}

// Counts a call on the device made by a thread other than the process's
// first: the drives are asked from the program's one flow only.
void note_thread() {
    // On Linux the first thread's id equals the process id, and no other thread's does.
    if (gettid() != getpid()) {
        ++fake.calls_off_main_thread;
    }
}

int fake_ioctl(int fd, unsigned long request, void *arg) {
    if (!is_fake(fd)) {
        return __real_ioctl(fd, request, arg);
    }
    note_thread();
    fake.ioctls.push_back(request);
    return fake.kind == FAKE_FLOPPY ? floppy_ioctl(fd, request, arg)
                                    : disk_ioctl(fd, request, arg);
}

ssize_t fake_pread(int fd, void *buffer, size_t length, off_t offset) {
    if (!is_fake(fd)) {
        return __real_pread(fd, buffer, length, offset);
    }
    note_thread();
    if (!transfer_allowed(fd, buffer, length, offset)) {
        errno = EINVAL;
        return -1;
    }
    // Called before the failures are looked at, so a callback can make this very read fail.
    if (fake.on_read != nullptr) {
        fake.on_read();
    }
    if (fake.read_error != 0) {
        errno = fake.read_error;
        return -1;
    }
    // Bad places are compared with the offset as the driver was asked, before floppy_place turns
    // it into one of the file. This failure leaves the buffer alone, unlike the one below.
    if (fake.bad_offset >= offset &&
        fake.bad_offset < offset + static_cast<off_t>(length)) {
        ++fake.failed_reads;
        errno = EIO;
        return -1;
    }
    for (int64_t bad : fake.bad_sectors) {
        if (bad >= offset && bad < offset + static_cast<off_t>(length)) {
            ++fake.failed_reads;
            std::memset(buffer, 0xEE, length);
            errno = EIO;
            return -1;
        }
    }
    if (!floppy_place(offset, length)) {
        errno = EINVAL;
        return -1;
    }
    ++fake.reads;
    // The offset is the medium file's by now, so the ranges show where the data lies and not what
    // was asked for.
    fake.read_ranges.emplace_back(offset, length);
    fake.read_geometries.push_back(fake.geometry);
    // Only a read that lies wholly within the last write is served from the buffer; one that
    // reaches beyond it goes to the file. With `drop_writes` set, such a read still shows the data
    // that never reached the medium, until FDFLUSH.
    if (fake.keeps_track_buffer && fake.buffered_at >= 0 &&
        offset >= fake.buffered_at &&
        static_cast<uint64_t>(offset - fake.buffered_at) + length <=
            fake.track_buffer.size()) {
        std::memcpy(buffer,
                    fake.track_buffer.data() + (offset - fake.buffered_at),
                    length);
        fake.bytes_read += length;
        return static_cast<ssize_t>(length);
    }
    ssize_t got = __real_pread(fd, buffer, length, offset);
    if (got > 0) {
        fake.bytes_read += static_cast<uint64_t>(got);
    }
    return got;
}

ssize_t fake_pwrite(int fd, const void *buffer, size_t length, off_t offset) {
    if (!is_fake(fd)) {
        return __real_pwrite(fd, buffer, length, offset);
    }
    note_thread();
    if (!transfer_allowed(fd, buffer, length, offset)) {
        errno = EINVAL;
        return -1;
    }
    // Checked before `on_write` is called, so an error set by that callback meets the next write
    // and not this one.
    if (fake.write_error != 0) {
        errno = fake.write_error;
        return -1;
    }
    if (!floppy_place(offset, length)) {
        errno = EINVAL;
        return -1;
    }
    if (fake.on_write != nullptr) {
        fake.on_write();
    }
    // Dropped writes are counted and recorded like the others.
    ++fake.writes;
    fake.bytes_written += length;
    fake.write_ranges.emplace_back(offset, length);
    if (fake.keeps_track_buffer) {
        fake.buffered_at = offset;
        const uint8_t *data = static_cast<const uint8_t *>(buffer);
        fake.track_buffer.assign(data, data + length);
    }
    if (fake.drop_writes) {
        return static_cast<ssize_t>(length);
    }
    return __real_pwrite(fd, buffer, length, offset);
}

int fake_fsync(int fd) {
    if (is_fake(fd)) {
        ++fake.fsyncs;
    }
    return __real_fsync(fd);
}

int fake_access(const char *path, int mode) {
    return __real_access(in_fake_sysfs(path).c_str(), mode);
}

FILE *fake_fopen(const char *path, const char *mode) {
    std::string name = path;
    const std::string flag = "/removable";
    // The end of the path is compared, whichever disk it names, and the lookup counts even if the
    // file cannot be opened.
    if (name.size() >= flag.size() &&
        name.compare(name.size() - flag.size(), flag.size(), flag) == 0) {
        ++fake.kind_lookups;
    }
    const std::string limit = "/queue/max_sectors_kb";
    if (name.size() >= limit.size() &&
        name.compare(name.size() - limit.size(), limit.size(), limit) == 0) {
        ++fake.limit_lookups;
    }
    return __real_fopen(in_fake_sysfs(path).c_str(), mode);
}

// A path resolved in the stand-in's sysfs is given back as below /sys.
char *fake_realpath(const char *path, char *resolved) {
    // With no buffer given, realpath allocates the result, and it stays the caller's to free.
    char *got = __real_realpath(in_fake_sysfs(path).c_str(), resolved);
    if (got == nullptr || sysfs_root.empty()) {
        return got;
    }
    // The root is resolved as well, because it may contain links itself and would then not match
    // the start of the result.
    char *root = __real_realpath(sysfs_root.c_str(), nullptr);
    size_t length = root != nullptr ? std::strlen(root) : 0;
    // With the root /tmp/x, /tmp/x/block/sda is given back as /sys/block/sda, while /tmp/xy is not
    // below it and stays.
    if (root != nullptr && std::strncmp(got, root, length) == 0 &&
        (got[length] == '/' || got[length] == '\0')) {
        // No longer than it was: the root is longer than "/sys".
        std::string answer = std::string(SYSFS) + (got + length);
        std::memcpy(got, answer.c_str(), answer.size() + 1);
    }
    std::free(root);
    return got;
}

// The kernel's asynchronous reads of the device: done at once, when they
// are submitted (the harshest moment for what the medium holds then), and
// answered by the next io_getevents. Other descriptors go to the kernel.
std::vector<io_event> finished_reads;

long fake_io_submit(aio_context_t context, long count, iocb **requests) {
    for (long i = 0; i < count; ++i) {
        // One descriptor that is not the device's sends the whole batch to the kernel, so nothing
        // has been read here yet at that point.
        if (!is_fake(static_cast<int>(requests[i]->aio_fildes))) {
            return real_syscalls.io_submit(context, count, requests);
        }
    }
    for (long i = 0; i < count; ++i) {
        iocb &request = *requests[i];
        if (request.aio_lio_opcode != IOCB_CMD_PREAD ||
            fake.submit_error != 0) {
            errno = fake.submit_error != 0 ? fake.submit_error : EINVAL;
            // As the kernel does it: an error only if the first request is refused, otherwise the
            // number taken before the refused one.
            return i == 0 ? -1 : i;
        }
        ++fake.async_reads;
        // Goes through fake_pread, so the injected failures, the callbacks and the counts work as
        // for a plain read.
        ssize_t got = fake_pread(static_cast<int>(request.aio_fildes),
                                 reinterpret_cast<void *>(request.aio_buf),
                                 request.aio_nbytes, request.aio_offset);
        io_event event{};
        event.data = request.aio_data;
        event.obj = reinterpret_cast<uintptr_t>(&request);
        // A failure is carried as a negative errno, taken right after the read before another call
        // can change it.
        event.res = got < 0 ? -errno : got;
        finished_reads.push_back(event);
    }
    return count;
}

long fake_io_getevents(aio_context_t context, long least, long most,
                       io_event *events, timespec *timeout) {
    // The kernel is asked only when nothing is waiting here. Otherwise the oldest reads are given
    // first, at most `most` of them, without a wait; that can be fewer than `least`.
    if (finished_reads.empty()) {
        return real_syscalls.io_getevents(context, least, most, events,
                                          timeout);
    }
    long given = 0;
    while (given < most && !finished_reads.empty()) {
        events[given++] = finished_reads.front();
        finished_reads.erase(finished_reads.begin());
    }
    return given;
}

// The stand-in is in the seam from the start of the test program.
struct Installed {
    // Runs while the program's static objects are built. Until fake_device_start names a path, no
    // descriptor is the device's and the calls pass through to the real ones.
    Installed() {
        syscalls.open = fake_open;
        syscalls.close = fake_close;
        syscalls.pread = fake_pread;
        syscalls.pwrite = fake_pwrite;
        syscalls.fstat = fake_fstat;
        syscalls.stat = fake_stat;
        syscalls.fsync = fake_fsync;
        syscalls.ioctl = fake_ioctl;
        syscalls.access = fake_access;
        syscalls.fopen = fake_fopen;
        syscalls.realpath = fake_realpath;
        syscalls.io_submit = fake_io_submit;
        syscalls.io_getevents = fake_io_getevents;
    }
} installed;

} // namespace

size_t fake_unreaped_reads() {
    // The list is not part of `fake`, so reads left unreaped outlast a new fake_device_start.
    return finished_reads.size();
}
