// What `xolr4 set` makes of a name and a value on a running set-up: the
// controls it changes and the values it sends, for the layouts' recorded
// driver names, and the refusals that leave the graph alone.

#include "SetupControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tool = xolr4::tool;

namespace {

constexpr const char* kSymbols[] = {"cutoff",   "slope",     "lowLevel",  "highLevel",
                                    "lowDelay", "highDelay", "invertHigh"};

// A running set-up as UserGraph reports one: each instance's seven
// controls (cutoff as given, the rest at the plugin's defaults) and the
// properties `new` records.
tool::LiveSetup runningSetup(const std::vector<std::pair<std::string, float>>& cutoffs,
                             const std::string& feeds, const std::string& tweeterMin,
                             uint32_t rate) {
    tool::NodeProperties props{{"node.name", "xolr4_test"}, {"xolr4.feeds", feeds}};
    if (!tweeterMin.empty()) {
        props["xolr4.tweeter-min"] = tweeterMin;
    }
    std::vector<tool::LiveControl> controls;
    for (const auto& [instance, cutoff] : cutoffs) {
        for (const char* symbol : kSymbols) {
            float value = std::string(symbol) == "cutoff"  ? cutoff
                          : std::string(symbol) == "slope" ? 1.0f
                                                           : 0.0f;
            controls.push_back(tool::LiveControl{instance + ":" + symbol, value});
        }
    }
    tool::LiveSetup s;
    EXPECT_TRUE(tool::readRunningSink(props, controls, s));
    s.rate = rate;
    return s;
}

const tool::LiveSetup& stereo() {
    static const tool::LiveSetup s =
        runningSetup({{"xo", 2000.0f}},
                     "FL=left.woofer@xo:low FR=left.tweeter@xo:high RL=right.woofer@xo:low "
                     "RR=right.tweeter@xo:high",
                     "1500", 48000);
    return s;
}

const tool::LiveSetup& twoOne() {
    static const tool::LiveSetup s = runningSetup(
        {{"left", 80.0f}, {"right", 80.0f}},
        "FL=left.satellite@left:high FR=right.satellite@right:high LFE=sub@left:low,right:low", "",
        44100);
    return s;
}

const tool::LiveSetup& threeWay() {
    static const tool::LiveSetup s = runningSetup(
        {{"split1", 500.0f}, {"split2", 3000.0f}, {"allpass2", 3000.0f}},
        "FL=woofer@split1:low FR=mid@split2:low RL=tweeter@split2:high", "1500", 48000);
    return s;
}

// A three-way whose all-pass was moved off its crossover before (by hand,
// or by an older command).
const tool::LiveSetup& threeWayDrifted() {
    static const tool::LiveSetup s = runningSetup(
        {{"split1", 500.0f}, {"split2", 3000.0f}, {"allpass2", 3600.0f}},
        "FL=woofer@split1:low FR=mid@split2:low RL=tweeter@split2:high", "1500", 48000);
    return s;
}

struct Expected {
    std::string control;
    float value;
};

struct Case {
    const tool::LiveSetup& (*setup)();
    const char* name;
    const char* value;
    std::vector<Expected> changes; // empty: refused
    const char* words;             // in the refusal, or in the first change's note
};

} // namespace

