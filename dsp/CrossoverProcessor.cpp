#include "CrossoverProcessor.h"

#include "Conversions.h"

#include <algorithm>
#include <cmath>

namespace xolr4 {

namespace {

constexpr float kCrossfadeSeconds = CrossoverProcessor::kCrossfadeMs * kSecondsPerMs;
constexpr float kMaxDelaySeconds = kMaxDelayMs * kSecondsPerMs;

float blend(float a, float b, float s) {
    return a + (b - a) * s;
}

// Inverts the LR2 high band, blends LR2 into LR4 by the slope and scales. The outputs never
// overlap (process() asks for that), which spares the vector loop a test on every chunk.
template <bool kSlopeGlides>
inline void mixBands(float* __restrict low, float* __restrict high, const float* lr4Low,
                     const float* lr4High, const float* slopes, float slope, float gLow,
                     float gHigh, float p, std::uint64_t count) {
    // Not unrolled: the disassembly check would read unrolled copies between the chunk loop's
    // calls as a filter loop that calls out.
#pragma GCC unroll 1
    for (std::uint64_t j = 0; j < count; ++j) {
        const float s = kSlopeGlides ? slopes[j] : slope;
        low[j] = blend(low[j], lr4Low[j], s) * gLow;
        high[j] = (blend(-high[j], lr4High[j], s) * gHigh) * p;
    }
}

} // namespace

// The rendering, compiled for the baseline and on x86-64 for AVX, with nothing fused in either
// (see docs/signal-processing.md, Two renderings of one code).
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
    // The processor's own report, which also says whether the system saves the wider registers.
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
    // Refused before anything changes, so the sample counts below always fit their integers.
    const float longestDelaySamples = rate * kMaxDelaySeconds;
    if (!(rate > 0.0f) || !(longestDelaySamples < static_cast<float>(BandDelayLine::kMaxLength))) {
        return false;
    }
    sampleRate = rate;
    slopeSmoother.prepare(rate);
    gainSmoothers.prepare(rate);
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
    sections.reset();
    cutoffSmoother.snap();
    slopeSmoother.snap();
    gainSmoothers.snap();
    lowDelayLine.reset();
    highDelayLine.reset();
    // The first tick designs for this frequency again; designing now too
    // makes response() tell what the first sample will be filtered with.
    designSectionsFor(std::exp2(cutoffSmoother.value()));
    designedCutoff = 0.0f;
    controlCountdown = 0;
}

void CrossoverProcessor::designSectionsFor(float frequency) {
    const float k = LinkwitzRileySection::designTangent(frequency, sampleRate);
    SectionPair::Design d;
    SectionPair::Design unused;
    SectionPair::designPair(k, k, d, unused);
    sections.apply(d);
}

void CrossoverProcessor::process(const float* const* inputs, float* const* outputs,
                                 std::uint64_t n) {
#if defined(__x86_64__)
    if (instructions == InstructionSet::Wide) {
        renderWide(inputs[0], outputs[0], outputs[1], n);
        return;
    }
#endif
    renderBaseline(inputs[0], outputs[0], outputs[1], n);
}

XOLR4_BASELINE_RENDERING void CrossoverProcessor::renderBaseline(const float* in, float* lowOut,
                                                                 float* highOut, std::uint64_t n) {
    render(in, lowOut, highOut, n);
}

#if defined(__x86_64__)
XOLR4_WIDE_RENDERING void CrossoverProcessor::renderWide(const float* in, float* lowOut,
                                                         float* highOut, std::uint64_t n) {
    render(in, lowOut, highOut, n);
}
#endif

// Chunks of filters and mix, then delays: the plain per-sample arithmetic, grouped so the mix
// fills the filter recursion's latency (see docs/signal-processing.md, Chunks).
inline void CrossoverProcessor::render(const float* in, float* lowOut, float* highOut,
                                       std::uint64_t n) {
    // A line that passes through now does so for the whole call: its ring takes the band in one
    // copy after the loop, as a call inside it would save and reload every filter vector.
    const bool severalChunks = n > kChunkLength;
    const bool lowPassesAll = severalChunks && lowDelayLine.passesThrough();
    const bool highPassesAll = severalChunks && highDelayLine.passesThrough();
    // The sections' working copy for this call, which the output stores
    // cannot alias, so it stays in registers; it is handed back at the end.
    SectionPair filters = sections;
    float lowScratch[kChunkLength];
    float highScratch[kChunkLength];
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t count = std::min<std::uint64_t>(kChunkLength, n - done);
        // A band its line passes through is mixed straight into the host's buffer; input sample j
        // is read before output sample j is written, so the input may be an output.
        const bool lowPasses = lowPassesAll || lowDelayLine.passesThrough();
        const bool highPasses = highPassesAll || highDelayLine.passesThrough();
        float* low = lowPasses ? lowOut + done : lowScratch;
        float* high = highPasses ? highOut + done : highScratch;
        filterAndMix(filters, in + done, low, high, count);
        if (!lowPassesAll) {
            delayBand(lowDelayLine, lowPasses, low, lowOut + done, count);
        }
        if (!highPassesAll) {
            delayBand(highDelayLine, highPasses, high, highOut + done, count);
        }
        done += count;
    }
    if (lowPassesAll) {
        lowDelayLine.recordPassedThrough(lowOut, n);
    }
    if (highPassesAll) {
        highDelayLine.recordPassedThrough(highOut, n);
    }
    sections = filters;
}

