#include "CrossoverProcessor.h"

#include "Conversions.h"

#include <cmath>

namespace xolr4 {

namespace {

constexpr float kCrossfadeSeconds = CrossoverProcessor::kCrossfadeMs * kSecondsPerMs;
constexpr float kMaxDelaySeconds = kMaxDelayMs * kSecondsPerMs;
constexpr float kControlRateRatio = 0.25f; // 1 / kControlInterval

} // namespace

CrossoverProcessor::CrossoverProcessor() : cutoffSmoother(std::log2(kDefaultCutoffHz)) {
    static_cast<void>(prepare(kDefaultSampleRate));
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
    lowLevelSmoother.prepare(rate);
    highLevelSmoother.prepare(rate);
    slopeSmoother.prepare(rate);
    invertSmoother.prepare(rate);
    cutoffSmoother.prepare(rate * kControlRateRatio);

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
}

void CrossoverProcessor::process(const float* const* inputs, float* const* outputs,
                                 std::uint64_t n) {
    const float* in = inputs[0];
    float* lowOut = outputs[0];
    float* highOut = outputs[1];
    for (std::uint64_t j = 0; j < n; ++j) {
        // Read before writing: the input may share a buffer with either output.
        const float x = in[j];
        if (controlCountdown == 0) {
            const float f = std::exp2(cutoffSmoother.next());
            if (f != designedCutoff) {
                designedCutoff = f;
                lr2Section.setFrequency(f);
                lr4Section.setFrequency(f);
            }
            controlCountdown = kControlInterval;
        }
        --controlCountdown;

        const BandPair a = lr2Section.processSample(x);
        const BandPair b = lr4Section.processSample(x);
        const float s = slopeSmoother.next();
        const float gLow = lowLevelSmoother.next();
        const float low = a.low + (b.low - a.low) * s;
        const float high = a.high + (b.high - a.high) * s;
        lowOut[j] = lowDelayLine.process(low * gLow);
        const float gHigh = highLevelSmoother.next();
        const float p = invertSmoother.next();
        highOut[j] = highDelayLine.process((high * gHigh) * p);
    }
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
