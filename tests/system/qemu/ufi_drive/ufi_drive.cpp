// A USB diskette drive for the guest kernel's own drivers: a FunctionFS
// function with one interface of class 08h, subclass 04h (UFI), protocol
// 50h (Bulk-Only) or 00h (CBI: commands on the control endpoint, data on
// the bulk endpoints, each command's status on an interrupt endpoint), so
// that usb-storage and sd drive it as they drive a real one of either
// transport. It answers the UFI command set as real drives are known to answer
// (blank and unknown-format diskettes fail READ CAPACITY and READ with
// 03/30/01; a single-track FORMAT UNIT in another capacity of the medium
// type switches the diskette to it), keeps each diskette in a slot of a
// backing block device (the host's file, so the host sees every byte), logs
// every command it receives (and counts them by name since the last mark),
// and takes the test's orders: insert, eject, write-protect, unformat, fail
// or silently corrupt blocks.
//
//   ufi-drive serve FFS_DIR BACKING LOG ORDERS [bulk|cbi]
//
// ORDERS is a serial port: the host's test sends an order a line and reads
// the answer, while the program under test has the console.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t SLOT_BYTES = 2u << 20;
constexpr size_t ALIGN = 4096;

// One formattable capacity of a medium type.
struct Format {
    uint32_t blocks;
    uint32_t block_bytes;
    uint32_t track_blocks; // blocks on one side of one cylinder
};
const Format HD_FORMATS[] = {{2880, 512, 18}, {2400, 512, 15}, {1232, 1024, 8}};
const Format DD_FORMATS[] = {{1440, 512, 9}};

struct Sense {
    uint8_t key, asc, ascq;
    uint32_t info;
};
constexpr Sense GOOD{0, 0, 0, 0};

struct Drive {
    std::mutex lock;
    bool present = false;
    bool protect = false;
    bool dd = false;            // 2DD medium type, else 2HD
    Format format{};            // the diskette's format now
    bool formatted = false;     // readable in `format`
    std::vector<bool> track_ok; // tracks formatted in `format`
    uint64_t base = 0;
    bool attention = false; // a UNIT ATTENTION (28h) is due
    bool attention_after_format = false;
    // A due attention goes only to TEST UNIT READY (the kernel's media
    // poll), as where something else takes it before the copier's command.
    bool attention_to_poll = false;
    std::set<uint32_t> fail_read, fail_write, corrupt;
    Sense sense = GOOD; // for the next REQUEST SENSE
    int backing = -1;
    FILE *log = nullptr;
    unsigned long sequence = 0;
    std::map<std::string, unsigned> counts; // commands since the last mark
    unsigned outside = 0; // commands outside the UFI set since the start
};
Drive drive;

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(drive.log, format, arguments);
    va_end(arguments);
    std::fputc('\n', drive.log);
    std::fflush(drive.log);
}

