/*
 * Tries three sources of a version in turn, a live daemon, the loaded library and the headers, and
 * returns the first that parses together with words for where it came from.
 */
#include "PipeWireInUse.h"

#include "UserGraph.h"

#include <pipewire/pipewire.h>

namespace xolr4::tool {

PipeWireInUse findPipeWireInUse() {
    std::string error;
    // The reason a connection failed is dropped: no daemon just means the next source.
    if (const auto client = UserGraph::connect(error)) {
        if (const auto v = pipewire::parseVersion(client->daemonVersion())) {
            return {*v, "the running daemon"};
        }
    }
    if (const auto v = pipewire::parseVersion(pw_get_library_version())) {
        return {*v, "the installed libpipewire"};
    }
    // The headers this command was built against, as a last resort.
    const auto built = pipewire::parseVersion(pw_get_headers_version());
    return {built ? *built : pipewire::kOldest, "the libpipewire headers it was built with"};
}

} // namespace xolr4::tool
