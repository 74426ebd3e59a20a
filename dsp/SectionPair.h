#pragma once

#include "LinkwitzRileySection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace xolr4 {

// The processor's LR2 and LR4 sections on one input, one vector operation per stage, in lanes
// (LR2 low, LR2 high, LR4 low, LR4 high): see docs/signal-processing.md, The processor's pair.
class SectionPair {
public:
    using Design = BiquadCoefficients<Lanes>;

    // The LR2 high band not yet inverted: the mix inverts a vector of samples at once, which
    // spares the filter loop an operation per sample.
    Lanes processUninverted(float x) { return stages.processUninverted(splat<Lanes>(x)); }

    // Both sections for two pre-warp tangents, k0 into d0 and k1 into d1, so that one design's
    // divisions serve two ticks.
    static void designPair(float k0, float k1, Design& d0, Design& d1) {
        const BiquadDesign<Lanes> d = designFromTangent(
            Lanes{k0, k0, k1, k1}, Lanes{LinkwitzRileySection::kLr2Q, LinkwitzRileySection::kLr4Q,
                                         LinkwitzRileySection::kLr2Q, LinkwitzRileySection::kLr4Q});
        d0 = {__builtin_shufflevector(d.lowB0, d.highB0, 0, 4, 1, 5),
              __builtin_shufflevector(d.a1, d.a1, 0, 0, 1, 1),
              __builtin_shufflevector(d.a2, d.a2, 0, 0, 1, 1)};
        d1 = {__builtin_shufflevector(d.lowB0, d.highB0, 2, 6, 3, 7),
              __builtin_shufflevector(d.a1, d.a1, 2, 2, 3, 3),
              __builtin_shufflevector(d.a2, d.a2, 2, 2, 3, 3)};
    }
    void apply(const Design& d) { stages.setCoefficients(d); }

    void reset() { stages.reset(); }

    // A tick clears the state when a word is not finite, which would last for good, or all are
    // below this, 600 dB under full scale, where flush-to-zero can keep them cycling (see
    // docs/signal-processing.md, Clearing the filter state).
    static constexpr float kNegligibleState = 0x1p-100f;

    bool stateMustBeCleared() const {
        // The largest bit pattern decides both tests, and its upper half suffices: a 16-bit
        // signed maximum is one instruction on SSE2 and NEON alike.
        const BiquadState<Lanes>& a = stages.firstState();
        const BiquadState<Lanes>& b = stages.secondState();
        const LaneMask all = {-1, -1, -1, -1};
        const LaneMask lr4 = Orders::lr4Lanes();
        const Words m = max(max(upperMagnitude(a.s1, all), upperMagnitude(a.s2, all)),
                            max(upperMagnitude(b.s1, lr4), upperMagnitude(b.s2, lr4)));
        // Lane pairs fold onto lane 0: after two folds its upper word holds
        // the largest of all eight upper halves.
        const Words m2 = max(m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
        const Words m1 = max(m2, __builtin_shufflevector(m2, m2, 2, 3, 0, 1, 6, 7, 4, 5));
        const std::int32_t largest = reinterpret_cast<LaneMask>(m1)[0];
        return largest >= kInfinityBits || largest < kNegligibleStateBits;
    }

    // The largest magnitude of any state word that is read, for tools that follow a decay.
    float largestState() const {
        const BiquadState<Lanes>& a = stages.firstState();
        const BiquadState<Lanes>& b = stages.secondState();
        float m = 0.0f;
        for (int i = 0; i < 4; ++i) {
            m = std::max({m, std::fabs(a.s1[i]), std::fabs(a.s2[i])});
            if (Orders::lr4Lanes()[i] != 0) {
                m = std::max({m, std::fabs(b.s1[i]), std::fabs(b.s2[i])});
            }
        }
        return m;
    }

    // Section i's bands (0: LR2, 1: LR4) at `frequency`, as designed now.
    BandResponse response(int section, float frequency, float sampleRate) const {
        return stages.response(section, static_cast<double>(frequency),
                               static_cast<double>(sampleRate));
    }

private:
    // Signed lanes: a magnitude's pattern fits in 31 bits, and SSE2 compares signed integers only.
    using Words = std::int16_t __attribute__((vector_size(16)));
    static constexpr std::int32_t kInfinityBits = 0x7F800000;
    static constexpr std::int32_t kNegligibleStateBits = 0x0D800000; // 2^-100
    static_assert(kNegligibleState == 0x1p-100f, "the pattern above is 2^-100's");
    static_assert((kInfinityBits & 0xFFFF) == 0 && (kNegligibleStateBits & 0xFFFF) == 0,
                  "the bounds are decided by the upper 16 bits alone");

    // The sign and the lower 16 bits cleared, and the lanes outside `kept` whole, in one operation.
    static Words upperMagnitude(Lanes v, LaneMask kept) {
        constexpr std::int32_t kUpperNoSign = 0x7FFF0000;
        return reinterpret_cast<Words>(reinterpret_cast<LaneMask>(v) & (kept & kUpperNoSign));
    }
    static Words max(Words a, Words b) { return a > b ? a : b; }

    // LR2 in lanes 0 and 1, LR4 in 2 and 3. The cascade hands every lane on, so it costs the loop
    // no lane operation; what the LR2 lanes' second stages compute is never read.
    struct Orders {
        static LaneMask lr4Lanes() { return LaneMask{0, 0, -1, -1}; }
        static Lanes cascaded(Lanes y) { return y; }
        static Lanes pick(Lanes a, Lanes b) { return __builtin_shufflevector(a, b, 0, 1, 6, 7); }
    };
    LinkwitzRileyStages<Lanes, Orders> stages;
};

} // namespace xolr4
