/*
 * Splits one input into a low and a high output by running an LR2 and an LR4 crossover side by
 * side, blending their bands by a smoothed slope, then applying gain, polarity and delay. Setters
 * move the targets of smoothers and delay lines, and process() glides towards them sample by
 * sample. On every fourth sample it also redesigns the filters if the cutoff has moved and checks
 * their state. prepare() sizes everything for a rate and ends in reset(), which drops all glides
 * and filter memory, so it must run again whenever the rate changes.
 */
#pragma once

// The processor's algorithm written out one sample at a time, in the plain
// order of its steps, with state and code of its own: the independent second
// path that the optimised CrossoverProcessor::process() must match to the
// bit. Its stages, sections, smoothers and delay lines are the plain
// per-sample algorithms, none of the processor's code; it shares only the
// unit conversions and the section's design limits.

#include "dsp/Conversions.h"
#include "dsp/LinkwitzRileySection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace xolr4::test {

namespace literal {

// A biquad in transposed direct form II. The numerator is b0 times (1, ±2, 1), so b0 alone is
// stored and run() supplies the sign. s1 and s2 are the memory; design() leaves them as they are,
// so a gliding cutoff does not restart the filter.
struct Stage {
    float b0 = 0.0f, a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f;

    void design(float f, float rate, float q, bool highPass) {
        float fs = f;
        if (f < 1.0f) {
            fs = 1.0f;
        } else if (f > 0.49f * rate) {
            fs = 0.49f * rate;
        }
        // The clamp above keeps the angle at or below 0.49 pi, short of the tangent's pole. With
        // fs at a quarter of the rate k is about 1, and q = 0.5 then gives n = 0.25, a1 = 0, a2 =
        // 0 and a low-pass b0 of 0.25.
        const float k = std::tan(3.14159274f * fs / rate);
        const float n = 1.0f / (1.0f + k / q + k * k);
        a1 = 2.0f * (k * k - 1.0f) * n;
        a2 = (1.0f - k / q + k * k) * n;
        b0 = highPass ? n : k * k * n;
    }
    float run(float u, bool highPass) {
        const float v = b0 * u;
        const float y = v + s1;
        // Both updates need the new y, and s1 must take the old s2 before the next line overwrites
        // it. Regrouping the sum would change the rounding and so the bits.
        s1 = (highPass ? -2.0f : 2.0f) * v + s2 - a1 * y;
        s2 = v - a2 * y;
        return y;
    }
};

struct Section {
    explicit Section(bool isLr4) : lr4(isLr4) {}
    bool lr4;
    float sampleRate = 48000.0f;
    Stage low1, low2, high1, high2;

    void setFrequency(float f) {
        const float fc = LinkwitzRileySection::designFrequency(f, sampleRate);
        // Two stages with q = 0.7071 in a row make LR4; one stage with q = 0.5 makes LR2.
        const float q = lr4 ? 0.70710677f : 0.5f;
        low1.design(fc, sampleRate, q, false);
        low2.design(fc, sampleRate, q, false);
        high1.design(fc, sampleRate, q, true);
        high2.design(fc, sampleRate, q, true);
    }
    void reset() {
        for (Stage* s : {&low1, &low2, &high1, &high2}) {
            s->s1 = s->s2 = 0.0f;
        }
    }
    BandPair process(float x) {
        const float l = low1.run(x, false);
        const float h = high1.run(x, true);
        // With lr4 false the second stages never run, so their state stays zero and cannot hold up
        // or trigger the clearing in stateMustBeCleared().
        if (lr4) {
            return {low2.run(l, false), high2.run(h, true)};
        }
        // The LR2 bands are half a cycle apart, so the high one is negated to make their sum an
        // all-pass instead of a notch at the cutoff.
        return {l, -h};
    }
};

struct Smoother {
    float coefficient = 0.0f, target, current;
    explicit Smoother(float v) : target(v), current(v) {}
    void setTarget(float v) { target = v; }
    void snap() { current = target; }
    // A time constant of 20 ms: at 48 kHz that is 960 calls, a coefficient of exp(-1/960), about
    // 0.99896.
    void prepare(float rate) { coefficient = std::exp(-1.0f / (0.001f * 20.0f * rate)); }
    float next() {
        const float d = current - target;
        const float candidate = target + d * coefficient;
        // In single precision the glide can stall just short of its target. A step that changes
        // nothing, or a distance under 1e-7, therefore lands on the target exactly.
        current = (candidate == current || std::fabs(d) < 1e-7f) ? target : candidate;
        return current;
    }
};

struct DelayLine {
    std::vector<float> buffer;
    std::uint64_t crossfadeLength = 1, targetDelay = 0, currentDelay = 0, nextDelay = 0,
                  crossfadeCount = 0, writeIndex = 0;

