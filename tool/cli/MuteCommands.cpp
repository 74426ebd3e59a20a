// xolr4 mute, solo and unmute: one driver at a time for measuring, and
// exactly the levels in force before given back afterwards.

#include "CommandLine.h"
#include "Commands.h"
#include "LiveChange.h"
#include "LiveTarget.h"
#include "Messages.h"
#include "MuteState.h"
#include "PluginFacts.h"
#include "SetupControls.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace xolr4::tool {

namespace {

const char kMuteHelp[] =
    "usage: xolr4 mute [SINK] DRIVER...\n"
    "\n"
    "Silences the bands of each DRIVER (the plugin's exact silence, -60 dB) and\n"
    "remembers the levels in force before, for `xolr4 unmute`. DRIVER is a name\n"
    "`xolr4 new` recorded (`xolr4 status` lists them) or a band such as xo:high.\n";

const char kSoloHelp[] =
    "usage: xolr4 solo [SINK] DRIVER\n"
    "\n"
    "Silences every driver of the set-up but DRIVER, for measuring it alone, and\n"
    "remembers the levels in force before, for `xolr4 unmute`.\n";

const char kUnmuteHelp[] =
    "usage: xolr4 unmute [SINK] [DRIVER...]\n"
    "\n"
    "Gives back the levels in force before `xolr4 mute` or `xolr4 solo`, of every\n"
    "driver or of the ones named, and every value that a command of xolr4's stopped\n"
    "before it finished left changed (`xolr4 status` names them). A value set since\n"
    "is left as it is.\n";

// The level controls of these bands, each once.
std::vector<std::string> levelControls(const std::vector<std::string>& bands) {
    std::vector<std::string> result;
    for (const std::string& band : bands) {
        std::string control = bandControl(band, "Level");
        if (std::find(result.begin(), result.end(), control) == result.end()) {
            result.push_back(control);
        }
    }
    return result;
}

// Splits the arguments into the sink (when the first names one) and the rest.
void splitSink(const LiveTarget& target, int argc, char** argv, std::string& sink,
               std::vector<std::string>& rest) {
    int from = 1;
    if (argc > 1 && namesSetup(target, argv[1])) {
        sink = argv[1];
        from = 2;
    }
    for (int i = from; i < argc; ++i) {
        rest.push_back(argv[i]);
    }
}

// Makes the change recorded first, then prints each value changed.
int apply(const char* command, LiveTarget& target, const MuteState& before, const MuteState& after,
          const std::vector<LiveControl>& levels) {
    const LiveSetup& s = *target.setup;
    MuteState during = withUnfinished(before, s, command, levels);
    if (int status = applyLiveChange(command, target, before, during, after, levels)) {
        return status;
    }
    for (const LiveControl& l : levels) {
        const LiveControl* was = s.control(l.name);
        auto colon = l.name.rfind(':');
        std::string symbol = l.name.substr(colon + 1);
        std::printf("%s  %-16s %s -> %s\n", s.name.c_str(), l.name.c_str(),
                    was != nullptr ? describeValue(symbol, was->value, s.rate).c_str() : "?",
                    describeValue(symbol, l.value, s.rate).c_str());
    }
    return 0;
}

// Mutes `controls` on top of `state`: a level muted already keeps the
// level from before its first mute.
void addMutes(const char* command, const LiveSetup& s, MuteState& state,
              const std::vector<std::string>& controls, std::vector<LiveControl>& levels) {
    for (const std::string& control : controls) {
        const LiveControl* live = s.control(control);
        if (live == nullptr) {
            continue;
        }
        if (state.find(control) == nullptr) {
            state.controls.push_back(MutedControl{control, live->value, kMuteLevelDb, command});
        }
        levels.push_back(LiveControl{control, kMuteLevelDb});
    }
}

// Names the drivers that share a band with the ones named, which a shared
// instance cannot separate.
void sayShared(const LiveSetup& s, const std::vector<std::string>& bands,
               const std::vector<std::string>& named, const char* what) {
    std::vector<std::string> also;
    for (const Feed& f : s.feeds) {
        bool shares = std::any_of(bands.begin(), bands.end(),
                                  [&](const std::string& band) { return f.carries(band); });
        bool isNamed = std::any_of(named.begin(), named.end(),
                                   [&](const std::string& n) { return f.isNamed(n); });
        if (shares && !isNamed && std::find(also.begin(), also.end(), f.driver) == also.end()) {
            also.push_back(f.driver);
        }
    }
    for (const std::string& a : also) {
        std::printf("note: %s shares its instance with the driver named, so it is %s too\n",
                    a.c_str(), what);
    }
}

// The bands of every driver named, in order; false after saying which name
// is unknown.
bool bandsOfDrivers(const char* command, const LiveSetup& s,
                    const std::vector<std::string>& drivers, std::vector<std::string>& bands) {
    for (const std::string& d : drivers) {
        std::string error;
        std::vector<std::string> b = bandsOfDriver(s, d, error);
        if (b.empty()) {
            complain(command, "%s; nothing was changed", error.c_str());
            return false;
        }
        bands.insert(bands.end(), b.begin(), b.end());
    }
    return true;
}

// What mute, solo and unmute begin with: help, the argument count, the
// connection, the set-up named (or the only one) and the bands of the
// drivers named. Returns true to go on; otherwise `status` is the exit
// status. Arguments after the command's name number from minArguments to
// maxArguments, and `fits` tells whether the number of drivers among them
// is one the command takes.
bool selectDrivers(int argc, char** argv, const char* help, int minArguments, int maxArguments,
                   bool (*fits)(std::size_t drivers), LiveTarget& target,
                   std::vector<std::string>& drivers, std::vector<std::string>& bands, int& status,
                   std::string& usage) {
    CommandLine commandLine;
    if (status = parseOperandsOnly(argc, argv, help, commandLine, usage); status >= 0) {
        return false;
    }
    if (argc - 1 < minArguments || argc - 1 > maxArguments) {
        std::fputs(help, stderr);
        status = 2;
        return false;
    }
    status = 1;
    if (!connectForChange(argv[0], target)) {
        return false;
    }
    std::string sink;
    splitSink(target, argc, argv, sink, drivers);
    if (!fits(drivers.size())) {
        std::fputs(help, stderr);
        status = 2;
        return false;
    }
    return pickSetup(argv[0], target, sink) &&
           bandsOfDrivers(argv[0], *target.setup, drivers, bands);
}

} // namespace

