// The floppy drive kind against a stand-in for the Linux floppy driver: the
// test binary is linked with open, close, fstat and ioctl wrapped (see
// CMakeLists.txt), and one path in the test's directory answers as /dev/fd0
// would, its diskette kept in a regular file. The stand-in keeps the
// driver's rules that matter here: ioctls whose number has bit 40h need a
// descriptor open for writing, and a track is formatted only while exactly
// one descriptor has the drive open.
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>

#include "drive_fixture.h"

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real___open_2(const char *path, int flags);
int __real_close(int fd);
int __real_fstat(int fd, struct stat *status);
int __real_ioctl(int fd, unsigned long request, ...);
}

namespace {

constexpr unsigned FLOPPY_MAJOR = 2;
constexpr unsigned NEEDS_WRITE = 0x40;

struct FakeFloppy {
    std::string path;            // empty: no stand-in
    std::map<int, int> open_fds; // descriptor -> its access mode
    floppy_struct geometry{2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C, nullptr};
};

FakeFloppy fake;

bool is_fake(int fd) {
    return fake.open_fds.count(fd) != 0;
}

int fake_open(const char *path, int flags, mode_t mode) {
    int fd = __real_open(path, flags & ~(O_NONBLOCK | O_DIRECT), mode);
    if (fd >= 0 && !fake.path.empty() && fake.path == path) {
        fake.open_fds[fd] = flags & O_ACCMODE;
    }
    return fd;
}

// FDFMTTRK: the track filled as the driver's format fills it.
int fake_format(int fd, const format_descr &track) {
    const floppy_struct &g = fake.geometry;
    if (track.track >= g.track || track.head >= g.head) {
        errno = EINVAL;
        return -1;
    }
    std::string filler(static_cast<size_t>(g.sect) * 512, '\xF6');
    off_t at =
        static_cast<off_t>((track.track * g.head + track.head) * g.sect) * 512;
    return pwrite(fd, filler.data(), filler.size(), at) ==
                   static_cast<ssize_t>(filler.size())
               ? 0
               : -1;
}

int fake_ioctl(int fd, unsigned long request, void *arg) {
    if ((_IOC_NR(request) & NEEDS_WRITE) != 0 &&
        fake.open_fds[fd] == O_RDONLY) {
        errno = EPERM;
        return -1;
    }
    switch (request) {
    case FDGETPRM:
        *static_cast<floppy_struct *>(arg) = fake.geometry;
        return 0;
    case FDSETPRM:
        fake.geometry = *static_cast<floppy_struct *>(arg);
        return 0;
    case FDGETDRVPRM: {
        floppy_drive_params params{};
        params.cmos = 4; // 1.44 MB
        *static_cast<floppy_drive_params *>(arg) = params;
        return 0;
    }
    case FDFMTBEG:
    case FDFMTEND:
    case FDFLUSH:
        return 0;
    case FDFMTTRK:
        if (fake.open_fds.size() != 1) {
            errno = EBUSY;
            return -1;
        }
        return fake_format(fd, *static_cast<format_descr *>(arg));
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

extern "C" {

int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    return fake_open(path, flags, mode);
}

int __wrap___open_2(const char *path, int flags) {
    return fake_open(path, flags, 0);
}

int __wrap_close(int fd) {
    fake.open_fds.erase(fd);
    return __real_close(fd);
}

int __wrap_fstat(int fd, struct stat *status) {
    int done = __real_fstat(fd, status);
    if (done == 0 && is_fake(fd)) {
        status->st_mode = S_IFBLK | 0660;
        status->st_rdev = makedev(FLOPPY_MAJOR, 0);
    }
    return done;
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *arg = va_arg(arguments, void *);
    va_end(arguments);
    if (is_fake(fd)) {
        return fake_ioctl(fd, request, arg);
    }
    return __real_ioctl(fd, request, arg);
}

} // extern "C"

namespace {

class FloppyDrive : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        fake = FakeFloppy{};
        std::string diskette = dir.file("fd0");
        std::string empty(2880 * 512, '\0');
        int fd = ::open(diskette.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, empty.data(), empty.size()),
                  static_cast<ssize_t>(empty.size()));
        ::close(fd);
        fake.path = diskette;
        map_drive('A', diskette);
    }
    void TearDown() override {
        fake = FakeFloppy{};
        DriveTest::TearDown();
    }
};

TEST_F(FloppyDrive, FormatsATrackThroughTheOneOpenDescriptor) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(standard_bpb(1440))), 1);
    const struct {
        uint16_t head;
        uint16_t cylinder;
    } tracks[] = {{0, 0}, {1, 79}};
    for (const auto &track : tracks) {
        ASSERT_EQ(format_track(DRIVE_A, track.head, track.cylinder), 1)
            << "error " << dos_get_extended_error();
        std::vector<uint8_t> data;
        ASSERT_EQ(
            read_track(DRIVE_A, track.head, track.cylinder, 0, 18, 512, data),
            1);
        EXPECT_EQ(data, std::vector<uint8_t>(18 * 512, 0xF6));
    }
    EXPECT_TRUE(fake.open_fds.empty()) << "a descriptor was left open";
}

} // namespace
