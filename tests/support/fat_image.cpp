// FAT12 diskette images for tests through mkfs.fat, mtools and fsck.fat,
// each run with posix_spawn and an argument vector.
#include "fat_image.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "diskettes.h"
#include "temp_dir.h"

// Makes, fills, lists, reads and checks FAT12 images by running command-line tools on them. The
// image functions build an argument vector and pass it to run_tool, which finds the program, fixes
// its environment, and returns its exit status or -1. No shell is involved, so spaces and special
// characters in paths need no quoting. File contents travel through a scratch directory, since
// mcopy works on host files, with read_file_bytes and write_file_bytes at the host end.
extern char **environ;

namespace {

// The sbin directories are searched explicitly because an ordinary user's PATH often lacks them. A
// name found nowhere is returned unchanged and left to the PATH search of posix_spawnp.
std::string tool_path(const std::string &name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string candidate = dir + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return name;
}

std::vector<std::string> tool_environment() {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // Inherited settings are removed before the fixed ones are added, so that each variable
        // occurs once and the caller's value cannot win.
        if (text.rfind("MTOOLS_SKIP_CHECK=", 0) != 0 &&
            text.rfind("MTOOLSRC=", 0) != 0) {
            env.push_back(text);
        }
    }
    // No drive letter checks, and no user's mtools configuration.
    env.push_back("MTOOLS_SKIP_CHECK=1");
    env.push_back("MTOOLSRC=/dev/null");
    return env;
}

// The result points into `texts`, which must stay alive and unchanged until the spawn. The closing
// null pointer is how the new program finds the end of the list.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> result;
    for (std::string &text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

int run_tool(const std::vector<std::string> &argv, std::string *output) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<std::string> args = argv;
    args[0] = tool_path(argv[0]);
    std::vector<std::string> env = tool_environment();
    std::vector<char *> arg_pointers = pointers(args);
    std::vector<char *> env_pointers = pointers(env);

    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's own descriptors out of the tool. The copy made on descriptor 1
    // below does not carry the flag and stays open.
    if (output != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that asks a question gets end of file instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, arg_pointers[0], &actions, nullptr,
                               arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // Must come before the reading: while the parent holds a writing end, read never reports
        // end of file.
        close(pipe_fds[1]);
        if (spawned == 0) {
            char chunk[4096];
            ssize_t got;
            // The output is drained before the wait, because a tool that fills the pipe would
            // block and never end.
            while ((got = read(pipe_fds[0], chunk, sizeof chunk)) != 0) {
                if (got < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    break;
                }
                // Appends, so whatever the caller's string already held is kept.
                output->append(chunk, static_cast<size_t>(got));
            }
        }
        close(pipe_fds[0]);
    }
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A tool killed by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool fat_image_make(const std::string &image, unsigned kilobytes,
                    const std::string &label) {
    // mkfs.fat with -C creates the image itself and refuses a file that already exists.
    unlink(image.c_str());
    std::vector<std::string> argv = {"mkfs.fat", "-C", "-F", "12"};
    // A standard size is given its exact DOS layout, for 1440 KB "-g 2/18 -M 0xF0 -r 224 -s 1".
    // For other sizes mkfs.fat chooses these values itself.
    if (const DisketteFormat *format = diskette_format(kilobytes)) {
        char media[8];
        std::snprintf(media, sizeof media, "0x%02X", format->media_descriptor);
        argv.insert(argv.end(),
                    {"-g",
                     std::to_string(format->heads) + "/" +
                         std::to_string(format->sectors_per_track),
                     "-M", media, "-r", std::to_string(format->root_entries),
                     "-s", std::to_string(format->cluster_sectors)});
    }
    if (!label.empty()) {
        argv.insert(argv.end(), {"-n", label});
    }
    // The positional arguments go last: the image, then its size in KB.
    argv.insert(argv.end(), {image, std::to_string(kilobytes)});
    return run_tool(argv) == 0;
}

bool fat_image_put_file(const std::string &image, const std::string &host_file,
                        const std::string &dos_name) {
    // -o replaces an existing file without asking. The "::" prefix names the image given with -i
    // instead of a drive letter.
    return run_tool({"mcopy", "-o", "-i", image, host_file, "::" + dos_name}) ==
           0;
}

bool fat_image_put(const std::string &image, const std::string &dos_name,
                   const std::vector<uint8_t> &bytes) {
    TempDir scratch;
    std::string host_file = scratch.file("content");
    return write_file_bytes(host_file, bytes) &&
           fat_image_put_file(image, host_file, dos_name);
}

bool fat_image_mkdir(const std::string &image, const std::string &dos_name) {
    return run_tool({"mmd", "-i", image, "::" + dos_name}) == 0;
}

std::vector<std::string> fat_image_list(const std::string &image, bool *ok) {
    std::string text;
    // -b: bare names with full paths; -/: recursively.
    int status = run_tool({"mdir", "-b", "-/", "-i", image, "::"}, &text);
    // When the tool fails, the list may be empty or incomplete, and only `ok` tells that apart
    // from an image without files.
    if (ok != nullptr) {
        *ok = status == 0;
    }
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    // Sorted, so that tests do not depend on the order of the directory entries.
    std::sort(names.begin(), names.end());
    return names;
}

bool fat_image_get(const std::string &image, const std::string &dos_name,
                   std::vector<uint8_t> &bytes) {
    TempDir scratch;
    std::string host_file = scratch.file("content");
    // If mcopy fails, the host file is not read and `bytes` keeps its old content.
    return run_tool({"mcopy", "-n", "-i", image, "::" + dos_name, host_file}) ==
               0 &&
           read_file_bytes(host_file, bytes);
}

bool fat_image_check(const std::string &image) {
    // -n only checks and never writes to the image. Status 0 means that no errors were found.
    return run_tool({"fsck.fat", "-n", image}) == 0;
}

bool read_file_bytes(const std::string &path, std::vector<uint8_t> &bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Cleared only once the file is open, so a missing file leaves `bytes` as it was. A read error
    // later returns false with the part read so far.
    bytes.clear();
    uint8_t chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            close(fd);
            return got == 0;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

bool write_file_bytes(const std::string &path,
                      const std::vector<uint8_t> &bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    return close(fd) == 0;
}
