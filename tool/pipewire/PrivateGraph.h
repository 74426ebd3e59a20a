#pragma once

// This process's own view of the private PipeWire that `try` runs, through
// libpipewire: a main loop the caller turns (iterate), the core, and the
// registry's globals kept up to date with their properties, so that
// readiness is polled from the graph itself (a node, a port, a link, a
// metadata object appearing) rather than from another program's output.

#include <map>
#include <string>
#include <vector>

struct pw_main_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_proxy;
struct pw_loop;
struct spa_dict;

namespace xolr4::tool {

class PrivateGraph {
public:
    struct Global {
        std::string type; // e.g. PipeWire:Interface:Node
        std::map<std::string, std::string> props;
        std::string prop(const std::string& key) const;
    };

    PrivateGraph();
    ~PrivateGraph();
    PrivateGraph(const PrivateGraph&) = delete;
    PrivateGraph& operator=(const PrivateGraph&) = delete;

    // Connects to the daemon that this process's environment names.
    bool connect(std::string& error);
    // Runs what the loop has to do, waiting at most timeoutMs for it.
    void iterate(int timeoutMs);

    // The id of the node of this name, or -1.
    int nodeId(const std::string& name) const;
    // Links from ports of node `from` to ports of node `to`.
    int linkCount(int from, int to) const;
    // Links into ports of node `to`, from anywhere.
    int linksInto(int to) const;
    bool hasMetadata(const std::string& name) const;
    // The first error the daemon sent this client ("" when none).
    const std::string& coreError() const { return coreError_; }

    // A null sink (a device that swallows what it is sent, with a monitor of
    // it) standing in for the DAC: its name and channel positions as given.
    bool createNullSink(const std::string& name, const std::vector<std::string>& positions,
                        int rate, std::string& error);

    pw_core* core() const { return core_; }
    pw_loop* loop() const;

private:
    static void onGlobal(void* data, unsigned id, unsigned permissions, const char* type,
                         unsigned version, const spa_dict* props);
    static void onGlobalRemove(void* data, unsigned id);
    static void onCoreError(void* data, unsigned id, int seq, int res, const char* message);

    pw_main_loop* mainLoop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    std::vector<pw_proxy*> createdObjects_;
    std::map<unsigned, Global> globals_;
    std::string coreError_;
    // libpipewire's listener records; opaque here so that its headers stay
    // out of the callers.
    struct Hooks;
    Hooks* hooks_;
};

} // namespace xolr4::tool
