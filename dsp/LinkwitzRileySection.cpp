#include "LinkwitzRileySection.h"

namespace xolr4 {

namespace {

// The coefficients of `design` with the filter state of `state`.
BiquadStage withState(const BiquadStage& design, const BiquadStage& state) {
    BiquadStage stage = design;
    stage.s1 = state.s1;
    stage.s2 = state.s2;
    return stage;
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

float LinkwitzRileySection::designTangent(float frequency, float sampleRate) {
    // The floor is tested first; the ceiling applies only to what passed it.
    float fc = frequency;
    if (frequency < kMinFrequency) {
        fc = kMinFrequency;
    } else if (kMaxFrequencyRatio * sampleRate < frequency) {
        fc = kMaxFrequencyRatio * sampleRate;
    }
    return BiquadStage::prewarp(fc, sampleRate);
}

void LinkwitzRileySection::reset() {
    lowStage1.reset();
    lowStage2.reset();
    highStage1.reset();
    highStage2.reset();
}

void LinkwitzRileySection::design() {
    designFromTangent(designTangent(frequency, sampleRate));
}

// All four stages come from the same limited frequency and rate, so they share
// one tangent; the two stages of a band get identical coefficients.
void LinkwitzRileySection::designFromTangent(float tangent) {
    const float q = order != LinkwitzRileyOrder::LR2 ? kLr4Q : kLr2Q;
    lowStage1.designLowPassFromTangent(tangent, q);
    lowStage2 = withState(lowStage1, lowStage2);
    highStage1.designHighPassFromTangent(tangent, q);
    highStage2 = withState(highStage1, highStage2);
}

} // namespace xolr4
