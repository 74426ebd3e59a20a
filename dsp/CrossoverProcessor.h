#pragma once

#include "BandDelayLine.h"
#include "Conversions.h"
#include "Lanes.h"
#include "LinkwitzRileySection.h"
#include "ParamSmoother.h"
#include "SectionPair.h"

#include <cstdint>

namespace xolr4 {

// Splits one mono input into a low and a high band. LR2 and LR4 run side by side and the slope
// blends them, so no filter is ever switched; setters only record targets for process().
class CrossoverProcessor {
public:
    static constexpr std::uint64_t kControlInterval = 4; // samples per cutoff step
    // Samples per pass of the filters and the mix, then of the delays (about 2.3 KiB of stack).
    static constexpr std::uint64_t kChunkLength = 64;
    // The most control ticks a chunk can hold.
    static constexpr std::uint64_t kMaxTicksPerChunk = kChunkLength / kControlInterval + 1;
    static constexpr float kSmoothingTimeMs = 20.0f;
    static_assert(kSmoothingTimeMs == ParamSmoother::kDefaultTimeMs,
                  "every smoother glides with the same time constant");
    static constexpr float kCrossfadeMs = 20.0f;
    static constexpr float kDefaultCutoffHz = 500.0f;
    // The sections' own floor, which also keeps the glide's log2 finite.
    static constexpr float kMinCutoffHz = LinkwitzRileySection::kMinFrequency;
    static constexpr float kSwitchThreshold = 0.5f; // slope and polarity switch above this

    // Prepares for kDefaultSampleRate; a constructor cannot fail, so ask hasDelayBuffers().
    CrossoverProcessor();

    bool hasDelayBuffers() const { return lowDelayLine.size() > 0 && highDelayLine.size() > 0; }

    // Adopts the rate, resizes both delay lines and resets. False when a delay buffer cannot be
    // obtained: the processor is then safe to destroy but must not process.
    [[nodiscard]] bool prepare(float rate);
    void reset();
    // outputs[0] (low band) and outputs[1] (high band) must differ; the input may be either.
    void process(const float* const* inputs, float* const* outputs, std::uint64_t n);

    // The baseline, or AVX encodings of the same IEEE operations on x86-64: the same numbers
    // either way (see docs/signal-processing.md, Two renderings of one code).
    enum class InstructionSet { Baseline, Wide };
    // For tests and benchmarks: returns the set in force (Wide only where the processor runs it).
    InstructionSet useInstructionSet(InstructionSet wanted);
    InstructionSet instructionSet() const { return instructions; }

    void setCutoff(float hz);
    void setSlope(float value);
    void setLowLevel(float db);
    void setHighLevel(float db);
    void setLowDelay(float ms);
    void setHighDelay(float ms);
    void setInvertHigh(float value);

    // The bands' transfer function at `hz` as the processor stands now, the delays left out.
    BandResponse response(float hz) const;

    // Whether a parameter still glides toward its target, for benchmarks that keep it going.
    enum class Glide { Cutoff, Slope, LowLevel, HighLevel, Invert };
    bool glides(Glide which) const;
    // Both sections' coefficients and state, for tools that time one stretch again and again.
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
    // Filters and mixes one chunk into low and high, with the mix code for what glides now.
    inline void filterAndMix(SectionPair& filters, const float* in, float* low, float* high,
                             std::uint64_t count);
    // Smoothers that do not glide are read as their targets.
    template <bool kSlopeGlides, bool kGainsGlide>
    void filterAndMixChunk(SectionPair& filters, const float* in, float* low, float* high,
                           std::uint64_t count);
    // The next count samples' ticks: which redesign, and their designs in order; false if none may.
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
    // Low gain, high gain and high polarity (+1 or -1), stepped together on every sample; the
    // slope has a float smoother of its own (see docs/signal-processing.md, Smoothing).
    BasicParamSmoother<Lanes> gainSmoothers{Lanes{1.0f, 1.0f, 1.0f, 1.0f}};
    float sampleRate = kDefaultSampleRate;
    float designedCutoff = 0.0f; // 0 matches no tick, so the first tick after reset designs
    float lowDelayMs = 0.0f;
    float highDelayMs = 0.0f;
    std::uint64_t controlCountdown = 0;
    InstructionSet instructions = InstructionSet::Baseline;
};

} // namespace xolr4
