// A table of system-call faults over the image drive, the temporary file
// and the console, each run through the fault-injecting binary in a whole
// copy session (source prompt, destination prompt, the track question
// answered with a retry, the write-protect wait with Return, N at the end).
// Whatever the fault, the run ends in a correct copy, a clear message and
// status 255, or the track question; never a wrong copy reported as done, never
// a file left behind, the source never changed, the terminal's mode put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "session.h"
#include "support/diskettes.h"
#include "support/fat_image.h"
#include "syscall_faults.h"

namespace {

const std::string DESTINATION_PROMPT = destination_prompt(0);
const std::string TRACK_QUESTION = "Abort, ";
const std::string WRITE_PROTECTED = "write protected. Remove protection and "
                                    "press Return to continue";

// The parts of paths that the rules aim at.
const char *const IMAGE = "drive-a.img";
const char *const TEMP = "TMPAA.AAA";
const char *const TTY = "/dev/tty";

// Which call of its kind a case hits, counted in a run without faults.
constexpr long FIRST = -1;
constexpr long MIDDLE = -2;
constexpr long LAST = -3;
constexpr long TENTH_FROM_END = -4;

enum class Outcome {
    copy,         // status 0, the destination the source's copy
    question,     // the track question, answered R; then a correct copy
    protect_wait, // the write-protect wait, Return; then a correct copy
    fatal,        // status 255 with the message
};

struct FaultCase {
    const char *kind;
    const char *filter;
    long nth; // FIRST, MIDDLE, LAST, TENTH_FROM_END or a number
    const char *action;
    Outcome outcome;
    const char *message; // part of standard error for `fatal`
};

// The destination: a formatted diskette of the source's geometry, or an
// empty file (unknown media, formatted on the way).
enum class Destination { used, blank };

// What one session did.
struct SessionRun {
    PtyExit end;
    std::string out;
    std::string err;
    int track_questions = 0;
    int protect_waits = 0;
    bool asked_another = false;
    bool mode_put_back = false;
    std::string log;
    std::vector<std::string> spill_left;
    std::map<std::string, std::string> spill_texts; // name: bytes
    std::string victim_text;
    bool source_kept = false;
    bool copy_exact = false;
};

std::string read_text(const std::string &path) {
    std::vector<uint8_t> bytes;
    if (!read_file_bytes(path, bytes)) {
        return "";
    }
    return std::string(bytes.begin(), bytes.end());
}

// One copy session with `plan` in force; "VICTIM" in it stands for a file
// of someone else's outside the temporary directory. With `interruption`
// set, the track question and the write-protect wait get that signal
// instead of an answer.
SessionRun run_session(std::string plan, Destination destination,
                       const std::vector<std::string> &switches = {},
                       int interruption = 0) {
    Session s;
    const std::string source = s.dir.file("source.img");
    const std::string original = s.dir.file("original.img");
    const std::string target = s.dir.file("target.img");
    const std::string spill = s.dir.file("spill");
    const std::string log = s.dir.file("faults.log");
    mkdir(spill.c_str(), 0700);
    EXPECT_TRUE(fat_image_make(original, 1440, "FAULTS"));
    EXPECT_TRUE(fat_image_put(original, "DATA.BIN", pattern(1100000, 3)));
    EXPECT_TRUE(copy_file(original, s.drive));
    if (destination == Destination::used) {
        EXPECT_TRUE(fat_image_make(target, 1440, "OLD"));
        EXPECT_TRUE(fat_image_put(target, "OLD.BIN", pattern(300000, 9)));
    } else {
        EXPECT_TRUE(write_file_bytes(target, {}));
    }
    const std::string victim = s.dir.file("victim");
    EXPECT_TRUE(write_file_bytes(victim, {'v', 'i', 'c', 't', 'i', 'm'}));
    for (size_t at; (at = plan.find("VICTIM")) != std::string::npos;) {
        plan.replace(at, 6, victim);
    }
    s.set_env("FLOPDUP_MEMORY_KB=64");
    s.set_env("FLOPDUP_XMS_KB=0");
    s.set_env(std::string(FAULTS_PLAN) + "=" + plan);
    s.set_env(std::string(FAULTS_LOG) + "=" + log);

    SessionRun run;
    std::vector<std::string> args = switches;
    args.insert(args.end(), {"-t", spill, "a:"});
    EXPECT_TRUE(s.start(args));
    bool swapped = false;
    for (;;) {
        int seen = s.expect_first({SOURCE_PROMPT, DESTINATION_PROMPT, QUESTION,
                                   TRACK_QUESTION, WRITE_PROTECTED},
                                  {false, false, true, true, false});
        if (seen == 0) {
            s.press_return();
        } else if (seen == 1) {
            if (!swapped) {
                s.eject(source);
                s.insert(target);
                swapped = true;
            }
            s.press_return();
        } else if (seen == 2) {
            run.asked_another = true;
            s.press_key('n');
        } else if (seen == 3) {
            ++run.track_questions;
            if (interruption != 0) {
                s.process().wait_for_mode(pty_mode_is_raw);
                s.process().send_signal(interruption);
            } else {
                s.press_key(run.track_questions < 4 ? 'r' : 'a');
            }
        } else if (seen == 4) {
            ++run.protect_waits;
            if (interruption != 0) {
                s.process().send_signal(interruption);
            } else {
                s.press_return();
            }
        } else {
            break;
        }
    }
    run.end = s.finish();
    run.out = s.out();
    run.err = s.err();
    run.mode_put_back =
        pty_same_mode(s.process().mode(), s.process().initial_mode());
    run.log = read_text(log);
    run.spill_left = directory_entries(spill);
    for (const std::string &name : run.spill_left) {
        run.spill_texts[name] = read_text(spill + "/" + name);
    }
    run.victim_text = read_text(victim);
    run.source_kept = same_bytes(swapped ? source : s.drive, original);
    run.copy_exact = swapped && same_bytes(s.drive, original);
    return run;
}

// The calls each (kind, filter) of `cases` sees in a run without faults.
std::map<std::string, long> census(const std::vector<FaultCase> &cases,
                                   Destination destination,
                                   const std::vector<std::string> &switches) {
    std::vector<std::string> keys;
    std::string plan;
    for (const FaultCase &c : cases) {
        std::string key = std::string(c.kind) + "," + c.filter;
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            plan += (keys.empty() ? "" : ";") + key + ",0,EIO";
            keys.push_back(key);
        }
    }
    SessionRun run = run_session(plan, destination, switches);
    EXPECT_EQ(run.end.status, 0) << run.err;
    EXPECT_TRUE(run.copy_exact);
    std::map<std::string, long> counts;
    std::istringstream lines(run.log);
    std::string word;
    size_t index = 0;
    long count = 0;
    while (lines >> word >> index >> count) {
        if (word == "count" && index < keys.size()) {
            counts[keys[index]] = count;
        }
    }
    return counts;
}

