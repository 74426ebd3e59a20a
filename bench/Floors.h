#pragma once

// The floors: the six stages of an LR2 and an LR4 split with fixed coefficients, scalar and as a
// 4- and a 2-lane vector. No crossover renders below them with this arithmetic.

#include "dsp/BiquadStage.h"

#include <cstdint>

namespace xolr4::bench {

using Lanes4 = float __attribute__((vector_size(16)));
using Lanes2 = float __attribute__((vector_size(8)));

// One biquad stage, the processor's step; V is float for the scalar floor, a vector for the other.
template <typename V>
struct Stage {
    BiquadCoefficients<V> c;
    V feed;
    BiquadState<V> s{};
    V run(V u) { return biquadStep(u, feed, c, s); }
};

// Coefficients of a 1 kHz split at 48 kHz (Q 0.5 and Q 0.70710677).
constexpr float kLr2LowB0 = 0.00378369773f, kLr2HighB0 = 0.880760133f;
constexpr float kLr2A1 = -1.75395286f, kLr2A2 = 0.769087672f;
constexpr float kLr4LowB0 = 0.00391612668f, kLr4HighB0 = 0.911586642f;
constexpr float kLr4A1 = -1.815341f, kLr4A2 = 0.831005573f;

class ScalarFloor {
public:
    void process(const float* in, float* low, float* high, std::uint64_t n) {
        // Local copies: the output stores cannot alias them, so the state
        // stays in registers, as it does in the processor.
        Stage<float> s0 = lr2Low, s1 = lr2High, s2 = lr4Low1, s3 = lr4Low2, s4 = lr4High1,
                     s5 = lr4High2;
        for (std::uint64_t j = 0; j < n; ++j) {
            const float x = in[j];
            const float a = s0.run(x);
            const float b = s1.run(x);
            const float c = s3.run(s2.run(x));
            const float d = s5.run(s4.run(x));
            low[j] = a + c;
            high[j] = d - b;
        }
        lr2Low = s0;
        lr2High = s1;
        lr4Low1 = s2;
        lr4Low2 = s3;
        lr4High1 = s4;
        lr4High2 = s5;
    }

private:
    Stage<float> lr2Low{{kLr2LowB0, kLr2A1, kLr2A2}, 2.0f};
    Stage<float> lr2High{{kLr2HighB0, kLr2A1, kLr2A2}, -2.0f};
    Stage<float> lr4Low1{{kLr4LowB0, kLr4A1, kLr4A2}, 2.0f};
    Stage<float> lr4Low2{{kLr4LowB0, kLr4A1, kLr4A2}, 2.0f};
    Stage<float> lr4High1{{kLr4HighB0, kLr4A1, kLr4A2}, -2.0f};
    Stage<float> lr4High2{{kLr4HighB0, kLr4A1, kLr4A2}, -2.0f};
};

class VectorFloor {
public:
    void process(const float* in, float* low, float* high, std::uint64_t n) {
        Stage<Lanes4> a = first;
        Stage<Lanes2> b = second;
        for (std::uint64_t j = 0; j < n; ++j) {
            const float x = in[j];
            const Lanes4 y = a.run(Lanes4{x, x, x, x});
            const Lanes2 z = b.run(Lanes2{y[2], y[3]});
            low[j] = y[0] + z[0];
            high[j] = z[1] - y[1];
        }
        first = a;
        second = b;
    }

private:
    Stage<Lanes4> first{{Lanes4{kLr2LowB0, kLr2HighB0, kLr4LowB0, kLr4HighB0},
                         Lanes4{kLr2A1, kLr2A1, kLr4A1, kLr4A1},
                         Lanes4{kLr2A2, kLr2A2, kLr4A2, kLr4A2}},
                        Lanes4{2.0f, -2.0f, 2.0f, -2.0f}};
    Stage<Lanes2> second{
        {Lanes2{kLr4LowB0, kLr4HighB0}, Lanes2{kLr4A1, kLr4A1}, Lanes2{kLr4A2, kLr4A2}},
        Lanes2{2.0f, -2.0f}};
};

#if defined(__x86_64__)
// The vector floor in AVX's three-operand encodings, which the processor renders with where it can:
// the floor for that code, next to the baseline one the ratios are taken to.
class WideVectorFloor {
public:
    static bool available() { return __builtin_cpu_supports("avx") != 0; }
    void process(const float* in, float* low, float* high, std::uint64_t n) {
        processWide(floor, in, low, high, n);
    }

private:
    __attribute__((target("avx"), flatten)) static void
    processWide(VectorFloor& f, const float* in, float* low, float* high, std::uint64_t n) {
        f.process(in, low, high, n);
    }
    VectorFloor floor;
};
#endif

} // namespace xolr4::bench
