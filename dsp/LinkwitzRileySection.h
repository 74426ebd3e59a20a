#pragma once

#include "BiquadStage.h"

#include <cstdint>

namespace xolr4 {

enum class LinkwitzRileyOrder : std::uint32_t {
    LR2 = 0, // one Q 0.5 stage per band, high band inverted: 12 dB/oct
    LR4 = 1, // two Butterworth stages per band: 24 dB/oct
};

struct BandPair {
    float low;
    float high;
};

// A Linkwitz-Riley split at one frequency: low and high band sum to an allpass.
// Redesigning keeps the filter state, so a sweep continues from where the old
// coefficients left it.
class LinkwitzRileySection {
public:
    static constexpr float kMinFrequency = 10.0f;           // Hz
    static constexpr float kMaxFrequencyRatio = 0.45f;      // of the sample rate
    static constexpr float kStageMinFrequency = 1.0f;       // Hz
    static constexpr float kStageMaxFrequencyRatio = 0.49f; // of the sample rate
    static constexpr float kLr2Q = 0.5f;
    static constexpr float kLr4Q = 0.70710677f;           // nearest float to 1/sqrt(2)
    static constexpr float kDefaultSampleRate = 48000.0f; // Hz
    static constexpr float kDefaultFrequency = 1000.0f;   // Hz

    explicit LinkwitzRileySection(LinkwitzRileyOrder sectionOrder);

    void setSampleRate(float newSampleRate);
    // Stored as asked; the limits apply only to what is designed.
    void setFrequency(float newFrequency);
    void reset();

    // The pre-warp tangent every stage of a section at this frequency and rate
    // is designed from, after both levels of frequency limits.
    static float designTangent(float frequency, float sampleRate);

    BandPair processSample(float x) {
        const float l = lowStage1.processLowPass(x);
        const float h = highStage1.processHighPass(x);
        if (order != LinkwitzRileyOrder::LR2) {
            return {lowStage2.processLowPass(l), highStage2.processHighPass(h)};
        }
        return {l, -h};
    }

    // Public so that tests can look at coefficients and state; only the
    // section itself writes them.
    LinkwitzRileyOrder order;
    float sampleRate = kDefaultSampleRate;
    float frequency = kDefaultFrequency;
    BiquadStage lowStage1;
    BiquadStage lowStage2;
    BiquadStage highStage1;
    BiquadStage highStage2;

private:
    void design();
    void designFromTangent(float tangent);
};

} // namespace xolr4
