#include "CrossoverPlugin.h"

#include "ControlPorts.h"

#include <cstring>

namespace xolr4 {

namespace {

constexpr std::uint32_t kSignMask = 0x80000000u;
// All exponent bits: the pattern of an infinity, and the mask that is zero
// only for zeros and denormals.
constexpr std::uint32_t kExponentBits = 0x7F800000u;

// Tested on the bit pattern, so the answer does not depend on how the
// compiler treats NaN comparisons: every quiet or signalling NaN of either
// sign is caught, infinities are not.
bool isNan(std::uint32_t bits) {
    return (bits & ~kSignMask) > kExponentBits;
}

} // namespace

void CrossoverPlugin::applyAllControls() {
    for (bool& seen : controlSeen) {
        seen = false;
    }
    for (std::uint64_t& bits : screenedBits) {
        bits = kNotScreened;
    }
    applyChangedControls();
}

void CrossoverPlugin::applyChangedControls() {
    for (std::size_t k = 0; k < kControlCount; ++k) {
        if (controls[k] == nullptr) {
            continue;
        }
        // The host may write the value at any time: read it exactly once.
        const float raw = *static_cast<const volatile float*>(controls[k]);
        std::uint32_t bits;
        std::memcpy(&bits, &raw, sizeof bits);
        // What follows depends on the pattern alone (and on what it did
        // last time), so the same pattern again changes nothing.
        if (bits == screenedBits[k]) {
            continue;
        }
        screenedBits[k] = bits;
        if (isNan(bits)) {
            continue;
        }
        // A denormal value counts as the zero of its sign, as it would with
        // denormals flushed; flushing it here on the pattern makes every
        // comparison and every setter below see the same whatever the
        // thread's floating-point mode.
        float v = raw;
        if ((bits & kExponentBits) == 0) {
            const std::uint32_t zero = bits & kSignMask;
            std::memcpy(&v, &zero, sizeof v);
        }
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

} // namespace xolr4
