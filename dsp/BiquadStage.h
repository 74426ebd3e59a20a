#pragma once

namespace xolr4 {

// One second-order section in transposed direct form II. The numerator of a
// low-pass is b0*(1 + 2z^-1 + z^-2) and of a high-pass b0*(1 - 2z^-1 + z^-2),
// so b0 is the only feed-forward value that needs storing.
struct BiquadStage {
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;

    void designLowPass(float frequency, float sampleRate, float q);
    void designHighPass(float frequency, float sampleRate, float q);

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
