#pragma once

// What xolr4 changed for a while on a running set-up, so that `unmute` gives
// back exactly the values in force before, whatever ended the command that
// changed them: the levels `mute` and `solo` silenced, and what a command
// still running (or stopped before it finished: a closed terminal, a broken
// pipe, a kill) set out to change. A command records its changes here, on
// disk, before it sends the first value.
//
// Kept in a file of its own per sink under $XDG_STATE_HOME/xolr4/muted/
// (~/.local/state when unset), not in PipeWire: a metadata entry would live
// in the session manager (lost when it restarts while the graph plays on)
// and be keyed by an object id that PipeWire reuses. The file records the
// daemon's cookie and the sink's serial, so a record from before a restart
// of PipeWire, whose graph came up at the file's levels, is known for stale;
// and each value the change applied, so that a value changed since is left
// as the user set it.

#include "LiveSetup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xolr4::tool {

struct MutedControl {
    std::string control;     // "xo:highLevel"
    float before = 0.0f;     // the user's value, in force before the change
    float applied = 0.0f;    // what the change set
    std::string by;          // the command that changed it: mute, solo, identify, set
    bool unfinished = false; // by a command running now or stopped before it finished

    // Whether `applied` stands in for the user's value only for a while (a
    // mute, a burst's silence) rather than being a value the user asked for.
    bool temporary() const;
};

struct MuteState {
    uint32_t cookie = 0;
    uint64_t serial = 0;
    // The process of the unfinished changes (its id and when it started),
    // 0 when there are none.
    long pid = 0;
    unsigned long long pidStart = 0;
    std::vector<MutedControl> controls;

    const MutedControl* find(const std::string& control) const;
    // The unfinished changes' command ("identify"), "" when there are none.
    std::string unfinishedCommand() const;
    // Whether that command is still running (this process or another).
    bool unfinishedRunning() const;
    void madeByThisProcess();
};

std::string muteStatePath(const std::string& sinkName);

// The record for this set-up in this run of PipeWire; false when there is
// none or the one recorded is from an earlier run (`stale` then says so).
bool loadMuteState(const LiveSetup& setup, uint32_t cookie, MuteState& out, bool* stale = nullptr);

// Writes the state whole (atomically), or removes the file when it records
// nothing.
bool storeMuteState(const LiveSetup& setup, const MuteState& state, std::string& error);

// The value the user set for `control` where a change of xolr4's stands in
// for it now (`live` is the value in force): the value from before a mute or
// a burst's silence. Otherwise `live`.
float userValue(const MuteState& state, const std::string& control, float live);

} // namespace xolr4::tool
