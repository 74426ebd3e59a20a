#pragma once

// How every command that changes a running set-up's values does it, so that
// whatever ends the command the change is undone or undoable: what it is
// about to change is recorded (MuteState, on disk) before the first value is
// sent, which covers SIGKILL; SIGINT, SIGTERM, SIGHUP and SIGPIPE are
// caught (blocked, and read by the loop) and the command gives back what it
// changed before it exits. `xolr4 unmute` gives back what a command stopped
// by SIGKILL left, and `xolr4 status` says so.

#include "LiveTarget.h"
#include "MuteState.h"

#include <string>
#include <vector>

namespace xolr4::tool {

// connectLive() for a command that changes values: the signals are blocked
// before libpipewire starts a thread (which would otherwise take one and end
// the process) and read by the loop from then on.
bool connectForChange(const char* command, LiveTarget& target);

// The record in force for the target's set-up, an old one (from before a
// restart of PipeWire) forgotten; false after saying why when another xolr4
// command is changing this set-up now.
bool loadRecordForChange(const char* command, const LiveTarget& target, MuteState& state);

// `base` with an unfinished change of `by` for each of `values` that `base`
// does not cover already, holding the value in force now as the one to give
// back; and this process as the one making them.
MuteState withUnfinished(const MuteState& base, const LiveSetup& setup, const std::string& by,
                         const std::vector<LiveControl>& values);

// Records `during`, sends `values`, and once they are in force records
// `after`. A signal before that, or a failure, gives back the values in
// force before and the record `before`. 0 on success, 1 after saying what
// happened (and that nothing was changed, where that is so).
int applyLiveChange(const char* command, LiveTarget& target, const MuteState& before,
                    const MuteState& during, const MuteState& after,
                    const std::vector<LiveControl>& values);

// Whether one of those signals came, read by the loop or still waiting.
bool stopRequested(const LiveTarget& target);

// The values in force now of the controls `values` names, for giving back.
std::vector<LiveControl> valuesInForce(const LiveSetup& setup,
                                       const std::vector<LiveControl>& values);

// For the interruption tests: with XOLR4_STOP_AT naming this moment the
// process stops itself (SIGSTOP) here, so that a test can signal it at a
// known point. Moments: "recorded" (the change is on disk, nothing sent),
// "changed" (values sent and in force), "restored" (given back, identify).
void stopHereForTests(const char* moment);

} // namespace xolr4::tool