uint32_t be32(const uint8_t *at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 |
           uint32_t(at[2]) << 8 | at[3];
}
void put32(uint8_t *at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

// An aligned buffer for O_DIRECT transfers on the backing device.
struct Aligned {
    uint8_t *data = nullptr;
    size_t size = 0;
    explicit Aligned(size_t bytes) : size((bytes + ALIGN - 1) / ALIGN * ALIGN) {
        if (posix_memalign(reinterpret_cast<void **>(&data), ALIGN,
                           size ? size : ALIGN) != 0) {
            std::abort();
        }
        std::memset(data, 0, size ? size : ALIGN);
    }
    ~Aligned() {
        std::free(data);
    }
};

bool backing_io(bool writes, uint8_t *data, size_t bytes, uint64_t at) {
    // Whole 4 KiB pages of the backing device around the range.
    uint64_t start = at / ALIGN * ALIGN;
    uint64_t end = (at + bytes + ALIGN - 1) / ALIGN * ALIGN;
    Aligned page(end - start);
    if (pread(drive.backing, page.data, end - start, off_t(start)) !=
        ssize_t(end - start)) {
        return false;
    }
    if (!writes) {
        std::memcpy(data, page.data + (at - start), bytes);
        return true;
    }
    std::memcpy(page.data + (at - start), data, bytes);
    return pwrite(drive.backing, page.data, end - start, off_t(start)) ==
           ssize_t(end - start);
}

const Format *formats(size_t &count) {
    count = drive.dd ? 1 : 3;
    return drive.dd ? DD_FORMATS : HD_FORMATS;
}

const Format *find_format(uint32_t blocks, uint32_t block_bytes) {
    size_t count;
    const Format *list = formats(count);
    for (size_t i = 0; i < count; ++i) {
        if (list[i].blocks == blocks && list[i].block_bytes == block_bytes) {
            return &list[i];
        }
    }
    return nullptr;
}

void set_format(const Format &format, bool formatted) {
    drive.format = format;
    drive.formatted = formatted;
    drive.track_ok.assign(format.blocks / format.track_blocks, formatted);
}

// ---- the commands -------------------------------------------------------

struct Reply {
    Sense sense = GOOD;
    std::vector<uint8_t> data; // for the host
};

bool good_sense(const Sense &sense) {
    return sense.key == 0;
}

Reply fail(uint8_t key, uint8_t asc, uint8_t ascq = 0, uint32_t info = 0) {
    Reply reply;
    reply.sense = Sense{key, asc, ascq, info};
    return reply;
}

// What every command that needs the diskette checks first.
bool medium_check(Reply &reply, bool attention_matters = true) {
    if (!drive.present) {
        reply = fail(0x02, 0x3A);
        return false;
    }
    if (attention_matters && drive.attention) {
        drive.attention = false;
        reply = fail(0x06, 0x28);
        return false;
    }
    return true;
}

bool readable(uint32_t lba, uint32_t count, Reply &reply) {
    if (!drive.formatted) {
        reply = fail(0x03, 0x30, 0x01);
        return false;
    }
    if (uint64_t(lba) + count > drive.format.blocks) {
        reply = fail(0x05, 0x21);
        return false;
    }
    for (uint32_t b = lba; b < lba + count; ++b) {
        if (!drive.track_ok[b / drive.format.track_blocks]) {
            reply = fail(0x03, 0x30, 0x01, b);
            return false;
        }
    }
    return true;
}

Reply inquiry() {
    Reply reply;
    reply.data.assign(36, 0);
    reply.data[1] = 0x80; // removable
    reply.data[3] = 0x01;
    reply.data[4] = 31;
    std::memcpy(&reply.data[8], "FLOPDUP UFI TEST DRIVE  1.00", 28);
    return reply;
}

Reply request_sense() {
    Reply reply;
    reply.data.assign(18, 0);
    reply.data[0] = 0x70;
    reply.data[2] = drive.sense.key;
    put32(&reply.data[3], drive.sense.info);
    reply.data[7] = 10;
    reply.data[12] = drive.sense.asc;
    reply.data[13] = drive.sense.ascq;
    return reply;
}

Reply mode_sense() {
    Reply reply;
    reply.data.assign(8, 0);
    reply.data[1] = 6;
    reply.data[2] = drive.format.blocks == 1440   ? 0x1E
                    : drive.format.blocks == 1232 ? 0x93
                                                  : 0x94;
    reply.data[3] = drive.protect ? 0x80 : 0x00;
    return reply;
}

Reply read_format_capacities() {
    Reply reply;
    size_t count;
    const Format *list = formats(count);
    reply.data.assign(4 + 8 + 8 * count, 0);
    reply.data[3] = uint8_t(8 + 8 * count);
    const Format &current =
        drive.present && drive.formatted ? drive.format : list[0];
    put32(&reply.data[4], current.blocks);
    reply.data[8] = !drive.present ? 0x03 : drive.formatted ? 0x02 : 0x01;
    reply.data[10] = uint8_t(current.block_bytes >> 8);
    reply.data[11] = uint8_t(current.block_bytes);
    for (size_t i = 0; i < count; ++i) {
        uint8_t *at = &reply.data[12 + 8 * i];
        put32(at, list[i].blocks);
        at[6] = uint8_t(list[i].block_bytes >> 8);
        at[7] = uint8_t(list[i].block_bytes);
    }
    return reply;
}

Reply read_capacity() {
    Reply reply;
    if (!medium_check(reply)) {
        return reply;
    }
    if (!drive.formatted) {
        return fail(0x03, 0x30, 0x01);
    }
    reply.data.assign(8, 0);
    put32(&reply.data[0], drive.format.blocks - 1);
    put32(&reply.data[4], drive.format.block_bytes);
    return reply;
}

// Whether every block of the range reads: a block set to fail answers
// 03/11/00 with its address.
bool reads_back(uint32_t lba, uint32_t count, Reply &reply) {
    for (uint32_t b = lba; b < lba + count; ++b) {
        if (drive.fail_read.count(b)) {
            reply = fail(0x03, 0x11, 0, b);
            return false;
        }
    }
    return true;
}

Reply read_blocks(uint32_t lba, uint32_t count) {
    Reply reply;
    if (!medium_check(reply) || !readable(lba, count, reply) ||
        !reads_back(lba, count, reply)) {
        return reply;
    }
    uint32_t size = drive.format.block_bytes;
    reply.data.assign(size_t(count) * size, 0);
    if (!backing_io(false, reply.data.data(), reply.data.size(),
                    drive.base + uint64_t(lba) * size)) {
        return fail(0x04, 0x00);
    }
    return reply;
}

Reply write_blocks(uint32_t lba, uint32_t count, std::vector<uint8_t> &data) {
    Reply reply;
    if (!medium_check(reply)) {
        return reply;
    }
    if (drive.protect) {
        return fail(0x07, 0x27);
    }
    if (!readable(lba, count, reply)) {
        return reply;
    }
    uint32_t size = drive.format.block_bytes;
    if (data.size() != size_t(count) * size) {
        return fail(0x05, 0x24);
    }
    for (uint32_t b = lba; b < lba + count; ++b) {
        if (drive.fail_write.count(b)) {
            return fail(0x03, 0x0C, 0, b);
        }
        // Silently corrupted, once: the block takes other data than it was
        // sent.
        if (drive.corrupt.erase(b) != 0) {
            data[size_t(b - lba) * size + 17] ^= 0x5A;
        }
    }
    if (!backing_io(true, data.data(), data.size(),
                    drive.base + uint64_t(lba) * size)) {
        return fail(0x04, 0x00);
    }
    return reply;
}

Reply verify_blocks(uint32_t lba, uint32_t count) {
    Reply reply;
    if (medium_check(reply) && readable(lba, count, reply)) {
        reads_back(lba, count, reply);
    }
    return reply;
}

Reply format_unit(const uint8_t *command, const std::vector<uint8_t> &list) {
    Reply reply;
    if (!medium_check(reply)) {
        return reply;
    }
    if (drive.protect) {
        return fail(0x07, 0x27);
    }
    if (list.size() < 12 || (command[1] & 0x10) == 0) {
        return fail(0x05, 0x24);
    }
    uint32_t blocks = be32(&list[4]);
    uint32_t block_bytes =
        uint32_t(list[9]) << 16 | uint32_t(list[10]) << 8 | list[11];
    const Format *format = find_format(blocks, block_bytes);
    if (format == nullptr) {
        return fail(0x05, 0x26);
    }
    bool single = (list[1] & 0x10) != 0;
    unsigned cylinder = command[2];
    unsigned side = list[1] & 1;
    unsigned tracks = format->blocks / format->track_blocks;
    if (single && cylinder * 2 + side >= tracks) {
        return fail(0x05, 0x24);
    }
    bool other = !drive.formatted || format->blocks != drive.format.blocks ||
                 format->block_bytes != drive.format.block_bytes;
    if (other) {
        // The diskette takes the new format; its other tracks are unreadable
        // until they are formatted too.
        set_format(*format, true);
        drive.track_ok.assign(tracks, false);
    }
    unsigned first = single ? cylinder * 2 + side : 0;
    unsigned last = single ? first : tracks - 1;
    std::vector<uint8_t> filler(
        size_t(format->track_blocks) * format->block_bytes, 0xF6);
    for (unsigned track = first; track <= last; ++track) {
        drive.track_ok[track] = true;
        if (!backing_io(true, filler.data(), filler.size(),
                        drive.base + uint64_t(track) * filler.size())) {
            return fail(0x04, 0x00);
        }
    }
    if (other && drive.attention_after_format) {
        drive.attention = true;
    }
    return reply;
}

const char *name_of(uint8_t opcode) {
    switch (opcode) {
    case 0x00:
        return "TEST_UNIT_READY";
    case 0x01:
        return "REZERO";
    case 0x03:
        return "REQUEST_SENSE";
    case 0x04:
        return "FORMAT_UNIT";
    case 0x12:
        return "INQUIRY";
    case 0x1B:
        return "START_STOP";
    case 0x1D:
        return "SEND_DIAGNOSTIC";
    case 0x1E:
        return "PREVENT_ALLOW";
    case 0x23:
        return "READ_FORMAT_CAPACITIES";
    case 0x25:
        return "READ_CAPACITY";
    case 0x28:
        return "READ_10";
    case 0x2A:
        return "WRITE_10";
    case 0x2B:
        return "SEEK_10";
    case 0x2E:
        return "WRITE_VERIFY";
    case 0x2F:
        return "VERIFY_10";
    case 0x55:
        return "MODE_SELECT_10";
    case 0x5A:
        return "MODE_SENSE_10";
    case 0xA8:
        return "READ_12";
    case 0xAA:
        return "WRITE_12";
    default:
        return "UNKNOWN";
    }
}

// One command of the CBW, with the data the host sent.
Reply execute(const uint8_t *command, std::vector<uint8_t> &out) {
    uint8_t opcode = command[0];
    uint32_t lba = be32(command + 2);
    uint32_t count = opcode == 0xA8 || opcode == 0xAA
                         ? be32(command + 6)
                         : uint32_t(command[7]) << 8 | command[8];
    // Every other command meets the diskette as if no attention were due.
    struct Hidden {
        bool hidden;
        ~Hidden() {
            if (hidden) {
                drive.attention = true;
            }
        }
    } hide{drive.attention_to_poll && drive.attention && opcode != 0x00 &&
           opcode != 0x03};
    if (hide.hidden) {
        drive.attention = false;
    }
    Reply reply;
    switch (opcode) {
    case 0x12:
        return inquiry();
    case 0x03:
        return request_sense();
    case 0x23:
        return read_format_capacities();
    case 0x00:
    case 0x01:
    case 0x1B:
    case 0x1D:
    case 0x2B:
        medium_check(reply);
        return reply;
    case 0x1E: // a diskette drive cannot lock; it takes the command
        return reply;
    case 0x5A:
        if (!medium_check(reply)) {
            return reply;
        }
        return mode_sense();
    case 0x25:
        return read_capacity();
    case 0x28:
    case 0xA8:
        return read_blocks(lba, count);
    case 0x2A:
    case 0xAA:
    case 0x2E:
        return write_blocks(lba, count, out);
    case 0x2F:
        return verify_blocks(lba, count);
    case 0x04:
        return format_unit(command, out);
    default:
        return fail(0x05, 0x20); // not in the UFI set
    }
}

// Runs one command under the drive's lock: executes it, keeps its sense for
// the next REQUEST SENSE, counts and logs it.
Reply run_command(const uint8_t *command, std::vector<uint8_t> &sent) {
    std::lock_guard<std::mutex> hold(drive.lock);
    Reply reply = execute(command, sent);
    if (command[0] != 0x03) {
        drive.sense = reply.sense;
    } else {
        drive.sense = GOOD;
    }
    uint8_t opcode = command[0];
    ++drive.counts[name_of(opcode)];
    if (reply.sense.key == 0x05 && reply.sense.asc == 0x20) {
        ++drive.outside;
    }
    if (!good_sense(reply.sense)) {
        ++drive.counts["FAILED"];
    } else if (opcode == 0x28 || opcode == 0xA8) {
        drive.counts["BLOCKS_READ"] += uint32_t(reply.data.size() / 512);
    } else if (opcode == 0x2A || opcode == 0xAA || opcode == 0x2E) {
        drive.counts["BLOCKS_WRITTEN"] += uint32_t(sent.size() / 512);
    }
    note("%lu %s lba=%u blocks=%u -> %02X/%02X/%02X", ++drive.sequence,
         name_of(opcode), be32(command + 2),
         opcode == 0xA8 || opcode == 0xAA
             ? be32(command + 6)
             : uint32_t(command[7]) << 8 | command[8],
         reply.sense.key, reply.sense.asc, reply.sense.ascq);
    return reply;
}

// ---- Bulk-Only transport --------------------------------------------------

// All `length` bytes through `step` (read or write) on an endpoint, again
// after a signal; false at an end or an error (the host reset the function).
template <typename Byte, typename Step>
bool transfer_fully(Step step, int fd, Byte *data, size_t length) {
    while (length > 0) {
        ssize_t done = step(fd, data, length);
        if (done <= 0) {
            if (done < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        data += done;
        length -= size_t(done);
    }
    return true;
}

bool read_fully(int fd, uint8_t *data, size_t length) {
    return transfer_fully(::read, fd, data, length);
}

bool write_fully(int fd, const uint8_t *data, size_t length) {
    return transfer_fully(::write, fd, data, length);
}

void serve_bulk(const std::string &ffs) {
    int in = -1, out = -1;
    for (;;) {
        if (in < 0) {
            in = open((ffs + "/ep1").c_str(), O_RDWR);
            out = open((ffs + "/ep2").c_str(), O_RDWR);
            if (in < 0 || out < 0) {
                std::perror("ufi-drive: endpoints");
                std::exit(1);
            }
        }
        uint8_t cbw[31];
        // A read the host's reset or unplugging cuts short: the next one
        // waits until the function is enabled again.
        ssize_t got = read(out, cbw, sizeof cbw);
        if (got != ssize_t(sizeof cbw) || be32(cbw) != 0x55534243u) {
            if (got < 0) {
                usleep(20000);
            }
            continue;
        }
        uint32_t tag;
        std::memcpy(&tag, cbw + 4, 4);
        uint32_t asked = uint32_t(cbw[8]) | uint32_t(cbw[9]) << 8 |
                         uint32_t(cbw[10]) << 16 | uint32_t(cbw[11]) << 24;
        bool to_host = (cbw[12] & 0x80) != 0;
        const uint8_t *command = cbw + 15;
        std::vector<uint8_t> sent;
        if (!to_host && asked > 0) {
            sent.resize(asked);
            if (!read_fully(out, sent.data(), asked)) {
                continue;
            }
        }
        Reply reply = run_command(command, sent);
        bool good = reply.sense.key == 0;
        uint32_t residue = 0;
        if (to_host && asked > 0) {
            std::vector<uint8_t> data(asked, 0);
            size_t meaningful =
                good ? std::min<size_t>(asked, reply.data.size()) : 0;
            std::memcpy(data.data(), reply.data.data(), meaningful);
            residue = asked - uint32_t(meaningful);
            if (!write_fully(in, data.data(), asked)) {
                continue;
            }
        }
        uint8_t csw[13] = {0x55, 0x53, 0x42, 0x53};
        std::memcpy(csw + 4, &tag, 4);
        csw[8] = uint8_t(residue);
        csw[9] = uint8_t(residue >> 8);
        csw[10] = uint8_t(residue >> 16);
        csw[11] = uint8_t(residue >> 24);
        csw[12] = good ? 0 : 1;
        write_fully(in, csw, sizeof csw);
    }
}

// ---- CBI transport ---------------------------------------------------------

// The bulk and interrupt endpoints of the CBI interface.
struct CbiEndpoints {
    int in = -1, out = -1, interrupt = -1;
};

// The data stage a command has under CBI, which carries no length of its
// own: what the command block asks for, as a real drive works it out (its
// diskette's blocks for a read or a write).
struct CbiData {
    bool to_host;
    uint32_t length;
};

CbiData cbi_data(const uint8_t *command) {
    uint32_t blocks = command[0] == 0xA8 || command[0] == 0xAA
                          ? be32(command + 6)
                          : uint32_t(command[7]) << 8 | command[8];
    uint32_t block_bytes;
    {
        std::lock_guard<std::mutex> hold(drive.lock);
        block_bytes = drive.format.block_bytes;
    }
    switch (command[0]) {
    case 0x03:
    case 0x12:
        return {true, command[4]};
    case 0x23:
    case 0x5A:
        return {true, uint32_t(command[7]) << 8 | command[8]};
    case 0x25:
        return {true, 8};
    case 0x28:
    case 0xA8:
        return {true, blocks * block_bytes};
    case 0x2A:
    case 0xAA:
    case 0x2E:
        return {false, blocks * block_bytes};
    case 0x04:
    case 0x55:
        return {false, uint32_t(command[7]) << 8 | command[8]};
    default:
        return {false, 0};
    }
}

// One command that came with Accept Device-Specific Command: the data on
// the bulk endpoints, then the status on the interrupt endpoint, two bytes
// that a UFI drive fills with the ASC and ASCQ of a failure (zeros when it
// succeeded). A failed command with data for the host stalls the bulk-in
// endpoint instead, as real drives do; the host then has no status stage,
// clears the halt and asks for the sense.
void serve_cbi_command(const CbiEndpoints &ep, const uint8_t *command) {
    // The transport's reset is a SEND DIAGNOSTIC with SelfTest set, and the
    // host reads no status after it.
    if (command[0] == 0x1D && command[1] == 0x04) {
        std::lock_guard<std::mutex> hold(drive.lock);
        note("%lu CBI_RESET", ++drive.sequence);
        return;
    }
    CbiData data = cbi_data(command);
    std::vector<uint8_t> sent;
    if (!data.to_host && data.length > 0) {
        sent.resize(data.length);
        if (!read_fully(ep.out, sent.data(), data.length)) {
            return;
        }
    }
    Reply reply = run_command(command, sent);
    bool good = reply.sense.key == 0;
    if (data.to_host && data.length > 0) {
        if (!good) {
            uint8_t byte;
            read(ep.in, &byte, 1); // a read of an IN endpoint halts it
            return;
        }
        std::vector<uint8_t> out(data.length, 0);
        std::memcpy(out.data(), reply.data.data(),
                    std::min<size_t>(data.length, reply.data.size()));
        if (!write_fully(ep.in, out.data(), out.size())) {
            return;
        }
    }
    uint8_t status[2] = {good ? uint8_t(0) : reply.sense.asc,
                         good ? uint8_t(0) : reply.sense.ascq};
    write_fully(ep.interrupt, status, sizeof status);
}

// ---- ep0: descriptors, Get Max LUN, Bulk-Only reset, CBI commands ----------

bool cbi = false;

// The interface and its endpoints: bulk in (ep1) and out (ep2), and for
// CBI the interrupt endpoint (ep3) that carries each command's status.
struct __attribute__((packed)) DescriptorSet {
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio in;
    usb_endpoint_descriptor_no_audio out;
    usb_endpoint_descriptor_no_audio interrupt;
};

DescriptorSet descriptor_set(uint16_t packet, uint8_t interval) {
    DescriptorSet set{};
    set.interface = {sizeof set.interface,
                     USB_DT_INTERFACE,
                     0,
                     0,
                     uint8_t(cbi ? 3 : 2),
                     USB_CLASS_MASS_STORAGE,
                     0x04,
                     uint8_t(cbi ? 0x00 : 0x50),
                     0};
    set.in = {sizeof set.in,          USB_DT_ENDPOINT, 1 | USB_DIR_IN,
              USB_ENDPOINT_XFER_BULK, packet,          0};
    set.out = {sizeof set.out,         USB_DT_ENDPOINT, 2 | USB_DIR_OUT,
               USB_ENDPOINT_XFER_BULK, packet,          0};
    set.interrupt = {sizeof set.interrupt,
                     USB_DT_ENDPOINT,
                     3 | USB_DIR_IN,
                     USB_ENDPOINT_XFER_INT,
                     2,
                     interval};
    return set;
}

CbiEndpoints open_cbi_endpoints(const std::string &ffs) {
    CbiEndpoints ep;
    ep.in = open((ffs + "/ep1").c_str(), O_RDWR);
    ep.out = open((ffs + "/ep2").c_str(), O_RDWR);
    ep.interrupt = open((ffs + "/ep3").c_str(), O_RDWR);
    if (ep.in < 0 || ep.out < 0 || ep.interrupt < 0) {
        std::perror("ufi-drive: endpoints");
        std::exit(1);
    }
    return ep;
}

void serve_ep0(int ep0, const std::string &ffs) {
    CbiEndpoints ep;
    if (cbi) {
        ep = open_cbi_endpoints(ffs);
    }
    for (;;) {
        usb_functionfs_event events[4];
        ssize_t got = read(ep0, events, sizeof events);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("ufi-drive: ep0");
            std::exit(1);
        }
        for (size_t i = 0; i < size_t(got) / sizeof events[0]; ++i) {
            if (events[i].type != FUNCTIONFS_SETUP) {
                continue;
            }
            const usb_ctrlrequest &setup = events[i].u.setup;
            uint8_t zero = 0;
            if (!cbi && setup.bRequestType == 0xA1 && setup.bRequest == 0xFE) {
                write(ep0, &zero, 1); // Get Max LUN: one unit
            } else if (!cbi && setup.bRequestType == 0x21 &&
                       setup.bRequest == 0xFF) {
                read(ep0, &zero, 0); // Bulk-Only reset
                std::lock_guard<std::mutex> hold(drive.lock);
                note("%lu BULK_ONLY_RESET", ++drive.sequence);
            } else if (cbi && setup.bRequestType == 0x21 &&
                       setup.bRequest == 0x00 && setup.wLength >= 1 &&
                       setup.wLength <= 16) {
                // Accept Device-Specific Command: the command block is the
                // request's data stage.
                uint8_t command[16] = {};
                if (read(ep0, command, setup.wLength) == setup.wLength) {
                    serve_cbi_command(ep, command);
                }
            } else if (setup.bRequestType & USB_DIR_IN) {
                read(ep0, &zero, 0); // not taken: a stall
            } else {
                write(ep0, &zero, 0);
            }
        }
    }
}

// ---- the test's orders -----------------------------------------------------

std::string order(const std::string &line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::lock_guard<std::mutex> hold(drive.lock);
    if (verb == "insert") {
        // insert SLOT hd|dd BLOCKS|blank [protect]
        unsigned slot;
        std::string type, blocks, flag;
        words >> slot >> type >> blocks >> flag;
        drive.dd = type == "dd";
        drive.base = uint64_t(slot) * SLOT_BYTES;
        if (blocks == "blank") {
            size_t count;
            set_format(formats(count)[0], false);
        } else {
            uint32_t n = uint32_t(std::strtoul(blocks.c_str(), nullptr, 10));
            const Format *format = find_format(n, n == 1232 ? 1024 : 512);
            if (format == nullptr) {
                return "error no such format";
            }
            set_format(*format, true);
        }
        drive.protect = flag == "protect";
        drive.present = true;
        drive.attention = true;
        drive.fail_read.clear();
        drive.fail_write.clear();
        drive.corrupt.clear();
        note("%lu INSERT %s", ++drive.sequence, line.c_str() + 7);
    } else if (verb == "eject") {
        drive.present = false;
        note("%lu EJECT", ++drive.sequence);
    } else if (verb == "protect" || verb == "unprotect") {
        drive.protect = verb == "protect";
    } else if (verb == "unformat") {
        drive.formatted = false;
        drive.track_ok.assign(drive.track_ok.size(), false);
    } else if (verb == "fail-read" || verb == "fail-write" ||
               verb == "corrupt") {
        std::set<uint32_t> &set = verb == "fail-read"    ? drive.fail_read
                                  : verb == "fail-write" ? drive.fail_write
                                                         : drive.corrupt;
        uint32_t block;
        while (words >> block) {
            set.insert(block);
        }
    } else if (verb == "heal") {
        drive.fail_read.clear();
        drive.fail_write.clear();
        drive.corrupt.clear();
    } else if (verb == "attention-after-format") {
        std::string on;
        words >> on;
        drive.attention_after_format = on == "on";
    } else if (verb == "attention-to-poll") {
        std::string on;
        words >> on;
        drive.attention_to_poll = on == "on";
    } else if (verb == "mark") {
        note("%lu MARK %s", ++drive.sequence, line.c_str() + 5);
        drive.counts.clear();
    } else if (verb == "outside") {
        return "ok " + std::to_string(drive.outside);
    } else if (verb == "counts") {
        std::string answer = "ok";
        for (const auto &[name, count] : drive.counts) {
            answer += " " + name + "=" + std::to_string(count);
        }
        return answer;
    } else {
        return "error unknown order";
    }
    return "ok";
}

// Orders come one a line on `path` (a serial port the host's test holds),
// and each gets one line back: "ok ..." or "error ...".
void serve_orders(const std::string &path) {
    int port = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (port < 0 || tcgetattr(port, &mode) != 0) {
        std::perror("ufi-drive: orders");
        std::exit(1);
    }
    cfmakeraw(&mode);
    tcsetattr(port, TCSANOW, &mode);
    std::string pending;
    for (;;) {
        char chunk[256];
        ssize_t got = read(port, chunk, sizeof chunk);
        if (got <= 0) {
            if (got < 0 && errno != EINTR) {
                usleep(20000);
            }
            continue;
        }
        pending.append(chunk, size_t(got));
        size_t end;
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.empty()) {
                continue;
            }
            std::string answer = "@@UFI " + order(line) + "\n";
            write_fully(port, reinterpret_cast<const uint8_t *>(answer.data()),
                        answer.size());
        }
    }
}

