// Fault injection at the host's system calls, linked into a test build of
// the binary through the seam of the system calls (syscall_seam.h): each
// call of the host libraries comes here first, and the plan in FLOPDUP_FAULTS
// makes the Nth call of a kind on a path fail with a chosen errno, return
// short, or meet a file swapped in just before it. What fired, and how many
// calls each rule saw, goes to FLOPDUP_FAULTS_LOG. syscall_faults.h describes
// the plan.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "syscall_seam.h"

namespace {

enum class Action { fail, short_count, lie, link_victim, replace };

struct Rule {
    std::string kind;
    std::string filter; // a part of the path; empty: any
    long nth;           // 0: only count
    Action action;
    int error_number;
    std::string victim; // for link_victim
    long seen = 0;
};

struct ErrnoName {
    const char *name;
    int value;
};

const ErrnoName ERRNO_NAMES[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EINTR", EINTR},
    {"EAGAIN", EAGAIN}, {"ENXIO", ENXIO},   {"EROFS", EROFS},
    {"EFBIG", EFBIG},   {"EACCES", EACCES}, {"ENOMEM", ENOMEM},
    {"EBADF", EBADF},   {"EMFILE", EMFILE}, {"ENOENT", ENOENT},
    {"EDQUOT", EDQUOT}, {"ENODEV", ENODEV}, {"ENOMEDIUM", ENOMEDIUM},
    {"EEXIST", EEXIST},
};

constexpr int MAX_FD = 1024;

class Plan {
  public:
    Plan() {
        if (const char *log = std::getenv("FLOPDUP_FAULTS_LOG")) {
            log_path_ = log;
        }
        if (const char *text = std::getenv("FLOPDUP_FAULTS")) {
            parse(text);
        }
    }

    // How many calls each rule saw.
    void write_counts() {
        for (size_t i = 0; i < rules_.size(); ++i) {
            note("count " + std::to_string(i) + " " +
                 std::to_string(rules_[i].seen) + "\n");
        }
    }

    // The rule that fires for this call of `kind` (or `also`, a narrower
    // name of the same call) on `path`, or null.
    Rule *fires(const char *kind, const std::string &path,
                const char *also = "") {
        Rule *firing = nullptr;
        for (size_t i = 0; i < rules_.size(); ++i) {
            Rule &rule = rules_[i];
            if ((rule.kind != kind && rule.kind != also) ||
                path.find(rule.filter) == std::string::npos) {
                continue;
            }
            ++rule.seen;
            if (firing == nullptr && rule.seen == rule.nth) {
                firing = &rule;
                note("fired " + std::to_string(i) + "\n");
            }
        }
        return firing;
    }

    void opened(int fd, const char *path) {
        if (fd >= 0 && fd < MAX_FD) {
            paths_[fd] = path;
        }
    }
    void closed(int fd) {
        if (fd >= 0 && fd < MAX_FD) {
            paths_[fd].clear();
        }
    }
    // The path `fd` was opened with; for one made otherwise (a duplicate),
    // what the kernel says it is now.
    std::string path_of(int fd) const {
        if (fd >= 0 && fd < MAX_FD && !paths_[fd].empty()) {
            return paths_[fd];
        }
        char link_path[64];
        std::snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", fd);
        char target[4096];
        ssize_t length = readlink(link_path, target, sizeof target);
        return length > 0 ? std::string(target, static_cast<size_t>(length))
                          : std::string();
    }

  private:
    void parse(const std::string &text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            parse_rule(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // kind,filter,nth,action
    void parse_rule(const std::string &text) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos) {
                bad(text);
            }
            fields.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
        fields.push_back(text.substr(start));
        Rule rule;
        rule.kind = fields[0];
        rule.filter = fields[1];
        rule.nth = std::strtol(fields[2].c_str(), nullptr, 10);
        const std::string &action = fields[3];
        if (action == "short") {
            rule.action = Action::short_count;
        } else if (action == "lie") {
            rule.action = Action::lie;
        } else if (action == "replace") {
            rule.action = Action::replace;
        } else if (action.rfind("link=", 0) == 0) {
            rule.action = Action::link_victim;
            rule.victim = action.substr(5);
        } else {
            rule.action = Action::fail;
            rule.error_number = 0;
            for (const ErrnoName &name : ERRNO_NAMES) {
                if (action == name.name) {
                    rule.error_number = name.value;
                }
            }
            if (rule.error_number == 0) {
                bad(text);
            }
        }
        rules_.push_back(rule);
    }

