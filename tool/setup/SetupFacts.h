#pragma once

// The parts of a filter-chain set-up the command works with, found in a
// parsed file: each filter-chain module, its graph's nodes, its two streams'
// properties and what `xolr4 new` recorded there (RecordedProperties.h).
// Everything points into the Document's tree, so a caller has each value's
// line and place for messages and for rewriting it in place.
//
// API (stable; `check`, `status`, `set`, `save` and the others build on it):
//   std::vector<FilterChain> findFilterChains(const config::Document&)
//   bool parseFeeds(std::string_view text, std::vector<Feed>& out, std::string& error)
//   const GraphNode* FilterChain::node(name)

#include "ConfigReader.h"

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

// One output channel as xolr4.feeds records it.
struct Feed {
    std::string position; // FL, AUX0 ...
    std::string driver;   // woofer, left.tweeter, sub ...
    struct Source {
        std::string instance;
        std::string band; // low or high
    };
    std::vector<Source> sources;
};

struct FilterChain {
    const config::Value* module = nullptr;   // the context.modules entry
    const config::Value* args = nullptr;     // its args object (nullptr when missing)
    const config::Value* graph = nullptr;    // filter.graph
    const config::Value* capture = nullptr;  // capture.props
    const config::Value* playback = nullptr; // playback.props
    std::vector<GraphNode> nodes;            // in the order written

    std::string captureName;  // capture.props node.name, "" when not set
    std::string playbackName; // playback.props node.name, "" when not set
    // Recorded by `xolr4 new` (empty / nullopt when absent).
    std::string layout;
    std::optional<double> tweeterMinHz;
    std::vector<Feed> feeds;
    const config::Value* feedsValue = nullptr; // where xolr4.feeds is written

    const GraphNode* node(std::string_view name) const;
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

// "FL=left.woofer@xo:low FR=sub@left:low,right:low ..." into feeds.
bool parseFeeds(std::string_view text, std::vector<Feed>& out, std::string& error);

} // namespace xolr4::tool
