/*
 * Builds the model of a running set-up from what PipeWire reports, as plain data with no calls to
 * PipeWire. The sink's reader decides from the control names whether the graph holds the plugin at
 * all, and only then copies properties and controls and parses the recorded ones. The playback
 * reader adds its own fields to the same LiveSetup. Node id, serial, state, rate and outputs are
 * not set by either.
 */
#include "LiveSetup.h"

#include "PluginFacts.h"
#include "RecordedProperties.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace xolr4::tool {

namespace {

// A missing key and an empty value both come back as an empty string, so callers can't tell them
// apart.
std::string lookup(const NodeProperties& props, std::string_view key) {
    auto it = props.find(std::string(key));
    return it == props.end() ? std::string() : it->second;
}

// The instances among a graph's controls that carry all seven symbols.
std::vector<std::string> pluginInstances(const std::vector<LiveControl>& controls) {
    // Keeps the order in which instances first appear among the controls, which the map, sorted by
    // name, would lose.
    std::vector<std::string> order;
    std::map<std::string, std::set<std::string>> symbols;
    for (const LiveControl& c : controls) {
        // Splits at the last colon: "xo:cutoff" gives instance "xo" and symbol "cutoff". A name
        // without a colon belongs to no instance.
        auto colon = c.name.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string instance = c.name.substr(0, colon);
        // Must come before the insertion below, which creates the map entry and would make every
        // instance look already seen.
        if (symbols.find(instance) == symbols.end()) {
            order.push_back(instance);
        }
        symbols[instance].insert(c.name.substr(colon + 1));
    }
    std::vector<std::string> result;
    for (const std::string& instance : order) {
        const std::set<std::string>& have = symbols[instance];
        // Extra symbols don't matter, a missing one does: "sum:Gain 1" alone leaves "sum" out.
        bool all = std::all_of(kControls.begin(), kControls.end(), [&](const ControlFact& f) {
            return have.count(std::string(f.symbol)) > 0;
        });
        if (all) {
            result.push_back(instance);
        }
    }
    return result;
}

} // namespace

// Matches the full name, instance included. The pointer goes into `controls`, so it is valid only
// until that vector changes.
const LiveControl* LiveSetup::control(const std::string& controlName) const {
    for (const LiveControl& c : controls) {
        if (c.name == controlName) {
            return &c;
        }
    }
    return nullptr;
}

bool readRunningSink(const NodeProperties& props, const std::vector<LiveControl>& controls,
                     LiveSetup& out) {
    // Worked out before `out` is touched, so that a false return leaves it as it was.
    std::vector<std::string> instances = pluginInstances(controls);
    if (instances.empty()) {
        return false;
    }
    out.name = lookup(props, "node.name");
    out.description = lookup(props, "node.description");
    out.props = props;
    out.controls = controls;
    out.instances = std::move(instances);
    out.layout = lookup(props, kLayoutKey);
    // The floor as the live commands have always read it: a number at the
    // text's start, none when the property is not there.
    const std::string floor = lookup(props, kTweeterMinKey);
    // Clears what an earlier reading may have left in `out`, since the property may be gone now.
    out.tweeterMinHz.reset();
    if (!floor.empty()) {
        out.tweeterMinHz = static_cast<double>(std::strtof(floor.c_str(), nullptr));
    }
    // Read as `check` reads it in the file; a malformed record names nothing.
    std::string error;
    parseFeeds(lookup(props, kFeedsKey), out.feeds, error);
    return true;
}

void readRunningPlayback(const NodeProperties& props, LiveSetup& out) {
    out.playbackName = lookup(props, "node.name");
    out.target = lookup(props, "target.object");
    // `target.object` wins; `node.target` is read only when the first is missing or empty.
    if (out.target.empty()) {
        out.target = lookup(props, "node.target");
    }
}

} // namespace xolr4::tool
