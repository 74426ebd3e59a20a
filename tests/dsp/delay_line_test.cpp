#include "dsp/BandDelayLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace xolr4 {
namespace {

constexpr std::uint64_t kLength = 2401;   // 50 ms at 48 kHz, plus one
constexpr std::uint64_t kCrossfade = 960; // 20 ms at 48 kHz

void prepare(BandDelayLine& line) {
    ASSERT_TRUE(line.prepare(kLength, kCrossfade));
}

// Distinct, exactly representable sample values make each tap identifiable.
float ramp(std::uint64_t i) {
    return static_cast<float>(i + 1);
}

TEST(BandDelayLine, ReadsEachDelayToTheSample) {
    const std::uint64_t delays[] = {0, 1, 480, 2399, 2400, 2401, 100000};
    for (const std::uint64_t delay : delays) {
        BandDelayLine line;
        prepare(line);
        line.setDelay(delay);
        line.reset();
        const std::uint64_t effective = delay < kLength ? delay : kLength - 1;
        for (std::uint64_t i = 0; i < 3 * kLength; ++i) {
            const float expected = i >= effective ? ramp(i - effective) : 0.0f;
            ASSERT_EQ(line.process(ramp(i)), expected) << delay << " @" << i;
        }
    }
}

TEST(BandDelayLine, CrossfadeGivesTheNewTapWeightsOneOverXToOne) {
    BandDelayLine line;
    prepare(line);
    line.setDelay(480);
    for (std::uint64_t i = 0; i < 3000; ++i) {
        const double old = ramp(i);
        const double fresh = i >= 480 ? ramp(i - 480) : 0.0;
        const float out = line.process(ramp(i));
        if (i < kCrossfade) {
            const double weight = static_cast<double>(i + 1) / kCrossfade;
            ASSERT_NEAR(out, old + weight * (fresh - old), 1e-3) << i;
            // The fade runs until its last sample, where the new tap has it all.
            ASSERT_EQ(line.crossfading(), i + 1 < kCrossfade) << i;
            if (i + 1 == kCrossfade) {
                ASSERT_EQ(out, fresh) << i;
            }
        } else {
            ASSERT_EQ(out, fresh) << i; // the new tap alone, to the sample
        }
    }
    EXPECT_FALSE(line.crossfading());
    EXPECT_EQ(line.delayHeadingFor(), 480u);
}

TEST(BandDelayLine, RequestDuringCrossfadeWaitsForItsEnd) {
    BandDelayLine line;
    prepare(line);
    line.setDelay(480);
    std::vector<float> out;
    for (std::uint64_t i = 0; i < 4000; ++i) {
        if (i == 100) {
            line.setDelay(0); // back to the former delay before the first fade ends
        }
        out.push_back(line.process(ramp(i)));
        if (i == 959) {
            EXPECT_EQ(line.delayHeadingFor(), 480u); // the first fade ran to its end
        }
    }
    // Sample 959 is the new tap alone; sample 960 begins the fade back.
    EXPECT_EQ(out[959], ramp(959 - 480));
    EXPECT_NEAR(out[960], ramp(480) + (ramp(960) - ramp(480)) / 960.0, 1e-3);
    EXPECT_EQ(out[1919], ramp(1919)); // last sample of the second fade
    EXPECT_EQ(out[3000], ramp(3000));
}

TEST(BandDelayLine, ResetPutsTheLineAtItsTargetWithoutFade) {
    BandDelayLine line;
    prepare(line);
    line.process(1.0f);
    line.setDelay(7);
    line.reset();
    EXPECT_FALSE(line.crossfading());
    EXPECT_EQ(line.delayHeadingFor(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(line.process(1.0f), 0.0f); // the buffer was cleared
    }
    EXPECT_EQ(line.process(1.0f), 1.0f);
}

TEST(BandDelayLine, PrepareReusesLargerStorageAndNeverAcceptsZeroCrossfade) {
    BandDelayLine line;
    prepare(line);
    const float* storage = line.data();
    line.process(3.0f);
    ASSERT_TRUE(line.prepare(100, 0));
    EXPECT_EQ(line.data(), storage);
    EXPECT_EQ(line.size(), 100u);
    // A crossfade of one sample: the new tap alone from its first sample.
    line.setDelay(5);
    for (std::uint64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(line.process(ramp(i)), i >= 5 ? ramp(i - 5) : 0.0f) << i;
    }
    ASSERT_TRUE(line.prepare(100, 0));
    for (std::uint64_t i = 0; i < line.size(); ++i) {
        EXPECT_EQ(line.data()[i], 0.0f);
    }
    EXPECT_FALSE(line.prepare(BandDelayLine::kMaxLength + 1, 10));
    EXPECT_EQ(line.data(), storage); // a refused size keeps the old storage
}

} // namespace
} // namespace xolr4
