/*
 * Holds one client connection to the PipeWire daemon, whose events are handled only while a call
 * turns the loop. open() builds loop, context, core and registry; the callbacks then store what
 * arrives in the shared State and quit the loop when a wait is over. The getters just read that
 * State, so after open() they have nothing to show until sync() or another turn of the loop.
 * blockInterrupts() belongs before the library starts threads, and catchInterrupts() after open().
 * A BoundProxy has to be destroyed before the connection closes, because its proxy belongs to the
 * core.
 */
#include "PipeWireConnection.h"

#include <pipewire/pipewire.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace xolr4::tool {

namespace {

// How long any one exchange with the daemon may take before the command
// gives up on it; a daemon that answers at all answers in milliseconds.
constexpr double kSyncSeconds = 5.0;

// Blocking and catching share this list so that they agree: a signal blocked but not watched would
// wait unseen, and one watched but left unblocked in some thread could still end the process.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

} // namespace

// A null dictionary gives no properties, and items with a null key or value are skipped because no
// string can be made from a null pointer.
Properties propertiesOf(const spa_dict* dict) {
    Properties result;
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

// A missing key and an empty value look the same to the caller.
std::string property(const Properties& props, const std::string& key) {
    const auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

// The callbacks receive this object's address as `data`, and the library keeps pointers to the
// hooks and event tables in it, so it must stay in place while the listeners are attached. The
// unique_ptr sees to that.
struct PipeWireConnection::State {
    pw_main_loop* mainLoop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_source* timer = nullptr;
    bool entered = false;
    bool interruptsCaught = false;
    spa_hook coreListener{};
    spa_hook registryListener{};
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    std::map<uint32_t, Global> globals;
    uint32_t cookie = 0;
    std::string daemonVersion;
    std::string coreError;
    // Why the connection ended or the last sync() gave up, while coreError keeps the first error
    // the daemon reported about any object.
    std::string failure;
    // Never reset: once the core has failed, sync() refuses at once.
    bool broken = false;
    int waitingSeq = -1;
    bool synced = false;
    bool timedOut = false;
    bool interrupted = false;

    pw_loop* loop() const { return pw_main_loop_get_loop(mainLoop); }
    void quit() { pw_main_loop_quit(mainLoop); }

    static void onTimer(void* data, uint64_t /*expirations*/) {
        auto* self = static_cast<State*>(data);
        self->timedOut = true;
        self->quit();
    }

    // Runs as an ordinary callback of the loop, not inside a signal handler, so it may call into
    // the library. The flag stays set for good.
    static void onSignal(void* data, int /*signal*/) {
        auto* self = static_cast<State*>(data);
        self->interrupted = true;
        self->quit();
    }

    static void onCoreInfo(void* data, const pw_core_info* info) {
        auto* self = static_cast<State*>(data);
        self->cookie = info->cookie;
        if (info->version != nullptr) {
            self->daemonVersion = info->version;
        }
    }

    static void onCoreDone(void* data, uint32_t id, int seq) {
        auto* self = static_cast<State*>(data);
        // The number has to match as well: if sync 5 timed out and 6 is awaited, a late answer to
        // 5 must not end the wait.
        if (id == PW_ID_CORE && seq == self->waitingSeq) {
            self->synced = true;
            self->quit();
        }
    }

    // An error about the core itself ends the connection; one about another
    // object is a request the daemon refused, kept for the owner to report.
    static void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
        auto* self = static_cast<State*>(data);
        // Only the first error is kept. `res` is a negative errno, so -2 is worded by strerror(2).
        if (self->coreError.empty()) {
            self->coreError = "object " + std::to_string(id) + ": " +
                              (message != nullptr ? message : "") + " (" + std::strerror(-res) +
                              ")";
        }
        if (id == PW_ID_CORE) {
            self->broken = true;
            self->failure = std::string("PipeWire closed the connection: ") +
                            (message != nullptr ? message : std::strerror(-res));
            self->quit();
        }
    }

    static void onGlobal(void* data, uint32_t id, uint32_t /*permissions*/, const char* type,
                         uint32_t /*version*/, const spa_dict* props) {
        static_cast<State*>(data)->globals[id] =
            Global{type != nullptr ? type : "", propertiesOf(props)};
    }

    // The daemon hands out ids again, so an entry left behind could be taken for a different
    // object.
    static void onGlobalRemove(void* data, uint32_t id) {
        static_cast<State*>(data)->globals.erase(id);
    }
};

PipeWireConnection::PipeWireConnection() : state_(std::make_unique<State>()) {
    pw_init(nullptr, nullptr);
}

PipeWireConnection::~PipeWireConnection() {
    close();
}

// On a failure, what was made so far stays in the State, and close() frees it by its null checks.
PipeWireConnection::OpenFailure PipeWireConnection::open(bool turnedByHand) {
    State& s = *state_;
    s.mainLoop = pw_main_loop_new(nullptr);
    if (s.mainLoop == nullptr) {
        return OpenFailure::Loop;
    }
    // pw_main_loop_run() enters and leaves the loop by itself; iterate() does not, so a caller who
    // turns the loop by hand needs it entered once here.
    if (turnedByHand) {
        pw_loop_enter(s.loop());
        s.entered = true;
    }
    s.timer = pw_loop_add_timer(s.loop(), State::onTimer, &s);
    // No configuration file of its own: the command needs only the native
    // protocol, which the stock client.conf loads.
    s.context = pw_context_new(s.loop(), nullptr, 0);
    if (s.context == nullptr) {
        return OpenFailure::Context;
    }
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (s.core == nullptr) {
        return OpenFailure::Core;
    }
    s.coreEvents.version = PW_VERSION_CORE_EVENTS;
    s.coreEvents.info = State::onCoreInfo;
    s.coreEvents.done = State::onCoreDone;
    s.coreEvents.error = State::onCoreError;
    // Nothing is read from the daemon before the loop turns, so no event is lost before the
    // listeners are attached.
    pw_core_add_listener(s.core, &s.coreListener, &s.coreEvents, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    s.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    s.registryEvents.global = State::onGlobal;
    s.registryEvents.global_remove = State::onGlobalRemove;
    pw_registry_add_listener(s.registry, &s.registryListener, &s.registryEvents, &s);
    return OpenFailure::None;
}

// Takes things down in the reverse order of open(), each hook before its proxy so that no callback
// runs during the teardown. The pointers are nulled, which makes a second call, such as the
// destructor's, harmless. Globals and error texts stay readable.
void PipeWireConnection::close() {
    State& s = *state_;
    if (s.registry != nullptr) {
        spa_hook_remove(&s.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
        s.registry = nullptr;
    }
    if (s.core != nullptr) {
        spa_hook_remove(&s.coreListener);
        pw_core_disconnect(s.core);
        s.core = nullptr;
    }
    if (s.context != nullptr) {
        pw_context_destroy(s.context);
        s.context = nullptr;
    }
    if (s.mainLoop != nullptr) {
        if (s.entered) {
            pw_loop_leave(s.loop());
        }
        pw_main_loop_destroy(s.mainLoop);
        s.mainLoop = nullptr;
    }
}

pw_core* PipeWireConnection::core() const {
    return state_->core;
}

pw_loop* PipeWireConnection::loop() const {
    return state_->mainLoop != nullptr ? state_->loop() : nullptr;
}

pw_registry* PipeWireConnection::registry() const {
    return state_->registry;
}

const std::map<uint32_t, PipeWireConnection::Global>& PipeWireConnection::globals() const {
    return state_->globals;
}

// The pointer holds until the object is removed, which can happen whenever the loop turns.
const PipeWireConnection::Global* PipeWireConnection::global(uint32_t id) const {
    const auto it = state_->globals.find(id);
    return it == state_->globals.end() ? nullptr : &it->second;
}

std::vector<PipeWireConnection::Link> PipeWireConnection::links() const {
    // Link ends are given as decimal text: "42" becomes 42, and text without a number becomes 0.
    const auto id = [](const Global& g, const char* key) {
        return static_cast<uint32_t>(std::strtoul(g.prop(key).c_str(), nullptr, 10));
    };
    std::vector<Link> result;
    for (const auto& [linkId, g] : state_->globals) {
        if (g.type == PW_TYPE_INTERFACE_Link) {
            result.push_back(Link{id(g, PW_KEY_LINK_OUTPUT_NODE), id(g, PW_KEY_LINK_OUTPUT_PORT),
                                  id(g, PW_KEY_LINK_INPUT_NODE), id(g, PW_KEY_LINK_INPUT_PORT)});
        }
    }
    return result;
}

// The map is ordered by id, so among several matches the lowest id wins.
std::optional<uint32_t> PipeWireConnection::find(const char* type, const char* key,
                                                 const std::string& value) const {
    for (const auto& [id, g] : state_->globals) {
        if (g.type == type && g.prop(key) == value) {
            return id;
        }
    }
    return std::nullopt;
}

// Stays 0 until the core's info event has been read.
uint32_t PipeWireConnection::cookie() const {
    return state_->cookie;
}

const std::string& PipeWireConnection::daemonVersion() const {
    return state_->daemonVersion;
}

const std::string& PipeWireConnection::coreError() const {
    return state_->coreError;
}

bool PipeWireConnection::broken() const {
    return state_->broken;
}

const std::string& PipeWireConnection::failure() const {
    return state_->failure;
}

// False means only that the time ran out. A signal, an error or an awaited answer also ends the
// run and gives true, so the caller checks its own flag. `seconds` must be above 0, since a zero
// time disarms the timer and the loop would run until something else quits it.
bool PipeWireConnection::runFor(double seconds) {
    State& s = *state_;
    timespec value{};
    value.tv_sec = static_cast<time_t>(seconds);
    // The fraction becomes nanoseconds: 1.5 gives 1 s and 500,000,000 ns.
    value.tv_nsec = static_cast<long>((seconds - static_cast<double>(value.tv_sec)) * 1e9);
    s.timedOut = false;
    pw_loop_update_timer(s.loop(), s.timer, &value, nullptr, false);
    pw_main_loop_run(s.mainLoop);
    // A zero time disarms the timer; left armed after an early end, it would cut a later run
    // short.
    timespec off{};
    pw_loop_update_timer(s.loop(), s.timer, &off, nullptr, false);
    return !s.timedOut;
}

bool PipeWireConnection::sync() {
    State& s = *state_;
    if (s.broken) {
        return false;
    }
    s.synced = false;
    // The daemon handles requests in order, so the answer to this one means that those sent
    // earlier have been dealt with.
    s.waitingSeq = pw_core_sync(s.core, PW_ID_CORE, 0);
    // A signal quits the loop without an answer. The wait then goes on with a fresh 5 s, so the
    // exchange is completed and the caller finds the signal through interrupted().
    while (!s.synced && !s.broken) {
        if (!runFor(kSyncSeconds)) {
            s.failure = "PipeWire did not answer within 5 s";
            return false;
        }
    }
    return s.synced && !s.broken;
}

bool PipeWireConnection::run(double seconds) {
    // A signal read during an earlier sync() has already used up its quit(), so without this test
    // the run would last its full time.
    if (state_->interrupted) {
        return false;
    }
    runFor(seconds);
    return !state_->interrupted;
}

// Needs open() with turnedByHand. The timer is not armed here, so timeoutMs alone limits the wait.
void PipeWireConnection::iterate(int timeoutMs) {
    pw_loop_iterate(state_->loop(), timeoutMs);
}

void PipeWireConnection::catchInterrupts() {
    State& s = *state_;
    // A second call must not add a second source for the same signal. One that came after
    // blockInterrupts() is still pending and is read at the next turn of the loop.
    if (!s.interruptsCaught) {
        for (int signal : kInterrupts) {
            pw_loop_add_signal(s.loop(), signal, State::onSignal, &s);
        }
        s.interruptsCaught = true;
    }
}

bool PipeWireConnection::interrupted() const {
    return state_->interrupted;
}

// Affects the calling thread and the threads it starts later, which inherit the mask; threads
// already running keep theirs.
void PipeWireConnection::blockInterrupts() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : kInterrupts) {
        sigaddset(&mask, signal);
    }
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

BoundProxy::BoundProxy() : listener_(std::make_unique<spa_hook>()) {}

BoundProxy::~BoundProxy() {
    if (proxy_ != nullptr) {
        // The hook goes first, so that destroying the proxy sends no event to `data`.
        spa_hook_remove(listener_.get());
        pw_proxy_destroy(proxy_);
    }
}

// Call it once per object, as proxy_ is overwritten. `events` and `data` must outlive the proxy.
// True means only that the request was made: a refusal by the daemon comes later, as a core error.
bool BoundProxy::bind(PipeWireConnection& pw, uint32_t id, const char* type, uint32_t version,
                      const void* events, void* data) {
    proxy_ = static_cast<pw_proxy*>(pw_registry_bind(pw.registry(), id, type, version, 0));
    if (proxy_ == nullptr) {
        return false;
    }
    pw_proxy_add_object_listener(proxy_, listener_.get(), events, data);
    return true;
}

} // namespace xolr4::tool