std::string describe(const FaultCase &c, long nth) {
    return std::string(c.kind) + " on " + (*c.filter ? c.filter : "anything") +
           ", call " + std::to_string(nth) + ": " + c.action;
}

// Runs every case of `cases` and checks what every run must hold and what
// each case expects.
void run_table(const std::vector<FaultCase> &cases, Destination destination,
               const std::vector<std::string> &switches = {}) {
    std::map<std::string, long> counts = census(cases, destination, switches);
    for (const FaultCase &c : cases) {
        long seen = counts[std::string(c.kind) + "," + c.filter];
        long nth = c.nth == FIRST            ? 1
                   : c.nth == MIDDLE         ? (seen + 1) / 2
                   : c.nth == LAST           ? seen
                   : c.nth == TENTH_FROM_END ? seen - 9
                                             : c.nth;
        const std::string label = describe(c, nth);
        ASSERT_GE(seen, nth) << label << ": the call is not made that often";
        ASSERT_GT(nth, 0) << label << ": the call is never made";
        SessionRun run =
            run_session(std::string(c.kind) + "," + c.filter + "," +
                            std::to_string(nth) + "," + c.action,
                        destination, switches);

        ASSERT_TRUE(run.end.ended) << label << "\n" << run.out << run.err;
        EXPECT_NE(run.log.find("fired 0\n"), std::string::npos)
            << label << ": the fault was never injected";
        EXPECT_EQ(run.spill_left, std::vector<std::string>{})
            << label << ": a file was left behind";
        EXPECT_TRUE(run.source_kept) << label << ": the source was changed";
        EXPECT_TRUE(run.mode_put_back) << label;
        EXPECT_TRUE(run.end.status == 0 || run.end.status == 255)
            << label << ": status " << run.end.status << ", signal "
            << run.end.signal;
        if (run.end.status == 0) {
            EXPECT_TRUE(run.copy_exact)
                << label << ": a wrong copy reported as done";
        }
        if (run.end.status == 255) {
            EXPECT_NE(run.err.find("\nFLOPDUP: "), std::string::npos)
                << label << ": " << run.err;
        }

        switch (c.outcome) {
        case Outcome::copy:
            EXPECT_EQ(run.end.status, 0) << label << ": " << run.err;
            EXPECT_EQ(run.track_questions, 0) << label << ": " << run.err;
            break;
        case Outcome::question:
            EXPECT_EQ(run.end.status, 0) << label << ": " << run.err;
            EXPECT_EQ(run.track_questions, 1) << label << ": " << run.err;
            break;
        case Outcome::protect_wait:
            EXPECT_EQ(run.end.status, 0) << label << ": " << run.err;
            EXPECT_EQ(run.protect_waits, 1) << label << ": " << run.out;
            EXPECT_EQ(run.track_questions, 0) << label << ": " << run.err;
            break;
        case Outcome::fatal:
            EXPECT_EQ(run.end.status, 255) << label;
            EXPECT_NE(run.err.find(c.message), std::string::npos)
                << label << ": " << run.err;
            break;
        }
    }
}

