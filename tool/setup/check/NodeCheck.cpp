/*
 * Checks the graph's nodes one after the other and reports through CheckRun. For each node the
 * fields come first, then the type, the name, the plugin or label that the type calls for, and the
 * controls. An error in one step does not stop the next, so a single run shows them all. The ports
 * in chain must already be filled in, one entry per node in the same order, since the control
 * checks read them by the node's index. Repeated names are found across nodes, after each node's
 * own check.
 */
#include "NodeCheck.h"

#include "ControlCheck.h"
#include "PluginFacts.h"

#include <map>
#include <string_view>

namespace xolr4::tool::check {

namespace {

using config::Value;

// An LV2 plugin where PipeWire's loader would not find it, said once per
// file however many nodes name it.
void checkPluginFound(CheckRun& run, const GraphNode& n, const Value& plugin) {
    // Without a catalogue there is nothing to search, so the node passes here without a message.
    if (!run.catalogue || run.reportedUris.count(n.plugin)) {
        return;
    }
    if (run.catalogue->find(n.plugin)) {
        return;
    }
    // Recorded before the message is built, so a later node with the same URI returns at the top.
    run.reportedUris.insert(n.plugin);
    std::string advice;
    // The exact URI has to be tested before the distance: it is 0 edits from itself and would
    // otherwise get the advice to write what is already there.
    if (n.plugin == kPluginUri) {
        advice = "install the plugin (./scripts/install.sh, or the xolr4-lv2 package) where "
                 "the loader looks";
    } else if (editDistance(n.plugin, kPluginUri) <= 4) {
        advice = "write plugin = \"" + std::string(kPluginUri) + "\"";
    } else {
        advice = "install the plugin that declares it, or correct the URI (lv2ls lists the "
                 "installed ones)";
    }
    run.error(plugin.line, "no LV2 plugin <" + n.plugin + "> where PipeWire's LV2 loader looks (" +
                               Lv2Catalogue::searchPath() + "): " + advice);
}

// PipeWire finds a control by its symbol or by its number ("0" is the
// first control), and sets it from each key that names it: two keys for

void checkNode(CheckRun& run, const CheckedChain& chain, std::size_t index) {
    const FilterChain& fc = chain.fc;
    const GraphNode& n = fc.nodes[index];
    const Value& v = *n.value;
    run.unknownKeys(v, pipewire::kNodeKeys, "a node field");
    const Value* type = v.find("type");
    if (!type) {
        run.error(v.line, "this node has no type: write type = lv2 (or builtin, ladspa)");
    } else if (!contains(run.facts.nodeTypes, n.type)) {
        // A non-empty since takes the place of the spelling advice. With neither a later release
        // nor a near name, the message falls back to naming the three usual types.
        const std::string since = run.laterRelease(pipewire::kNodeTypes, n.type);
        const std::string guess = closest(n.type, run.facts.nodeTypes);
        run.error(type->line,
                  "no node type '" + n.type + "' in " + run.facts.name() +
                      (since.empty()
                           ? ": write " + (guess.empty() ? "lv2, builtin or ladspa" : guess)
                           : since));
    }
    if (!v.find("name")) {
        run.warn(v.line, "this node has no name, so no link, input, output or control can name "
                         "it: write name = NAME");
    }
    if (n.type == "lv2") {
        const Value* plugin = v.find("plugin");
        if (!plugin) {
            run.error(v.line, "this LV2 node has no plugin: write plugin = \"" +
                                  std::string(kPluginUri) + "\"");
        } else {
            checkPluginFound(run, n, *plugin);
        }
    } else if (n.type == "builtin") {
        const Value* label = v.find("label");
        std::vector<std::string_view> labels;
        // These are the labels of the release being checked. They serve both the list in the
        // message and the search for a near name, so a builtin of a later release is not
        // suggested.
        for (const pipewire::BuiltinPlugin* b : run.facts.builtins) {
            labels.push_back(b->label);
        }
        if (!label) {
            run.error(v.line, "this builtin node has no label: write label = mixer (or " +
                                  listed(labels) + ")");
        } else if (!run.facts.findBuiltin(n.label)) {
            // kBuiltins is searched here as well as the release's own list: a label whose since is
            // above run.facts.version is spelt correctly but came later, and the message then says
            // from which release on it exists.
            std::string since;
            for (const pipewire::BuiltinPlugin& b : pipewire::kBuiltins) {
                if (b.label == n.label && run.facts.version < b.since) {
                    since = "; PipeWire has it from " + b.since.text() + " on";
                }
            }
            const std::string guess = closest(n.label, labels);
            run.error(label->line,
                      "no builtin '" + n.label + "' in " + run.facts.name() +
                          (since.empty()
                               ? ": write " + (guess.empty() ? "one of " + listed(labels) : guess)
                               : since));
        }
    }
    const Value* control = v.find("control");
    if (control && !control->isObject()) {
        run.error(control->keyLine, "control must be an object: control = { \"cutoff\" = 2000.0 }");
    }
    if (n.control) {
        // chain.ports runs parallel to fc.nodes, so the same index gives this node's ports.
        checkControls(run, chain, n, chain.ports[index]);
        checkControlsNameOnePortOnce(run, n, chain.ports[index]);
    }
}

} // namespace

void checkNodes(CheckRun& run, const CheckedChain& chain) {
    const FilterChain& fc = chain.fc;
    // The line of the first node of each name, kept to point back to it.
    std::map<std::string, int> firstLine;
    for (std::size_t i = 0; i < fc.nodes.size(); ++i) {
        checkNode(run, chain, i);
        const GraphNode& n = fc.nodes[i];
        // Nodes without a name cannot clash; if they went into the map, the second one would be
        // reported as a duplicate of "".
        if (n.name.empty()) {
            continue;
        }
        const auto [it, fresh] = firstLine.emplace(n.name, n.value->line);
        if (!fresh) {
            const Value* name = n.value->find("name");
            run.error(name ? name->line : n.value->line,
                      "a second node named '" + n.name + "' (the first is on line " +
                          std::to_string(it->second) +
                          "): PipeWire links and sets controls on the first only; give each "
                          "node a name of its own");
        }
    }
}

} // namespace xolr4::tool::check
