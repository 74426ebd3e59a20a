#pragma once

#include <cstddef>
#include <cstdint>

namespace xolr4 {

// A ring buffer read at one delay, or at two while a delay change crossfades
// linearly from the old tap to the new one. It owns its buffer; only prepare()
// obtains memory.
class BandDelayLine {
public:
    // A longer line is refused like a failed allocation: 2^28 samples (1 GiB)
    // hold 50 ms up to a rate of about 5 GHz, so only a nonsensical rate
    // reaches it, and such a rate must not claim the host's memory.
    static constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 28;

    BandDelayLine() = default;
    ~BandDelayLine();
    BandDelayLine(const BandDelayLine&) = delete;
    BandDelayLine& operator=(const BandDelayLine&) = delete;

    // Sizes and clears the buffer, then resets. Returns false when storage for
    // the buffer cannot be obtained; the line then keeps its old storage and
    // stays usable and safe to destroy.
    [[nodiscard]] bool prepare(std::uint64_t length, std::uint64_t crossfade);

    // Only records the request; process() picks it up while the line is idle.
    void setDelay(std::uint64_t samples) { targetDelay = samples; }

    void reset();

    // Writes one sample and returns one, delayed and, during a crossfade,
    // blended. A block of one sample: the block code is the only code that
    // reads and crossfades.
    float process(float x) {
        float y;
        processBlock(&x, &y, 1);
        return y;
    }

    // process() on each sample in turn: the sample is written before either
    // tap reads, an idle line picks up the request, a crossfade gives the new
    // tap the weight count / crossfadeLength. The common case (an idle line
    // and no new request) is done as two block copies. `out` may be
    // `x` itself only while passesThrough(): the band is then already in
    // place and only the ring is written.
    void processBlock(const float* x, float* out, std::uint64_t n);

    // processBlock(x, x, n) for a line that passesThrough(): the band is
    // already in place, so only the ring is written, with none of the
    // general path's tests. A line at rest is the common case, and the
    // general path would cost it as much as a short block's samples.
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

    // Crossfades from currentDelay to nextDelay (which differ) over as many
    // of the n samples as one straight run of the ring allows; returns how
    // many it rendered (at least one).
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
