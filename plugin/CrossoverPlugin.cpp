#include "CrossoverPlugin.h"

#include "ControlPorts.h"

#include <algorithm>
#include <cstring>

namespace xolr4 {

namespace {

constexpr std::uint32_t kSignMask = 0x80000000u;
// All exponent bits: the pattern of an infinity, and the mask that is zero
// only for zeros and denormals.
constexpr std::uint32_t kExponentBits = 0x7F800000u;

// On the pattern, whatever the compiler makes of NaN comparisons: every NaN, and no infinity.
bool isNan(std::uint32_t bits) {
    return (bits & ~kSignMask) > kExponentBits;
}

static_assert((CrossoverPlugin::kUnseenBits & ~kSignMask) > kExponentBits,
              "a port not seen since the activation starts from a NaN's pattern");

// Samples of the low band rendered aside while both outputs share one buffer.
constexpr std::uint32_t kDiscardedSamples = 256;

} // namespace

void CrossoverPlugin::applyAllControls() {
    std::fill(std::begin(controlSeen), std::end(controlSeen), false);
    std::fill(std::begin(screenedBits), std::end(screenedBits), kUnseenBits);
    applyChangedControls();
}

void CrossoverPlugin::applyChangedControls() {
    for (std::size_t k = 0; k < kControlCount; ++k) {
        if (controls[k] == nullptr) {
            continue;
        }
        // The host may write its value at any time: it is read once.
        std::uint32_t bits;
        std::memcpy(&bits, controls[k], sizeof bits);
        if (bits == screenedBits[k]) {
            continue;
        }
        screenedBits[k] = bits;
        if (isNan(bits)) {
            continue;
        }
        // A denormal counts as the zero of its sign, flushed on the pattern so that every setter
        // sees the same whatever the thread's floating-point mode.
        if ((bits & kExponentBits) == 0) {
            bits &= kSignMask;
        }
        float v;
        std::memcpy(&v, &bits, sizeof v);
        const ControlPortSpec& port = kControlPorts[k];
        const float c = v < port.minimum ? port.minimum : (v > port.maximum ? port.maximum : v);
        if (controlSeen[k] && c == controlValues[k]) {
            continue;
        }
        controlSeen[k] = true;
        controlValues[k] = c;
        (processor.*port.setter)(c);
    }
}

void CrossoverPlugin::render(std::uint32_t sampleCount) {
    if (outputs[0] != outputs[1]) {
        processor.process(&input, outputs, sampleCount);
        return;
    }
    // Both outputs on one buffer, where the per-sample order leaves the high band: the low band
    // is rendered aside and dropped (hosts do this only with outputs they ignore).
    float discarded[kDiscardedSamples];
    for (std::uint32_t done = 0; done < sampleCount;) {
        const std::uint32_t count = std::min(kDiscardedSamples, sampleCount - done);
        const float* in = input + done;
        float* bands[] = {discarded, outputs[1] + done};
        processor.process(&in, bands, count);
        done += count;
    }
}

} // namespace xolr4
