#pragma once

#include "LinkwitzRileySection.h"
#include "ParamSmoother.h"

#include <algorithm>
#include <cstdint>

namespace xolr4 {

// Four floats processed as one: GCC and Clang map this onto SSE on x86-64
// and NEON on AArch64. Every lane does the same IEEE operations, in the same
// order, as the scalar stage code, so results are bit for bit the same.
using Lanes = float __attribute__((vector_size(16)));

// Four biquad stages side by side: one lane per stage.
struct StageLanes {
    Lanes b0 = {};
    Lanes a1 = {};
    Lanes a2 = {};
    Lanes feed = {}; // 2 for a low-pass, -2 for a high-pass, 0 in an unused lane
    Lanes s1 = {};
    Lanes s2 = {};

    Lanes run(Lanes u) {
        const Lanes v = b0 * u;
        const Lanes y = v + s1;
        s1 = feed * v + s2 - a1 * y;
        s2 = v - a2 * y;
        return y;
    }
};

// Four smoothers stepped side by side, one per lane. Every lane does next()'s
// operations in next()'s order, so it gives the bits its smoother's next()
// would, and a settled smoother's lane keeps returning its target. The
// smoothers stay the owners: load() copies them in before a run of samples
// and store() hands each its current value back.
class SmootherLanes {
public:
    void load(const ParamSmoother& a, const ParamSmoother& b, const ParamSmoother& c,
              const ParamSmoother& d) {
        current = Lanes{a.current, b.current, c.current, d.current};
        target = Lanes{a.target, b.target, c.target, d.target};
        coefficient = Lanes{a.coefficient, b.coefficient, c.coefficient, d.coefficient};
    }

    void store(ParamSmoother& a, ParamSmoother& b, ParamSmoother& c, ParamSmoother& d) const {
        a.restoreCurrent(current[0]);
        b.restoreCurrent(current[1]);
        c.restoreCurrent(current[2]);
        d.restoreCurrent(current[3]);
    }

    Lanes next() {
        using Mask = std::int32_t __attribute__((vector_size(16)));
        constexpr std::int32_t kNoSign = 0x7FFFFFFF;
        constexpr float kSnap = ParamSmoother::kSnapThreshold;
        const Lanes d = current - target;
        const Lanes candidate = target + d * coefficient;
        const Lanes distance = reinterpret_cast<Lanes>(reinterpret_cast<Mask>(d) &
                                                       Mask{kNoSign, kNoSign, kNoSign, kNoSign});
        const Mask snaps = (candidate == current) | (distance < Lanes{kSnap, kSnap, kSnap, kSnap});
        current = snaps ? target : candidate;
        return current;
    }

private:
    Lanes current = {};
    Lanes target = {};
    Lanes coefficient = {};
};

// The six stages of an LR2 and an LR4 section on one input. The four first
// stages all filter the input and share one vector; the two second stages of
// the LR4 section filter its first stages' outputs and share another. The
// sections stay the owners of coefficients and state: load() copies them in
// before a run of samples, and store() and storeDesign() hand them back
// through the sections' own operations after it.
class CrossoverKernel {
public:
    struct Output {
        float lr2Low, lr2High, lr4Low, lr4High;
    };

    void load(const LinkwitzRileySection& lr2, const LinkwitzRileySection& lr4) {
        loadCoefficients(lr2, lr4);
        first.s1 = Lanes{lr2.lowStage1.s1, lr2.highStage1.s1, lr4.lowStage1.s1, lr4.highStage1.s1};
        first.s2 = Lanes{lr2.lowStage1.s2, lr2.highStage1.s2, lr4.lowStage1.s2, lr4.highStage1.s2};
        second.s1 = Lanes{lr4.lowStage2.s1, lr4.highStage2.s1, 0.0f, 0.0f};
        second.s2 = Lanes{lr4.lowStage2.s2, lr4.highStage2.s2, 0.0f, 0.0f};
    }

