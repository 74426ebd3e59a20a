#pragma once

namespace xolr4 {

// One second-order section in transposed direct form II. The numerator of a
// low-pass is b0*(1 + 2z^-1 + z^-2) and of a high-pass b0*(1 - 2z^-1 + z^-2),
// so b0 is the only feed-forward value that needs storing.
struct BiquadStage {
    // Limits of the frequency a stage is pre-warped at: the tangent stays
    // finite and positive whatever frequency reaches it.
    static constexpr float kStageMinFrequency = 1.0f;       // Hz
    static constexpr float kStageMaxFrequencyRatio = 0.49f; // of the sample rate

    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;

    // The bilinear pre-warp K = tan(pi * f / rate) after limiting f to
    // [1 Hz, 0.49 * rate]. Stages designed for the same frequency and rate
    // share it, so a redesign of several stages needs one tangent.
    static float prewarp(float frequency, float sampleRate);
    void designLowPassFromTangent(float k, float q);
    void designHighPassFromTangent(float k, float q);
    void designLowPass(float frequency, float sampleRate, float q) {
        designLowPassFromTangent(prewarp(frequency, sampleRate), q);
    }
    void designHighPass(float frequency, float sampleRate, float q) {
        designHighPassFromTangent(prewarp(frequency, sampleRate), q);
    }

    float processLowPass(float u) {
        const float v = b0 * u;
        const float y = v + s1;
        s1 = 2.0f * v + s2 - a1 * y;
        s2 = v - a2 * y;
        return y;
    }

    float processHighPass(float u) {
        const float v = b0 * u;
        const float y = v + s1;
        s1 = -2.0f * v + s2 - a1 * y;
        s2 = v - a2 * y;
        return y;
    }

    void reset() {
        s1 = 0.0f;
        s2 = 0.0f;
    }
};

} // namespace xolr4
