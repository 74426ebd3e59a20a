// Each driver's path through the shipped set-ups, as align models it: the
// bands in order with their cutoffs and slopes, the gain on the way, and
// whether the driver's own band can reverse its polarity.

#include "ConfigReader.h"
#include "SetupFacts.h"
#include "SetupPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xolr4::tool::align::DriverPath;
using Kind = xolr4::tool::align::Stage::Kind;

// What one driver's path must be: its stages in the order the signal meets them, each with its
// cutoff in Hz, then the gain as a plain factor, where 1.0 leaves the level as it is. The slope
// has no field because every stage here is expected to be of order 4.
struct Expected {
    const char* driver;
    std::vector<std::pair<Kind, double>> stages;
    double gain;
    bool canInvert;
};

TEST(SetupPaths, FollowsTheShippedSetUps) {
    // The drivers stand in the order the paths must come out in. In the three-way set-up the
    // woofer also passes an all-pass at 3000, which turns its phase as the upper split turns the
    // sum of mid and tweeter. canInvert is true just where the driver's own band is a high one, so
    // the mid, fed by a low band after a high one, has false.
    const std::vector<std::pair<const char*, std::vector<Expected>>> table = {
        {"xolr4-mono-2way.conf",
         {{"woofer", {{Kind::Low, 2000}}, 1.0, false},
          {"tweeter", {{Kind::High, 2000}}, 1.0, true}}},
        {"xolr4-3way-lr4.conf",
         {{"woofer", {{Kind::Low, 500}, {Kind::AllPass, 3000}}, 1.0, false},
          {"mid", {{Kind::High, 500}, {Kind::Low, 3000}}, 1.0, false},
          {"tweeter", {{Kind::High, 500}, {Kind::High, 3000}}, 1.0, true}}},
        // Both sides' low bands summed, then halved: one mono signal's gain is 1.
        {"xolr4-2.1.conf",
         {{"left.satellite", {{Kind::High, 80}}, 1.0, true},
          {"right.satellite", {{Kind::High, 80}}, 1.0, true},
          {"sub", {{Kind::Low, 80}}, 1.0, false}}},
        {"xolr4-stereo-2way.conf",
         {{"left.woofer", {{Kind::Low, 2000}}, 1.0, false},
          {"left.tweeter", {{Kind::High, 2000}}, 1.0, true},
          {"right.woofer", {{Kind::Low, 2000}}, 1.0, false},
          {"right.tweeter", {{Kind::High, 2000}}, 1.0, true}}},
    };
    for (const auto& [file, expected] : table) {
        SCOPED_TRACE(file);
        xolr4::tool::config::Document doc;
        std::string error;
        ASSERT_TRUE(xolr4::tool::config::readConfigFile(
            std::string(XOLR4_SOURCE_DIR) + "/deploy/pipewire/" + file, doc, error))
            << error;
        const auto chains = xolr4::tool::findFilterChains(doc);
        ASSERT_EQ(chains.size(), 1u);
        std::vector<DriverPath> paths;
        ASSERT_TRUE(xolr4::tool::traceDriverPaths(chains.front(), 48000.0, paths, error)) << error;
        // Paths and rows are compared by index, so unequal lengths must stop the test before the
        // loop. The same holds for the stages of each path.
        ASSERT_EQ(paths.size(), expected.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const Expected& e = expected[i];
            EXPECT_EQ(paths[i].name, e.driver);
            ASSERT_EQ(paths[i].stages.size(), e.stages.size()) << e.driver;
            for (std::size_t k = 0; k < e.stages.size(); ++k) {
                EXPECT_EQ(paths[i].stages[k].kind, e.stages[k].first) << e.driver << " " << k;
                EXPECT_EQ(paths[i].stages[k].cutoffHz, e.stages[k].second) << e.driver << " " << k;
                EXPECT_EQ(paths[i].stages[k].order, 4);
            }
            // The gain is worked out along the path, so a last-digit rounding difference is let
            // through, while the cutoffs above must match exactly.
            EXPECT_DOUBLE_EQ(paths[i].gain, e.gain) << e.driver;
            EXPECT_EQ(paths[i].canInvert, e.canInvert) << e.driver;
        }
    }
}

// A graph align cannot model is refused with the node it stops at.
TEST(SetupPaths, RefusesAMixerOfUnlikePaths) {
    // Mixer m gets a's low band at 500 on one input and b's high band at 900 on the other, so no
    // single row of stages describes what reaches the woofer. The sub in the 2.1 set-up also sits
    // behind a mixer, but both of its inputs are low bands at 80 and can be modelled as one.
    const std::string text =
        R"(context.modules = [ { name = libpipewire-module-filter-chain args = {
        filter.graph = {
            nodes = [
                { type = lv2 name = a plugin = "https://xolr4.dev/plugins/xolr4" control = { "cutoff" = 500.0 } }
                { type = lv2 name = b plugin = "https://xolr4.dev/plugins/xolr4" control = { "cutoff" = 900.0 } }
                { type = builtin name = m label = mixer }
            ]
            links = [ { output = "a:low" input = "m:In 1" } { output = "b:high" input = "m:In 2" } ]
            inputs = [ "a:in" "b:in" ]
            outputs = [ "m:Out" "a:high" ]
        }
        capture.props = { node.name = "x" xolr4.feeds = "FL=woofer@a:low FR=tweeter@a:high" }
    } } ])";
    const auto doc = xolr4::tool::config::parseConfig(text);
    // The text must parse and hold one chain, so that the refusal below can come only from tracing
    // the paths.
    ASSERT_TRUE(doc.ok());
    const auto chains = xolr4::tool::findFilterChains(doc);
    ASSERT_EQ(chains.size(), 1u);
    std::vector<DriverPath> paths;
    std::string error;
    // The tweeter's path, straight from a:high, could be followed by itself, but one driver that
    // cannot be modelled makes the whole call fail.
    EXPECT_FALSE(xolr4::tool::traceDriverPaths(chains.front(), 48000.0, paths, error));
    EXPECT_NE(error.find("mixer 'm'"), std::string::npos) << error;
}

} // namespace
