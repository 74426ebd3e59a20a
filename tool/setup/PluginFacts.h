#pragma once

// What the command knows of the plugin it writes set-ups for: its URI, its
// audio port symbols and its seven controls with their ranges and defaults,
// as the bundle's Turtle declares them (a test compares the two).

#include <array>
#include <string_view>

namespace xolr4::tool {

inline constexpr std::string_view kPluginUri = "https://xolr4.dev/plugins/xolr4";
inline constexpr std::string_view kInputPort = "in";
inline constexpr std::string_view kLowPort = "low";
inline constexpr std::string_view kHighPort = "high";

struct ControlFact {
    std::string_view symbol;
    float minimum;
    float maximum;
    float defaultValue;
    std::string_view unit; // as a person reads it: "Hz", "dB", "ms", "" for switches
};

inline constexpr std::array<ControlFact, 7> kControls{{
    {"cutoff", 40.0f, 8000.0f, 500.0f, "Hz"},
    {"slope", 0.0f, 1.0f, 1.0f, ""},
    {"lowLevel", -60.0f, 12.0f, 0.0f, "dB"},
    {"highLevel", -60.0f, 12.0f, 0.0f, "dB"},
    {"lowDelay", 0.0f, 50.0f, 0.0f, "ms"},
    {"highDelay", 0.0f, 50.0f, 0.0f, "ms"},
    {"invertHigh", 0.0f, 1.0f, 0.0f, ""},
}};

// A level at or below this is the plugin's exact silence.
inline constexpr float kMuteLevelDb = -60.0f;

inline const ControlFact* findControl(std::string_view symbol) {
    for (const ControlFact& c : kControls) {
        if (c.symbol == symbol) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace xolr4::tool
