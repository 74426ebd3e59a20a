/*
 * Checks one filter-chain from the outside in: the shape of its args and graph first, then nodes,
 * links and ports, mixer gains, streams, recorded values and all-passes. A broken shape ends the
 * check, because the later steps use the graph and its nodes without testing for them. Past that
 * point no step stops the next. The ports worked out for each node are shared by the node, link
 * and mixer checks, and what the link check returns feeds the mixer and stream checks.
 */
#include "FilterChainCheck.h"

#include "AllPassCheck.h"
#include "ControlCheck.h"
#include "LinkCheck.h"
#include "NodeCheck.h"
#include "NodePorts.h"
#include "RecordedCheck.h"
#include "StreamCheck.h"

namespace xolr4::tool::check {

namespace {

using config::Value;

// The module's args, their filter.graph and its nodes, as objects and
// arrays; false when there is no graph to check further.
bool checkGraphShape(CheckRun& run, const FilterChain& fc) {
    const Value& module = *fc.module;
    const Value* args = module.find("args");
    if (!args) {
        run.error(module.line, "the filter-chain has no args, so it has no graph: xolr4 new "
                               "LAYOUT writes a whole set-up");
        return false;
    }
    if (!fc.args) {
        // PipeWire reads the string as the object it holds, but nothing
        // in it can be checked, and save, status and set find none of it.
        run.error(args->line, "args written as a string: PipeWire reads what it holds, but "
                              "check cannot see into it, nor can save, status or set; write "
                              "args = { ... }");
        return false;
    }
    // The first list is what the PipeWire in use reads. The second names keys with the release
    // that brought them, so a key that is merely too new is not reported as a misspelling.
    run.unknownKeys(*fc.args, run.facts.filterChainArgs, "a filter-chain argument",
                    " (stream properties go in capture.props or playback.props)",
                    {pipewire::kFilterChainArgs.begin(), pipewire::kFilterChainArgs.end()});
    const Value* graph = fc.args->find("filter.graph");
    if (!graph) {
        run.error(fc.args->line, "no filter.graph in args: the module would fail to load");
        return false;
    }
    if (!fc.graph) {
        run.error(graph->keyLine, "filter.graph must be an object: filter.graph = { nodes = [ "
                                  "... ] }");
        return false;
    }
    run.unknownKeys(*fc.graph, run.facts.graphKeys, "a filter.graph key", "",
                    {pipewire::kGraphKeys.begin(), pipewire::kGraphKeys.end()});
    const Value* nodes = fc.graph->find("nodes");
    if (!nodes || !nodes->isArray()) {
        run.error(nodes ? nodes->keyLine : fc.graph->line,
                  "filter.graph needs a nodes array: nodes = [ { type = lv2 ... } ]");
        return false;
    }
    for (const Value& n : nodes->children) {
        if (!n.isObject()) {
            run.error(n.line, "a node is an object: { type = lv2 name = xo plugin = \"...\" }");
        }
    }
    // The link check takes the last node as size() - 1, which would wrap round on an empty list,
    // so this must stop here.
    if (fc.nodes.empty()) {
        run.error(nodes->line, "the graph has no nodes");
        return false;
    }
    return true;
}

// The graph's rate: audio.rate of the args, else of the capture stream,
// else PipeWire's default.
double graphRate(const FilterChain& fc) {
    // Only a number above 0 counts: with audio.rate = 0 in args and 44100 in the capture stream,
    // the rate is 44100.
    for (const Value* props : {fc.args, fc.capture}) {
        const Value* rate = props ? props->find("audio.rate") : nullptr;
        if (rate && rate->isNumber() && rate->number > 0.0) {
            return rate->number;
        }
    }
    return pipewire::kDefaultRate;
}

} // namespace

void checkFilterChain(CheckRun& run, const FilterChain& fc) {
    if (!checkGraphShape(run, fc)) {
        return;
    }
    CheckedChain chain{fc, graphRate(fc), {}};
    // One entry per node in node order, so ports[i] always belongs to nodes[i]; the link and mixer
    // checks index by it.
    for (const GraphNode& n : fc.nodes) {
        chain.ports.push_back(portsOf(run, n, chain.rate));
    }
    checkNodes(run, chain);
    const GraphPortUse use = checkLinksAndPorts(run, chain);
    // Runs after the links because only they and the graph's inputs tell which mixer inputs are
    // fed.
    for (std::size_t i = 0; i < fc.nodes.size(); ++i) {
        checkMixerGains(run, fc.nodes[i], chain.ports[i], use.mixerInputs[i]);
    }
    checkStreamChannels(run, fc, use.channels);
    checkStreamNames(run, fc);
    checkRecorded(run, fc);
    checkAllPasses(run, fc);
}

} // namespace xolr4::tool::check
