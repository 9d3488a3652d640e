// The host's settings, the drive mapping and the host's own fatal message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "support/child.h"

namespace {

// Runs start-up in a child with FLOPDUP_MEMORY_KB set to `value`, then notes
// how many 1 KB blocks (1008 bytes and a header) the arena gave.
ChildResult start_with_memory(const char *value) {
    // The variable is set in the forked child only, so the parent's environment stays as it was. A
    // block of 1008 bytes and its 16-byte header fill 1 KB, so the count noted equals the arena's
    // size in KB. A fatal start-up never reaches the note, which then stays empty.
    return child_run([value] {
        setenv("FLOPDUP_MEMORY_KB", value, 1);
        host_startup();
        int blocks = 0;
        while (dos_alloc(1008) != nullptr) {
            ++blocks;
        }
        child_note(std::to_string(blocks));
    });
}

TEST(MemorySetting, MalformedValuesAreFatalAndNameTheVariable) {
    // The accepted range is 1 to 1024, written in digits alone: no sign, space or suffix. The long
    // number is too large for any integer type, so it must be refused rather than wrapped or cut.
    // An empty value is an error too, unlike an unset one.
    for (const char *value : {"abc", "5000", "", "-1", "0", " 64", "64k",
                              "1025", "+64", "99999999999999999999999"}) {
        ChildResult run = start_with_memory(value);
        EXPECT_EQ(run.status, 255) << value;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the program's prefix.
        EXPECT_EQ(run.err.rfind("\nFLOPDUP: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("FLOPDUP_MEMORY_KB"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(run.notes, "") << value;
        EXPECT_EQ(run.out, "");
    }
}

TEST(MemorySetting, SizesTheArena) {
    // Besides a middle value, both ends of the accepted range are tried.
    EXPECT_EQ(start_with_memory("64").notes, "64");
    EXPECT_EQ(start_with_memory("1").notes, "1");
    EXPECT_EQ(start_with_memory("1024").notes, "1024");
}

TEST(MemorySetting, UnsetMeans640) {
    ChildResult run = child_run([] {
        unsetenv("FLOPDUP_MEMORY_KB");
        host_startup();
        int blocks = 0;
        while (dos_alloc(1008) != nullptr) {
            ++blocks;
        }
        child_note(std::to_string(blocks));
    });
    EXPECT_EQ(run.notes, "640");
}

// Sets an environment variable for one test and puts it back after.
class ScopedVariable {
  public:
    // A null value removes the variable, while an empty string sets it to empty; the host treats
    // the two differently. The old value is copied because the pointer from getenv may not survive
    // the setenv that follows.
    ScopedVariable(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Runs even when a failed ASSERT leaves the test early. Guards for the same name must end in
    // reverse order, as nested locals do, so that the oldest value is put back last.
    ~ScopedVariable() {
        if (had_) {
            setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    // Tells a variable that was unset from one that was set but empty.
    bool had_ = false;
    std::string old_;
};

TEST(FlagSetting, AcceptsOnAndOffInTheirFormsAndAnyCase) {
    struct Case {
        const char *value;
        bool expected;
    };
    for (Case c : {Case{"on", true}, Case{"ON", true}, Case{"1", true},
                   Case{"Yes", true}, Case{"off", false}, Case{"Off", false},
                   Case{"0", false}, Case{"no", false}}) {
        ScopedVariable verify("FLOPDUP_TEST_FLAG", c.value);
        // The default passed is the opposite of the expected answer, so a value that was ignored
        // would fail the check.
        EXPECT_EQ(host_setting_flag("FLOPDUP_TEST_FLAG", !c.expected),
                  c.expected)
            << c.value;
    }
    // The guards in the loop are gone by now; with the variable unset, the default comes back
    // whichever it is.
    ScopedVariable unset("FLOPDUP_TEST_FLAG", nullptr);
    EXPECT_TRUE(host_setting_flag("FLOPDUP_TEST_FLAG", true));
    EXPECT_FALSE(host_setting_flag("FLOPDUP_TEST_FLAG", false));
}

TEST(FlagSetting, AnythingElseIsFatalAndNamesTheVariable) {
    for (const char *value : {"maybe", "", "onn", "2"}) {
        // A fatal end would take the test program with it, so each value gets its own child; the
        // note would show that the call had returned.
        ChildResult run = child_run([value] {
            setenv("FLOPDUP_VERIFY", value, 1);
            host_setting_flag("FLOPDUP_VERIFY", false);
            child_note("went on");
        });
        EXPECT_EQ(run.status, 255) << value;
        EXPECT_NE(run.err.find("FLOPDUP_VERIFY"), std::string::npos);
        EXPECT_EQ(run.notes, "");
    }
}

void note_exit_handler() {
    child_note("exit handler\n");
}

TEST(HostFatal, PrintsLikeTheProgramAndRunsTheExitHandlers) {
    ChildResult run = child_run([] {
        dos_atexit(note_exit_handler);
        host_fatal("Bad %s", "thing");
    });
    EXPECT_EQ(run.status, 255);
    // The whole text is compared, including the newline before the prefix and the one added after
    // the message.
    EXPECT_EQ(run.err, "\nFLOPDUP: Bad thing\n");
    EXPECT_EQ(run.notes, "exit handler\n");
}

TEST(DriveMapping, DefaultsAndSettings) {
    // Drives A to C are cleared so that the tester's own settings cannot hide the defaults.
    ScopedVariable a("FLOPDUP_DRIVE_A", nullptr);
    ScopedVariable b("FLOPDUP_DRIVE_B", nullptr);
    ScopedVariable c("FLOPDUP_DRIVE_C", nullptr);
    ScopedVariable d("FLOPDUP_DRIVE_D", "/images/d.img");
    ScopedVariable e("FLOPDUP_DRIVE_E", "");
    // Drive C has no setting here and falls back to TMPDIR, or to /tmp when that is unset too.
    ScopedVariable tmpdir("TMPDIR", "/var/tmp");
    EXPECT_STREQ(host_drive_path('A'), "/dev/fd0");
    EXPECT_STREQ(host_drive_path('b'), "/dev/fd1");
    EXPECT_STREQ(host_drive_path('C'), "/var/tmp");
    EXPECT_STREQ(host_drive_path('d'), "/images/d.img");
    EXPECT_EQ(host_drive_path('E'), nullptr); // an empty setting: no drive
    EXPECT_EQ(host_drive_path('Z'), nullptr);
    // Characters that are not letters must give null, not an entry computed from their distance to
    // A.
    EXPECT_EQ(host_drive_path('1'), nullptr);
    EXPECT_EQ(host_drive_path('\0'), nullptr);
    {
        // The inner block limits the removal, and TMPDIR is /var/tmp again after it.
        ScopedVariable no_tmpdir("TMPDIR", nullptr);
        EXPECT_STREQ(host_drive_path('C'), "/tmp");
    }
    // A second guard on the same name: it is destroyed before the first, so drive A goes back to
    // unset and then to the tester's value.
    ScopedVariable mapped_a("FLOPDUP_DRIVE_A", "a.img");
    EXPECT_STREQ(host_drive_path('a'), "a.img");
}

} // namespace