inline void CrossoverProcessor::delayBand(BandDelayLine& line, bool passes, float* band, float* out,
                                          std::uint64_t count) {
    if (passes) {
        line.recordPassedThrough(band, count);
    } else {
        line.processBlock(band, out, count);
    }
}

inline void CrossoverProcessor::filterAndMix(SectionPair& filters, const float* in, float* low,
                                             float* high, std::uint64_t count) {
    // No setter runs during process(), so settled smoothers are constants and only the gliding
    // ones step; the slope and the gains are told apart, as one control usually moves at a time.
    const bool slopeGlides = glides(Glide::Slope);
    const bool gainsGlide =
        glides(Glide::LowLevel) || glides(Glide::HighLevel) || glides(Glide::Invert);
    if (slopeGlides) {
        if (gainsGlide) {
            filterAndMixChunk<true, true>(filters, in, low, high, count);
        } else {
            filterAndMixChunk<true, false>(filters, in, low, high, count);
        }
    } else if (gainsGlide) {
        filterAndMixChunk<false, true>(filters, in, low, high, count);
    } else {
        filterAndMixChunk<false, false>(filters, in, low, high, count);
    }
}

template <bool kSlopeGlides, bool kGainsGlide>
inline void CrossoverProcessor::filterAndMixChunk(SectionPair& filters, const float* in, float* low,
                                                  float* high, std::uint64_t count) {
    // The designs of the ticks that change the frequency, in tick order
    // (one spare entry: designs are worked out in pairs).
    SectionPair::Design plan[kMaxTicksPerChunk + 1];
    bool changes[kMaxTicksPerChunk];
    const bool gliding = planCutoffGlide(count, changes, plan);

    // Unless the gains glide, the loop only stores the bands, mixed after it four samples per
    // operation, so it carries little beyond the recursions of the filters and the slope.
    constexpr bool kMixAfter = !kGainsGlide;
    float lr4Low[kChunkLength];
    float lr4High[kChunkLength];
    float slopes[kSlopeGlides && kMixAfter ? kChunkLength : 1];
    // The smoothers' working copies, kept in registers like the filters'.
    ParamSmoother slope = slopeSmoother;
    BasicParamSmoother<Lanes> gains = gainSmoothers;
    std::uint64_t tick = 0;
    std::uint64_t applied = 0;
    for (std::uint64_t j = 0; j < count;) {
        if (controlCountdown == 0) {
            if (gliding && changes[tick]) {
                filters.apply(plan[applied++]);
            }
            ++tick;
            if (filters.stateMustBeCleared()) {
                filters.reset();
            }
            controlCountdown = kControlInterval;
        }
        const std::uint64_t untilTick = std::min(controlCountdown, count - j);
        for (std::uint64_t k = 0; k < untilTick; ++k, ++j) {
            // LR2 low, LR2 high (not yet inverted), LR4 low, LR4 high
            const Lanes y = filters.processUninverted(in[j]);
            if (kMixAfter) {
                low[j] = y[0];
                high[j] = y[1];
                lr4Low[j] = y[2];
                lr4High[j] = y[3];
                if (kSlopeGlides) {
                    slopes[j] = slope.next();
                }
            } else {
                // The smoother steps fill the latency of the filter recursion.
                const float s = kSlopeGlides ? slope.next() : slope.goal();
                const Lanes g = gains.next();
                low[j] = blend(y[0], y[2], s) * g[kLowLevelLane];
                high[j] = (blend(-y[1], y[3], s) * g[kHighLevelLane]) * g[kInvertLane];
            }
        }
        controlCountdown -= untilTick;
    }
    // A smoother that did not step is unchanged: storing it back would only cost the stores.
    if (kSlopeGlides) {
        slopeSmoother = slope;
    }
    if (kGainsGlide) {
        gainSmoothers = gains;
    }
    if (kMixAfter) {
        const Lanes target = gains.goal();
        const float gLow = target[kLowLevelLane];
        const float gHigh = target[kHighLevelLane];
        const float p = target[kInvertLane];
        mixBands<kSlopeGlides>(low, high, lr4Low, lr4High, slopes, slope.goal(), gLow, gHigh, p,
                               count);
    }
}

