#include "BandDelayLine.h"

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

void BandDelayLine::reset() {
    if (length > 0) {
        std::memset(buffer, 0, length * sizeof(float));
    }
    const std::uint64_t delay = length == 0 ? 0 : (targetDelay < length ? targetDelay : length - 1);
    currentDelay = delay;
    nextDelay = delay;
    crossfadeCount = 0;
    writeIndex = 0;
}

} // namespace xolr4
