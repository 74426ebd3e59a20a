/*
 * Splits one input into a low and a high band, a sample at a time. Setters only move targets;
 * process() runs a second-order and a fourth-order section side by side, blends them by the slope,
 * then applies level, polarity and delay. Every fourth sample is a control tick, which updates the
 * cutoff and may clear the filters. The tick countdown survives between calls, so cutting a signal
 * into different blocks does not move the ticks.
 */
#pragma once

// The processor's algorithm written out one sample at a time, in the plain
// order of its steps, with state of its own: the independent second path that
// the optimised CrossoverProcessor::process() must match to the bit. It
// shares the sections, smoothers and delay lines (each tested on its own),
// not the processor's vector kernel, chunking or settled-path shortcuts.

#include "dsp/BandDelayLine.h"
#include "dsp/Conversions.h"
#include "dsp/LinkwitzRileySection.h"
#include "dsp/ParamSmoother.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace xolr4::test {

class LiteralProcessor {
public:
    // In samples. The factor 0.25 in prepare() is its reciprocal, so the two must change together.
    static constexpr std::uint64_t kControlInterval = 4;
    static constexpr float kNegligibleState = 0x1p-100f;

    // Member initialisers run before this body, so prepare() already finds the default targets and
    // delays.
    LiteralProcessor() { prepare(48000.0f); }

    // Keeps the control targets and delay times, but ends in reset(), so the signal history is
    // lost.
    void prepare(float rate) {
        sampleRate = rate;
        lr2Section.setSampleRate(rate);
        lr4Section.setSampleRate(rate);
        for (ParamSmoother* s :
             {&lowLevelSmoother, &highLevelSmoother, &slopeSmoother, &invertSmoother}) {
            s->prepare(rate);
        }
        // This smoother advances once per tick, not per sample, so at 48000 Hz it is prepared for
        // 12000 steps a second.
        cutoffSmoother.prepare(rate * 0.25f);
        // At 48000 Hz, 50 ms is 2400 samples, plus one gives 2401; the 20 ms crossfade is 960.
        const std::uint64_t length = roundToCount(rate * (50.0f * 0.001f)) + 1;
        const std::uint64_t crossfade = roundToCount(rate * (20.0f * 0.001f));
        static_cast<void>(lowDelayLine.prepare(length, crossfade));
        static_cast<void>(highDelayLine.prepare(length, crossfade));
        // The delays are kept in milliseconds because their sample counts depend on the rate and
        // must be worked out again here.
        lowDelayLine.setDelay(msToSamples(lowDelayMs, sampleRate));
        highDelayLine.setDelay(msToSamples(highDelayMs, sampleRate));
        reset();
    }

    void reset() {
        lr2Section.reset();
        lr4Section.reset();
        for (ParamSmoother* s : {&cutoffSmoother, &lowLevelSmoother, &highLevelSmoother,
                                 &slopeSmoother, &invertSmoother}) {
            // Jumps to the target, so nothing glides after a reset.
            s->snap();
        }
        lowDelayLine.reset();
        highDelayLine.reset();
        // No cutoff equals 0, since setCutoff() holds it at 10 Hz or more. With the countdown at
        // 0, the very next sample is a tick that designs both filters.
        designedCutoff = 0.0f;
        controlCountdown = 0;
    }

    // Gliding in log2 makes equal steps equal frequency ratios. The floor keeps zero and negative
    // values out of the logarithm: 0 becomes 10 Hz, about 3.32.
    void setCutoff(float hz) { cutoffSmoother.setTarget(std::log2(hz < 10.0f ? 10.0f : hz)); }
    // Exactly 0.5 selects 0, the second-order section.
    void setSlope(float v) { slopeSmoother.setTarget(v > 0.5f ? 1.0f : 0.0f); }
    void setLowLevel(float db) { lowLevelSmoother.setTarget(dbToGain(db)); }
    void setHighLevel(float db) { highLevelSmoother.setTarget(dbToGain(db)); }
    void setLowDelay(float ms) {
        lowDelayMs = ms;
        lowDelayLine.setDelay(msToSamples(ms, sampleRate));
    }
    void setHighDelay(float ms) {
        highDelayMs = ms;
        highDelayLine.setDelay(msToSamples(ms, sampleRate));
    }
    // The target is a gain, so a polarity change glides through zero instead of jumping.
    void setInvertHigh(float v) { invertSmoother.setTarget(v > 0.5f ? -1.0f : 1.0f); }

