/*
 * Walks a parsed configuration and turns each filter-chain entry of context.modules into one
 * record of plain values, together with pointers to where those values stand. The path goes from
 * the entry to its args, and from there to the graph and the two streams; a part that is missing
 * or not an object leaves its pointer null and its values unset, so a half-written entry still
 * yields a record. Those pointers lead into the Document's tree, which must therefore outlive the
 * records.
 */
#include "SetupFacts.h"

#include "PipeWireFacts.h"
#include "PluginFacts.h"
#include "RecordedProperties.h"

#include <algorithm>

namespace xolr4::tool {

namespace {

// Takes a null pointer so that the result of find() can be passed straight in; a missing key, an
// array and an object all come back as "".
std::string scalarText(const config::Value* v) {
    return v && v->isScalar() ? v->text : std::string();
}

// A stream property as PipeWire keeps it: a bare null removes the key.
std::string propertyText(const config::Value* props, std::string_view key) {
    // Needs a non-null props: the callers test the stream's object first.
    const config::Value* v = props->find(key);
    return v && !v->isNull() ? scalarText(v) : std::string();
}

} // namespace

const config::Value* GraphNode::controlValue(std::string_view symbol) const {
    return control ? control->find(symbol) : nullptr;
}

// The result points into nodes, so it is good only while this chain lives and its nodes do not
// change.
const GraphNode* FilterChain::node(std::string_view nodeName) const {
    // PipeWire links to the first node of a name.
    for (const GraphNode& n : nodes) {
        if (n.name == nodeName) {
            return &n;
        }
    }
    return nullptr;
}

bool loadsWithNofail(const config::Value& moduleEntry) {
    const config::Value* flags = moduleEntry.find("flags");
    // The flag may stand alone or in an array; a lone word has to equal it whole.
    if (flags && flags->isScalar()) {
        return flags->text == pipewire::kNofailFlag;
    }
    if (flags && flags->isArray()) {
        for (const config::Value& word : flags->children) {
            if (word.isScalar() && word.text == pipewire::kNofailFlag) {
                return true;
            }
        }
    }
    return false;
}

std::vector<FilterChain> findFilterChains(const config::Document& doc) {
    std::vector<FilterChain> chains;
    const config::Value* modules = doc.root.find("context.modules");
    if (!modules || !modules->isArray()) {
        return chains;
    }
    for (const config::Value& entry : modules->children) {
        if (!entry.isObject() || scalarText(entry.find("name")) != pipewire::kFilterChainModule) {
            continue;
        }
        FilterChain fc;
        fc.module = &entry;
        const config::Value* args = entry.find("args");
        // Args that are not an object count as missing, yet the chain is still recorded, with its
        // module pointer set for messages.
        fc.args = args && args->isObject() ? args : nullptr;
        if (fc.args) {
            const config::Value* graph = fc.args->find("filter.graph");
            fc.graph = graph && graph->isObject() ? graph : nullptr;
            const config::Value* capture = fc.args->find("capture.props");
            fc.capture = capture && capture->isObject() ? capture : nullptr;
            const config::Value* playback = fc.args->find("playback.props");
            fc.playback = playback && playback->isObject() ? playback : nullptr;
        }
        if (fc.graph) {
            const config::Value* nodes = fc.graph->find("nodes");
            if (nodes && nodes->isArray()) {
                for (const config::Value& n : nodes->children) {
                    if (!n.isObject()) {
                        continue;
                    }
                    GraphNode gn;
                    gn.value = &n;
                    gn.type = scalarText(n.find("type"));
                    gn.name = scalarText(n.find("name"));
                    gn.plugin = scalarText(n.find("plugin"));
                    gn.label = scalarText(n.find("label"));
                    const config::Value* control = n.find("control");
                    gn.control = control && control->isObject() ? control : nullptr;
                    // Both the type and the URI have to match. The names keep the order of the
                    // nodes.
                    if (gn.type == "lv2" && gn.plugin == kPluginUri) {
                        fc.instances.push_back(gn.name);
                    }
                    fc.nodes.push_back(gn);
                }
            }
        }
        if (fc.capture) {
            fc.name = propertyText(fc.capture, "node.name");
            fc.description = propertyText(fc.capture, "node.description");
            // Both tests are needed: a bare null also gives an empty description, but there the
            // key was written, so the module's own must not take its place.
            if (fc.description.empty() && fc.capture->find("node.description") == nullptr) {
                // The module copies its own into a stream that sets none.
                fc.description = propertyText(fc.args, "node.description");
            }
            fc.layout = propertyText(fc.capture, kLayoutKey);
            const config::Value* floor = fc.capture->find(kTweeterMinKey);
            if (floor && floor->isNumber()) {
                fc.tweeterMinHz = floor->number;
            }
            const config::Value* feeds = fc.capture->find(kFeedsKey);
            if (feeds && feeds->isScalar()) {
                // Set before parsing, so the place is known even when the text does not parse; the
                // parser's message is dropped here.
                fc.feedsValue = feeds;
                std::string error;
                parseFeeds(feeds->text, fc.feeds, error);
            }
        }
        if (fc.playback) {
            fc.playbackName = propertyText(fc.playback, "node.name");
            // target.object, else the older node.target; a bare null removes
            // the key, as PipeWire reads it.
            const config::Value* target = fc.playback->find("target.object");
            if (target == nullptr || target->isNull()) {
                target = fc.playback->find("node.target");
            }
            // A target.object that is an array or object still keeps node.target from being read,
            // and the target is then "".
            if (target != nullptr && !target->isNull()) {
                fc.target = scalarText(target);
            }
        }
        chains.push_back(std::move(fc));
    }
    return chains;
}

std::string allPassCrossoverByName(const std::string& instance,
                                   const std::vector<std::string>& instances) {
    static const std::string kAllPass = "allpass";
    const std::size_t at = instance.rfind(kAllPass);
    if (at == std::string::npos) {
        return std::string();
    }
    // Only the last "allpass" is swapped, and what surrounds it stays: "left_allpass2" has it at
    // 5, so "left_" and "2" are kept and the name looked for is "left_split2".
    const std::string split =
        instance.substr(0, at) + "split" + instance.substr(at + kAllPass.size());
    return std::find(instances.begin(), instances.end(), split) != instances.end() ? split
                                                                                   : std::string();
}

} // namespace xolr4::tool
