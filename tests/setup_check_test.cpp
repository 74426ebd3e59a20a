// `xolr4 check`: one table of broken fragments, each with the line its
// diagnostic must name (marked "#!" in the fragment) and words its message
// must carry; and the shipped set-ups, clean.

#include "BrokenSetups.h"
#include "PluginFacts.h"
#include "SetupCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace cfg = xolr4::tool::config;
using xolr4::testing::BrokenSetup;
using xolr4::testing::brokenSetups;
using xolr4::testing::brokenText;
using xolr4::testing::kBase;
using xolr4::testing::kMarker;
using xolr4::tool::checkSetup;
using xolr4::tool::Diagnostic;
using xolr4::tool::Lv2Catalogue;
using xolr4::tool::Severity;

namespace {

// Swaps the first occurrence of from for to. Unlike replacedOnce in BrokenSetups.h, a missing from
// records a test failure and hands the text back unchanged, so the caller goes on with a usable
// string.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the base has no '" << from << "'";
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// Lines count from 1, so 0 is free to mean that no line carries the marker. The first marked line
// wins.
int markedLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        if (line.find(kMarker) != std::string::npos) {
            return n;
        }
    }
    return 0;
}

// An empty list gives an empty string, so a failure message that ends after "found:" means the
// check said nothing.
std::string describe(const std::vector<Diagnostic>& found) {
    std::string s;
    for (const Diagnostic& d : found) {
        s += "\n  " + std::to_string(d.line) +
             (d.severity == Severity::Error ? " error: " : " warning: ") + d.message;
    }
    return s;
}

// A file that cannot be opened comes back as an empty string and raises nothing, so callers must
// test the text, or what they look for in it, before relying on the result.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// The table's cases are this text with one or two parts changed, so it has to be clean for a
// diagnostic to be put down to the change. The null catalogue matters: the same text gives an
// error further down when a catalogue is passed that finds no plugin.
TEST(SetupCheck, TheBaseFragmentIsClean) {
    const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(kBase), nullptr);
    EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(SetupCheck, EachBrokenFragmentIsNamedAtItsLineWithWhatToWrite) {
    for (const BrokenSetup& c : brokenSetups()) {
        const std::string text = brokenText(c);
        ASSERT_FALSE(text.empty()) << c.what << ": the base no longer holds its text";
        const Severity severity = c.warning ? Severity::Warning : Severity::Error;
        int line = markedLine(text);
        if (line == 0) { // the marker-less case: the playback block's key
            line = markedLine(replaced(text, "playback.props = {", "playback.props = { #!"));
        }
        const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(text), nullptr);
        bool matched = false;
        for (const Diagnostic& d : found) {
            // A single diagnostic has to meet the line, the severity and all the words together;
            // words spread over two messages do not count. Further diagnostics are tolerated here.
            bool all = d.line == line && d.severity == severity;
            for (const char* w : c.words) {
                all = all && d.message.find(w) != std::string::npos;
            }
            matched = matched || all;
        }
        EXPECT_TRUE(matched) << c.what << ": expected a "
                             << (severity == Severity::Error ? "error" : "warning") << " on line "
                             << line
                             << " carrying every word of the case; found:" << describe(found);
        const bool anyError = std::any_of(found.begin(), found.end(), [](const Diagnostic& d) {
            return d.severity == Severity::Error;
        });
        // A warning stands for a set-up that still works, so an error beside it fails the case
        // even when the expected warning was found. Error cases may bring other findings with
        // them.
        if (severity == Severity::Warning) {
            EXPECT_FALSE(anyError)
                << c.what << ": a warning case gave an error:" << describe(found);
        }
    }
}

TEST(SetupCheck, APluginMissingWhereTheLoaderLooksIsAnError) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/xolr4-check-lv2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The variable stays set for the rest of the process. The other tests that pass a catalogue
    // set it again themselves before they build one.
    ASSERT_EQ(setenv("LV2_PATH", dir, 1), 0);
    Lv2Catalogue empty;
    const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(kBase), &empty);
    // Being an ASSERT, this leaves the test before found[0] is read from an empty list.
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].severity, Severity::Error);
    EXPECT_EQ(found[0].line, 8); // the plugin = line
    EXPECT_NE(found[0].message.find(std::string("LV2_PATH=") + dir), std::string::npos);
    EXPECT_NE(found[0].message.find("install the plugin"), std::string::npos);
    rmdir(dir);
}

TEST(SetupCheck, TheShippedSetUpsHaveNoErrorsWithTheBuiltBundle) {
    ASSERT_EQ(setenv("LV2_PATH", XOLR4_LV2_PATH, 1), 0);
    Lv2Catalogue catalogue;
    for (const char* name : {"xolr4-mono-2way.conf", "xolr4-stereo-2way.conf", "xolr4-2.1.conf",
                             "xolr4-3way-lr4.conf", "xolr4-stereo-3way.conf"}) {
        const std::string text = readFile(std::string(XOLR4_SOURCE_DIR "/deploy/pipewire/") + name);
        ASSERT_FALSE(text.empty()) << name;
        const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(text), &catalogue);
        // They name no DAC, as they must feed any: that warning and no other.
        ASSERT_EQ(found.size(), 1u) << name << describe(found);
        EXPECT_EQ(found[0].severity, Severity::Warning) << name;
        EXPECT_NE(found[0].message.find("no target.object"), std::string::npos) << name;
    }
}

