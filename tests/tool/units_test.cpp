// Delays, levels and frequencies as a speaker builder writes them, and the
// whole samples a delay becomes.

#include "Units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace units = xolr4::tool::units;

TEST(Units, DelaysInMsMmAndSamples) {
    std::string error;
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("0.087ms", std::nullopt, error), 0.087);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("0.087", std::nullopt, error), 0.087);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs(" 1.5 ms ", std::nullopt, error), 1.5);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("30mm", std::nullopt, error), 30.0 / 343.0);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("34.3 MM", std::nullopt, error), 0.1);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("4smp", 48000.0, error), 4.0 / 48.0);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("441 samples", 44100.0, error), 10.0);
}

TEST(Units, RefusesWhatIsNoDelayLevelOrFrequency) {
    struct Case {
        std::optional<double> (*parse)(std::string_view, std::string&);
        const char* text;
        const char* words;
    };
    auto delay = [](std::string_view t, std::string& e) {
        return units::parseDelayMs(t, std::nullopt, e);
    };
    const Case cases[] = {
        {delay, "-1ms", "negative"},
        {delay, "abc", "not a delay"},
        {delay, "4smp", "sample rate"},
        {delay, "3 in", "unknown unit 'in'"},
        {delay, "nan", "not a delay"},
        {delay, "inf", "not a delay"},
        {delay, "", "not a delay"},
        {units::parseLevelDb, "3 Hz", "not a level"},
        {units::parseLevelDb, "loud", "not a level"},
        {units::parseFrequencyHz, "0", "above 0"},
        {units::parseFrequencyHz, "2 MHz", "unknown unit 'MHz'"},
        {units::parseFrequencyHz, "-80", "above 0"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(c.parse(c.text, error).has_value()) << c.text;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(Units, LevelsAndFrequencies) {
    std::string error;
    EXPECT_EQ(*units::parseLevelDb("-3dB", error), -3.0);
    EXPECT_EQ(*units::parseLevelDb("+2 dB", error), 2.0);
    EXPECT_EQ(*units::parseLevelDb("-60", error), -60.0);
    EXPECT_EQ(*units::parseFrequencyHz("2k", error), 2000.0);
    EXPECT_EQ(*units::parseFrequencyHz("1.5 kHz", error), 1500.0);
    EXPECT_EQ(*units::parseFrequencyHz("80Hz", error), 80.0);
    EXPECT_EQ(*units::parseFrequencyHz("2000", error), 2000.0);
}

TEST(Units, DelaysRoundToWholeSamplesHalvesAwayFromZero) {
    // The example of docs/tuning.md: 30 mm is 0.087 ms, 4 samples at 48 kHz; the
    // aligned preset's 0.1 ms is 4 samples at 44.1 kHz and 5 at 48 kHz.
    EXPECT_EQ(units::delaySamples(30.0 / 343.0, 48000.0), 4);
    EXPECT_EQ(units::delaySamples(0.1, 44100.0), 4);
    EXPECT_EQ(units::delaySamples(0.1, 48000.0), 5);
    // 1.5 samples exactly (0.03125 ms at 48 kHz) goes up, not to even.
    EXPECT_EQ(units::delaySamples(0.03125, 48000.0), 2);
    EXPECT_EQ(units::delaySamples(0.0625 * 0.5, 48000.0), 2);
    // The control's range holds: 80 ms is the 50 ms maximum.
    EXPECT_EQ(units::delaySamples(80.0, 48000.0), 2400);
    EXPECT_EQ(units::describeDelay(30.0 / 343.0),
              "4 samples at 44.1 kHz (0.091 ms), 4 at 48 kHz (0.083 ms)");
    EXPECT_EQ(units::describeDelay(0.0),
              "0 samples at 44.1 kHz (0.000 ms), 0 at 48 kHz (0.000 ms)");
    EXPECT_EQ(units::formatHz(80.0), "80 Hz");
    EXPECT_EQ(units::formatHz(1500.0), "1.5 kHz");
}

// The value words every command takes: `new --slope 24` and `set slope 24`
// read one table.
TEST(Units, SlopeAndPolarityWords) {
    struct Case {
        const char* text;
        int lr4; // 1, 0, or -1 refused
    };
    const Case slopes[] = {{"24", 1},   {"24dB", 1}, {"24 dB", 1}, {"LR4", 1}, {"lr4", 1},
                           {"1", 1},    {"12", 0},   {"12db", 0},  {"lr2", 0}, {"0", 0},
                           {"18", -1},  {"0.5", -1}, {"48", -1},   {"", -1},   {"lr", -1},
                           {"24x", -1}, {"2", -1}};
    for (const Case& c : slopes) {
        std::string error;
        const std::optional<bool> got = units::parseSlopeLr4(c.text, error);
        if (c.lr4 < 0) {
            EXPECT_FALSE(got.has_value()) << c.text;
            EXPECT_NE(error.find("write 24"), std::string::npos) << error;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << error;
            EXPECT_EQ(*got, c.lr4 == 1) << c.text;
        }
    }
    const Case polarities[] = {{"normal", 0}, {"Inverted", 1}, {"0", 0},
                               {"1", 1},      {"-1", -1},      {"reversed", -1}};
    for (const Case& c : polarities) {
        std::string error;
        const std::optional<bool> got = units::parseInverted(c.text, error);
        EXPECT_EQ(got.has_value(), c.lr4 >= 0) << c.text;
        if (got) {
            EXPECT_EQ(*got, c.lr4 == 1) << c.text;
        }
    }
}

// A bare number is ms (scripts rely on it); for a tweeter or a mid, above
// 2 ms (686 mm of path) it is far more likely mm or samples: said, naming both.
TEST(Units, ABareDelayOverTheBaffleIsSaid) {
    struct Case {
        const char* text;
        double ms;
        const char* role;
        bool warned;
    };
    const Case cases[] = {
        {"30", 30.0, "tweeter", true},    {"2.01", 2.01, "mid", true},
        {"2", 2.0, "tweeter", false},     {"0.087", 0.087, "tweeter", false},
        {"30ms", 30.0, "tweeter", false}, {"30mm", 30.0 / 343.0, "tweeter", false},
        {"30", 30.0, "woofer", false},    {"30", 30.0, "sub", false},
        {"30", 30.0, "", false},
    };
    for (const Case& c : cases) {
        const std::string w = units::bareDelayWarning(c.text, c.ms, c.role);
        EXPECT_EQ(!w.empty(), c.warned) << c.text << " " << c.role << ": " << w;
        if (c.warned) {
            const std::string n = c.text;
            EXPECT_NE(w.find(n + "mm"), std::string::npos) << w;
            EXPECT_NE(w.find(n + "smp"), std::string::npos) << w;
        }
    }
    // 30 ms is 10.29 m of sound at 343 m/s.
    EXPECT_NE(units::bareDelayWarning("30", 30.0, "tweeter").find("10.29 m"), std::string::npos);
}
