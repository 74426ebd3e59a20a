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

static_assert((CrossoverPlugin::kNanWord & ~kSignMask) > kExponentBits, "must be a NaN");

} // namespace

const ControlWord CrossoverPlugin::kUnconnectedWord = kNanWord;

void CrossoverPlugin::connectControl(std::size_t k, const float* value) {
    controls[k] = value;
    controlWords[k] =
        value != nullptr ? reinterpret_cast<const volatile ControlWord*>(value) : &kUnconnectedWord;
}

void CrossoverPlugin::applyAllControls() {
    for (bool& seen : controlSeen) {
        seen = false;
    }
    for (std::uint32_t& bits : screenedBits) {
        bits = kNanWord;
    }
    applyChangedControls();
}

void CrossoverPlugin::screenChangedControls(const std::uint32_t (&words)[kControlCount]) {
    for (std::size_t k = 0; k < kControlCount; ++k) {
        const std::uint32_t bits = words[k];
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
        const std::uint32_t number = (bits & kExponentBits) == 0 ? bits & kSignMask : bits;
        float v;
        std::memcpy(&v, &number, sizeof v);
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
