#include "UserGraph.h"

#include "PluginFacts.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/audio/type-info.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

// How long any one exchange with the daemon may take before the command
// gives up on it; a daemon that answers at all answers in milliseconds.
constexpr double kRoundtripSeconds = 5.0;
// How long a set-up may take to report values it was sent: the filter runs
// in another process and answers when its loop gets to the request.
constexpr double kApplySeconds = 3.0;
constexpr double kApplyPollSeconds = 0.02;

struct Global {
    std::string type;
    std::map<std::string, std::string> props;
};

std::map<std::string, std::string> toMap(const spa_dict* dict) {
    std::map<std::string, std::string> result;
    if (dict == nullptr) {
        return result;
    }
    for (uint32_t i = 0; i < dict->n_items; ++i) {
        if (dict->items[i].key != nullptr && dict->items[i].value != nullptr) {
            result[dict->items[i].key] = dict->items[i].value;
        }
    }
    return result;
}

std::string lookup(const std::map<std::string, std::string>& props, const std::string& key) {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

// audio.position as a stream's properties carry it: "[ FL FR ]" as written
// in the file, or "FL,FR".
std::vector<std::string> splitPositions(const std::string& text) {
    std::vector<std::string> result;
    std::string word;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ',' || c == ' ' || c == '\t' || c == '"') {
            if (!word.empty()) {
                result.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        result.push_back(word);
    }
    return result;
}

// The `params` struct of a filter-chain Props object: string, value, ...
void readParams(const spa_pod* params, std::vector<LiveControl>& out) {
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, params);
    if (spa_pod_parser_push_struct(&parser, &frame) < 0) {
        return;
    }
    while (true) {
        const char* name = nullptr;
        if (spa_pod_parser_get_string(&parser, &name) < 0) {
            break;
        }
        float f = 0.0f;
        double d = 0.0;
        int32_t i = 0;
        bool b = false;
        LiveControl control{name, 0.0f};
        if (spa_pod_parser_get_float(&parser, &f) >= 0) {
            control.value = f;
        } else if (spa_pod_parser_get_double(&parser, &d) >= 0) {
            control.value = static_cast<float>(d);
        } else if (spa_pod_parser_get_int(&parser, &i) >= 0) {
            control.value = static_cast<float>(i);
        } else if (spa_pod_parser_get_bool(&parser, &b) >= 0) {
            control.value = b ? 1.0f : 0.0f;
        } else {
            spa_pod* skipped = nullptr;
            if (spa_pod_parser_get_pod(&parser, &skipped) < 0) {
                break;
            }
            continue;
        }
        out.push_back(control);
    }
}

// The instances among a graph's controls that carry all seven symbols.
std::vector<std::string> xolr4Instances(const std::vector<LiveControl>& controls) {
    std::vector<std::string> order;
    std::map<std::string, std::set<std::string>> symbols;
    for (const LiveControl& c : controls) {
        auto colon = c.name.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string instance = c.name.substr(0, colon);
        if (symbols.find(instance) == symbols.end()) {
            order.push_back(instance);
        }
        symbols[instance].insert(c.name.substr(colon + 1));
    }
    std::vector<std::string> result;
    for (const std::string& instance : order) {
        const std::set<std::string>& have = symbols[instance];
        bool all = std::all_of(kControls.begin(), kControls.end(), [&](const ControlFact& f) {
            return have.count(std::string(f.symbol)) > 0;
        });
        if (all) {
            result.push_back(instance);
        }
    }
    return result;
}

const char* stateName(pw_node_state state) {
    return pw_node_state_as_string(state);
}

} // namespace

struct UserGraph::Impl {
    pw_main_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_source* timer = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    std::map<uint32_t, Global> globals;
    uint32_t cookie = 0;
    std::string daemonVersion;
    std::map<std::string, std::string> coreProps;
    int waitingSeq = -1;
    bool interrupted = false;
    spa_source* interruptSource = nullptr;
    spa_source* terminateSource = nullptr;
    spa_source* hangUpSource = nullptr;
    spa_source* pipeSource = nullptr;
    pw_stream* player = nullptr;
    spa_hook playerListener{};
    std::deque<float> queue;
    uint32_t playerChannels = 0;
    bool streaming = false;
    bool done = false;
    bool broken = false;
    std::string lastError;

