#include "LinkwitzRileySection.h"

namespace xolr4 {

namespace {

void setCoefficients(BiquadStage& stage, StageCoefficients c) {
    stage.b0 = c.b0;
    stage.a1 = c.a1;
    stage.a2 = c.a2;
}

void setState(BiquadStage& stage, StageState s) {
    stage.s1 = s.s1;
    stage.s2 = s.s2;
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
    return sampleRate > kRateWithFixedFloor ? sampleRate / kMaxDesignRatio : kMinDesignFrequency;
}

float LinkwitzRileySection::designTangent(float frequency, float sampleRate) {
    // The floor is tested first; the ceiling applies only to what passed it.
    const float floor = minDesignFrequency(sampleRate);
    float fc = frequency;
    if (frequency < floor) {
        fc = floor;
    } else if (kMaxDesignFrequencyRatio * sampleRate < frequency) {
        fc = kMaxDesignFrequencyRatio * sampleRate;
    }
    return BiquadStage::prewarp(fc, sampleRate);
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

void LinkwitzRileySection::restoreState(const SectionState& state) {
    setState(lowStage1, state.lowStage1);
    setState(lowStage2, state.lowStage2);
    setState(highStage1, state.highStage1);
    setState(highStage2, state.highStage2);
}

// All four stages come from the same limited frequency and rate, so they share
// one tangent, and the two stages of a band get identical coefficients.
void LinkwitzRileySection::design() {
    const float tangent = designTangent(frequency, sampleRate);
    const float q = order != LinkwitzRileyOrder::LR2 ? kLr4Q : kLr2Q;
    BiquadStage low;
    BiquadStage high;
    low.designLowPassFromTangent(tangent, q);
    high.designHighPassFromTangent(tangent, q);
    setCoefficients(lowStage1, {low.b0, low.a1, low.a2});
    setCoefficients(lowStage2, {low.b0, low.a1, low.a2});
    setCoefficients(highStage1, {high.b0, high.a1, high.a2});
    setCoefficients(highStage2, {high.b0, high.a1, high.a2});
}

} // namespace xolr4
