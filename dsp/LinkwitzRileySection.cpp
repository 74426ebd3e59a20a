#include "LinkwitzRileySection.h"

#include <cmath>

namespace xolr4 {

namespace {

constexpr float kPi = 3.14159274f; // nearest float to pi

// Bilinear transform with tangent pre-warp. The 1 Hz floor is tested before the
// 0.49 * rate ceiling, so the ceiling wins at absurdly low rates.
float prewarpedTangent(float frequency, float sampleRate) {
    float fs = frequency;
    if (frequency < LinkwitzRileySection::kStageMinFrequency) {
        fs = LinkwitzRileySection::kStageMinFrequency;
    } else if (frequency > LinkwitzRileySection::kStageMaxFrequencyRatio * sampleRate) {
        fs = LinkwitzRileySection::kStageMaxFrequencyRatio * sampleRate;
    }
    return std::tan(kPi * fs / sampleRate);
}

} // namespace

void BiquadStage::designLowPass(float frequency, float sampleRate, float q) {
    const float k = prewarpedTangent(frequency, sampleRate);
    const float kk = k * k;
    const float n = 1.0f / (1.0f + k / q + kk);
    a1 = 2.0f * (kk - 1.0f) * n;
    a2 = (1.0f - k / q + kk) * n;
    b0 = kk * n;
}

void BiquadStage::designHighPass(float frequency, float sampleRate, float q) {
    const float k = prewarpedTangent(frequency, sampleRate);
    const float kk = k * k;
    const float n = 1.0f / (1.0f + k / q + kk);
    a1 = 2.0f * (kk - 1.0f) * n;
    a2 = (1.0f - k / q + kk) * n;
    b0 = n;
}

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

void LinkwitzRileySection::reset() {
    lowStage1.reset();
    lowStage2.reset();
    highStage1.reset();
    highStage2.reset();
}

void LinkwitzRileySection::design() {
    const float q = order != LinkwitzRileyOrder::LR2 ? kLr4Q : kLr2Q;
    // The floor is tested first; the ceiling applies only to what passed it.
    float fc = frequency;
    if (frequency < kMinFrequency) {
        fc = kMinFrequency;
    } else if (kMaxFrequencyRatio * sampleRate < frequency) {
        fc = kMaxFrequencyRatio * sampleRate;
    }
    lowStage1.designLowPass(fc, sampleRate, q);
    lowStage2.designLowPass(fc, sampleRate, q);
    highStage1.designHighPass(fc, sampleRate, q);
    highStage2.designHighPass(fc, sampleRate, q);
}

} // namespace xolr4
