#pragma once

// One connection to a PipeWire daemon through libpipewire, under both the
// user's graph and the private session's: the main loop, context and core,
// the registry's globals kept up to date with their properties, what the
// daemon refused, a wait until it has answered everything asked so far, and
// the loop run for a time or turned by hand.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_core;
struct pw_proxy;
struct pw_loop;
struct pw_registry;
struct spa_dict;
struct spa_hook;

namespace xolr4::tool {

// Properties as PipeWire hands them over, copied: a global's, a node's info.
using Properties = std::map<std::string, std::string>;
Properties propertiesOf(const spa_dict* dict);
// The value of `key`, "" when there is none.
std::string property(const Properties& props, const std::string& key);

class PipeWireConnection {
public:
    struct Global {
        std::string type; // e.g. PipeWire:Interface:Node
        Properties props;
        std::string prop(const std::string& key) const { return property(props, key); }
    };

    // Which step of open() failed (errno says why), for the owner to word.
    enum class OpenFailure { None, Loop, Context, Core };

    PipeWireConnection();
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Connects to the daemon this process's environment names. With
    // `turnedByHand` the loop is entered here for the owner to turn with
    // iterate() from this thread; otherwise sync() and run() turn it.
    OpenFailure open(bool turnedByHand);
    // Disconnects and frees everything open() made; done again is nothing.
    void close();

    pw_core* core() const;
    pw_loop* loop() const;
    pw_registry* registry() const;

    // A link of the graph, from an output port of one node into an input
    // port of another (0 for an end the registry did not name).
    struct Link {
        uint32_t outputNode = 0;
        uint32_t outputPort = 0;
        uint32_t inputNode = 0;
        uint32_t inputPort = 0;
    };

    // Every global the daemon announced and has not removed, by id.
    const std::map<uint32_t, Global>& globals() const;
    // The global of that id; null when there is none.
    const Global* global(uint32_t id) const;
    std::vector<Link> links() const;
    // The first global of that type whose property `key` is `value`.
    std::optional<uint32_t> find(const char* type, const char* key, const std::string& value) const;

    // The daemon's random cookie, new on every start, and its version, from
    // its core info.
    uint32_t cookie() const;
    const std::string& daemonVersion() const;

    // The first error the daemon sent about any object ("" when none).
    const std::string& coreError() const;
    // Whether the daemon closed the connection.
    bool broken() const;
    // Why the connection or the last wait for the daemon failed, in one
    // sentence ("" when nothing did).
    const std::string& failure() const;

    // Waits until the daemon has answered everything asked before; false
    // when the connection is broken or the daemon took longer than 5 s.
    bool sync();
    // Runs the loop until the time is up or something quits it (an
    // interrupt, the connection breaking); false on the time.
    bool runFor(double seconds);
    // Runs the loop for this long; false when an interrupt came, now or
    // before.
    bool run(double seconds);
    // Runs what the loop has to do, waiting at most timeoutMs for it; for a
    // loop turned by hand.
    void iterate(int timeoutMs);

    // From here on SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGPIPE
    // (the reader of the output went) are read by the loop and end a run().
    void catchInterrupts();
    bool interrupted() const;
    // Must come before open(): blocks those signals in this thread and so in
    // the threads libpipewire starts, which would otherwise take them and
    // end the process before catchInterrupts() sees them. A write to a
    // closed pipe then fails with EPIPE instead of ending the process.
    static void blockInterrupts();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A global bound for its events (a node's info and params, a module's
// arguments, a metadata object's properties): the proxy and its listener
// are let go together.
class BoundProxy {
public:
    BoundProxy();
    ~BoundProxy();
    BoundProxy(const BoundProxy&) = delete;
    BoundProxy& operator=(const BoundProxy&) = delete;

    // Binds global `id` of `type`; its events (a pw_node_events, ...) go to
    // `data`. False when the daemon has no such global to bind.
    bool bind(PipeWireConnection& pw, uint32_t id, const char* type, uint32_t version,
              const void* events, void* data);
    bool bound() const { return proxy_ != nullptr; }
    // The proxy as its interface's type (pw_node, pw_metadata, ...).
    template <typename Interface>
    Interface* as() const {
        return reinterpret_cast<Interface*>(proxy_);
    }

private:
    pw_proxy* proxy_ = nullptr;
    std::unique_ptr<spa_hook> listener_;
};

} // namespace xolr4::tool
