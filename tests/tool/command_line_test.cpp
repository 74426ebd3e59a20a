// The one option parser every command uses: `--x v` and `--x=v` alike,
// operands in order, `--` ending the options, a negative number a value.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tool = xolr4::tool;

namespace {

// The flag beside each name says whether the option takes a value. Only --keep takes none, so in
// "stereo --keep a b" the word a stays an operand.
const std::vector<tool::OptionSpec> kSpecs = {
    {"--level", true}, {"--keep", false}, {"-o", true}, {"--target", true}};

struct Parsed {
    bool ok;
    tool::CommandLine line;
    std::string error;
};

// Taking the words by value gives argv writable characters of its own to point at. "cmd" fills the
// program-name slot, so one word gives an argc of 2.
Parsed parse(std::vector<std::string> words) {
    words.insert(words.begin(), "cmd");
    std::vector<char*> argv;
    // The loop variable must be a reference: a copy would die each turn and leave argv dangling.
    // The insert comes first because it can move the strings.
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    Parsed p;
    p.ok =
        tool::parseCommandLine(static_cast<int>(argv.size()), argv.data(), kSpecs, p.line, p.error);
    return p;
}

using Options = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(CommandLine, ReadsOptionsAndOperandsAlikeInEveryForm) {
    struct Case {
        std::vector<std::string> words;
        // A flag without a value is expected as a pair with an empty second half, the same as
        // "--target=".
        Options options;
        std::vector<std::string> operands;
    };
    const Case cases[] = {
        {{"--level", "tweeter=-3"}, {{"--level", "tweeter=-3"}}, {}},
        {{"--level=tweeter=-3"}, {{"--level", "tweeter=-3"}}, {}},
        {{"--target="}, {{"--target", ""}}, {}},
        {{"-o", "x.conf", "stereo"}, {{"-o", "x.conf"}}, {"stereo"}},
        {{"stereo", "--keep", "a", "b"}, {{"--keep", ""}}, {"stereo", "a", "b"}},
        // Levels are negative numbers: values, never options.
        {{"tweeter.level", "-3", "woofer.level", "-1.5dB", "x", "-.5"},
         {},
         {"tweeter.level", "-3", "woofer.level", "-1.5dB", "x", "-.5"}},
        {{"--level", "-3"}, {{"--level", "-3"}}, {}},
        // After "--" everything is an operand; "-" alone is one too.
        {{"--", "--keep", "-o"}, {}, {"--keep", "-o"}},
        {{"-"}, {}, {"-"}},
        // Given twice: both kept, in order (last() is the last).
        {{"--level", "a", "--level=b"}, {{"--level", "a"}, {"--level", "b"}}, {}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        // A refused case ends the test here. The label reads words[0], so every case needs at
        // least one word.
        ASSERT_TRUE(p.ok) << c.words[0] << ": " << p.error;
        EXPECT_EQ(p.line.options, c.options) << c.words[0];
        EXPECT_EQ(p.line.operands, c.operands) << c.words[0];
        EXPECT_FALSE(p.line.help);
    }
    EXPECT_EQ(parse({"--level", "a", "--level=b"}).line.last("--level"), "b");
    EXPECT_EQ(parse({"--level", "a", "--level=b"}).line.all("--level"),
              (std::vector<std::string>{"a", "b"}));
    // Neither -h nor --help is in kSpecs, yet both set help, before or after other words. Behind
    // "--" the same word does not.
    EXPECT_TRUE(parse({"x", "-h"}).line.help);
    EXPECT_TRUE(parse({"--help", "--level", "3"}).line.help);
    EXPECT_FALSE(parse({"--", "--help"}).line.help);
}

TEST(CommandLine, RefusesWhatNoCommandTakes) {
    struct Case {
        std::vector<std::string> words;
        const char* error;
    };
    // An unknown long option is named only up to its "=", a short one as the whole word.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--frobnicate=3"}, "unknown option '--frobnicate'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--level"}, "--level needs a value"},
        {{"a", "-o"}, "-o needs a value"},
        {{"--keep=yes"}, "--keep takes no value"},
        // Short options take their value apart only.
        {{"-o=x.conf"}, "unknown option '-o=x.conf'"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.words);
        EXPECT_FALSE(p.ok) << c.words[0];
        // The whole message is compared, so rewording one in the parser means changing it here
        // too.
        EXPECT_EQ(p.error, c.error);
    }
}
