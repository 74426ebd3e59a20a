#pragma once

// The command's one connection to the user's running PipeWire, through
// libpipewire (a PipeWireConnection): which xolr4 set-ups run there, the
// control values in force on each, and setting them. Nothing here reads
// another program's output.
//
// A set-up is found by what PipeWire's filter-chain shows of it: its
// capture stream (the sink) carries a Props param whose `params` list holds
// "INSTANCE:SYMBOL" value pairs for every control of the graph's nodes; an
// instance with all seven of the plugin's symbols is an xolr4 instance. The
// playback stream is the node of the same node.link-group.

#include "LiveSetup.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xolr4::tool {

class UserGraph {
public:
    ~UserGraph();
    UserGraph(const UserGraph&) = delete;
    UserGraph& operator=(const UserGraph&) = delete;

    // Connects to the PipeWire that PIPEWIRE_REMOTE or XDG_RUNTIME_DIR name.
    // On failure returns null and says why in `error`, one sentence.
    static std::unique_ptr<UserGraph> connect(std::string& error);

    // Every xolr4 set-up running now, with its values in force.
    std::vector<LiveSetup> setups();

    // The arguments of every module of that name the daemon runs, as the
    // daemon took them from its configuration (the text of the args block).
    std::vector<std::string> moduleArgs(const std::string& moduleName);

    // Whether a node of that node.name exists now, whatever it is.
    bool hasNode(const std::string& nodeName);

    // The node.name of every node linked into an input port of the nodes of
    // that node.name, once each.
    std::vector<std::string> nodesLinkedInto(const std::string& nodeName);

    // The process id of the session manager (WirePlumber) as the daemon
    // knows its connection; 0 when none is connected.
    int sessionManagerPid();

    // Sends every value in one Props update (the plugin takes them in the
    // same cycle) and waits until the node reports them in force. False,
    // with `error` set, when the node is gone or did not take them.
    bool setControls(uint32_t nodeId, const std::vector<LiveControl>& values, std::string& error);

    // The daemon's random cookie, new on every start: tells a restarted
    // PipeWire from the one seen before, whose object ids and serials it
    // may reuse.
    uint32_t cookie() const;
    // The daemon's own version ("1.4.2"), from its core info.
    const std::string& daemonVersion() const;
    // The process id of what listens on the daemon's socket: the daemon, or
    // systemd's user manager where it activates the socket; 0 when unknown.
    int daemonPid() const;

    // A playback stream into the node named `target`, one channel per
    // position, at `rate`: what `identify` plays its bursts through. It
    // plays silence until samples are queued, and the loop must run (run())
    // for it to play.
    bool startPlayer(const std::string& target, const std::vector<std::string>& positions,
                     uint32_t rate, std::string& error);
    // Appends interleaved frames, one float per position.
    void queueSamples(const std::vector<float>& interleaved);
    // Frames queued and not yet handed to PipeWire.
    std::size_t queuedFrames() const;
    // Whether the stream's node is linked and PipeWire takes samples from it.
    bool playerStreaming() const;
    void stopPlayer();

    // Runs the loop for this long (the player plays meanwhile); false when
    // SIGINT, SIGTERM, SIGHUP (the terminal closed) or SIGPIPE (the reader
    // of the output went) came, which from catchInterrupts() on end the wait.
    bool run(double seconds);
    void catchInterrupts();
    // Must come before connect(): blocks those signals in this thread and so
    // in the threads libpipewire starts, which would otherwise take them and
    // end the process before catchInterrupts() sees them. A write to a closed
    // pipe then fails with EPIPE instead of ending the process.
    static void blockInterrupts();
    bool interrupted() const;

    struct Impl;

private:
    explicit UserGraph(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace xolr4::tool
