// The optimised process() against the literal per-sample rendering, over long
// random automation of every setter at random block boundaries, for every
// way a host may lay out the three audio buffers, with flush-to-zero on and
// off, and with non-finite and overflowing input now and then.

#include "FloatingPointState.h"
#include "LiteralProcessor.h"
#include "TestSupport.h"
#include "dsp/CrossoverProcessor.h"
#include "plugin/CrossoverPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace xolr4 {
namespace {

using test::LiteralProcessor;

struct Automation {
    void (CrossoverProcessor::*fast)(float);
    void (LiteralProcessor::*literal)(float);
    float low, high;
};

// Ranges a little beyond the port ranges, so the setters' own limits run too.
const Automation kAutomation[] = {
    {&CrossoverProcessor::setCutoff, &LiteralProcessor::setCutoff, 5.0f, 12000.0f},
    {&CrossoverProcessor::setSlope, &LiteralProcessor::setSlope, -0.2f, 1.2f},
    {&CrossoverProcessor::setLowLevel, &LiteralProcessor::setLowLevel, -65.0f, 14.0f},
    {&CrossoverProcessor::setHighLevel, &LiteralProcessor::setHighLevel, -65.0f, 14.0f},
    {&CrossoverProcessor::setLowDelay, &LiteralProcessor::setLowDelay, -2.0f, 55.0f},
    {&CrossoverProcessor::setHighDelay, &LiteralProcessor::setHighDelay, -2.0f, 55.0f},
    {&CrossoverProcessor::setInvertHigh, &LiteralProcessor::setInvertHigh, -0.2f, 1.2f},
};

// Which of the three audio ports share one buffer.
enum class Layout { Separate, InputOnLow, InputOnHigh, OutputsShared, AllShared };

const char* name(Layout layout) {
    switch (layout) {
    case Layout::Separate:
        return "separate";
    case Layout::InputOnLow:
        return "in=low";
    case Layout::InputOnHigh:
        return "in=high";
    case Layout::OutputsShared:
        return "low=high";
    case Layout::AllShared:
        return "in=low=high";
    }
    return "";
}

// A block's three buffers in one layout: the input is copied into the buffer
// that carries it, and after the render `low` and `high` hold what the host
// finds behind each output port.
struct Buffers {
    Buffers(Layout layout, const std::vector<float>& input)
        : a(input), b(input.size()), c(input.size()) {
        in = a.data();
        low = layout == Layout::InputOnLow || layout == Layout::AllShared ? a.data() : b.data();
        switch (layout) {
        case Layout::Separate:
        case Layout::InputOnLow:
            high = c.data();
            break;
        case Layout::InputOnHigh:
        case Layout::AllShared:
            high = a.data();
            break;
        case Layout::OutputsShared:
            high = low;
            break;
        }
    }
    std::vector<float> a, b, c;
    const float* in;
    float* low;
    float* high;
};

void expectSameBits(const float* fast, const float* literal, std::size_t n, const char* what,
                    std::size_t block) {
    const std::size_t j = test::firstDifferentBits(fast, literal, n);
    ASSERT_EQ(j, n) << what << " block " << block << " sample " << j << ": " << fast[j] << " vs "
                    << literal[j];
}

// Input now and then poisoned with a NaN, an infinity or a sample so large
// that the filters overflow; the filter state must be cleared identically.
float poisoned(std::mt19937& rng) {
    const float kinds[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
    return kinds[rng() % std::size(kinds)];
}

void renderRandomSession(CrossoverProcessor::InstructionSet instructions, float rate, Layout layout,
                         bool flushToZero, std::size_t blocks) {
    const test::ControlWordScope restore;
    test::writeControl(flushToZero ? test::readControl() | test::kFlushBits
                                   : test::readControl() & ~test::kFlushBits);
    std::mt19937 rng(static_cast<unsigned>(rate) + static_cast<unsigned>(layout) * 7 +
                     (flushToZero ? 100 : 0));
    // The plugin's own rendering into the host's buffers, which deals with
    // outputs on one buffer before the processor sees them.
    const auto plugin = std::make_unique<CrossoverPlugin>();
    CrossoverProcessor& fast = plugin->processor;
    ASSERT_EQ(fast.useInstructionSet(instructions), instructions);
    LiteralProcessor literal;
    ASSERT_TRUE(fast.prepare(rate));
    literal.prepare(rate);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (std::size_t block = 0; block < blocks; ++block) {
        // Long stretches without automation let smoothers settle and delay
        // lines go idle, so the fast paths run too.
        if (rng() % 3 == 0) {
            const Automation& a = kAutomation[rng() % std::size(kAutomation)];
            const float v = a.low + (a.high - a.low) * unit(rng);
            (fast.*a.fast)(v);
            (literal.*a.literal)(v);
        }
        if (rng() % 200 == 0) {
            fast.reset();
            literal.reset();
        }
        const std::size_t kinds[] = {0, 1, 3, 4, 16, 63, 64, 65, 256, 1000, 3000};
        const std::size_t n = kinds[rng() % std::size(kinds)];
        std::vector<float> in(n);
        const int shape = static_cast<int>(rng() % 4);
        for (std::size_t j = 0; j < n; ++j) {
            // Silence and input in the denormal range let the state decay
            // to where it is cleared.
            in[j] = shape == 0 ? 0.0f : (shape == 1 ? 1e-30f * signal(rng) : signal(rng));
        }
        if (n > 0 && rng() % 40 == 0) {
            in[rng() % n] = poisoned(rng);
        }
        Buffers f(layout, in);
        Buffers l(layout, in);
        plugin->input = f.in;
        plugin->outputs[0] = f.low;
        plugin->outputs[1] = f.high;
        plugin->render(static_cast<std::uint32_t>(n));
        {
            const float* inputs[] = {l.in};
            float* outputs[] = {l.low, l.high};
            literal.process(inputs, outputs, n);
        }
        expectSameBits(f.low, l.low, n, "low", block);
        expectSameBits(f.high, l.high, n, "high", block);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
    // The state that carries over is the same as well: filters, smoothers,
    // delay lines and the tick all show in a stretch rendered from it.
    const std::vector<float> tail = test::noise(3000, 9);
    Buffers f(Layout::Separate, tail);
    Buffers l(Layout::Separate, tail);
    const float* fastIn[] = {f.in};
    float* fastOut[] = {f.low, f.high};
    fast.process(fastIn, fastOut, tail.size());
    const float* literalIn[] = {l.in};
    float* literalOut[] = {l.low, l.high};
    literal.process(literalIn, literalOut, tail.size());
    expectSameBits(f.low, l.low, tail.size(), "low after the session", blocks);
    expectSameBits(f.high, l.high, tail.size(), "high after the session", blocks);
}

// Every instruction set this machine runs is checked; an x86-64 machine
// without AVX checks the baseline alone, and so does every other processor.
TEST(OptimisedPath, MatchesTheLiteralRenderingBitForBitInEveryBufferLayout) {
    using Set = CrossoverProcessor::InstructionSet;
    const Layout layouts[] = {Layout::Separate, Layout::InputOnLow, Layout::InputOnHigh,
                              Layout::OutputsShared, Layout::AllShared};
    std::vector<Set> sets = {Set::Baseline};
    if (CrossoverProcessor().useInstructionSet(Set::Wide) == Set::Wide) {
        sets.push_back(Set::Wide);
    }
    for (const Set set : sets) {
        for (const Layout layout : layouts) {
            for (const bool flushToZero : {true, false}) {
                for (const float rate : {44100.0f, 48000.0f, 96000.0f, 16.0f}) {
                    SCOPED_TRACE(testing::Message()
                                 << (set == Set::Wide ? "wide " : "baseline ") << name(layout)
                                 << (flushToZero ? " ftz" : "") << " at " << rate << " Hz");
                    renderRandomSession(set, rate, layout, flushToZero, rate < 100.0f ? 200 : 600);
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// The filter state is cleared at the tick where every state word the bands
// depend on lies below 2^-100. The engine also computes stages no band reads
// (second stages in the LR2 lanes), whose state lags the others on a low
// tone; a slow tone whose level falls through that bound makes such a stage
// the largest at some ticks, so counting it would delay the clearing there.
TEST(OptimisedPath, ClearsTheFilterStateAtTheSameTicksAsTheLiteralRendering) {
    for (const float cutoff : {200.0f, 2000.0f, 8000.0f}) {
        for (const float slope : {0.0f, 1.0f}) {
            CrossoverProcessor fast;
            LiteralProcessor literal;
            ASSERT_TRUE(fast.prepare(48000.0f));
            literal.prepare(48000.0f);
            fast.setCutoff(cutoff);
            literal.setCutoff(cutoff);
            fast.setSlope(slope);
            literal.setSlope(slope);
            fast.reset();
            literal.reset();
            // 20 Hz, from 2^-96 down to 2^-104 over two seconds.
            const std::size_t n = 96000;
            std::vector<float> in(n);
            for (std::size_t j = 0; j < n; ++j) {
                const double t = static_cast<double>(j) / 48000.0;
                in[j] = static_cast<float>(std::exp2(-96.0 - 4.0 * t) *
                                           std::sin(2.0 * 3.141592653589793 * 20.0 * t));
            }
            std::vector<float> fastLow(n), fastHigh(n), literalLow(n), literalHigh(n);
            const float* inputs[] = {in.data()};
            float* fastOut[] = {fastLow.data(), fastHigh.data()};
            float* literalOut[] = {literalLow.data(), literalHigh.data()};
            fast.process(inputs, fastOut, n);
            literal.process(inputs, literalOut, n);
            SCOPED_TRACE(testing::Message() << cutoff << " Hz, slope " << slope);
            expectSameBits(fastLow.data(), literalLow.data(), n, "low", 0);
            expectSameBits(fastHigh.data(), literalHigh.data(), n, "high", 0);
        }
    }
}

// x86-64 processors of the last decade all have AVX; where this one does, a
// new instance must use it (the set picked in the constructor).
TEST(OptimisedPath, AnInstanceStartsWithTheWidestInstructionsItsProcessorRuns) {
    CrossoverProcessor probe;
    const CrossoverProcessor::InstructionSet widest =
        probe.useInstructionSet(CrossoverProcessor::InstructionSet::Wide);
    EXPECT_EQ(CrossoverProcessor().instructionSet(), widest);
#if defined(__x86_64__)
    EXPECT_EQ(widest == CrossoverProcessor::InstructionSet::Wide,
              __builtin_cpu_supports("avx") != 0);
#else
    EXPECT_EQ(widest, CrossoverProcessor::InstructionSet::Baseline);
#endif
}

// One non-finite or overflowing input sample must not silence the plugin for
// the rest of the session: both outputs are finite again at most one delay
// line plus one control interval after the input is.
TEST(OptimisedPath, RecoversFromNonFiniteInputWithinTheDelayLineLength) {
    const float poison[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3e38f};
    for (const float bad : poison) {
        CrossoverProcessor p;
        p.setHighDelay(50.0f);
        p.reset();
        std::vector<float> in = test::noise(20000, 3);
        const std::size_t at = 5001;
        in[at] = bad;
        std::vector<float> low(in.size()), high(in.size());
        const float* inputs[] = {in.data()};
        float* outputs[] = {low.data(), high.data()};
        p.process(inputs, outputs, in.size());
        if (!std::isfinite(bad)) {
            // A non-finite sample passes into both bands; the high band's
            // delay line holds it for 50 ms.
            EXPECT_FALSE(std::isfinite(low[at])) << bad;
            EXPECT_FALSE(std::isfinite(high[at + 2400])) << bad;
        }
        const std::size_t recovered = at + p.highDelay().size() + 4;
        for (std::size_t j = recovered; j < in.size(); ++j) {
            ASSERT_TRUE(std::isfinite(low[j]) && std::isfinite(high[j])) << bad << " @" << j;
        }
        for (std::size_t j = 0; j < at; ++j) {
            ASSERT_TRUE(std::isfinite(low[j]) && std::isfinite(high[j]));
        }
    }
}

} // namespace
} // namespace xolr4
