// The argument scanner on tables of argument vectors: matching by prefix,
// exact switches, separate and attached values, numbers modulo 65536, and
// the scan for unclaimed options.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/args.h"

namespace {

using Words = std::vector<std::string>;

// An argument vector as the process gets one: entry 0 is the program's
// name, the words follow. The texts stay where they are, so a value that
// the scanner hands back can be checked to point into its own argument.
struct ArgVector {
    explicit ArgVector(const Words &words) : texts(words) {
        texts.insert(texts.begin(), "flopdup");
        for (std::string &text : texts) {
            pointers.push_back(text.data());
        }
        count = static_cast<int16_t>(pointers.size());
    }

    // The words that are left, entry 0 excluded.
    Words left() const {
        Words words;
        for (int16_t i = 1; i < count; ++i) {
            words.emplace_back(pointers[i]);
        }
        return words;
    }

    Words texts;
    std::vector<char *> pointers;
    int16_t count;
    char **argv() {
        return pointers.data();
    }
};

struct FindCase {
    Words words;
    const char *name;
    int16_t index;
};

TEST(FindOption, MatchesThePrefixedNameAtTheStartOfAnArgument) {
    const FindCase cases[] = {
        {{}, "b", -1},
        {{"-b"}, "b", 1},
        {{"/b"}, "b", 1},
        {{"a:", "-bx"}, "b", 2}, // may go on beyond the name
        {{"-b-"}, "b", 1},
        {{"-b"}, "b-", -1}, // shorter than prefix plus name
        {{"-B"}, "b", -1},  // case matters
        {{"b"}, "b", -1},   // no prefix
        {{"--b"}, "b", -1},
        {{"a:", "-x", "-b"}, "", 2}, // an empty name: the first option
        {{"-tA", "-tB"}, "t", 1},
    };
    for (const FindCase &c : cases) {
        ArgVector args(c.words);
        EXPECT_EQ(find_option(args.count, args.argv(), c.name), c.index)
            << "name " << c.name << ", first word "
            << (c.words.empty() ? "(none)" : c.words[0]);
        EXPECT_EQ(args.left(), c.words) << "find_option removed something";
    }
}

TEST(FindOption, NeverLooksAtEntryZero) {
    ArgVector args({"-b"});
    args.pointers[0] = nullptr;
    EXPECT_EQ(find_option(args.count, args.argv(), "b"), 1);
}

TEST(RemoveArgument, ClosesTheGapKeepingTheOrder) {
    ArgVector args({"one", "two", "three", "four"});
    remove_argument(args.count, args.argv(), 2);
    EXPECT_EQ(args.count, 4);
    EXPECT_EQ(args.left(), (Words{"one", "three", "four"}));
    remove_argument(args.count, args.argv(), 3);
    EXPECT_EQ(args.left(), (Words{"one", "three"}));
    remove_argument(args.count, args.argv(), 1);
    EXPECT_EQ(args.left(), (Words{"three"}));
    EXPECT_STREQ(args.pointers[0], "flopdup");
}

struct SwitchCase {
    Words words;
    const char *name;
    int16_t result;
    Words left;
};

TEST(TakeSwitch, TakesOnlyAnExactFirstMatch) {
    const SwitchCase cases[] = {
        {{}, "b", 0, {}},
        {{"-b"}, "b", 1, {}},
        {{"/b", "a:"}, "b", 1, {"a:"}},
        {{"-B"}, "b", 0, {"-B"}},
        {{"-bx"}, "b", 0, {"-bx"}},
        // The first match hides a later exact switch.
        {{"-bx", "-b"}, "b", 0, {"-bx", "-b"}},
        {{"-b-", "-b"}, "b", 0, {"-b-", "-b"}},
        {{"-b-", "-b"}, "b-", 1, {"-b"}},
        {{"-b", "-b-"}, "b", 1, {"-b-"}},
        // Twice: the first is taken, the second stays.
        {{"-b", "a:", "-b"}, "b", 1, {"a:", "-b"}},
        {{"-?"}, "?", 1, {}},
        {{"/h"}, "h", 1, {}},
        {{"-help"}, "h", 0, {"-help"}},
        {{"-h-"}, "h", 0, {"-h-"}},
    };
    for (const SwitchCase &c : cases) {
        ArgVector args(c.words);
        EXPECT_EQ(take_switch(args.count, args.argv(), c.name), c.result)
            << "name " << c.name;
        EXPECT_EQ(args.left(), c.left) << "name " << c.name;
    }
}

TEST(TakeSwitch, AskingForTheLongerNameFirstFindsBoth) {
    ArgVector args({"-b-", "a:", "-b"});
    EXPECT_EQ(take_switch(args.count, args.argv(), "b-"), 1);
    EXPECT_EQ(take_switch(args.count, args.argv(), "b"), 1);
    EXPECT_EQ(args.left(), Words{"a:"});
}

constexpr int16_t UNTOUCHED = 12345;

struct NumberCase {
    Words words;
    int16_t result;
    int16_t value; // UNTOUCHED when the out-argument must keep its value
    Words left;
};

TEST(TakeUnsignedOption, DigitsOnlyStoredModulo65536) {
    const NumberCase cases[] = {
        {{"a:"}, 0, UNTOUCHED, {"a:"}},
        {{"-n3"}, 1, 3, {}},
        {{"-n", "2", "a:"}, 1, 2, {"a:"}},
        {{"/n007"}, 1, 7, {}},
        {{"-n0"}, 1, 0, {}},
        {{"-n", "0"}, 1, 0, {}},
        {{"-n32767"}, 1, 32767, {}},
        {{"-n32768"}, 1, -32768, {}},
        {{"-n65535"}, 1, -1, {}},
        {{"-n", "65536"}, 1, 0, {}},
        {{"-n65539"}, 1, 3, {}},
        // Far beyond 16 bits: 10^20 - 1 is 65535 modulo 65536.
        {{"-n99999999999999999999"}, 1, -1, {}},
        {{"-n", ""}, 1, 0, {}}, // an empty separate value is 0
        {{"-n3x", "a:"}, -1, UNTOUCHED, {"a:"}},
        {{"-nabc"}, -1, UNTOUCHED, {}},
        {{"-n-1"}, -1, UNTOUCHED, {}},
        // The separate value is taken whatever it looks like, and removed
        // even when it is malformed.
        {{"-n", "-3", "a:"}, -1, UNTOUCHED, {"a:"}},
        {{"a:", "-n"}, -1, UNTOUCHED, {"a:"}}, // nothing follows
        {{"-n", "-b"}, -1, UNTOUCHED, {}},
        // Prefix matching: the first word beginning with n is the option.
        {{"-nx", "-n2"}, -1, UNTOUCHED, {"-n2"}},
        {{"-n1", "-n2"}, 1, 1, {"-n2"}},
    };
    for (const NumberCase &c : cases) {
        ArgVector args(c.words);
        int16_t value = UNTOUCHED;
        EXPECT_EQ(take_unsigned_option(args.count, args.argv(), "n", &value),
                  c.result)
            << "first word " << c.words[0];
        EXPECT_EQ(value, c.value) << "first word " << c.words[0];
        EXPECT_EQ(args.left(), c.left) << "first word " << c.words[0];
    }
}

TEST(TakeSignedOption, AnOptionalMinusThenDigits) {
    const NumberCase cases[] = {
        {{"-n-1"}, 1, -1, {}},
        {{"-n", "-1"}, 1, -1, {}},
        {{"-n-65535"}, 1, 1, {}},
        {{"-n-32768"}, 1, -32768, {}},
        {{"-n12"}, 1, 12, {}},
        {{"-n65535"}, 1, -1, {}},
        {{"-n-"}, 1, 0, {}}, // a lone minus passes as 0
        {{"-n", "-"}, 1, 0, {}},
        {{"-n", ""}, -1, UNTOUCHED, {}}, // an empty text does not
        {{"-n--1"}, -1, UNTOUCHED, {}},
        {{"-n1-"}, -1, UNTOUCHED, {}},
        {{"-n+1"}, -1, UNTOUCHED, {}},
        {{"-n"}, -1, UNTOUCHED, {}},
        {{"a:"}, 0, UNTOUCHED, {"a:"}},
    };
    for (const NumberCase &c : cases) {
        ArgVector args(c.words);
        int16_t value = UNTOUCHED;
        EXPECT_EQ(take_signed_option(args.count, args.argv(), "n", &value),
                  c.result)
            << "words " << c.words[0] << (c.words.size() > 1 ? " ..." : "");
        EXPECT_EQ(value, c.value) << "first word " << c.words[0];
        EXPECT_EQ(args.left(), c.left) << "first word " << c.words[0];
    }
}

struct StringCase {
    Words words;
    int16_t result;
    const char *value; // null when the out-argument must stay untouched
    Words left;
};

TEST(TakeStringOption, AttachedOrSeparateValueUnchecked) {
    const StringCase cases[] = {
        {{"-tC:\\TMP", "a:"}, 1, "C:\\TMP", {"a:"}},
        {{"-t", "C:\\TMP", "a:"}, 1, "C:\\TMP", {"a:"}},
        {{"/t/tmp"}, 1, "/tmp", {}},
        {{"-temp"}, 1, "emp", {}}, // a one-letter option claims -temp
        {{"-t", "-x"}, 1, "-x", {}},
        {{"-t", "-n", "3"}, 1, "-n", {"3"}},
        {{"-t", ""}, 1, "", {}},
        {{"-tA", "-tB"}, 1, "A", {"-tB"}},
        {{"a:", "-t"}, -1, nullptr, {"a:"}},
        {{"a:"}, 0, nullptr, {"a:"}},
        {{"-T", "x"}, 0, nullptr, {"-T", "x"}},
    };
    for (const StringCase &c : cases) {
        ArgVector args(c.words);
        const char untouched[] = "untouched";
        const char *value = untouched;
        EXPECT_EQ(take_string_option(args.count, args.argv(), "t", &value),
                  c.result)
            << "first word " << c.words[0];
        if (c.value == nullptr) {
            EXPECT_EQ(value, untouched) << "first word " << c.words[0];
        } else {
            EXPECT_STREQ(value, c.value) << "first word " << c.words[0];
        }
        EXPECT_EQ(args.left(), c.left) << "first word " << c.words[0];
    }
}

TEST(TakeStringOption, TheValuePointsIntoTheArgumentsOwnText) {
    ArgVector args({"a:", "-tDIR"});
    const char *argument = args.pointers[2];
    const char *value = nullptr;
    ASSERT_EQ(take_string_option(args.count, args.argv(), "t", &value), 1);
    EXPECT_EQ(value, argument + 2);
    EXPECT_EQ(args.texts[2], "-tDIR") << "the scanner changed a string";
}

TEST(ValueOperations, GiveNothingWithoutArguments) {
    ArgVector args({});
    int16_t number = UNTOUCHED;
    const char *text = nullptr;
    EXPECT_EQ(take_unsigned_option(args.count, args.argv(), "n", &number), 0);
    EXPECT_EQ(take_signed_option(args.count, args.argv(), "n", &number), 0);
    EXPECT_EQ(take_string_option(args.count, args.argv(), "t", &text), 0);
    EXPECT_EQ(find_unknown_option(args.count, args.argv(), 0), 0);
    EXPECT_EQ(number, UNTOUCHED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(args.count, 1);
}

struct UnknownCase {
    Words words;
    std::vector<int16_t> unknown; // every index the scan reports, in order
};

TEST(FindUnknownOption, ReportsEverySlashWordAndDashWordsWithNonDigits) {
    const UnknownCase cases[] = {
        {{}, {}},
        {{"a:", "-", "-5", "-123", "A:\\"}, {}},
        {{"-5x"}, {1}},
        {{"/5"}, {1}},
        {{"/"}, {1}},
        {{"-?"}, {1}},
        {{"-bx", "a:", "-B", "-", "/b"}, {1, 3, 5}},
        {{"--"}, {1}},
    };
    for (const UnknownCase &c : cases) {
        ArgVector args(c.words);
        std::vector<int16_t> found;
        for (int16_t i = find_unknown_option(args.count, args.argv(), 0);
             i != 0; i = find_unknown_option(args.count, args.argv(), i)) {
            found.push_back(i);
            ASSERT_LE(found.size(), c.words.size()) << "the scan never ends";
        }
        EXPECT_EQ(found, c.unknown)
            << "first word " << (c.words.empty() ? "(none)" : c.words[0]);
        EXPECT_EQ(args.left(), c.words) << "the scan removed something";
    }
}

} // namespace
