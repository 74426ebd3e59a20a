#pragma once

namespace xolr4 {

// A second-order stage in transposed direct form II, written once for any
// sample type T with float arithmetic: float for one stage, or a vector of
// floats for several stages side by side. Each lane of a vector does the
// float code's IEEE operations in the float code's order, so every sample
// type gives the same bits. The numerator of a low-pass is
// b0*(1 + 2z^-1 + z^-2) and of a high-pass b0*(1 - 2z^-1 + z^-2), so b0 is
// the only feed-forward value stored and `feed`, +2 or -2, tells them apart.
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

// The bilinear design for the pre-warp tangent k and the quality q. A
// low-pass and a high-pass for the same k and q share a1 and a2; the
// low-pass has b0 = k^2 * n, the high-pass b0 = n.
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
    // Limits of the frequency a stage is pre-warped at, the floor tested
    // first, so that the tangent stays finite and positive whatever reaches
    // it. A section never asks for less than 10 Hz, so in the plugin the
    // floor never acts, and the ceiling only below a rate of 20.4 Hz, where
    // the section's own 10 Hz floor lies above 0.49 * rate.
    static constexpr float kStageMinFrequency = 1.0f;       // Hz
    static constexpr float kStageMaxFrequencyRatio = 0.49f; // of the sample rate

    // tan(pi * f / rate) after those limits: finite and positive for every
    // positive rate.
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
