// The one set-up model, filled from its three places: a file, the running
// graph PipeWire reports for it, and `new`'s options. Each is checked against
// a table written by hand and against the others: a file and the set-up it
// becomes in PipeWire are one model.

#include "ConfigReader.h"
#include "LiveSetup.h"
#include "PluginFacts.h"
#include "Setup.h"
#include "SetupFacts.h"
#include "SetupFile.h"
#include "SetupWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace tool = xolr4::tool;
namespace config = xolr4::tool::config;

// Opens a set-up under deploy/pipewire below XOLR4_SOURCE_DIR and returns its whole text, copied
// through the stream buffer so that blanks and line ends stay as they are. A file that cannot be
// opened gives an empty string and no failure here, so the callers have to notice it themselves.
std::string readShipped(const std::string& name) {
    std::ifstream in(std::string(XOLR4_SOURCE_DIR) + "/deploy/pipewire/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The feeds written back as xolr4.feeds spells them, for comparing at a glance.
std::string feedsText(const std::vector<tool::Feed>& feeds) {
    // Feeds are parted by a space and a feed's sources by a comma, each put in front of every item
    // but the first. A sub fed by two instances comes out as "LFE=sub@left:low,right:low", and no
    // feeds at all as "".
    std::string out;
    for (const tool::Feed& f : feeds) {
        out += (out.empty() ? "" : " ") + f.position + "=" + f.driver + "@";
        for (std::size_t i = 0; i < f.sources.size(); ++i) {
            out += (i == 0 ? "" : ",") + f.sources[i].instance + ":" + f.sources[i].band;
        }
    }
    return out;
}

// Puts one space between words and none at either end, so that the instances, in their order,
// compare with a single string such as "split1 split2 allpass2".
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// A stream's properties as PipeWire shows them on its node: each scalar as
// its text, the module's own node.description copied in where the stream
// sets none (filter-chain's copy_props).
tool::NodeProperties nodeProperties(const config::Value& args, const config::Value& props) {
    tool::NodeProperties out;
    for (const config::Value& member : props.children) {
        // A null counts as a key not set, so "target.object = null" leaves no entry in the map,
        // and a block or list has no single text to show. Of a key written twice the later text
        // overwrites the earlier.
        if (member.isScalar() && !member.isNull()) {
            out[member.key] = member.text;
        }
    }
    const config::Value* description = args.find("node.description");
    // Runs after the stream's own members are in, since the module's description must only fill a
    // gap: with "xolr4 stereo two-way" on the module and "desk" on the sink, the sink keeps
    // "desk".
    if (description != nullptr && out.count("node.description") == 0) {
        out["node.description"] = description->text;
    }
    return out;
}

// The controls PipeWire lists for the graph: all seven of every LV2 node,
// at the file's value or the plugin's default, and each mixer's gains.
std::vector<tool::LiveControl> graphControls(const config::Value& graph) {
    std::vector<tool::LiveControl> out;
    // Expects a graph like the shipped ones, with a nodes list and with a name and a type on every
    // node.
    for (const config::Value& node : graph.find("nodes")->children) {
        const std::string name = node.find("name")->text;
        const config::Value* control = node.find("control");
        // Each LV2 node is taken to be an instance of the plugin. The full table of controls is
        // walked, not the node's own block, so a node with no control block still lists every
        // symbol, such as "xo:cutoff", at its default.
        if (node.find("type")->text == "lv2") {
            for (const tool::ControlFact& f : tool::kControls) {
                const config::Value* v =
                    control != nullptr ? control->find(std::string(f.symbol)) : nullptr;
                out.push_back({name + ":" + std::string(f.symbol),
                               v != nullptr ? static_cast<float>(v->number) : f.defaultValue});
            }
        } else if (control != nullptr) {
            // A node of another type lists only the values its block writes, under the key as
            // spelt there, for instance "mix:Gain 1". There is no table of defaults for it, so
            // without a block it adds nothing.
            for (const config::Value& gain : control->children) {
                out.push_back({name + ":" + gain.key, static_cast<float>(gain.number)});
            }
        }
    }
    return out;
}

// The set-up as the user's PipeWire would report it running.
tool::LiveSetup runningFrom(const std::string& text) {
    const config::Document doc = config::parseConfig(text);
    EXPECT_TRUE(doc.ok());
    // Takes the first module in the file to be the filter-chain, which suits texts that hold a
    // single set-up.
    const config::Value& args = *doc.root.find("context.modules")->children.front().find("args");
    tool::LiveSetup live;
    // The sink's properties come from capture.props and go in together with the graph's controls;
    // the playback stream's are then read into the same LiveSetup, so the model is whole only
    // after both calls.
    EXPECT_TRUE(tool::readRunningSink(nodeProperties(args, *args.find("capture.props")),
                                      graphControls(*args.find("filter.graph")), live));
    tool::readRunningPlayback(nodeProperties(args, *args.find("playback.props")), live);
    return live;
}

// One row of the hand-written table. Instances and feeds are held as the text that joined and
// feedsText give, an empty target means none is set, and nullopt means no tweeter floor. The
// playback name has no field because expectModel derives it from the name.
struct Expected {
    std::string name;
    std::string description;
    std::string target;
    std::string instances;
    std::string layout;
    std::optional<double> tweeterMinHz;
    std::string feeds;
};

// Compares every field with EXPECT, so one run shows all that differ, and the trace tells which
// source the model came from. A file's set-up, a parsed chain and a running set-up can all be
// passed as a Setup, which lets one check serve them all.
void expectModel(const tool::Setup& s, const Expected& e, const char* from) {
    SCOPED_TRACE(from);
    EXPECT_EQ(s.name, e.name);
    EXPECT_EQ(s.description, e.description);
    // A sink named "xolr4_2_1" must have a playback stream named "xolr4_2_1.output".
    EXPECT_EQ(s.playbackName, e.name + ".output");
    EXPECT_EQ(s.target, e.target);
    EXPECT_EQ(joined(s.instances), e.instances);
    EXPECT_EQ(s.layout, e.layout);
    EXPECT_EQ(s.tweeterMinHz, e.tweeterMinHz);
    EXPECT_EQ(feedsText(s.feeds), e.feeds);
}

// Changes the first match only. A text that lacks the wanted words fails the test, because the
// case would otherwise run on the unchanged file and check nothing new.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(SetupModel, AFileAndTheSetUpRunningFromItAreOneModel) {
    const std::string stereo = readShipped("xolr4-stereo-2way.conf");
    // Serves twice: as the feeds expected of the stereo cases, and as the words looked for in the
    // file when the malformed case swaps its record. It must therefore match the shipped record
    // character for character, single spaces included.
    const std::string stereoFeeds = "FL=left.woofer@xo:low FR=left.tweeter@xo:high "
                                    "RL=right.woofer@xo:low RR=right.tweeter@xo:high";
    struct Case {
        const char* what;
        std::string text;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"mono",
         readShipped("xolr4-mono-2way.conf"),
         {"xolr4_mono_2way", "xolr4 mono two-way", "", "xo", "mono", std::nullopt,
          "FL=woofer@xo:low FR=tweeter@xo:high"}},
        {"stereo",
         stereo,
         {"xolr4_stereo_2way", "xolr4 stereo two-way", "", "xo", "stereo", std::nullopt,
          stereoFeeds}},
        {"2.1",
         readShipped("xolr4-2.1.conf"),
         {"xolr4_2_1", "xolr4 2.1", "", "left right", "2.1", std::nullopt,
          "FL=left.satellite@left:high FR=right.satellite@right:high LFE=sub@left:low,right:low"}},
        {"3way",
         readShipped("xolr4-3way-lr4.conf"),
         {"xolr4_3way_lr4", "xolr4 three-way LR4", "", "split1 split2 allpass2", "3way",
          std::nullopt, "FL=woofer@split1:low FR=mid@split2:low RL=tweeter@split2:high"}},
        {"stereo-3way",
         readShipped("xolr4-stereo-3way.conf"),
         {"xolr4_stereo_3way", "xolr4 stereo three-way", "", "split1 split2 allpass2",
          "stereo-3way", std::nullopt,
          "FL=left.woofer@split1:low FR=left.mid@split2:low RL=left.tweeter@split2:high "
          "RR=right.woofer@split1:low FC=right.mid@split2:low LFE=right.tweeter@split2:high"}},
        // A floor, a DAC and a description of the sink's own.
        {"floor and target",
         replaced(replaced(replaced(stereo, "xolr4.layout      = \"stereo\"",
                                    "xolr4.layout = \"stereo\" xolr4.tweeter-min = 1500"),
                           "#target.object", "target.object"),
                  "media.class    = Audio/Sink",
                  "media.class = Audio/Sink node.description = \"desk\""),
         {"xolr4_stereo_2way", "desk", "alsa_output.usb-My_DAC-00.analog-surround-40", "xo",
          "stereo", 1500.0, stereoFeeds}},
        // A record that does not parse names no driver, in either place.
        {"malformed feeds",
         replaced(stereo, stereoFeeds, "FL=left.woofer@xo"),
         {"xolr4_stereo_2way", "xolr4 stereo two-way", "", "xo", "stereo", std::nullopt, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops here when a shipped file could not be read, before an empty text shows up as a
        // confusing parse result.
        ASSERT_FALSE(c.text.empty());
        tool::SetupFile file;
        std::string error;
        ASSERT_TRUE(tool::parseSetupFile("test.conf", c.text, file, error)) << error;
        ASSERT_EQ(file.setups.size(), 1u);
        expectModel(file.setups.front(), c.expected, "the installed file");
        const std::vector<tool::FilterChain> chains =
            tool::findFilterChains(config::parseConfig(c.text));
        ASSERT_EQ(chains.size(), 1u);
        expectModel(chains.front(), c.expected, "the parsed tree");
        // Goes by way of properties held as plain text, so a floor written as 1500 has to be
        // turned back into the number 1500.0 from its text, and a malformed feeds record has to
        // come out empty here just as it does from the file.
        expectModel(runningFrom(c.text), c.expected, "the running graph");
    }
}

// The DAC as PipeWire finds it: target.object, else the older node.target,
// and a bare null as no key at all.
TEST(SetupModel, TheTargetIsTheKeyPipeWireFollows) {
    const std::string stereo = readShipped("xolr4-stereo-2way.conf");
    // The shipped file carries this line as a comment. Replacing it with its "#" puts the case's
    // keys in force at that spot, and the case of empty props leaves no target key there.
    const std::string example =
        "#target.object   = \"alsa_output.usb-My_DAC-00.analog-surround-40\"";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"target.object = \"dac\"", "dac"},
        {"node.target = \"old\"", "old"},
        {"target.object = \"dac\" node.target = \"old\"", "dac"},
        {"target.object = null node.target = \"old\"", "old"},
        {"target.object = null", ""},
        {"", ""},
    };
    for (const auto& [props, target] : cases) {
        SCOPED_TRACE(props);
        const std::string text = replaced(stereo, example, props);
        tool::SetupFile file;
        std::string error;
        ASSERT_TRUE(tool::parseSetupFile("test.conf", text, file, error)) << error;
        ASSERT_EQ(file.setups.size(), 1u);
        // Both readers must agree on each case. With a null target.object beside node.target =
        // "old", the file's reader meets the null itself, while the running side gets properties
        // from which nodeProperties has already dropped it; both must give "old".
        EXPECT_EQ(file.setups.front().target, target);
        EXPECT_EQ(runningFrom(text).target, target);
    }
}

