#pragma once

// This process's own view of the private PipeWire that `try` runs: a
// connection whose loop the caller turns (iterate), with the queries that
// tell readiness from the graph itself (a node, a port, a link, a metadata
// object appearing) rather than from another program's output.

#include "PipeWireConnection.h"

#include <string>
#include <vector>

struct pw_proxy;

namespace xolr4::tool {

class PrivateGraph : public PipeWireConnection {
public:
    PrivateGraph() = default;
    ~PrivateGraph();

    // Connects to the daemon that this process's environment names.
    bool connect(std::string& error);

    // The id of the node of this name, or -1.
    int nodeId(const std::string& name) const;
    // Links from ports of node `from` to ports of node `to`.
    int linkCount(int from, int to) const;
    // Links into ports of node `to`, from anywhere.
    int linksInto(int to) const;
    bool hasMetadata(const std::string& name) const;

    // A null sink (a device that swallows what it is sent, with a monitor of
    // it) standing in for the DAC: its name and channel positions as given.
    bool createNullSink(const std::string& name, const std::vector<std::string>& positions,
                        int rate, std::string& error);

private:
    std::vector<pw_proxy*> createdObjects_;
};

} // namespace xolr4::tool
