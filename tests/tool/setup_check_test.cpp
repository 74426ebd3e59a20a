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
namespace pipewire = xolr4::tool::pipewire;

namespace {

// The broken fragments' expectations are Debian 12's PipeWire's.
const pipewire::Facts& debian12() {
    // Built on the first call and kept for the rest of the run, so the reference stays valid and
    // the tests that ask for these facts share one copy.
    static const pipewire::Facts facts = pipewire::factsFor({0, 3, 65});
    return facts;
}

// Swaps the first occurrence alone; later ones stay. The check is EXPECT, as gtest's ASSERT macros
// can't be used in a function that returns a value, so a missing text is recorded as a failure and
// the caller goes on with the text unchanged.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the base has no '" << from << "'";
    // Without this return, npos + from.size() would wrap round to a small offset, and the result
    // would be the whole text, then the new words, then most of the text again.
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// Counts lines from 1, as the expected line is compared directly with Diagnostic::line. The first
// marked line wins; 0, which is no line's number, means that no marker was found.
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

// Each finding starts with its own newline, so the result can be streamed straight after a failure
// message, and an empty list adds nothing to it. A Safety finding is labelled as a warning here.
std::string describe(const std::vector<Diagnostic>& found) {
    std::string s;
    for (const Diagnostic& d : found) {
        s += "\n  " + std::to_string(d.line) +
             (d.severity == Severity::Error ? " error: " : " warning: ") + d.message;
    }
    return s;
}

// A file that can't be opened gives an empty string and no error, so callers must check the text,
// or search it under an ASSERT, before they trust a result drawn from it.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// The other tests rest on this one: they change one thing in the base and put what is then found
// down to that change. With a null catalogue the plugin's absence from the machine is not
// reported, so no built bundle is needed.
TEST(SetupCheck, TheBaseFragmentIsClean) {
    const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(kBase), nullptr, debian12());
    EXPECT_TRUE(found.empty()) << describe(found);
}

// A failed match is an EXPECT, so the remaining cases still run and one run shows every mismatch.
// A case whose text comes back empty is an ASSERT and ends the whole test there.
TEST(SetupCheck, EachBrokenFragmentIsNamedAtItsLineWithWhatToWrite) {
    for (const BrokenSetup& c : brokenSetups()) {
        const std::string text = brokenText(c);
        ASSERT_FALSE(text.empty()) << c.what << ": the base no longer holds its text";
        const Severity severity = c.warning ? Severity::Warning : Severity::Error;
        int line = markedLine(text);
        // The marker goes into a throwaway copy used just for counting. It adds no newline, so the
        // line number found there also holds for the unmarked text that is really checked.
        if (line == 0) { // the marker-less case: the playback block's key
            line = markedLine(replaced(text, "playback.props = {", "playback.props = { #!"));
        }
        const std::vector<Diagnostic> found =
            checkSetup(cfg::parseConfig(text), nullptr, debian12());
        // One diagnostic must have the line, the severity and all the words together; two that
        // each carry half don't count. Further diagnostics beside the matching one are allowed.
        bool matched = false;
        for (const Diagnostic& d : found) {
            // A safety warning is a warning the shipped set-ups' test tells apart.
            const Severity kind = d.severity == Severity::Safety ? Severity::Warning : d.severity;
            bool all = d.line == line && kind == severity;
            for (const char* w : c.words) {
                all = all && d.message.find(w) != std::string::npos;
            }
            matched = matched || all;
        }
        EXPECT_TRUE(matched) << c.what << ": expected a "
                             << (severity == Severity::Error ? "error" : "warning") << " on line "
                             << line
                             << " carrying every word of the case; found:" << describe(found);
        // An error case may bring warnings along with it, but a warning case must bring no error,
        // or a set-up that merely deserves a remark would be refused.
        const bool anyError = std::any_of(found.begin(), found.end(), [](const Diagnostic& d) {
            return d.severity == Severity::Error;
        });
        if (severity == Severity::Warning) {
            EXPECT_FALSE(anyError)
                << c.what << ": a warning case gave an error:" << describe(found);
        }
    }
}

