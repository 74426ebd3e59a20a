/*
 * Lists a node's ports and controls, and turns a port reference from the graph into a node index
 * and a port index. The lists come from PipeWire's facts for a builtin, from this plugin's own
 * tables for its URI, and from the catalogue for other LV2 plugins; where none of them has the
 * node, known stays false. resolve reads these lists from chain.ports, so they must be there, in
 * node order, before it is called. It looks ports up through portIndex, first in the wanted
 * direction and then, for a better message, in the other.
 */
#include "NodePorts.h"

#include "PluginFacts.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace xolr4::tool::check {

NodePorts portsOf(const CheckRun& run, const GraphNode& n, double rate) {
    const pipewire::Facts& facts = run.facts;
    NodePorts p;
    if (n.type == "builtin") {
        const pipewire::BuiltinPlugin* b = facts.findBuiltin(n.label);
        if (!b) {
            return p;
        }
        p.known = true;
        p.mixer = n.label == "mixer";
        for (const std::string_view in : b->inputs) {
            // An empty name is no port. Leaving it out keeps the indices dense, and those indices
            // are what PortRef holds and what a port's number is compared with.
            if (!in.empty()) {
                p.inputs.emplace_back(in);
            }
        }
        for (const std::string_view out : b->outputs) {
            if (!out.empty()) {
                p.outputs.emplace_back(out);
            }
        }
        for (const pipewire::BuiltinControl& c : facts.controlsOf(*b)) {
            // A per-rate range is a fraction of the graph's rate: a maximum of 0.5 at a rate of
            // 48000 becomes 24000.
            const double scale = c.perRate ? rate : 1.0;
            if (c.minimum == c.maximum) {
                // No range declared: unchecked, unless this release
                // clamps to the 0 to 0 that stands for none.
                p.controls.push_back({std::string(c.name), facts.clampsControls ? 0.0 : NAN,
                                      facts.clampsControls ? 0.0 : NAN, false, true});
                continue;
            }
            p.controls.push_back(
                {std::string(c.name), c.minimum * scale, c.maximum * scale, false});
        }
        return p;
    }
    if (n.type != "lv2") {
        return p;
    }
    // Tested before the catalogue, so this plugin's ports are known even when there is no
    // catalogue or it is not installed.
    if (n.plugin == kPluginUri) {
        p.known = true;
        p.thisPlugin = true;
        p.inputs = {std::string(kInputPort)};
        p.outputs = {std::string(kLowPort), std::string(kHighPort)};
        for (const ControlFact& c : kControls) {
            // A control without a unit is taken for a switch.
            p.controls.push_back({std::string(c.symbol), static_cast<double>(c.minimum),
                                  static_cast<double>(c.maximum), c.unit.empty()});
        }
        return p;
    }
    // When the catalogue is absent or lacks the plugin, p is returned with known false, and
    // resolve then accepts port names on this node without checking them.
    if (run.catalogue) {
        const auto found = run.catalogue->find(n.plugin);
        if (found) {
            p.known = true;
            for (const Lv2Port& in : found->audioInputs) {
                p.inputs.push_back(in.symbol);
            }
            for (const Lv2Port& out : found->audioOutputs) {
                p.outputs.push_back(out.symbol);
            }
            for (const Lv2Port& c : found->controlInputs) {
                p.controls.push_back({c.symbol, static_cast<double>(c.minimum),
                                      static_cast<double>(c.maximum), false});
            }
        }
    }
    return p;
}

bool portIndex(const std::vector<std::string>& ports, const std::string& name, std::size_t& index) {
    // Names go before numbers, so a port that is itself named "1" wins over the port with index 1.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i] == name) {
            index = i;
            return true;
        }
    }
    // PipeWire also takes a port's number, as spa_atou32 reads it: the
    // whole text in C's base 0 ("1", "0x1", "+1"), in 32 bits.
    if (name.empty()) {
        // strtoull would turn an empty text into 0 and stop at its terminator, which would pass
        // below as the first port.
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(name.c_str(), &end, 0);
    // Text after the number, as in "1x", leaves end short of the terminator. "-1" wraps to the
    // largest unsigned value and fails the 32-bit limit.
    if (errno != 0 || *end != '\0' || n > UINT32_MAX || n >= ports.size()) {
        return false;
    }
    index = static_cast<std::size_t>(n);
    return true;
}

bool resolve(const CheckedChain& chain, const std::string& ref, bool output,
             std::size_t defaultNode, std::optional<PortRef>& found, std::string& why) {
    const FilterChain& fc = chain.fc;
    // Cleared first, so that a value left from an earlier call cannot pass for this result.
    found.reset();
    std::size_t node = defaultNode;
    std::string port = ref;
    // The text is split at the first colon: "lp:Out" gives node "lp" and port "Out". Where several
    // nodes share a name, the first one is taken.
    const std::size_t colon = ref.find(':');
    bool namedNode = false;
    if (colon != std::string::npos) {
        for (std::size_t i = 0; i < fc.nodes.size(); ++i) {
            if (fc.nodes[i].name == ref.substr(0, colon)) {
                node = i;
                port = ref.substr(colon + 1);
                namedNode = true;
                break;
            }
        }
        // A colon with no matching node before it is refused; only a reference without a colon
        // goes to defaultNode.
        if (!namedNode) {
            std::vector<std::string> names;
            for (const GraphNode& n : fc.nodes) {
                names.push_back(n.name);
            }
            const std::string guess = closest(ref.substr(0, colon), names);
            why = "no node named '" + ref.substr(0, colon) + "' in the graph: " +
                  (guess.empty() ? "its nodes are " + listed(names)
                                 : "write '" + guess + ref.substr(colon) + "'");
            return false;
        }
    }
    // defaultNode is used as an index without a test, so the caller must pass one that is within
    // chain.ports.
    const NodePorts& p = chain.ports[node];
    if (!p.known) {
        return true;
    }
    const std::vector<std::string>& list = output ? p.outputs : p.inputs;
    std::size_t index = 0;
    if (!portIndex(list, port, index)) {
        const std::vector<std::string>& other = output ? p.inputs : p.outputs;
        std::size_t ignored = 0;
        const std::string nodeName = fc.nodes[node].name;
        // The other direction is tried only to word the message. Numbers count too: output "1" on
        // a node with one output and two inputs is reported as an input.
        if (portIndex(other, port, ignored)) {
            why = "'" + port + "' of '" + nodeName + "' is an " + (output ? "input" : "output") +
                  ", not an " + (output ? "output" : "input") + ": its " +
                  (output ? "outputs" : "inputs") + " are " + listed(list);
        } else {
            const std::string guess = closest(port, list);
            why =
                "'" + nodeName + "' has no " + (output ? "output" : "input") + " '" + port + "': " +
                (guess.empty()
                     ? "its " + std::string(output ? "outputs" : "inputs") + " are " + listed(list)
                     : "write '" + nodeName + ":" + guess + "'");
        }
        return false;
    }
    found = PortRef{node, index};
    return true;
}

} // namespace xolr4::tool::check
