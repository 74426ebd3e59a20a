/*
 * Connects a command to the user's PipeWire, settles which running set-up it means, and words the
 * present state of a DAC guard. connectLive() fills the target's client and list of set-ups, and
 * pickSetup() then points `setup` into that list, so it has to run second and the list must stay
 * unchanged while the pointer is in use. guardReport() uses no LiveTarget: it gathers facts from
 * the graph and the disk and returns at the first check that matches.
 */
#include "LiveTarget.h"

#include "FileSystem.h"
#include "Messages.h"
#include "SetupFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace xolr4::tool {

bool connectLive(const char* command, LiveTarget& target) {
    std::string error;
    target.client = UserGraph::connect(error);
    if (!target.client) {
        complain(command, "%s", error.c_str());
        return false;
    }
    target.setups = target.client->setups();
    // A reachable daemon without set-ups counts as a failure too, so after true the list holds at
    // least one.
    if (target.setups.empty()) {
        complain(command, "no xolr4 set-up is running in this PipeWire (xolr4 install FILE "
                          "puts one in place)");
        return false;
    }
    return true;
}

bool namesSetup(const LiveTarget& target, const std::string& word) {
    for (const LiveSetup& s : target.setups) {
        if (s.name == word) {
            return true;
        }
    }
    return false;
}

// The names are joined up front because both messages use them. On false `setup` keeps the value
// it had.
bool pickSetup(const char* command, LiveTarget& target, const std::string& sink) {
    std::string names;
    for (const LiveSetup& s : target.setups) {
        names += (names.empty() ? "" : ", ") + s.name;
    }
    if (sink.empty()) {
        if (target.setups.size() == 1) {
            target.setup = &target.setups.front();
            return true;
        }
        complain(command, "%zu set-ups are running (%s): name the sink first", target.setups.size(),
                 names.c_str());
        return false;
    }
    for (const LiveSetup& s : target.setups) {
        if (s.name == sink) {
            // The address is that of the list's own element, since the loop goes by reference; a
            // copied loop variable would leave the pointer dangling on return.
            target.setup = &s;
            return true;
        }
    }
    complain(command, "no xolr4 set-up '%s' is running (running: %s)", sink.c_str(), names.c_str());
    return false;
}

} // namespace xolr4::tool

namespace xolr4::tool {

namespace {

std::string joinedNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        out += (out.empty() ? "" : ", ") + n;
    }
    return out;
}

} // namespace

// The order of the checks decides the answer, as several can hold at once. Without the script
// WirePlumber links nothing, so that one comes first. With a foreign player linked and the drop-in
// file gone, for example, the state is "not in force", not "left behind".
GuardReport guardReport(UserGraph& client, const DacGuard& g,
                        const std::vector<LiveSetup>& running) {
    const std::string file = userDropInDir() + "/" + g.setup + ".conf";
    // The guard lists stream nodes, so the match is on a set-up's playbackName and not on its
    // name.
    const bool crossover = std::any_of(running.begin(), running.end(), [&](const LiveSetup& s) {
        return std::find(g.streams.begin(), g.streams.end(), s.playbackName) != g.streams.end();
    });
    std::vector<std::string> others;
    // Whatever is linked into the DAC and is not one of the guard's streams shows that the guard
    // does not hold.
    for (const std::string& from : client.nodesLinkedInto(g.dac)) {
        if (std::find(g.streams.begin(), g.streams.end(), from) == g.streams.end()) {
            others.push_back(from);
        }
    }
    const std::string streams = joinedNames(g.streams);
    if (!guardScriptPresent()) {
        return {"broken", "BROKEN: its script is missing from " + userWirePlumberDir() +
                              "/scripts, so WirePlumber makes no session items and links "
                              "nothing at all.\n  Put it back with `xolr4 install " +
                              file + "`, or take the guard out with `xolr4 uninstall " + g.setup +
                              "`.\n"};
    }
    // Tested before the links: a session manager older than the guard has not read it, even while
    // no other player happens to be linked.
    if (startedBeforeGuard(client.sessionManagerPid(), g.setup)) {
        return {"not in force yet",
                "NOT IN FORCE yet: WirePlumber has run since before the guard was written, so "
                "anything may still play into " +
                    g.dac +
                    " full range. Restart it (systemctl --user restart wireplumber, or as it was "
                    "started).\n"};
    }
    if (!others.empty()) {
        return {"not in force", "NOT IN FORCE: " + joinedNames(others) + " plays into " + g.dac +
                                    " beside the crossover. WirePlumber has not read the guard "
                                    "since it was written: restart it (systemctl --user restart "
                                    "wireplumber, or as it was started).\n"};
    }
    // Only the user's drop-in folder is looked at. This comes before the crossover check, whose
    // advice names the file and needs it to be there.
    if (!fileExists(file)) {
        return {"left behind", "left behind: " + file + " is not installed, yet " + g.dac +
                                   " takes sound from " + streams +
                                   " alone, so without it the DAC is silent.\n  `xolr4 "
                                   "uninstall " +
                                   g.setup +
                                   "` takes the guard out (full range then reaches "
                                   "every driver on " +
                                   g.dac + ": disconnect the tweeters first).\n"};
    }
    if (!crossover) {
        return {"no crossover in front",
                "on, with no crossover in front: " + streams +
                    " is not running, so nothing "
                    "plays into " +
                    g.dac + " and it stays silent.\n  `xolr4 check " + file +
                    "` says why; a missing plugin comes back with the xolr4-lv2 package or "
                    "./scripts/install.sh, then restart PipeWire. To use " +
                    g.dac + " without the crossover, `xolr4 uninstall " + g.setup +
                    "` (full range then reaches every driver: disconnect the tweeters "
                    "first).\n"};
    }
    if (!client.hasNode(g.dac)) {
        return {"no DAC", "on; " + g.dac +
                              " is not in the graph (unplugged, or named otherwise now), so the "
                              "crossover plays nowhere.\n"};
    }
    return {"on", "on: nothing but " + streams + " plays into " + g.dac + ".\n"};
}

} // namespace xolr4::tool