    void loadCoefficients(const LinkwitzRileySection& lr2, const LinkwitzRileySection& lr4) {
        first.b0 = Lanes{lr2.lowStage1.b0, lr2.highStage1.b0, lr4.lowStage1.b0, lr4.highStage1.b0};
        first.a1 = Lanes{lr2.lowStage1.a1, lr2.highStage1.a1, lr4.lowStage1.a1, lr4.highStage1.a1};
        first.a2 = Lanes{lr2.lowStage1.a2, lr2.highStage1.a2, lr4.lowStage1.a2, lr4.highStage1.a2};
        first.feed = Lanes{2.0f, -2.0f, 2.0f, -2.0f};
        second.b0 = Lanes{lr4.lowStage2.b0, lr4.highStage2.b0, 0.0f, 0.0f};
        second.a1 = Lanes{lr4.lowStage2.a1, lr4.highStage2.a1, 0.0f, 0.0f};
        second.a2 = Lanes{lr4.lowStage2.a2, lr4.highStage2.a2, 0.0f, 0.0f};
        second.feed = Lanes{2.0f, -2.0f, 0.0f, 0.0f};
    }

    // The coefficient vectors of both sections for one pre-warp tangent.
    struct Design {
        Lanes firstB0, firstA1, firstA2;
        Lanes secondB0, secondA1, secondA2;
    };

    // Designs all six stages for two pre-warp tangents, one design per
    // tangent. A section's low and high stages share their recursion
    // coefficients, so each design is worked out once per section: the lanes
    // hold (LR2, LR4) for k0 and then for k1, and the results are spread into
    // the stage lanes (LR2 low, LR2 high, LR4 low, LR4 high) afterwards; the
    // LR4 section's second stages take the coefficients of its first. The
    // operations and their order are those of the stage design, so the
    // coefficients equal the sections' own to the bit.
    static void designPair(float k0, float k1, Design& first, Design& second) {
        const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
        const Lanes two = {2.0f, 2.0f, 2.0f, 2.0f};
        const Lanes k = {k0, k0, k1, k1};
        const Lanes q = {LinkwitzRileySection::kLr2Q, LinkwitzRileySection::kLr4Q,
                         LinkwitzRileySection::kLr2Q, LinkwitzRileySection::kLr4Q};
        const Lanes kk = k * k;
        const Lanes kq = k / q;
        const Lanes n = one / (one + kq + kk);
        const Lanes a1 = two * (kk - one) * n;
        const Lanes a2 = (one - kq + kk) * n;
        // A low-pass has b0 = K^2 * n, a high-pass b0 = n.
        const Lanes lowB0 = kk * n;
        const Lanes zero = {};
        const auto spread = [&zero](Design& d, Lanes b0, Lanes r1, Lanes r2) {
            d = {b0,
                 r1,
                 r2,
                 __builtin_shufflevector(b0, zero, 2, 3, 4, 5),
                 __builtin_shufflevector(r1, zero, 2, 3, 4, 5),
                 __builtin_shufflevector(r2, zero, 2, 3, 4, 5)};
        };
        spread(first, __builtin_shufflevector(lowB0, n, 0, 4, 1, 5),
               __builtin_shufflevector(a1, a1, 0, 0, 1, 1),
               __builtin_shufflevector(a2, a2, 0, 0, 1, 1));
        spread(second, __builtin_shufflevector(lowB0, n, 2, 6, 3, 7),
               __builtin_shufflevector(a1, a1, 2, 2, 3, 3),
               __builtin_shufflevector(a2, a2, 2, 2, 3, 3));
    }

    void apply(const Design& d) {
        first.b0 = d.firstB0;
        first.a1 = d.firstA1;
        first.a2 = d.firstA2;
        second.b0 = d.secondB0;
        second.a1 = d.secondA1;
        second.a2 = d.secondA2;
    }

    // Hands the coefficients applied last back to the sections, with the
    // frequency they were designed for.
    void storeDesign(LinkwitzRileySection& lr2, LinkwitzRileySection& lr4, float frequency) const {
        const auto lane = [this](int i) {
            return StageCoefficients{first.b0[i], first.a1[i], first.a2[i]};
        };
        lr2.adoptDesign(frequency, lane(0), lane(1));
        lr4.adoptDesign(frequency, lane(2), lane(3));
    }

