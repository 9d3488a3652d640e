// One run of the real flopdup binary as a person runs it: a pseudo-terminal
// as its controlling terminal (keys are typed there), standard input a pipe
// for the Returns at the diskette prompts, standard output and standard
// error captured apart, and drive A: an image file in a private directory,
// so that a diskette swap is a rename at the drive's path.
#pragma once

#include <string>
#include <vector>

#include "support/pty.h"
#include "support/temp_dir.h"

// The prompts of a session on drive A:.
inline const std::string SOURCE_PROMPT =
    "Insert source diskette in drive A: and press Return";
inline const std::string QUESTION = "Copy another diskette (Y/N)? ";
// The prompt for destination `number`, 0 when there is one copy only.
std::string destination_prompt(int number);

class Session {
  public:
    Session();

    // Adds "NAME=value" (or "NAME" to remove) to the run's environment.
    void set_env(const std::string &change);
    // Standard output goes to the terminal instead of a pipe, so that it is
    // unbuffered and each progress line shows as it is written; out() and
    // expect_out then look at what the terminal shows. Before start().
    void stdout_to_terminal() {
        stdout_on_terminal_ = true;
    }
    // The program runs as user and group `id` (through setpriv), from a copy
    // of the binary in the private directory, which is the user's from
    // start() on: for a test as root that needs permissions to hold. Before
    // start().
    void run_as(unsigned id) {
        run_as_ = static_cast<int>(id);
    }
    bool start(const std::vector<std::string> &args);

    // Waits until `text` appears on standard output (or error) after the
    // last text waited for there; a bounded wait.
    bool expect_out(const std::string &text, unsigned timeout_seconds = 60);
    bool expect_err(const std::string &text, unsigned timeout_seconds = 60);
    // Which of `texts` comes first after the last text waited for on its
    // stream: `on_err` tells for each whether it is looked for on standard
    // error rather than output. Returns its index, -1 when none comes within
    // the bound or before the program ends.
    int expect_first(const std::vector<std::string> &texts,
                     const std::vector<bool> &on_err,
                     unsigned timeout_seconds = 60);
    // Return on standard input (the answer to a diskette prompt).
    bool press_return();
    // A key on the terminal, once the program reads keys.
    bool press_key(char key);
    // Ctrl-C typed on the terminal.
    bool type_ctrl_c();
    // Waits for the program's end, reading its output meanwhile.
    PtyExit finish(unsigned timeout_seconds = 120);

    // Puts `image` into drive A: (renames it to the drive's path), takes
    // the diskette out again (renames it back to `image`), or drops it.
    bool insert(const std::string &image);
    bool eject(const std::string &image);
    bool eject_and_drop();

    std::string out();
    std::string err();
    // The running program, for its signals and its terminal's mode.
    PtyProcess &process() {
        return process_;
    }

    TempDir dir;
    const std::string drive;    // FLOPDUP_DRIVE_A
    const std::string drive_c;  // FLOPDUP_DRIVE_C, the directory for C:\.
    const std::string temp_dir; // TMPDIR

  private:
    // Standard output as the test sees it: the pipe's or the terminal's.
    const std::string &stdout_seen();

    std::vector<std::string> environment_;
    bool stdout_on_terminal_ = false;
    int run_as_ = -1;
    PtyProcess process_;
    size_t out_seen_ = 0;
    size_t err_seen_ = 0;
};

// Copies the file `from` to `to` (replacing it), keeping nothing else.
bool copy_file(const std::string &from, const std::string &to);
// The names in `directory`, sorted; "." and ".." left out.
std::vector<std::string> directory_entries(const std::string &directory);
// Whether two files hold the same bytes.
bool same_bytes(const std::string &a, const std::string &b);

// A 1.44 MB source diskette labelled `label` in drive A: of `s`, and a run
// with 64 KB of conventional memory and no XMS driver, so that the track
// store spills into a temporary file. Returns the private directory made
// for that file (for -t), "" when the set-up failed.
std::string spilling_source_set_up(Session &s, const std::string &label);

// The built binary under test.
const char *flopdup_binary();
