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

// The coefficients of one band's stages: both stages of a band share them.
struct StageCoefficients {
    float b0;
    float a1;
    float a2;
};

struct StageState {
    float s1;
    float s2;
};

// The filter state of a section's four stages.
struct SectionState {
    StageState lowStage1;
    StageState lowStage2;
    StageState highStage1;
    StageState highStage2;
};

// A Linkwitz-Riley split at one frequency: low and high band sum to an allpass.
// Redesigning keeps the filter state, so a sweep continues from where the old
// coefficients left it.
class LinkwitzRileySection {
public:
    // Limits of the frequency the section designs for.
    static constexpr float kMinFrequency = 10.0f;      // Hz
    static constexpr float kMaxFrequencyRatio = 0.45f; // of the sample rate
    // From about 730 kHz on, the rounded single-precision coefficients of the
    // lowest cutoffs put poles on or outside the unit circle. Up to
    // kRateWithFixedFloor, the highest common rate below that, the floor stays
    // kMinFrequency; above it the lowest design frequency grows with the rate:
    // no design has a rate / frequency above kMaxDesignRatio, which keeps every
    // design stable and the low band's gain at 0 Hz within 1 dB of unity.
    static constexpr float kRateWithFixedFloor = 705600.0f; // Hz
    static constexpr float kMaxDesignRatio = 3000.0f;       // of the rate to the frequency
    static constexpr float kLr2Q = 0.5f;
    static constexpr float kLr4Q = 0.70710677f;           // nearest float to 1/sqrt(2)
    static constexpr float kDefaultSampleRate = 48000.0f; // Hz
    static constexpr float kDefaultFrequency = 1000.0f;   // Hz

    explicit LinkwitzRileySection(LinkwitzRileyOrder sectionOrder);

    void setSampleRate(float newSampleRate);
    // Stored as asked; the limits apply only to what is designed.
    void setFrequency(float newFrequency);
    void reset();

    // The lowest frequency a section at this rate designs for.
    static float minDesignFrequency(float sampleRate);
    // The frequency a section asked for this frequency designs at: within
    // [minDesignFrequency(rate), kMaxFrequencyRatio * rate], floor first.
    static float designFrequency(float frequency, float sampleRate);
    // The pre-warp tangent every stage of a section at this frequency and rate
    // is designed from, after both levels of frequency limits.
    static float designTangent(float frequency, float sampleRate);

    // Takes back a design worked out elsewhere from designTangent(newFrequency,
    // sampleRate), the same coefficients setFrequency(newFrequency) would give;
    // the filter state is kept, as in every redesign.
    void adoptDesign(float newFrequency, StageCoefficients low, StageCoefficients high);
    // Takes back filter state that was advanced elsewhere, by the same
    // arithmetic as processSample().
    void restoreState(const SectionState& state) {
        setState(lowStage1, state.lowStage1);
        setState(lowStage2, state.lowStage2);
        setState(highStage1, state.highStage1);
        setState(highStage2, state.highStage2);
    }
    SectionState filterState() const {
        return {{lowStage1.s1, lowStage1.s2},
                {lowStage2.s1, lowStage2.s2},
                {highStage1.s1, highStage1.s2},
                {highStage2.s1, highStage2.s2}};
    }

    BandPair processSample(float x) {
        const float l = lowStage1.processLowPass(x);
        const float h = highStage1.processHighPass(x);
        if (order != LinkwitzRileyOrder::LR2) {
            return {lowStage2.processLowPass(l), highStage2.processHighPass(h)};
        }
        return {l, -h};
    }

    // Public so that tests can look at coefficients and state; only the
    // section's own operations write them.
    LinkwitzRileyOrder order;
    float sampleRate = kDefaultSampleRate;
    float frequency = kDefaultFrequency;
    BiquadStage lowStage1;
    BiquadStage lowStage2;
    BiquadStage highStage1;
    BiquadStage highStage2;

private:
    void design();
    static void setState(BiquadStage& stage, StageState s) {
        stage.s1 = s.s1;
        stage.s2 = s.s2;
    }
};

} // namespace xolr4
