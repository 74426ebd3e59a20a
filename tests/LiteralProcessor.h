#pragma once

// The processor's algorithm written out one sample at a time, in the plain
// order of its steps, on a CrossoverProcessor's own fields: the independent
// second path that the optimised process() must match to the bit.

#include "dsp/CrossoverProcessor.h"

#include <cmath>
#include <initializer_list>

namespace xolr4::test {

// The magnitude of the two sections' filter state, summed in the grouping the
// processor uses (lane by lane: LR2 low, LR2 high, LR4 low, LR4 high, each
// stage 1 then stage 2; then across lanes), so that the clearing rule below
// decides exactly as the processor does.
inline float stateMagnitude(const CrossoverProcessor& p) {
    const LinkwitzRileySection& a = p.lr2Section;
    const LinkwitzRileySection& b = p.lr4Section;
    const auto m = [](float x) { return std::fabs(x); };
    const float lane0 =
        m(a.lowStage1.s1) + m(a.lowStage1.s2) + m(b.lowStage2.s1) + m(b.lowStage2.s2);
    const float lane1 =
        m(a.highStage1.s1) + m(a.highStage1.s2) + m(b.highStage2.s1) + m(b.highStage2.s2);
    const float lane2 = m(b.lowStage1.s1) + m(b.lowStage1.s2) + 0.0f + 0.0f;
    const float lane3 = m(b.highStage1.s1) + m(b.highStage1.s2) + 0.0f + 0.0f;
    return (lane0 + lane1) + (lane2 + lane3);
}

inline void processLiteral(CrossoverProcessor& p, const float* const* inputs, float* const* outputs,
                           std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) {
        const float x = inputs[0][j];
        if (p.controlCountdown == 0) {
            const float c = p.cutoffSmoother.next();
            const float f = std::exp2(c);
            if (f != p.designedCutoff) {
                p.designedCutoff = f;
                p.lr2Section.setFrequency(f);
                p.lr4Section.setFrequency(f);
            }
            // Filter state that is no longer finite, or has decayed below
            // 2^-100, is cleared.
            const float total = stateMagnitude(p);
            if (!std::isfinite(total) || total < 0x1p-100f) {
                p.lr2Section.reset();
                p.lr4Section.reset();
            }
            p.controlCountdown = CrossoverProcessor::kControlInterval;
        }
        --p.controlCountdown;
        const BandPair a = p.lr2Section.processSample(x);
        const BandPair b = p.lr4Section.processSample(x);
        const float s = p.slopeSmoother.next();
        const float gLow = p.lowLevelSmoother.next();
        const float low = a.low + (b.low - a.low) * s;
        const float high = a.high + (b.high - a.high) * s;
        outputs[0][j] = p.lowDelayLine.process(low * gLow);
        const float gHigh = p.highLevelSmoother.next();
        const float pol = p.invertSmoother.next();
        outputs[1][j] = p.highDelayLine.process((high * gHigh) * pol);
    }
}

} // namespace xolr4::test
