#pragma once

#include <cmath>

namespace xolr4 {

// One-pole exponential glide toward a target. Every glide ends exactly on its
// target (the snap rule), so a settled smoother returns the target bit for bit.
class ParamSmoother {
public:
    static constexpr float kDefaultSampleRate = 48000.0f; // Hz
    static constexpr float kDefaultTimeMs = 20.0f;
    // Absolute distance below which a step lands on the target.
    static constexpr float kSnapThreshold = 1e-7f;

    explicit ParamSmoother(float initialValue)
        : coefficient(coefficientFor(kDefaultTimeMs, kDefaultSampleRate)), target(initialValue),
          current(initialValue) {}

    void prepare(float rate) {
        sampleRate = rate;
        coefficient = coefficientFor(timeMs, rate);
    }

    void setTarget(float value) { target = value; }
    void snap() { current = target; }
    // Takes back a value stepped elsewhere by the same arithmetic as next().
    void restoreCurrent(float value) { current = value; }

    float next() {
        const float d = current - target;
        const float candidate = target + d * coefficient;
        current = (candidate == current || std::fabs(d) < kSnapThreshold) ? target : candidate;
        return current;
    }

    float sampleRate = kDefaultSampleRate; // Hz, the rate at which next() is called
    float timeMs = kDefaultTimeMs;
    float coefficient;
    float target;
    float current;

private:
    static float coefficientFor(float timeConstantMs, float rate) {
        if (!(timeConstantMs > 0.0f)) {
            return 0.0f;
        }
        return std::exp(-1.0f / (0.001f * timeConstantMs * rate));
    }
};

} // namespace xolr4
