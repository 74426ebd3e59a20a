#include "LinkwitzRileySection.h"

namespace xolr4 {

namespace {

void setCoefficients(BiquadStage& stage, StageCoefficients c) {
    stage.b0 = c.b0;
    stage.a1 = c.a1;
    stage.a2 = c.a2;
}

} // namespace

LinkwitzRileySection::LinkwitzRileySection(LinkwitzRileyOrder sectionOrder) : order(sectionOrder) {
    design();
}

void LinkwitzRileySection::setSampleRate(float newSampleRate) {
    sampleRate = newSampleRate;
    design();
}

void LinkwitzRileySection::setFrequency(float newFrequency) {
    frequency = newFrequency;
    design();
}

float LinkwitzRileySection::minDesignFrequency(float sampleRate) {
    return sampleRate > kRateWithFixedFloor ? sampleRate / kMaxDesignRatio : kMinFrequency;
}

float LinkwitzRileySection::designFrequency(float frequency, float sampleRate) {
    // The floor is tested first; the ceiling applies only to what passed it.
    const float floor = minDesignFrequency(sampleRate);
    if (frequency < floor) {
        return floor;
    }
    if (kMaxFrequencyRatio * sampleRate < frequency) {
        return kMaxFrequencyRatio * sampleRate;
    }
    return frequency;
}

float LinkwitzRileySection::designTangent(float frequency, float sampleRate) {
    return BiquadStage::prewarp(designFrequency(frequency, sampleRate), sampleRate);
}

void LinkwitzRileySection::reset() {
    lowStage1.reset();
    lowStage2.reset();
    highStage1.reset();
    highStage2.reset();
}

void LinkwitzRileySection::adoptDesign(float newFrequency, StageCoefficients low,
                                       StageCoefficients high) {
    frequency = newFrequency;
    setCoefficients(lowStage1, low);
    setCoefficients(lowStage2, low);
    setCoefficients(highStage1, high);
    setCoefficients(highStage2, high);
}

// Both stages of a band are designed from the same limited frequency, rate and
// Q, so they get identical coefficients.
void LinkwitzRileySection::design() {
    const float fc = designFrequency(frequency, sampleRate);
    const float q = order != LinkwitzRileyOrder::LR2 ? kLr4Q : kLr2Q;
    lowStage1.designLowPass(fc, sampleRate, q);
    lowStage2.designLowPass(fc, sampleRate, q);
    highStage1.designHighPass(fc, sampleRate, q);
    highStage2.designHighPass(fc, sampleRate, q);
}

} // namespace xolr4
