// The e2e session: the real binary under a pseudo-terminal, with the image
// drive, the C: directory and TMPDIR in one private directory per test.
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fat_image.h"

namespace {

// Settings of the user's own shell that would change what a test sees.
const char *const INHERITED_SETTINGS[] = {
    "FLOPDUPCMD",        "TEMP",           "TMP",
    "FLOPDUP_MEMORY_KB", "FLOPDUP_XMS_KB", "FLOPDUP_VERIFY",
    "FLOPDUP_DRIVE_B",
};

// nftw passes its callback no argument of the caller's, so the id travels through this variable;
// owned_by sets it before each walk.
unsigned owner_to_give = 0;

// Changes a symbolic link itself rather than its target. A non-zero result ends the walk at once
// and becomes nftw's own result, so one failure makes owned_by return false.
int give_to_owner(const char *path, const struct stat *, int, FTW *) {
    return lchown(path, owner_to_give, owner_to_give);
}

// Gives `tree` and everything in it to user and group `id`.
bool owned_by(const std::string &tree, unsigned id) {
    owner_to_give = id;
    return nftw(tree.c_str(), give_to_owner, 16, FTW_PHYS) == 0;
}

} // namespace

const char *flopdup_binary() {
    return FLOPDUP_BINARY;
}

// The initialisers call dir.file, which works because dir is declared before the three paths in
// the class. No file is made at the drive's path, so a session begins with an empty drive.
Session::Session()
    : drive(dir.file("drive-a.img")), drive_c(dir.file("c")),
      temp_dir(dir.file("tmp")) {
    mkdir(drive_c.c_str(), 0700);
    mkdir(temp_dir.c_str(), 0700);
    for (const char *name : INHERITED_SETTINGS) {
        // A bare name, without "=", asks for the variable's removal.
        environment_.emplace_back(name);
    }
    environment_.push_back("FLOPDUP_DRIVE_A=" + drive);
    environment_.push_back("FLOPDUP_DRIVE_C=" + drive_c);
    environment_.push_back("TMPDIR=" + temp_dir);
    environment_.push_back("TERM=xterm");
}

void Session::set_env(const std::string &change) {
    environment_.push_back(change);
}

// Copies the collected environment and stream choices into the options, so set_env,
// stdout_to_terminal and run_as have no effect on a run already started.
bool Session::start(const std::vector<std::string> &args) {
    PtyOptions options;
    options.in = PtyStream::pipe;
    options.out = stdout_on_terminal_ ? PtyStream::terminal : PtyStream::pipe;
    options.err = PtyStream::pipe;
    options.controlling_terminal = true;
    options.environment = environment_;
    std::vector<std::string> argv;
    std::string binary = flopdup_binary();
    if (run_as_ >= 0) {
        // A copy of the binary in the directory, since the build tree may
        // be closed to other users (a checkout in root's home).
        binary = dir.file("flopdup");
        // The copy has to exist before owned_by walks the directory, or it would not change hands
        // with the rest. Files a test adds after this keep the test's own owner.
        if (!copy_file(flopdup_binary(), binary) ||
            chmod(binary.c_str(), 0755) != 0 ||
            !owned_by(dir.path(), static_cast<unsigned>(run_as_))) {
            return false;
        }
        const std::string id = std::to_string(run_as_);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                "--"};
    }
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    return process_.start_program(options, argv);
}

// Searches from out_seen_, the offset just past the last match: a 5-character text found at 10
// moves it to 15. On failure the offset stays, so the same output can be searched again.
bool Session::expect_out(const std::string &text, unsigned timeout_seconds) {
    size_t found = std::string::npos;
    bool seen = process_.wait_until(
        [&] {
            found = stdout_seen().find(text, out_seen_);
            return found != std::string::npos;
        },
        timeout_seconds);
    if (seen) {
        out_seen_ = found + text.size();
    }
    return seen;
}

bool Session::expect_err(const std::string &text, unsigned timeout_seconds) {
    size_t found = std::string::npos;
    bool seen = process_.wait_until(
        [&] {
            found = process_.stderr_text().find(text, err_seen_);
            return found != std::string::npos;
        },
        timeout_seconds);
    if (seen) {
        err_seen_ = found + text.size();
    }
    return seen;
}

