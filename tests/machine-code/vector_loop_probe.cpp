// Two filter loops that break the rules of the vector-code check, one rule
// each, so that the check is seen to reject them: one runs the six stages on
// scalars, the other runs them on vectors but calls out on every sample.

#include "dsp/BiquadStage.h"

#include <cstdint>

namespace xolr4::probe {

using Lanes = float __attribute__((vector_size(16)));

// One biquad stage on floats or on 4-lane vectors: the processor's step.
template <typename V>
struct Stage {
    BiquadCoefficients<V> c;
    V feed;
    BiquadState<V> s;
    V run(V u) { return biquadStep(u, feed, c, s); }
};

Stage<float> stages[6];
Stage<Lanes> first, second;
float observed;

__attribute__((noinline)) void observe(float x) {
    observed = x;
}

void scalarFilterProbe(const float* in, float* low, float* high, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) {
        const float x = in[j];
        low[j] = stages[0].run(x) + stages[3].run(stages[2].run(x));
        high[j] = stages[5].run(stages[4].run(x)) - stages[1].run(x);
    }
}

void callingFilterProbe(const float* in, float* low, float* high, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) {
        const float x = in[j];
        const Lanes y = first.run(Lanes{x, x, x, x});
        const Lanes z = second.run(Lanes{y[2], y[3], 0.0f, 0.0f});
        observe(z[0]);
        low[j] = y[0] + z[0];
        high[j] = z[1] - y[1];
    }
}

} // namespace xolr4::probe
