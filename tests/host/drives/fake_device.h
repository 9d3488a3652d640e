// A stand-in for a kernel block driver (the floppy driver, or sd for a USB
// drive), reached through the seam of the system calls that the drives make
// (tests/syscalls/syscall_seam.h): one path in the test's directory answers as
// the device node would, its medium kept in that regular file. It keeps the
// rules of the real drivers that matter here (O_DIRECT transfers must be
// aligned to sectors in memory and on the medium; floppy ioctls with bit 40h in
// their number need a descriptor open for writing; a track is formatted only
// while one descriptor has the drive open) and records what it was asked.
#pragma once

#include <linux/fd.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum FakeKind { FAKE_FLOPPY, FAKE_DISK };

struct FakeDevice {
    std::string path; // empty: no stand-in
    FakeKind kind = FAKE_FLOPPY;
    unsigned major = 2;
    unsigned minor = 0;
    std::map<int, int> open_fds; // descriptor -> its open flags

    // The floppy driver: its geometry, the drive's CMOS type, the count of
    // diskette changes it saw.
    floppy_struct geometry{2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C, nullptr};
    int cmos = 4;
    int generation = 0;
    // The heads the diskette has, when the medium file holds it so whatever
    // the geometry says (0: as the geometry says). Under a geometry of fewer
    // heads a transfer reaches the first heads of each cylinder only, as the
    // driver addresses them.
    unsigned medium_heads = 0;
    // Likewise the sectors a track the diskette has (0: as the geometry
    // says): under a geometry of fewer, a transfer reaches the first
    // sectors of each track only.
    unsigned medium_sectors = 0;
    // The drive's turning and stepping as the driver gives them
    // (FDGETDRVPRM): revolutions a second (0: not said), the step rate in
    // microseconds and the select delay in jiffies.
    unsigned rps = 0;
    unsigned long srt = 4000;
    unsigned select_delay = 5;
    // sd: the medium's size (-1: the file's), the read-only flag.
    int64_t size = -1;
    int read_only = 0;

    // Injected failures (errno values, 0 for none): of a blocking open, of a
    // blocking open for writing, of FDGETPRM, of every read, of every write.
    int open_error = 0;
    int open_write_error = 0;
    int getprm_error = 0;
    // The floppy driver's drive state flags (FDGETDRVSTAT, FDPOLLDRVSTAT):
    // FD_DISK_CHANGED while the drive's change line says it is empty.
    unsigned long drive_flags = 0;
    int read_error = 0;
    // A sector that cannot be read: every read that covers byte
    // `bad_offset` fails with EIO, or a READ(10) with a medium error (-1:
    // none).
    int64_t bad_offset = -1;
    // More sectors that cannot be read, by the byte offset of their first
    // byte: a read that takes one in fails with EIO as the floppy driver
    // fails it (the request's own sectors came to the failing one), its
    // buffer left full of junk (0xEE), as a transfer cut short may leave it.
    std::vector<int64_t> bad_sectors;
    // Called at each read before it reads (a run ending right there), and
    // at each write before it writes.
    void (*on_read)() = nullptr;
    void (*on_write)() = nullptr;
    // Each FDSETPRM is told on standard error ("FDSETPRM head H size S"),
    // where a child that ends can still show it.
    bool tell_set_geometry = false;
    int write_error = 0;
    // The answer of every io_submit of a read of the device (an errno, 0:
    // taken): the kernel's asynchronous I/O refusing it.
    int submit_error = 0;
    // Writes that "succeed" without reaching the medium.
    bool drop_writes = false;
    // The floppy driver's track buffer: the last track written, served to
    // a read of it until FDFLUSH empties it.
    bool keeps_track_buffer = false;
    off_t buffered_at = -1;
    std::vector<uint8_t> track_buffer;
    // A USB diskette drive's medium (SG_IO): whether it has no format (until
    // a FORMAT UNIT), and its capacity in 512-byte blocks (0: the file's).
    bool ufi_unformatted = false;
    bool sg_refused = false; // the kernel's command filter says EPERM
    // The drive's answer to every READ(10) and WRITE(10): a sense key (0:
    // success) and its ASC.
    uint8_t transfer_sense_key = 0;
    uint8_t transfer_sense_asc = 0;
    // The transfer is done all the same and the sense comes with it (as
    // RECOVERED ERROR and NO SENSE do); then the key may be 0.
    bool transfer_done_with_sense = false;
    // The next command is answered UNIT ATTENTION, medium changed.
    bool unit_attention = false;
    // Called after each FORMAT UNIT the drive took (a swap right there).
    void (*on_format)() = nullptr;
    // The kernel's disk sequence number (BLKGETDISKSEQ; 0: no such ioctl).
    uint64_t disk_sequence = 0;
    uint32_t ufi_blocks = 0;
    // The answer to FORMAT UNIT: a sense key (0: success) and its ASC.
    uint8_t sense_key = 0;
    uint8_t sense_asc = 0;

    // What was asked.
    std::vector<unsigned long> ioctls;
    std::vector<floppy_struct> set_geometries;
    int opens = 0;         // blocking opens of the node (each asks the drive)
    int kind_lookups = 0;  // reads of the disk's removable flag in sysfs
    int limit_lookups = 0; // reads of the disk's transfer limit in sysfs
    int reads = 0;         // reads of the medium, however asked
    int async_reads = 0;   // of them, reads started by io_submit
    int failed_reads = 0;  // reads refused for the bad sector
    int calls_off_main_thread = 0; // reads and ioctls from another thread
    std::vector<std::pair<off_t, size_t>> read_ranges; // offset, length
    std::vector<floppy_struct> read_geometries; // the geometry of each read
    std::vector<std::pair<off_t, size_t>> write_ranges; // of the medium file
    int writes = 0;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;
    int misaligned = 0; // O_DIRECT transfers refused for their alignment
    int buffered = 0;   // transfers without O_DIRECT
    int fsyncs = 0;
    int sg_reads = 0; // READ(10) and WRITE(10) through SG_IO
    int sg_writes = 0;
    std::vector<std::vector<uint8_t>> sg_commands;
    std::vector<std::vector<uint8_t>> sg_data;

    int count(unsigned long request) const;
};

extern FakeDevice fake;

// Makes `path` the stand-in's node, with a medium of `bytes` zero bytes.
void fake_device_start(FakeKind kind, const std::string &path, uint64_t bytes);

// How many asynchronous reads of the device ended and were not reaped by
// io_getevents yet.
size_t fake_unreaped_reads();

// Has the drives find sysfs at `root` instead of /sys (empty: /sys again),
// so that a test can lay out the directories of a USB diskette drive: the
// paths the drives see still begin with /sys.
void fake_sysfs_start(const std::string &root);
