#pragma once

// What the command knows of the plugin it writes set-ups for: its URI, its
// audio port symbols and its controls with their ranges and defaults, read
// from the bundle's Turtle when the build is configured (BundlePorts.h), so
// they are what hosts read.

#include "BundlePorts.h"

#include <string_view>

namespace xolr4::tool {

using bundle::ControlFact;
using bundle::kControls;
using bundle::kPluginUri;

inline constexpr std::string_view kInputPort = bundle::kAudioInputs[0];
// The low band leaves on the first output, the high band on the second.
inline constexpr std::string_view kLowPort = bundle::kAudioOutputs[0];
inline constexpr std::string_view kHighPort = bundle::kAudioOutputs[1];

constexpr const ControlFact* findControl(std::string_view symbol) {
    for (const ControlFact& c : kControls) {
        if (c.symbol == symbol) {
            return &c;
        }
    }
    return nullptr;
}

// A level at or below this is the plugin's exact silence: the bottom of its
// level range.
inline constexpr float kMuteLevelDb = findControl("lowLevel")->minimum;
static_assert(findControl("highLevel")->minimum == kMuteLevelDb,
              "both bands mute at the same level");

} // namespace xolr4::tool
