/*
 * Clamps and pre-warps a frequency, then stores the resulting low- or high-pass coefficients,
 * leaving the filter state untouched.
 */
#include "BiquadStage.h"

#include <cmath>

namespace xolr4 {

namespace {

constexpr float kPi = 3.14159274f; // nearest float to pi

} // namespace

float BiquadStage::prewarp(float frequency, float sampleRate) {
    float fs = frequency;
    if (frequency < kStageMinFrequency) {
        fs = kStageMinFrequency;
    } else if (frequency > kStageMaxFrequencyRatio * sampleRate) {
        // At 48000 Hz this caps at 23520 Hz, keeping the tangent's argument below its pole at
        // pi/2.
        fs = kStageMaxFrequencyRatio * sampleRate;
    }
    return std::tan(kPi * fs / sampleRate);
}

void BiquadStage::designLowPass(float frequency, float sampleRate, float q) {
    const BiquadDesign<float> d = designFromTangent(prewarp(frequency, sampleRate), q);
    coefficients = {d.lowB0, d.a1, d.a2};
}

void BiquadStage::designHighPass(float frequency, float sampleRate, float q) {
    const BiquadDesign<float> d = designFromTangent(prewarp(frequency, sampleRate), q);
    // Only b0 differs from the low-pass design; processHighPass() must run it, as its feed of -2
    // completes the numerator.
    coefficients = {d.highB0, d.a1, d.a2};
}

} // namespace xolr4
