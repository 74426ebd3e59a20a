#pragma once

#include <cstddef>
#include <cstdint>

namespace xolr4 {

// A ring buffer read at one delay, or at two while a delay change crossfades linearly from the
// old tap to the new one. Only prepare() obtains memory.
class BandDelayLine {
public:
    // 2^28 samples (1 GiB) hold 50 ms up to about 5 GHz; a longer line is refused like a failed
    // allocation, so that a nonsensical rate cannot claim the host's memory.
    static constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 28;

    BandDelayLine() = default;
    ~BandDelayLine();
    BandDelayLine(const BandDelayLine&) = delete;
    BandDelayLine& operator=(const BandDelayLine&) = delete;

    // Sizes and clears the buffer, then resets. False when storage cannot be obtained: the line
    // keeps its old storage, usable and safe to destroy.
    [[nodiscard]] bool prepare(std::uint64_t length, std::uint64_t crossfade);

    // Only records the request; process() picks it up while the line is idle.
    void setDelay(std::uint64_t samples) { targetDelay = samples; }

    void reset();

    // A block of one sample: the block code is the only code that reads and crossfades.
    float process(float x) {
        float y;
        processBlock(&x, &y, 1);
        return y;
    }

    // process() on each sample in turn; `out` may be `x` only while passesThrough() (see
    // docs/signal-processing.md, Delay lines and crossfade).
    void processBlock(const float* x, float* out, std::uint64_t n);

    // processBlock(x, x, n) without the general path's tests, which would cost a line at rest (the
    // common case) as much as a short block's samples.
    void recordPassedThrough(float* x, std::uint64_t n);

    // Idle at delay 0 with no other delay requested: every sample leaves as
    // it came, until a new request is made.
    bool passesThrough() const {
        return currentDelay == 0 && nextDelay == 0 && reachableTarget() == 0;
    }

    // Crossfading, or about to start a crossfade with the next sample.
    bool crossfading() const {
        return nextDelay != currentDelay || reachableTarget() != currentDelay;
    }
    // The delay the line reads at once any crossfade under way has ended.
    std::uint64_t delayHeadingFor() const { return nextDelay; }

    std::uint64_t size() const { return length; }
    std::uint64_t capacitySamples() const { return capacity; }
    const float* data() const { return buffer; }

private:
    // The requested delay, cut to the longest the buffer holds (L - 1).
    std::uint64_t reachableTarget() const {
        return targetDelay < length ? targetDelay : length - 1;
    }

    // Crossfades from currentDelay to nextDelay (which differ) over as many of the n samples as one
    // straight run of the ring allows; returns how many it rendered (at least one).
    std::uint64_t crossfadeSpan(const float* x, float* out, std::uint64_t n);

    std::uint64_t readPosition(std::uint64_t delay) const {
        return delay <= writeIndex ? writeIndex - delay : writeIndex - delay + length;
    }

    float* buffer = nullptr;
    std::uint64_t length = 0;
    std::uint64_t capacity = 0;
    std::uint64_t crossfadeLength = 1; // samples, never 0
    std::uint64_t targetDelay = 0;     // samples, as requested; may exceed length - 1
    std::uint64_t currentDelay = 0;
    std::uint64_t nextDelay = 0; // equal to currentDelay while idle
    std::uint64_t crossfadeCount = 0;
    std::uint64_t writeIndex = 0;
};

} // namespace xolr4
