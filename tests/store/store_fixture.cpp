// The shared fixture of the track store's tests.
#include "store_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "files/file_names.h"
#include "sim_xms.h"
#include "store/store.h"

namespace {

// Walks `dir` depth first and appends each entry that is not a directory, named relative to the
// starting directory: with `prefix` "c/" a file TMPAA.AAA becomes "c/TMPAA.AAA". Directories add
// no entry of their own, so empty ones go unseen, and a `dir` that can't be opened adds nothing.
void list_files(const std::string &dir, const std::string &prefix,
                std::vector<std::string> &found) {
    DIR *stream = opendir(dir.c_str());
    if (stream == nullptr) {
        return;
    }
    while (dirent *entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = dir + "/" + name;
        struct stat info;
        // lstat does not follow links, so a link to a directory is listed by name instead of
        // entered, and a dangling link is listed too.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            list_files(path, prefix + name + "/", found);
        } else {
            found.push_back(prefix + name);
        }
    }
    closedir(stream);
    // readdir promises no order. Nested calls share `found`, so the outermost sort, which runs
    // last, settles the order of the whole list.
    std::sort(found.begin(), found.end());
}

} // namespace

StoreTest::StoreTest() {
    fresh_tree();
}

void StoreTest::fresh_tree() {
    for (const char *folder : {"c", "temp", "tmp", "opt"}) {
        std::string path = root.path() + "/" + folder;
        remove_tree(path);
        mkdir(path.c_str(), 0700);
    }
}

std::string StoreTest::c_dir() const {
    return root.path() + "/c";
}

std::string StoreTest::d_dir(const std::string &folder) const {
    return root.path() + "/" + folder;
}

StoreRun StoreTest::run(const std::function<void()> &body) {
    std::string drive_c = c_dir();
    std::string drive_d = root.path();
    sim_xms_blocks_left(); // nothing of an earlier run counts
    StoreRun result;
    // The environment changes happen inside the child, so they don't carry over into the test
    // process or the next run.
    result.sim = sim_run(setup, [&] {
        setenv("FLOPDUP_DRIVE_C", drive_c.c_str(), 1);
        setenv("FLOPDUP_DRIVE_D", drive_d.c_str(), 1);
        unsetenv("TEMP");
        unsetenv("TMP");
        body();
    });
    result.xms_blocks_left = sim_xms_blocks_left();
    list_files(root.path(), "", result.leftovers);
    return result;
}

std::string store_kinds() {
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < track_store.slots_used; ++i) {
        int kind = track_store.slots[i].kind;
        // A kind outside 0 to 2 is counted in the last place, which keeps the index within the
        // array.
        counts[kind >= 0 && kind <= 2 ? kind : 2]++;
    }
    return std::to_string(counts[0]) + "/" + std::to_string(counts[1]) + "/" +
           std::to_string(counts[2]);
}

std::string store_host_path(const char *dos_name) {
    std::string path;
    return host_file_path(dos_name, path) ? path : std::string();
}

// The size is that of the name itself: for a symbolic link, the link and not its target.
long store_file_size(const char *dos_name) {
    struct stat info;
    std::string path = store_host_path(dos_name);
    if (path.empty() || lstat(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<long>(info.st_size);
}

std::string store_listing(const std::string &dir) {
    std::vector<std::string> found;
    list_files(dir, "", found);
    std::string joined;
    for (const std::string &name : found) {
        // The separator goes before every name but the first, so an empty directory gives an empty
        // string.
        joined += (joined.empty() ? "" : " ") + name;
    }
    return joined;
}
