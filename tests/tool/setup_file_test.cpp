// What `save` and `align --apply` write into a user's set-up file: the
// values asked for, read back by the reader as PipeWire reads them (the last
// of a key written twice), to the bit; everything else in the file kept
// byte for byte; a value the file holds already no change; and a value the
// file leaves out added only to the plugin's own instances, where PipeWire
// would not start at it anyway.

#include "ConfigReader.h"
#include "PluginFacts.h"
#include "SetupFacts.h"
#include "SetupFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace tool = xolr4::tool;
namespace config = xolr4::tool::config;

const std::string kPlugin = "\"" + std::string(tool::kPluginUri) + "\"";

// A hand-written set-up: control blocks over lines and on one line, a key
// written twice, an instance without a block, a mixer, comments.
const std::string kFile = "# my speakers\n"
                          "context.modules = [\n"
                          "{   name = libpipewire-module-filter-chain\n"
                          "    args = {\n"
                          "        node.description = \"desk\"\n"
                          "        filter.graph = {\n"
                          "            nodes = [\n"
                          "                { type = lv2 name = xo plugin = " +
                          kPlugin +
                          "\n"
                          "                  control = {\n"
                          "                      \"cutoff\" = 2000.0   # by ear\n"
                          "                      \"highLevel\" = -2.0\n"
                          "                      \"highLevel\" = -3.0\n"
                          "                  }\n"
                          "                }\n"
                          "                { type = lv2 name = xo2 plugin = " +
                          kPlugin +
                          " control = { \"slope\" = 0.0 } }\n"
                          "                { type = lv2 name = bare plugin = " +
                          kPlugin +
                          "\n"
                          "                }\n"
                          "                { type = lv2 name = inline plugin = " +
                          kPlugin +
                          " }\n"
                          "                { type = builtin name = mix label = mixer control = { "
                          "\"Gain 1\" = 0.5 } }\n"
                          "            ]\n"
                          "            links = [ { output = \"xo:low\" input = \"mix:In 1\" } ]\n"
                          "            inputs = [ \"xo:in\" ]\n"
                          "            outputs = [ \"mix:Out\" \"xo:high\" ]\n"
                          "        }\n"
                          "        capture.props = { node.name = \"desk_in\" }\n"
                          "        playback.props = { node.name = \"desk_out\" }\n"
                          "    }\n"
                          "}\n"
                          "]\n";

const std::vector<std::string> kInstances = {"xo", "xo2", "bare", "inline"};

// The value PipeWire sets a node's control to from the text, nullopt when
// the text leaves it out.
std::optional<float> valueIn(const std::string& text, const std::string& node,
                             const std::string& symbol) {
    const config::Document doc = config::parseConfig(text);
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error->message) << "\n" << text;
    const std::vector<tool::FilterChain> chains = tool::findFilterChains(doc);
    if (chains.size() != 1) {
        ADD_FAILURE() << "no set-up in\n" << text;
        return std::nullopt;
    }
    const tool::GraphNode* n = chains[0].node(node);
    const config::Value* v = n == nullptr ? nullptr : n->controlValue(symbol);
    return v == nullptr ? std::nullopt : std::optional<float>(static_cast<float>(v->number));
}

// The text with each control value the reader finds replaced by "#", so
// that two files compare equal when they differ in their numbers alone.
std::string withoutNumbers(const std::string& text) {
    const config::Document doc = config::parseConfig(text);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const tool::FilterChain& chain : tool::findFilterChains(doc)) {
        for (const tool::GraphNode& n : chain.nodes) {
            if (n.control != nullptr) {
                for (const config::Value& c : n.control->children) {
                    spans.emplace_back(c.offset, c.length);
                }
            }
        }
    }
    std::string out = text;
    for (auto s = spans.rbegin(); s != spans.rend(); ++s) {
        out = config::replaceSpan(out, s->first, s->second, "#");
    }
    return out;
}

tool::SetupEdits edit(const std::vector<tool::ControlSetting>& settings,
                      const std::vector<std::string>& instances = kInstances) {
    tool::SetupFile file;
    std::string error;
    EXPECT_TRUE(tool::parseSetupFile("desk.conf", kFile, file, error)) << error;
    EXPECT_EQ(file.setups.size(), 1u);
    return tool::controlEdits(file, file.setups.at(0), settings, instances);
}

TEST(ControlEdits, ValuesTheFileHoldsAlreadyAreNoChange) {
    // The last of the two highLevels is the one PipeWire sets; a value the
    // file leaves out at the plugin's default is what PipeWire starts at.
    const tool::SetupEdits e = edit({{"xo:cutoff", 2000.0f},
                                     {"xo:highLevel", -3.0f},
                                     {"xo:invertHigh", 0.0f},
                                     {"xo2:slope", 0.0f},
                                     {"bare:lowDelay", 0.0f},
                                     {"mix:Gain 1", 0.5f}});
    EXPECT_TRUE(e.changed.empty());
    EXPECT_EQ(e.text, kFile);
}

