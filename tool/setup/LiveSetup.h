#pragma once

// A set-up as it runs in the user's PipeWire: its nodes, the control values
// in force and where its outputs are linked. Plain data, filled by the
// user's graph (UserGraph.h) and read by every layer above it.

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

struct LiveSetup {
    uint32_t nodeId = 0;
    uint64_t serial = 0;                      // object.serial: never reused while the daemon runs
    std::string name;                         // node.name of the sink
    std::string description;                  // node.description
    std::map<std::string, std::string> props; // the sink's node properties
    std::string state;                        // running, idle, suspended...
    uint32_t rate = 0;                        // the sample rate it runs at, 0 when it has no format
    std::vector<LiveControl> controls;        // in the order filter-chain lists them
    std::vector<std::string> instances;       // xolr4 instances, in the order of their controls
    std::string playbackName;                 // the playback stream's node.name, "" when none
    std::string playbackTarget;               // its target.object (or node.target), "" when none
    std::vector<LiveOutput> outputs;
    std::vector<std::string> inputPositions; // the sink's audio.position

    const LiveControl* control(const std::string& controlName) const;
    std::string prop(const std::string& key) const;
};

} // namespace xolr4::tool