TEST(SetupCheck, APluginMissingWhereTheLoaderLooksIsAnError) {
    char dir[] = "/tmp/xolr4-check-lv2-XXXXXX";
    // mkdtemp writes the directory's real name over the six X's, which is why dir is a writable
    // array and not a pointer to a literal. The directory is new and empty, so a search of it
    // can't find the plugin.
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Set before the catalogue is made, so the path is in place whenever it is read. The change
    // lasts for the whole process, which is why each test that makes a catalogue sets LV2_PATH for
    // itself and doesn't rely on the order of tests.
    ASSERT_EQ(setenv("LV2_PATH", dir, 1), 0);
    Lv2Catalogue empty;
    const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(kBase), &empty, debian12());
    // This has to stop the test when it fails, as the lines below index found[0].
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].severity, Severity::Error);
    // The number is tied to the layout of kBase: a line added above the plugin's line there moves
    // it, and this must then follow.
    EXPECT_EQ(found[0].line, 8); // the plugin = line
    EXPECT_NE(found[0].message.find(std::string("LV2_PATH=") + dir), std::string::npos);
    EXPECT_NE(found[0].message.find("install the plugin"), std::string::npos);
    // rmdir removes a directory only when it is empty, which holds here as the test puts nothing
    // in it.
    rmdir(dir);
}

// Five files against three releases make fifteen checks. Here the catalogue is a real one, so the
// plugin must also be found in the bundle that the build made.
TEST(SetupCheck, TheShippedSetUpsHaveNoErrorsWithTheBuiltBundle) {
    ASSERT_EQ(setenv("LV2_PATH", XOLR4_LV2_PATH, 1), 0);
    Lv2Catalogue catalogue;
    for (const char* name : {"xolr4-mono-2way.conf", "xolr4-stereo-2way.conf", "xolr4-2.1.conf",
                             "xolr4-3way-lr4.conf", "xolr4-stereo-3way.conf"}) {
        // XOLR4_SOURCE_DIR must expand to a string literal, as it is joined to the path by literal
        // concatenation; the std::string around both makes the + with name valid.
        const std::string text = readFile(std::string(XOLR4_SOURCE_DIR "/deploy/pipewire/") + name);
        // Catches a file that was moved or renamed, which would otherwise reach the checker as an
        // empty configuration.
        ASSERT_FALSE(text.empty()) << name;
        for (const pipewire::Version v : {pipewire::Version{0, 3, 65}, pipewire::Version{1, 4, 2},
                                          pipewire::Version{1, 6, 0}}) {
            const std::vector<Diagnostic> found =
                checkSetup(cfg::parseConfig(text), &catalogue, pipewire::factsFor(v));
            // They name no DAC, as they must feed any: that safety warning (the
            // DAC cannot be guarded) and no other.
            ASSERT_EQ(found.size(), 1u) << name << " on " << v.text() << describe(found);
            // Compared with Safety itself, unlike in the broken fragments' test, which folds
            // Safety into Warning: an ordinary warning would fail here.
            EXPECT_EQ(found[0].severity, Severity::Safety) << name;
            EXPECT_NE(found[0].message.find("no target.object"), std::string::npos) << name;
        }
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
    // Each "from" must match its file to the space, alignment included. The last row swaps a text
    // for itself: it proves that the untouched file draws no all-pass message, so the others are
    // due to their change.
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
        // The search starts at the all-pass's name because split2 holds the same cutoff and slope
        // values; a search from the top could change another node and leave the all-pass as it
        // was.
        const std::size_t block = text.find("name   = allpass2");
        ASSERT_NE(block, std::string::npos) << c.file;
        const std::size_t at = text.find(c.from, block);
        ASSERT_NE(at, std::string::npos) << c.file << " " << c.from;
        // Spliced by hand, as replaced() would take the first match in the whole file and not the
        // one after the block's name.
        const std::string broken =
            text.substr(0, at) + c.to + text.substr(at + std::string(c.from).size());
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
        const std::vector<Diagnostic> found =
            checkSetup(cfg::parseConfig(broken), nullptr, debian12());
        bool said = false;
        for (const Diagnostic& d : found) {
            // Other findings, such as the one about the missing target.object, are passed over.
            // Every message that speaks of an all-pass must then name the changed line and carry
            // the row's words.
            if (d.message.find("all-pass") != std::string::npos) {
                said = true;
                EXPECT_EQ(d.line, line) << c.to;
                EXPECT_NE(d.message.find(c.words), std::string::npos) << d.message;
            }
        }
        // Works both ways: a row with words must draw a message and the row without must not. The
        // word search above can't settle the latter, as find("") succeeds on any message.
        EXPECT_EQ(said, std::string(c.words).size() > 0) << c.to << describe(found);
    }
}

