// What the track store's tests share: a private directory tree standing for
// drives C: and D:, a run of the store on a fresh simulated machine, and
// looks at what the store holds from inside the child.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim.h"
#include "support/diskettes.h" // fill_pattern, slot i gets tag i
#include "support/temp_dir.h"

struct StoreRun {
    SimRun sim;
    int xms_blocks_left;                // sim_xms_blocks_left after the run
    std::vector<std::string> leftovers; // files left anywhere in the tree
};

// The tree: <root>/c is drive C: (the last fallback of the temporary
// directory), <root> itself is drive D: with the folders temp, tmp and opt.
class StoreTest : public ::testing::Test {
  protected:
    StoreTest();

    std::string c_dir() const;
    std::string d_dir(const std::string &folder) const;

    // Empties the tree again, for the next case of a table.
    void fresh_tree();

    // Runs `body` in a child with TEMP and TMP unset (the body may set them)
    // and the drive letters above; `setup` as the test left it.
    StoreRun run(const std::function<void()> &body);

    TempDir root;
    SimSetup setup;
};

// From inside the child.

// "memory/xms/file" counts of the slots of the live store.
std::string store_kinds();
// The host path of a DOS name; the size of that file, -1 when there is none.
std::string store_host_path(const char *dos_name);
long store_file_size(const char *dos_name);
// The ordinary names in a host directory, sorted, joined by ' '.
std::string store_listing(const std::string &dir);
