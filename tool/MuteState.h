#pragma once

// What `mute` and `solo` took away, so that `unmute` gives back exactly
// the levels in force before, also when the command ran again in between.
//
// Kept in a file of its own per sink under $XDG_STATE_HOME/xolr4/muted/
// (~/.local/state when unset), not in PipeWire: a metadata entry would live
// in the session manager (lost when it restarts while the graph plays on)
// and be keyed by an object id that PipeWire reuses. The file records the
// daemon's cookie and the sink's serial, so a mute from before a restart of
// PipeWire, whose graph came up at the file's levels, is known for stale;
// and each level the mute applied, so that a level changed since is left
// as the user set it.

#include "GraphClient.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xolr4::tool {

struct MutedControl {
    std::string control;  // "xo:highLevel"
    float before = 0.0f;  // in force before the mute
    float applied = 0.0f; // what the mute set
};

struct MuteState {
    uint32_t cookie = 0;
    uint64_t serial = 0;
    std::vector<MutedControl> controls;

    const MutedControl* find(const std::string& control) const;
};

std::string muteStatePath(const std::string& sinkName);

// The mute in force on this set-up in this run of PipeWire; false when
// there is none or the one recorded is from an earlier run (`stale` then
// says so).
bool loadMuteState(const LiveSetup& setup, uint32_t cookie, MuteState& out, bool* stale = nullptr);

// Writes the state atomically, or removes the file when nothing is muted.
bool storeMuteState(const LiveSetup& setup, const MuteState& state, std::string& error);

} // namespace xolr4::tool