TEST(SystemCallFaults, OnTheImageDrive) {
    run_table(
        {
            {"open", IMAGE, FIRST, "EIO", Outcome::fatal, "FLOPDUP: "},
            // The first read is of the source's boot sector: unreadable,
            // not unformatted.
            {"pread", IMAGE, FIRST, "EIO", Outcome::fatal,
             ", an image file): the diskette could not be read: "
             "Input/output error\n"},
            {"pread", IMAGE, MIDDLE, "EIO", Outcome::question, ""},
            // The last read is of the destination's boot sector: a diskette
            // that cannot be read is DOS's general failure, and formatted.
            {"pread", IMAGE, LAST, "EIO", Outcome::copy, ""},
            {"pread", IMAGE, MIDDLE, "short", Outcome::copy, ""},
            {"pread", IMAGE, MIDDLE, "EINTR", Outcome::copy, ""},
            {"pwrite", IMAGE, FIRST, "EIO", Outcome::question, ""},
            {"pwrite", IMAGE, MIDDLE, "ENOSPC", Outcome::question, ""},
            {"pwrite", IMAGE, LAST, "EIO", Outcome::question, ""},
            {"pwrite", IMAGE, MIDDLE, "short", Outcome::copy, ""},
            {"fstat", IMAGE, FIRST, "EIO", Outcome::fatal, "FLOPDUP: "},
            {"fstat", IMAGE, LAST, "EIO", Outcome::question, ""},
            // A destination that cannot be opened for writing is a
            // write-protected diskette: the user is asked to free it.
            {"open-write", IMAGE, FIRST, "EROFS", Outcome::protect_wait, ""},
            {"open-write", IMAGE, FIRST, "EACCES", Outcome::protect_wait, ""},
            {"open-write", IMAGE, FIRST, "EIO", Outcome::question, ""},
            {"fsync", IMAGE, FIRST, "EIO", Outcome::fatal,
             "Couldn't write the diskette in drive A: to its medium"},
        },
        Destination::used);
}

