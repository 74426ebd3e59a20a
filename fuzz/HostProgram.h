#pragma once

// A fuzz input read as a program of LV2 host calls, run against the plugin
// in an order that LV2 allows, with the plugin's promises checked after
// every call. The same harness is the libFuzzer target and, linked with
// replay_main.cpp, a plain program that replays committed inputs.

#include <lv2/core/lv2.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace xolr4::fuzz {

// One byte picks the call (modulo kOpCount); its operands follow. A program
// that ends early reads zeros, so every byte string is a valid program.
enum Op : std::uint8_t {
    // A byte below kRateCount picks kRates[byte]; any other byte is followed
    // by 8 bytes read as a double.
    kInstantiate,
    // Port: a byte (modulo 16), or 255 followed by a 32-bit index. Then the
    // target, a byte: for the input (modulo 4) NULL, its own buffer, the low
    // output's or the high output's buffer; for any other port an odd byte
    // binds it (an output to its buffer, a control to the host's value, a
    // port that does not exist to poisoned memory), an even one gives NULL.
    kConnect,
    // Slot: a byte (modulo 7). Then the kind of value: a byte; 0 takes a
    // special value (one more byte picks it), 1 a value in the port's range
    // (one more byte), 2 any 32-bit pattern (4 bytes).
    kSetControl,
    kActivate,
    kDeactivate,
    // Length: a byte below 192 is the length itself; a larger one and the
    // byte after it give (256 * (b - 192) + next) modulo kMaxBlock + 1. Then
    // a byte each for the signal, its seed and the floating-point control
    // word to run under. Once a program has rendered kSampleBudget samples,
    // further runs are read but not made, which keeps every execution short.
    kRun,
    kCleanup,
    kOpCount
};

enum Signal : std::uint8_t {
    kSilence,
    kNoise,      // uniform in [-1, 1]
    kSquare,     // full scale, the period from the seed
    kSine,       // full scale, the frequency from the seed
    kImpulses,   // +-1 every few samples
    kTiny,       // noise at denormal and near-denormal magnitudes
    kNyquist,    // +1, -1, +1, ...
    kFromBytes,  // up to 64 samples taken from the program, 2 bytes each, repeated
    kNonFinite,  // noise with NaN and infinities in it
    kAnyPattern, // every sample any 32-bit pattern: huge, NaN, infinite, tiny
    kSignalCount
};

constexpr std::uint32_t kMaxBlock = 8192;
constexpr std::uint64_t kSampleBudget = 1 << 16;
constexpr std::uint32_t kPortCount = 10;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Common rates, odd ones, and ones the plugin must refuse.
constexpr double kRates[] = {
    // common
    44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0,
    // low and odd
    22050.0, 32000.0, 8000.0, 11025.0, 16.0, 16.000001, 1000.5,
    // refused: below 16 Hz, not finite, or a 50 ms line longer than 2^28 samples
    15.999999, 15.0, 1.0, 1e-300, 0.0, -0.0, -1.0, -48000.0, kInf, -kInf, kNaN, -kNaN, 1e12, 1e300,
    1.7976931348623157e308, 6e9};
// Accepted rates above the common ones, which the seed programs give as raw
// doubles (so that the bytes of committed programs keep their meaning): the
// last rate that designs every cutoff of the range and the first with a
// design floor (rate / 3000), the floor rising through the control's range,
// every setting split at the floor (from 24 MHz), the level, slope and
// polarity glides too fine for a float to step (their coefficient rounds to
// 1 from about 1.7 GHz, so they land at once), and the largest rate
// accepted, the float whose 50 ms delay lines hold just under 2^28 samples.
constexpr double kHighRates[] = {705600.0, 705600.0625, 768000.0, 2822400.0,   5644800.0,
                                 24e6,     1e8,         2e9,      5368708608.0};
constexpr std::uint8_t kRateCount = sizeof(kRates) / sizeof(kRates[0]);

// The descriptor the harness drives: the linked library's lv2_descriptor, or
// one loaded from a module (ModuleDescriptor.cpp).
const LV2_Descriptor* descriptorUnderTest();

// Runs one program; any broken promise prints what broke and aborts, which
// libFuzzer records as a crash and the replay reports as a failure.
void runProgram(const std::uint8_t* data, std::size_t size);

// Writes programs in the format above, for the seed corpus.
class ProgramWriter {
public:
    ProgramWriter& instantiate(std::uint8_t rateIndex);
    ProgramWriter& instantiateRaw(double rate);
    ProgramWriter& connect(std::uint32_t port, std::uint8_t target);
    ProgramWriter& special(std::uint8_t slot, std::uint8_t which);
    ProgramWriter& inRange(std::uint8_t slot, std::uint8_t fraction);
    ProgramWriter& bits(std::uint8_t slot, std::uint32_t pattern);
    ProgramWriter& activate();
    ProgramWriter& deactivate();
    ProgramWriter& run(std::uint16_t length, Signal signal, std::uint8_t seed = 0,
                       std::uint8_t controlWord = 0);
    ProgramWriter& samples(const std::vector<std::int16_t>& values); // after run(kFromBytes)
    ProgramWriter& cleanup();
    // Binds all ten ports to the harness's own buffers and controls.
    ProgramWriter& connectAll();

    const std::vector<std::uint8_t>& bytes() const { return out; }

private:
    void put(std::uint8_t b) { out.push_back(b); }
    void put32(std::uint32_t v);
    std::vector<std::uint8_t> out;
};

} // namespace xolr4::fuzz
