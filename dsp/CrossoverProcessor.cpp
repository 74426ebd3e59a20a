#include "CrossoverProcessor.h"

#include "Conversions.h"
#include "CrossoverKernel.h"

#include <algorithm>
#include <cmath>

namespace xolr4 {

namespace {

constexpr float kCrossfadeSeconds = CrossoverProcessor::kCrossfadeMs * kSecondsPerMs;
constexpr float kMaxDelaySeconds = kMaxDelayMs * kSecondsPerMs;

} // namespace

// The rendering is compiled twice: once for the architecture's baseline,
// which is what the library is built for, and on x86-64 once more for AVX,
// whose three-operand forms spare the register copies that two-operand SSE
// needs around every filter operation. flatten folds everything the
// rendering calls in this file into each copy, so that each copy's loops are
// compiled for its own instructions; nothing may be contracted into fused
// multiply-adds in either (the library is built with -ffp-contract=off, and
// AVX alone has no fused forms).
#if defined(__x86_64__)
#define XOLR4_WIDE_RENDERING __attribute__((target("avx"), flatten))
#endif
#define XOLR4_BASELINE_RENDERING __attribute__((flatten))

CrossoverProcessor::CrossoverProcessor() : cutoffSmoother(std::log2(kDefaultCutoffHz)) {
    static_cast<void>(useInstructionSet(InstructionSet::Wide));
    static_cast<void>(prepare(kDefaultSampleRate));
}

CrossoverProcessor::InstructionSet CrossoverProcessor::useInstructionSet(InstructionSet wanted) {
    instructions = InstructionSet::Baseline;
#if defined(__x86_64__)
    // The processor's own report, which also says whether the system saves
    // the wider registers.
    __builtin_cpu_init();
    if (wanted == InstructionSet::Wide && __builtin_cpu_supports("avx")) {
        instructions = InstructionSet::Wide;
    }
#else
    static_cast<void>(wanted);
#endif
    return instructions;
}

bool CrossoverProcessor::prepare(float rate) {
    // A rate that is not positive and finite, or one whose 50 ms line exceeds
    // what a delay line may hold, is refused before anything changes, so the
    // sample counts below always fit their integers.
    const float longestDelaySamples = rate * kMaxDelaySeconds;
    if (!(rate > 0.0f) || !(longestDelaySamples < static_cast<float>(BandDelayLine::kMaxLength))) {
        return false;
    }
    sampleRate = rate;
    lr2Section.setSampleRate(rate);
    lr4Section.setSampleRate(rate);
    sectionsInVectors.load(lr2Section, lr4Section);
    lowLevelSmoother.prepare(rate);
    highLevelSmoother.prepare(rate);
    slopeSmoother.prepare(rate);
    invertSmoother.prepare(rate);
    cutoffSmoother.prepare(rate / static_cast<float>(kControlInterval));

    // One sample more than the longest delay, which reads the oldest sample.
    const std::uint64_t length = roundToCount(longestDelaySamples) + 1;
    const std::uint64_t crossfade = roundToCount(rate * kCrossfadeSeconds);
    if (!lowDelayLine.prepare(length, crossfade) || !highDelayLine.prepare(length, crossfade)) {
        return false;
    }
    lowDelayLine.setDelay(msToSamples(lowDelayMs, sampleRate));
    highDelayLine.setDelay(msToSamples(highDelayMs, sampleRate));
    reset();
    return true;
}

void CrossoverProcessor::reset() {
    lr2Section.reset();
    lr4Section.reset();
    cutoffSmoother.snap();
    lowLevelSmoother.snap();
    highLevelSmoother.snap();
    slopeSmoother.snap();
    invertSmoother.snap();
    lowDelayLine.reset();
    highDelayLine.reset();
    designedCutoff = 0.0f;
    controlCountdown = 0;
    sectionsInVectors.load(lr2Section, lr4Section);
}

void CrossoverProcessor::process(const float* const* inputs, float* const* outputs,
                                 std::uint64_t n) {
#if defined(__x86_64__)
    if (instructions == InstructionSet::Wide) {
        renderWide(inputs, outputs, n);
        return;
    }
#endif
    renderBaseline(inputs, outputs, n);
}

XOLR4_BASELINE_RENDERING void CrossoverProcessor::renderBaseline(const float* const* inputs,
                                                                 float* const* outputs,
                                                                 std::uint64_t n) {
    render(inputs, outputs, n);
}

#if defined(__x86_64__)
XOLR4_WIDE_RENDERING void CrossoverProcessor::renderWide(const float* const* inputs,
                                                         float* const* outputs, std::uint64_t n) {
    render(inputs, outputs, n);
}
#endif

// The samples of one block are rendered in chunks. Within a chunk one loop
// runs the filters of both sections (a vector of the four first stages and
// one of the two second stages, with the control tick on every fourth sample)
// and blends, scales and inverts each sample's bands, so that this work fills
// the latency of the filter recursion; then the bands pass through the delay
// lines. Every sample sees exactly the arithmetic of the plain per-sample
// order, so the result is the same to the bit; only the grouping differs.
inline void CrossoverProcessor::render(const float* const* inputs, float* const* outputs,
                                       std::uint64_t n) {
    const float* in = inputs[0];
    float* lowOut = outputs[0];
    float* highOut = outputs[1];
    // A local copy, which the output stores cannot alias, so it stays in
    // registers.
    CrossoverKernel kernel = sectionsInVectors;
    bool redesigned = false;
    // No setter runs during process(), so smoothers settled now stay settled
    // and return their targets: the mix then uses them as constants and only
    // the gliding smoothers step. The slope and the band gains are told
    // apart, as one control usually moves at a time.
    const auto settled = [](const ParamSmoother& s) { return s.current == s.target; };
    const bool slopeGlides = !settled(slopeSmoother);
    const bool gainsGlide =
        !settled(lowLevelSmoother) || !settled(highLevelSmoother) || !settled(invertSmoother);

    // With both outputs on one buffer, the per-sample order leaves the high
    // band there (it writes each sample's low band, then its high band). The
    // low band then never goes near the host's buffer: it is rendered into
    // scratch and its delay line's output discarded, so that neither a band
    // stored for the blend nor a delayed low band lands on the high band.
    // Hosts do this only with outputs they ignore, so the extra copy stays
    // off the common layouts.
    const bool outputsShared = lowOut == highOut;
    // A line that passes through now does so for the whole call, as no
    // setter runs meanwhile; its band then ends up whole in the host's
    // buffer, and the ring takes it in one copy after the last chunk. That
    // keeps calls out of the chunk loop, across which every filter vector
    // would have to be saved and reloaded. A call of one chunk gains
    // nothing from it and keeps the copy right after its chunk.
    const bool severalChunks = n > kChunkLength;
    const bool lowPassesAll = severalChunks && !outputsShared && lowDelayLine.passesThrough();
    const bool highPassesAll = severalChunks && highDelayLine.passesThrough();
    float lowScratch[kChunkLength];
    float highScratch[kChunkLength];
    float discardedLow[kChunkLength];
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t count = std::min<std::uint64_t>(kChunkLength, n - done);
        // A band that its delay line passes through unchanged is mixed
        // straight into the host's buffer. Sample j of the input is read
        // before sample j of either output is written, and no later input
        // sample is touched, so the input may share a buffer with an output.
        // A crossfade that ends within the call lets the chunks after it pass.
        const bool lowPasses = lowPassesAll || (!outputsShared && lowDelayLine.passesThrough());
        const bool highPasses = highPassesAll || highDelayLine.passesThrough();
        float* low = lowPasses ? lowOut + done : lowScratch;
        float* high = highPasses ? highOut + done : highScratch;
        if (slopeGlides) {
            if (gainsGlide) {
                renderChunk<true, true>(kernel, in + done, low, high, count, redesigned);
            } else {
                renderChunk<true, false>(kernel, in + done, low, high, count, redesigned);
            }
        } else if (gainsGlide) {
            renderChunk<false, true>(kernel, in + done, low, high, count, redesigned);
        } else {
            renderChunk<false, false>(kernel, in + done, low, high, count, redesigned);
        }
        if (!lowPassesAll) {
            if (lowPasses) {
                lowDelayLine.recordPassedThrough(low, count);
            } else {
                lowDelayLine.processBlock(low, outputsShared ? discardedLow : lowOut + done, count);
            }
        }
        if (!highPassesAll) {
            if (highPasses) {
                highDelayLine.recordPassedThrough(high, count);
            } else {
                highDelayLine.processBlock(high, highOut + done, count);
            }
        }
        done += count;
    }
    if (lowPassesAll) {
        lowDelayLine.recordPassedThrough(lowOut, n);
    }
    if (highPassesAll) {
        highDelayLine.recordPassedThrough(highOut, n);
    }
    kernel.store(lr2Section, lr4Section);
    if (redesigned) {
        kernel.storeDesign(lr2Section, lr4Section, designedCutoff);
    }
    sectionsInVectors = kernel;
}