// `on_err` needs an entry for each text, as it is indexed without a check.
int Session::expect_first(const std::vector<std::string> &texts,
                          const std::vector<bool> &on_err,
                          unsigned timeout_seconds) {
    int first = -1;
    size_t first_at = 0;
    bool seen = process_.wait_until(
        [&] {
            for (size_t i = 0; i < texts.size(); ++i) {
                const std::string &stream =
                    on_err[i] ? process_.stderr_text() : stdout_seen();
                size_t at =
                    stream.find(texts[i], on_err[i] ? err_seen_ : out_seen_);
                if (at != std::string::npos) {
                    first = static_cast<int>(i);
                    first_at = at;
                    return true;
                }
            }
            return false;
        },
        timeout_seconds);
    if (!seen) {
        return -1;
    }
    // Only the matched stream's offset moves; text on the other stream can still be waited for.
    size_t &cursor = on_err[first] ? err_seen_ : out_seen_;
    cursor = first_at + texts[first].size();
    return first;
}

bool Session::press_return() {
    return process_.write_stdin("\n");
}

// In the terminal's ordinary mode a key would sit in the line buffer until Return, hence the wait
// for raw mode first. If that wait fails, nothing is typed.
bool Session::press_key(char key) {
    return process_.wait_for_mode(pty_mode_is_raw) &&
           process_.type(std::string(1, key));
}

bool Session::type_ctrl_c() {
    return process_.type("\x03");
}

PtyExit Session::finish(unsigned timeout_seconds) {
    return process_.wait(timeout_seconds);
}

// rename replaces whatever is at the drive's path, so a diskette still wanted must be ejected
// first.
bool Session::insert(const std::string &image) {
    return std::rename(image.c_str(), drive.c_str()) == 0;
}

bool Session::eject(const std::string &image) {
    return std::rename(drive.c_str(), image.c_str()) == 0;
}

bool Session::eject_and_drop() {
    return std::remove(drive.c_str()) == 0;
}

std::string Session::out() {
    return stdout_seen();
}

// out_seen_ is an offset into whichever text this returns, so the choice must not change during a
// run.
const std::string &Session::stdout_seen() {
    return stdout_on_terminal_ ? process_.terminal_text()
                               : process_.stdout_text();
}

std::string Session::err() {
    return process_.stderr_text();
}

bool copy_file(const std::string &from, const std::string &to) {
    std::vector<uint8_t> bytes;
    return read_file_bytes(from, bytes) && write_file_bytes(to, bytes);
}

// Call it before start(), which reads the settings, and once per session, since mkdir fails if the
// directory exists. source.img stays as an untouched copy to compare the drive with.
std::string spilling_source_set_up(Session &s, const std::string &label) {
    const std::string source = s.dir.file("source.img");
    const std::string spill = s.dir.file("spill");
    if (mkdir(spill.c_str(), 0700) != 0 ||
        !fat_image_make(source, 1440, label) || !copy_file(source, s.drive)) {
        return "";
    }
    s.set_env("FLOPDUP_MEMORY_KB=64");
    s.set_env("FLOPDUP_XMS_KB=0");
    return spill;
}

std::vector<std::string> directory_entries(const std::string &directory) {
    std::vector<std::string> names;
    DIR *listing = opendir(directory.c_str());
    if (listing == nullptr) {
        // Returned as if it were a name, so an unreadable directory cannot pass for an empty one.
        return {"(cannot open " + directory + ")"};
    }
    while (const dirent *entry = readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be read counts as different, even when both are missing.
bool same_bytes(const std::string &a, const std::string &b) {
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    return read_file_bytes(a, first) && read_file_bytes(b, second) &&
           first == second;
}

// The number brings its own trailing space: 0 gives "diskette in drive A:", 2 gives "diskette 2 in
// drive A:".
std::string destination_prompt(int number) {
    return "Insert destination diskette " +
           (number == 0 ? std::string() : std::to_string(number) + " ") +
           "in drive A: and press Return";
}