// What the command knows of the plugin, made from the Turtle by the build,
// is what lilv reads from the built bundle: its ports in order, and
// each control's range and default.
TEST(PluginFacts, AreWhatTheBuiltBundleDeclares) {
    ASSERT_EQ(setenv("LV2_PATH", XOLR4_LV2_PATH, 1), 0);
    Lv2Catalogue catalogue;
    const auto ports = catalogue.find(std::string(xolr4::tool::kPluginUri));
    ASSERT_TRUE(ports.has_value())
        << "no plugin " << xolr4::tool::kPluginUri << " in " << XOLR4_LV2_PATH;
    ASSERT_EQ(ports->audioInputs.size(), 1u);
    EXPECT_EQ(ports->audioInputs[0].symbol, xolr4::tool::kInputPort);
    ASSERT_EQ(ports->audioOutputs.size(), 2u);
    EXPECT_EQ(ports->audioOutputs[0].symbol, xolr4::tool::kLowPort);
    EXPECT_EQ(ports->audioOutputs[1].symbol, xolr4::tool::kHighPort);
    // The sizes must agree before the loop, which indexes both lists with one counter. It pairs
    // them by position, so a control moved in the Turtle but not in the facts fails on its symbol.
    ASSERT_EQ(ports->controlInputs.size(), xolr4::tool::kControls.size());
    for (std::size_t i = 0; i < xolr4::tool::kControls.size(); ++i) {
        const auto& fact = xolr4::tool::kControls[i];
        const auto& port = ports->controlInputs[i];
        EXPECT_EQ(port.symbol, fact.symbol);
        // EXPECT_EQ allows no tolerance, so the ranges and defaults must come out as exactly the
        // same numbers on both sides.
        EXPECT_EQ(port.minimum, fact.minimum) << fact.symbol;
        EXPECT_EQ(port.maximum, fact.maximum) << fact.symbol;
        EXPECT_EQ(port.defaultValue, fact.defaultValue) << fact.symbol;
    }
}

// What each PipeWire release reads, accepts and clamps, one fact per row,
// each from that release's own source (the file and tag in the row's
// comment): the base with one change, checked as that release reads it.
// "" words: the change must be clean there.
struct ReleaseFact {
    const char* version;
    const char* what;
    const char* from;
    // A bare pointer: the text it points to must outlive the table, so built strings need a named
    // variable and can't be temporaries.
    const char* to;
    bool warning;
    // All of them must appear in a single message. An empty list means that the release must
    // report nothing at all, not even a warning.
    std::vector<const char*> words;
};