// A three-way's all-pass that left its crossover, or took a value of its
// own, is said at its line: the bands no longer sum flat.
TEST(SetupCheck, AThreeWaysAllPassOffItsCrossoverIsSaid) {
    struct Case {
        const char* file;
        const char* from; // in the all-pass's control block
        const char* to;
        const char* words; // "" for none
    };
    // The last row replaces a text by itself: the shipped file, unchanged, must bring no remark
    // about an all-pass.
    const Case cases[] = {
        {"xolr4-3way-lr4.conf", "\"cutoff\"     = 3000.0", "\"cutoff\"     = 3600.0",
         "its \"cutoff\" is 3600.0, not 3000.0 as split2's"},
        {"xolr4-3way-lr4.conf", "\"slope\"      = 1.0", "\"slope\"      = 0.0",
         "its \"slope\" is 0.0, not 1.0 as split2's"},
        {"xolr4-3way-lr4.conf", "\"lowDelay\"   = 0.0", "\"lowDelay\"   = 1.0",
         "its \"lowDelay\" is 1.0, not 0.0, the plugin's default"},
        {"xolr4-stereo-3way.conf", "\"highLevel\"  = 0.0", "\"highLevel\"  = -3.0",
         "'allpass2' is split2's all-pass"},
        {"xolr4-3way-lr4.conf", "\"cutoff\"     = 3000.0", "\"cutoff\"     = 3000.0", ""},
    };
    for (const Case& c : cases) {
        const std::string text =
            readFile(std::string(XOLR4_SOURCE_DIR "/deploy/pipewire/") + c.file);
        const std::size_t block = text.find("name   = allpass2");
        ASSERT_NE(block, std::string::npos) << c.file;
        // The search starts at the all-pass's name because split2 has the same cutoff and slope,
        // and a search from the top of the file could change those instead. It has no end limit,
        // so each row relies on the block holding the text itself.
        const std::size_t at = text.find(c.from, block);
        ASSERT_NE(at, std::string::npos) << c.file << " " << c.from;
        const std::string broken =
            text.substr(0, at) + c.to + text.substr(at + std::string(c.from).size());
        // The line is the number of newlines before the changed text, plus one. Counting in the
        // unbroken text is enough, since everything before that point is the same in both.
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
        const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(broken), nullptr);
        bool said = false;
        for (const Diagnostic& d : found) {
            // The file may draw other diagnostics, such as the one for a missing target.object, so
            // only those that mention an all-pass are held to the line and the words.
            if (d.message.find("all-pass") != std::string::npos) {
                said = true;
                EXPECT_EQ(d.line, line) << c.to;
                EXPECT_NE(d.message.find(c.words), std::string::npos) << d.message;
            }
        }
        // This is what decides the row without words: find("") matches any message, so the loop
        // above could not fail it on its words.
        EXPECT_EQ(said, std::string(c.words).size() > 0) << c.to << describe(found);
    }
}

// What the command knows of the plugin is what the bundle declares: its
// ports in order, and each control's range and default.
TEST(PluginFacts, AreWhatTheBuiltBundleDeclares) {
    ASSERT_EQ(setenv("LV2_PATH", XOLR4_LV2_PATH, 1), 0);
    Lv2Catalogue catalogue;
    const auto ports = catalogue.find(std::string(xolr4::tool::kPluginUri));
    // The optional is dereferenced below, so the test has to stop here when the plugin is not
    // found.
    ASSERT_TRUE(ports.has_value())
        << "no plugin " << xolr4::tool::kPluginUri << " in " << XOLR4_LV2_PATH;
    ASSERT_EQ(ports->audioInputs.size(), 1u);
    EXPECT_EQ(ports->audioInputs[0].symbol, xolr4::tool::kInputPort);
    ASSERT_EQ(ports->audioOutputs.size(), 2u);
    EXPECT_EQ(ports->audioOutputs[0].symbol, xolr4::tool::kLowPort);
    EXPECT_EQ(ports->audioOutputs[1].symbol, xolr4::tool::kHighPort);
    // Equal sizes make the index below valid in both lists. Pairing by index also checks the
    // order, so two controls swapped in the table fail on their symbols.
    ASSERT_EQ(ports->controlInputs.size(), xolr4::tool::kControls.size());
    for (std::size_t i = 0; i < xolr4::tool::kControls.size(); ++i) {
        const auto& fact = xolr4::tool::kControls[i];
        const auto& port = ports->controlInputs[i];
        EXPECT_EQ(port.symbol, fact.symbol);
        EXPECT_EQ(port.minimum, fact.minimum) << fact.symbol;
        EXPECT_EQ(port.maximum, fact.maximum) << fact.symbol;
        EXPECT_EQ(port.defaultValue, fact.defaultValue) << fact.symbol;
    }
}