TEST(SetupModel, ARunningFilterChainOfOtherPluginsIsNoSetUp) {
    tool::LiveSetup live;
    // Six of the seven symbols: another plugin's instance, or a graph cut short.
    std::vector<tool::LiveControl> controls;
    // Leaving out invertHigh alone makes this the nearest miss: the node "eq" has every other
    // symbol of the plugin and must still not count as an instance.
    for (const tool::ControlFact& f : tool::kControls) {
        if (f.symbol != "invertHigh") {
            controls.push_back({"eq:" + std::string(f.symbol), 0.0f});
        }
    }
    controls.push_back({"mix:Gain 1", 1.0f});
    EXPECT_FALSE(tool::readRunningSink({{"node.name", "eq"}}, controls, live));
    // The properties did carry the name "eq", so an empty name shows that a refused graph leaves
    // nothing of it in the result.
    EXPECT_TRUE(live.name.empty());
}

// What `new` is asked for, as the model it writes; read back from the
// written file, it is that model.
TEST(SetupModel, NewsOptionsGiveTheModelItsFileReadsBackAs) {
    // An empty name, target or channel list stands for an option not given. The mono row then
    // expects the layout's own name, "xolr4_mono_2way", no target, and channels from FL on, while
    // the stereo row's four AUX channels take the places of FL, FR, RL and RR in that order.
    struct Case {
        const char* layout;
        std::string name;
        std::string target;
        std::optional<double> floor;
        std::vector<std::string> channels;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"mono",
         "",
         "",
         std::nullopt,
         {},
         {"xolr4_mono_2way", "xolr4 mono two-way", "", "xo", "mono", std::nullopt,
          "FL=woofer@xo:low FR=tweeter@xo:high"}},
        {"stereo",
         "desk",
         "dac",
         1500.0,
         {"AUX0", "AUX1", "AUX2", "AUX3"},
         {"desk", "xolr4 stereo two-way", "dac", "xo", "stereo", 1500.0,
          "AUX0=left.woofer@xo:low AUX1=left.tweeter@xo:high AUX2=right.woofer@xo:low "
          "AUX3=right.tweeter@xo:high"}},
        {"2.1",
         "",
         "",
         std::nullopt,
         {},
         {"xolr4_2_1", "xolr4 2.1", "", "left right", "2.1", std::nullopt,
          "FL=left.satellite@left:high FR=right.satellite@right:high LFE=sub@left:low,right:low"}},
        {"3way",
         "",
         "",
         2000.0,
         {},
         {"xolr4_3way_lr4", "xolr4 three-way LR4", "", "split1 split2 allpass2", "3way", 2000.0,
          "FL=woofer@split1:low FR=mid@split2:low RL=tweeter@split2:high"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const tool::LayoutInfo* layout = tool::findLayout(c.layout);
        // The cutoffs and the driver list below are read through this pointer, so an unknown
        // layout has to end the test here.
        ASSERT_NE(layout, nullptr);
        tool::SetupRequest r;
        r.layout = c.layout;
        r.name = c.name;
        r.target = c.target;
        r.tweeterMinHz = c.floor;
        r.channels = c.channels;
        r.cutoffHz = layout->defaultCutoffHz;
        // One flag for each cutoff, so this has to come after cutoffHz is filled.
        r.lr4.assign(r.cutoffHz.size(), true);
        // Every driver the layout lists gets an entry with default settings, so the request names
        // them all and none carries a value of its own.
        for (const std::string& d : layout->drivers) {
            r.drivers[d] = tool::DriverSettings{};
        }
        // The request is checked before anything is written. If only the second check fails, the
        // fault lies in writing or reading the file and not in how the options were understood.
        expectModel(tool::requestedSetup(r), c.expected, "the request");
        tool::SetupFile file;
        std::string error;
        ASSERT_TRUE(tool::parseSetupFile("new.conf", tool::writeSetup(r), file, error)) << error;
        ASSERT_EQ(file.setups.size(), 1u);
        expectModel(file.setups.front(), c.expected, "the file it writes");
    }
}

// A driver is named by itself or, on both sides at once, by its role.
TEST(SetupModel, ADriverIsNamedByItselfOrItsRole) {
    // Each row holds the driver, the name asked for and whether they match. A role has to be the
    // whole part after the dot: "eft.tweeter" ends "left.tweeter" and "tweeter" ends
    // "supertweeter", yet neither matches, and a side such as "left" alone names no driver.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"left.tweeter", "left.tweeter", true},
        {"left.tweeter", "tweeter", true},
        {"tweeter", "tweeter", true},
        {"left.tweeter", "eft.tweeter", false},
        {"supertweeter", "tweeter", false},
        {"left.tweeter", "left", false},
        {"left.tweeter", "right.tweeter", false},
    };
    for (const auto& [driver, name, named] : cases) {
        tool::Feed feed;
        feed.driver = driver;
        EXPECT_EQ(feed.isNamed(name), named) << driver << " by " << name;
    }
}

} // namespace
