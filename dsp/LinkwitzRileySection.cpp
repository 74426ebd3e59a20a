#include "LinkwitzRileySection.h"

namespace xolr4 {

LinkwitzRileySection::LinkwitzRileySection(LinkwitzRileyOrder sectionOrder)
    : order(sectionOrder),
      stages(LaneOrders<PairMask>{sectionOrder == LinkwitzRileyOrder::LR2 ? PairMask{0, 0}
                                                                          : PairMask{-1, -1}}) {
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

// Both stages of a band are designed from the same limited frequency, rate and
// Q, so they share their coefficients.
void LinkwitzRileySection::design() {
    const float k = designTangent(frequency, sampleRate);
    const float q = order != LinkwitzRileyOrder::LR2 ? kLr4Q : kLr2Q;
    stages.setCoefficients(
        stages.bandCoefficients(designFromTangent(splat<PairLanes>(k), splat<PairLanes>(q))));
}

} // namespace xolr4
