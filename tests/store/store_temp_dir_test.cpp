// Where the track store puts its temporary file: -t, TEMP, TMP and the root
// of drive C, the stored form of the directory, and names already taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sim_xms.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

struct DirCase {
    const char *what;
    const char *temp; // TEMP, null: unset
    const char *tmp;  // TMP, null: unset
    const char *t;    // the -t directory, null: none
    const char *file; // the file's DOS name in the summary line
    const char *host; // where it lies in the tree
};

const DirCase DIR_CASES[] = {
    {"-t wins over TEMP", "D:\\temp", "D:\\tmp", "D:\\opt",
     "D:\\opt\\TMPAA.AAA", "opt/TMPAA.AAA"},
    {"TEMP before TMP", "D:\\temp", "D:\\tmp", nullptr, "D:\\temp\\TMPAA.AAA",
     "temp/TMPAA.AAA"},
    {"TMP when TEMP is unset", nullptr, "D:\\tmp", nullptr,
     "D:\\tmp\\TMPAA.AAA", "tmp/TMPAA.AAA"},
    {"an empty TEMP counts as unset", "", "D:\\tmp", nullptr,
     "D:\\tmp\\TMPAA.AAA", "tmp/TMPAA.AAA"},
    {"neither: the root of drive C", nullptr, nullptr, nullptr, "C:\\TMPAA.AAA",
     "c/TMPAA.AAA"},
    {"TEMP with its backslash", "D:\\temp\\", nullptr, nullptr,
     "D:\\temp\\TMPAA.AAA", "temp/TMPAA.AAA"},
    {"-t with slashes", nullptr, nullptr, "D:/opt/", "D:/opt/\\TMPAA.AAA",
     "opt/TMPAA.AAA"},
    {"-t C: is the root of drive C", "D:\\temp", nullptr, "C:", "C:\\TMPAA.AAA",
     "c/TMPAA.AAA"},
    {"-t empty is the current directory", "D:\\temp", nullptr, "",
     ".\\TMPAA.AAA", "opt/TMPAA.AAA"},
};

class StoreTempDir : public StoreTest {};

TEST_F(StoreTempDir, ChosenFromOptionEnvironmentAndFallback) {
    setup.arena_kb = 0;
    for (const DirCase &c : DIR_CASES) {
        SCOPED_TRACE(c.what);
        fresh_tree();
        std::string opt = d_dir("opt");
        StoreRun result = run([&] {
            sim_xms_no_driver();
            if (c.temp != nullptr) {
                setenv("TEMP", c.temp, 1);
            }
            if (c.tmp != nullptr) {
                setenv("TMP", c.tmp, 1);
            }
            if (chdir(opt.c_str()) != 0) {
                sim_note("chdir failed");
            }
            if (c.t != nullptr) {
                set_temp_dir(c.t);
            }
            store_create(2, 4608);
            sim_note(root.file(c.host) + " " +
                     std::to_string(access(root.file(c.host).c_str(), F_OK)));
        });
        EXPECT_EQ(result.sim.status, 0) << result.sim.err;
        EXPECT_EQ(result.sim.out,
                  std::string("using 0 kb of conventional memory, and 9 kb in "
                              "file ") +
                      c.file + "\n");
        EXPECT_EQ(result.sim.notes, root.file(c.host) + " 0");
        EXPECT_TRUE(result.leftovers.empty());
    }
}

struct StoredDirCase {
    std::string given;
    std::string stored; // empty: refused
};

TEST_F(StoreTempDir, StoredWithOneBackslashOrRefused) {
    const std::string long_dir(69, 'd');
    const StoredDirCase cases[] = {
        {"C:\\", "C:\\"},
        {"C:", "C:\\"},
        {"D:\\opt", "D:\\opt\\"},
        {"D:/opt/", "D:/opt/\\"},
        {"", ".\\"},
        {long_dir, long_dir + "\\"},        // 70 with the backslash
        {long_dir + "\\", long_dir + "\\"}, // 70 already
        {long_dir + "e", ""},               // 71 with the backslash
        {long_dir + "e\\", ""},             // 71
        {std::string(500, 'x'), ""},
    };
    for (const StoredDirCase &c : cases) {
        SCOPED_TRACE(c.given);
        fresh_tree();
        StoreRun result = run([&] {
            set_temp_dir(c.given.c_str());
            sim_note(track_store.temp_dir);
        });
        if (c.stored.empty()) {
            EXPECT_EQ(result.sim.status, 255);
            // A runaway name is shown cut after 80 bytes.
            const std::string shown =
                c.given.size() <= 80 ? c.given : c.given.substr(0, 80) + "...";
            EXPECT_EQ(result.sim.err,
                      "\nFLOPDUP: Temporary directory name too long: " + shown +
                          "\n");
            EXPECT_EQ(result.sim.notes, "");
        } else {
            EXPECT_EQ(result.sim.status, 0) << result.sim.err;
            EXPECT_EQ(result.sim.notes, c.stored);
        }
    }
}

TEST_F(StoreTempDir, LaterOptionReplacesEarlierOne) {
    StoreRun result = run([] {
        set_temp_dir("D:\\temp");
        set_temp_dir("D:\\opt");
        sim_note(track_store.temp_dir);
    });
    EXPECT_EQ(result.sim.notes, "D:\\opt\\");
}

// The environment is asked once: later stores of the run keep the directory.
TEST_F(StoreTempDir, EnvironmentAskedOnceInARun) {
    setup.arena_kb = 0;
    StoreRun result = run([] {
        sim_xms_no_driver();
        setenv("TEMP", "D:\\temp", 1);
        store_create(2, 4608);
        setenv("TEMP", "D:\\tmp", 1);
        store_create(2, 4608);
        sim_note(track_store.temp_name);
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes, "D:\\temp\\TMPAA.AAA");
    EXPECT_TRUE(result.leftovers.empty());
}

// Names that exist in any form, a dangling link among them, are passed
// over and stay as they were; the store takes the first free one.
TEST_F(StoreTempDir, TakenNamesAreLeftAlone) {
    setup.arena_kb = 0;
    std::string c = c_dir();
    ASSERT_EQ(
        symlink((c + "/missing-target").c_str(), (c + "/TMPAA.AAA").c_str()),
        0);
    { std::ofstream(c + "/TMPAA.AAB") << "someone's data"; }
    ASSERT_EQ(mkdir((c + "/TMPAA.AAC").c_str(), 0700), 0);
    StoreRun result = run([] {
        sim_xms_no_driver();
        store_create(2, 4608);
        sim_note(track_store.temp_name);
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes, "C:\\TMPAA.AAD");
    EXPECT_EQ(result.leftovers,
              (std::vector<std::string>{"c/TMPAA.AAA", "c/TMPAA.AAB"}));
    std::ifstream kept(c + "/TMPAA.AAB");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "someone's data");
    EXPECT_EQ(access((c + "/missing-target").c_str(), F_OK), -1);
}

// The file holds a copy of someone's diskette: only its owner may read it.
TEST_F(StoreTempDir, FileIsPrivate) {
    setup.arena_kb = 0;
    StoreRun result = run([] {
        sim_xms_no_driver();
        umask(0);
        store_create(2, 4608);
        struct stat info;
        lstat(store_host_path(track_store.temp_name).c_str(), &info);
        sim_note(std::to_string(info.st_mode & 07777));
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes, std::to_string(0600));
}

} // namespace
