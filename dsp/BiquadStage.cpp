#include "BiquadStage.h"

#include <cmath>

namespace xolr4 {

namespace {

constexpr float kPi = 3.14159274f; // nearest float to pi

} // namespace

float BiquadStage::prewarp(float frequency, float sampleRate) {
    // The floor is tested before the ceiling, so the ceiling wins at absurdly
    // low rates.
    float fs = frequency;
    if (frequency < kStageMinFrequency) {
        fs = kStageMinFrequency;
    } else if (frequency > kStageMaxFrequencyRatio * sampleRate) {
        fs = kStageMaxFrequencyRatio * sampleRate;
    }
    return std::tan(kPi * fs / sampleRate);
}

void BiquadStage::designLowPassFromTangent(float k, float q) {
    const float kk = k * k;
    const float n = 1.0f / (1.0f + k / q + kk);
    a1 = 2.0f * (kk - 1.0f) * n;
    a2 = (1.0f - k / q + kk) * n;
    b0 = kk * n;
}

void BiquadStage::designHighPassFromTangent(float k, float q) {
    const float kk = k * k;
    const float n = 1.0f / (1.0f + k / q + kk);
    a1 = 2.0f * (kk - 1.0f) * n;
    a2 = (1.0f - k / q + kk) * n;
    b0 = n;
}

} // namespace xolr4