    void setDelay(std::uint64_t samples) { targetDelay = samples; }
    void prepare(std::uint64_t length, std::uint64_t crossfade) {
        buffer.assign(length, 0.0f);
        crossfadeLength = crossfade == 0 ? 1 : crossfade;
        reset();
    }
    // The longest delay the buffer can hold is its size less one; larger targets are cut to that.
    // The buffer must not be empty here.
    std::uint64_t reachable() const {
        return targetDelay < buffer.size() ? targetDelay : buffer.size() - 1;
    }
    void reset() {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        // A reset jumps straight to the target delay with no crossfade.
        currentDelay = nextDelay = buffer.empty() ? 0 : reachable();
        crossfadeCount = 0;
        writeIndex = 0;
    }
    std::uint64_t pos(std::uint64_t d) const {
        // Unsigned wrap-around cancels out: with 5 slots, writeIndex 1 and d = 3, 1 - 3 + 5 gives
        // slot 3.
        return d <= writeIndex ? writeIndex - d : writeIndex - d + buffer.size();
    }
    float process(float x) {
        buffer[writeIndex] = x;
        // A new target is taken up only between crossfades, so one set during a fade waits until
        // that fade has ended. The sample was stored first, which makes a delay of 0 return the
        // input itself.
        if (nextDelay == currentDelay) {
            nextDelay = reachable();
        }
        const float old = buffer[pos(currentDelay)];
        float result = old;
        if (nextDelay != currentDelay) {
            ++crossfadeCount;
            const float r =
                static_cast<float>(crossfadeCount) / static_cast<float>(crossfadeLength);
            const float fresh = buffer[pos(nextDelay)];
            result = old + r * (fresh - old);
            if (crossfadeCount >= crossfadeLength) {
                currentDelay = nextDelay;
                crossfadeCount = 0;
            }
        }
        if (++writeIndex == buffer.size()) {
            writeIndex = 0;
        }
        return result;
    }
};

} // namespace literal

class LiteralProcessor {
public:
    static constexpr std::uint64_t kControlInterval = 4;
    static constexpr float kNegligibleState = 0x1p-100f;

    LiteralProcessor() { prepare(48000.0f); }

    void prepare(float rate) {
        sampleRate = rate;
        lr2Section.sampleRate = rate;
        lr4Section.sampleRate = rate;
        for (literal::Smoother* s :
             {&lowLevelSmoother, &highLevelSmoother, &slopeSmoother, &invertSmoother}) {
            s->prepare(rate);
        }
        // This smoother advances once per four samples, so it gets a quarter of the rate to keep
        // the same 20 ms.
        cutoffSmoother.prepare(rate * 0.25f);
        // The extra slot makes the full 50 ms reachable: 2400 samples at 48 kHz need 2401 slots.
        const std::uint64_t length = roundToCount(rate * (50.0f * 0.001f)) + 1;
        const std::uint64_t crossfade = roundToCount(rate * (20.0f * 0.001f));
        lowDelayLine.prepare(length, crossfade);
        highDelayLine.prepare(length, crossfade);
        // The delays are kept in milliseconds and converted again for the new rate. The reset()
        // below then makes them current, since the lines' own prepare() still used the old
        // targets.
        lowDelayLine.setDelay(msToSamples(lowDelayMs, sampleRate));
        highDelayLine.setDelay(msToSamples(highDelayMs, sampleRate));
        reset();
    }