    // Hands the filter state back to the sections. The LR2 section's second
    // stages never run, so their state stays zero.
    void store(LinkwitzRileySection& lr2, LinkwitzRileySection& lr4) const {
        const auto stage = [](const StageLanes& lanes, int i) {
            return StageState{lanes.s1[i], lanes.s2[i]};
        };
        constexpr StageState kUnused = {0.0f, 0.0f};
        lr2.restoreState({stage(first, 0), kUnused, stage(first, 1), kUnused});
        lr4.restoreState({stage(first, 2), stage(second, 0), stage(first, 3), stage(second, 1)});
    }

    // The LR2 high band leaves inverted, as the section gives it.
    Output run(float x) {
        const Lanes y1 = first.run(Lanes{x, x, x, x});
        const Lanes y2 = second.run(Lanes{y1[2], y1[3], 0.0f, 0.0f});
        return {y1[0], -y1[1], y2[0], y2[1]};
    }

    // The state is cleared at a control tick when some state word is not
    // finite, or when every state word's magnitude is below kNegligibleState.
    // A non-finite or overflowing input would otherwise keep the recursive
    // filters non-finite for good. And a state decaying near the smallest
    // normal float can settle into a cycle where flush-to-zero drops the
    // damping term a2 * y but not a1 * y, so silence would never reach exact
    // zero. Below kNegligibleState the output is 600 dB under full scale, so
    // clearing it changes nothing that can be heard.
    static constexpr float kNegligibleState = 0x1p-100f;

    bool stateMustBeCleared() const {
        // A float's magnitude orders like its bit pattern with the sign
        // cleared, and every NaN and infinity lies at or above the pattern of
        // infinity; the largest pattern decides both tests exactly. Both
        // bounds have zero low 16 bits, so only the upper half of each
        // pattern matters: with the lower half cleared, the largest 16-bit
        // word is the largest upper half, and 16-bit signed maxima are one
        // instruction on SSE2 and NEON alike.
        const Words m = max(max(upperMagnitude(first.s1), upperMagnitude(first.s2)),
                            max(upperMagnitude(second.s1), upperMagnitude(second.s2)));
        // Lane pairs fold onto lane 0: after two folds its upper word holds
        // the largest of all eight upper halves.
        const Words m2 = max(m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
        const Words m1 = max(m2, __builtin_shufflevector(m2, m2, 2, 3, 0, 1, 6, 7, 4, 5));
        const std::int32_t largest = reinterpret_cast<Bits>(m1)[0];
        return largest >= kInfinityBits || largest < kNegligibleStateBits;
    }

    void clearState() {
        first.s1 = first.s2 = Lanes{};
        second.s1 = second.s2 = Lanes{};
    }

private:
    // Signed lanes: a magnitude's pattern fits in 31 bits, and SSE2 compares
    // signed integers only.
    using Bits = std::int32_t __attribute__((vector_size(16)));
    using Words = std::int16_t __attribute__((vector_size(16)));
    static constexpr std::int32_t kInfinityBits = 0x7F800000;
    static constexpr std::int32_t kNegligibleStateBits = 0x0D800000; // 2^-100
    static_assert(kNegligibleState == 0x1p-100f, "the pattern above is 2^-100's");
    static_assert((kInfinityBits & 0xFFFF) == 0 && (kNegligibleStateBits & 0xFFFF) == 0,
                  "the bounds are decided by the upper 16 bits alone");

    // The sign and the lower 16 bits cleared: each 32-bit lane is then its
    // upper word (0 to 0x7FFF, so signed compares order it) and a zero word.
    static Words upperMagnitude(Lanes v) {
        constexpr std::int32_t kUpperNoSign = 0x7FFF0000;
        return reinterpret_cast<Words>(reinterpret_cast<Bits>(v) & Bits{kUpperNoSign, kUpperNoSign,
                                                                        kUpperNoSign,
                                                                        kUpperNoSign});
    }
    static Words max(Words a, Words b) { return a > b ? a : b; }

    StageLanes first;
    StageLanes second;
};

} // namespace xolr4