int serve(const std::string &ffs, const char *backing, const char *log,
          const std::string &orders) {
    drive.backing = open(backing, O_RDWR | O_DIRECT | O_CLOEXEC);
    drive.log = std::fopen(log, "a");
    if (drive.backing < 0 || drive.log == nullptr) {
        std::perror("ufi-drive: backing or log");
        return 1;
    }
    int ep0 = open((ffs + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0) {
        std::perror("ufi-drive: ep0");
        return 1;
    }
    // The header, the two counts, then the full-speed and the high-speed
    // set, each without the interrupt endpoint for Bulk-Only.
    uint32_t per_set = cbi ? 4 : 3;
    size_t set_bytes =
        cbi ? sizeof(DescriptorSet) : offsetof(DescriptorSet, interrupt);
    usb_functionfs_descs_head_v2 header{};
    header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
    uint32_t counts[2] = {per_set, per_set};
    DescriptorSet fs = descriptor_set(64, 1), hs = descriptor_set(512, 4);
    std::vector<uint8_t> descriptors;
    auto append = [&descriptors](const void *data, size_t length) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        descriptors.insert(descriptors.end(), bytes, bytes + length);
    };
    header.length = uint32_t(sizeof header + sizeof counts + 2 * set_bytes);
    append(&header, sizeof header);
    append(counts, sizeof counts);
    append(&fs, set_bytes);
    append(&hs, set_bytes);
    usb_functionfs_strings_head strings{
        FUNCTIONFS_STRINGS_MAGIC, sizeof(usb_functionfs_strings_head), 0, 0};
    if (write(ep0, descriptors.data(), descriptors.size()) !=
            ssize_t(descriptors.size()) ||
        write(ep0, &strings, sizeof strings) != sizeof strings) {
        std::perror("ufi-drive: descriptors");
        return 1;
    }
    size_t count;
    set_format(formats(count)[0], false);
    std::thread(serve_orders, orders).detach();
    if (!cbi) {
        std::thread(serve_bulk, ffs).detach();
    }
    std::printf("ufi-drive: ready (%s)\n", cbi ? "CBI" : "Bulk-Only");
    std::fflush(stdout);
    serve_ep0(ep0, ffs);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool transport_named = argc == 7 && (std::strcmp(argv[6], "bulk") == 0 ||
                                         std::strcmp(argv[6], "cbi") == 0);
    if ((argc == 6 || transport_named) && std::strcmp(argv[1], "serve") == 0) {
        cbi = transport_named && std::strcmp(argv[6], "cbi") == 0;
        return serve(argv[2], argv[3], argv[4], argv[5]);
    }
    std::fprintf(
        stderr,
        "usage: ufi-drive serve FFS_DIR BACKING LOG ORDERS [bulk|cbi]\n");
    return 2;
}