int runMute(int argc, char** argv, std::string& usage) {
    LiveTarget target;
    std::vector<std::string> drivers;
    std::vector<std::string> bands;
    int status = 0;
    const auto some = [](std::size_t n) { return n > 0; };
    if (!selectDrivers(argc, argv, kMuteHelp, 1, argc, some, target, drivers, bands, status,
                       usage)) {
        return status;
    }
    const LiveSetup& s = *target.setup;
    MuteState before;
    if (!loadRecordForChange(argv[0], target, before)) {
        return 1;
    }
    MuteState after = before;
    std::vector<LiveControl> levels;
    addMutes(argv[0], s, after, levelControls(bands), levels);
    sayShared(s, bands, drivers, "silent");
    return apply(argv[0], target, before, after, levels);
}

int runSolo(int argc, char** argv, std::string& usage) {
    LiveTarget target;
    std::vector<std::string> drivers;
    std::vector<std::string> keep;
    int status = 0;
    const auto one = [](std::size_t n) { return n == 1; };
    if (!selectDrivers(argc, argv, kSoloHelp, 1, 2, one, target, drivers, keep, status, usage)) {
        return status;
    }
    const LiveSetup& s = *target.setup;
    // Every band some driver is fed from, but the soloed one's. A band that
    // feeds no driver directly (the first split of a three-way) carries the
    // soloed driver's signal on its way and stays as it is.
    std::vector<std::string> others;
    const std::vector<Feed>& feeds = s.feeds;
    if (feeds.empty()) {
        for (const std::string& i : s.instances) {
            others.push_back(i + ":low");
            others.push_back(i + ":high");
        }
    } else {
        for (const Feed& f : feeds) {
            const std::vector<std::string> bands = f.bands();
            others.insert(others.end(), bands.begin(), bands.end());
        }
    }
    std::vector<std::string> keepLevels = levelControls(keep);
    std::vector<std::string> muteLevels;
    for (const std::string& c : levelControls(others)) {
        if (std::find(keepLevels.begin(), keepLevels.end(), c) == keepLevels.end()) {
            muteLevels.push_back(c);
        }
    }
    MuteState before;
    if (!loadRecordForChange(argv[0], target, before)) {
        return 1;
    }
    MuteState after = before;
    std::vector<LiveControl> levels;
    // The soloed driver sounds at its own level from before any mute.
    for (const std::string& c : keepLevels) {
        auto it = std::find_if(after.controls.begin(), after.controls.end(),
                               [&](const MutedControl& m) { return m.control == c; });
        if (it != after.controls.end()) {
            levels.push_back(LiveControl{c, it->before});
            after.controls.erase(it);
        }
    }
    addMutes(argv[0], s, after, muteLevels, levels);
    sayShared(s, keep, drivers, "sounding");
    return apply(argv[0], target, before, after, levels);
}

int runUnmute(int argc, char** argv, std::string& usage) {
    LiveTarget target;
    std::vector<std::string> drivers;
    std::vector<std::string> named;
    int status = 0;
    const auto any = [](std::size_t) { return true; };
    if (!selectDrivers(argc, argv, kUnmuteHelp, 0, argc, any, target, drivers, named, status,
                       usage)) {
        return status;
    }
    const LiveSetup& s = *target.setup;
    std::vector<std::string> only = levelControls(named);
    MuteState before;
    if (!loadRecordForChange(argv[0], target, before)) {
        return 1;
    }
    if (before.controls.empty()) {
        std::string ignored;
        storeMuteState(s, before, ignored);
        std::printf("xolr4 %s: nothing of %s is muted or left changed by xolr4\n", argv[0],
                    s.name.c_str());
        return 0;
    }
    MuteState after = before;
    after.controls.clear();
    std::vector<LiveControl> levels;
    for (const MutedControl& m : before.controls) {
        if (!only.empty() && std::find(only.begin(), only.end(), m.control) == only.end()) {
            after.controls.push_back(m);
            continue;
        }
        const LiveControl* live = s.control(m.control);
        if (live == nullptr) {
            continue;
        }
        if (live->value == m.before) {
            continue;
        }
        if (live->value != m.applied) {
            std::printf("xolr4 %s: %s was set to %g since xolr4 %s changed it; left as it is\n",
                        argv[0], m.control.c_str(), static_cast<double>(live->value), m.by.c_str());
            continue;
        }
        levels.push_back(LiveControl{m.control, m.before});
    }
    return apply(argv[0], target, before, after, levels);
}

} // namespace xolr4::tool
