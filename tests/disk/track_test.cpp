// Track operations on simulated drives: where the sectors go, every answer
// of every question, the wait for a write-protected diskette, and the
// failures that neither wait nor tell errors apart.
#include <gtest/gtest.h>
#include <stdio_ext.h>

#include <array>
#include <cstring>
#include <string>

#include "disk/disk.h"
#include "disk/track.h"
#include "disk_test_support.h"
#include "dos/dos.h"
#include "sim.h"
#include "sim_drive.h"

namespace {

// The values index the verbs in `question`, so the order here and the order there have to stay the
// same.
enum Operation { READ, WRITE, VERIFY, FORMAT };

// Gives the request behind an operation, so that a test can script a fault for it and count how
// often it reached the diskette.
uint8_t minor_of(Operation operation) {
    switch (operation) {
    case READ:
        return IOCTL_READ_TRACK;
    case WRITE:
        return IOCTL_WRITE_TRACK;
    case VERIFY:
        return IOCTL_VERIFY_TRACK;
    case FORMAT:
        return IOCTL_FORMAT_TRACK;
    }
    return 0;
}

// The question the operation asks after a failure on `cylinder`.
std::string question(Operation operation, int cylinder) {
    // In the order of `Operation`. For VERIFY and cylinder 5 the text begins "Error verifying
    // track 5." and the choices follow on the next line.
    const char *verbs[] = {"reading", "writing", "verifying", "formatting"};
    std::string text = "Error " + std::string(verbs[operation]) + " track " +
                       std::to_string(cylinder) + ".\n";
    // A read has no choice of rewriting the disk, which is why the letter d is refused after a
    // read and accepted after the other three operations.
    return text + (operation == READ
                       ? "Abort, Reread or Skip?"
                       : "Abort, Rewrite track, rewrite Disk or Skip?");
}

// `is` brings its own spaces, " " or " still ", to join the words around it. The message starts
// with a carriage return and ends without a newline, so on a terminal a repeated message begins
// again on the same line.
std::string protect_message(const char *is) {
    return std::string("\rDisk is") + is +
           "write protected. Remove protection and press Return to continue";
}

// In the child: installs the layout of the medium in A: as the copy engine
// does, and returns a transfer buffer of one track in the arena.
void *prepare_drive_a() {
    // One block serves both calls: what is read from the medium is installed unchanged, so the
    // diskette must already be in the drive.
    DeviceParams media{};
    get_media_params(DRIVE_A, &media);
    set_drive_params(DRIVE_A, &media);
    // The product is narrowed to 16 bits. The largest track used here, 36 sectors of 512 bytes,
    // needs 18,432 and fits.
    return dos_alloc(static_cast<uint16_t>(media.bpb.bytes_per_sector *
                                           media.bpb.sectors_per_track));
}

// Gives the four track functions one signature for the parameterized tests. Reads and writes start
// at the first sector of the track; verify and format use neither `sectors` nor `buffer`.
int16_t run_operation(Operation operation, uint16_t head, uint16_t cylinder,
                      uint16_t sectors, void *buffer) {
    switch (operation) {
    case READ:
        return read_track(DRIVE_A, head, cylinder, 0, sectors, buffer);
    case WRITE:
        return write_track(DRIVE_A, head, cylinder, 0, sectors, buffer);
    case VERIFY:
        return verify_track(DRIVE_A, head, cylinder);
    case FORMAT:
        return format_track(DRIVE_A, head, cylinder);
    }
    return -1;
}

// Called in the parent before the run. The contents depend only on the size and the seed 1, so a
// test can build the same pattern again to know what the diskette held at first.
SimDiskette *floppy_in_a(unsigned kilobytes) {
    sim_drive('A', SIM_DRIVE_FLOPPY, {});
    SimDiskette *diskette = sim_diskette(diskette_bpb(kilobytes),
                                         pattern(size_t{kilobytes} * 1024, 1));
    sim_insert('A', diskette);
    return diskette;
}

// ---- Where the sectors of a track are ----

struct SpanCase {
    // Becomes part of the test name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    unsigned kilobytes;
    uint16_t cylinder;
    uint16_t head;
    uint16_t first_sector;
    uint16_t sector_count;
};

// The rows vary each factor of the offset. The one-headed diskette fails if two heads are assumed,
// and the last tracks end exactly at the end of their image. Sectors 4 to 7 are entries 3 to 6,
// since `first_sector` counts from 0.
const SpanCase span_cases[] = {
    {"d1440K_cylinder_5_head_1", 1440, 5, 1, 0, 18},
    {"d1440K_sectors_4_to_7", 1440, 2, 0, 3, 4},
    {"d360K_last_track", 360, 39, 1, 0, 9},
    {"d160K_one_head", 160, 39, 0, 0, 8},
    {"d2880K_last_track", 2880, 79, 1, 0, 36},
};

// The longest span in the table, a full track of the 2,880 KB diskette. A row with more sectors
// would overrun the `read` array when the child copies its buffer there.
constexpr size_t MAX_TRACK_BYTES = 36 * 512;

// Has to stay trivially copyable, which `Shared` demands; this is why the bytes are in a fixed
// array and not in a vector.
struct SpanResult {
    int16_t read_result;
    int16_t write_result;
    std::array<uint8_t, MAX_TRACK_BYTES> read;
};

class TrackSpan : public ::testing::TestWithParam<SpanCase> {};

// The child reads a span, saves it, and writes different bytes to the same place. The parent then
// checks both directions against an offset it works out for itself.
TEST_P(TrackSpan, ReadAndWriteTheSectorsTheLayoutNames) {
    const SpanCase &c = GetParam();
    SimDiskette *diskette = floppy_in_a(c.kilobytes);
    Bpb bpb = diskette_bpb(c.kilobytes);
    const std::vector<uint8_t> original =
        pattern(size_t{c.kilobytes} * 1024, 1);
    // For sectors 4 to 7 of cylinder 2, head 0 at 1,440 KB this is ((2 * 2 + 0) * 18 + 3) * 512 =
    // 38,400, with a length of 2,048.
    size_t offset =
        ((size_t{c.cylinder} * bpb.heads + c.head) * bpb.sectors_per_track +
         c.first_sector) *
        512;
    size_t length = size_t{c.sector_count} * 512;
    Shared<SpanResult> got;

    SimRun run = sim_run({}, [&] {
        auto *buffer = static_cast<uint8_t *>(prepare_drive_a());
        got->read_result = read_track(DRIVE_A, c.head, c.cylinder,
                                      c.first_sector, c.sector_count, buffer);
        // Saved before the loop below fills the same buffer with the bytes to be written.
        std::memcpy(got->read.data(), buffer, length);
        for (size_t i = 0; i < length; ++i) {
            buffer[i] = static_cast<uint8_t>(0x5A ^ i);
        }
        got->write_result = write_track(DRIVE_A, c.head, c.cylinder,
                                        c.first_sector, c.sector_count, buffer);
    });

    ASSERT_EQ(run.status, 0) << run.err;
    // An operation that succeeds prints nothing on either stream.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(got->read_result, TRACK_OK);
    EXPECT_EQ(std::memcmp(got->read.data(), original.data() + offset, length),
              0);
    ASSERT_EQ(got->write_result, TRACK_OK);
    const uint8_t *data = sim_diskette_data(diskette);
    // The whole image is compared and not just the span, so a write that strays into neighbouring
    // sectors fails as well.
    for (size_t i = 0; i < original.size(); ++i) {
        uint8_t expected = i >= offset && i < offset + length
                               ? static_cast<uint8_t>(0x5A ^ (i - offset))
                               : original[i];
        ASSERT_EQ(data[i], expected) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Diskettes, TrackSpan, ::testing::ValuesIn(span_cases),
                         case_name<SpanCase>);

// ---- Every answer of every question ----

constexpr int16_t ABORTED = -1;

struct AnswerCase {
    const char *name;
    Operation operation;
    const char *keys; // pressed in order; all but the last are refused
    int16_t result;   // ABORTED: the program ends
};

// The rows cover capital and small letters, and refused letters before an accepted one. After a
// refusal the last key alone decides the result.
const AnswerCase answer_cases[] = {
    {"read_a_aborts", READ, "a", ABORTED},
    {"read_A_aborts", READ, "A", ABORTED},
    {"read_r_rereads", READ, "r", TRACK_REREAD},
    {"read_R_rereads", READ, "R", TRACK_REREAD},
    {"read_s_skips", READ, "s", TRACK_SKIP},
    {"read_refuses_d_then_skips", READ, "ds", TRACK_SKIP},
    {"read_refuses_d_x_then_rereads", READ, "dxR", TRACK_REREAD},
    {"write_a_aborts", WRITE, "a", ABORTED},
    {"write_r_rewrites_track", WRITE, "r", TRACK_REWRITE},
    {"write_D_rewrites_disk", WRITE, "D", TRACK_REWRITE_DISK},
    {"write_s_skips", WRITE, "s", TRACK_SKIP},
    {"write_refuses_x_y_then_d", WRITE, "xyd", TRACK_REWRITE_DISK},
    {"verify_A_aborts", VERIFY, "A", ABORTED},
    {"verify_R_rewrites_track", VERIFY, "R", TRACK_REWRITE},
    {"verify_d_rewrites_disk", VERIFY, "d", TRACK_REWRITE_DISK},
    {"verify_S_skips", VERIFY, "S", TRACK_SKIP},
    {"verify_refuses_n_then_s", VERIFY, "ns", TRACK_SKIP},
    {"format_a_aborts", FORMAT, "a", ABORTED},
    {"format_r_rewrites_track", FORMAT, "r", TRACK_REWRITE},
    {"format_d_rewrites_disk", FORMAT, "d", TRACK_REWRITE_DISK},
    {"format_s_skips", FORMAT, "s", TRACK_SKIP},
    {"format_refuses_y_then_a", FORMAT, "ya", ABORTED},
};

class Answer : public ::testing::TestWithParam<AnswerCase> {};

// The failure is on cylinder 5, head 1: the question names the cylinder.
TEST_P(Answer, IsDecodedAndRefusedLettersAskAgain) {
    const AnswerCase &c = GetParam();
    SimDiskette *diskette = floppy_in_a(1440);
    // The fault strikes only once, so a hidden retry would succeed and return without the answer's
    // code; the count of requests at the end would show it too.
    sim_fault(diskette, minor_of(c.operation), 5, 1, 1,
              DOS_ERROR_SECTOR_NOT_FOUND);
    SimSetup setup;
    // The question starts on a fresh line. Each key is echoed after a space, and a refused one
    // brings the whole question again: "ds" after a read gives the question with " d", then the
    // question with " s".
    std::string expected_err = "\n";
    for (const char *key = c.keys; *key != '\0'; ++key) {
        setup.keys.push_back(sim_key_char(*key));
        expected_err += question(c.operation, 5) + " " + *key + "\n";
    }
    if (c.result == ABORTED) {
        expected_err += "\nFLOPDUP: Aborted by user\n";
    }

    SimRun run = sim_run(setup, [&] {
        void *buffer = prepare_drive_a();
        int16_t result = run_operation(c.operation, 1, 5, 18, buffer);
        // Not reached when the answer is to abort, because the program ends inside the operation;
        // the notes are then expected to be empty.
        sim_note(std::to_string(result));
    });

    EXPECT_EQ(run.err, expected_err);
    EXPECT_EQ(run.out, "");
    // Each key has been taken. If a letter meant to be refused were accepted, the keys after it
    // would be left over.
    EXPECT_EQ(run.keys_left, 0u);
    if (c.result == ABORTED) {
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.notes, "");
    } else {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.notes, std::to_string(c.result));
    }
    // One request: the answer goes back to the caller, nothing is retried.
    EXPECT_EQ(sim_request_count(diskette, minor_of(c.operation)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Questions, Answer, ::testing::ValuesIn(answer_cases),
                         case_name<AnswerCase>);

// ---- Failures that never wait ----

struct NoWaitCase {
    const char *name;
    Operation operation;
    uint16_t error;
};

// Only a write or format refused as write protected waits; every other
// failure, and a verify or read whatever its error, goes to the question.
// Standard input is empty, so a wait would end the run.
const NoWaitCase no_wait_cases[] = {
    {"write_sector_not_found", WRITE, DOS_ERROR_SECTOR_NOT_FOUND},
    {"write_not_ready", WRITE, DOS_ERROR_NOT_READY},
    {"write_general_failure", WRITE, DOS_ERROR_GENERAL_FAILURE},
    {"format_sector_not_found", FORMAT, DOS_ERROR_SECTOR_NOT_FOUND},
    {"format_write_fault", FORMAT, DOS_ERROR_WRITE_FAULT},
    {"verify_write_protected", VERIFY, DOS_ERROR_WRITE_PROTECT},
    {"verify_crc", VERIFY, DOS_ERROR_CRC},
    {"read_write_protected", READ, DOS_ERROR_WRITE_PROTECT},
};

class NoWait : public ::testing::TestWithParam<NoWaitCase> {};

// Answers the question with s and expects the skip code after a single request. The exact match of
// the error output and the empty standard output show that no write-protect message came first.
TEST_P(NoWait, GoesStraightToTheQuestion) {
    const NoWaitCase &c = GetParam();
    SimDiskette *diskette = floppy_in_a(720);
    sim_fault(diskette, minor_of(c.operation), 12, 0, 1, c.error);
    SimSetup setup;
    setup.keys = {sim_key_char('s')};

    SimRun run = sim_run(setup, [&] {
        void *buffer = prepare_drive_a();
        sim_note(std::to_string(run_operation(c.operation, 0, 12, 9, buffer)));
    });

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "\n" + question(c.operation, 12) + " s\n");
    EXPECT_EQ(run.notes, std::to_string(TRACK_SKIP));
    EXPECT_EQ(sim_request_count(diskette, minor_of(c.operation)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, NoWait, ::testing::ValuesIn(no_wait_cases),
                         case_name<NoWaitCase>);

// ---- The write-protect wait ----

void (*drive_return_hook)() = nullptr;

// Notes whether the message reached the descriptor before the wait.
void return_hook_checking_flush() {
    // `__fpending` gives the number of bytes still in the stream's buffer. The message has no
    // newline at its end, so without an explicit flush it could stay there while the program
    // already waits for Return.
    sim_note(__fpending(stdout) == 0 ? "flushed;" : "held back;");
    // The hook that was replaced still has to run, so that the wait keeps its usual effect on the
    // simulated drive.
    drive_return_hook();
}

class WriteProtect : public ::testing::TestWithParam<Operation> {};

// Sufficient for the two operations the suite is instantiated with; any value other than WRITE
// would be named "format".
std::string operation_name(const ::testing::TestParamInfo<Operation> &p) {
    return p.param == WRITE ? "write" : "format";
}

// Protected for two waits: " ", then " still ", then success with no
// question. The next call begins with " " again.
TEST_P(WriteProtect, WaitsUntilTheProtectionIsRemoved) {
    Operation operation = GetParam();
    SimDiskette *diskette = floppy_in_a(1440);
    sim_write_protect(diskette, 2);
    SimSetup setup;
    // Two lines for the waits of the first operation and one for the wait of the second.
    setup.stdin_text = "\n\n\n";

    SimRun run = sim_run(setup, [&] {
        // The old hook is saved before it is replaced; in the reverse order the new hook would end
        // up calling itself. Both assignments happen in the child and leave the parent's hook
        // alone.
        drive_return_hook = sim_return_hook;
        sim_return_hook = return_hook_checking_flush;
        auto *buffer = static_cast<uint8_t *>(prepare_drive_a());
        std::memset(buffer, 0x3C, 18 * 512);
        int16_t first = run_operation(operation, 1, 7, 18, buffer);
        sim_note("result " + std::to_string(first) + ";");
        // Protects the diskette again for one wait. The second call must open with " " and not "
        // still ", which shows that the wording depends on the current call alone.
        sim_write_protect(diskette, 1);
        int16_t second = run_operation(operation, 0, 8, 18, buffer);
        sim_note("result " + std::to_string(second) + ";");
    });

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, protect_message(" ") + protect_message(" still ") +
                           protect_message(" "));
    EXPECT_EQ(run.notes, "flushed;flushed;result 0;flushed;result 0;");
    // Three refused attempts and two that went through.
    EXPECT_EQ(sim_request_count(diskette, minor_of(operation)), 5u);
    // A write leaves the bytes of the buffer on the track; a format ignores the buffer and leaves
    // its own filler, 0xF6.
    uint8_t filler = operation == WRITE ? 0x3C : 0xF6;
    const uint8_t *data = sim_diskette_data(diskette);
    // Track 15 of the image, at 138,240. The second operation works on track 16, at 147,456,
    // directly behind it.
    size_t first_track = (7 * 2 + 1) * 18 * 512;
    size_t second_track = (8 * 2 + 0) * 18 * 512;
    for (size_t i = 0; i < 18 * 512; ++i) {
        ASSERT_EQ(data[first_track + i], filler) << "byte " << i;
        ASSERT_EQ(data[second_track + i], filler) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, WriteProtect,
                         ::testing::Values(WRITE, FORMAT), operation_name);

// The question and its answer come between the failed verify and the query, so the code has to
// outlast the console traffic.
TEST(ExtendedError, IsTheCodeOfTheLastFailedRequest) {
    SimDiskette *diskette = floppy_in_a(1440);
    sim_fault(diskette, IOCTL_VERIFY_TRACK, 3, 0, 1, DOS_ERROR_CRC);
    SimSetup setup;
    // Answers the question about cylinder 3, which has to be settled before `verify_track` returns
    // and the code can be asked for.
    setup.keys = {sim_key_char('s')};

    SimRun run = sim_run(setup, [&] {
        prepare_drive_a();
        verify_track(DRIVE_A, 0, 3);
        sim_note(std::to_string(get_extended_error()));
    });

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, std::to_string(DOS_ERROR_CRC));
}

} // namespace
