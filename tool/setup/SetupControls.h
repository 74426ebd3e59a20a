#pragma once

// A running set-up's controls as a user names them: by the driver names
// `xolr4 new` recorded in xolr4.feeds (`left.tweeter.level`, `tweeter.delay`
// for both sides, `cutoff`), by a band (`xo:high.level`), or by filter-chain's
// own `INSTANCE:SYMBOL`; and values as `new` takes them (`-3`, `-3dB`,
// `30mm`, `0.087ms`, `4smp`, `2200`, `2.2kHz`), checked against the plugin's
// ranges and the set-up's tweeter floor before anything is sent.

#include "LiveSetup.h"

#include <string>
#include <vector>

namespace xolr4::tool {

// The plugin bands ("INSTANCE:low"/"INSTANCE:high") a driver name stands
// for: a recorded driver ("left.tweeter"), a driver of both sides
// ("tweeter"), or a band itself ("xo:high"). Empty, with `error` set, when
// the name means nothing in this set-up.
std::vector<std::string> bandsOfDriver(const LiveSetup& setup, const std::string& driver,
                                       std::string& error);

// Every driver name of the set-up, for messages and `solo`: the recorded
// ones, or the bands of its instances when nothing was recorded.
std::vector<std::string> driverNames(const LiveSetup& setup);

// "INSTANCE:lowLevel" for "INSTANCE:low", and so on.
std::string bandControl(const std::string& band, const std::string& what);

struct ControlChange {
    std::string control; // "xo:highDelay"
    float value = 0.0f;  // in the plugin's unit
    std::string note;    // what the value means in force ("4 samples at 48000 Hz")
    std::string warning; // a likely slip, said before sending ("30 ... is taken as 30 ms")
};

// The crossover instance whose all-pass `instance` is (a three-way's
// allpass2 for split2): an instance no recorded driver is fed from; "" for
// every other instance, and when the set-up records no feeds.
std::string crossoverOfAllPass(const LiveSetup& setup, const std::string& instance);

// Resolves NAME VALUE into changes of the set-up's controls; false with
// `error` set (one sentence) when the name is unknown or the value is not
// one the control takes.
bool resolveSetting(const LiveSetup& setup, const std::string& name, const std::string& value,
                    std::vector<ControlChange>& changes, std::string& error);

// Resolves every NAME VALUE pair of one command. Refuses, changing
// nothing, when two of them reach the same control ("tweeter.level" and
// "left.tweeter.level" on a shared instance): one control has one value.
bool resolveSettings(const LiveSetup& setup,
                     const std::vector<std::pair<std::string, std::string>>& settings,
                     std::vector<ControlChange>& changes, std::string& error);

// The value with its unit as a person reads it ("2000 Hz", "-3 dB").
std::string describeValue(const std::string& symbol, float value, uint32_t rate);

} // namespace xolr4::tool