    ~Impl() {
        if (player != nullptr) {
            spa_hook_remove(&playerListener);
            pw_stream_destroy(player);
        }
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        if (context != nullptr) {
            pw_context_destroy(context);
        }
        if (loop != nullptr) {
            pw_main_loop_destroy(loop);
        }
    }

    pw_loop* rawLoop() const { return pw_main_loop_get_loop(loop); }

    // Runs the loop until quit() or the time is up; false on the time.
    bool runFor(double seconds) {
        timespec value{};
        value.tv_sec = static_cast<time_t>(seconds);
        value.tv_nsec = static_cast<long>((seconds - static_cast<double>(value.tv_sec)) * 1e9);
        timedOut = false;
        pw_loop_update_timer(rawLoop(), timer, &value, nullptr, false);
        pw_main_loop_run(loop);
        timespec off{};
        pw_loop_update_timer(rawLoop(), timer, &off, nullptr, false);
        return !timedOut;
    }
    bool timedOut = false;

    // Waits until the daemon has answered everything asked before.
    bool roundtrip() {
        if (broken) {
            return false;
        }
        done = false;
        waitingSeq = pw_core_sync(core, PW_ID_CORE, 0);
        while (!done && !broken) {
            if (!runFor(kRoundtripSeconds)) {
                lastError = "PipeWire did not answer within 5 s";
                return false;
            }
        }
        return done && !broken;
    }

    static void onSignal(void* data, int /*signal*/) {
        auto* self = static_cast<Impl*>(data);
        self->interrupted = true;
        pw_main_loop_quit(self->loop);
    }

    static void onPlayerState(void* data, pw_stream_state /*old*/, pw_stream_state state,
                              const char* /*error*/) {
        static_cast<Impl*>(data)->streaming = state == PW_STREAM_STATE_STREAMING;
    }

    // Fills each buffer PipeWire asks for from the queue, silence after it.
    static void onPlayerProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        pw_buffer* b = pw_stream_dequeue_buffer(self->player);
        if (b == nullptr) {
            return;
        }
        spa_buffer* buf = b->buffer;
        auto* out = static_cast<float*>(buf->datas[0].data);
        if (out == nullptr) {
            pw_stream_queue_buffer(self->player, b);
            return;
        }
        uint32_t stride = static_cast<uint32_t>(sizeof(float)) * self->playerChannels;
        uint32_t frames = buf->datas[0].maxsize / stride;
        if (b->requested != 0 && b->requested < frames) {
            frames = static_cast<uint32_t>(b->requested);
        }
        std::size_t n = static_cast<std::size_t>(frames) * self->playerChannels;
        for (std::size_t i = 0; i < n; ++i) {
            if (self->queue.empty()) {
                out[i] = 0.0f;
            } else {
                out[i] = self->queue.front();
                self->queue.pop_front();
            }
        }
        buf->datas[0].chunk->offset = 0;
        buf->datas[0].chunk->stride = static_cast<int32_t>(stride);
        buf->datas[0].chunk->size = frames * stride;
        pw_stream_queue_buffer(self->player, b);
    }

    static void onTimer(void* data, uint64_t /*expirations*/) {
        auto* self = static_cast<Impl*>(data);
        self->timedOut = true;
        pw_main_loop_quit(self->loop);
    }

    static void onCoreInfo(void* data, const pw_core_info* info) {
        auto* self = static_cast<Impl*>(data);
        self->cookie = info->cookie;
        if (info->version != nullptr) {
            self->daemonVersion = info->version;
        }
        if (info->props != nullptr) {
            self->coreProps = toMap(info->props);
        }
    }

    static void onCoreDone(void* data, uint32_t id, int seq) {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && seq == self->waitingSeq) {
            self->done = true;
            pw_main_loop_quit(self->loop);
        }
    }

    static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE) {
            self->broken = true;
            self->lastError = std::string("PipeWire closed the connection: ") +
                              (message != nullptr ? message : std::strerror(-res));
            pw_main_loop_quit(self->loop);
        }
    }

    static void onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                         uint32_t /*version*/, const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        self->globals[id] = Global{type != nullptr ? type : "", toMap(props)};
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        static_cast<Impl*>(data)->globals.erase(id);
    }
};

namespace {

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.info = UserGraph::Impl::onCoreInfo;
    e.done = UserGraph::Impl::onCoreDone;
    e.error = UserGraph::Impl::onCoreError;
    return e;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = UserGraph::Impl::onGlobal;
    e.global_remove = UserGraph::Impl::onGlobalRemove;
    return e;
}();