    void reset() {
        lr2Section.reset();
        lr4Section.reset();
        for (literal::Smoother* s : {&cutoffSmoother, &lowLevelSmoother, &highLevelSmoother,
                                     &slopeSmoother, &invertSmoother}) {
            s->snap();
        }
        lowDelayLine.reset();
        highDelayLine.reset();
        // No exp2 result equals this zero in the control range, so the next sample designs the
        // filters afresh.
        designedCutoff = 0.0f;
        controlCountdown = 0;
    }

    // The cutoff glides in octaves, and the floor of 10 Hz keeps the logarithm finite for zero or
    // negative input.
    void setCutoff(float hz) { cutoffSmoother.setTarget(std::log2(hz < 10.0f ? 10.0f : hz)); }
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
    void setInvertHigh(float v) { invertSmoother.setTarget(v > 0.5f ? -1.0f : 1.0f); }

    // Filter state is cleared at a tick when some state word is not finite,
    // or when every state word's magnitude is below 2^-100.
    bool stateMustBeCleared() const {
        bool anyNonFinite = false;
        bool allNegligible = true;
        for (const literal::Section* section : {&lr2Section, &lr4Section}) {
            for (const literal::Stage* stage :
                 {&section->low1, &section->low2, &section->high1, &section->high2}) {
                for (const float word : {stage->s1, stage->s2}) {
                    anyNonFinite = anyNonFinite || !std::isfinite(word);
                    allNegligible = allNegligible && std::fabs(word) < kNegligibleState;
                }
            }
        }
        return anyNonFinite || allNegligible;
    }

    void process(const float* const* inputs, float* const* outputs, std::uint64_t n) {
        for (std::uint64_t j = 0; j < n; ++j) {
            const float x = inputs[0][j];
            // The countdown outlives the call, so ticks fall on the same samples however the
            // stream is cut into blocks.
            if (controlCountdown == 0) {
                const float f = std::exp2(cutoffSmoother.next());
                if (f != designedCutoff) {
                    designedCutoff = f;
                    lr2Section.setFrequency(f);
                    lr4Section.setFrequency(f);
                }
                if (stateMustBeCleared()) {
                    lr2Section.reset();
                    lr4Section.reset();
                }
                controlCountdown = kControlInterval;
            }
            --controlCountdown;
            const BandPair a = lr2Section.process(x);
            const BandPair b = lr4Section.process(x);
            const float s = slopeSmoother.next();
            const float gLow = lowLevelSmoother.next();
            const float low = a.low + (b.low - a.low) * s;
            const float high = a.high + (b.high - a.high) * s;
            outputs[0][j] = lowDelayLine.process(low * gLow);
            const float gHigh = highLevelSmoother.next();
            const float p = invertSmoother.next();
            // The grouping fixes the order of rounding: gain first, then polarity.
            outputs[1][j] = highDelayLine.process((high * gHigh) * p);
        }
    }

    literal::Section lr2Section{false};
    literal::Section lr4Section{true};
    literal::DelayLine lowDelayLine;
    literal::DelayLine highDelayLine;
    literal::Smoother cutoffSmoother{std::log2(500.0f)};
    literal::Smoother lowLevelSmoother{1.0f};
    literal::Smoother highLevelSmoother{1.0f};
    literal::Smoother slopeSmoother{1.0f};
    literal::Smoother invertSmoother{1.0f};
    float sampleRate = 48000.0f;
    float designedCutoff = 0.0f;
    float lowDelayMs = 0.0f;
    float highDelayMs = 0.0f;
    std::uint64_t controlCountdown = 0;
};

} // namespace xolr4::test
