#include "SetupFacts.h"

#include "PipeWireFacts.h"
#include "RecordedProperties.h"

#include <algorithm>
#include <sstream>

namespace xolr4::tool {

namespace {

std::string scalarText(const config::Value* v) {
    return v && v->isScalar() ? v->text : std::string();
}

// A stream property as PipeWire keeps it: a bare null removes the key.
std::string propertyText(const config::Value* props, std::string_view key) {
    const config::Value* v = props->find(key);
    return v && !v->isNull() ? scalarText(v) : std::string();
}

} // namespace

const config::Value* GraphNode::controlValue(std::string_view symbol) const {
    return control ? control->find(symbol) : nullptr;
}

const GraphNode* FilterChain::node(std::string_view name) const {
    // PipeWire links to the first node of a name.
    for (const GraphNode& n : nodes) {
        if (n.name == name) {
            return &n;
        }
    }
    return nullptr;
}

bool loadsWithNofail(const config::Value& moduleEntry) {
    const config::Value* flags = moduleEntry.find("flags");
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
                    fc.nodes.push_back(gn);
                }
            }
        }
        if (fc.capture) {
            fc.captureName = propertyText(fc.capture, "node.name");
            fc.layout = propertyText(fc.capture, kLayoutKey);
            const config::Value* floor = fc.capture->find(kTweeterMinKey);
            if (floor && floor->isNumber()) {
                fc.tweeterMinHz = floor->number;
            }
            const config::Value* feeds = fc.capture->find(kFeedsKey);
            if (feeds && feeds->isScalar()) {
                fc.feedsValue = feeds;
                std::string error;
                parseFeeds(feeds->text, fc.feeds, error);
            }
        }
        if (fc.playback) {
            fc.playbackName = propertyText(fc.playback, "node.name");
        }
        chains.push_back(std::move(fc));
    }
    return chains;
}

bool parseFeeds(std::string_view text, std::vector<Feed>& out, std::string& error) {
    out.clear();
    std::istringstream words{std::string(text)};
    std::string entry;
    while (words >> entry) {
        const std::size_t eq = entry.find('=');
        const std::size_t at = entry.find('@');
        if (eq == std::string::npos || eq == 0 || at == std::string::npos || at < eq + 2 ||
            at + 1 >= entry.size()) {
            error = "'" + entry + "' is not POSITION=DRIVER@INSTANCE:BAND";
            out.clear();
            return false;
        }
        Feed feed;
        feed.position = entry.substr(0, eq);
        feed.driver = entry.substr(eq + 1, at - eq - 1);
        std::string sources = entry.substr(at + 1);
        std::size_t start = 0;
        while (start <= sources.size()) {
            const std::size_t comma = sources.find(',', start);
            const std::string s = sources.substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            const std::size_t colon = s.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                (s.substr(colon + 1) != "low" && s.substr(colon + 1) != "high")) {
                error = "'" + entry + "': '" + s + "' is not INSTANCE:low or INSTANCE:high";
                out.clear();
                return false;
            }
            feed.sources.push_back({s.substr(0, colon), s.substr(colon + 1)});
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        out.push_back(std::move(feed));
    }
    return true;
}

std::string allPassCrossoverByName(const std::string& instance,
                                   const std::vector<std::string>& instances) {
    static const std::string kAllPass = "allpass";
    const std::size_t at = instance.rfind(kAllPass);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::string split =
        instance.substr(0, at) + "split" + instance.substr(at + kAllPass.size());
    return std::find(instances.begin(), instances.end(), split) != instances.end() ? split
                                                                                   : std::string();
}

} // namespace xolr4::tool
