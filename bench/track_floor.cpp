// The floor of what flopdup's per-track guarantees cost, for `make bench`:
// the system calls the program must make for every track and nothing else.
// Per track one progress line written to standard output (a terminal, where
// the line must show at once), one stat of the image path (the check that
// the file was not replaced mid-pass) and one pread or pwrite of the track
// (so a failure names its track); one fsync per destination after its pass.
// One read pass of SOURCE, then one write pass of each DEST, timed here so
// that process start is left out; the last line is the milliseconds.
// Usage: flopdup_track_floor SOURCE DEST...
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A 1.44 MB diskette: 80 cylinders of 2 heads of 18 sectors of 512 bytes.
constexpr int kCylinders = 80;
constexpr int kHeads = 2;
constexpr size_t kTrackBytes = 18 * 512;

[[noreturn]] void fail(const char *what, const char *path) {
    std::fprintf(stderr, "flopdup_track_floor: %s %s: %s\n", what, path,
                 std::strerror(errno));
    std::exit(1);
}

// One write of the whole line, as the program's unbuffered progress is.
void progress(const char *verb, int cylinder, int head) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "\r%s track %2d, head %d",
                               verb, cylinder, head);
    if (write(STDOUT_FILENO, line, static_cast<size_t>(length)) != length) {
        fail("write", "standard output");
    }
}

void check_path(const char *path) {
    struct stat status;
    if (stat(path, &status) != 0) {
        fail("stat", path);
    }
}

void read_pass(const char *path, unsigned char *store) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open", path);
    }
    for (int cylinder = 0; cylinder < kCylinders; ++cylinder) {
        for (int head = 0; head < kHeads; ++head) {
            progress("Reading", cylinder, head);
            check_path(path);
            off_t slot = cylinder * kHeads + head;
            if (pread(fd, store + slot * kTrackBytes, kTrackBytes,
                      slot * static_cast<off_t>(kTrackBytes)) !=
                static_cast<ssize_t>(kTrackBytes)) {
                fail("pread", path);
            }
        }
    }
    close(fd);
}

void write_pass(const char *path, const unsigned char *store) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open", path);
    }
    for (int cylinder = 0; cylinder < kCylinders; ++cylinder) {
        for (int head = 0; head < kHeads; ++head) {
            progress("Writing", cylinder, head);
            check_path(path);
            off_t slot = cylinder * kHeads + head;
            if (pwrite(fd, store + slot * kTrackBytes, kTrackBytes,
                       slot * static_cast<off_t>(kTrackBytes)) !=
                static_cast<ssize_t>(kTrackBytes)) {
                fail("pwrite", path);
            }
        }
    }
    if (fsync(fd) != 0) {
        fail("fsync", path);
    }
    close(fd);
}

double seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) +
           static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE DEST...\n", argv[0]);
        return 2;
    }
    // The whole store up front, as the program holds every track before
    // the first destination.
    std::vector<unsigned char> store(kCylinders * kHeads * kTrackBytes, 0);
    double start = seconds();
    read_pass(argv[1], store.data());
    for (int i = 2; i < argc; ++i) {
        write_pass(argv[i], store.data());
    }
    double elapsed = seconds() - start;
    std::printf("\n%.3f ms\n", elapsed * 1000);
    return 0;
}
