#pragma once

// The units a speaker builder types and the ones the plugin takes.
//
// Delays: the plugin's controls are in ms, applied in whole samples. A
// builder measures a driver's offset in mm, or has a delay in samples from a
// measurement. "0.087ms", "30mm" (sound at 343 mm per ms), "4smp" (at a
// given rate), and a plain number is ms. Levels: dB ("-3", "-3dB"). Cutoffs:
// Hz ("2000", "2000Hz", "2k", "2kHz", "1.5 kHz").
//
// API (stable; other parts of the command build on it):
//   parseDelayMs, parseLevelDb, parseFrequencyHz: the value, or nullopt with
//     a message saying what to write instead
//   delaySamples(ms, rate): the whole samples the plugin delays by
//   describeDelay(ms): "4 samples at 44.1 kHz (0.091 ms), 4 at 48 kHz (0.083 ms)"
//   formatHz(hz): "2 kHz", "80 Hz", "1.5 kHz"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace xolr4::tool::units {

// Sound in air at about 20 degrees C: 343 m/s is 343 mm per ms.
inline constexpr double kSoundMmPerMs = 343.0;
// The rates a set-up meets most: CD-derived hardware and PipeWire's default.
inline constexpr std::array<double, 2> kCommonRatesHz{{44100.0, 48000.0}};
inline constexpr double kDefaultRateHz = 48000.0; // PipeWire's default clock rate

// A delay in ms from "0.087ms", "0.087 ms", "30mm", "4smp" (also "4 samples")
// or a plain number (ms). Samples need rateHz; without it they are refused.
// Negative and non-finite delays are refused; the range is the caller's.
std::optional<double> parseDelayMs(std::string_view text, std::optional<double> rateHz,
                                   std::string& error);

// A level in dB from "-3", "-3dB", "+2 dB".
std::optional<double> parseLevelDb(std::string_view text, std::string& error);

// A frequency in Hz from "2000", "2000Hz", "2k", "2kHz", "1.5 kHz".
// Zero, negative and non-finite frequencies are refused.
std::optional<double> parseFrequencyHz(std::string_view text, std::string& error);

// The whole samples the plugin delays a band by at rateHz, computed as it
// computes them: single precision, (rate x 0.001) x ms, halves away from
// zero, with ms clamped to the control's range of 0 to 50.
long delaySamples(double ms, double rateHz);

// What a delay becomes at the common rates, for messages:
// "4 samples at 44.1 kHz (0.091 ms), 4 at 48 kHz (0.083 ms)".
std::string describeDelay(double ms);

// A frequency for messages: "80 Hz", "2 kHz", "1.5 kHz", "12.345 kHz".
std::string formatHz(double hz);

} // namespace xolr4::tool::units
