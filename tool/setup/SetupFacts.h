#pragma once

// A file's set-ups as the parsed tree holds them: each filter-chain module,
// its graph's nodes and its two streams' properties, every one pointing into
// the Document's tree, so that a caller has each value's line and place for
// messages and for rewriting it in place. A FilterChain is the set-up model
// (Setup.h) read from that tree, plus those places; findFilterChains is the
// one function that reads it.
//
// API (stable; `check`, `status`, `set`, `save` and the others build on it):
//   std::vector<FilterChain> findFilterChains(const config::Document&)
//   const GraphNode* FilterChain::node(name)

#include "ConfigReader.h"
#include "Setup.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xolr4::tool {

struct GraphNode {
    const config::Value* value = nullptr; // the node's object
    std::string type;                     // lv2, ladspa, builtin ("" when missing)
    std::string name;
    std::string plugin;                     // the URI for lv2
    std::string label;                      // the built-in's name for builtin
    const config::Value* control = nullptr; // its control object, or nullptr
    // The control's value in the file, by symbol; nullptr when not written.
    const config::Value* controlValue(std::string_view symbol) const;
};

// The model's values (Setup) as the file gives them, and where they stand.
struct FilterChain : Setup {
    const config::Value* module = nullptr;     // the context.modules entry
    const config::Value* args = nullptr;       // its args object (nullptr when missing)
    const config::Value* graph = nullptr;      // filter.graph
    const config::Value* capture = nullptr;    // capture.props
    const config::Value* playback = nullptr;   // playback.props
    std::vector<GraphNode> nodes;              // in the order written
    const config::Value* feedsValue = nullptr; // where xolr4.feeds is written

    const GraphNode* node(std::string_view nodeName) const;
};

// Every libpipewire-module-filter-chain entry of context.modules, in order.
std::vector<FilterChain> findFilterChains(const config::Document& doc);

// Whether a context.modules entry carries flags = [ nofail ], with which
// PipeWire starts without the module when it cannot load.
bool loadsWithNofail(const config::Value& moduleEntry);

// The crossover whose all-pass `instance` is, by the names `new` writes: a
// three-way's low band goes through "allpassN", which must keep the cutoff
// and slope of "splitN" (same prefix) to stay in phase with the bands above.
// "" when `instance` is not so named or `instances` has no such crossover.
std::string allPassCrossoverByName(const std::string& instance,
                                   const std::vector<std::string>& instances);

} // namespace xolr4::tool