template <bool kSlopeGlides, bool kGainsGlide>
inline void CrossoverProcessor::renderChunk(CrossoverKernel& kernel, const float* in, float* low,
                                            float* high, std::uint64_t count, bool& redesigned) {
    // The cutoff glide of the whole chunk is worked out before its samples
    // are filtered, in three passes: the smoother's steps and their exp2,
    // then the tangents of the frequencies that changed, then the designs.
    // Within a pass the ticks depend on nothing but a short chain through the
    // smoother or the last designed frequency, so their long chains of
    // arithmetic overlap instead of each holding up the next (one tick's
    // exp2, tangent and design are too many instructions for the processor
    // to look past); the filter loop then only swaps coefficients in, at the
    // same ticks.
    // The designs of the ticks that change the frequency, in tick order.
    CrossoverKernel::Design plan[kMaxTicksPerChunk + 1];
    bool changes[kMaxTicksPerChunk];
    // A settled cutoff smoother returns its target, whose frequency the last
    // tick already designed for (designedCutoff is 0 only after a reset): no
    // tick of this chunk can change anything.
    const bool gliding = cutoffSmoother.current != cutoffSmoother.target || designedCutoff == 0.0f;
    if (gliding) {
        float tangents[kMaxTicksPerChunk + 1];
        const std::uint64_t designs = planCutoffTicks(count, changes, tangents);
        // An odd count designs its last tangent twice, into a spare entry.
        if ((designs & 1) != 0) {
            tangents[designs] = tangents[designs - 1];
        }
        for (std::uint64_t i = 0; i < designs; i += 2) {
            CrossoverKernel::designPair(tangents[i], tangents[i + 1], plan[i], plan[i + 1]);
        }
    }

    // Unless the gains glide, the filter loop only stores the four bands
    // (and the slope of each sample while it glides), and they are blended,
    // scaled and inverted after it, four samples per operation; the loop
    // then carries little beyond the two recursions, the filters' and the
    // slope smoother's, which run side by side.
    constexpr bool kMixAfter = !kGainsGlide;
    float lr4Low[kChunkLength];
    float lr4High[kChunkLength];
    float slopes[kSlopeGlides && kMixAfter ? kChunkLength : 1];
    // A local copy, which the output stores cannot alias, so it stays in
    // registers; it hands its value back after the loop.
    ParamSmoother slope = slopeSmoother;
    // Gliding gains step all four smoothers as one vector (the slope's lane
    // returns its target while it rests).
    SmootherLanes mix;
    if (kGainsGlide) {
        mix.load(slopeSmoother, lowLevelSmoother, highLevelSmoother, invertSmoother);
    }
    const auto blend = [](float a, float b, float s) { return a + (b - a) * s; };
    std::uint64_t tick = 0;
    std::uint64_t applied = 0;
    for (std::uint64_t j = 0; j < count;) {
        if (controlCountdown == 0) {
            if (gliding && changes[tick]) {
                kernel.apply(plan[applied++]);
                redesigned = true;
            }
            ++tick;
            if (kernel.stateMustBeCleared()) {
                kernel.clearState();
            }
            controlCountdown = kControlInterval;
        }
        const std::uint64_t untilTick = std::min(controlCountdown, count - j);
        for (std::uint64_t k = 0; k < untilTick; ++k, ++j) {
            const CrossoverKernel::Output y = kernel.run(in[j]);
            if (kMixAfter) {
                low[j] = y.lr2Low;
                high[j] = y.lr2High;
                lr4Low[j] = y.lr4Low;
                lr4High[j] = y.lr4High;
                if (kSlopeGlides) {
                    slopes[j] = slope.next();
                }
            } else {
                // The smoother steps fill the latency of the filter recursion.
                const Lanes m = mix.next();
                low[j] = blend(y.lr2Low, y.lr4Low, m[0]) * m[1];
                high[j] = (blend(y.lr2High, y.lr4High, m[0]) * m[2]) * m[3];
            }
        }
        controlCountdown -= untilTick;
    }
    if (kGainsGlide) {
        mix.store(slopeSmoother, lowLevelSmoother, highLevelSmoother, invertSmoother);
    }
    if (kMixAfter) {
        if (kSlopeGlides) {
            slopeSmoother.restoreCurrent(slope.current);
        }
        const float gLow = lowLevelSmoother.target;
        const float gHigh = highLevelSmoother.target;
        const float p = invertSmoother.target;
        for (std::uint64_t j = 0; j < count; ++j) {
            const float s = kSlopeGlides ? slopes[j] : slopeSmoother.target;
            low[j] = blend(low[j], lr4Low[j], s) * gLow;
            high[j] = (blend(high[j], lr4High[j], s) * gHigh) * p;
        }
    }
}

