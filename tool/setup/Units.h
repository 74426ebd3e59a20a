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

// A slope from the words every command takes: "24", "24dB", "lr4" (and the
// control's own "1") are LR4, 24 dB/oct, true; "12", "12dB", "lr2" ("0")
// are LR2, false.
std::optional<bool> parseSlopeLr4(std::string_view text, std::string& error);

// A polarity: "normal" (or "0") false, "inverted" (or "1") true.
std::optional<bool> parseInverted(std::string_view text, std::string& error);

// A delay written as a bare number is ms. For a driver that sits on the
// baffle beside the others (a tweeter or a mid), more than this is far more
// likely mm or samples typed without their unit than a real offset.
inline constexpr double kBareDelayPlausibleMs = 2.0;

// The warning for a bare delay number that is more likely a unit slip, ""
// when it is not one: `role` is the driver's last name part ("tweeter").
std::string bareDelayWarning(std::string_view text, double ms, std::string_view role);

// The value words of every command, one table: DRIVER.WORD in `set`,
// --WORD in `new`, with the units each takes.
struct ValueWord {
    std::string_view word;
    std::string_view units;
    std::string_view defaultValue; // the plugin's, where the layout sets none
};
inline constexpr std::array<ValueWord, 5> kValueWords{{
    {"level", "dB, -60 (silent) to +12: -3, -3dB", "0 dB"},
    {"delay", "0 to 50 ms: 0.087ms or 0.087, 30mm (343 m/s), 4smp", "0 ms"},
    {"polarity", "normal or inverted (drivers fed by a high band)", "normal"},
    {"cutoff", "40 Hz to 8 kHz: 2000, 2000Hz, 2k, 2kHz", "the layout's"},
    {"slope", "24 (24dB, lr4) or 12 (12dB, lr2)", "24"},
}};

// The table as help text, one line a word, for every command's --help.
std::string valueWordsHelp();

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
