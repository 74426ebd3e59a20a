#pragma once

// The LV2 plugins PipeWire's filter-chain can load, found as its LV2 loader
// finds them: with lilv, in LV2_PATH when it is set, otherwise in lilv's
// default folders (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2 on Linux).
//
// A relative folder in LV2_PATH is read as the absolute one it names, with a
// note on standard error: lilv 0.24, which PipeWire's loader uses, crashes on it.
//
// API (stable): Lv2Catalogue::find(uri), Lv2Catalogue::searchPath()

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xolr4::tool {

struct Lv2Port {
    std::string symbol;
    float minimum = 0.0f; // control ports; NaN when the plugin declares none
    float maximum = 0.0f;
    float defaultValue = 0.0f;
};

struct Lv2PluginPorts {
    std::vector<Lv2Port> audioInputs;
    std::vector<Lv2Port> audioOutputs;
    std::vector<Lv2Port> controlInputs;
};

class Lv2Catalogue {
public:
    Lv2Catalogue();
    ~Lv2Catalogue();
    Lv2Catalogue(const Lv2Catalogue&) = delete;
    Lv2Catalogue& operator=(const Lv2Catalogue&) = delete;

    // The plugin's ports, or nullopt when no bundle on the path declares it.
    // The folders are read on the first call.
    std::optional<Lv2PluginPorts> find(const std::string& uri);

    // Where the loader looks, for messages: LV2_PATH or lilv's default.
    static std::string searchPath();

private:
    struct World;
    std::unique_ptr<World> world_;
};

} // namespace xolr4::tool