TEST(LiveControls, DriverNamesResolveToTheirControls) {
    const Case cases[] = {
        {stereo, "cutoff", "2.2kHz", {{"xo:cutoff", 2200.0f}}, ""},
        {stereo, "tweeter.delay", "34.3mm", {{"xo:highDelay", 0.1f}}, "at 343 m/s"},
        {stereo, "left.tweeter.level", "-3dB", {{"xo:highLevel", -3.0f}}, "right.tweeter"},
        {stereo, "tweeter.polarity", "inverted", {{"xo:invertHigh", 1.0f}}, ""},
        {stereo, "slope", "lr2", {{"xo:slope", 0.0f}}, ""},
        {stereo, "xo:high.delay", "2smp", {{"xo:highDelay", static_cast<float>(2.0 / 48.0)}}, ""},
        {twoOne, "sub.level", "-6", {{"left:lowLevel", -6.0f}, {"right:lowLevel", -6.0f}}, ""},
        {twoOne,
         "satellite.delay",
         "1ms",
         {{"left:highDelay", 1.0f}, {"right:highDelay", 1.0f}},
         ""},
        {twoOne, "right.satellite.level", "+2", {{"right:highLevel", 2.0f}}, ""},
        {twoOne, "cutoff", "100", {{"left:cutoff", 100.0f}, {"right:cutoff", 100.0f}}, ""},
        // The upper crossover's all-pass moves with it; the floor guards
        // the tweeter's crossover only.
        {threeWay,
         "split2:cutoff",
         "2500",
         {{"split2:cutoff", 2500.0f}, {"allpass2:cutoff", 2500.0f}},
         ""},
        {threeWay, "split1:cutoff", "400", {{"split1:cutoff", 400.0f}}, ""},
        {threeWay, "mid.delay", "4smp", {{"split2:lowDelay", static_cast<float>(4.0 / 48.0)}}, ""},
        // The slope words of `new`, and the control's own values.
        {stereo, "slope", "24", {{"xo:slope", 1.0f}}, ""},
        {stereo, "slope", "12dB", {{"xo:slope", 0.0f}}, ""},
        {stereo, "slope", "0", {{"xo:slope", 0.0f}}, ""},
        {stereo, "tweeter.polarity", "1", {{"xo:invertHigh", 1.0f}}, ""},
        // One slope for every crossover of a three-way keeps the all-pass
        // with its crossover.
        {threeWay,
         "slope",
         "12",
         {{"split1:slope", 0.0f}, {"split2:slope", 0.0f}, {"allpass2:slope", 0.0f}},
         ""},
        {threeWay, "split2:slope", "lr2", {{"split2:slope", 0.0f}, {"allpass2:slope", 0.0f}}, ""},
        // A link broken before is mended by setting the crossover.
        {threeWayDrifted,
         "split2:cutoff",
         "2500",
         {{"split2:cutoff", 2500.0f}, {"allpass2:cutoff", 2500.0f}},
         ""},
    };
    for (const Case& c : cases) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        ASSERT_TRUE(tool::resolveSetting(c.setup(), c.name, c.value, changes, error))
            << c.name << " " << c.value << ": " << error;
        ASSERT_EQ(changes.size(), c.changes.size()) << c.name;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(changes[i].control, c.changes[i].control) << c.name;
            EXPECT_EQ(changes[i].value, c.changes[i].value) << c.name;
        }
        EXPECT_NE(changes[0].note.find(c.words), std::string::npos)
            << c.name << ": " << changes[0].note;
    }
}

TEST(LiveControls, RefusesWhatTheSetUpCannotTake) {
    const Case cases[] = {
        {stereo, "cutoff", "1400", {}, "tweeter floor of 1500 Hz"},
        {stereo, "cutoff", "30", {}, "40 to 8000 Hz"},
        {stereo, "woofer.polarity", "inverted", {}, "no polarity control"},
        {stereo, "xo:highDelay", "51", {}, "0 to 50 ms"},
        {stereo, "left.woofer.level", "13", {}, "-60 to 12 dB"},
        {stereo, "mid.level", "-3", {}, "no driver 'mid'"},
        {stereo, "xo:nothing", "1", {}, "no control 'xo:nothing'"},
        {stereo, "tweeter.delay", "3 parsecs", {}, "unknown unit"},
        {stereo, "slope", "0.5", {}, "0 or 1"},
        {stereo, "volume", "3", {}, "is no control"},
        {threeWay, "cutoff", "1000", {}, "ambiguous"},
        {threeWay, "split2:cutoff", "1400", {}, "tweeter floor"},
        {stereo, "slope", "18", {}, "write 24"},
        {stereo, "tweeter.polarity", "reversed", {}, "normal or inverted"},
        // The all-pass keeps its crossover's values and has none of its own.
        {threeWay, "allpass2:cutoff", "2500", {}, "split2's all-pass"},
        {threeWay, "allpass2:slope", "0", {}, "split2's all-pass"},
        {threeWay, "allpass2:highLevel", "-3", {}, "split2's all-pass"},
        {threeWay, "allpass2:low.delay", "1ms", {}, "split2's all-pass"},
        {threeWayDrifted, "allpass2:cutoff", "3000", {}, "split2's all-pass"},
    };
    for (const Case& c : cases) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        EXPECT_FALSE(tool::resolveSetting(c.setup(), c.name, c.value, changes, error))
            << c.name << " " << c.value;
        EXPECT_NE(error.find(c.words), std::string::npos)
            << c.name << " " << c.value << ": " << error;
    }
}

