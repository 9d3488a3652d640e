// The program entry on the simulated machine: banner, usage test, the
// order of the option sources, the DOS verify state and drive selection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "frontend/entry.h"
#include "frontend/options.h"
#include "sim.h"

namespace {

using Words = std::vector<std::string>;

const std::string BANNER = "FLOPDUP v2.0\n\n";

const std::string USAGE =
    "Copies entire diskettes in one drive, eventually using Extended Memory "
    "(XMS)\n"
    "and harddisk space for buffering to avoid diskswapping.\n"
    "\n"
    "Usage: FLOPDUP [options] drive\n"
    "\n"
    "       Switch options:\n"
    "         -b   Beep for new diskette, and at end of program.\n"
    "         -f   Format destination diskettes.\n"
    "         -p   Prompt for another source diskette. On by default.\n"
    "         -v   Verify after write. Default is as set by DOS' VERIFY.\n"
    "\n"
    "       Other options:\n"
    "         -n   Number of copies. Default is 1 copy (-n1).\n"
    "         -t   Directory for temporary file.\n"
    "         -i   Image file to read the source diskette from.\n"
    "         -o   Image file to save the source diskette to.\n"
    "\n"
    "If no temporary directory is given, the one given in environment "
    "variable\n"
    "TEMP or TMP is used. If none of these exists, C:\\ is used.\n"
    "\n"
    "Switch options may be followed by a - to disable the option.\n"
    "Put favourite options in the environment variable FLOPDUPCMD.\n"
    "\n";

// What the copy loop shows first for a drive: its prompt. The simulated
// machine has no drives here, so the Return after it ends the run with the
// drive request's message.
std::string source_prompt(char letter) {
    return std::string("Insert source diskette in drive ") + letter +
           ": and press Return";
}
const std::string NO_SUCH_DRIVE = "\nFLOPDUP: Couldn't get drive info\n";

void note_options_at_exit() {
    char line[128];
    std::snprintf(line, sizeof line, "copies=%d beep=%u verify=%u",
                  options.copies, options.beep_enabled, options.verify_enabled);
    sim_note(line);
}

// flopdup_main on `words`, with FLOPDUPCMD as given (null: unset), the DOS
// verify flag and one Return on standard input. The settings are noted
// however the run ends.
SimRun run_main(const Words &words, const char *env = nullptr,
                uint8_t verify_flag = 0) {
    SimSetup setup;
    setup.verify_flag = verify_flag;
    setup.stdin_text = "\n";
    return sim_run(setup, [&] {
        if (env == nullptr) {
            unsetenv("FLOPDUPCMD");
        } else {
            setenv("FLOPDUPCMD", env, 1);
        }
        std::atexit(note_options_at_exit);
        Words texts = words;
        std::vector<char *> argv{const_cast<char *>("flopdup")};
        for (std::string &text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        std::exit(flopdup_main(static_cast<int>(argv.size() - 1), argv.data()));
    });
}

std::string label_of(const Words &words) {
    std::string label = "flopdup";
    for (const std::string &word : words) {
        label += " [" + word + "]";
    }
    return label;
}

TEST(Entry, PrintsTheUsageTextForAHelpRequestBeforeAnythingElse) {
    const Words usage_requests[] = {
        {},
        {"-?"},
        {"/?"},
        {"-h"},
        {"/h"},
        // A help request wins over bad options and drives.
        {"-f", "-?", "a:", "b:"},
        {"-x", "-n", "-h"},
        // As Linux tools take it.
        {"--help"},
        {"-f", "a:", "--help", "--version"},
    };
    for (const Words &words : usage_requests) {
        // A FLOPDUPCMD that would be refused is not even read.
        const SimRun run = run_main(words, "a: -x");
        EXPECT_EQ(run.status, 0) << label_of(words);
        EXPECT_EQ(run.out, BANNER + USAGE) << label_of(words);
        EXPECT_EQ(run.err, "") << label_of(words);
    }
}

// The banner is the version; nothing after it is looked at.
TEST(Entry, VersionRequestShowsTheBannerOnly) {
    for (const Words &words :
         {Words{"--version"}, Words{"-x", "--version", "a:", "b:"}}) {
        const SimRun run = run_main(words, "a: -x");
        EXPECT_EQ(run.status, 0) << label_of(words);
        EXPECT_EQ(run.out, BANNER) << label_of(words);
        EXPECT_EQ(run.err, "") << label_of(words);
    }
}

TEST(Entry, TheUsageTextIsTheUsageFunctionsOutput) {
    const SimRun run = sim_run({}, [] { print_usage(); });
    EXPECT_EQ(run.out, USAGE);
}

struct FailCase {
    Words words;
    std::string out;     // after the banner
    std::string message; // of the fatal error
};

std::string unknown_line(const std::string &word) {
    return "Unknown option: " + word + "  -  Type FLOPDUP -? for help\r\n";
}

TEST(Entry, EveryRefusalOfTheCommandLineEndsWithStatus255) {
    const FailCase cases[] = {
        {{"-H"}, unknown_line("-H"), "Can't continue"},
        {{"-help"}, unknown_line("-help"), "Can't continue"},
        {{"-h-", "a:"}, unknown_line("-h-"), "Can't continue"},
        // -h- is the first match for "h" and hides the later -h.
        {{"-h-", "-h"},
         unknown_line("-h-") + unknown_line("-h"),
         "Can't continue"},
        {{"-f"}, "", "No drive specified"},
        {{"a:", "-"}, "", "Only one drive should be specified"},
        {{"-", "a:"}, "", "Illegal drive"},
        {{"A:", "B:"}, "", "Only one drive should be specified"},
        {{"A:", "-5"}, "", "Only one drive should be specified"},
        // The first word is examined first, a second one not at all.
        {{"x", "A:"}, "", "Illegal drive"},
        {{"A:", "x", "y"}, "", "Only one drive should be specified"},
        {{"A"}, "", "Illegal drive"},
        {{"A:\\"}, "", "Illegal drive"},
        {{"AB:"}, "", "Illegal drive"},
        {{"1:"}, "", "Illegal drive"},
        {{"@:"}, "", "Illegal drive"},
        {{"[:"}, "", "Illegal drive"},
        {{":"}, "", "Illegal drive"},
        {{""}, "", "Illegal drive"},
        {{"-"}, "", "Illegal drive"},
        {{"-5"}, "", "Illegal drive"},
        {{"-t"}, "", "Temporary directory expected after -t"},
        {{"-n", "a:"}, "", "Number of copies expected after -n"},
        {{"a:", "-n"}, "", "Number of copies expected after -n"},
        {{"-n-1", "a:"}, "", "Number of copies expected after -n"},
    };
    for (const FailCase &c : cases) {
        const SimRun run = run_main(c.words);
        EXPECT_EQ(run.status, 255) << label_of(c.words);
        EXPECT_EQ(run.out, BANNER + c.out) << label_of(c.words);
        EXPECT_EQ(run.err, "\nFLOPDUP: " + c.message + "\n")
            << label_of(c.words);
    }
}

TEST(Entry, FLOPDUPCMDIsReadOnlyWhenThereAreWords) {
    SimRun run = run_main({"a:"}, "a:");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, BANNER);
    EXPECT_EQ(run.err, "\nFLOPDUP: Only options allowed in FLOPDUPCMD\n");

    std::string twenty;
    for (int i = 0; i < 20; ++i) {
        twenty += "-5 ";
    }
    run = run_main({"a:"}, twenty.c_str());
    EXPECT_EQ(run.err, "\nFLOPDUP: Too many arguments in FLOPDUPCMD\n");
}

struct DriveCase {
    Words words;
    char letter;
};

TEST(Entry, HandsTheOneDriveToTheCopyLoop) {
    const DriveCase cases[] = {
        {{"a:"}, 'A'},
        {{"A:"}, 'A'},
        {{"b:"}, 'B'},
        {{"z:"}, 'Z'},
        {{"Z:"}, 'Z'},
        {{"-b", "c:", "-f"}, 'C'},
        {{"-n", "2", "y:"}, 'Y'},
    };
    for (const DriveCase &c : cases) {
        const SimRun run = run_main(c.words);
        EXPECT_EQ(run.out, BANNER + source_prompt(c.letter))
            << label_of(c.words);
        EXPECT_EQ(run.err, NO_SUCH_DRIVE) << label_of(c.words);
        EXPECT_EQ(run.status, 255) << label_of(c.words);
    }
}

struct VerifyCase {
    uint8_t dos_verify;
    const char *env;
    Words words;
    const char *settings;
};

// Each source overrides the earlier ones: defaults, DOS, FLOPDUPCMD, the
// command line.
TEST(Entry, SettingsComeFromDosThenFLOPDUPCMDThenTheCommandLine) {
    const VerifyCase cases[] = {
        {0, nullptr, {"a:"}, "copies=1 beep=0 verify=0"},
        {1, nullptr, {"a:"}, "copies=1 beep=0 verify=1"},
        {0, "-v", {"a:"}, "copies=1 beep=0 verify=1"},
        {1, "-v-", {"a:"}, "copies=1 beep=0 verify=0"},
        {1, nullptr, {"-v-", "a:"}, "copies=1 beep=0 verify=0"},
        {0, nullptr, {"a:", "-v"}, "copies=1 beep=0 verify=1"},
        {0, "-v", {"-v-", "a:"}, "copies=1 beep=0 verify=0"},
        {1, "-v-", {"-v", "a:"}, "copies=1 beep=0 verify=1"},
        {0, "-n3 -b", {"a:"}, "copies=3 beep=1 verify=0"},
        {0, "-n3 -b", {"-n", "7", "-b-", "a:"}, "copies=7 beep=0 verify=0"},
    };
    for (const VerifyCase &c : cases) {
        const SimRun run = run_main(c.words, c.env, c.dos_verify);
        EXPECT_EQ(run.notes, c.settings)
            << "DOS verify " << int(c.dos_verify) << ", FLOPDUPCMD "
            << (c.env ? c.env : "(unset)") << ", " << label_of(c.words);
        EXPECT_EQ(run.err, NO_SUCH_DRIVE);
    }
}

// The scanner counts in 16 bits. 32767 words and the program's name do not
// fit, and must be refused instead of wrapping to a negative count.
TEST(Entry, RefusesACommandLineTooLongForTheSixteenBitCount) {
    for (const int argc : {32767, 32768, 70000}) {
        const SimRun run = sim_run({}, [argc] {
            std::vector<char *> argv(static_cast<size_t>(argc) + 1,
                                     const_cast<char *>("x"));
            argv[0] = const_cast<char *>("flopdup");
            argv[static_cast<size_t>(argc) - 1] = const_cast<char *>("-?");
            argv[static_cast<size_t>(argc)] = nullptr;
            std::exit(flopdup_main(argc, argv.data()));
        });
        if (argc == 32767) {
            EXPECT_EQ(run.status, 0) << argc;
            EXPECT_EQ(run.out, BANNER + USAGE) << argc;
        } else {
            EXPECT_EQ(run.status, 255) << argc;
            EXPECT_EQ(run.out, BANNER) << argc;
            EXPECT_EQ(run.err,
                      "\nFLOPDUP: Too many arguments on the command line\n")
                << argc;
        }
    }
}

// Without even the program's name there are no words: the usage text.
TEST(Entry, AnEmptyArgumentVectorShowsTheUsageText) {
    const SimRun run = sim_run({}, [] {
        char *argv[] = {nullptr};
        std::exit(flopdup_main(0, argv));
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER + USAGE);
}

} // namespace
