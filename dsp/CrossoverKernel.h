#pragma once

#include "LinkwitzRileySection.h"

#include <cstdint>
#include <initializer_list>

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

// The six stages of an LR2 and an LR4 section on one input. The four first
// stages all filter the input and share one vector; the two second stages of
// the LR4 section filter its first stages' outputs and share another. The
// sections stay the owners of coefficients and state: load() before a run of
// samples, store() after it.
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

    // Designs all six stages from one pre-warp tangent, both Qs at once:
    // lanes 0 and 2 hold the LR2 section, lanes 1 and 3 the LR4 section. The
    // operations and their order are those of the stage design, so the
    // coefficients equal the sections' own to the bit.
    static Design designFor(float k) {
        const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
        const Lanes two = {2.0f, 2.0f, 2.0f, 2.0f};
        const Lanes kLanes = {k, k, k, k};
        const Lanes q = {LinkwitzRileySection::kLr2Q, LinkwitzRileySection::kLr4Q,
                         LinkwitzRileySection::kLr2Q, LinkwitzRileySection::kLr4Q};
        const Lanes kk = kLanes * kLanes;
        const Lanes kq = kLanes / q;
        const Lanes n = one / (one + kq + kk);
        const Lanes a1 = two * (kk - one) * n;
        const Lanes a2 = (one - kq + kk) * n;
        const Lanes lowB0 = kk * n;
        return {Lanes{lowB0[0], n[0], lowB0[1], n[1]}, Lanes{a1[0], a1[0], a1[1], a1[1]},
                Lanes{a2[0], a2[0], a2[1], a2[1]},     Lanes{lowB0[1], n[1], 0.0f, 0.0f},
                Lanes{a1[1], a1[1], 0.0f, 0.0f},       Lanes{a2[1], a2[1], 0.0f, 0.0f}};
    }

    void apply(const Design& d) {
        first.b0 = d.firstB0;
        first.a1 = d.firstA1;
        first.a2 = d.firstA2;
        second.b0 = d.secondB0;
        second.a1 = d.secondA1;
        second.a2 = d.secondA2;
    }

    // Hands coefficients designed here back to the sections, with the
    // frequency they belong to.
    void storeDesign(LinkwitzRileySection& lr2, LinkwitzRileySection& lr4, float frequency) const {
        // Both stages of a band get the coefficients of its first-stage lane.
        const auto set = [this](BiquadStage& stage1, BiquadStage& stage2, int lane) {
            for (BiquadStage* stage : {&stage1, &stage2}) {
                stage->b0 = first.b0[lane];
                stage->a1 = first.a1[lane];
                stage->a2 = first.a2[lane];
            }
        };
        set(lr2.lowStage1, lr2.lowStage2, 0);
        set(lr2.highStage1, lr2.highStage2, 1);
        set(lr4.lowStage1, lr4.lowStage2, 2);
        set(lr4.highStage1, lr4.highStage2, 3);
        lr2.frequency = frequency;
        lr4.frequency = frequency;
    }

    void store(LinkwitzRileySection& lr2, LinkwitzRileySection& lr4) const {
        lr2.lowStage1.s1 = first.s1[0];
        lr2.highStage1.s1 = first.s1[1];
        lr4.lowStage1.s1 = first.s1[2];
        lr4.highStage1.s1 = first.s1[3];
        lr2.lowStage1.s2 = first.s2[0];
        lr2.highStage1.s2 = first.s2[1];
        lr4.lowStage1.s2 = first.s2[2];
        lr4.highStage1.s2 = first.s2[3];
        lr4.lowStage2.s1 = second.s1[0];
        lr4.highStage2.s1 = second.s1[1];
        lr4.lowStage2.s2 = second.s2[0];
        lr4.highStage2.s2 = second.s2[1];
    }

    // The LR2 high band leaves inverted, as the section gives it.
    Output run(float x) {
        const Lanes y1 = first.run(Lanes{x, x, x, x});
        const Lanes y2 = second.run(Lanes{y1[2], y1[3], 0.0f, 0.0f});
        return {y1[0], -y1[1], y2[0], y2[1]};
    }

    // The state is cleared at a control tick when it is no longer finite, or
    // when it has decayed to nothing. A non-finite or overflowing input would
    // otherwise keep the recursive filters non-finite for good. And a state
    // decaying near the smallest normal float can settle into a cycle where
    // flush-to-zero drops the damping term a2 * y but not a1 * y, so silence
    // would never reach exact zero. Below kNegligibleState the output is 600
    // dB under full scale, so clearing it changes nothing that can be heard.
    static constexpr float kNegligibleState = 0x1p-100f;

    // The magnitudes of all state words summed lane by lane, then across the
    // lanes: NaN or infinite when any word is, below kNegligibleState only
    // when every word is.
    float stateMagnitude() const {
        const Lanes m =
            magnitude(first.s1) + magnitude(first.s2) + magnitude(second.s1) + magnitude(second.s2);
        return (m[0] + m[1]) + (m[2] + m[3]);
    }

    bool stateMustBeCleared() const {
        const float total = stateMagnitude();
        return !(total - total == 0.0f) || total < kNegligibleState;
    }

    void clearState() {
        first.s1 = first.s2 = Lanes{};
        second.s1 = second.s2 = Lanes{};
    }

private:
    using Bits = std::uint32_t __attribute__((vector_size(16)));

    static Lanes magnitude(Lanes v) {
        constexpr std::uint32_t kNoSign = 0x7FFFFFFFu;
        return reinterpret_cast<Lanes>(reinterpret_cast<Bits>(v) &
                                       Bits{kNoSign, kNoSign, kNoSign, kNoSign});
    }

    StageLanes first;
    StageLanes second;
};

} // namespace xolr4