TEST(SystemCallFaults, OnTheImageDriveWhileFormatting) {
    run_table(
        {
            {"ftruncate", IMAGE, FIRST, "EIO", Outcome::question, ""},
            {"ftruncate", IMAGE, FIRST, "EFBIG", Outcome::question, ""},
            {"pwrite", IMAGE, MIDDLE, "EIO", Outcome::question, ""},
        },
        Destination::blank);
}

// With -v every track is read back and compared: a write that reported
// success but never reached the file is caught, and so is a failed read back.
TEST(SystemCallFaults, OnTheImageDriveWithVerify) {
    run_table(
        {
            {"pwrite", IMAGE, FIRST, "lie", Outcome::question, ""},
            {"pwrite", IMAGE, MIDDLE, "lie", Outcome::question, ""},
            // Late in the write pass: a verify's read.
            {"pread", IMAGE, TENTH_FROM_END, "EIO", Outcome::question, ""},
        },
        Destination::used, {"-v"});
}

TEST(SystemCallFaults, OnTheTemporaryFile) {
    run_table(
        {
            {"lstat", TEMP, FIRST, "EIO", Outcome::copy, ""},
            {"open", TEMP, FIRST, "EEXIST", Outcome::copy, ""},
            {"open", TEMP, FIRST, "EACCES", Outcome::fatal,
             "Couldn't open temporary file"},
            {"fstat", TEMP, FIRST, "EIO", Outcome::fatal,
             "Couldn't open temporary file"},
            {"posix_fallocate", TEMP, FIRST, "ENOSPC", Outcome::fatal,
             "Out of disk space in temporary file"},
            {"pwrite", TEMP, FIRST, "ENOSPC", Outcome::fatal,
             "Out of disk space in temporary file"},
            {"close", TEMP, FIRST, "EIO", Outcome::fatal,
             "Out of disk space in temporary file"},
            {"open", TEMP, 2, "EIO", Outcome::fatal,
             "Couldn't open temporary file"},
            {"pwrite", TEMP, MIDDLE, "EIO", Outcome::fatal,
             "Error writing to temporary file"},
            {"pwrite", TEMP, LAST, "ENOSPC", Outcome::fatal,
             "Error writing to temporary file"},
            {"pwrite", TEMP, MIDDLE, "short", Outcome::copy, ""},
            {"pwrite", TEMP, MIDDLE, "EINTR", Outcome::copy, ""},
            {"pread", TEMP, FIRST, "EIO", Outcome::fatal,
             "Error reading from temporary file"},
            {"pread", TEMP, LAST, "EIO", Outcome::fatal,
             "Error reading from temporary file"},
            {"pread", TEMP, MIDDLE, "short", Outcome::copy, ""},
        },
        Destination::used);
}

TEST(SystemCallFaults, OnTheConsole) {
    run_table(
        {
            {"open", TTY, FIRST, "ENXIO", Outcome::fatal, "No keyboard"},
            {"read", TTY, FIRST, "EIO", Outcome::fatal, "No keyboard"},
            {"read", TTY, FIRST, "EINTR", Outcome::copy, ""},
            {"read", TTY, FIRST, "EAGAIN", Outcome::copy, ""},
            {"ppoll", TTY, FIRST, "EINTR", Outcome::copy, ""},
            {"ppoll", TTY, FIRST, "ENOMEM", Outcome::copy, ""},
            // The wait for Return on standard input, a pipe here.
            {"ppoll", "pipe:", FIRST, "EINTR", Outcome::copy, ""},
            {"ppoll", "pipe:", 2, "EINTR", Outcome::copy, ""},
        },
        Destination::used);
}

