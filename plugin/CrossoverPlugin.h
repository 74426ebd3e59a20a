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

// The LV2 instance. All ten pointers belong to the host and are read only
// inside activate() and run(). Per control port k (port 3 + k, row k of
// kControlPorts) it keeps the host's pointer, the clamped value it applied
// last, whether it applied one since the last activation, and the bit
// pattern the port held when the dispatch last looked at it; only the
// dispatch below writes the last three.
struct CrossoverPlugin {
    CrossoverProcessor processor; // first, so it is built before the rest
    const float* input = nullptr;
    float* outputs[2] = {nullptr, nullptr};    // low band, high band
    const float* controls[kControlCount] = {}; // NULL while a port is unconnected
    float controlValues[kControlCount] = {};
    bool controlSeen[kControlCount] = {};
    // What a port does depends on its pattern and on what it did before, so
    // a port that still holds the pattern looked at last has nothing new to
    // say: run() then pays a load and a compare for it, not the screening,
    // which halves the dispatch's cost in a run() where nothing changed. The
    // activation sets every pattern to kUnseenBits, a NaN, so that the first
    // look at a port screens it whatever it holds, without a test of
    // controlSeen: a port that holds that very NaN is ignored, as every NaN
    // is, and so is not screened either way.
    static constexpr std::uint32_t kUnseenBits = 0x7FC00000u;
    std::uint32_t screenedBits[kControlCount] = {kUnseenBits, kUnseenBits, kUnseenBits, kUnseenBits,
                                                 kUnseenBits, kUnseenBits, kUnseenBits};

    // Every connected port, whatever was applied before (activate).
    void applyAllControls();
    // The ports whose clamped value differs from the one applied last (run).
    void applyChangedControls();
    // Whether applyChangedControls() may find anything to do: some connected
    // port holding another pattern than the one looked at last (every
    // pattern, for a port not seen since the activation). Integer work
    // alone, inline: a run() where no control moved pays these loads and
    // compares and no call.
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
