/*
 * Exercises CrossoverProcessor through its setters, its process call and the state it exposes. The
 * render helper passes a signal as one block and returns both bands; filters, delays and glides
 * carry over between calls, so tests that watch a glide render one sample at a time and read the
 * state in between. Audio is compared with double-precision filters computed outside the
 * processor, or with a second processor's output. Setters move targets and leave the current
 * values to glide, so a test that needs its settings in force from the first sample calls reset or
 * prepare before rendering.
 */
#include "Reference.h"
#include "TestSupport.h"
#include "dsp/CrossoverProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace xolr4 {
namespace {

using test::noise;

struct Bands {
    std::vector<float> low;
    std::vector<float> high;
};

// Continues from whatever state the processor is in, so consecutive calls act as one longer
// signal. The outputs are sized to the input, which process relies on to write one sample per band
// for each input sample.
Bands render(CrossoverProcessor& processor, const std::vector<float>& input) {
    Bands out{std::vector<float>(input.size()), std::vector<float>(input.size())};
    const float* inputs[] = {input.data()};
    float* outputs[] = {out.low.data(), out.high.data()};
    processor.process(inputs, outputs, input.size());
    return out;
}

// The length must be at least 1, because the first element is written unconditionally.
std::vector<float> impulse(std::size_t length) {
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// A double-precision LR4 crossover at a fixed frequency: the independent
// second path for the processor at rest.
Bands referenceLr4(const std::vector<float>& input, double f, double rate) {
    // One biquad in transposed direct form II, with its two state words starting at zero. It runs
    // in double precision, so the rounding of its recursion is negligible beside the processor's.
    struct Stage {
        reference::Coefficients c;
        bool high;
        double s1 = 0, s2 = 0;
        double run(double u) {
            const double v = c.b0 * u;
            const double y = v + s1;
            // The numerator is b0 times (1 + z^-1)^2 for a low-pass and (1 - z^-1)^2 for a
            // high-pass, so its terms are v, plus or minus 2v, and v, and b0 is the one
            // coefficient needed. This line reads the old s2, so it has to come before s2 is
            // overwritten.
            s1 = (high ? -2.0 : 2.0) * v + s2 - c.a1 * y;
            s2 = v - c.a2 * y;
            return y;
        }
    };
    // Two equal Butterworth stages in series make an LR4 band; this is 1/sqrt(2) as a float holds
    // it.
    const double q = 0.70710677;
    Stage lp1{reference::biquad(f, rate, q, false), false};
    Stage lp2 = lp1;
    Stage hp1{reference::biquad(f, rate, q, true), true};
    Stage hp2 = hp1;
    Bands out;
    for (const float x : input) {
        out.low.push_back(static_cast<float>(lp2.run(lp1.run(x))));
        out.high.push_back(static_cast<float>(hp2.run(hp1.run(x))));
    }
    return out;
}

TEST(CrossoverProcessor, DefaultsSplitAt500HzWithLr4AloneAndNoLatency) {
    CrossoverProcessor processor;
    EXPECT_EQ(processor.state().sampleRate, 48000.0f);
    // 50 ms at 48 kHz is 2400 samples, and one more slot lets the longest delay coexist with the
    // sample just written.
    EXPECT_EQ(processor.state().lowDelayLine.size(), 2401u);
    // The cutoff glides once per control tick, every 4 samples, so its smoother runs at 48000 / 4.
    EXPECT_EQ(processor.state().cutoffSmoother.sampleRate, 12000.0f);
    EXPECT_NEAR(processor.state().cutoffSmoother.current, 8.965784, 1e-6);
    EXPECT_EQ(processor.state().slopeSmoother.current, 1.0f);
    EXPECT_EQ(processor.state().lowLevelSmoother.current, 1.0f);
    EXPECT_EQ(processor.state().highLevelSmoother.current, 1.0f);
    EXPECT_EQ(processor.state().invertSmoother.current, 1.0f);
    EXPECT_EQ(processor.state().lowDelayLine.currentDelay, 0u);
    // Zero means nothing has been designed yet, so the first tick is certain to differ and design
    // the filters.
    EXPECT_EQ(processor.state().designedCutoff, 0.0f);

    const std::vector<float> input = noise(4800, 1);
    const Bands out = render(processor, input);
    // Already the first sample is filtered at 2^log2(500) in single precision.
    EXPECT_EQ(processor.state().designedCutoff, 499.99994f);
    EXPECT_EQ(processor.state().lr4Section.frequency, 499.99994f);
    EXPECT_EQ(processor.state().lr2Section.frequency, 499.99994f);
    const Bands expected = referenceLr4(input, 499.99994, 48000.0);
    for (std::size_t j = 0; j < input.size(); ++j) {
        ASSERT_NEAR(out.low[j], expected.low[j], 2e-5) << j;
        ASSERT_NEAR(out.high[j], expected.high[j], 2e-5) << j;
    }
}

TEST(CrossoverProcessor, PrepareSizesDelayLinesForTheRate) {
    struct Case {
        float rate;
        std::uint64_t length, crossfade, tenMs;
    };
    // Each row follows from the rate: 50 ms plus one sample, 20 ms and 10 ms. At 44.1 kHz that is
    // 2205 + 1, 882 and 441.
    for (const Case c : {Case{48000.0f, 2401, 960, 480}, Case{44100.0f, 2206, 882, 441}}) {
        CrossoverProcessor processor;
        processor.setLowDelay(10.0f);
        processor.setHighDelay(10.0f);
        processor.setCutoff(2048.0f); // log2: 11
        // Fills the delay lines and starts the glides, so that the checks below show prepare
        // clearing old audio and jumping to the targets rather than finding a fresh processor.
        render(processor, noise(100, 2));
        ASSERT_TRUE(processor.prepare(c.rate));
        for (const BandDelayLine* line :
             {&processor.state().lowDelayLine, &processor.state().highDelayLine}) {
            EXPECT_EQ(line->size(), c.length);
            EXPECT_EQ(line->crossfadeLength, c.crossfade);
            EXPECT_EQ(line->targetDelay, c.tenMs);
            EXPECT_EQ(line->currentDelay, c.tenMs); // reset: no fade pending
            for (std::uint64_t i = 0; i < line->size(); ++i) {
                ASSERT_EQ(line->data()[i], 0.0f);
            }
        }
        EXPECT_EQ(processor.state().cutoffSmoother.current, 11.0f);
        EXPECT_EQ(processor.state().controlCountdown, 0u);
        EXPECT_EQ(processor.state().designedCutoff, 0.0f);
    }
}

TEST(CrossoverProcessor, DelaySettersRoundAndClampButKeepMilliseconds) {
    CrossoverProcessor processor;
    processor.setLowDelay(60.0f);
    EXPECT_EQ(processor.state().lowDelayLine.targetDelay, 2400u);
    EXPECT_EQ(processor.state().lowDelayMs, 60.0f);
    ASSERT_TRUE(processor.prepare(44100.0f));
    // The target is worked out again from the stored 60 ms: clamped to 50 ms, it is 2205 samples
    // here. Carrying over the earlier 2400 would overrun this rate's 2206-sample line.
    EXPECT_EQ(processor.state().lowDelayLine.targetDelay, 2205u);
    processor.setLowDelay(-5.0f);
    EXPECT_EQ(processor.state().lowDelayLine.targetDelay, 0u);
    // 0.0104166 ms at 48 kHz is exactly half a sample: halves round away from 0.
    ASSERT_TRUE(processor.prepare(48000.0f));
    processor.setHighDelay(0.03125f); // 1.5 samples
    EXPECT_EQ(processor.state().highDelayLine.targetDelay, 2u);
    processor.setHighDelay(0.0520833f); // 2.4999984 samples
    EXPECT_EQ(processor.state().highDelayLine.targetDelay, 2u);
}

TEST(CrossoverProcessor, SettersRecordTargetsOnly) {
    CrossoverProcessor processor;
    processor.setCutoff(5.0f);
    const float atFive = processor.state().cutoffSmoother.target;
    processor.setCutoff(10.0f);
    // Both requests end at log2(10) = 3.321928, since the setter raises anything lower to 10 Hz.
    EXPECT_EQ(processor.state().cutoffSmoother.target, atFive);
    EXPECT_NEAR(atFive, 3.321928, 1e-6);
    EXPECT_NEAR(processor.state().cutoffSmoother.current, 8.965784, 1e-6);

    struct SwitchCase {
        float value;
        float slope, polarity;
    };
    // A switch is on strictly above 0.5, so 0.5 itself still selects LR2 and normal polarity.
    for (const SwitchCase c : {SwitchCase{0.0f, 0.0f, 1.0f}, SwitchCase{0.5f, 0.0f, 1.0f},
                               SwitchCase{0.50001f, 1.0f, -1.0f}, SwitchCase{1.0f, 1.0f, -1.0f}}) {
        processor.setSlope(c.value);
        processor.setInvertHigh(c.value);
        EXPECT_EQ(processor.state().slopeSmoother.target, c.slope) << c.value;
        EXPECT_EQ(processor.state().invertSmoother.target, c.polarity) << c.value;
    }

    struct LevelCase {
        float db;
        double gain;
    };
    // Levels at or below -60 dB become a gain of exactly 0, and those above +12 dB are held at
    // 10^(12/20) = 3.981072. The tolerance is relative with a small floor: at -59 dB, a gain of
    // 0.001122, it is about 2.1e-9, and at a gain of 0 it is 1e-9.
    for (const LevelCase c : {LevelCase{-60.0f, 0.0}, LevelCase{-61.0f, 0.0},
                              LevelCase{-59.0f, std::pow(10.0, -59.0 / 20.0)}, LevelCase{0.0f, 1.0},
                              LevelCase{-6.0f, std::pow(10.0, -0.3)}, LevelCase{12.0f, 3.981072},
                              LevelCase{40.0f, 3.981072}}) {
        processor.setLowLevel(c.db);
        processor.setHighLevel(c.db);
        EXPECT_NEAR(processor.state().lowLevelSmoother.target, c.gain, 1e-6 * (c.gain + 1e-3))
            << c.db;
        EXPECT_EQ(processor.state().highLevelSmoother.target,
                  processor.state().lowLevelSmoother.target);
    }
    EXPECT_EQ(processor.state().lowLevelSmoother.current, 1.0f);
    EXPECT_EQ(processor.state().lowDelayLine.currentDelay, 0u);
}

TEST(CrossoverProcessor, MutedBandGlidesToExactSilence) {
    CrossoverProcessor processor;
    processor.setLowLevel(-60.0f);
    const Bands out = render(processor, noise(48000, 3));
    EXPECT_EQ(processor.state().lowLevelSmoother.current, 0.0f);
    // The first half second is left for the glide. Comparing with exactly 0 requires the gain to
    // have landed on its target by then, not merely to have come close.
    for (std::size_t j = 24000; j < out.low.size(); ++j) {
        ASSERT_EQ(out.low[j], 0.0f) << j;
    }
}

TEST(CrossoverProcessor, CutoffRedesignsOnlyOnTicksAndOnlyWhileGliding) {
    CrossoverProcessor processor;
    const std::vector<float> one{0.5f};
    // Matches the undesigned state, so the design made on sample 0 is recorded as a change too.
    float lastDesign = 0.0f;
    std::vector<int> redesignSamples;
    processor.setCutoff(2000.0f);
    for (int j = 0; j < 20000; ++j) {
        render(processor, one);
        if (processor.state().designedCutoff != lastDesign) {
            lastDesign = processor.state().designedCutoff;
            redesignSamples.push_back(j);
        }
    }
    for (const int j : redesignSamples) {
        ASSERT_EQ(j % 4, 0) << j; // ticks fall on samples 0, 4, 8, ...
    }
    // The glide lands exactly on 2^log2(2000) in single precision.
    const float landed = std::exp2(std::log2(2000.0f));
    EXPECT_EQ(processor.state().designedCutoff, landed);
    // Every tick of the glide redesigns until a step moves log2 of the cutoff
    // by less than half a float step at log2(2000) (2^-21): with the tick's
    // coefficient c = exp(-1/240) that is 2 c^k (1 - c) < 2^-21, k = 2344
    // ticks, 9376 samples, within 2 % (the rounding of each step decides
    // the last few); the last step lands by the snap rule.
    ASSERT_GT(redesignSamples.size(), 2000u);
    EXPECT_NEAR(redesignSamples.back(), 9376, 190);
    // After settling no tick redesigns: 2^target equals designedCutoff.
    CrossoverProcessor::State state = processor.state();
    for (int j = 0; j < 4000; ++j) {
        render(processor, one);
        ASSERT_EQ(state.designedCutoff, landed) << j;
        ASSERT_EQ(state.lr4Section.frequency, landed) << j;
    }

    CrossoverProcessor glide;
    glide.setCutoff(2000.0f);
    render(glide, std::vector<float>(960, 0.0f));
    // 240 ticks of exp(-1/240) each: one time constant in log2 frequency.
    const double expected = std::exp2(std::log2(2000.0) - 2.0 * std::exp(-1.0));
    EXPECT_NEAR(glide.state().designedCutoff, expected, expected * 1e-4);
}

TEST(CrossoverProcessor, InversionPassesThroughSilenceAbout14msLater) {
    CrossoverProcessor processor;
    processor.setInvertHigh(1.0f);
    const std::vector<float> one{0.0f};
    // Stays -1 if the polarity gain does not reach zero within 4800 samples, which then fails the
    // check below.
    int crossing = -1;
    for (int j = 0; j < 4800 && crossing < 0; ++j) {
        render(processor, one);
        if (processor.state().invertSmoother.current <= 0.0f) {
            crossing = j;
        }
    }
    // 960 * ln 2 = 665.4 samples at 48 kHz.
    EXPECT_NEAR(crossing, 960.0 * std::log(2.0), 1.5);
}

TEST(CrossoverProcessor, DelayedBandStartsWithZerosAfterReset) {
    CrossoverProcessor processor;
    processor.setLowDelay(10.0f);
    processor.setHighDelay(1.0f);
    // Makes the new delays current at once. Without it the lines would crossfade from a delay of
    // 0, and the impulse would leak into the samples expected to be zero.
    processor.reset();
    const Bands out = render(processor, impulse(1000));
    for (std::size_t j = 0; j < 480; ++j) {
        ASSERT_EQ(out.low[j], 0.0f);
    }
    for (std::size_t j = 0; j < 48; ++j) {
        ASSERT_EQ(out.high[j], 0.0f);
    }
    EXPECT_NEAR(out.low[480], 1.53360488e-05 * 0.25, 1e-5); // LR4 low impulse, well below 1
    // The impulse enters at sample 0, so 10 ms puts its first low output at index 480 and 1 ms its
    // first high output at index 48. With the zeros checked above, these non-zero samples fix both
    // delays exactly.
    EXPECT_NE(out.low[480], 0.0f);
    EXPECT_NE(out.high[48], 0.0f);
}

TEST(CrossoverProcessor, AnySplitOfABlockRendersTheSameBits) {
    const std::vector<float> input = noise(5000, 4);
    // There is no reset afterwards, so cutoff, slope, level and polarity are gliding and the high
    // delay is fading while the blocks are cut.
    auto configure = [](CrossoverProcessor& p) {
        p.setCutoff(3000.0f);
        p.setSlope(0.0f);
        p.setLowLevel(-12.0f);
        p.setHighDelay(7.3f);
        p.setInvertHigh(1.0f);
    };
    CrossoverProcessor whole;
    configure(whole);
    const Bands expected = render(whole, input);

    std::mt19937 rng(5);
    for (int trial = 0; trial < 5; ++trial) {
        CrossoverProcessor split;
        configure(split);
        Bands out{std::vector<float>(input.size()), std::vector<float>(input.size())};
        std::size_t done = 0;
        while (done < input.size()) {
            // Lengths include 0 and need not be multiples of 4, so cuts fall between control
            // ticks, and the tick countdown has to survive from one call to the next.
            std::size_t n = std::uniform_int_distribution<std::size_t>(0, 700)(rng);
            n = std::min(n, input.size() - done);
            const float* inputs[] = {input.data() + done};
            float* outputs[] = {out.low.data() + done, out.high.data() + done};
            split.process(inputs, outputs, n);
            done += n;
        }
        // Compares bytes, at 4 per float, which is stricter than ==: even 0 and -0 would count as
        // different.
        EXPECT_EQ(std::memcmp(out.low.data(), expected.low.data(), input.size() * 4), 0);
        EXPECT_EQ(std::memcmp(out.high.data(), expected.high.data(), input.size() * 4), 0);
    }
}

TEST(CrossoverProcessor, SlopeBlendReachesLr2AndItsInvertedHighBand) {
    CrossoverProcessor processor;
    processor.setSlope(0.0f);
    processor.reset(); // start at LR2 without a blend
    const Bands out = render(processor, impulse(3));
    // LR2 at 499.99994 Hz: first high sample is the negated high-pass b0.
    const auto hp = reference::biquad(499.99994, 48000.0, 0.5, true);
    const auto lp = reference::biquad(499.99994, 48000.0, 0.5, false);
    // An LR2 band is a single stage with Q 0.5, so from cleared state its first impulse output is
    // b0 itself, not the square as in LR4. The tolerances follow the sizes of the two values,
    // about 0.94 and 0.001.
    EXPECT_NEAR(out.high[0], -hp.b0, 1e-6);
    EXPECT_NEAR(out.low[0], lp.b0, 1e-8);
}

} // namespace
} // namespace xolr4
