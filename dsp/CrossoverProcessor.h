#pragma once

#include "BandDelayLine.h"
#include "Conversions.h"
#include "Lanes.h"
#include "LinkwitzRileySection.h"
#include "ParamSmoother.h"
#include "SectionPair.h"

#include <cstdint>

namespace xolr4 {

// Splits one mono input into a low and a high band. An LR2 and an LR4 section
// run side by side on every sample and the slope control blends their outputs,
// so changing the slope never switches a filter. Setters only record targets;
// all gliding, redesign and delay crossfading happens in process(). The
// processor owns its sections, smoothers and delay lines, and through them
// all the state that carries from one block to the next.
class CrossoverProcessor {
public:
    static constexpr std::uint64_t kControlInterval = 4; // samples per cutoff step
    // Samples rendered per pass of the filters and the mix, then of the
    // delays. A chunk's bands, slopes and cutoff plan live on the stack,
    // about 2.3 KiB in all.
    static constexpr std::uint64_t kChunkLength = 64;
    // The most control ticks a chunk can hold.
    static constexpr std::uint64_t kMaxTicksPerChunk = kChunkLength / kControlInterval + 1;
    static constexpr float kSmoothingTimeMs = 20.0f;
    static_assert(kSmoothingTimeMs == ParamSmoother::kDefaultTimeMs,
                  "every smoother glides with the same time constant");
    static constexpr float kCrossfadeMs = 20.0f;
    static constexpr float kDefaultCutoffHz = 500.0f;
    // The lowest cutoff a setter records: below the sections' own floor a
    // cutoff designs as that floor anyway, and the glide's log2 stays finite.
    static constexpr float kMinCutoffHz = LinkwitzRileySection::kMinFrequency;
    static constexpr float kSwitchThreshold = 0.5f; // slope and polarity switch above this

    // Defaults, then preparation for kDefaultSampleRate. Without exceptions
    // a constructor cannot fail, so ask hasDelayBuffers() whether that
    // preparation got its memory.
    CrossoverProcessor();

    bool hasDelayBuffers() const { return lowDelayLine.size() > 0 && highDelayLine.size() > 0; }

    // Adopts the rate, resizes both delay buffers and resets. Returns false only
    // when a delay buffer cannot be obtained; the processor is then still safe
    // to destroy but must not process.
    [[nodiscard]] bool prepare(float rate);
    void reset();
    // outputs[0] (low band) and outputs[1] (high band) are two different
    // buffers; the input may be either of them, as sample j of the input is
    // read before sample j of either output is written.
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

    // The bands' transfer function at `hz` as the processor stands now: the
    // sections as last designed, blended, scaled and inverted by the
    // smoothers' present values; the delays are left out.
    BandResponse response(float hz) const;

    // For tools that must tell what moves (benchmarks keep each glide
    // going): whether a parameter's value still glides toward its target.
    enum class Glide { Cutoff, Slope, LowLevel, HighLevel, Invert };
    bool glides(Glide which) const;
    // For tools that time one stretch of audio again and again: a copy of
    // both sections' coefficients and filter state, and putting it back;
    // nothing else changes.
    SectionPair filters() const { return sections; }
    void restoreFilters(const SectionPair& f) { sections = f; }
    // Read-only views of the delay lines, which keep their own state private.
    const BandDelayLine& lowDelay() const { return lowDelayLine; }
    const BandDelayLine& highDelay() const { return highDelayLine; }

private:
    // Lanes of gainSmoothers; the fourth is unused and rests at 1.
    static constexpr int kLowLevelLane = 0;
    static constexpr int kHighLevelLane = 1;
    static constexpr int kInvertLane = 2;

    // The body of process(), compiled once for each instruction set.
    inline void render(const float* in, float* lowOut, float* highOut, std::uint64_t n);
    void renderBaseline(const float* in, float* lowOut, float* highOut, std::uint64_t n);
#if defined(__x86_64__)
    void renderWide(const float* in, float* lowOut, float* highOut, std::uint64_t n);
#endif
    // Filters and mixes one chunk into low and high, with the mix code for
    // what glides now.
    inline void filterAndMix(SectionPair& filters, const float* in, float* low, float* high,
                             std::uint64_t count);
    // Smoothers that do not glide are read as their targets.
    template <bool kSlopeGlides, bool kGainsGlide>
    void filterAndMixChunk(SectionPair& filters, const float* in, float* low, float* high,
                           std::uint64_t count);
    // The cutoff glide's ticks within the next count samples: for each,
    // whether it redesigns, and in tick order the designs to apply. Returns
    // whether any tick may redesign.
    inline bool planCutoffGlide(std::uint64_t count, bool* changes, SectionPair::Design* plan);
    // Passes one chunk's band through its delay line into the host's buffer.
    static inline void delayBand(BandDelayLine& line, bool passes, float* band, float* out,
                                 std::uint64_t count);
    void designSectionsFor(float frequency);

    // The LR2 and the LR4 section, side by side in one vector of stages.
    SectionPair sections;
    BandDelayLine lowDelayLine;
    BandDelayLine highDelayLine;
    ParamSmoother cutoffSmoother;      // log2 of the cutoff in Hz, stepped every kControlInterval
    ParamSmoother slopeSmoother{1.0f}; // 0: LR2 alone, 1: LR4 alone
    // The low and the high band's gain and the high band's polarity (+1
    // normal, -1 inverted), one lane each, stepped together on every sample.
    // The slope glides on its own: stepped as a float, its snap test is a
    // branch beside the glide's chain of arithmetic rather than a step in
    // it, which matters when the slope is all that glides.
    BasicParamSmoother<Lanes> gainSmoothers{Lanes{1.0f, 1.0f, 1.0f, 1.0f}};
    float sampleRate = kDefaultSampleRate;
    float designedCutoff = 0.0f; // 0 matches no tick, so the first tick after reset designs
    float lowDelayMs = 0.0f;
    float highDelayMs = 0.0f;
    std::uint64_t controlCountdown = 0;
    InstructionSet instructions = InstructionSet::Baseline;
};

} // namespace xolr4
