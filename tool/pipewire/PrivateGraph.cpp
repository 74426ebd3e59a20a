/*
 * Answers questions about the private graph by searching the globals and links that the base
 * connection has gathered, so an answer is only as fresh as the caller's last turn of the loop.
 * connect() has to succeed before anything else is asked or created. Creating a sink merely sends
 * a request, and its node turns up in nodeId() after further turns.
 */
#include "PrivateGraph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xolr4::tool {

// The order matters: the proxies belong to the core, which close() takes down, and pw_deinit() may
// only follow once no PipeWire object is left.
PrivateGraph::~PrivateGraph() {
    for (pw_proxy* p : createdObjects_) {
        pw_proxy_destroy(p);
    }
    close();
    pw_deinit();
}

bool PrivateGraph::connect(std::string& error) {
    switch (open(true)) {
    case OpenFailure::None:
        return true;
    case OpenFailure::Loop:
        error = "cannot make a PipeWire main loop";
        break;
    case OpenFailure::Context:
        error = "cannot make a PipeWire context";
        break;
    case OpenFailure::Core:
        error = std::string("cannot connect to the private PipeWire: ") + std::strerror(errno);
        break;
    }
    return false;
}

// An unknown name gives -1 and not 0, since 0 is a valid global id.
int PrivateGraph::nodeId(const std::string& name) const {
    const auto id = find(PW_TYPE_INTERFACE_Node, PW_KEY_NODE_NAME, name);
    return id ? static_cast<int>(*id) : -1;
}

int PrivateGraph::linkCount(int from, int to) const {
    const std::vector<Link> all = links();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Link& l) {
        return static_cast<int>(l.outputNode) == from && static_cast<int>(l.inputNode) == to;
    }));
}

int PrivateGraph::linksInto(int to) const {
    const std::vector<Link> all = links();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Link& l) {
        return static_cast<int>(l.inputNode) == to;
    }));
}

bool PrivateGraph::hasMetadata(const std::string& name) const {
    return find(PW_TYPE_INTERFACE_Metadata, PW_KEY_METADATA_NAME, name).has_value();
}

bool PrivateGraph::createNullSink(const std::string& name,
                                  const std::vector<std::string>& positions, int rate,
                                  std::string& error) {
    // Builds the array syntax PipeWire parses: FL and FR become "[ FL FR ]", with audio.channels 2
    // to match.
    std::string positionList = "[";
    for (const std::string& p : positions) {
        positionList += " " + p;
    }
    positionList += " ]";
    // The driver priority of 0 keeps the sink below the dummy clock, which the daemon's
    // configuration gives 20000, so that the clock goes on driving the graph.
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, "xolr4 try: stands in for the DAC", PW_KEY_MEDIA_CLASS,
        "Audio/Sink", "audio.channels", std::to_string(positions.size()).c_str(), "audio.position",
        positionList.c_str(), "audio.rate", std::to_string(rate).c_str(), "monitor.channel-volumes",
        "true", "priority.session", "2000", "priority.driver", "0", nullptr);
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core(), "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    // Freed before the null check, so that both outcomes release it.
    pw_properties_free(props);
    if (proxy == nullptr) {
        error = "cannot create the null sink " + name;
        return false;
    }
    createdObjects_.push_back(proxy);
    return true;
}

} // namespace xolr4::tool
