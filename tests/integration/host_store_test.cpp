// The track store on the real host layer: the three tiers from the FLOPDUP_*
// settings, exact bytes back, a file without holes, a full disk, and real
// SIGINT and SIGTERM that leave no temporary file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/host.h"
#include "dos/dos.h"
#include "store/store.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace {

// A directory that cannot be opened counts as 0 entries, the same as an empty one, because the
// null stream ends the loop before its first pass.
int entries_in(const std::string &dir) {
    int count = 0;
    DIR *stream = opendir(dir.c_str());
    while (dirent *entry = stream != nullptr ? readdir(stream) : nullptr) {
        count += std::strcmp(entry->d_name, ".") != 0 &&
                 std::strcmp(entry->d_name, "..") != 0;
    }
    if (stream != nullptr) {
        closedir(stream);
    }
    return count;
}

// The bytes depend on `index` alone, since the generator is seeded with it. The round trip can
// therefore make a slot's contents again for comparison instead of keeping a copy of each.
void fill(unsigned char *buffer, unsigned bytes, int index) {
    std::mt19937 bits(static_cast<unsigned>(index) + 1000);
    for (unsigned i = 0; i < bytes; ++i) {
        buffer[i] = static_cast<unsigned char>(bits());
    }
}

// The host as the binary starts it: 64 KB of conventional memory, 100 KB of
// extended memory, drive C: a private directory, no TEMP or TMP.
void start_host(const std::string &drive_c) {
    // The settings go in before host_startup() runs, and replace values inherited from the
    // caller's environment.
    setenv("FLOPDUP_MEMORY_KB", "64", 1);
    setenv("FLOPDUP_XMS_KB", "100", 1);
    setenv("FLOPDUP_DRIVE_C", drive_c.c_str(), 1);
    unsetenv("TEMP");
    unsetenv("TMP");
    host_startup();
}

unsigned char *buffer = nullptr;

// 13 slots in conventional memory besides the buffer, 22 in extended
// memory, 25 in the file.
void make_store() {
    // The buffer is taken first, so it comes out of the 64 KB: 14 blocks of 4608 bytes are 63 KB,
    // and a 15th would not fit, which leaves 13 slots.
    buffer = static_cast<unsigned char *>(dos_alloc(4608));
    store_create(60, 4608);
}

// 13 slots are 58.5 KB, shown as 58; 22 slots are exactly 99 KB; 25 slots are 112.5 KB, shown as
// 113.
const char SUMMARY[] = "using 58 kb of conventional and 99 kb of extended "
                       "memory,\nand 113 kb in file C:\\TMPAA.AAA\n";

TEST(HostStore, AllTiersRoundTripAndTheFileHasNoHoles) {
    TempDir dir;
    std::string drive_c = dir.path();
    ChildResult result = child_run([&] {
        start_host(drive_c);
        make_store();
        struct stat info;
        stat((drive_c + "/TMPAA.AAA").c_str(), &info);
        // st_blocks counts units of 512 bytes, so a file with holes would have fewer allocated
        // bytes than its size. This is measured before the first store_put, so the space must come
        // from making the store.
        child_note(
            "size " + std::to_string(info.st_size) + " allocated " +
            std::to_string(static_cast<long long>(info.st_blocks) * 512 >=
                           info.st_size) +
            "\n");
        // All slots are written before one is read back, so a slot that overlaps another shows up
        // as a mismatch.
        for (int i = 0; i < track_store.slots_used; ++i) {
            fill(buffer, 4608, i);
            store_put(static_cast<int16_t>(i), buffer);
        }
        std::string expected(4608, '\0');
        int bad = 0;
        for (int i = track_store.slots_used - 1; i >= 0; --i) {
            store_get(static_cast<int16_t>(i), buffer);
            fill(reinterpret_cast<unsigned char *>(expected.data()), 4608, i);
            bad += std::memcmp(buffer, expected.data(), 4608) != 0;
        }
        child_note("bad " + std::to_string(bad));
    });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, SUMMARY);
    EXPECT_EQ(result.notes,
              "size " + std::to_string(113 * 1024) + " allocated 1\nbad 0");
    EXPECT_EQ(entries_in(dir.path()), 0);
}

TEST(HostStore, FullDiskReportedWhileTheStoreIsMade) {
    TempDir dir;
    std::string drive_c = dir.path();
    ChildResult result = child_run([&] {
        start_host(drive_c);
        // The default action of SIGXFSZ would kill the child; ignored, it lets the write past the
        // limit fail with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100 KB is less than the 113 KB the file needs, so the limit is met while the file is
        // being made.
        struct rlimit limit = {100 * 1024, 100 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        make_store();
        child_note("created");
    });
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "\nFLOPDUP: Out of disk space in temporary file "
                          "C:\\TMPAA.AAA\n");
    // An empty note shows that make_store() never returned.
    EXPECT_EQ(result.notes, "");
    EXPECT_EQ(entries_in(dir.path()), 0);
}

struct SignalCase {
    int signal_number;
    // The exit status expected of a child that ends by exiting, not by dying of the signal.
    int status;
    const char *err;
};

// A signal while the destination diskettes are written: the file goes.
TEST(HostStore, SignalsWhileTheStoreLivesLeaveNoFile) {
    const SignalCase cases[] = {
        {SIGINT, 0, "\n\nCtrl-C detected\n"},
        {SIGTERM, 128 + SIGTERM, ""},
        {SIGHUP, 128 + SIGHUP, ""},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.signal_number);
        TempDir dir;
        std::string drive_c = dir.path();
        ChildResult result = child_run(
            [&] {
                start_host(drive_c);
                make_store();
                child_note("ready");
                // The loop has no end of its own, so the signal must end the child, and it can
                // land during a read from any tier.
                for (;;) {
                    for (int16_t i = 0; i < track_store.slots_used; ++i) {
                        store_get(i, buffer);
                    }
                }
            },
            {},
            [&c](pid_t pid) {
                // The note comes after make_store(), so the temporary file already exists when the
                // signal is sent.
                if (child_wait_for_notes("ready")) {
                    kill(pid, c.signal_number);
                }
            });
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(entries_in(dir.path()), 0);
    }
}

} // namespace
