// The optimised process() against the literal per-sample rendering, over long
// random automation of every setter at random block boundaries.

#include "LiteralProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace xolr4 {
namespace {

// Drives two CrossoverProcessor instances with the same rate, setter calls, resets and input,
// rendering one through process() and the other through test::processLiteral(). After each block
// their outputs are compared as bit patterns, and after the last block at each rate a few state
// fields are compared too. State carries over from block to block, so every call made on one
// instance has to be made on the other in the same order. A second test feeds one bad sample to a
// single processor, by either path, and checks when its outputs are finite again.
struct Pair {
    CrossoverProcessor fast;
    CrossoverProcessor literal;
};

using Setter = void (CrossoverProcessor::*)(float);

// The setter is a member pointer, so that one table row can act on both processors.
struct Automation {
    Setter setter;
    float low, high;
};

// Ranges a little beyond the port ranges, so the setters' own limits run too.
const Automation kAutomation[] = {
    {&CrossoverProcessor::setCutoff, 5.0f, 12000.0f},
    {&CrossoverProcessor::setSlope, -0.2f, 1.2f},
    {&CrossoverProcessor::setLowLevel, -65.0f, 14.0f},
    {&CrossoverProcessor::setHighLevel, -65.0f, 14.0f},
    {&CrossoverProcessor::setLowDelay, -2.0f, 55.0f},
    {&CrossoverProcessor::setHighDelay, -2.0f, 55.0f},
    {&CrossoverProcessor::setInvertHigh, -0.2f, 1.2f},
};

// Comparing bits tells 0.0 from -0.0 and accepts identical NaNs, where == would do the opposite.
// The loop runs only after a mismatch, to name the first sample that differs.
void expectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what,
                    std::size_t block) {
    ASSERT_EQ(a.size(), b.size());
    if (!a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) {
        for (std::size_t j = 0; j < a.size(); ++j) {
            std::uint32_t x, y;
            std::memcpy(&x, &a[j], 4);
            std::memcpy(&y, &b[j], 4);
            ASSERT_EQ(x, y) << what << " block " << block << " sample " << j << ": " << a[j]
                            << " vs " << b[j];
        }
    }
}

// low and high must already be as long as in, since the processors write through bare pointers.
void render(CrossoverProcessor& p, bool literal, const std::vector<float>& in,
            std::vector<float>& low, std::vector<float>& high) {
    const float* inputs[] = {in.data()};
    float* outputs[] = {low.data(), high.data()};
    if (literal) {
        test::processLiteral(p, inputs, outputs, in.size());
    } else {
        p.process(inputs, outputs, in.size());
    }
}

TEST(OptimisedPath, MatchesTheLiteralRenderingBitForBitUnderRandomAutomation) {
    // At 16 Hz even the longest delay asked for, 55 ms, is 0.88 of a sample. The rate also seeds
    // the generator, so a failing block comes up again on the next run.
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, 16.0f}) {
        std::mt19937 rng(static_cast<unsigned>(rate));
        Pair pair;
        ASSERT_TRUE(pair.fast.prepare(rate));
        ASSERT_TRUE(pair.literal.prepare(rate));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        const std::size_t kBlocks = rate < 100.0f ? 300 : 1500;
        for (std::size_t block = 0; block < kBlocks; ++block) {
            // Long stretches without automation let smoothers settle and
            // delay lines go idle, so the fast paths run too.
            if (rng() % 3 == 0) {
                const Automation& a = kAutomation[rng() % std::size(kAutomation)];
                // One draw serves both processors. For a delay, a draw of 0.02 gives -2 + 57 *
                // 0.02 = -0.86, below the port's range.
                const float v = a.low + (a.high - a.low) * unit(rng);
                (pair.fast.*a.setter)(v);
                (pair.literal.*a.setter)(v);
            }
            if (rng() % 200 == 0) {
                pair.fast.reset();
                pair.literal.reset();
            }
            // Sizes off the 4-sample control interval make later blocks start between two ticks; 0
            // checks that an empty block changes nothing on one side only.
            const std::size_t kinds[] = {0, 1, 3, 4, 16, 63, 64, 65, 256, 1000, 3000};
            const std::size_t n = kinds[rng() % std::size(kinds)];
            std::vector<float> in(n);
            const int shape = static_cast<int>(rng() % 4);
            for (std::size_t j = 0; j < n; ++j) {
                // Shapes 2 and 3 both give full-scale noise. Shape 1 stays near 1e-30, still a
                // normal float, but small enough for decaying products to become subnormal.
                in[j] = shape == 0 ? 0.0f : (shape == 1 ? 1e-30f * signal(rng) : signal(rng));
            }
            std::vector<float> lowA(n), highA(n), lowB(n), highB(n);
            render(pair.fast, false, in, lowA, highA);
            render(pair.literal, true, in, lowB, highB);
            expectSameBits(lowA, lowB, "low", block);
            expectSameBits(highA, highB, "high", block);
            // A failed ASSERT inside expectSameBits() returns only from that function, so the test
            // has to stop itself here.
            if (HasFatalFailure()) {
                return;
            }
        }
        // The state that carries over is the same as well.
        EXPECT_EQ(pair.fast.lr4Section.lowStage2.s1, pair.literal.lr4Section.lowStage2.s1);
        // A difference in these fields may not have reached an output yet.
        EXPECT_EQ(pair.fast.designedCutoff, pair.literal.designedCutoff);
        EXPECT_EQ(pair.fast.controlCountdown, pair.literal.controlCountdown);
        EXPECT_EQ(pair.fast.highDelayLine.writeIndex, pair.literal.highDelayLine.writeIndex);
    }
}

// One non-finite or overflowing input sample must not silence the plugin for
// the rest of the session: both outputs are finite again at most one delay
// line plus one control interval after the input is.
TEST(OptimisedPath, RecoversFromNonFiniteInputWithinTheDelayLineLength) {
    // 3e38 is itself finite, just under the float maximum of about 3.4e38, so it can overflow only
    // in the arithmetic that follows.
    const float poison[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f};
    for (const bool literal : {false, true}) {
        for (const float bad : poison) {
            CrossoverProcessor p;
            p.setHighDelay(50.0f);
            p.reset();
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
            std::vector<float> in(20000);
            for (float& x : in) {
                x = signal(rng);
            }
            // 5001 is one past a multiple of 4, so the bad sample falls between control ticks, and
            // the 2400-sample delay is already filled with signal.
            const std::size_t at = 5001;
            in[at] = bad;
            std::vector<float> low(in.size()), high(in.size());
            render(p, literal, in, low, high);
            // Shows that the bad sample did reach an output, without which the recovery check
            // would prove nothing. The high band is read 50 ms later, 2400 samples at 48 kHz; one
            // non-finite band is enough.
            EXPECT_FALSE(std::isfinite(high[at + 2400]) && std::isfinite(low[at])) << bad;
            // The bound uses the whole length of the delay line, not the 2400 samples in use. It
            // has to stay below in.size(), or the loop below checks nothing.
            const std::size_t recovered = at + p.highDelayLine.size() + 4;
            for (std::size_t j = recovered; j < in.size(); ++j) {
                ASSERT_TRUE(std::isfinite(low[j]) && std::isfinite(high[j]))
                    << bad << " literal " << literal << " @" << j;
            }
            // The input is rendered in one call, so this also shows that nothing leaks back into
            // earlier samples.
            for (std::size_t j = 0; j < at; ++j) {
                ASSERT_TRUE(std::isfinite(low[j]) && std::isfinite(high[j]));
            }
        }
    }
}

} // namespace
} // namespace xolr4
