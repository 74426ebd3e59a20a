#pragma once

#include "BandDelayLine.h"
#include "CrossoverKernel.h"
#include "LinkwitzRileySection.h"
#include "ParamSmoother.h"

#include <cstdint>

namespace xolr4 {

// Splits one mono input into a low and a high band. An LR2 and an LR4 section
// run side by side on every sample and the slope control blends their outputs,
// so changing the slope never switches a filter. Setters only record targets;
// all gliding, redesign and delay crossfading happens in process().
class CrossoverProcessor {
public:
    static constexpr std::uint64_t kControlInterval = 4; // samples per cutoff step
    // Samples rendered per pass of the filters and the mix, then of the
    // delays; the two scratch bands live on the stack (2 x 256 bytes).
    static constexpr std::uint64_t kChunkLength = 64;
    // The most control ticks a chunk can hold.
    static constexpr std::uint64_t kMaxTicksPerChunk = kChunkLength / kControlInterval + 1;
    static constexpr float kSmoothingTimeMs = 20.0f;
    static_assert(kSmoothingTimeMs == ParamSmoother::kDefaultTimeMs,
                  "every smoother glides with the same time constant");
    static constexpr float kCrossfadeMs = 20.0f;
    static constexpr float kDefaultSampleRate = 48000.0f; // Hz
    static constexpr float kDefaultCutoffHz = 500.0f;
    static constexpr float kMinCutoffHz = 10.0f;    // lowest cutoff a setter records
    static constexpr float kSwitchThreshold = 0.5f; // slope and polarity switch above this

    // Defaults, then preparation for 48 kHz. Without exceptions a constructor
    // cannot fail, so ask hasDelayBuffers() whether that preparation got its
    // memory.
    CrossoverProcessor();

    bool hasDelayBuffers() const { return lowDelayLine.size() > 0 && highDelayLine.size() > 0; }

    // Adopts the rate, resizes both delay buffers and resets. Returns false only
    // when a delay buffer cannot be obtained; the processor is then still safe
    // to destroy but must not process.
    [[nodiscard]] bool prepare(float rate);
    void reset();
    void process(const float* const* inputs, float* const* outputs, std::uint64_t n);

    // The instructions process() renders with: the architecture's baseline,
    // or wider encodings of the same operations where the processor has them
    // (the three-operand AVX forms on x86-64). Each operation is the same
    // IEEE operation on the same operands, so both give the same numbers.
    // An instance starts with the widest its processor runs.
    enum class InstructionSet { Baseline, Wide };
    // For tests and benchmarks that cover each path: asks for a set and
    // returns the one in force (Wide only where the processor runs it).
    InstructionSet useInstructionSet(InstructionSet wanted);
    InstructionSet instructionSet() const { return instructions; }

    void setCutoff(float hz);
    void setSlope(float value);
    void setLowLevel(float db);
    void setHighLevel(float db);
    void setLowDelay(float ms);
    void setHighDelay(float ms);
    void setInvertHigh(float value);

    // Read access to everything the processor holds, for tests and tools
    // that observe it; only the processor writes it. The view follows the
    // processor as it changes.
    struct State {
        const LinkwitzRileySection& lr2Section;
        const LinkwitzRileySection& lr4Section;
        const BandDelayLine& lowDelayLine;
        const BandDelayLine& highDelayLine;
        const ParamSmoother& cutoffSmoother;
        const ParamSmoother& lowLevelSmoother;
        const ParamSmoother& highLevelSmoother;
        const ParamSmoother& slopeSmoother;
        const ParamSmoother& invertSmoother;
        const float& sampleRate;
        const float& designedCutoff;
        const float& lowDelayMs;
        const float& highDelayMs;
        const std::uint64_t& controlCountdown;
    };
    State state() const {
        return {lr2Section,       lr4Section,        lowDelayLine,  highDelayLine,   cutoffSmoother,
                lowLevelSmoother, highLevelSmoother, slopeSmoother, invertSmoother,  sampleRate,
                designedCutoff,   lowDelayMs,        highDelayMs,   controlCountdown};
    }

    // Puts both sections' filter state back to what they showed earlier,
    // for tools that time one stretch of audio again and again; nothing else
    // changes.
    void restoreFilterState(const SectionState& lr2, const SectionState& lr4) {
        lr2Section.restoreState(lr2);
        lr4Section.restoreState(lr4);
        sectionsInVectors.load(lr2Section, lr4Section);
    }

private:
    // The body of process(), compiled once for each instruction set.
    inline void render(const float* const* inputs, float* const* outputs, std::uint64_t n);
    void renderBaseline(const float* const* inputs, float* const* outputs, std::uint64_t n);
#if defined(__x86_64__)
    void renderWide(const float* const* inputs, float* const* outputs, std::uint64_t n);
#endif
    // The cutoff glide's ticks within the next count samples: for each,
    // whether its frequency changed, and in tick order the tangents to
    // design from. Returns the number of tangents.
    inline std::uint64_t planCutoffTicks(std::uint64_t count, bool* changes, float* tangents);
    // Smoothers that do not glide are read as their targets.
    template <bool kSlopeGlides, bool kGainsGlide>
    void renderChunk(CrossoverKernel& kernel, const float* in, float* low, float* high,
                     std::uint64_t count, bool& redesigned);

    LinkwitzRileySection lr2Section{LinkwitzRileyOrder::LR2};
    LinkwitzRileySection lr4Section{LinkwitzRileyOrder::LR4};
    // Both sections' coefficients and filter state, the same numbers again in
    // the kernel's vectors, so that a block starts without gathering them
    // lane by lane. Whatever changes the sections (a block, a reset, a new
    // rate, restoreFilterState) brings this copy up to date at once.
    CrossoverKernel sectionsInVectors;
    BandDelayLine lowDelayLine;
    BandDelayLine highDelayLine;
    ParamSmoother cutoffSmoother; // log2 of the cutoff in Hz, stepped every kControlInterval
    ParamSmoother lowLevelSmoother{1.0f};
    ParamSmoother highLevelSmoother{1.0f};
    ParamSmoother slopeSmoother{1.0f};  // 0: LR2 alone, 1: LR4 alone
    ParamSmoother invertSmoother{1.0f}; // +1 normal, -1 inverted
    float sampleRate = kDefaultSampleRate;
    float designedCutoff = 0.0f; // 0 matches no tick, so the first tick after reset designs
    float lowDelayMs = 0.0f;
    float highDelayMs = 0.0f;
    std::uint64_t controlCountdown = 0;
    InstructionSet instructions = InstructionSet::Baseline;
};

} // namespace xolr4
