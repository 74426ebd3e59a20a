#pragma once

#include "Conversions.h"
#include "Lanes.h"

#include <cmath>

namespace xolr4 {

// One-pole exponential glide toward a target, for one parameter or one per lane. Every glide ends
// exactly on its target, so a settled smoother returns the target bit for bit.
template <typename T>
class BasicParamSmoother {
public:
    static constexpr float kDefaultTimeMs = 20.0f;
    // Absolute distance below which a step lands on the target.
    static constexpr float kSnapThreshold = 1e-7f;

    // At kDefaultSampleRate until prepared; a time of 0 or less lands every glide in one step.
    explicit BasicParamSmoother(T initialValue, float timeConstantMs = kDefaultTimeMs)
        : timeMs(timeConstantMs),
          coefficient(splat<T>(coefficientFor(timeConstantMs, kDefaultSampleRate))),
          target(initialValue), current(initialValue) {}

    // rate: how often next() is called, in Hz.
    void prepare(float rate) { coefficient = splat<T>(coefficientFor(timeMs, rate)); }

    void setTarget(T value) { target = value; }
    // For a smoother of several parameters: the target of one of them.
    void setTarget(int lane, float value) { target[lane] = value; }
    void snap() { current = target; }

    T next() {
        const T d = current - target;
        const T candidate = target + d * coefficient;
        current = choose(either(candidate == current, magnitude(d) < splat<T>(kSnapThreshold)),
                         target, candidate);
        return current;
    }

    T value() const { return current; }
    T goal() const { return target; }

private:
    static float coefficientFor(float timeConstantMs, float rate) {
        if (!(timeConstantMs > 0.0f)) {
            return 0.0f;
        }
        return std::exp(-1.0f / (kSecondsPerMs * timeConstantMs * rate));
    }

    float timeMs;
    T coefficient;
    T target;
    T current;
};

using ParamSmoother = BasicParamSmoother<float>;

} // namespace xolr4