inline bool CrossoverProcessor::planCutoffGlide(std::uint64_t count, bool* changes,
                                                SectionPair::Design* plan) {
    // Three passes (steps, tangents, designs) let the ticks' long chains of arithmetic overlap
    // (see docs/signal-processing.md, The cutoff glide, planned ahead). Settled on a designed
    // frequency (designedCutoff is 0 after a reset), no tick of this chunk changes anything.
    if (!(cutoffSmoother.value() != cutoffSmoother.goal() || designedCutoff == 0.0f)) {
        return false;
    }
    // Steps until settled on a frequency a tick designed for, known here without waiting for the
    // comparisons below: a tick leaves designed the frequency it computed.
    float frequencies[kMaxTicksPerChunk];
    std::uint64_t ticks = 0;
    std::uint64_t stepped = 0;
    float lastDesigned = designedCutoff;
    bool settled = false;
    for (std::uint64_t t = controlCountdown; t < count; t += kControlInterval, ++ticks) {
        settled =
            settled || (cutoffSmoother.value() == cutoffSmoother.goal() && lastDesigned != 0.0f);
        if (!settled) {
            lastDesigned = frequencies[stepped++] = std::exp2(cutoffSmoother.next());
        }
    }
    // A frequency equal to the one designed last changes nothing; both
    // sections run at one rate, so one tangent designs all their stages.
    float tangents[kMaxTicksPerChunk + 1];
    std::uint64_t designs = 0;
    for (std::uint64_t i = 0; i < ticks; ++i) {
        changes[i] = i < stepped && frequencies[i] != designedCutoff;
        if (changes[i]) {
            designedCutoff = frequencies[i];
            tangents[designs++] = LinkwitzRileySection::designTangent(frequencies[i], sampleRate);
        }
    }
    // An odd count designs its last tangent twice, into the spare entry.
    if ((designs & 1) != 0) {
        tangents[designs] = tangents[designs - 1];
    }
    for (std::uint64_t i = 0; i < designs; i += 2) {
        SectionPair::designPair(tangents[i], tangents[i + 1], plan[i], plan[i + 1]);
    }
    return true;
}

BandResponse CrossoverProcessor::response(float hz) const {
    const BandResponse lr2 = sections.response(0, hz, sampleRate);
    const BandResponse lr4 = sections.response(1, hz, sampleRate);
    const Lanes m = gainSmoothers.value();
    const auto at = [&m](int lane) { return static_cast<double>(m[lane]); };
    const double s = static_cast<double>(slopeSmoother.value());
    return {(lr2.low + (lr4.low - lr2.low) * s) * at(kLowLevelLane),
            (lr2.high + (lr4.high - lr2.high) * s) * at(kHighLevelLane) * at(kInvertLane)};
}

bool CrossoverProcessor::glides(Glide which) const {
    if (which == Glide::Cutoff) {
        return cutoffSmoother.value() != cutoffSmoother.goal();
    }
    if (which == Glide::Slope) {
        return slopeSmoother.value() != slopeSmoother.goal();
    }
    const int lane = which == Glide::LowLevel    ? kLowLevelLane
                     : which == Glide::HighLevel ? kHighLevelLane
                                                 : kInvertLane;
    return gainSmoothers.value()[lane] != gainSmoothers.goal()[lane];
}

void CrossoverProcessor::setCutoff(float hz) {
    cutoffSmoother.setTarget(std::log2(hz < kMinCutoffHz ? kMinCutoffHz : hz));
}

void CrossoverProcessor::setSlope(float value) {
    slopeSmoother.setTarget(value > kSwitchThreshold ? 1.0f : 0.0f);
}

void CrossoverProcessor::setLowLevel(float db) {
    gainSmoothers.setTarget(kLowLevelLane, dbToGain(db));
}

void CrossoverProcessor::setHighLevel(float db) {
    gainSmoothers.setTarget(kHighLevelLane, dbToGain(db));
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
    gainSmoothers.setTarget(kInvertLane, value > kSwitchThreshold ? -1.0f : 1.0f);
}

} // namespace xolr4