// Someone who may rename files in the temporary directory swaps a hard
// link to a file of theirs in between the creation and the second open: the
// open is refused, nothing is written into that file, and the link is left
// to its maker.
TEST(TemporaryFileSwaps, AHardLinkSwappedInIsNeitherWrittenNorDeleted) {
    SessionRun run = run_session(std::string("open,") + TEMP + ",2,link=VICTIM",
                                 Destination::used);
    ASSERT_TRUE(run.end.ended);
    EXPECT_NE(run.log.find("fired 0\n"), std::string::npos);
    EXPECT_EQ(run.end.status, 255);
    EXPECT_NE(run.err.find("Couldn't open temporary file"), std::string::npos)
        << run.err;
    EXPECT_TRUE(run.victim_text == "victim") << "the other file was written";
    ASSERT_EQ(run.spill_left, std::vector<std::string>{TEMP});
    EXPECT_TRUE(run.spill_texts[TEMP] == "victim") << "the link was written";
    EXPECT_TRUE(run.source_kept);
    EXPECT_TRUE(run.mode_put_back);
}

// The file moved away and another program's file put at its name before
// the end (just before the release looks at what stands there; between that
// look and the deletion no POSIX call can close the gap): the copy is made,
// and that file survives the release.
TEST(TemporaryFileSwaps, AFileReplacedBeforeTheDeletionIsNotDeleted) {
    SessionRun run = run_session(std::string("lstat,") + TEMP + ",2,replace",
                                 Destination::used);
    ASSERT_TRUE(run.end.ended);
    EXPECT_NE(run.log.find("fired 0\n"), std::string::npos);
    EXPECT_EQ(run.end.status, 0) << run.err;
    EXPECT_TRUE(run.copy_exact);
    ASSERT_EQ(run.spill_left,
              (std::vector<std::string>{TEMP, std::string(TEMP) + ".moved"}));
    EXPECT_TRUE(run.spill_texts[TEMP] == "a file of another program\n")
        << "the other program's file was changed";
    EXPECT_TRUE(run.source_kept);
}

// Two faults in one run: the track question while the temporary file
// lives, and then the keyboard fails (or is gone) under it. The fatal path
// still deletes the file and puts the terminal back.
TEST(SystemCallFaults, TheKeyboardFailingAtTheTrackQuestion) {
    for (const char *keyboard :
         {"read,/dev/tty,1,EIO", "open,/dev/tty,1,ENXIO"}) {
        SessionRun run =
            run_session(std::string("pwrite,") + IMAGE + ",80,EIO;" + keyboard,
                        Destination::used);
        ASSERT_TRUE(run.end.ended) << keyboard;
        EXPECT_NE(run.log.find("fired 0\n"), std::string::npos) << keyboard;
        EXPECT_NE(run.log.find("fired 1\n"), std::string::npos) << keyboard;
        EXPECT_EQ(run.end.status, 255) << keyboard;
        EXPECT_NE(run.err.find("Error writing track 39."), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("FLOPDUP: No keyboard"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.spill_left, std::vector<std::string>{}) << keyboard;
        EXPECT_TRUE(run.source_kept) << keyboard;
        EXPECT_TRUE(run.mode_put_back) << keyboard;
    }
}

// The prompts that only a fault brings: the track question (a key read,
// the terminal raw) and the write-protect wait (a wait for Return), each
// interrupted while the temporary file lives. Ctrl-C ends through the
// store's handler with 0, the others with 128 + the signal; nothing is left.
TEST(PromptsOfFaults, AnInterruptionThereLeavesNothingBehind) {
    const struct {
        const char *plan;
        const char *prompt;
    } prompts[] = {
        {"pwrite,drive-a.img,80,EIO", "track question"},
        {"open-write,drive-a.img,1,EROFS", "write-protect wait"},
    };
    for (const auto &prompt : prompts) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            const std::string label = std::string(sigabbrev_np(signal_number)) +
                                      " at the " + prompt.prompt;
            SessionRun run =
                run_session(prompt.plan, Destination::used, {}, signal_number);
            ASSERT_TRUE(run.end.ended) << label;
            EXPECT_EQ(run.track_questions + run.protect_waits, 1) << label;
            EXPECT_EQ(run.end.status,
                      signal_number == SIGINT ? 0 : 128 + signal_number)
                << label << ": " << run.err;
            EXPECT_EQ(run.spill_left, std::vector<std::string>{}) << label;
            EXPECT_TRUE(run.source_kept) << label;
            EXPECT_TRUE(run.mode_put_back) << label;
        }
    }
}

} // namespace
