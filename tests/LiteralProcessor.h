#pragma once

// The processor's algorithm written out one sample at a time, in the plain
// order of its steps, on a CrossoverProcessor's own fields: the independent
// second path that the optimised process() must match to the bit.

#include "dsp/CrossoverProcessor.h"

#include <cmath>
#include <initializer_list>

namespace xolr4::test {

inline bool sectionIsFinite(const LinkwitzRileySection& s) {
    for (const BiquadStage* stage : {&s.lowStage1, &s.lowStage2, &s.highStage1, &s.highStage2}) {
        if (!std::isfinite(stage->s1) || !std::isfinite(stage->s2)) {
            return false;
        }
    }
    return true;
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
            // Recovery from non-finite filter state.
            if (!sectionIsFinite(p.lr2Section) || !sectionIsFinite(p.lr4Section)) {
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
