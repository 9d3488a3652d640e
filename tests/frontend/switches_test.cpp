// The switches, -t, -i, -o and -n, the report of unknown options and
// FLOPDUPCMD, each case in a child of its own since the errors end the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "copy/image_files.h"
#include "frontend/options.h"
#include "frontend/switches.h"
#include "sim.h"
#include "store/store.h"

namespace {

using Words = std::vector<std::string>;

constexpr const char *NO_ENV = nullptr;

// The settings and the words left after both sources, as the child notes
// them: "copies=1 beep=0 format=0 verify=0 prompt=1 temp= left=a:".
std::string settings_note(int16_t count, char **argv) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "copies=%d beep=%u format=%u verify=%u prompt=%u temp=%s "
                  "left=",
                  options.copies, options.beep_enabled, options.format_enabled,
                  options.verify_enabled, options.prompt_enabled,
                  track_store.temp_dir);
    std::string note = line;
    for (int16_t i = 1; i < count; ++i) {
        note += (i > 1 ? " " : "");
        note += argv[i];
    }
    return note;
}

// FLOPDUPCMD (unset for null) and then the command line `words`, as the
// program entry applies them.
SimRun apply_both(const char *env, const Words &words) {
    return sim_run({}, [&] {
        if (env == nullptr) {
            unsetenv("FLOPDUPCMD");
        } else {
            setenv("FLOPDUPCMD", env, 1);
        }
        Words texts = words;
        std::vector<char *> argv{const_cast<char *>("flopdup")};
        for (std::string &text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        auto count = static_cast<int16_t>(argv.size() - 1);
        apply_env_options();
        apply_options(count, argv.data());
        sim_note(settings_note(count, argv.data()));
    });
}

const std::string DEFAULTS = "copies=1 beep=0 format=0 verify=0 prompt=1 ";

struct AcceptedCase {
    const char *env;
    Words words;
    std::string settings; // the note of the child
};

TEST(ApplyOptions, SetsWhatEachSourceMentionsAndLeavesTheRest) {
    const AcceptedCase cases[] = {
        {NO_ENV, {}, DEFAULTS + "temp= left="},
        {NO_ENV, {"a:"}, DEFAULTS + "temp= left=a:"},
        {NO_ENV,
         {"-b", "a:", "-f", "-p-", "-v", "-n2"},
         "copies=2 beep=1 format=1 verify=1 prompt=0 temp= left=a:"},
        {NO_ENV,
         {"/b", "/f"},
         "copies=1 beep=1 format=1 verify=0 prompt=1 "
         "temp= left="},
        // Both forms in one source: the plain form wins in either order.
        {NO_ENV,
         {"-b", "-b-"},
         "copies=1 beep=1 format=0 verify=0 prompt=1 "
         "temp= left="},
        {NO_ENV,
         {"-b-", "-b"},
         "copies=1 beep=1 format=0 verify=0 prompt=1 "
         "temp= left="},
        {NO_ENV, {"-p", "-p-"}, DEFAULTS + "temp= left="},
        {NO_ENV,
         {"-n", "2"},
         "copies=2 beep=0 format=0 verify=0 prompt=1 "
         "temp= left="},
        {NO_ENV,
         {"-n0"},
         "copies=0 beep=0 format=0 verify=0 prompt=1 "
         "temp= left="},
        {NO_ENV,
         {"-n65535"},
         "copies=-1 beep=0 format=0 verify=0 prompt=1 "
         "temp= left="},
        {NO_ENV,
         {"-n", "65536"},
         "copies=0 beep=0 format=0 verify=0 "
         "prompt=1 temp= left="},
        {NO_ENV,
         {"-n32768"},
         "copies=-32768 beep=0 format=0 verify=0 "
         "prompt=1 temp= left="},
        {NO_ENV, {"-tC:\\TMP"}, DEFAULTS + "temp=C:\\TMP\\ left="},
        {NO_ENV, {"-t", "C:\\TMP", "a:"}, DEFAULTS + "temp=C:\\TMP\\ left=a:"},
        {NO_ENV, {"-temp"}, DEFAULTS + "temp=emp\\ left="},
        // The switches go first, so -b is no value for -t, and -t goes
        // before -n, so -n is one.
        {NO_ENV,
         {"-t", "-b", "a:"},
         "copies=1 beep=1 format=0 verify=0 "
         "prompt=1 temp=a:\\ left="},
        {NO_ENV, {"-t", "-n", "3"}, DEFAULTS + "temp=-n\\ left=3"},
        // A lone - and a dash with digits are words, not options.
        {NO_ENV, {"-", "a:", "-5"}, DEFAULTS + "temp= left=- a: -5"},

        {"-n3 -b",
         {"a:"},
         "copies=3 beep=1 format=0 verify=0 prompt=1 "
         "temp= left=a:"},
        // The command line overrides FLOPDUPCMD for what it mentions.
        {"-b -f",
         {"-b-"},
         "copies=1 beep=0 format=1 verify=0 prompt=1 "
         "temp= left="},
        {"-v", {"-v-"}, DEFAULTS + "temp= left="},
        {"-n3",
         {"-n5"},
         "copies=5 beep=0 format=0 verify=0 prompt=1 "
         "temp= left="},
        {"-tENV", {"-tCMD"}, DEFAULTS + "temp=CMD\\ left="},
        {"-tENV", {}, DEFAULTS + "temp=ENV\\ left="},
        // The same switch once in each source is no repetition.
        {"-b",
         {"-b"},
         "copies=1 beep=1 format=0 verify=0 prompt=1 "
         "temp= left="},
        {"", {}, DEFAULTS + "temp= left="},
        {" \t\n\v\f\r ", {"a:"}, DEFAULTS + "temp= left=a:"},
        {"\t-b\r\n-n\v4\f",
         {},
         "copies=4 beep=1 format=0 verify=0 prompt=1 "
         "temp= left="},
    };
    for (const AcceptedCase &c : cases) {
        const SimRun run = apply_both(c.env, c.words);
        const std::string label =
            std::string("FLOPDUPCMD ") + (c.env ? c.env : "(unset)") +
            ", first word " + (c.words.empty() ? "(none)" : c.words[0]);
        EXPECT_EQ(run.status, 0) << label << "\n" << run.err;
        EXPECT_EQ(run.notes, c.settings) << label;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_EQ(run.err, "") << label;
    }
}

// FLOPDUPCMD and the command line, as apply_both applies them, noting the
// image files and the words left.
SimRun apply_for_images(const char *env, const Words &words) {
    return sim_run({}, [&] {
        if (env == nullptr) {
            unsetenv("FLOPDUPCMD");
        } else {
            setenv("FLOPDUPCMD", env, 1);
        }
        Words texts = words;
        std::vector<char *> argv{const_cast<char *>("flopdup")};
        for (std::string &text : texts) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        auto count = static_cast<int16_t>(argv.size() - 1);
        apply_env_options();
        apply_options(count, argv.data());
        std::string note = std::string("in=") + image_files.source +
                           " out=" + image_files.saved + " left=";
        for (int16_t i = 1; i < count; ++i) {
            note += (i > 1 ? " " : "");
            note += argv[i];
        }
        note += std::string(" beep=") + (options.beep_enabled ? "1" : "0") +
                " temp=" + track_store.temp_dir;
        sim_note(note);
    });
}

// -i and -o take their file in the next word or attached, from either
// source; a name from FLOPDUPCMD outlives the variable's reading. They go
// before every other option, so that a path is never read as one.
TEST(ApplyOptions, ImageFilesAreTakenBeforeAnyOtherOption) {
    const AcceptedCase cases[] = {
        {NO_ENV, {"-i", "m.img", "a:"}, "in=m.img out= left=a: beep=0 temp="},
        {NO_ENV, {"-im.img"}, "in=m.img out= left= beep=0 temp="},
        {NO_ENV, {"/i", "m.img"}, "in=m.img out= left= beep=0 temp="},
        {NO_ENV,
         {"-im.img", "-o/tmp/d.img"},
         "in=m.img out=/tmp/d.img left= beep=0 temp="},
        {NO_ENV, {"/o", "d.img"}, "in= out=d.img left= beep=0 temp="},
        // -i is taken first, so -o is its name.
        {NO_ENV, {"-i", "-o", "x"}, "in=-o out= left=x beep=0 temp="},
        {NO_ENV,
         {"-o", "/images/d.img", "-i", "/boot/m.img", "-b"},
         "in=/boot/m.img out=/images/d.img left= beep=1 temp="},
        // Paths that begin as -t, -b and -v do.
        {NO_ENV,
         {"-i", "/tmp/m.img", "-b", "a:"},
         "in=/tmp/m.img out= left=a: beep=1 temp="},
        {NO_ENV,
         {"-i", "/var/m.img", "-tT"},
         "in=/var/m.img out= left= beep=0 temp=T\\"},
        // Whatever follows is the name.
        {NO_ENV, {"-i", "-b", "a:"}, "in=-b out= left=a: beep=0 temp="},
        {"-i env.img -o env.out",
         {},
         "in=env.img out=env.out left= beep=0 temp="},
        {"-i env.img", {"-icmd.img"}, "in=cmd.img out= left= beep=0 temp="},
    };
    for (const AcceptedCase &c : cases) {
        const SimRun run = apply_for_images(c.env, c.words);
        const std::string label = std::string("FLOPDUPCMD ") +
                                  (c.env ? c.env : "(unset)") + ", words " +
                                  (c.words.empty() ? "(none)" : c.words[0]);
        EXPECT_EQ(run.status, 0) << label << "\n" << run.err;
        EXPECT_EQ(run.notes, c.settings) << label;
    }

    const std::pair<Words, std::string> refused[] = {
        {{"a:", "-i"}, "Image file expected after -i"},
        {{"-o"}, "Image file expected after -o"},
        {{"-i", ""}, "Image file expected after -i"},
        {{"-i", std::string(5000, 'x')},
         "Image file name too long: " + std::string(80, 'x') + "..."},
    };
    for (const auto &[words, message] : refused) {
        const SimRun run = apply_for_images(NO_ENV, words);
        EXPECT_EQ(run.status, 255) << words[0];
        EXPECT_EQ(run.err, "\nFLOPDUP: " + message + "\n") << words[0];
        EXPECT_EQ(run.notes, "");
    }
}

// 127 characters of the value are used, even when that cuts a word.
TEST(ApplyEnvOptions, UsesTheFirst127CharactersOnly) {
    const std::string exact = "-n" + std::string(122, '0') + "257";
    ASSERT_EQ(exact.size(), 127u);
    SimRun run = apply_both(exact.c_str(), {});
    EXPECT_EQ(run.notes, "copies=257 beep=0 format=0 verify=0 prompt=1 temp= "
                         "left=");

    const std::string cut = "-n" + std::string(123, '0') + "257";
    ASSERT_EQ(cut.size(), 128u);
    run = apply_both(cut.c_str(), {});
    EXPECT_EQ(run.notes, "copies=25 beep=0 format=0 verify=0 prompt=1 temp= "
                         "left=");

    // Whatever stands beyond, a bad word included, is never looked at.
    const std::string beyond = "-b" + std::string(125, ' ') + "a: -x";
    run = apply_both(beyond.c_str(), {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.notes, "copies=1 beep=1 format=0 verify=0 prompt=1 temp= "
                         "left=");

    // A long value never overruns the program's buffer.
    const std::string huge = std::string(5000, 'x');
    run = apply_both(huge.c_str(), {});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "\nFLOPDUP: Only options allowed in FLOPDUPCMD\n");
}

std::string words_of(int n, const char *word) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += word;
        text += ' ';
    }
    return text;
}

