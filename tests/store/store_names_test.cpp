// The temporary file's name: the order of the candidates, a name that
// another process takes between the look and the creation, and a directory
// where every name is taken. Get File Attributes is replaced here by a
// stand-in that plays those other processes; the rest is the real host.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "base/host.h"
#include "dos/dos.h"
#include "files/file_names.h"
#include "sim_xms.h"
#include "store/store.h"
#include "store_fixture.h"

namespace {

enum class Names {
    AS_ON_DISK,      // what the directory holds
    TAKEN_MEANWHILE, // the first two free names are taken just after the look
    ALL_TAKEN,       // every name exists
};

Names names = Names::AS_ON_DISK;
int names_taken_meanwhile = 0;
unsigned long looks = 0;
std::string looked_at; // the first candidates and the last one

} // namespace

int dos_get_file_attributes(const char *name, uint16_t *attributes) {
    ++looks;
    if (looks <= 3 || looks == 27) {
        looked_at += std::string(name) + " ";
    }
    if (names == Names::ALL_TAKEN) {
        *attributes = 0x20;
        return 1;
    }
    host_service_entry();
    std::string path;
    struct stat info;
    if (host_file_path(name, path) && lstat(path.c_str(), &info) == 0) {
        *attributes = 0x20;
        return 1;
    }
    if (names == Names::TAKEN_MEANWHILE && names_taken_meanwhile < 2) {
        ++names_taken_meanwhile;
        std::ofstream(path) << "another process\n";
    }
    host_set_error(DOS_ERROR_FILE_NOT_FOUND);
    return 0;
}

namespace {

class StoreNames : public StoreTest {};

TEST_F(StoreNames, NameTakenMeanwhileMovesTheSearchOn) {
    setup.arena_kb = 0;
    StoreRun result = run([] {
        sim_xms_no_driver();
        names = Names::TAKEN_MEANWHILE;
        store_create(2, 4608);
        sim_note(looked_at + "-> " + track_store.temp_name);
    });
    EXPECT_EQ(result.sim.status, 0) << result.sim.err;
    EXPECT_EQ(result.sim.notes,
              "C:\\TMPAA.AAA C:\\TMPAA.AAB C:\\TMPAA.AAC -> C:\\TMPAA.AAC");
    // The other process's files are neither truncated nor deleted.
    EXPECT_EQ(result.leftovers,
              (std::vector<std::string>{"c/TMPAA.AAA", "c/TMPAA.AAB"}));
    for (const char *name : {"/TMPAA.AAA", "/TMPAA.AAB"}) {
        std::ifstream file(c_dir() + name);
        std::string text;
        std::getline(file, text);
        EXPECT_EQ(text, "another process") << name;
    }
}

TEST_F(StoreNames, EveryNameTakenIsFatalAndCreatesNothing) {
    setup.arena_kb = 20;
    StoreRun result = run([] {
        sim_xms_driver(0x0300, 100);
        names = Names::ALL_TAKEN;
        dos_atexit([] { sim_note(looked_at + std::to_string(looks)); });
        store_create(30, 4608);
    });
    EXPECT_EQ(result.sim.status, 255);
    EXPECT_EQ(result.sim.err,
              "\nFLOPDUP: No unused temporary file name in C:\\\n");
    // All 26 to the fifth candidates, in alphabetical order.
    EXPECT_EQ(result.sim.notes, "C:\\TMPAA.AAA C:\\TMPAA.AAB C:\\TMPAA.AAC "
                                "C:\\TMPAA.ABA 11881376");
    EXPECT_TRUE(result.leftovers.empty());
    EXPECT_EQ(result.xms_blocks_left, 0);
}

} // namespace