// What one bound node reported: its info and the params asked for.
struct NodeProbe {
    pw_node* proxy = nullptr;
    spa_hook listener{};
    pw_node_state state = PW_NODE_STATE_SUSPENDED;
    bool haveInfo = false;
    std::map<std::string, std::string> props; // the full set; the registry shows a few
    std::vector<LiveControl> controls;
    bool haveParams = false;
    bool haveFormat = false; // a raw audio Format, with or without its rate
    uint32_t rate = 0;

    static void onInfo(void* data, const pw_node_info* info) {
        auto* self = static_cast<NodeProbe*>(data);
        self->state = info->state;
        self->haveInfo = true;
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
            self->props = toMap(info->props);
        }
    }

    static void onParam(void* data, int /*seq*/, uint32_t id, uint32_t /*index*/, uint32_t /*next*/,
                        const spa_pod* param) {
        auto* self = static_cast<NodeProbe*>(data);
        if (param == nullptr) {
            return;
        }
        if (id == SPA_PARAM_Props && spa_pod_is_object(param)) {
            const auto* object = reinterpret_cast<const spa_pod_object*>(param);
            const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_PROP_params);
            if (prop != nullptr) {
                // The stream's converter lists a Props object with `params`
                // of its own beside the graph's ("channelmix.upmix", ...);
                // the graph's controls are the ones named NODE:SYMBOL.
                std::vector<LiveControl> found;
                readParams(&prop->value, found);
                // A node can report its Props more than once (1.4 does for a
                // graph that has not run yet): each control is kept once,
                // with the latest value.
                for (const LiveControl& c : found) {
                    if (c.name.find(':') == std::string::npos) {
                        continue;
                    }
                    auto same = std::find_if(
                        self->controls.begin(), self->controls.end(),
                        [&](const LiveControl& known) { return known.name == c.name; });
                    if (same != self->controls.end()) {
                        same->value = c.value;
                    } else {
                        self->controls.push_back(c);
                    }
                    self->haveParams = true;
                }
            }
        } else if (id == SPA_PARAM_Format) {
            uint32_t mediaType = 0;
            uint32_t mediaSubtype = 0;
            if (spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
                mediaType == SPA_MEDIA_TYPE_audio && mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
                spa_audio_info_raw info{};
                if (spa_format_audio_raw_parse(param, &info) >= 0) {
                    self->haveFormat = true;
                    self->rate = info.rate;
                }
            }
        }
    }
};

// What one bound module reported of itself.
struct ModuleProbe {
    pw_module* proxy = nullptr;
    spa_hook listener{};
    std::string args;

    static void onInfo(void* data, const pw_module_info* info) {
        if (info->args != nullptr) {
            static_cast<ModuleProbe*>(data)->args = info->args;
        }
    }
};

const pw_module_events kModuleEvents = [] {
    pw_module_events e{};
    e.version = PW_VERSION_MODULE_EVENTS;
    e.info = ModuleProbe::onInfo;
    return e;
}();

const pw_stream_events kPlayerEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = UserGraph::Impl::onPlayerState;
    e.process = UserGraph::Impl::onPlayerProcess;
    return e;
}();

// A channel position's id from its short name ("FL", "AUX3").
uint32_t channelId(const std::string& name) {
    for (const spa_type_info* t = spa_type_audio_channel; t->name != nullptr; ++t) {
        if (name == spa_debug_type_short_name(t->name)) {
            return t->type;
        }
    }
    return SPA_AUDIO_CHANNEL_UNKNOWN;
}

const pw_node_events kNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = NodeProbe::onInfo;
    e.param = NodeProbe::onParam;
    return e;
}();

// The graph's clock as the "settings" metadata states it: the rate forced
// (clock.force-rate, 0 when none) and the default one (clock.rate).
struct ClockProbe {
    pw_metadata* proxy = nullptr;
    spa_hook listener{};
    uint32_t forcedRate = 0;
    uint32_t defaultRate = 0;

    static int onProperty(void* data, uint32_t subject, const char* key, const char* /*type*/,
                          const char* value) {
        auto* self = static_cast<ClockProbe*>(data);
        if (subject != PW_ID_CORE || key == nullptr || value == nullptr) {
            return 0;
        }
        const auto rate = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        if (std::strcmp(key, "clock.force-rate") == 0) {
            self->forcedRate = rate;
        } else if (std::strcmp(key, "clock.rate") == 0) {
            self->defaultRate = rate;
        }
        return 0;
    }
};