TEST(ControlEdits, EachValueReadsBackAsSetWithTheRestOfTheFileKept) {
    const float delay = std::nextafter(0.083f, 1.0f); // a delay off any short decimal
    struct Expect {
        const char* node;
        const char* symbol;
        std::optional<float> value;
    };
    const std::vector<tool::ControlSetting> settings = {
        {"xo:cutoff", 2200.0f},     // written: rewritten in place
        {"xo:highLevel", -4.5f},    // written twice: the last one is PipeWire's
        {"xo:lowDelay", delay},     // left out, a block over lines: a line of its own
        {"xo2:highDelay", 1.5f},    // left out, a block on one line
        {"xo2:slope", 1.0f},        // written on that line
        {"bare:highLevel", -6.0f},  // no block at all: it gets one
        {"bare:lowLevel", -1.0f},   // ... holding both
        {"inline:cutoff", 1200.0f}, // none on a node of one line: one there
        {"mix:Gain 1", 0.25f},      // a mixer's gain it writes
        {"mix:Gain 2", 0.75f},      // ... but none it leaves out: no instance of ours
        {"nowhere:cutoff", 900.0f}, // no such node
        {"cutoff", 900.0f},         // no node named
    };
    const Expect expect[] = {
        {"xo", "cutoff", 2200.0f},
        {"xo", "highLevel", -4.5f},
        {"xo", "lowDelay", delay},
        {"xo2", "highDelay", 1.5f},
        {"xo2", "slope", 1.0f},
        {"bare", "highLevel", -6.0f},
        {"bare", "lowLevel", -1.0f},
        {"inline", "cutoff", 1200.0f},
        {"mix", "Gain 1", 0.25f},
        {"mix", "Gain 2", std::nullopt},
        {"xo", "invertHigh", std::nullopt},
    };
    const tool::SetupEdits e = edit(settings);
    for (const Expect& x : expect) {
        EXPECT_EQ(valueIn(e.text, x.node, x.symbol), x.value) << x.node << ":" << x.symbol;
    }
    EXPECT_EQ(e.changed.size(), 9u);

    // Only numbers changed and were added: with them taken out, the file is
    // as it was but for the added keys.
    std::string added = withoutNumbers(e.text);
    for (const char* key : {"\n                      \"lowDelay\" = #", "\"highDelay\" = # ",
                            "                  control = { \"highLevel\" = # \"lowLevel\" = # }\n",
                            "control = { \"cutoff\" = # } "}) {
        const std::size_t at = added.find(key);
        ASSERT_NE(at, std::string::npos) << key << " in\n" << e.text;
        added.erase(at, std::string(key).size());
    }
    EXPECT_EQ(added, withoutNumbers(kFile)) << e.text;
    EXPECT_NE(e.text.find("# by ear"), std::string::npos);

    // The set-up's block as it now stands, for what `save` compares later.
    tool::SetupFile after;
    std::string error;
    ASSERT_TRUE(tool::parseSetupFile("desk.conf", e.text, after, error)) << error;
    EXPECT_EQ(after.setups.at(0).argsLength, e.argsLength);
}

TEST(ControlEdits, NothingIsAddedToANodeThatIsNotOurs) {
    // xo2 runs the plugin but is not one of the set-up's instances here.
    const tool::SetupEdits e = edit(
        {{"xo2:highDelay", 1.5f}, {"bare:highLevel", -6.0f}, {"inline:cutoff", 900.0f}}, {"xo"});
    EXPECT_TRUE(e.changed.empty());
    EXPECT_EQ(e.text, kFile);
}

// The text save writes a value as: read back, the same float, for every
// value the controls can hold; whole numbers with ".0" as the shipped files.
TEST(ControlEdits, ANumberIsWrittenToReadBackExactly) {
    EXPECT_EQ(tool::formatExact(2000.0f), "2000.0");
    EXPECT_EQ(tool::formatExact(-60.0f), "-60.0");
    EXPECT_EQ(tool::formatExact(0.083f), "0.083");
    EXPECT_EQ(tool::formatExact(0.5f), "0.5");
    for (const tool::ControlFact& c : tool::kControls) {
        // Every float near each end of the range and around its default.
        for (const float from : {c.minimum, c.defaultValue, c.maximum}) {
            float v = from;
            for (int i = 0; i < 2000; ++i) {
                v = std::nextafter(v, from == c.maximum ? c.minimum : c.maximum);
                const std::string text = tool::formatExact(v);
                ASSERT_EQ(std::strtof(text.c_str(), nullptr), v) << c.symbol << " " << text;
            }
        }
    }
}

} // namespace
