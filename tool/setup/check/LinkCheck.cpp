/*
 * Resolves the references in links, graph inputs and graph outputs to ports, and counts how often
 * each port is used. The three passes share one PortUse, so a clash between a link and a graph
 * port is found as well as one within a list. Along the way they gather what later checks need:
 * the fed inputs of each mixer and the number of channels on either side. The chain must have at
 * least one node, and its ports must be in node order.
 */
#include "LinkCheck.h"

#include <map>
#include <optional>
#include <utility>

namespace xolr4::tool::check {

namespace {

using config::Value;

// A port as (node, port) index.
using PortKey = std::pair<std::size_t, std::size_t>;

// Keys are indices, not the text written, so two spellings of one port share a count: a reference
// without a node and one that names the default node meet in the same entry.
struct PortUse {
    // How often each input is fed and each output taken, so far.
    std::map<PortKey, int> inputUse;
    // An entry exists only once an output has been taken, and checkGraphOutputs relies on that: it
    // tests for the key, not the number.
    std::map<PortKey, int> outputUse;
    GraphPortUse graph;
};

// A reference that names no node is a port of the first node for a link's
// output, of the last for its input.
void checkLinks(CheckRun& run, const CheckedChain& chain, PortUse& use) {
    const FilterChain& fc = chain.fc;
    const std::size_t first = 0;
    const std::size_t last = fc.nodes.size() - 1;
    const Value* links = fc.graph->find("links");
    if (links && !links->isArray()) {
        run.error(links->keyLine, "links must be an array: links = [ { output = \"a:low\" input "
                                  "= \"b:in\" } ]");
    } else if (links) {
        for (const Value& link : links->children) {
            if (!link.isObject()) {
                run.error(link.line,
                          "a link is an object: { output = \"a:low\" input = \"b:in\" }");
                continue;
            }
            run.unknownKeys(link, pipewire::kLinkKeys, "a link field");
            const Value* from = link.find("output");
            const Value* to = link.find("input");
            if (!from || !to) {
                run.error(link.line,
                          std::string("this link has no ") + (from ? "input" : "output") +
                              ": write { output = \"NODE:PORT\" input = \"NODE:PORT\" }");
                continue;
            }
            // Each end is resolved on its own, so a link with one bad end still counts the other,
            // and two bad ends give two errors.
            std::optional<PortRef> a;
            std::optional<PortRef> b;
            std::string why;
            if (!resolve(chain, from->text, true, first, a, why)) {
                run.error(from->line, "link output \"" + from->text + "\": " + why);
            }
            if (!resolve(chain, to->text, false, last, b, why)) {
                run.error(to->line, "link input \"" + to->text + "\": " + why);
            }
            if (b) {
                // The first link brings the count to 1 and passes; the second brings it to 2 and
                // is reported, as is each one after it.
                if (++use.inputUse[{b->node, b->port}] > 1) {
                    run.error(to->line, "\"" + to->text +
                                            "\" already has a link: an input takes "
                                            "one; sum two outputs with a builtin mixer");
                }
                if (chain.ports[b->node].mixer) {
                    use.graph.mixerInputs[b->node].push_back(b->port);
                }
            }
            // Several links may take one output, so this only counts; the count matters when the
            // graph's outputs are checked.
            if (a) {
                ++use.outputUse[{a->node, a->port}];
            }
        }
    }
}

void checkGraphInputs(CheckRun& run, const CheckedChain& chain, PortUse& use) {
    const FilterChain& fc = chain.fc;
    const std::size_t first = 0;
    const Value* inputs = fc.graph->find("inputs");
    if (inputs && inputs->isArray()) {
        // Every entry is a channel, null ones included: [ "a:in" null "b:in" ] counts 3, though
        // only two ports are fed.
        use.graph.channels.inputs = inputs->children.size();
        for (const Value& in : inputs->children) {
            if (in.text == "null") {
                continue;
            }
            std::optional<PortRef> r;
            std::string why;
            if (!resolve(chain, in.text, false, first, r, why)) {
                run.error(in.line, "graph input \"" + in.text + "\": " + why);
            } else if (r) {
                // Links have been counted by now, so an input that a link feeds reaches 2 here and
                // the error falls on the graph input.
                if (++use.inputUse[{r->node, r->port}] > 1) {
                    run.error(in.line, "graph input \"" + in.text +
                                           "\" is already fed (by a link "
                                           "or an earlier input): name each input port once");
                }
                if (chain.ports[r->node].mixer) {
                    use.graph.mixerInputs[r->node].push_back(r->port);
                }
            }
        }
    } else if (inputs) {
        run.error(inputs->keyLine, "inputs must be an array: inputs = [ \"xo:in\" ]");
    } else if (chain.ports[first].known) {
        // With no inputs array, the channels are the first node's inputs, which can be counted
        // only when its ports are known.
        use.graph.channels.inputs = chain.ports[first].inputs.size();
    } else {
        use.graph.channels.known = false;
    }
}

void checkGraphOutputs(CheckRun& run, const CheckedChain& chain, PortUse& use) {
    const FilterChain& fc = chain.fc;
    const std::size_t last = fc.nodes.size() - 1;
    const Value* outputs = fc.graph->find("outputs");
    if (outputs && outputs->isArray()) {
        use.graph.channels.outputs = outputs->children.size();
        for (const Value& out : outputs->children) {
            if (out.text == "null") {
                continue;
            }
            std::optional<PortRef> r;
            std::string why;
            if (!resolve(chain, out.text, true, last, r, why)) {
                run.error(out.line, "graph output \"" + out.text + "\": " + why);
            } else if (r) {
                // Stricter than for links: a single earlier use is enough. In [ "xo:low" "xo:low"
                // ] the first entry is counted below and the second is refused.
                if (use.outputUse.count({r->node, r->port})) {
                    run.error(out.line,
                              "graph output \"" + out.text +
                                  "\" is also linked or "
                                  "named before: PipeWire refuses it; feed a builtin copy "
                                  "to use a band twice");
                }
                ++use.outputUse[{r->node, r->port}];
            }
        }
    } else if (outputs) {
        run.error(outputs->keyLine,
                  "outputs must be an array: outputs = [ \"xo:low\" \"xo:high\" ]");
    } else if (chain.ports[last].known) {
        use.graph.channels.outputs = chain.ports[last].outputs.size();
    } else {
        // One flag serves both sides, so an unknown last node marks the channels as not known even
        // when the inputs were counted.
        use.graph.channels.known = false;
    }
}

} // namespace

GraphPortUse checkLinksAndPorts(CheckRun& run, const CheckedChain& chain) {
    PortUse use;
    // Sized before the passes, which index it by node; a node that is no mixer keeps an empty
    // list.
    use.graph.mixerInputs.resize(chain.fc.nodes.size());
    // Links go first because they never test outputUse themselves: run after the graph's outputs,
    // a band both linked and named as an output would go unnoticed.
    checkLinks(run, chain, use);
    checkGraphInputs(run, chain, use);
    checkGraphOutputs(run, chain, use);
    return use.graph;
}

} // namespace xolr4::tool::check
