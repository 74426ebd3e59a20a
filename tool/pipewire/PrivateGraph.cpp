#include "PrivateGraph.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <cstring>

namespace xolr4::tool {

struct PrivateGraph::Hooks {
    spa_hook registry{};
    spa_hook core{};
    pw_registry_events registryEvents{};
    pw_core_events coreEvents{};
};

std::string PrivateGraph::Global::prop(const std::string& key) const {
    const auto it = props.find(key);
    return it == props.end() ? "" : it->second;
}

PrivateGraph::PrivateGraph() : hooks_(new Hooks) {
    pw_init(nullptr, nullptr);
}

PrivateGraph::~PrivateGraph() {
    for (pw_proxy* p : createdObjects_) {
        pw_proxy_destroy(p);
    }
    if (registry_ != nullptr) {
        spa_hook_remove(&hooks_->registry);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_ != nullptr) {
        spa_hook_remove(&hooks_->core);
        pw_core_disconnect(core_);
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (mainLoop_ != nullptr) {
        pw_loop_leave(pw_main_loop_get_loop(mainLoop_));
        pw_main_loop_destroy(mainLoop_);
    }
    delete hooks_;
    pw_deinit();
}

pw_loop* PrivateGraph::loop() const {
    return pw_main_loop_get_loop(mainLoop_);
}

bool PrivateGraph::connect(std::string& error) {
    mainLoop_ = pw_main_loop_new(nullptr);
    if (mainLoop_ == nullptr) {
        error = "cannot make a PipeWire main loop";
        return false;
    }
    pw_loop_enter(pw_main_loop_get_loop(mainLoop_));
    context_ = pw_context_new(pw_main_loop_get_loop(mainLoop_), nullptr, 0);
    if (context_ == nullptr) {
        error = "cannot make a PipeWire context";
        return false;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        error = std::string("cannot connect to the private PipeWire: ") + std::strerror(errno);
        return false;
    }
    hooks_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    hooks_->coreEvents.error = onCoreError;
    pw_core_add_listener(core_, &hooks_->core, &hooks_->coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    hooks_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    hooks_->registryEvents.global = onGlobal;
    hooks_->registryEvents.global_remove = onGlobalRemove;
    pw_registry_add_listener(registry_, &hooks_->registry, &hooks_->registryEvents, this);
    return true;
}

void PrivateGraph::iterate(int timeoutMs) {
    pw_loop_iterate(loop(), timeoutMs);
}

void PrivateGraph::onGlobal(void* data, unsigned id, unsigned, const char* type, unsigned,
                            const spa_dict* props) {
    auto* self = static_cast<PrivateGraph*>(data);
    Global g;
    g.type = type != nullptr ? type : "";
    if (props != nullptr) {
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, props) {
            g.props[item->key] = item->value != nullptr ? item->value : "";
        }
    }
    self->globals_[id] = g;
}

void PrivateGraph::onGlobalRemove(void* data, unsigned id) {
    static_cast<PrivateGraph*>(data)->globals_.erase(id);
}

void PrivateGraph::onCoreError(void* data, unsigned id, int, int res, const char* message) {
    auto* self = static_cast<PrivateGraph*>(data);
    if (self->coreError_.empty()) {
        self->coreError_ = "object " + std::to_string(id) + ": " +
                           (message != nullptr ? message : "") + " (" + std::strerror(-res) + ")";
    }
}

int PrivateGraph::nodeId(const std::string& name) const {
    for (const auto& [id, g] : globals_) {
        if (g.type == PW_TYPE_INTERFACE_Node && g.prop(PW_KEY_NODE_NAME) == name) {
            return static_cast<int>(id);
        }
    }
    return -1;
}

int PrivateGraph::linkCount(int from, int to) const {
    int count = 0;
    const std::string f = std::to_string(from);
    const std::string t = std::to_string(to);
    for (const auto& [id, g] : globals_) {
        if (g.type == PW_TYPE_INTERFACE_Link && g.prop(PW_KEY_LINK_OUTPUT_NODE) == f &&
            g.prop(PW_KEY_LINK_INPUT_NODE) == t) {
            ++count;
        }
    }
    return count;
}

int PrivateGraph::linksInto(int to) const {
    int count = 0;
    const std::string t = std::to_string(to);
    for (const auto& [id, g] : globals_) {
        if (g.type == PW_TYPE_INTERFACE_Link && g.prop(PW_KEY_LINK_INPUT_NODE) == t) {
            ++count;
        }
    }
    return count;
}

bool PrivateGraph::hasMetadata(const std::string& name) const {
    for (const auto& [id, g] : globals_) {
        if (g.type == PW_TYPE_INTERFACE_Metadata && g.prop(PW_KEY_METADATA_NAME) == name) {
            return true;
        }
    }
    return false;
}

bool PrivateGraph::createNullSink(const std::string& name,
                                  const std::vector<std::string>& positions, int rate,
                                  std::string& error) {
    std::string positionList = "[";
    for (const std::string& p : positions) {
        positionList += " " + p;
    }
    positionList += " ]";
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, "xolr4 try: stands in for the DAC", PW_KEY_MEDIA_CLASS,
        "Audio/Sink", "audio.channels", std::to_string(positions.size()).c_str(), "audio.position",
        positionList.c_str(), "audio.rate", std::to_string(rate).c_str(), "monitor.channel-volumes",
        "true", "priority.session", "2000", "priority.driver", "0", nullptr);
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (proxy == nullptr) {
        error = "cannot create the null sink " + name;
        return false;
    }
    createdObjects_.push_back(proxy);
    return true;
}

} // namespace xolr4::tool