const pw_metadata_events kClockEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = ClockProbe::onProperty;
    return e;
}();

} // namespace

UserGraph::UserGraph(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

UserGraph::~UserGraph() = default;

std::unique_ptr<UserGraph> UserGraph::connect(std::string& error) {
    pw_init(nullptr, nullptr);
    auto impl = std::make_unique<Impl>();
    impl->loop = pw_main_loop_new(nullptr);
    if (impl->loop == nullptr) {
        error = "could not create a PipeWire main loop";
        return nullptr;
    }
    impl->timer = pw_loop_add_timer(impl->rawLoop(), Impl::onTimer, impl.get());
    // No configuration file of its own: the command needs only the native
    // protocol, which the stock client.conf loads.
    impl->context = pw_context_new(impl->rawLoop(), nullptr, 0);
    if (impl->context == nullptr) {
        error = std::string("could not create a PipeWire context: ") + std::strerror(errno);
        return nullptr;
    }
    impl->core = pw_context_connect(impl->context, nullptr, 0);
    if (impl->core == nullptr) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* remote = std::getenv("PIPEWIRE_REMOTE");
        error =
            std::string("PipeWire is not running (no daemon answers at ") +
            (remote != nullptr
                 ? remote
                 : std::string(runtime != nullptr ? runtime : "$XDG_RUNTIME_DIR") + "/pipewire-0") +
            "): start it first";
        return nullptr;
    }
    pw_core_add_listener(impl->core, &impl->coreListener, &kCoreEvents, impl.get());
    impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(impl->registry, &impl->registryListener, &kRegistryEvents, impl.get());
    if (!impl->roundtrip()) {
        error = impl->lastError.empty() ? "PipeWire did not answer" : impl->lastError;
        return nullptr;
    }
    return std::unique_ptr<UserGraph>(new UserGraph(std::move(impl)));
}

uint32_t UserGraph::cookie() const {
    return impl_->cookie;
}

const std::string& UserGraph::daemonVersion() const {
    return impl_->daemonVersion;
}

int UserGraph::daemonPid() const {
    // The daemon does not say its process id; the kernel tells who listens
    // on its socket (systemd's user manager where it activates the socket).
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote != nullptr && remote[0] != '\0' ? remote : "pipewire-0";
    if (path[0] != '/') {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (dir == nullptr) {
            dir = std::getenv("XDG_RUNTIME_DIR");
        }
        if (dir == nullptr) {
            return 0;
        }
        path = std::string(dir) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    int pid = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
            pid = credentials.pid;
        }
    }
    ::close(fd);
    return pid;
}

std::vector<std::string> UserGraph::moduleArgs(const std::string& moduleName) {
    std::vector<std::string> result;
    if (!impl_->roundtrip()) {
        return result;
    }
    std::vector<std::unique_ptr<ModuleProbe>> probes;
    for (const auto& [id, g] : impl_->globals) {
        if (g.type != PW_TYPE_INTERFACE_Module ||
            lookup(g.props, PW_KEY_MODULE_NAME) != moduleName) {
            continue;
        }
        auto probe = std::make_unique<ModuleProbe>();
        probe->proxy = static_cast<pw_module*>(
            pw_registry_bind(impl_->registry, id, PW_TYPE_INTERFACE_Module, PW_VERSION_MODULE, 0));
        if (probe->proxy == nullptr) {
            continue;
        }
        pw_module_add_listener(probe->proxy, &probe->listener, &kModuleEvents, probe.get());
        probes.push_back(std::move(probe));
    }
    impl_->roundtrip();
    for (auto& probe : probes) {
        if (!probe->args.empty()) {
            result.push_back(probe->args);
        }
        spa_hook_remove(&probe->listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(probe->proxy));
    }
    return result;
}

