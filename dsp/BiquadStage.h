#pragma once

namespace xolr4 {

// A transposed direct form II stage for a float or a vector of floats, same bits in every lane.
// Only b0 is stored: `feed`, +2 or -2, makes the low- or the high-pass numerator.
template <typename T>
struct BiquadCoefficients {
    T b0;
    T a1;
    T a2;
};

template <typename T>
struct BiquadState {
    T s1;
    T s2;
};

template <typename T>
inline T biquadStep(T u, T feed, const BiquadCoefficients<T>& c, BiquadState<T>& s) {
    const T v = c.b0 * u;
    const T y = v + s.s1;
    s.s1 = feed * v + s.s2 - c.a1 * y;
    s.s2 = v - c.a2 * y;
    return y;
}

// The bilinear design for the pre-warp tangent k and the quality q: a low-pass and a high-pass
// share a1 and a2, so one design gives both.
template <typename T>
struct BiquadDesign {
    T lowB0;
    T highB0;
    T a1;
    T a2;
};

template <typename T>
inline BiquadDesign<T> designFromTangent(T k, T q) {
    const T kk = k * k;
    const T kq = k / q;
    const T n = 1.0f / (1.0f + kq + kk);
    return {kk * n, n, 2.0f * (kk - 1.0f) * n, (1.0f - kq + kk) * n};
}

// One stage on floats: the operations of the plugin's design, on the code
// above. It owns its coefficients and its state.
class BiquadStage {
public:
    // Floor first, so the tangent stays finite and positive whatever reaches it; in the plugin
    // the section's limits act first (see docs/signal-processing.md, Stages and pre-warp).
    static constexpr float kStageMinFrequency = 1.0f;       // Hz
    static constexpr float kStageMaxFrequencyRatio = 0.49f; // of the sample rate

    // tan(pi * f / rate) after those limits: finite and positive for every positive rate.
    static float prewarp(float frequency, float sampleRate);

    void designLowPass(float frequency, float sampleRate, float q);
    void designHighPass(float frequency, float sampleRate, float q);
    float processLowPass(float u) { return biquadStep(u, 2.0f, coefficients, state); }
    float processHighPass(float u) { return biquadStep(u, -2.0f, coefficients, state); }
    void reset() { state = {0.0f, 0.0f}; }

    // What the last design gave, for tests that check it.
    BiquadCoefficients<float> designed() const { return coefficients; }

private:
    BiquadCoefficients<float> coefficients = {0.0f, 0.0f, 0.0f};
    BiquadState<float> state = {0.0f, 0.0f};
};

} // namespace xolr4
