#pragma once

// A graph node's ports and controls as far as they are known (this plugin
// from what the command knows of it, PipeWire's built-ins from its facts,
// other LV2 plugins from the catalogue), and port references resolved as
// PipeWire resolves them.

#include "CheckRun.h"
#include "SetupFacts.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool::check {

struct ControlRange {
    std::string name;
    double minimum = NAN;
    double maximum = NAN;
    bool isSwitch = false;
    bool undeclared = false; // a builtin port with no range of its own
};

struct NodePorts {
    bool known = false;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<ControlRange> controls;
    bool thisPlugin = false;
    bool mixer = false;
};

struct PortRef {
    std::size_t node = 0;
    std::size_t port = 0;
};

// The filter-chain being checked, with its nodes' ports in the order of its
// nodes.
struct CheckedChain {
    const FilterChain& fc;
    // The graph's rate, for the ranges PipeWire gives as fractions of it.
    double rate;
    std::vector<NodePorts> ports;
};

// The graph's input and output channels, as PipeWire counts them: the
// inputs and outputs named, else the first node's inputs and the last's
// outputs; not known when those nodes' ports are not.
struct GraphChannels {
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    bool known = true;
};

// rate: the graph's, for the built-ins' ranges given per rate.
NodePorts portsOf(const CheckRun& run, const GraphNode& n, double rate);

// A port by name, or by its number as PipeWire also takes it.
bool portIndex(const std::vector<std::string>& ports, const std::string& name, std::size_t& index);

// A port reference as PipeWire resolves it: "node:port", or a port of the
// default node (the first for inputs, the last for outputs) when the part
// before ':' names no node. False with a message when it names nothing;
// true with found unset when the node's ports are unknown.
bool resolve(const CheckedChain& chain, const std::string& ref, bool output,
             std::size_t defaultNode, std::optional<PortRef>& found, std::string& why);

} // namespace xolr4::tool::check