std::string unknown_line(const std::string &word) {
    return "Unknown option: " + word + "  -  Type FLOPDUP -? for help\r\n";
}

struct RefusedCase {
    std::string env; // "(unset)" for none
    Words words;
    std::string out;
    std::string message;
};

TEST(ApplyOptions, EveryRefusalEndsWithItsMessageAndStatus255) {
    const std::string unset = "(unset)";
    const std::string cut_word = std::string(126, ' ') + "-b";
    const RefusedCase cases[] = {
        {unset, {"-t"}, "", "Temporary directory expected after -t"},
        {unset, {"a:", "-t"}, "", "Temporary directory expected after -t"},
        {unset, {"a:", "-n"}, "", "Number of copies expected after -n"},
        {unset, {"-n-1"}, "", "Number of copies expected after -n"},
        {unset, {"-nabc"}, "", "Number of copies expected after -n"},
        {unset, {"-n3x"}, "", "Number of copies expected after -n"},
        {unset, {"-n", "-3"}, "", "Number of copies expected after -n"},
        {unset, {"-bx"}, unknown_line("-bx"), "Can't continue"},
        {unset, {"-B"}, unknown_line("-B"), "Can't continue"},
        {unset, {"/5"}, unknown_line("/5"), "Can't continue"},
        {unset, {"/"}, unknown_line("/"), "Can't continue"},
        {unset, {"-b", "-b"}, unknown_line("-b"), "Can't continue"},
        {unset,
         {"-x", "a:", "/y", "-5z"},
         unknown_line("-x") + unknown_line("/y") + unknown_line("-5z"),
         "Can't continue"},
        // -t and -n come before the unknown options.
        {unset, {"-x", "-t"}, "", "Temporary directory expected after -t"},

        {"-?", {"a:"}, unknown_line("-?"), "Can't continue"},
        {"-h", {"a:"}, unknown_line("-h"), "Can't continue"},
        {"a:", {}, "", "Only options allowed in FLOPDUPCMD"},
        {"-b A:", {}, "", "Only options allowed in FLOPDUPCMD"},
        {"-", {}, "", "Only options allowed in FLOPDUPCMD"},
        {"-5", {}, "", "Only options allowed in FLOPDUPCMD"},
        {"-n", {"-n2"}, "", "Number of copies expected after -n"},
        // The variable stops the program before the command line is read.
        {"-x", {"-y"}, unknown_line("-x"), "Can't continue"},
        {"-t", {"-tDIR"}, "", "Temporary directory expected after -t"},
        // A word cut at the 127th character: "-b" becomes "-".
        {cut_word, {}, "", "Only options allowed in FLOPDUPCMD"},
        // 19 words pass the splitting and are then refused as no options;
        // a 20th ends the splitting itself.
        {words_of(19, "-"), {}, "", "Only options allowed in FLOPDUPCMD"},
        {words_of(20, "-"), {}, "", "Too many arguments in FLOPDUPCMD"},
        {words_of(20, "-b"), {}, "", "Too many arguments in FLOPDUPCMD"},
    };
    for (const RefusedCase &c : cases) {
        const SimRun run =
            apply_both(c.env == unset ? nullptr : c.env.c_str(), c.words);
        const std::string label = "FLOPDUPCMD " + c.env + ", first word " +
                                  (c.words.empty() ? "(none)" : c.words[0]);
        EXPECT_EQ(run.status, 255) << label;
        EXPECT_EQ(run.out, c.out) << label;
        EXPECT_EQ(run.err, "\nFLOPDUP: " + c.message + "\n") << label;
        EXPECT_EQ(run.notes, "") << label;
    }
}

// The 19th word takes part: of 18 -b and a -y, the first -b is taken and
// the other 17 and the -y are listed, in order.
TEST(ApplyEnvOptions, TheNineteenthWordIsUsed) {
    const SimRun run = apply_both((words_of(18, "-b") + "-y").c_str(), {});
    std::string listed;
    for (int i = 0; i < 17; ++i) {
        listed += unknown_line("-b");
    }
    listed += unknown_line("-y");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, listed);
    EXPECT_EQ(run.err, "\nFLOPDUP: Can't continue\n");
}

} // namespace