TEST(SetupCheck, EachReleaseIsCheckedAsItsOwnSourceReadsASetUp) {
    // The text to be replaced is also the place to insert at, so withVolumes has to repeat this
    // line after its own new one, or the graph would lose its inputs.
    const char* volumes = "            inputs = [ \"xo:in\" ]";
    const char* withVolumes =
        "            capture.volumes = [ { control = \"xo:lowLevel\" min = -90.0 max = 0.0 } ] #!\n"
        "            inputs = [ \"xo:in\" ]";
    // Spans the end of the node list and the graph's inputs and outputs. A replacement can thus
    // add a node before the bracket, then wire it in with links and new outputs, so that the added
    // node is no loose end.
    const char* graphEnd =
        "            ]\n            inputs = [ \"xo:in\" ]\n            outputs = [ "
        "\"xo:low\" \"xo:high\" ]";
    const char* withInvert = "                { type = builtin name = flip label = invert } #!\n"
                             "            ]\n            links = [ { output = \"xo:high\" input = "
                             "\"flip:In\" } ]\n            inputs = [ \"xo:in\" ]\n"
                             "            outputs = [ \"xo:low\" \"flip:Out\" ]";
    // Just "In 1" is linked, which makes it the one-input mixer whose gain the releases treat
    // differently.
    const char* withMixer = "                { type = builtin name = sub label = mixer control = { "
                            "\"Gain 1\" = 0.5 } } #!\n"
                            "            ]\n            links = [ { output = \"xo:low\" input = "
                            "\"sub:In 1\" } ]\n            inputs = [ \"xo:in\" ]\n"
                            "            outputs = [ \"sub:Out\" \"xo:high\" ]";
    const char* withFeedback =
        "                { type = builtin name = d label = delay control = { \"Feedback\" = 0.5 "
        "} } #!\n"
        "            ]\n            links = [ { output = \"xo:high\" input = \"d:In\" } ]\n"
        "            inputs = [ \"xo:in\" ]\n            outputs = [ \"xo:low\" \"d:Out\" ]";
    // The %s is a plain placeholder that the lowpass lambda below fills in; no printf sees this
    // text.
    const char* withLowpass = "                { type = builtin name = lp label = bq_lowpass "
                              "control = { \"Freq\" = %s } } #!\n"
                              "            ]\n            links = [ { output = \"xo:high\" input = "
                              "\"lp:In\" } ]\n            inputs = [ \"xo:in\" ]\n"
                              "            outputs = [ \"xo:low\" \"lp:Out\" ]";
    // A copy, so withMixer keeps its gain of 0.5 for its own rows. The three characters "0.5"
    // become "-1.0"; were they no longer in the text, replace would throw on npos.
    std::string withNegativeGain = withMixer;
    withNegativeGain.replace(withNegativeGain.find("0.5"), 3, "-1.0");
    const char* withClamp =
        "                { type = builtin name = c label = clamp control = { \"Control\" = 1.0 "
        "} } #!\n"
        "            ]\n            links = [ { output = \"xo:high\" input = \"c:In\" } ]\n"
        "            inputs = [ \"xo:in\" ]\n            outputs = [ \"xo:low\" \"c:Out\" ]";
    // The marker sits on the links line and not on the node's, as the fault named is the link to
    // "In 3", while the max node itself is valid in both releases.
    const char* withMax = "                { type = builtin name = m label = max }\n"
                          "            ]\n            links = [ { output = \"xo:high\" input = "
                          "\"m:In 3\" } ] #!\n            inputs = [ \"xo:in\" ]\n"
                          "            outputs = [ \"xo:low\" \"m:Out\" ]";
    auto lowpass = [&](const char* freq) {
        std::string text = withLowpass;
        text.replace(text.find("%s"), 2, freq);
        return text;
    };
    // Named variables keep the text alive for the c_str() pointers in the table. The two values
    // lie on either side of the 48000 Hz limit.
    const std::string lowpassHz = lowpass("100.0");
    const std::string lowpassAbove = lowpass("50000.0");
    const char* cutoff = "\"cutoff\" = 2000.0";
    const char* channels =
        "            audio.channels = 4\n            audio.position = [ FL FR RL RR ]";
    // The position list shrinks along with the count, so the two still agree and the mismatch with
    // the graph is the one thing wrong: over its two outputs, 4 channels make two copies, but 3
    // make one and a half.
    const char* threeChannels =
        "            audio.channels = 3 #!\n            audio.position = [ FL FR RL ]";
    // Most changes appear under more than one release, so a row shows where a rule starts or ends
    // and not just that it exists. Each "from" must occur in kBase.
    const std::vector<ReleaseFact> facts = {
        // filter.graph's volume keys: 0.3.65 module-filter-chain.c load_graph
        // reads nodes, links, inputs, outputs; 1.4.2 and 1.6.0
        // spa/plugins/filter-graph/filter-graph.c also capture.volumes.
        {"0.3.65",
         "capture.volumes",
         volumes,
         withVolumes,
         false,
         {"capture.volumes", "PipeWire 0.3.65 reads", "from 0.3.81 on"}},
        {"1.4.2", "capture.volumes", volumes, withVolumes, false, {}},
        {"1.6.0", "capture.volumes", volumes, withVolumes, false, {}},
        // The builtin invert: not in 0.3.65's module-filter-chain/builtin_plugin.c,
        // in 1.4.2's spa/plugins/filter-graph/builtin_plugin.c.
        {"0.3.65",
         "invert",
         graphEnd,
         withInvert,
         false,
         {"no builtin 'invert' in PipeWire 0.3.65", "from 0.3.66 on"}},
        {"1.4.2", "invert", graphEnd, withInvert, false, {}},
        // A mixer fed one input: 0.3.65 dsp-ops-c.c dsp_mix_gain_c copies it
        // (gain ignored); 1.4.2 audio-dsp-c.c dsp_mix_gain_c applies it.
        {"0.3.65",
         "one-input mixer",
         graphEnd,
         withMixer,
         true,
         {"PipeWire 0.3.65 copies", "ignores its gain"}},
        {"1.4.2", "one-input mixer", graphEnd, withMixer, false, {}},
        {"1.6.0", "one-input mixer", graphEnd, withMixer, false, {}},
        // A control out of its range: written as given up to 1.4.2
        // (filter-graph.c port_set_control_value), clamped by 1.6.0's.
        {"0.3.65",
         "cutoff above its range",
         cutoff,
         "\"cutoff\" = 9000.0 #!",
         false,
         {"outside 40 to 8000", "PipeWire 0.3.65 passes it on unclamped"}},
        {"1.4.2",
         "cutoff above its range",
         cutoff,
         "\"cutoff\" = 9000.0 #!",
         false,
         {"outside 40 to 8000", "PipeWire 1.4.2 passes it on unclamped"}},
        {"1.6.0",
         "cutoff above its range",
         cutoff,
         "\"cutoff\" = 9000.0 #!",
         true,
         {"outside 40 to 8000", "PipeWire 1.6.0 clamps it to 8000"}},
        // A biquad's Freq is in Hz, declared 0 to 1 with the sample-rate hint
        // (0.3.65 builtin_plugin.c FC_HINT_SAMPLE_RATE): 0 to 48000 Hz here.
        {"0.3.65", "biquad Freq in Hz", graphEnd, lowpassHz.c_str(), false, {}},
        {"1.4.2", "biquad Freq in Hz", graphEnd, lowpassHz.c_str(), false, {}},
        {"0.3.65",
         "biquad Freq above the rate",
         graphEnd,
         lowpassAbove.c_str(),
         false,
         {"outside 0 to 48000"}},
        // The delay's Feedback: not in 1.4.2's builtin_plugin.c, in 1.6.0's
        // plugin_builtin.c.
        {"1.4.2", "delay Feedback", graphEnd, withFeedback, false, {"no control 'Feedback'"}},
        {"1.6.0", "delay Feedback", graphEnd, withFeedback, false, {}},
        // The mixer's gains: 0 to 10 in 1.6.0's plugin_builtin.c, -10 to 10
        // in 1.6.4's.
        {"1.6.0",
         "negative mixer gain",
         graphEnd,
         withNegativeGain.c_str(),
         true,
         {"outside 0 to 10", "PipeWire 1.6.0 clamps it to 0"}},
        {"1.6.4", "negative mixer gain", graphEnd, withNegativeGain.c_str(), false, {}},
        // A port that declares no range (clamp's Control: no .min or .max in
        // 1.4.2's builtin_plugin.c or 1.6.0's plugin_builtin.c) takes any
        // value up to 1.4.2; 1.6.0 clamps it to the 0 to 0 that stands for
        // none (filter-graph.c get_ranges, port_set_control_value).
        {"1.4.2", "a control with no range", graphEnd, withClamp, false, {}},
        {"1.6.0",
         "a control with no range",
         graphEnd,
         withClamp,
         true,
         {"'c' declares no range for \"Control\"", "PipeWire 1.6.0 clamps every value"}},
        // max's inputs: two in 1.4.2's builtin_plugin.c, eight in 1.6.0's
        // plugin_builtin.c.
        {"1.4.2", "max In 3", graphEnd, withMax, false, {"'m' has no input 'In 3'"}},
        {"1.6.0", "max In 3", graphEnd, withMax, false, {}},
        // audio.layout: copied into the streams by 1.6.0's
        // module-filter-chain.c (copy_props), not by 1.4.2's.
        {"1.4.2",
         "audio.layout",
         "node.description = \"t\"",
         "node.description = \"t\"\n        audio.layout = \"5.1\" #!",
         false,
         {"audio.layout", "PipeWire 1.4.2 reads", "from 1.5.82 on"}},
        {"1.6.0",
         "audio.layout",
         "node.description = \"t\"",
         "node.description = \"t\"\n        audio.layout = \"5.1\"",
         false,
         {}},
        // Channels that give no whole number of copies: the log says "invalid
        // channels" (0.3.65 module-filter-chain.c), "invalid ports" (1.4.2
        // spa/plugins/filter-graph/filter-graph.c).
        {"0.3.65",
         "channel mismatch",
         channels,
         threeChannels,
         false,
         {"PipeWire 0.3.65 fails with only \"invalid channels\""}},
        {"1.4.2",
         "channel mismatch",
         channels,
         threeChannels,
         false,
         {"PipeWire 1.4.2 fails with only \"invalid ports\""}},
    };
    for (const ReleaseFact& f : facts) {
        const auto version = pipewire::parseVersion(f.version);
        // Stops the test on a mistyped version, as reading an empty optional below would be
        // undefined.
        ASSERT_TRUE(version) << f.version;
        // If the base has lost the "from" text, this gives the base unchanged and a clean row
        // would find nothing; the test still fails, through the check inside replaced().
        const std::string text = replaced(kBase, f.from, f.to);
        const std::vector<Diagnostic> found =
            checkSetup(cfg::parseConfig(text), nullptr, pipewire::factsFor(*version));
        const std::string where = std::string(f.what) + " on " + f.version;
        // Handled before the marker is looked for, since a clean row need not have one: the
        // audio.layout row for 1.6.0 has none.
        if (f.words.empty()) {
            EXPECT_TRUE(found.empty()) << where << ": expected clean;" << describe(found);
            continue;
        }
        const int line = markedLine(text);
        // Here the severity must match exactly; a Safety finding doesn't pass for a warning.
        const Severity severity = f.warning ? Severity::Warning : Severity::Error;
        const bool matched = std::any_of(found.begin(), found.end(), [&](const Diagnostic& d) {
            bool all = d.line == line && d.severity == severity;
            for (const char* w : f.words) {
                all = all && d.message.find(w) != std::string::npos;
            }
            return all;
        });
        EXPECT_TRUE(matched) << where << ": expected a " << (f.warning ? "warning" : "error")
                             << " on line " << line << " with every word;" << describe(found);
    }
}

// Parts left out count as 0, so "1.6" is 1.6.0. A trailing dot, a leading letter, a fourth part or
// a suffix makes the whole text invalid, and no version is made from its good beginning.
TEST(SetupCheck, VersionsAreReadAsPipeWireWritesThem) {
    const struct {
        const char* text;
        bool ok;
        pipewire::Version v;
    } cases[] = {
        {"0.3.65", true, {0, 3, 65}},
        {"1.4.2", true, {1, 4, 2}},
        {"1.6", true, {1, 6, 0}},
        {"1", true, {1, 0, 0}},
        {"", false, {}},
        {"1.4.", false, {}},
        {"v1.4", false, {}},
        {"1.4.2.1", false, {}},
        {"1.4-rc1", false, {}},
    };
    for (const auto& c : cases) {
        const auto got = pipewire::parseVersion(c.text);
        EXPECT_EQ(got.has_value(), c.ok) << "'" << c.text << "'";
        // Guards the read of got, and skips the rows meant to fail, whose v is just a filler.
        // Versions are compared by their written form, so "1" must print the same as {1, 0, 0}.
        if (got && c.ok) {
            EXPECT_EQ(got->text(), c.v.text()) << "'" << c.text << "'";
        }
    }
}
