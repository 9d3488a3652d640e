// The kept-back writes of an image drive reach the file's storage before
// the program waits for the user and on every way out; a sync that fails
// is fatal at a wait, naming the drive, and reported at an exit, with
// status 255 instead of 0. The failures come from an fsync replaced in the
// seam of the system calls: a real file system does not fail one on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/host.h"
#include "base/host_test_hooks.h"
#include "dos/dos.h"
#include "drives/drive_test_hooks.h"
#include "support/child.h"
#include "support/fat_image.h"
#include "support/pty.h"
#include "support/temp_dir.h"
#include "syscall_seam.h"

namespace {

constexpr unsigned WAIT_SECONDS = 30;
constexpr size_t TRACK_BYTES = 18 * 512;
constexpr uint8_t FILLER = 0x5A;
// Cylinder 1, head 0 of a 1.44 MB diskette.
constexpr size_t TRACK_OFFSET = 2 * TRACK_BYTES;

const char *const FAILURE_REPORT =
    "FLOPDUP: Couldn't write the diskette in drive A: to its medium: "
    "Input/output error\n";
// What a fatal signal's handler can say: no error text there.
const char *const SHORT_FAILURE_REPORT =
    "FLOPDUP: Couldn't write the diskette in drive A: to its medium\n";

void say(const char *text) {
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

// A sync that reports itself on standard output, then really syncs.
int saying_sync(int fd) {
    say("synced\n");
    return real_syscalls.fsync(fd);
}

// A sync that reports itself in the notes, then really syncs.
int noting_sync(int fd) {
    child_note("synced\n");
    return real_syscalls.fsync(fd);
}

int failing_sync(int) {
    errno = EIO;
    return -1;
}

// In the child: the host as the binary starts it, drive A: mapped to
// `image`, one track written there (cylinder 1, head 0, or the last track
// of a 1.44 MB diskette) with `sync` as the drives' sync.
void start_and_write(const std::string &image, int (*sync)(int),
                     bool last_track = false) {
    unsetenv("FLOPDUP_MEMORY_KB");
    host_startup();
    setenv("FLOPDUP_DRIVE_A", image.c_str(), 1);
    host_test_reset_drives(); // nothing of the tests run before
    syscalls.fsync = sync;
    void *buffer = dos_alloc(TRACK_BYTES);
    std::memset(buffer, FILLER, TRACK_BYTES);
    TrackIoBlock block{0,
                       static_cast<uint16_t>(last_track ? 1 : 0),
                       static_cast<uint16_t>(last_track ? 79 : 1),
                       0,
                       18,
                       dos_real_address(buffer)};
    say(dos_generic_ioctl(1, IOCTL_WRITE_TRACK, &block) ? "written\n"
                                                        : "not written\n");
}

bool track_written(const std::string &image) {
    std::vector<uint8_t> bytes;
    return read_file_bytes(image, bytes) &&
           bytes.size() >= TRACK_OFFSET + TRACK_BYTES &&
           std::all_of(bytes.begin() + TRACK_OFFSET,
                       bytes.begin() + TRACK_OFFSET + TRACK_BYTES,
                       [](uint8_t b) { return b == FILLER; });
}

PtyOptions pipes_and_a_terminal() {
    PtyOptions options;
    options.in = PtyStream::pipe;
    options.out = PtyStream::pipe;
    options.err = PtyStream::pipe;
    options.environment.push_back("TERM=xterm");
    return options;
}

struct Wait {
    const char *what;
    std::function<int()> wait;
    // Gives the wait what it waits for.
    std::function<bool(PtyProcess &)> answer;
};

const std::vector<Wait> &waits() {
    static const std::vector<Wait> all = {
        {"Return on standard input", [] { return dos_read_stdin_char(); },
         [](PtyProcess &child) { return child.write_stdin("\n"); }},
        {"a key", [] { return static_cast<int>(dos_bios_read_key() & 0xFF); },
         [](PtyProcess &child) { return child.type("y"); }},
    };
    return all;
}

// The sync comes before the wait blocks: it shows before the answer is
// given, and the file holds the track.
TEST(SyncAtWaits, KeptWritesAreSyncedBeforeTheUserIsWaitedFor) {
    for (const Wait &wait : waits()) {
        SCOPED_TRACE(wait.what);
        TempDir dir;
        std::string image = dir.file("disk.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        PtyProcess child;
        ASSERT_TRUE(child.start(pipes_and_a_terminal(), [&] {
            start_and_write(image, saying_sync);
            int answer = wait.wait();
            say(("answer " + std::to_string(answer) + "\n").c_str());
            return 0;
        }));
        ASSERT_TRUE(child.wait_for_stdout("written\nsynced\n", WAIT_SECONDS));
        EXPECT_TRUE(track_written(image));
        ASSERT_TRUE(wait.answer(child));
        PtyExit end = child.wait(WAIT_SECONDS);
        EXPECT_EQ(end.status, 0);
        EXPECT_TRUE(child.stdout_text().starts_with("written\nsynced\nanswer "))
            << child.stdout_text();
        EXPECT_EQ(child.stderr_text(), "");
    }
}

// The pass's last track is synced before its request returns: the prompt
// that follows is shown with the diskette's data on the medium.
TEST(SyncAtWaits, ThePassesLastTrackIsSyncedBeforeThePrompt) {
    TempDir dir;
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(fat_image_make(image, 1440));
    ChildResult run = child_run([&] {
        start_and_write(image, saying_sync, true);
        say("Insert destination diskette in drive A: and press Return");
        dos_exit(0);
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "synced\nwritten\nInsert destination diskette in drive "
                       "A: and press Return");
}

TEST(SyncAtWaits, AFailedSyncIsFatalBeforeTheWait) {
    for (const Wait &wait : waits()) {
        SCOPED_TRACE(wait.what);
        TempDir dir;
        std::string image = dir.file("disk.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        PtyProcess child;
        ASSERT_TRUE(child.start(pipes_and_a_terminal(), [&] {
            start_and_write(image, failing_sync);
            wait.wait();
            say("waited\n");
            return 0;
        }));
        PtyExit end = child.wait(WAIT_SECONDS);
        ASSERT_TRUE(end.ended) << "it waited for the user";
        EXPECT_EQ(end.status, 255);
        EXPECT_EQ(child.stdout_text(), "written\n");
        EXPECT_EQ(child.stderr_text(), std::string("\n") + FAILURE_REPORT);
    }
}

// Finding another diskette in the drive syncs the first one, and a failure
// there is as fatal as at a wait: the request does not go on.
TEST(SyncOnASwap, AFailedSyncIsFatalBeforeTheRequestGoesOn) {
    TempDir dir;
    std::string image = dir.file("disk.img");
    std::string aside = dir.file("first.img");
    ASSERT_TRUE(fat_image_make(image, 1440));
    ChildResult run = child_run([&] {
        start_and_write(image, failing_sync);
        rename(image.c_str(), aside.c_str());
        DeviceParams params{};
        params.special_functions = 0x01;
        dos_generic_ioctl(1, IOCTL_GET_DEVICE_PARAMS, &params);
        say("request done\n");
    });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "written\n");
    EXPECT_EQ(run.err, std::string("\n") + FAILURE_REPORT);
    EXPECT_TRUE(track_written(aside));
}

int ending_handler() {
    return 0;
}

struct Ending {
    const char *way;
    std::function<void()> end;
    int status_when_synced; // -1: death by the signal `signal_number`
    int status_when_failed;
    int signal_number;
    const char *report; // what standard error ends with after a failure
};

TEST(SyncAtExits, EveryWayOutSyncsAndAFailureIsReported) {
    const Ending endings[] = {
        {"normal exit", [] { dos_exit(0); }, 0, 255, 0, FAILURE_REPORT},
        {"exit with an error status", [] { dos_exit(3); }, 3, 3, 0,
         FAILURE_REPORT},
        {"fatal error", [] { host_fatal("Stopped"); }, 255, 255, 0,
         FAILURE_REPORT},
        {"Ctrl-C handler ending the program",
         [] {
             dos_set_ctrl_c_handler(ending_handler);
             host_test_ctrl_c_at_call(1);
             dos_get_extended_error();
         },
         0, 255, 0, FAILURE_REPORT},
        {"SIGTERM",
         [] {
             raise(SIGTERM);
             dos_get_extended_error();
         },
         128 + SIGTERM, 128 + SIGTERM, 0, FAILURE_REPORT},
        {"fatal signal", [] { std::abort(); }, -1, -1, SIGABRT,
         SHORT_FAILURE_REPORT},
    };
    for (const Ending &ending : endings) {
        for (bool fails : {false, true}) {
            SCOPED_TRACE(std::string(ending.way) +
                         (fails ? ", sync failing" : ""));
            TempDir dir;
            std::string image = dir.file("disk.img");
            ASSERT_TRUE(fat_image_make(image, 1440));
            ChildResult run = child_run([&] {
                start_and_write(image, fails ? failing_sync : noting_sync);
                ending.end();
                say("still running\n");
            });
            EXPECT_EQ(run.out, "written\n");
            EXPECT_EQ(run.status, fails ? ending.status_when_failed
                                        : ending.status_when_synced);
            EXPECT_EQ(run.signal, ending.signal_number);
            EXPECT_TRUE(track_written(image));
            if (fails) {
                EXPECT_TRUE(run.err.ends_with(ending.report)) << run.err;
            } else {
                EXPECT_EQ(run.notes, "synced\n");
                EXPECT_EQ(run.err.find("Couldn't write"), std::string::npos)
                    << run.err;
            }
        }
    }
}

} // namespace
