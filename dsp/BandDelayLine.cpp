#include "BandDelayLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace xolr4 {

BandDelayLine::~BandDelayLine() {
    std::free(buffer);
}

bool BandDelayLine::prepare(std::uint64_t newLength, std::uint64_t crossfade) {
    if (newLength > capacity) {
        if (newLength > kMaxLength) {
            return false;
        }
        // The new storage is obtained before the old is released, so a failure
        // leaves the line with the buffer it had.
        auto* storage = static_cast<float*>(std::calloc(newLength, sizeof(float)));
        if (storage == nullptr) {
            return false;
        }
        std::free(buffer);
        buffer = storage;
        capacity = newLength;
    }
    length = newLength;
    crossfadeLength = crossfade == 0 ? 1 : crossfade;
    reset();
    return true;
}

void BandDelayLine::processBlock(const float* x, float* out, std::uint64_t n) {
    std::uint64_t j = 0;
    // A request or a crossfade is worked through span by span until the line
    // is idle at its target; a crossfade that ends may start the next.
    while (j < n) {
        if (nextDelay == currentDelay) {
            nextDelay = reachableTarget();
            if (nextDelay == currentDelay) {
                break;
            }
        }
        j += crossfadeSpan(x + j, out + j, n - j);
    }
    if (j == n) {
        return;
    }
    x += j;
    out += j;
    n -= j;
    // Idle at delay d, out[i] is x[i - d]: the ring is read before the block is written, as the
    // block may wrap onto what it reads.
    const std::uint64_t d = currentDelay;
    const std::uint64_t fromRing = d < n ? d : n;
    std::uint64_t read = readPosition(d);
    for (std::uint64_t copied = 0; copied < fromRing;) {
        const std::uint64_t span = std::min(fromRing - copied, length - read);
        std::memcpy(out + copied, buffer + read, span * sizeof(float));
        copied += span;
        read = read + span == length ? 0 : read + span;
    }
    if (fromRing < n && out != x) {
        std::memcpy(out + fromRing, x, (n - fromRing) * sizeof(float));
    }
    // Only the last `length` samples survive in the ring; a shorter block pays no division.
    const std::uint64_t skip = n > length ? n - length : 0;
    if (skip != 0) {
        writeIndex = (writeIndex + skip) % length;
    }
    for (std::uint64_t written = skip; written < n;) {
        const std::uint64_t span = std::min(n - written, length - writeIndex);
        std::memcpy(buffer + writeIndex, x + written, span * sizeof(float));
        written += span;
        writeIndex = writeIndex + span == length ? 0 : writeIndex + span;
    }
}

void BandDelayLine::recordPassedThrough(float* x, std::uint64_t n) {
    // Out of line on purpose: inlined into a caller that bounds n, the copy
    // becomes a string instruction that is slow to start on short blocks.
    if (n < length - writeIndex) {
        std::memcpy(buffer + writeIndex, x, n * sizeof(float));
        writeIndex += n;
        return;
    }
    processBlock(x, x, n);
}

std::uint64_t BandDelayLine::crossfadeSpan(const float* x, float* out, std::uint64_t n) {
    // The span ends where the crossfade does or a position would wrap, so its loop needs no
    // test; each sample is written before the taps read, so a tap at delay 0 reads it.
    const std::uint64_t oldRead = readPosition(currentDelay);
    const std::uint64_t freshRead = readPosition(nextDelay);
    const std::uint64_t span = std::min({n, crossfadeLength - crossfadeCount, length - writeIndex,
                                         length - oldRead, length - freshRead});
    // Counts and lengths stay below 2^28, so the signed conversions give the
    // floats the unsigned ones would, without the unsigned fix-up.
    const auto toFloat = [](std::uint64_t c) {
        return static_cast<float>(static_cast<std::int64_t>(c));
    };
    const float fadeLength = toFloat(crossfadeLength);
    float* written = buffer + writeIndex;
    const float* oldTap = buffer + oldRead;
    const float* freshTap = buffer + freshRead;
    for (std::uint64_t i = 0; i < span; ++i) {
        written[i] = x[i];
        const float old = oldTap[i];
        const float r = toFloat(crossfadeCount + i + 1) / fadeLength;
        const float fresh = freshTap[i];
        out[i] = old + r * (fresh - old);
    }
    crossfadeCount += span;
    writeIndex = writeIndex + span == length ? 0 : writeIndex + span;
    if (crossfadeCount >= crossfadeLength) {
        currentDelay = nextDelay;
        crossfadeCount = 0;
    }
    return span;
}

void BandDelayLine::reset() {
    if (length > 0) {
        std::memset(buffer, 0, length * sizeof(float));
    }
    const std::uint64_t delay = length == 0 ? 0 : reachableTarget();
    currentDelay = delay;
    nextDelay = delay;
    crossfadeCount = 0;
    writeIndex = 0;
}

} // namespace xolr4
