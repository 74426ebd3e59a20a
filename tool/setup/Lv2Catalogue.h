#pragma once

// The LV2 plugins PipeWire's filter-chain can load, found as its LV2 loader
// finds them: with lilv, in LV2_PATH when it is set, otherwise in lilv's
// default folders (~/.lv2, /usr/local/lib/lv2, /usr/lib/lv2 on Linux).
//
// A relative folder in LV2_PATH is read as the absolute one it names, with a
// note for the command to print: lilv 0.24, which PipeWire's loader uses,
// crashes on it.
//
// API (stable): Lv2Catalogue::find(uri), Lv2Catalogue::searchPath(),
//   Lv2Catalogue::defaultFolders(home)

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
    // Looks where this process's LV2_PATH (or lilv's default) says.
    Lv2Catalogue();
    // Looks in these folders (':'-separated), as a process whose LV2_PATH
    // they are would: another process's view, such as the PipeWire daemon's.
    explicit Lv2Catalogue(std::string lv2Path);
    ~Lv2Catalogue();
    Lv2Catalogue(const Lv2Catalogue&) = delete;
    Lv2Catalogue& operator=(const Lv2Catalogue&) = delete;

    // The plugin's ports, or nullopt when no bundle on the path declares it.
    // The folders are read on the first call.
    std::optional<Lv2PluginPorts> find(const std::string& uri);

    // What the user should know of the folders read, one sentence each
    // (a relative folder in LV2_PATH); filled by the first find().
    const std::vector<std::string>& notes() const;

    // Where the loader looks, for messages: LV2_PATH or lilv's default.
    static std::string searchPath();

    // lilv's default folders on this system for a process whose HOME this
    // is, spelled out (':'-separated, as LV2_PATH would give them).
    static std::string defaultFolders(const std::string& home);

private:
    struct World;
    std::unique_ptr<World> world_;
    std::optional<std::string> lv2Path_; // nullopt: this process's LV2_PATH
    std::vector<std::string> notes_;
};

} // namespace xolr4::tool
