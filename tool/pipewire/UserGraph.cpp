/*
 * Inspects and drives the PipeWire graph the user is running, over one connection: it finds filter
 * set-ups with their controls, rates and links, changes those controls, and plays samples into a
 * node. The graph queries sync first, so that the registry is current. Where that shows too
 * little, they bind proxies whose callbacks fill probe structs, and sync again before reading
 * them. The player shares the connection and its main loop, so its audio moves only while that
 * loop is being run.
 */
#include "UserGraph.h"

#include "FileSystem.h"
#include "PipeWireConnection.h"
#include "StreamIo.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

// How long a set-up may take to report values it was sent: the filter runs
// in another process and answers when its loop gets to the request.
constexpr double kApplySeconds = 3.0;
// The pause between two requests for the values; with the limit above that makes about 150 tries.
constexpr double kApplyPollSeconds = 0.02;

// identify's bursts: played on the main loop, which queues them as it goes.
const StreamSpec kIdentifyStream{"xolr4_identify", "xolr4 identify", "Test", /*pinned=*/false,
                                 /*realtime=*/false};

// audio.position as a stream's properties carry it: "[ FL FR ]" as written
// in the file, or "FL,FR".
std::vector<std::string> splitPositions(const std::string& text) {
    std::vector<std::string> result;
    std::string word;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ',' || c == ' ' || c == '\t' || c == '"') {
            // A word is kept only when it holds something, so the run of separators in "[ FL FR ]"
            // gives no empty names and the result equals that of "FL,FR".
            if (!word.empty()) {
                result.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    // "FL,FR" ends without a separator, so its last name is still pending here.
    if (!word.empty()) {
        result.push_back(word);
    }
    return result;
}

// The `params` struct of a filter-chain Props object: string, value, ...
void readParams(const spa_pod* params, std::vector<LiveControl>& out) {
    // Names and values alternate in the struct. Values of any numeric type or bool are brought to
    // float, and the pairs read before a malformed entry are kept.
    spa_pod_parser parser;
    spa_pod_frame frame;
    spa_pod_parser_pod(&parser, params);
    if (spa_pod_parser_push_struct(&parser, &frame) < 0) {
        return;
    }
    while (true) {
        const char* name = nullptr;
        // Fails at the end of the struct, which is the normal way out, and also where something
        // other than a string stands in a name's place.
        if (spa_pod_parser_get_string(&parser, &name) < 0) {
            break;
        }
        float f = 0.0f;
        double d = 0.0;
        int32_t i = 0;
        bool b = false;
        LiveControl control{name, 0.0f};
        // A get that fails on the type leaves the parser where it was, so the same value can be
        // tried as the next type.
        if (spa_pod_parser_get_float(&parser, &f) >= 0) {
            control.value = f;
        } else if (spa_pod_parser_get_double(&parser, &d) >= 0) {
            control.value = static_cast<float>(d);
        } else if (spa_pod_parser_get_int(&parser, &i) >= 0) {
            control.value = static_cast<float>(i);
        } else if (spa_pod_parser_get_bool(&parser, &b) >= 0) {
            control.value = b ? 1.0f : 0.0f;
        } else {
            // A value of another type, such as a string, must still be stepped over; otherwise it
            // would be read as the next control's name.
            spa_pod* skipped = nullptr;
            if (spa_pod_parser_get_pod(&parser, &skipped) < 0) {
                break;
            }
            continue;
        }
        out.push_back(control);
    }
}

const char* stateName(pw_node_state state) {
    return pw_node_state_as_string(state);
}

// What one bound node reported: its info and the params asked for.
struct NodeProbe {
    BoundProxy bound;
    pw_node_state state = PW_NODE_STATE_SUSPENDED;
    // Tells a state that was reported from the default above; setups() writes "unknown" without
    // it.
    bool haveInfo = false;
    std::map<std::string, std::string> props; // the full set; the registry shows a few
    std::vector<LiveControl> controls;
    bool haveParams = false;
    bool haveFormat = false; // a raw audio Format, with or without its rate
    uint32_t rate = 0;

    pw_node* node() const { return bound.as<pw_node>(); }

    static void onInfo(void* data, const pw_node_info* info) {
        auto* self = static_cast<NodeProbe*>(data);
        self->state = info->state;
        self->haveInfo = true;
        // An info event can carry only what changed, so the properties are replaced only when
        // marked as changed; otherwise the earlier set stays.
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
            self->props = propertiesOf(info->props);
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
            // A node may list several Props objects, and one without this property has nothing to
            // read here.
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
                    // Set only once a NODE:SYMBOL control was seen. setups() takes it as the mark
                    // of a filter's sink, and setControls() as the sign that an answer with
                    // controls has come.
                    self->haveParams = true;
                }
            }
        } else if (id == SPA_PARAM_Format) {
            uint32_t mediaType = 0;
            uint32_t mediaSubtype = 0;
            if (spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
                mediaType == SPA_MEDIA_TYPE_audio && mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
                spa_audio_info_raw info{};
                // The rate may be absent from the Format; haveFormat is then true while rate stays
                // 0, and setups() looks for the rate elsewhere.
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
    BoundProxy bound;
    std::string args;

    static void onInfo(void* data, const pw_module_info* info) {
        // A module loaded without arguments leaves args empty, and moduleArgs() then leaves it
        // out.
        if (info->args != nullptr) {
            static_cast<ModuleProbe*>(data)->args = info->args;
        }
    }
};

// The table has static lifetime because a listener refers to it rather than copying it.
// Value-initialising it first leaves every callback not set here null.
const pw_module_events kModuleEvents = [] {
    pw_module_events e{};
    e.version = PW_VERSION_MODULE_EVENTS;
    e.info = ModuleProbe::onInfo;
    return e;
}();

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
    BoundProxy bound;
    uint32_t forcedRate = 0;
    uint32_t defaultRate = 0;

    static int onProperty(void* data, uint32_t subject, const char* key, const char* /*type*/,
                          const char* value) {
        auto* self = static_cast<ClockProbe*>(data);
        // The clock's settings are attached to the core's id; entries about other objects are
        // passed over. A null value means the key was removed, and the last rate read then stays.
        if (subject != PW_ID_CORE || key == nullptr || value == nullptr) {
            return 0;
        }
        // Text that is not a number gives 0, which setups() treats as no rate.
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

struct UserGraph::Impl {
    PipeWireConnection pw;
    std::unique_ptr<Player> player; // after pw: goes before the connection does
};

UserGraph::UserGraph(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
UserGraph::~UserGraph() = default;

// Returns a graph only after the daemon has answered a first sync; each failure gives nullptr with
// a message for the user in error.
std::unique_ptr<UserGraph> UserGraph::connect(std::string& error) {
    auto impl = std::make_unique<Impl>();
    switch (impl->pw.open(false)) {
    case PipeWireConnection::OpenFailure::None:
        break;
    case PipeWireConnection::OpenFailure::Loop:
        error = "could not create a PipeWire main loop";
        return nullptr;
    case PipeWireConnection::OpenFailure::Context:
        error = std::string("could not create a PipeWire context: ") + std::strerror(errno);
        return nullptr;
    case PipeWireConnection::OpenFailure::Core: {
        const std::string runtime = userRuntimeDir();
        const char* remote = std::getenv("PIPEWIRE_REMOTE");
        // Names the address that was tried: PIPEWIRE_REMOTE as it stands if set, else the default
        // socket, such as /run/user/1000/pipewire-0. Without a known runtime folder the variable's
        // name is shown in its place.
        error =
            std::string("PipeWire is not running (no daemon answers at ") +
            (remote != nullptr ? remote
                               : (runtime.empty() ? "$XDG_RUNTIME_DIR" : runtime) + "/pipewire-0") +
            "): start it first";
        return nullptr;
    }
    }
    if (!impl->pw.sync()) {
        // The connection may have no reason to give, as when no answer came, so there is a general
        // text to fall back on.
        error = impl->pw.failure().empty() ? "PipeWire did not answer" : impl->pw.failure();
        return nullptr;
    }
    return std::unique_ptr<UserGraph>(new UserGraph(std::move(impl)));
}

uint32_t UserGraph::cookie() const {
    return impl_->pw.cookie();
}

const std::string& UserGraph::daemonVersion() const {
    return impl_->pw.daemonVersion();
}

int UserGraph::daemonPid() const {
    // The daemon does not say its process id; the kernel tells who listens
    // on its socket (systemd's user manager where it activates the socket).
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    // An empty variable counts as unset. A value starting with a slash is a full path; any other
    // is a socket name inside the runtime folder found below.
    std::string path = remote != nullptr && remote[0] != '\0' ? remote : "pipewire-0";
    if (path[0] != '/') {
        // PipeWire's own variable for the runtime folder goes before the general one.
        const char* own = std::getenv("PIPEWIRE_RUNTIME_DIR");
        const std::string dir = own != nullptr ? own : userRuntimeDir();
        if (dir.empty()) {
            return 0;
        }
        path = dir + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well: on Linux sun_path has 108 bytes, so the longest path
    // accepted is 107.
    if (path.size() >= sizeof address.sun_path) {
        return 0;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    // Stays 0, meaning not known, when connecting or asking for the credentials fails; the socket
    // is closed either way.
    int pid = 0;
    // A short connection apart from libpipewire's own. Nothing is sent over it, since the
    // credentials are there as soon as it is connected.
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
    if (!impl_->pw.sync()) {
        return result;
    }
    std::vector<std::unique_ptr<ModuleProbe>> probes;
    for (const auto& [id, g] : impl_->pw.globals()) {
        if (g.type != PW_TYPE_INTERFACE_Module || g.prop(PW_KEY_MODULE_NAME) != moduleName) {
            continue;
        }
        // On the heap because the callbacks keep this address; moving the pointer into the vector
        // does not change it.
        auto probe = std::make_unique<ModuleProbe>();
        if (probe->bound.bind(impl_->pw, id, PW_TYPE_INTERFACE_Module, PW_VERSION_MODULE,
                              &kModuleEvents, probe.get())) {
            probes.push_back(std::move(probe));
        }
    }
    // The info events are delivered during this sync; until then the args of the probes are empty.
    impl_->pw.sync();
    for (const auto& probe : probes) {
        if (!probe->args.empty()) {
            result.push_back(probe->args);
        }
    }
    return result;
}

// False also when the daemon does not answer, so it does not prove that the node is absent.
bool UserGraph::hasNode(const std::string& nodeName) {
    if (!impl_->pw.sync()) {
        return false;
    }
    return impl_->pw.find(PW_TYPE_INTERFACE_Node, PW_KEY_NODE_NAME, nodeName).has_value();
}

std::vector<std::string> UserGraph::nodesLinkedInto(const std::string& nodeName) {
    std::vector<std::string> names;
    if (!impl_->pw.sync()) {
        return names;
    }
    for (const PipeWireConnection::Link& link : impl_->pw.links()) {
        const PipeWireConnection::Global* input = impl_->pw.global(link.inputNode);
        const PipeWireConnection::Global* output = impl_->pw.global(link.outputNode);
        // A link's end may have no entry in the registry, as when its node has just gone; such a
        // link is skipped.
        if (input == nullptr || output == nullptr || input->prop(PW_KEY_NODE_NAME) != nodeName) {
            continue;
        }
        std::string from = output->prop(PW_KEY_NODE_NAME);
        // Two nodes joined in stereo have a link for FL and one for FR, yet the source is to be
        // listed once.
        if (std::find(names.begin(), names.end(), from) == names.end()) {
            names.push_back(from);
        }
    }
    return names;
}

int UserGraph::sessionManagerPid() {
    if (!impl_->pw.sync()) {
        return 0;
    }
    const auto id = impl_->pw.find(PW_TYPE_INTERFACE_Client, PW_KEY_APP_NAME, "WirePlumber");
    if (id) {
        // A client without the pid property gives an empty string, which atoi turns into 0, the
        // same value as for no session manager.
        return std::atoi(impl_->pw.global(*id)->prop(PW_KEY_SEC_PID).c_str());
    }
    // PipeWire 1.x leaves application.name out of a client's registry
    // properties and keeps its pid: the session manager is then the client
    // whose process is wireplumber.
    for (const auto& [clientId, g] : impl_->pw.globals()) {
        if (g.type != PW_TYPE_INTERFACE_Client) {
            continue;
        }
        const int pid = std::atoi(g.prop(PW_KEY_SEC_PID).c_str());
        std::string comm;
        std::string ignored;
        // The kernel ends comm with a newline, so the comparison includes it. A process that ended
        // in the meantime cannot be read and is passed over like any other.
        if (pid > 0 && readWholeFile("/proc/" + std::to_string(pid) + "/comm", comm, ignored) &&
            comm == "wireplumber\n") {
            return pid;
        }
    }
    return 0;
}

// Works in rounds, each closed by a sync: the registry, then the nodes' full properties, then
// params and clock. Only after the last are sinks paired with their playback streams. The list is
// empty both without set-ups and without an answer.
std::vector<LiveSetup> UserGraph::setups() {
    std::vector<LiveSetup> result;
    if (!impl_->pw.sync()) {
        return result;
    }
    // The registry shows a few of a node's properties; the link group that
    // pairs a filter's two streams is in the full set its info carries.
    std::map<uint32_t, std::unique_ptr<NodeProbe>> probes;
    for (const auto& [id, g] : impl_->pw.globals()) {
        if (g.type != PW_TYPE_INTERFACE_Node) {
            continue;
        }
        // Held by pointer so that the address given to the callbacks stays valid once the map owns
        // the probe.
        auto probe = std::make_unique<NodeProbe>();
        if (probe->bound.bind(impl_->pw, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &kNodeEvents,
                              probe.get())) {
            probes[id] = std::move(probe);
        }
    }
    // The link groups tested below are known only after this sync has brought in the nodes' info.
    impl_->pw.sync();
    // Every filter-chain stream is in a link group; the sink is the one of
    // the pair with the graph's controls.
    ClockProbe clock;
    // Without this metadata both clock rates stay 0 and settle nothing below. Its properties
    // arrive with the sync that also collects the params.
    if (const auto settings =
            impl_->pw.find(PW_TYPE_INTERFACE_Metadata, PW_KEY_METADATA_NAME, "settings")) {
        clock.bound.bind(impl_->pw, *settings, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA,
                         &kClockEvents, &clock);
    }
    // Every node's Format too: a sink's rate may be only its peer's.
    for (auto& [id, probe] : probes) {
        // Props is asked only of nodes in a link group, so an ordinary sink or application stream
        // gets no controls and drops out of the next loop.
        if (!property(probe->props, PW_KEY_NODE_LINK_GROUP).empty()) {
            pw_node_enum_params(probe->node(), 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
        }
        pw_node_enum_params(probe->node(), 0, SPA_PARAM_Format, 0, UINT32_MAX, nullptr);
    }
    impl_->pw.sync();
    for (auto& [id, probe] : probes) {
        // The playback half of a pair is passed over here; it is reached through its sink's link
        // group.
        if (!probe->haveParams) {
            continue;
        }
        const std::map<std::string, std::string>& props = probe->props;
        LiveSetup setup;
        if (!readRunningSink(props, probe->controls, setup)) {
            continue;
        }
        setup.nodeId = id;
        setup.serial = std::strtoull(property(props, PW_KEY_OBJECT_SERIAL).c_str(), nullptr, 10);
        setup.state = probe->haveInfo ? stateName(probe->state) : "unknown";
        setup.rate = probe->rate;
        setup.inputPositions = splitPositions(property(props, SPA_KEY_AUDIO_POSITION));
        // Not empty in practice, since a node has controls only if it had a link group when Props
        // was asked. Nodes without a group therefore do not match below.
        std::string group = property(props, PW_KEY_NODE_LINK_GROUP);
        // 0.3.65 keeps a negotiated rate in an idle stream's Format; 1.4
        // leaves it out (the stream follows its graph), so the rate is
        // found elsewhere (below).
        uint32_t playbackRate = 0;
        uint32_t peerRate = 0;
        for (const auto& [otherId, other] : probes) {
            // The sink itself carries the same group and must not be taken for its own partner.
            if (otherId == id || property(other->props, PW_KEY_NODE_LINK_GROUP) != group) {
                continue;
            }
            readRunningPlayback(other->props, setup);
            playbackRate = other->rate;
            for (const std::string& position :
                 splitPositions(property(other->props, SPA_KEY_AUDIO_POSITION))) {
                setup.outputs.push_back(LiveOutput{position, {}});
            }
            // Where each output port is linked: port -> link -> peer port.
            for (const auto& [portId, port] : impl_->pw.globals()) {
                // Registry properties are text, so the node id is compared as a string. Only
                // output ports count, as these feed what comes after the set-up.
                if (port.type != PW_TYPE_INTERFACE_Port ||
                    property(port.props, PW_KEY_NODE_ID) != std::to_string(otherId) ||
                    property(port.props, PW_KEY_PORT_DIRECTION) != "out") {
                    continue;
                }
                std::string channel = property(port.props, PW_KEY_AUDIO_CHANNEL);
                auto out = std::find_if(setup.outputs.begin(), setup.outputs.end(),
                                        [&](const LiveOutput& o) { return o.position == channel; });
                // A port whose channel is not among the stream's positions has no output to be
                // listed under.
                if (out == setup.outputs.end()) {
                    continue;
                }
                // One port can feed several others, so every link from it is noted, as node and
                // port: a port playback_FL of a node named speakers becomes
                // "speakers:playback_FL".
                for (const PipeWireConnection::Link& link : impl_->pw.links()) {
                    if (link.outputPort != portId) {
                        continue;
                    }
                    const uint32_t peerNode = link.inputNode;
                    const PipeWireConnection::Global* pn = impl_->pw.global(peerNode);
                    const PipeWireConnection::Global* pp = impl_->pw.global(link.inputPort);
                    if (pn != nullptr && pp != nullptr) {
                        out->linkedTo.push_back(pn->prop(PW_KEY_NODE_NAME) + ":" +
                                                pp->prop(PW_KEY_PORT_NAME));
                    }
                    auto peer = probes.find(peerNode);
                    // The first linked peer that states a rate supplies it; one without a rate
                    // leaves the search open for the next link.
                    if (peer != probes.end() && peerRate == 0) {
                        peerRate = peer->second->rate;
                    }
                }
            }
            // The first other member of the group is taken as the playback stream; going on would
            // append a further member's outputs to this set-up.
            break;
        }
        // The playback stream's, else the graph's: the rate forced, else
        // what the stream feeds runs at, else the default clock; only for a
        // stream that has a format or runs, as a suspended one without a
        // format has no rate.
        const bool formatted = probe->haveFormat || probe->state == PW_NODE_STATE_IDLE ||
                               probe->state == PW_NODE_STATE_RUNNING;
        if (setup.rate == 0 && formatted) {
            // A rate in the sink's own Format has already won. Otherwise, with none from the
            // playback stream, none forced, a peer at 48000 and a default of 44100, the result is
            // 48000; with no peer rate either it is 44100.
            setup.rate = playbackRate != 0       ? playbackRate
                         : clock.forcedRate != 0 ? clock.forcedRate
                         : peerRate != 0         ? peerRate
                                                 : clock.defaultRate;
        }
        result.push_back(std::move(setup));
    }
    // The probes were walked in order of node id, which depends on when nodes were created;
    // sorting by name gives callers a steadier order.
    std::sort(result.begin(), result.end(),
              [](const LiveSetup& a, const LiveSetup& b) { return a.name < b.name; });
    return result;
}

// The player starts with no frames and plays silence until queueSamples() brings some. Its quantum
// of 0 turns off the counting of irregular cycles. A player already there is replaced.
bool UserGraph::startPlayer(const std::string& target, const std::vector<std::string>& positions,
                            uint32_t rate, std::string& error) {
    // An empty list has to stop here because Player divides by its channel count.
    if (positions.empty() || positions.size() > SPA_AUDIO_MAX_CHANNELS) {
        error = "no channels to play into";
        return false;
    }
    impl_->player = std::make_unique<Player>(kIdentifyStream, std::vector<float>{},
                                             static_cast<int>(positions.size()), 0);
    if (!impl_->player->start(impl_->pw, target, positions, static_cast<int>(rate), error)) {
        // Dropped on failure, so that the methods below act as if no player had been started.
        impl_->player.reset();
        return false;
    }
    return true;
}

// Samples must be interleaved in the order of the positions given to startPlayer(); without a
// player they are discarded.
void UserGraph::queueSamples(const std::vector<float>& interleaved) {
    if (impl_->player != nullptr) {
        impl_->player->queue(interleaved);
    }
}

// Reaching 0 means that all frames were handed to PipeWire, not that they have been heard.
std::size_t UserGraph::queuedFrames() const {
    return impl_->player != nullptr ? impl_->player->queuedFrames() : 0;
}

bool UserGraph::playerStreaming() const {
    return impl_->player != nullptr && impl_->player->streaming();
}

// The player's destructor disconnects the stream, so frames still queued are not played.
void UserGraph::stopPlayer() {
    impl_->player.reset();
}

// The player's process callback runs on this loop, so playback advances only while the loop runs.
bool UserGraph::run(double seconds) {
    return impl_->pw.run(seconds);
}

void UserGraph::catchInterrupts() {
    impl_->pw.catchInterrupts();
}

void UserGraph::blockInterrupts() {
    PipeWireConnection::blockInterrupts();
}

bool UserGraph::interrupted() const {
    return impl_->pw.interrupted();
}

// Sends all values in one Props param and then asks for the node's Props until each value is
// reported back. True means that the filter confirmed them, not merely that they were sent.
bool UserGraph::setControls(uint32_t nodeId, const std::vector<LiveControl>& values,
                            std::string& error) {
    // No values count as success without contacting the node; otherwise the wait below would have
    // nothing to confirm.
    if (values.empty()) {
        return true;
    }
    auto probe = std::make_unique<NodeProbe>();
    if (!probe->bound.bind(impl_->pw, nodeId, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &kNodeEvents,
                           probe.get())) {
        error = "could not reach the set-up's node";
        return false;
    }

    // Room is reckoned per control: a name of 20 characters takes 32 bytes with its header and
    // padding and its float 16, so 48 of the 256. Ten controls give a buffer of 4096 + 2560 = 6656
    // bytes.
    std::vector<uint8_t> buffer(4096 + 256 * values.size());
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), static_cast<uint32_t>(buffer.size()));
    spa_pod_frame object;
    spa_pod_frame list;
    // Builds the layout that readParams() takes apart: a Props object whose params property holds
    // a struct of alternating names and values.
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
    spa_pod_builder_push_struct(&builder, &list);
    for (const LiveControl& v : values) {
        spa_pod_builder_string(&builder, v.name.c_str());
        spa_pod_builder_float(&builder, v.value);
    }
    // Frames close from the inside out, as each pop settles the size of its container; the outer
    // one returns the finished object, which lies inside buffer.
    spa_pod_builder_pop(&builder, &list);
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &object));
    pw_node_set_param(probe->node(), SPA_PARAM_Props, 0, pod);

    // The filter answers with an updated Props param once it took them.
    bool applied = false;
    double waited = 0.0;
    while (!applied && waited < kApplySeconds) {
        // Cleared before each request, so that only the answer to this one is judged and not
        // values left from the previous round.
        probe->haveParams = false;
        probe->controls.clear();
        pw_node_enum_params(probe->node(), 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
        // A failed sync ends the wait at once, since further requests would get no answer.
        if (!impl_->pw.sync()) {
            break;
        }
        if (probe->haveParams) {
            // Each value sent must come back under its name and exactly equal. Other controls of
            // the node do not matter, but one value reported differently, say limited by the
            // filter, keeps the whole set unconfirmed until time runs out.
            applied = std::all_of(values.begin(), values.end(), [&](const LiveControl& v) {
                return std::any_of(
                    probe->controls.begin(), probe->controls.end(),
                    [&](const LiveControl& c) { return c.name == v.name && c.value == v.value; });
            });
        }
        if (!applied) {
            impl_->pw.runFor(kApplyPollSeconds);
            // Counts only the pauses, not the time the syncs take, so the real wait can be
            // somewhat longer than the limit.
            waited += kApplyPollSeconds;
        }
    }
    probe.reset();
    if (!applied) {
        // A lost connection is told apart from a filter that is reachable but did not confirm in
        // time.
        error = impl_->pw.broken() ? impl_->pw.failure()
                                   : "the set-up did not report the new values within 3 s";
    }
    return applied;
}

} // namespace xolr4::tool
