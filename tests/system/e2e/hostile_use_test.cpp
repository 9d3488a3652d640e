// The real binary used as a careless or hostile user might: stopped and
// continued at the question (under a real job-control shell, and by the
// signals alone), output that cannot be written, a temporary file that
// cannot be deleted, control bytes and runaway lengths in what it echoes,
// and a directory put where the destination diskette should be.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "session.h"
#include "support/fat_image.h"

namespace {

// The state letter of process `pid` (R, S, T ...), '?' when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size()
               ? '?'
               : text[name_end + 2];
}

// Whether `signal_number` has been taken by process `pid`: neither pending
// nor blocked, as it is while its handler runs.
bool signal_taken(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ULL << (signal_number - 1);
    std::string line;
    bool read_any = false;
    while (std::getline(status, line)) {
        for (const char *field : {"SigPnd:", "ShdPnd:", "SigBlk:"}) {
            if (line.rfind(field, 0) == 0) {
                read_any = true;
                if ((std::stoull(line.substr(std::strlen(field)), nullptr, 16) &
                     bit) != 0) {
                    return false;
                }
            }
        }
    }
    return read_any;
}

// The first child of `parent` found in /proc; -1 for none.
pid_t child_of(pid_t parent) {
    DIR *proc = opendir("/proc");
    pid_t found = -1;
    while (dirent *entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t name_end = text.rfind(')');
        if (name_end == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + name_end + 1, " %c %d", &state, &ppid) ==
                2 &&
            ppid == parent) {
            found = pid;
            break;
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

// A formatted 1.44 MB source in drive A:, at the question after one copy
// written over itself (the drive keeps the source).
void reach_question(Session &s) {
    const std::string source = s.dir.file("source.img");
    ASSERT_TRUE(fat_image_make(source, 1440, "QUESTION"));
    ASSERT_TRUE(copy_file(source, s.drive));
    ASSERT_TRUE(s.start({"a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.process().wait_for_mode(pty_mode_is_raw));
}

// Stopped and continued by the signals alone, with the terminal put back
// in line mode meanwhile as a shell does: the key-reading mode is set again
// and one key answers. A SIGTSTP here does not stop the program at all (its
// process group has no shell to continue it, and the kernel drops the
// stop): the mode stays as it was.
TEST(StopAndContinue, AtTheQuestionOneKeyAnswersAgain) {
    for (const int stop : {SIGSTOP, SIGTSTP}) {
        const std::string label = sigabbrev_np(stop);
        Session s;
        reach_question(s);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        PtyProcess &program = s.process();
        ASSERT_TRUE(program.send_signal(stop));
        if (stop == SIGSTOP) {
            ASSERT_TRUE(program.wait_until(
                [&] { return process_state(program.pid()) == 'T'; }));
            ASSERT_TRUE(program.set_mode(program.initial_mode()));
            ASSERT_TRUE(program.send_signal(SIGCONT));
        } else {
            // The handler puts the user's mode back for the stop that does
            // not come, and then the key-reading mode again: the key is
            // typed after that.
            ASSERT_TRUE(program.wait_until(
                [&] { return signal_taken(program.pid(), SIGTSTP); }));
        }
        EXPECT_TRUE(program.wait_for_mode(pty_mode_is_raw, 10))
            << label << ": " << pty_describe_mode(program.mode());
        ASSERT_TRUE(program.type("n"));
        const PtyExit end = s.finish(20);
        ASSERT_TRUE(end.ended)
            << label << ": the key was not read without Return";
        EXPECT_EQ(end.status, 0) << label;
        EXPECT_EQ(s.err(), "\n" + QUESTION + "n\n") << label;
        EXPECT_EQ(program.terminal_text(), "")
            << label << ": the terminal echoed the key";
        EXPECT_TRUE(pty_same_mode(program.mode(), program.initial_mode()))
            << label;
    }
}

// bash with job control on a pseudo-terminal, flopdup started from it and
// brought to the question, the key-reading mode on.
class ShellAtTheQuestion : public testing::Test {
  protected:
    void SetUp() override {
        const std::string drive = dir.file("drive-a.img");
        ASSERT_TRUE(fat_image_make(drive, 1440, "SHELL"));
        PtyOptions options;
        options.environment = {"FLOPDUPCMD",
                               "TEMP",
                               "TMP",
                               "FLOPDUP_DRIVE_A=" + drive,
                               "FLOPDUP_DRIVE_C=" + dir.path(),
                               "TMPDIR=" + dir.path(),
                               "TERM=xterm",
                               "PS1=shell$ ",
                               "HISTFILE=/dev/null"};
        ASSERT_TRUE(shell.start_program(
            options, {"bash", "--norc", "--noprofile", "-i"}));
        ASSERT_TRUE(shell.wait_for_terminal("shell$ "));
        ASSERT_TRUE(shell.type(std::string(flopdup_binary()) + " a:\r"));
        ASSERT_TRUE(shell.wait_for_terminal(SOURCE_PROMPT));
        ASSERT_TRUE(shell.type("\r"));
        ASSERT_TRUE(shell.wait_for_terminal(destination_prompt(0)));
        ASSERT_TRUE(shell.type("\r"));
        ASSERT_TRUE(shell.wait_for_terminal(QUESTION));
        ASSERT_TRUE(shell.wait_for_mode(pty_mode_is_raw));
        program = child_of(shell.pid());
        ASSERT_GT(program, 0);
        seen = shell.terminal_text().size();
    }
    void TearDown() override {
        shell.wait(10);
    }

    // Waits for `text` on the terminal after what was waited for before.
    bool shows(const std::string &text, unsigned timeout_seconds = 30) {
        return shell.wait_until(
            [&] {
                size_t at = shell.terminal_text().find(text, seen);
                if (at == std::string::npos) {
                    return false;
                }
                seen = at + text.size();
                return true;
            },
            timeout_seconds);
    }

    // The program stopped by a SIGTSTP from elsewhere: the shell says so and
    // prompts.
    void stop_from_elsewhere() {
        ASSERT_EQ(kill(program, SIGTSTP), 0);
        ASSERT_TRUE(shows("Stopped")) << shell.terminal_text();
        ASSERT_TRUE(shows("shell$ ")) << shell.terminal_text();
    }

    // `bg`: the program goes on waiting for its key in the background,
    // neither stopped for the terminal nor ended.
    void continue_in_the_background() {
        ASSERT_TRUE(shell.type("bg\r"));
        ASSERT_TRUE(shows("shell$ ")) << shell.terminal_text();
        ASSERT_TRUE(shell.wait_until([&] {
            return process_state(program) == 'S';
        })) << "state "
            << process_state(program);
        // Long enough for a stop for the terminal to be seen.
        usleep(300000);
        ASSERT_EQ(process_state(program), 'S') << shell.terminal_text();
    }

    // `fg`, then `n` without Return ends the program at once with status 0.
    void answer_after_fg() {
        ASSERT_TRUE(shell.type("fg\r"));
        ASSERT_TRUE(shell.wait_until([&] {
            return process_state(program) == 'S' ||
                   process_state(program) == 'R';
        })) << shell.terminal_text();
        // bash shows the job's command line as it brings it back.
        ASSERT_TRUE(shows(" a:\r\n")) << shell.terminal_text();
        const size_t resumed = seen;
        ASSERT_TRUE(shell.wait_for_mode(pty_mode_is_raw));
        ASSERT_TRUE(shell.type("n"));
        EXPECT_TRUE(shows("shell$ ", 10))
            << "the key was not read without Return: " << shell.terminal_text();
        // The program's own echo of the key, and nothing of the terminal's.
        EXPECT_EQ(shell.terminal_text().substr(resumed, 3), "n\r\n")
            << shell.terminal_text().substr(resumed);
        ASSERT_TRUE(shell.type("echo status=$?\r"));
        EXPECT_TRUE(shows("status=0", 10)) << shell.terminal_text();
        ASSERT_TRUE(shell.type("exit\r"));
    }

    TempDir dir;
    PtyProcess shell;
    pid_t program = -1;
    size_t seen = 0; // of the terminal's text, waited for
};

// SIGTSTP from elsewhere at the question, `fg`, then `n` without Return
// ends the program at once.
TEST_F(ShellAtTheQuestion, StoppedAndBroughtBack) {
    ASSERT_NO_FATAL_FAILURE(stop_from_elsewhere());
    ASSERT_NO_FATAL_FAILURE(answer_after_fg());
}

// Stopped and sent on in the background with `bg`, where the program waits
// for its key without touching the terminal; there a SIGTERM ends it.
TEST_F(ShellAtTheQuestion, EndedInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(stop_from_elsewhere());
    ASSERT_NO_FATAL_FAILURE(continue_in_the_background());
    ASSERT_EQ(kill(program, SIGTERM), 0);
    EXPECT_TRUE(shell.wait_until(
        [&] {
            return process_state(program) == '?' ||
                   process_state(program) == 'Z';
        },
        10))
        << "state " << process_state(program) << ": " << shell.terminal_text();
    // bash tells how the job ended at its next prompt: through the exit
    // path, with 128 + SIGTERM.
    ASSERT_TRUE(shell.type("jobs\r"));
    EXPECT_TRUE(shows("Exit 143", 10)) << shell.terminal_text();
    ASSERT_TRUE(shell.type("exit\r"));
}

// Stopped, sent on in the background with `bg`, and stopped there again:
// the terminal is the shell's then, and the program stops at once without
// touching it (a change of the mode from the background would stop it for
// the terminal instead, and the `fg` after would only stop it once more).
TEST_F(ShellAtTheQuestion, StoppedAgainInTheBackground) {
    ASSERT_NO_FATAL_FAILURE(stop_from_elsewhere());
    ASSERT_NO_FATAL_FAILURE(continue_in_the_background());
    ASSERT_EQ(kill(program, SIGTSTP), 0);
    ASSERT_TRUE(
        shell.wait_until([&] { return process_state(program) == 'T'; }));
    ASSERT_TRUE(shell.type("jobs\r"));
    ASSERT_TRUE(shows("Stopped")) << shell.terminal_text();
    EXPECT_FALSE(shows("(tty output)", 1)) << shell.terminal_text();
    ASSERT_TRUE(shows("shell$ ")) << shell.terminal_text();
    ASSERT_NO_FATAL_FAILURE(answer_after_fg());
}

// What the output of a run is written to, set up in the child before the
// program starts.
struct UnwritableOutput {
    const char *name;
    void (*set_up)();
    std::string reason;
};

void output_to_full_device() {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    close(full);
}

// A pipe whose reader is gone, with SIGPIPE ignored (inherited through
// exec): every write fails with EPIPE.
void output_to_pipe_without_reader() {
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) {
        _exit(99);
    }
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
}

// The usage text (status 0 otherwise) to output that cannot be written: the
// failure is reported and the status is 255.
TEST(UnwritableOutput, IsReportedWithStatus255) {
    const UnwritableOutput cases[] = {
        {"/dev/full", output_to_full_device, "No space left on device"},
        {"a pipe without reader", output_to_pipe_without_reader, "Broken pipe"},
    };
    for (const UnwritableOutput &c : cases) {
        PtyProcess child;
        PtyOptions options;
        options.out = PtyStream::null;
        options.err = PtyStream::pipe;
        options.environment = {"FLOPDUPCMD"};
        ASSERT_TRUE(child.start(options, [&c]() -> int {
            c.set_up();
            execl(flopdup_binary(), flopdup_binary(), "-?",
                  static_cast<char *>(nullptr));
            return 98;
        }));
        const PtyExit end = child.wait();
        ASSERT_TRUE(end.ended) << c.name;
        EXPECT_EQ(end.status, 255) << c.name;
        EXPECT_EQ(child.stderr_text(),
                  "\nFLOPDUP: Couldn't write the output: " + c.reason + "\n")
            << c.name;
    }
}

// The directory of the temporary file made read-only while the file is in
// use: the copy is made, and the user is told which file to delete (status
// 255). Root would delete it anyway, so a test as root runs the program as
// an unprivileged user.
TEST(TemporaryFile, ThatCannotBeDeletedIsNamed) {
    Session s;
    const std::string spill = spilling_source_set_up(s, "LEFT");
    ASSERT_FALSE(spill.empty());
    const std::string source = s.dir.file("source.img");
    if (geteuid() == 0) {
        s.run_as(65534);
    }
    ASSERT_TRUE(s.start({"-p-", "-t", spill, "a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << s.err();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out() << s.err();
    ASSERT_EQ(directory_entries(spill), std::vector<std::string>{"TMPAA.AAA"});
    ASSERT_EQ(chmod(spill.c_str(), 0500), 0);
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    chmod(spill.c_str(), 0700);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Couldn't delete the temporary file " +
                           spill +
                           "/TMPAA.AAA: Permission denied; delete it by "
                           "hand\n");
    EXPECT_TRUE(same_bytes(s.drive, source));
}

struct EchoCase {
    std::vector<std::string> environment;
    std::vector<std::string> args;
    std::string shown;          // in the output or the fatal message
    bool at_the_source = false; // the message comes after the source prompt
};

// What the program echoes of its input shows control bytes escaped and is
// cut to a bound; nothing of the input reaches the terminal raw.
TEST(EchoedInput, ShowsControlBytesEscapedAndLongNamesCut) {
    const std::string long_dir(5000, 'd');
    const EchoCase cases[] = {
        {{}, {"-x\x1b[2J", "a:"}, "Unknown option: -x\\x1B[2J  -"},
        {{"FLOPDUPCMD=-b -\x1b]0;title\x07"},
         {"a:"},
         "Unknown option: -\\x1B]0;title\\x07  -"},
        {{"FLOPDUP_MEMORY_KB=6\x1b[1A4"},
         {"a:"},
         "Bad setting FLOPDUP_MEMORY_KB=\"6\\x1B[1A4\""},
        {{"FLOPDUP_VERIFY=" + std::string(5000, 'v')},
         {"a:"},
         "Bad setting FLOPDUP_VERIFY=\"" + std::string(64, 'v') + "...\""},
        {{"TEMP=" + long_dir, "FLOPDUP_MEMORY_KB=64", "FLOPDUP_XMS_KB=0"},
         {"a:"},
         "Temporary directory name too long: " + std::string(80, 'd') + "...\n",
         true},
        {{"FLOPDUP_MEMORY_KB=64", "FLOPDUP_XMS_KB=0"},
         {"-t", "/nowhere/\x1b[5m", "a:"},
         "Couldn't open temporary file /nowhere/\\x1B[5m\\TMPAA.AAA\n",
         true},
    };
    for (const EchoCase &c : cases) {
        Session s;
        ASSERT_TRUE(fat_image_make(s.drive, 1440, "ECHO"));
        for (const std::string &change : c.environment) {
            s.set_env(change);
        }
        ASSERT_TRUE(s.start(c.args));
        if (c.at_the_source) {
            ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << s.err();
            ASSERT_TRUE(s.press_return());
        }
        const PtyExit end = s.finish();
        const std::string label = c.shown.substr(0, 40);
        ASSERT_TRUE(end.ended) << label;
        EXPECT_EQ(end.status, 255) << label;
        const std::string all = s.out() + s.err();
        EXPECT_NE(all.find(c.shown), std::string::npos) << all;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_LT(all.size(), 1000u) << label;
    }
}

// A directory in the drive's place at the destination prompt is a fixed
// disk: refused with the geometry check's message (and a line saying it is
// a fixed disk), and nothing is written
// into it; with formatting asked for, the layout cannot be installed.
TEST(FixedDisk, AsTheDestinationIsRefusedUntouched) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"a:"},
         "Incompatible diskette types\nThe source diskette is 1440 KB (80 "
         "cylinders, 2 heads, 18 sectors a track), the destination a fixed "
         "disk, which is never written"},
        {{"-f", "a:"}, "Couldn't set drive-info"},
    };
    for (const auto &c : cases) {
        Session s;
        const std::string source = s.dir.file("source.img");
        ASSERT_TRUE(fat_image_make(source, 1440, "FIXED"));
        ASSERT_TRUE(copy_file(source, s.drive));
        ASSERT_TRUE(s.start(c.args));
        ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
        ASSERT_TRUE(s.press_return());
        ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
        ASSERT_TRUE(s.eject(source));
        ASSERT_EQ(mkdir(s.drive.c_str(), 0700), 0);
        ASSERT_TRUE(s.press_return());
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended) << c.message;
        EXPECT_EQ(end.status, 255) << c.message;
        EXPECT_EQ(s.err(), "\nFLOPDUP: " + c.message + "\n");
        EXPECT_EQ(directory_entries(s.drive), std::vector<std::string>{});
    }
}

} // namespace