    [[noreturn]] void bad(const std::string &text) {
        std::fprintf(stderr, "FLOPDUP_FAULTS: bad rule \"%s\"\n", text.c_str());
        std::_Exit(250);
    }

    void note(const std::string &line) {
        if (log_path_.empty()) {
            return;
        }
        int fd = real_syscalls.open(
            log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t ignored = real_syscalls.write(fd, line.data(), line.size());
            (void)ignored;
            real_syscalls.close(fd);
        }
    }

    std::string log_path_;
    std::vector<Rule> rules_;
    std::string paths_[MAX_FD];
};

void write_counts_at_exit();

// Made at the first wrapped call and never destroyed: calls made by exit
// handlers that run after the counts are written still find it.
Plan &plan() {
    static Plan *the_plan = [] {
        Plan *made = new Plan;
        std::atexit(write_counts_at_exit);
        return made;
    }();
    return *the_plan;
}

void write_counts_at_exit() {
    plan().write_counts();
}

// What a swap does to `path` before the call goes on: a hard link to the
// victim in its place, or the file moved to `path`.moved and a stranger's
// file made at the name.
void swap_file(const Rule &rule, const char *path) {
    if (rule.action == Action::link_victim) {
        real_syscalls.unlink(path);
        if (link(rule.victim.c_str(), path) != 0) {
            std::_Exit(251);
        }
    } else {
        std::string moved = std::string(path) + ".moved";
        rename(path, moved.c_str());
        int fd = real_syscalls.open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
        static const char stranger[] = "a file of another program\n";
        ssize_t ignored =
            real_syscalls.write(fd, stranger, sizeof stranger - 1);
        (void)ignored;
        real_syscalls.close(fd);
    }
}

// For calls that only fail: -1 with the rule's errno when it fires.
template <typename Call>
auto fail_or(const char *kind, const std::string &path, Call call)
    -> decltype(call()) {
    Rule *rule = plan().fires(kind, path);
    if (rule != nullptr && rule->action == Action::fail) {
        errno = rule->error_number;
        return -1;
    }
    return call();
}

// For transfers: a failure, half of the count (at least one byte), or the
// whole count reported with nothing moved.
template <typename Call>
ssize_t transfer(const char *kind, int fd, size_t count, Call call) {
    Rule *rule = plan().fires(kind, plan().path_of(fd));
    if (rule != nullptr && rule->action == Action::fail) {
        errno = rule->error_number;
        return -1;
    }
    if (rule != nullptr && rule->action == Action::lie) {
        return static_cast<ssize_t>(count);
    }
    if (rule != nullptr && rule->action == Action::short_count && count > 1) {
        return call(count / 2);
    }
    return call(count);
}

// For calls on a path: a failure, or a swap just before the call.
template <typename Call>
auto on_path(const char *kind, const char *path, Call call,
             const char *also = "") -> decltype(call()) {
    Rule *rule = plan().fires(kind, path != nullptr ? path : "", also);
    if (rule != nullptr && rule->action == Action::fail) {
        errno = rule->error_number;
        return -1;
    }
    if (rule != nullptr && (rule->action == Action::link_victim ||
                            rule->action == Action::replace)) {
        swap_file(*rule, path);
    }
    return call();
}

int faulty_open(const char *path, int flags, mode_t mode) {
    int fd = on_path(
        "open", path, [&] { return real_syscalls.open(path, flags, mode); },
        (flags & O_ACCMODE) != O_RDONLY ? "open-write" : "");
    plan().opened(fd, path);
    return fd;
}

int faulty_close(int fd) {
    std::string path = plan().path_of(fd);
    plan().closed(fd);
    Rule *rule = plan().fires("close", path);
    int result = real_syscalls.close(fd);
    if (rule != nullptr && rule->action == Action::fail) {
        // The descriptor is gone all the same, as Linux has it.
        errno = rule->error_number;
        return -1;
    }
    return result;
}

ssize_t faulty_read(int fd, void *buffer, size_t count) {
    return transfer("read", fd, count, [&](size_t n) {
        return real_syscalls.read(fd, buffer, n);
    });
}

ssize_t faulty_write(int fd, const void *buffer, size_t count) {
    return transfer("write", fd, count, [&](size_t n) {
        return real_syscalls.write(fd, buffer, n);
    });
}

ssize_t faulty_pread(int fd, void *buffer, size_t count, off_t offset) {
    return transfer("pread", fd, count, [&](size_t n) {
        return real_syscalls.pread(fd, buffer, n, offset);
    });
}

ssize_t faulty_pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    return transfer("pwrite", fd, count, [&](size_t n) {
        return real_syscalls.pwrite(fd, buffer, n, offset);
    });
}

