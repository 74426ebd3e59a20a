#include "Reference.h"
#include "TestSupport.h"
#include "dsp/CrossoverProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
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

Bands render(CrossoverProcessor& processor, const std::vector<float>& input) {
    Bands out{std::vector<float>(input.size()), std::vector<float>(input.size())};
    const float* inputs[] = {input.data()};
    float* outputs[] = {out.low.data(), out.high.data()};
    processor.process(inputs, outputs, input.size());
    return out;
}

std::vector<float> impulse(std::size_t length) {
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// A double-precision LR4 crossover at a fixed frequency: the independent
// second path for the processor at rest.
Bands referenceLr4(const std::vector<float>& input, double f, double rate) {
    struct Stage {
        reference::Coefficients c;
        bool high;
        double s1 = 0, s2 = 0;
        double run(double u) {
            const double v = c.b0 * u;
            const double y = v + s1;
            s1 = (high ? -2.0 : 2.0) * v + s2 - c.a1 * y;
            s2 = v - c.a2 * y;
            return y;
        }
    };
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

// The index of the first sample that is not zero, or the length.
std::size_t firstNonZero(const std::vector<float>& band) {
    std::size_t j = 0;
    while (j < band.size() && band[j] == 0.0f) {
        ++j;
    }
    return j;
}

// The double-precision transfer function of an LR4 crossover at fc.
BandResponse referenceLr4Response(double f, double fc, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * reference::kPi * f / rate);
    const auto stage = [&z1](const reference::Coefficients& c, double feed) {
        return c.b0 * (1.0 + feed * z1 + z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    };
    const std::complex<double> lp = stage(reference::biquad(fc, rate, 0.70710677, false), 2.0);
    const std::complex<double> hp = stage(reference::biquad(fc, rate, 0.70710677, true), -2.0);
    return {lp * lp, hp * hp};
}

TEST(CrossoverProcessor, DefaultsSplitAt500HzWithLr4AloneAndNoLatency) {
    CrossoverProcessor processor;
    // LR4 alone at 2^log2(500) in single precision, unity gains, normal
    // polarity: already what the first sample will be filtered with. The
    // rounding of the coefficients to floats moves the response by a few
    // parts in 10^5 near the poles.
    for (const float f : {100.0f, 499.99994f, 2000.0f}) {
        const BandResponse r = processor.response(f);
        const BandResponse e = referenceLr4Response(f, 499.99994, 48000.0);
        EXPECT_LT(std::abs(r.low - e.low), 2e-4 * std::abs(e.low)) << f;
        EXPECT_LT(std::abs(r.high - e.high), 2e-4 * std::abs(e.high)) << f;
    }
    EXPECT_NEAR(test::crossoverFrequency(processor), 499.99994, 499.99994 * 1e-5);

    const std::vector<float> input = noise(4800, 1);
    const Bands out = render(processor, input);
    const Bands expected = referenceLr4(input, 499.99994, 48000.0);
    for (std::size_t j = 0; j < input.size(); ++j) {
        ASSERT_NEAR(out.low[j], expected.low[j], 2e-5) << j;
        ASSERT_NEAR(out.high[j], expected.high[j], 2e-5) << j;
    }
    // The longest delay, 50 ms, is the 2400 samples a line of 2401 holds.
    processor.setLowDelay(50.0f);
    processor.reset();
    EXPECT_EQ(firstNonZero(render(processor, impulse(3000)).low), 2400u);
}

TEST(CrossoverProcessor, PrepareSizesDelayLinesForTheRate) {
    struct Case {
        float rate;
        std::uint64_t longest, crossfade, tenMs;
    };
    for (const Case c : {Case{48000.0f, 2400, 960, 480}, Case{44100.0f, 2205, 882, 441}}) {
        CrossoverProcessor processor;
        processor.setLowDelay(10.0f);
        processor.setHighDelay(10.0f);
        processor.setCutoff(2048.0f); // log2: 11
        render(processor, noise(100, 2));
        ASSERT_TRUE(processor.prepare(c.rate));
        // Reset: the cutoff stands at its target, and both lines at the new
        // rate's 10 ms with no crossfade pending and only zeros behind them.
        EXPECT_NEAR(test::crossoverFrequency(processor), 2048.0, 2048.0 * 1e-5);
        EXPECT_FALSE(processor.lowDelay().crossfading());
        EXPECT_FALSE(processor.highDelay().crossfading());
        // The first sample ticks and designs: a new cutoff reaches it.
        CrossoverProcessor reference;
        ASSERT_TRUE(reference.prepare(c.rate));
        reference.setCutoff(2048.0f);
        reference.reset();
        EXPECT_TRUE(test::sameResponse(processor, reference));
        processor.setCutoff(4000.0f);
        render(processor, impulse(1));
        EXPECT_FALSE(test::sameResponse(processor, reference));
        ASSERT_TRUE(processor.prepare(c.rate));
        const Bands out = render(processor, impulse(3000));
        EXPECT_EQ(firstNonZero(out.low), c.tenMs);
        EXPECT_EQ(firstNonZero(out.high), c.tenMs);
        // The longest delay, and a crossfade of 20 ms to it.
        processor.setLowDelay(50.0f);
        processor.reset();
        EXPECT_EQ(firstNonZero(render(processor, impulse(3000)).low), c.longest);
        processor.setLowDelay(0.0f);
        std::uint64_t fading = 0;
        for (const std::vector<float> one{0.0f}; fading < 5000; ++fading) {
            render(processor, one);
            if (!processor.lowDelay().crossfading()) {
                break;
            }
        }
        EXPECT_EQ(fading + 1, c.crossfade);
    }
}

TEST(CrossoverProcessor, DelaySettersRoundAndClampButKeepMilliseconds) {
    // The delay a band's impulse comes out at after a reset.
    const auto delayOf = [](CrossoverProcessor& processor, bool lowBand) {
        processor.reset();
        const Bands out = render(processor, impulse(3000));
        return firstNonZero(lowBand ? out.low : out.high);
    };
    CrossoverProcessor processor;
    processor.setLowDelay(60.0f);
    EXPECT_EQ(delayOf(processor, true), 2400u);
    // The milliseconds are kept: 60 ms at 44.1 kHz is 50 ms, 2205 samples.
    ASSERT_TRUE(processor.prepare(44100.0f));
    EXPECT_EQ(delayOf(processor, true), 2205u);
    processor.setLowDelay(-5.0f);
    EXPECT_EQ(delayOf(processor, true), 0u);
    // 0.0104166 ms at 48 kHz is exactly half a sample: halves round away from 0.
    ASSERT_TRUE(processor.prepare(48000.0f));
    processor.setHighDelay(0.03125f); // 1.5 samples
    EXPECT_EQ(delayOf(processor, false), 2u);
    processor.setHighDelay(0.0520833f); // 2.4999984 samples
    EXPECT_EQ(delayOf(processor, false), 2u);
}

TEST(CrossoverProcessor, SettersRecordTargetsOnly) {
    CrossoverProcessor processor;
    CrossoverProcessor untouched;
    processor.setCutoff(5.0f);
    processor.setSlope(0.0f);
    processor.setInvertHigh(1.0f);
    processor.setLowDelay(10.0f);
    // Nothing moves until process() runs.
    EXPECT_TRUE(test::sameResponse(processor, untouched));
    EXPECT_EQ(processor.lowDelay().delayHeadingFor(), 0u);
    processor.reset();
    // 5 Hz is recorded as 10 Hz.
    EXPECT_NEAR(test::crossoverFrequency(processor), 10.0, 10.0 * 1e-5);
    CrossoverProcessor atTen;
    atTen.setCutoff(10.0f);
    atTen.setSlope(0.0f);
    atTen.setInvertHigh(1.0f);
    atTen.reset();
    EXPECT_TRUE(test::sameResponse(processor, atTen));

    // Each switch case, at rest after a reset, against the LR2 and LR4
    // sections of the same design with the high band's polarity.
    struct SwitchCase {
        float value;
        float slope, polarity;
    };
    for (const SwitchCase c : {SwitchCase{0.0f, 0.0f, 1.0f}, SwitchCase{0.5f, 0.0f, 1.0f},
                               SwitchCase{0.50001f, 1.0f, -1.0f}, SwitchCase{1.0f, 1.0f, -1.0f}}) {
        CrossoverProcessor p;
        p.setSlope(c.value);
        p.setInvertHigh(c.value);
        p.reset();
        LinkwitzRileySection section(c.slope > 0.5f ? LinkwitzRileyOrder::LR4
                                                    : LinkwitzRileyOrder::LR2);
        section.setFrequency(499.99994f);
        const BandResponse r = p.response(700.0f);
        const BandResponse e = section.response(700.0f);
        EXPECT_NEAR(std::abs(r.low - e.low), 0.0, 1e-12) << c.value;
        EXPECT_NEAR(std::abs(r.high - e.high * static_cast<double>(c.polarity)), 0.0, 1e-12)
            << c.value;
    }

    struct LevelCase {
        float db;
        double gain;
    };
    for (const LevelCase c : {LevelCase{-60.0f, 0.0}, LevelCase{-61.0f, 0.0},
                              LevelCase{-59.0f, std::pow(10.0, -59.0 / 20.0)}, LevelCase{0.0f, 1.0},
                              LevelCase{-6.0f, std::pow(10.0, -0.3)}, LevelCase{12.0f, 3.981072},
                              LevelCase{40.0f, 3.981072}}) {
        CrossoverProcessor p;
        p.setLowLevel(c.db);
        p.setHighLevel(c.db);
        p.reset();
        const BandResponse r = p.response(700.0f);
        const BandResponse unity = untouched.response(700.0f);
        EXPECT_NEAR(std::abs(r.low) / std::abs(unity.low), c.gain, 1e-6 * (c.gain + 1e-3)) << c.db;
        EXPECT_NEAR(std::abs(r.high) / std::abs(unity.high), std::abs(r.low) / std::abs(unity.low),
                    1e-12)
            << c.db;
    }
}

TEST(CrossoverProcessor, MutedBandGlidesToExactSilence) {
    CrossoverProcessor processor;
    processor.setLowLevel(-60.0f);
    const Bands out = render(processor, noise(48000, 3));
    EXPECT_EQ(processor.response(700.0f).low, 0.0);
    for (std::size_t j = 24000; j < out.low.size(); ++j) {
        ASSERT_EQ(out.low[j], 0.0f) << j;
    }
}

TEST(CrossoverProcessor, CutoffRedesignsOnlyOnTicksAndOnlyWhileGliding) {
    CrossoverProcessor processor;
    const std::vector<float> one{0.5f};
    std::vector<int> redesignSamples;
    processor.setCutoff(2000.0f);
    BandResponse last = processor.response(1000.0f);
    for (int j = 0; j < 20000; ++j) {
        render(processor, one);
        const BandResponse now = processor.response(1000.0f);
        if (now.low != last.low || now.high != last.high) {
            last = now;
            redesignSamples.push_back(j);
        }
    }
    for (const int j : redesignSamples) {
        ASSERT_EQ(j % 4, 0) << j; // ticks fall on samples 0, 4, 8, ...
    }
    // The glide lands exactly on 2^log2(2000) in single precision, the
    // design a processor standing there has.
    CrossoverProcessor landed;
    landed.setCutoff(2000.0f);
    landed.reset();
    EXPECT_TRUE(test::sameResponse(processor, landed));
    // Every tick of the glide redesigns until a step moves log2 of the cutoff
    // by less than half a float step at log2(2000) (2^-21): with the tick's
    // coefficient c = exp(-1/240) that is 2 c^k (1 - c) < 2^-21, k = 2344
    // ticks, 9376 samples, within 2 % (the rounding of each step decides
    // the last few); the last step lands by the snap rule.
    ASSERT_GT(redesignSamples.size(), 2000u);
    EXPECT_NEAR(redesignSamples.back(), 9376, 190);
    // After settling no tick redesigns.
    for (int j = 0; j < 4000; ++j) {
        render(processor, one);
        ASSERT_TRUE(test::sameResponse(processor, landed)) << j;
    }

    CrossoverProcessor glide;
    glide.setCutoff(2000.0f);
    render(glide, std::vector<float>(960, 0.0f));
    // 240 ticks of exp(-1/240) each: one time constant in log2 frequency.
    const double expected = std::exp2(std::log2(2000.0) - 2.0 * std::exp(-1.0));
    EXPECT_NEAR(test::crossoverFrequency(glide), expected, expected * 1e-4);
}

// The high band's transfer function scales by the polarity glide: it is 0
// where the glide crosses zero, then the exact negative of where it began.
TEST(CrossoverProcessor, InvertedHighResponseCrossesZeroAfter960Ln2Samples) {
    CrossoverProcessor processor;
    const std::complex<double> before = processor.response(700.0f).high;
    processor.setInvertHigh(1.0f);
    const std::vector<float> one{0.0f};
    int crossing = -1;
    for (int j = 0; j < 4800 && crossing < 0; ++j) {
        render(processor, one);
        const std::complex<double> now = processor.response(700.0f).high;
        if (std::real(now / before) <= 0.0) {
            crossing = j;
        }
    }
    // 960 * ln 2 = 665.4 samples at 48 kHz.
    EXPECT_NEAR(crossing, 960.0 * std::log(2.0), 1.5);
    render(processor, std::vector<float>(48000, 0.0f));
    EXPECT_EQ(processor.response(700.0f).high, -before);
}

TEST(CrossoverProcessor, DelayedBandStartsWithZerosAfterReset) {
    CrossoverProcessor processor;
    processor.setLowDelay(10.0f);
    processor.setHighDelay(1.0f);
    processor.reset();
    const Bands out = render(processor, impulse(1000));
    for (std::size_t j = 0; j < 480; ++j) {
        ASSERT_EQ(out.low[j], 0.0f);
    }
    for (std::size_t j = 0; j < 48; ++j) {
        ASSERT_EQ(out.high[j], 0.0f);
    }
    EXPECT_NEAR(out.low[480], 1.53360488e-05 * 0.25, 1e-5); // LR4 low impulse, well below 1
    EXPECT_NE(out.low[480], 0.0f);
    EXPECT_NE(out.high[48], 0.0f);
}

TEST(CrossoverProcessor, AnySplitOfABlockRendersTheSameBits) {
    const std::vector<float> input = noise(5000, 4);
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
            std::size_t n = std::uniform_int_distribution<std::size_t>(0, 700)(rng);
            n = std::min(n, input.size() - done);
            const float* inputs[] = {input.data() + done};
            float* outputs[] = {out.low.data() + done, out.high.data() + done};
            split.process(inputs, outputs, n);
            done += n;
        }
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
    EXPECT_NEAR(out.high[0], -hp.b0, 1e-6);
    EXPECT_NEAR(out.low[0], lp.b0, 1e-8);
}

} // namespace
} // namespace xolr4
