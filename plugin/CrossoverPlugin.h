#pragma once

#include "dsp/CrossoverProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xolr4 {

enum PortIndex : std::uint32_t {
    kInputPort = 0,
    kLowOutputPort = 1,
    kHighOutputPort = 2,
    kFirstControlPort = 3, // "cutoff"; the seven controls follow in table order
    kPortCount = 10,
};

constexpr std::size_t kControlCount = kPortCount - kFirstControlPort;

// The LV2 instance. The host's pointers are read only in activate() and run(); per control port
// it keeps what the dispatch needs (see docs/signal-processing.md, The control ports).
struct CrossoverPlugin {
    CrossoverProcessor processor; // first, so it is built before the rest
    const float* input = nullptr;
    float* outputs[2] = {nullptr, nullptr};    // low band, high band
    const float* controls[kControlCount] = {}; // NULL while a port is unconnected
    float controlValues[kControlCount] = {};
    bool controlSeen[kControlCount] = {};
    // The pattern each port held when last looked at, so an unchanged port costs run() a compare;
    // it starts as a NaN, so that the first look screens whatever the port holds.
    static constexpr std::uint32_t kUnseenBits = 0x7FC00000u;
    std::uint32_t screenedBits[kControlCount] = {kUnseenBits, kUnseenBits, kUnseenBits, kUnseenBits,
                                                 kUnseenBits, kUnseenBits, kUnseenBits};

    // Every connected port, whatever was applied before (activate).
    void applyAllControls();
    // The ports whose clamped value differs from the one applied last (run).
    void applyChangedControls();
    // Whether some connected port holds a pattern not looked at yet: integer work alone, inline,
    // so that a run() where no control moved makes no call.
    bool controlsMayHaveChanged() const {
        std::uint32_t differences = 0;
        for (std::size_t k = 0; k < kControlCount; ++k) {
            if (controls[k] != nullptr) {
                std::uint32_t bits;
                std::memcpy(&bits, controls[k], sizeof bits);
                differences |= bits ^ screenedBits[k];
            }
        }
        return differences != 0;
    }
    // Renders one block into the host's buffers.
    void render(std::uint32_t sampleCount);
};

} // namespace xolr4