int faulty_fstat(int fd, struct stat *status) {
    return fail_or("fstat", plan().path_of(fd),
                   [&] { return real_syscalls.fstat(fd, status); });
}

int faulty_stat(const char *path, struct stat *status) {
    return on_path("stat", path,
                   [&] { return real_syscalls.stat(path, status); });
}

int faulty_lstat(const char *path, struct stat *status) {
    return on_path("lstat", path,
                   [&] { return real_syscalls.lstat(path, status); });
}

int faulty_fsync(int fd) {
    return fail_or("fsync", plan().path_of(fd),
                   [&] { return real_syscalls.fsync(fd); });
}

int faulty_ftruncate(int fd, off_t length) {
    return fail_or("ftruncate", plan().path_of(fd),
                   [&] { return real_syscalls.ftruncate(fd, length); });
}

// posix_fallocate reports its error as its result, not in errno.
int faulty_posix_fallocate(int fd, off_t offset, off_t length) {
    Rule *rule = plan().fires("posix_fallocate", plan().path_of(fd));
    if (rule != nullptr && rule->action == Action::fail) {
        return rule->error_number;
    }
    return real_syscalls.posix_fallocate(fd, offset, length);
}

int faulty_unlink(const char *path) {
    return on_path("unlink", path, [&] { return real_syscalls.unlink(path); });
}

int faulty_ppoll(pollfd *fds, nfds_t count, const timespec *timeout,
                 const sigset_t *mask) {
    std::string path = count > 0 ? plan().path_of(fds[0].fd) : "";
    return fail_or("ppoll", path, [&] {
        return real_syscalls.ppoll(fds, count, timeout, mask);
    });
}

int faulty_tcgetattr(int fd, termios *mode) {
    return fail_or("tcgetattr", plan().path_of(fd),
                   [&] { return real_syscalls.tcgetattr(fd, mode); });
}

int faulty_tcsetattr(int fd, int when, const termios *mode) {
    return fail_or("tcsetattr", plan().path_of(fd),
                   [&] { return real_syscalls.tcsetattr(fd, when, mode); });
}

int faulty_fstatvfs(int fd, struct statvfs *status) {
    return fail_or("fstatvfs", plan().path_of(fd),
                   [&] { return real_syscalls.fstatvfs(fd, status); });
}

// The plan acts on every call of the binary.
struct Installed {
    Installed() {
        syscalls = SyscallTable{.open = faulty_open,
                                .close = faulty_close,
                                .read = faulty_read,
                                .write = faulty_write,
                                .pread = faulty_pread,
                                .pwrite = faulty_pwrite,
                                .fstat = faulty_fstat,
                                .stat = faulty_stat,
                                .lstat = faulty_lstat,
                                .fsync = faulty_fsync,
                                .ftruncate = faulty_ftruncate,
                                .posix_fallocate = faulty_posix_fallocate,
                                .unlink = faulty_unlink,
                                .ppoll = faulty_ppoll,
                                .tcgetattr = faulty_tcgetattr,
                                .tcsetattr = faulty_tcsetattr,
                                .fstatvfs = faulty_fstatvfs};
    }
} installed;

} // namespace