inline std::uint64_t CrossoverProcessor::planCutoffTicks(std::uint64_t count, bool* changes,
                                                         float* tangents) {
    // The smoother steps on every tick until it has settled on a frequency a
    // tick designed for; a tick then has nothing to step, and neither has any
    // after it. The frequency a tick leaves designed is the one it computed,
    // whether or not that was new, so whether one was designed yet is known
    // here without waiting for the comparisons below.
    float frequencies[kMaxTicksPerChunk];
    std::uint64_t ticks = 0;
    std::uint64_t stepped = 0;
    float lastDesigned = designedCutoff;
    bool settled = false;
    for (std::uint64_t t = controlCountdown; t < count; t += kControlInterval, ++ticks) {
        settled =
            settled || (cutoffSmoother.current == cutoffSmoother.target && lastDesigned != 0.0f);
        if (!settled) {
            lastDesigned = frequencies[stepped++] = std::exp2(cutoffSmoother.next());
        }
    }
    // A frequency equal to the one designed last changes nothing; both
    // sections run at one rate, so one tangent designs all their stages.
    std::uint64_t designs = 0;
    for (std::uint64_t i = 0; i < ticks; ++i) {
        changes[i] = i < stepped && frequencies[i] != designedCutoff;
        if (changes[i]) {
            designedCutoff = frequencies[i];
            tangents[designs++] =
                LinkwitzRileySection::designTangent(frequencies[i], lr4Section.sampleRate);
        }
    }
    return designs;
}

void CrossoverProcessor::setCutoff(float hz) {
    cutoffSmoother.setTarget(std::log2(hz < kMinCutoffHz ? kMinCutoffHz : hz));
}

void CrossoverProcessor::setSlope(float value) {
    slopeSmoother.setTarget(value > kSwitchThreshold ? 1.0f : 0.0f);
}

void CrossoverProcessor::setLowLevel(float db) {
    lowLevelSmoother.setTarget(dbToGain(db));
}

void CrossoverProcessor::setHighLevel(float db) {
    highLevelSmoother.setTarget(dbToGain(db));
}

void CrossoverProcessor::setLowDelay(float ms) {
    lowDelayMs = ms;
    lowDelayLine.setDelay(msToSamples(ms, sampleRate));
}

void CrossoverProcessor::setHighDelay(float ms) {
    highDelayMs = ms;
    highDelayLine.setDelay(msToSamples(ms, sampleRate));
}

void CrossoverProcessor::setInvertHigh(float value) {
    invertSmoother.setTarget(value > kSwitchThreshold ? -1.0f : 1.0f);
}

} // namespace xolr4
