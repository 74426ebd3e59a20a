// Delays, levels and frequencies as a speaker builder writes them, and the
// whole samples a delay becomes.

#include "Units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace units = xolr4::tool::units;

// A bare number counts as milliseconds, spaces around the number and the unit are ignored, and
// "MM" reads like "mm". No sample rate is passed except where the text counts samples.
TEST(Units, DelaysInMsMmAndSamples) {
    std::string error;
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("0.087ms", std::nullopt, error), 0.087);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("0.087", std::nullopt, error), 0.087);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs(" 1.5 ms ", std::nullopt, error), 1.5);
    // The divisor is the speed of sound, 343 m/s, which is also 343 mm per millisecond: 30 mm take
    // about 0.0875 ms and 34.3 mm take 0.1 ms.
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("30mm", std::nullopt, error), 30.0 / 343.0);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("34.3 MM", std::nullopt, error), 0.1);
    // At 48000 Hz a millisecond holds 48 samples, so 4 samples last about 0.083 ms; 441 samples at
    // 44.1 per millisecond last 10 ms.
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("4smp", 48000.0, error), 4.0 / 48.0);
    EXPECT_DOUBLE_EQ(*units::parseDelayMs("441 samples", 44100.0, error), 10.0);
}

TEST(Units, RefusesWhatIsNoDelayLevelOrFrequency) {
    // One row of the table: a parser, a text it must refuse, and a fragment its message must
    // contain.
    struct Case {
        std::optional<double> (*parse)(std::string_view, std::string&);
        const char* text;
        const char* words;
    };
    // The lambda captures nothing, so it converts to the plain function pointer in Case. It fixes
    // the rate at nullopt, which is why "4smp" is refused in the table below.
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
        // A fresh string for each row keeps an earlier row's message from satisfying the search
        // below.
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
    // The README's example: 30 mm is 0.087 ms, 4 samples at 48 kHz; the
    // aligned preset's 0.1 ms is 4 samples at 44.1 kHz and 5 at 48 kHz.
    EXPECT_EQ(units::delaySamples(30.0 / 343.0, 48000.0), 4);
    // 0.1 ms is 4.41 samples at 44.1 kHz, rounded down, and 4.8 at 48 kHz, rounded up.
    EXPECT_EQ(units::delaySamples(0.1, 44100.0), 4);
    EXPECT_EQ(units::delaySamples(0.1, 48000.0), 5);
    // 1.5 samples exactly (0.03125 ms at 48 kHz) goes up, not to even.
    EXPECT_EQ(units::delaySamples(0.03125, 48000.0), 2);
    EXPECT_EQ(units::delaySamples(0.0625 * 0.5, 48000.0), 2);
    // The control's range holds: 80 ms is the 50 ms maximum.
    EXPECT_EQ(units::delaySamples(80.0, 48000.0), 2400);
    // The milliseconds in brackets are those of the rounded sample count, not the delay asked for:
    // 0.0875 ms is 3.86 samples at 44.1 kHz, and the 4 played last 0.091 ms.
    EXPECT_EQ(units::describeDelay(30.0 / 343.0),
              "4 samples at 44.1 kHz (0.091 ms), 4 at 48 kHz (0.083 ms)");
    EXPECT_EQ(units::describeDelay(0.0),
              "0 samples at 44.1 kHz (0.000 ms), 0 at 48 kHz (0.000 ms)");
    EXPECT_EQ(units::formatHz(80.0), "80 Hz");
    EXPECT_EQ(units::formatHz(1500.0), "1.5 kHz");
}
