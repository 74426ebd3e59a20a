#pragma once

// A set-up as it runs in the user's PipeWire: the model (Setup.h) plus what
// only a running graph has, its node ids, the control values in force, the
// rate and where its outputs are linked. Plain data, filled by the user's
// graph (UserGraph.h) through the two readers below, and read by every layer
// above it.

#include "Setup.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xolr4::tool {

// One control of a running graph, named as filter-chain names it.
struct LiveControl {
    std::string name; // "xo:cutoff", "sum:Gain 1"
    float value = 0.0f;
};

// One output channel of a set-up's playback stream and where it is linked.
struct LiveOutput {
    std::string position;              // "FL", "AUX3"
    std::vector<std::string> linkedTo; // "node.name:port.name" of each peer
};

using NodeProperties = std::map<std::string, std::string>;

struct LiveSetup : Setup {
    uint32_t nodeId = 0;
    uint64_t serial = 0;               // object.serial: never reused while the daemon runs
    NodeProperties props;              // the sink's node properties
    std::string state;                 // running, idle, suspended...
    uint32_t rate = 0;                 // the sample rate it runs at, 0 when it has no format
    std::vector<LiveControl> controls; // in force, in the order filter-chain lists them
    std::vector<LiveOutput> outputs;
    std::vector<std::string> inputPositions; // the sink's audio.position

    const LiveControl* control(const std::string& controlName) const;
};

// The model of a running set-up from what PipeWire reports of its sink: the
// node's properties (among them what `new` recorded, RecordedProperties.h)
// and the graph's controls. Its instances are those whose controls carry all
// of the plugin's symbols; false, filling nothing, when there are none (a
// filter-chain of other plugins).
bool readRunningSink(const NodeProperties& props, const std::vector<LiveControl>& controls,
                     LiveSetup& out);

// Its playback stream's part, from that stream's node properties.
void readRunningPlayback(const NodeProperties& props, LiveSetup& out);

} // namespace xolr4::tool
