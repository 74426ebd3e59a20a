#pragma once

// What every live command does first: connect to the user's PipeWire and
// pick the set-up a command means, named or the only one running.

#include "DacGuard.h"
#include "UserGraph.h"

#include <memory>
#include <string>
#include <vector>

namespace xolr4::tool {

struct LiveTarget {
    std::unique_ptr<UserGraph> client;
    std::vector<LiveSetup> setups;
    const LiveSetup* setup = nullptr; // the one picked
};

// Connects and lists the set-ups; false after printing why (prefixed with
// the command's name) when PipeWire is not running or no set-up is.
bool connectLive(const char* command, LiveTarget& target);

// Picks `sink` (a node.name), or the only set-up when `sink` is empty; false
// after printing the names there are when that does not say one.
bool pickSetup(const char* command, LiveTarget& target, const std::string& sink);

// A line for each running set-up installed without a DAC guard, for
// `status` and the page of `serve`: anything may play into its DAC.
std::string unguardedLines(const std::vector<LiveSetup>& running,
                           const std::vector<DacGuard>& guards);

// What a DAC guard does now, as `status` and the page of `serve` say it:
// `state` a word for the page ("on", "not in force yet", "not in force",
// "left behind", "no crossover in front", "no DAC", "broken") and `text`
// the sentence after "DAC guard of SETUP: ", with what to do about it.
struct GuardReport {
    std::string state;
    std::string text;
};
GuardReport guardReport(UserGraph& client, const DacGuard& guard,
                        const std::vector<LiveSetup>& running);

// Whether `word` names one of the running set-ups.
bool namesSetup(const LiveTarget& target, const std::string& word);

} // namespace xolr4::tool