bool UserGraph::hasNode(const std::string& nodeName) {
    if (!impl_->roundtrip()) {
        return false;
    }
    for (const auto& [id, g] : impl_->globals) {
        if (g.type == PW_TYPE_INTERFACE_Node && lookup(g.props, PW_KEY_NODE_NAME) == nodeName) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> UserGraph::nodesLinkedInto(const std::string& nodeName) {
    std::vector<std::string> names;
    if (!impl_->roundtrip()) {
        return names;
    }
    for (const auto& [id, link] : impl_->globals) {
        if (link.type != PW_TYPE_INTERFACE_Link) {
            continue;
        }
        auto input = impl_->globals.find(static_cast<uint32_t>(
            std::strtoul(lookup(link.props, PW_KEY_LINK_INPUT_NODE).c_str(), nullptr, 10)));
        auto output = impl_->globals.find(static_cast<uint32_t>(
            std::strtoul(lookup(link.props, PW_KEY_LINK_OUTPUT_NODE).c_str(), nullptr, 10)));
        if (input == impl_->globals.end() || output == impl_->globals.end() ||
            lookup(input->second.props, PW_KEY_NODE_NAME) != nodeName) {
            continue;
        }
        std::string from = lookup(output->second.props, PW_KEY_NODE_NAME);
        if (std::find(names.begin(), names.end(), from) == names.end()) {
            names.push_back(from);
        }
    }
    return names;
}

int UserGraph::sessionManagerPid() {
    if (!impl_->roundtrip()) {
        return 0;
    }
    for (const auto& [id, g] : impl_->globals) {
        if (g.type == PW_TYPE_INTERFACE_Client &&
            lookup(g.props, PW_KEY_APP_NAME) == "WirePlumber") {
            return std::atoi(lookup(g.props, PW_KEY_SEC_PID).c_str());
        }
    }
    return 0;
}

std::vector<LiveSetup> UserGraph::setups() {
    std::vector<LiveSetup> result;
    if (!impl_->roundtrip()) {
        return result;
    }
    // The registry shows a few of a node's properties; the link group that
    // pairs a filter's two streams is in the full set its info carries.
    std::map<uint32_t, std::unique_ptr<NodeProbe>> probes;
    for (const auto& [id, g] : impl_->globals) {
        if (g.type != PW_TYPE_INTERFACE_Node) {
            continue;
        }
        auto probe = std::make_unique<NodeProbe>();
        probe->proxy = static_cast<pw_node*>(
            pw_registry_bind(impl_->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (probe->proxy == nullptr) {
            continue;
        }
        pw_node_add_listener(probe->proxy, &probe->listener, &kNodeEvents, probe.get());
        probes[id] = std::move(probe);
    }
    impl_->roundtrip();
    // Every filter-chain stream is in a link group; the sink is the one of
    // the pair with the graph's controls.
    ClockProbe clock;
    for (const auto& [id, g] : impl_->globals) {
        if (g.type == PW_TYPE_INTERFACE_Metadata &&
            lookup(g.props, PW_KEY_METADATA_NAME) == "settings") {
            clock.proxy = static_cast<pw_metadata*>(pw_registry_bind(
                impl_->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (clock.proxy != nullptr) {
                pw_metadata_add_listener(clock.proxy, &clock.listener, &kClockEvents, &clock);
            }
            break;
        }
    }
    // Every node's Format too: a sink's rate may be only its peer's.
    for (auto& [id, probe] : probes) {
        if (!lookup(probe->props, PW_KEY_NODE_LINK_GROUP).empty()) {
            pw_node_enum_params(probe->proxy, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
        }
        pw_node_enum_params(probe->proxy, 0, SPA_PARAM_Format, 0, UINT32_MAX, nullptr);
    }
    impl_->roundtrip();
    for (auto& [id, probe] : probes) {
        if (!probe->haveParams) {
            continue;
        }
        std::vector<std::string> instances = xolr4Instances(probe->controls);
        if (instances.empty()) {
            continue;
        }
        const std::map<std::string, std::string>& props = probe->props;
        LiveSetup setup;
        setup.nodeId = id;
        setup.serial = std::strtoull(lookup(props, PW_KEY_OBJECT_SERIAL).c_str(), nullptr, 10);
        setup.name = lookup(props, PW_KEY_NODE_NAME);
        setup.description = lookup(props, PW_KEY_NODE_DESCRIPTION);
        setup.props = props;
        setup.state = probe->haveInfo ? stateName(probe->state) : "unknown";
        setup.rate = probe->rate;
        setup.controls = probe->controls;
        setup.instances = instances;
        setup.inputPositions = splitPositions(lookup(props, SPA_KEY_AUDIO_POSITION));
        std::string group = lookup(props, PW_KEY_NODE_LINK_GROUP);
        // 0.3.65 keeps a negotiated rate in an idle stream's Format; 1.4
        // leaves it out (the stream follows its graph), so the rate is
        // found elsewhere (below).
        uint32_t playbackRate = 0;
        uint32_t peerRate = 0;
        for (const auto& [otherId, other] : probes) {
            if (otherId == id || lookup(other->props, PW_KEY_NODE_LINK_GROUP) != group) {
                continue;
            }
            setup.playbackName = lookup(other->props, PW_KEY_NODE_NAME);
            setup.playbackTarget = lookup(other->props, PW_KEY_TARGET_OBJECT);
            if (setup.playbackTarget.empty()) {
                setup.playbackTarget = lookup(other->props, "node.target");
            }
            playbackRate = other->rate;
            for (const std::string& position :
                 splitPositions(lookup(other->props, SPA_KEY_AUDIO_POSITION))) {
                setup.outputs.push_back(LiveOutput{position, {}});
            }
            // Where each output port is linked: port -> link -> peer port.
            for (const auto& [portId, port] : impl_->globals) {
                if (port.type != PW_TYPE_INTERFACE_Port ||
                    lookup(port.props, PW_KEY_NODE_ID) != std::to_string(otherId) ||
                    lookup(port.props, PW_KEY_PORT_DIRECTION) != "out") {
                    continue;
                }
                std::string channel = lookup(port.props, PW_KEY_AUDIO_CHANNEL);
                auto out = std::find_if(setup.outputs.begin(), setup.outputs.end(),
                                        [&](const LiveOutput& o) { return o.position == channel; });
                if (out == setup.outputs.end()) {
                    continue;
                }
                for (const auto& [linkId, link] : impl_->globals) {
                    if (link.type != PW_TYPE_INTERFACE_Link ||
                        lookup(link.props, PW_KEY_LINK_OUTPUT_PORT) != std::to_string(portId)) {
                        continue;
                    }
                    uint32_t peerPort = static_cast<uint32_t>(std::strtoul(
                        lookup(link.props, PW_KEY_LINK_INPUT_PORT).c_str(), nullptr, 10));
                    uint32_t peerNode = static_cast<uint32_t>(std::strtoul(
                        lookup(link.props, PW_KEY_LINK_INPUT_NODE).c_str(), nullptr, 10));
                    auto pn = impl_->globals.find(peerNode);
                    auto pp = impl_->globals.find(peerPort);
                    if (pn != impl_->globals.end() && pp != impl_->globals.end()) {
                        out->linkedTo.push_back(lookup(pn->second.props, PW_KEY_NODE_NAME) + ":" +
                                                lookup(pp->second.props, PW_KEY_PORT_NAME));
                    }
                    auto peer = probes.find(peerNode);
                    if (peer != probes.end() && peerRate == 0) {
                        peerRate = peer->second->rate;
                    }
                }
            }
            break;
        }
        // The playback stream's, else the graph's: the rate forced, else
        // what the stream feeds runs at, else the default clock; only for a
        // stream that has a format or runs, as a suspended one without a
        // format has no rate.
        const bool formatted = probe->haveFormat || probe->state == PW_NODE_STATE_IDLE ||
                               probe->state == PW_NODE_STATE_RUNNING;
        if (setup.rate == 0 && formatted) {
            setup.rate = playbackRate != 0       ? playbackRate
                         : clock.forcedRate != 0 ? clock.forcedRate
                         : peerRate != 0         ? peerRate
                                                 : clock.defaultRate;
        }
        result.push_back(std::move(setup));
    }
    for (auto& [id, probe] : probes) {
        spa_hook_remove(&probe->listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(probe->proxy));
    }
    if (clock.proxy != nullptr) {
        spa_hook_remove(&clock.listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(clock.proxy));
    }
    std::sort(result.begin(), result.end(),
              [](const LiveSetup& a, const LiveSetup& b) { return a.name < b.name; });
    return result;
}

bool UserGraph::startPlayer(const std::string& target, const std::vector<std::string>& positions,
                            uint32_t rate, std::string& error) {
    if (positions.empty() || positions.size() > SPA_AUDIO_MAX_CHANNELS) {
        error = "no channels to play into";
        return false;
    }
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Test",
        PW_KEY_NODE_NAME, "xolr4_identify", PW_KEY_NODE_DESCRIPTION, "xolr4 identify",
        PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    impl_->player = pw_stream_new(impl_->core, "xolr4 identify", props);
    if (impl_->player == nullptr) {
        error = std::string("could not create a playback stream: ") + std::strerror(errno);
        return false;
    }
    impl_->playerChannels = static_cast<uint32_t>(positions.size());
    pw_stream_add_listener(impl_->player, &impl_->playerListener, &kPlayerEvents, impl_.get());
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = impl_->playerChannels;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        info.position[i] = channelId(positions[i]);
    }
    uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    int res = pw_stream_connect(
        impl_->player, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    if (res < 0) {
        error = std::string("could not connect a playback stream: ") + std::strerror(-res);
        return false;
    }
    return true;
}

void UserGraph::queueSamples(const std::vector<float>& interleaved) {
    impl_->queue.insert(impl_->queue.end(), interleaved.begin(), interleaved.end());
}

std::size_t UserGraph::queuedFrames() const {
    return impl_->playerChannels == 0 ? 0 : impl_->queue.size() / impl_->playerChannels;
}

bool UserGraph::playerStreaming() const {
    return impl_->streaming;
}

void UserGraph::stopPlayer() {
    if (impl_->player != nullptr) {
        spa_hook_remove(&impl_->playerListener);
        pw_stream_destroy(impl_->player);
        impl_->player = nullptr;
        impl_->queue.clear();
        impl_->streaming = false;
    }
}

bool UserGraph::run(double seconds) {
    if (impl_->interrupted) {
        return false;
    }
    impl_->runFor(seconds);
    return !impl_->interrupted;
}

void UserGraph::catchInterrupts() {
    if (impl_->interruptSource == nullptr) {
        impl_->interruptSource =
            pw_loop_add_signal(impl_->rawLoop(), SIGINT, Impl::onSignal, impl_.get());
        impl_->terminateSource =
            pw_loop_add_signal(impl_->rawLoop(), SIGTERM, Impl::onSignal, impl_.get());
        impl_->hangUpSource =
            pw_loop_add_signal(impl_->rawLoop(), SIGHUP, Impl::onSignal, impl_.get());
        impl_->pipeSource =
            pw_loop_add_signal(impl_->rawLoop(), SIGPIPE, Impl::onSignal, impl_.get());
    }
}

void UserGraph::blockInterrupts() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigaddset(&mask, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

bool UserGraph::interrupted() const {
    return impl_->interrupted;
}

bool UserGraph::setControls(uint32_t nodeId, const std::vector<LiveControl>& values,
                            std::string& error) {
    if (values.empty()) {
        return true;
    }
    auto probe = std::make_unique<NodeProbe>();
    probe->proxy = static_cast<pw_node*>(
        pw_registry_bind(impl_->registry, nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (probe->proxy == nullptr) {
        error = "could not reach the set-up's node";
        return false;
    }
    pw_node_add_listener(probe->proxy, &probe->listener, &kNodeEvents, probe.get());

    std::vector<uint8_t> buffer(4096 + 256 * values.size());
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
    spa_pod_frame object;
    spa_pod_frame list;
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
    spa_pod_builder_push_struct(&builder, &list);
    for (const LiveControl& v : values) {
        spa_pod_builder_string(&builder, v.name.c_str());
        spa_pod_builder_float(&builder, v.value);
    }
    spa_pod_builder_pop(&builder, &list);
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &object));
    pw_node_set_param(probe->proxy, SPA_PARAM_Props, 0, pod);

    // The filter answers with an updated Props param once it took them.
    bool applied = false;
    double waited = 0.0;
    while (!applied && waited < kApplySeconds) {
        probe->haveParams = false;
        probe->controls.clear();
        pw_node_enum_params(probe->proxy, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
        if (!impl_->roundtrip()) {
            break;
        }
        if (probe->haveParams) {
            applied = std::all_of(values.begin(), values.end(), [&](const LiveControl& v) {
                return std::any_of(
                    probe->controls.begin(), probe->controls.end(),
                    [&](const LiveControl& c) { return c.name == v.name && c.value == v.value; });
            });
        }
        if (!applied) {
            impl_->runFor(kApplyPollSeconds);
            waited += kApplyPollSeconds;
        }
    }
    spa_hook_remove(&probe->listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(probe->proxy));
    if (!applied) {
        error = impl_->broken ? impl_->lastError
                              : "the set-up did not report the new values within 3 s";
    }
    return applied;
}

} // namespace xolr4::tool
