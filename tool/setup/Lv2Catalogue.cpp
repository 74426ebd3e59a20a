/*
 * Looks up an LV2 plugin by URI through lilv and returns its audio ports and control inputs.
 * Nothing is loaded until the first lookup, which creates the lilv world, sets its search path and
 * loads the installed plugins' descriptions. Later lookups on the same object reuse that world, so
 * they don't see a changed LV2_PATH. The notes about relative folders are also gathered during
 * that first lookup, so read them after it.
 */
#include "Lv2Catalogue.h"

#include <lilv/lilv.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace xolr4::tool {

namespace {

constexpr const char* kAudioPort = "http://lv2plug.in/ns/lv2core#AudioPort";
constexpr const char* kControlPort = "http://lv2plug.in/ns/lv2core#ControlPort";
constexpr const char* kInputPort = "http://lv2plug.in/ns/lv2core#InputPort";
constexpr const char* kOutputPort = "http://lv2plug.in/ns/lv2core#OutputPort";

// LV2_PATH with its relative folders made absolute. lilv 0.24 (Debian 12's)
// crashes on a relative one, and PipeWire's LV2 loader reads LV2_PATH with
// lilv; the command says so (a note) and reads the folder it meant.
std::string absoluteLv2Path(const std::string& path, std::vector<std::string>& notes) {
    std::string out;
    std::size_t start = 0;
    // Runs once more when `start` equals the size, which covers an empty path or a trailing colon;
    // the empty entry this gives is dropped below. With the current folder /home/u and an existing
    // lv2 in it, "/a::lv2" becomes "/a:/home/u/lv2".
    while (start <= path.size()) {
        const std::size_t colon = path.find(':', start);
        std::string entry = path.substr(start, colon == std::string::npos ? colon : colon - start);
        // An entry starting with '~' is passed on as it stands, not resolved against the current
        // folder.
        if (!entry.empty() && entry[0] != '/' && entry[0] != '~') {
            char resolved[PATH_MAX];
            const std::string was = entry;
            // realpath fails when the folder doesn't exist. The entry then becomes empty and is
            // left out of the result, but the note is still added, without its "read here as"
            // part.
            entry = realpath(was.c_str(), resolved) ? std::string(resolved) : std::string();
            notes.push_back("LV2_PATH holds the relative folder '" + was +
                            "', on which lilv (and so PipeWire's LV2 loader) fails; give it as "
                            "an absolute path" +
                            (entry.empty() ? std::string() : " (read here as " + entry + ")"));
        }
        if (!entry.empty()) {
            out += (out.empty() ? "" : ":") + entry;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return out;
}

} // namespace

// Owns the lilv world and the four port class nodes that find() compares against. The nodes are
// made from the world, so the destructor frees them before it. Members still null, as after a
// failed creation, are harmless there.
struct Lv2Catalogue::World {
    LilvWorld* world = nullptr;
    LilvNode* audio = nullptr;
    LilvNode* control = nullptr;
    LilvNode* input = nullptr;
    LilvNode* output = nullptr;
    ~World() {
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        lilv_node_free(output);
        if (world) {
            lilv_world_free(world);
        }
    }
};

Lv2Catalogue::Lv2Catalogue() = default;

const std::vector<std::string>& Lv2Catalogue::notes() const {
    return notes_;
}
Lv2Catalogue::Lv2Catalogue(std::string lv2Path) : lv2Path_(std::move(lv2Path)) {}
// Defaulted here, where World is a complete type, because destroying `world_` has to run World's
// destructor.
Lv2Catalogue::~Lv2Catalogue() = default;

std::string Lv2Catalogue::defaultFolders(const std::string& home) {
    // lilv's own default on Linux, with Debian's multiarch folder.
    std::string path = home + "/.lv2:";
#ifdef XOLR4_MULTIARCH
    // Joined by the preprocessor, so the macro must be a quoted string: "x86_64-linux-gnu" gives
    // "/usr/lib/x86_64-linux-gnu/lv2:".
    path += "/usr/lib/" XOLR4_MULTIARCH "/lv2:";
#endif
    return path + "/usr/lib/lv2:/usr/local/lib/lv2";
}

// Gives text for a message, not a path to hand to lilv. An LV2_PATH that is set but empty counts
// as unset.
std::string Lv2Catalogue::searchPath() {
    const char* path = std::getenv("LV2_PATH");
    const char* home = std::getenv("HOME");
    return path && *path ? std::string("LV2_PATH=") + path
                         : "lilv's default folders " + defaultFolders(home ? home : "");
}

std::optional<Lv2PluginPorts> Lv2Catalogue::find(const std::string& uri) {
    // `world_` is set even when lilv can't create its world, so creation is tried only once per
    // object.
    if (!world_) {
        world_ = std::make_unique<World>();
        world_->world = lilv_world_new();
        if (!world_->world) {
            return std::nullopt;
        }
        const char* env = std::getenv("LV2_PATH");
        // A path given to the constructor wins over the environment, even an empty one. When the
        // result is empty no option is set, and lilv chooses its folders itself.
        const std::string path = lv2Path_ ? *lv2Path_ : (env ? env : "");
        if (!path.empty()) {
            LilvNode* absolute =
                lilv_new_string(world_->world, absoluteLv2Path(path, notes_).c_str());
            // Has to precede lilv_world_load_all, which searches the folders the option names.
            lilv_world_set_option(world_->world, LILV_OPTION_LV2_PATH, absolute);
            lilv_node_free(absolute);
        }
        lilv_world_load_all(world_->world);
        world_->audio = lilv_new_uri(world_->world, kAudioPort);
        world_->control = lilv_new_uri(world_->world, kControlPort);
        world_->input = lilv_new_uri(world_->world, kInputPort);
        world_->output = lilv_new_uri(world_->world, kOutputPort);
    }
    // Reached on the lookups after a failed creation, when `world_` exists but holds no lilv
    // world.
    if (!world_->world) {
        return std::nullopt;
    }
    LilvNode* node = lilv_new_uri(world_->world, uri.c_str());
    // lilv refuses a text that is not a URI, and such a text is answered like an unknown plugin.
    if (!node) {
        return std::nullopt;
    }
    const LilvPlugin* plugin =
        lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_->world), node);
    // The node was only the search key. The plugin belongs to the world and must not be freed
    // here.
    lilv_node_free(node);
    if (!plugin) {
        return std::nullopt;
    }
    Lv2PluginPorts ports;
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    // Going by port index keeps each list in the plugin's own port order.
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        Lv2Port p;
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        const bool isInput = lilv_port_is_a(plugin, port, world_->input);
        const bool isOutput = lilv_port_is_a(plugin, port, world_->output);
        // Ports are sorted by class. Control outputs and ports of other types, such as atom ports,
        // go into no list.
        if (lilv_port_is_a(plugin, port, world_->audio)) {
            (isInput ? ports.audioInputs : ports.audioOutputs).push_back(p);
        } else if (lilv_port_is_a(plugin, port, world_->control) && isInput && !isOutput) {
            LilvNode* def = nullptr;
            LilvNode* min = nullptr;
            LilvNode* max = nullptr;
            // The nodes it hands back belong to the caller, hence the three frees below. One the
            // plugin doesn't declare stays null.
            lilv_port_get_range(plugin, port, &def, &min, &max);
            // NaN marks a bound or default that the plugin doesn't give, since 0 could be a real
            // value. Test for it with std::isnan, as NaN compares unequal even to itself.
            p.minimum = min ? lilv_node_as_float(min) : std::nanf("");
            p.maximum = max ? lilv_node_as_float(max) : std::nanf("");
            p.defaultValue = def ? lilv_node_as_float(def) : std::nanf("");
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            ports.controlInputs.push_back(p);
        }
    }
    return ports;
}

} // namespace xolr4::tool
