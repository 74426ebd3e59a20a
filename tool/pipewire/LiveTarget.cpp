#include "LiveTarget.h"

#include <cstdio>
#include <cstring>

namespace xolr4::tool {

bool connectLive(const char* command, LiveTarget& target) {
    std::string error;
    target.client = UserGraph::connect(error);
    if (!target.client) {
        std::fprintf(stderr, "xolr4 %s: %s\n", command, error.c_str());
        return false;
    }
    target.setups = target.client->setups();
    if (target.setups.empty()) {
        std::fprintf(stderr,
                     "xolr4 %s: no xolr4 set-up is running in this PipeWire (xolr4 install FILE "
                     "puts one in place)\n",
                     command);
        return false;
    }
    return true;
}

bool namesSetup(const LiveTarget& target, const std::string& word) {
    for (const LiveSetup& s : target.setups) {
        if (s.name == word) {
            return true;
        }
    }
    return false;
}

bool pickSetup(const char* command, LiveTarget& target, const std::string& sink) {
    std::string names;
    for (const LiveSetup& s : target.setups) {
        names += (names.empty() ? "" : ", ") + s.name;
    }
    if (sink.empty()) {
        if (target.setups.size() == 1) {
            target.setup = &target.setups.front();
            return true;
        }
        std::fprintf(stderr, "xolr4 %s: %zu set-ups are running (%s): name the sink first\n",
                     command, target.setups.size(), names.c_str());
        return false;
    }
    for (const LiveSetup& s : target.setups) {
        if (s.name == sink) {
            target.setup = &s;
            return true;
        }
    }
    std::fprintf(stderr, "xolr4 %s: no xolr4 set-up '%s' is running (running: %s)\n", command,
                 sink.c_str(), names.c_str());
    return false;
}

} // namespace xolr4::tool