    // Filter state is cleared at a tick when some state word is not finite,
    // or when every state word's magnitude is below 2^-100.
    bool stateMustBeCleared() const {
        bool anyNonFinite = false;
        bool allNegligible = true;
        for (const LinkwitzRileySection* section : {&lr2Section, &lr4Section}) {
            for (const BiquadStage* stage : {&section->lowStage1, &section->lowStage2,
                                             &section->highStage1, &section->highStage2}) {
                for (const float word : {stage->s1, stage->s2}) {
                    // A NaN fails the magnitude comparison below, so this flag alone makes it
                    // trigger a clear.
                    anyNonFinite = anyNonFinite || !std::isfinite(word);
                    allNegligible = allNegligible && std::fabs(word) < kNegligibleState;
                }
            }
        }
        return anyNonFinite || allNegligible;
    }

    void process(const float* const* inputs, float* const* outputs, std::uint64_t n) {
        for (std::uint64_t j = 0; j < n; ++j) {
            // Read before either output is written, so an output may share the input's buffer.
            const float x = inputs[0][j];
            if (controlCountdown == 0) {
                const float f = std::exp2(cutoffSmoother.next());
                // An exact comparison: once the smoother settles, the filters are not designed
                // again.
                if (f != designedCutoff) {
                    designedCutoff = f;
                    lr2Section.setFrequency(f);
                    lr4Section.setFrequency(f);
                }
                // Done before the sample is filtered, so that sample already starts from cleared
                // state.
                if (stateMustBeCleared()) {
                    lr2Section.reset();
                    lr4Section.reset();
                }
                controlCountdown = kControlInterval;
            }
            --controlCountdown;
            // Both sections run whatever the slope, so each has current state when a blend begins.
            const BandPair a = lr2Section.processSample(x);
            const BandPair b = lr4Section.processSample(x);
            const float s = slopeSmoother.next();
            const float gLow = lowLevelSmoother.next();
            // With s at 1 this can differ from b.low in the last bit through rounding, so
            // rewriting the blend could break the bit-exact match.
            const float low = a.low + (b.low - a.low) * s;
            const float high = a.high + (b.high - a.high) * s;
            outputs[0][j] = lowDelayLine.process(low * gLow);
            const float gHigh = highLevelSmoother.next();
            const float p = invertSmoother.next();
            // The grouping fixes the rounding. Written after the low band, the high band is what
            // remains if both outputs share a buffer.
            outputs[1][j] = highDelayLine.process((high * gHigh) * p);
        }
    }

    LinkwitzRileySection lr2Section{LinkwitzRileyOrder::LR2};
    LinkwitzRileySection lr4Section{LinkwitzRileyOrder::LR4};
    BandDelayLine lowDelayLine;
    BandDelayLine highDelayLine;
    // Held in octaves, not hertz, like the targets setCutoff() gives it.
    ParamSmoother cutoffSmoother{std::log2(500.0f)};
    ParamSmoother lowLevelSmoother{1.0f};
    ParamSmoother highLevelSmoother{1.0f};
    ParamSmoother slopeSmoother{1.0f};
    ParamSmoother invertSmoother{1.0f};
    float sampleRate = 48000.0f;
    float designedCutoff = 0.0f;
    float lowDelayMs = 0.0f;
    float highDelayMs = 0.0f;
    std::uint64_t controlCountdown = 0;
};

} // namespace xolr4::test