TEST(LiveControls, DriverBandsForMuteAndSolo) {
    std::string error;
    EXPECT_EQ(tool::bandsOfDriver(stereo(), "tweeter", error),
              (std::vector<std::string>{"xo:high"}));
    EXPECT_EQ(tool::bandsOfDriver(twoOne(), "sub", error),
              (std::vector<std::string>{"left:low", "right:low"}));
    EXPECT_EQ(tool::bandsOfDriver(threeWay(), "split1:high", error),
              (std::vector<std::string>{"split1:high"}));
    EXPECT_TRUE(tool::bandsOfDriver(threeWay(), "left.tweeter", error).empty());
    EXPECT_NE(error.find("woofer, mid, tweeter"), std::string::npos) << error;
}

TEST(LiveControls, OneCommandGivesEachControlOneValue) {
    struct TwiceCase {
        const tool::LiveSetup& (*setup)();
        std::vector<std::pair<std::string, std::string>> settings;
        const char* words; // in the refusal; "" when taken
    };
    const TwiceCase cases[] = {
        {stereo, {{"tweeter.level", "-3"}, {"woofer.level", "-1"}}, ""},
        {stereo, {{"cutoff", "1600"}, {"cutoff", "1700"}}, "xo:cutoff is set twice, by cutoff and"},
        // Both sides' tweeters share one instance here.
        {stereo,
         {{"tweeter.level", "-3"}, {"left.tweeter.level", "-4"}},
         "xo:highLevel is set twice, by tweeter.level and by left.tweeter.level"},
        {stereo, {{"xo:highDelay", "0.1"}, {"tweeter.delay", "30mm"}}, "xo:highDelay is set twice"},
        {twoOne, {{"left.satellite.level", "-1"}, {"right.satellite.level", "-2"}}, ""},
        {twoOne, {{"sub.level", "-6"}, {"left:low.level", "-5"}}, "left:lowLevel is set twice"},
    };
    for (const TwiceCase& c : cases) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        const bool taken = tool::resolveSettings(c.setup(), c.settings, changes, error);
        EXPECT_EQ(taken, std::string(c.words).empty()) << c.settings[0].first << ": " << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

TEST(LiveControls, ABareDelayThatIsLikelyAUnitSlipIsSaid) {
    struct WarnCase {
        const tool::LiveSetup& (*setup)();
        const char* name;
        const char* value;
        const char* words; // in the warning; "" for none
    };
    const WarnCase cases[] = {
        {stereo, "tweeter.delay", "30", "for mm write 30mm, for samples 30smp"},
        {stereo, "left.tweeter.delay", "2.5", "2.5 ms"},
        {threeWay, "mid.delay", "10", "10mm"},
        {stereo, "tweeter.delay", "2", ""},    // 686 mm: a real offset can be that
        {stereo, "tweeter.delay", "30mm", ""}, // a unit: taken as written
        {stereo, "tweeter.delay", "30ms", ""}, // ms said outright
        {stereo, "woofer.delay", "30", ""},    // the driver set back may be far behind
        {twoOne, "sub.delay", "30", ""},       // a subwoofer across the room
        {stereo, "xo:high.delay", "30", ""},   // a band: no driver to judge by
    };
    for (const WarnCase& c : cases) {
        std::vector<tool::ControlChange> changes;
        std::string error;
        ASSERT_TRUE(tool::resolveSetting(c.setup(), c.name, c.value, changes, error)) << error;
        ASSERT_FALSE(changes.empty());
        if (std::string(c.words).empty()) {
            EXPECT_EQ(changes[0].warning, "") << c.name << " " << c.value;
        } else {
            EXPECT_NE(changes[0].warning.find(c.words), std::string::npos)
                << c.name << " " << c.value << ": " << changes[0].warning;
        }
    }
}
