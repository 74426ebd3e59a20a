#pragma once

#include "dsp/CrossoverProcessor.h"
#include "plugin/DenormalGuard.h"

#include <cstddef>
#include <cstdint>

namespace xolr4 {

enum PortIndex : std::uint32_t {
    kInputPort = 0,
    kLowOutputPort = 1,
    kHighOutputPort = 2,
    kFirstControlPort = 3, // "cutoff"; the seven controls follow in table order
    kPortCount = 10,
};

constexpr std::size_t kControlCount = kPortCount - kFirstControlPort;

// A control value's bit pattern, read straight from the host's float: the
// type may alias any object, so reading a float through it is defined.
typedef std::uint32_t __attribute__((may_alias)) ControlWord;

// The LV2 instance. All ten pointers belong to the host and are read only
// inside activate() and run().
struct CrossoverPlugin {
    CrossoverProcessor processor; // first, so it is built before the rest
    const float* input = nullptr;
    float* outputs[2] = {nullptr, nullptr}; // low band, high band
    // What the host connected, NULL while a port is unconnected. The
    // screening reads controlWords instead.
    const float* controls[kControlCount] = {};
    float controlValues[kControlCount] = {};
    bool controlSeen[kControlCount] = {};

    // A quiet NaN's pattern. The screening skips a NaN whatever it screened
    // before, so a port found holding this pattern changes nothing: it is
    // what every port counts as screened after instantiate and activate, and
    // what an unconnected port reads.
    static constexpr std::uint32_t kNanWord = 0x7FC00000u;
    static const ControlWord kUnconnectedWord; // holds kNanWord
    // Where the screening reads port k: the host's value, or kUnconnectedWord
    // while the port is unconnected, which behaves exactly as the skipped
    // port would and spares the pass a null test.
    const volatile ControlWord* controlWords[kControlCount] = {
        &kUnconnectedWord, &kUnconnectedWord, &kUnconnectedWord, &kUnconnectedWord,
        &kUnconnectedWord, &kUnconnectedWord, &kUnconnectedWord};
    // The bit pattern each port held when it was last screened in full. What
    // a port does depends on its pattern alone (and on what it did before),
    // so one still holding its pattern has nothing new to say, whatever the
    // pattern is.
    std::uint32_t screenedBits[kControlCount] = {kNanWord, kNanWord, kNanWord, kNanWord,
                                                 kNanWord, kNanWord, kNanWord};

    void connectControl(std::size_t k, const float* value);
    void applyAllControls();
    // Reads every port once and compares the patterns with those screened
    // last time; the usual run(), where none changed, pays that and one
    // branch. Inline, so run() pays no call for it either.
    void applyChangedControls() {
        std::uint32_t words[kControlCount];
        std::uint32_t differences = 0;
        for (std::size_t k = 0; k < kControlCount; ++k) {
            words[k] = *controlWords[k]; // the host may write it any time: read once
            differences |= words[k] ^ screenedBits[k];
        }
        if (__builtin_expect(differences != 0, 0)) {
            screenChangedControls(words);
        }
    }
    // The full screening of the ports whose pattern differs from the one
    // screened last time, given the patterns just read.
    XOLR4_OUT_OF_LINE void screenChangedControls(const std::uint32_t (&words)[kControlCount]);
};

} // namespace xolr4
