#include "SetupFile.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace xolr4::tool {

namespace {

constexpr std::size_t kNone = std::string::npos;
constexpr const char* kFilterChainModule = "libpipewire-module-filter-chain";
// Keys and names longer than this are not ones the command looks for.
constexpr int kMaxKey = 1024;

// A token as text: strings unquoted, anything else as written.
std::string tokenText(const char* value, int length) {
    if (length <= 0) {
        return std::string();
    }
    if (spa_json_is_string(value, length)) {
        std::string out(static_cast<std::size_t>(length) + 1, '\0');
        if (spa_json_parse_stringn(value, length, &out[0], length + 1) < 0) {
            return std::string(value, static_cast<std::size_t>(length));
        }
        out.resize(std::strlen(out.c_str()));
        return out;
    }
    return std::string(value, static_cast<std::size_t>(length));
}

// Walks one object's key = value pairs. For each pair, `visit` gets the key,
// the value token and the iterator positioned after it (so that it can
// enter a container value); a value it does not enter is skipped whole.
template <typename Visit>
bool forEachPair(spa_json* object, Visit visit) {
    while (true) {
        const char* key = nullptr;
        int keyLength = spa_json_next(object, &key);
        if (keyLength == 0) {
            return true;
        }
        if (keyLength < 0) {
            return false;
        }
        const char* value = nullptr;
        int valueLength = spa_json_next(object, &value);
        if (valueLength <= 0) {
            return valueLength == 0;
        }
        if (keyLength > kMaxKey) {
            continue;
        }
        visit(tokenText(key, keyLength), value, valueLength, object);
    }
}

void readControls(spa_json* parent, FileNode& node, const char* base) {
    spa_json sub;
    spa_json_enter(parent, &sub);
    forEachPair(&sub, [&](const std::string& key, const char* value, int length, spa_json*) {
        if (spa_json_is_container(value, length)) {
            return;
        }
        FileControl c;
        c.symbol = key;
        c.offset = static_cast<std::size_t>(value - base);
        c.length = static_cast<std::size_t>(length);
        c.text = tokenText(value, length);
        node.controls.push_back(c);
    });
    node.controlClose = static_cast<std::size_t>(parent->cur - base);
}

void readNodes(spa_json* parent, FileSetup& setup, const char* base) {
    spa_json list;
    spa_json_enter(parent, &list);
    while (true) {
        const char* element = nullptr;
        int length = spa_json_next(&list, &element);
        if (length <= 0) {
            break;
        }
        if (!spa_json_is_object(element, length)) {
            continue;
        }
        FileNode node;
        node.controlOpen = kNone;
        spa_json object;
        spa_json_enter(&list, &object);
        forEachPair(&object,
                    [&](const std::string& key, const char* value, int valueLength, spa_json* it) {
                        if (key == "name" && !spa_json_is_container(value, valueLength)) {
                            node.name = tokenText(value, valueLength);
                        } else if (key == "plugin" && !spa_json_is_container(value, valueLength)) {
                            node.plugin = tokenText(value, valueLength);
                        } else if (key == "control" && spa_json_is_object(value, valueLength)) {
                            node.controlOpen = static_cast<std::size_t>(value - base);
                            readControls(it, node, base);
                        }
                    });
        node.nodeClose = static_cast<std::size_t>(list.cur - base);
        setup.nodes.push_back(node);
    }
}

std::string nodeNameIn(spa_json* parent) {
    std::string name;
    spa_json sub;
    spa_json_enter(parent, &sub);
    forEachPair(&sub, [&](const std::string& key, const char* value, int length, spa_json*) {
        if (key == "node.name" && !spa_json_is_container(value, length)) {
            name = tokenText(value, length);
        }
    });
    return name;
}

void readArgs(spa_json* parent, FileSetup& setup, const char* base) {
    spa_json args;
    spa_json_enter(parent, &args);
    forEachPair(&args, [&](const std::string& key, const char* value, int length, spa_json* it) {
        if (!spa_json_is_object(value, length)) {
            return;
        }
        if (key == "capture.props") {
            setup.captureName = nodeNameIn(it);
        } else if (key == "playback.props") {
            setup.playbackName = nodeNameIn(it);
        } else if (key == "filter.graph") {
            spa_json graph;
            spa_json_enter(it, &graph);
            forEachPair(&graph, [&](const std::string& graphKey, const char* graphValue,
                                    int graphLength, spa_json* graphIt) {
                if (graphKey == "nodes" && spa_json_is_array(graphValue, graphLength)) {
                    readNodes(graphIt, setup, base);
                }
            });
        }
    });
}

void readModules(spa_json* parent, SetupFile& file, const char* base) {
    spa_json list;
    spa_json_enter(parent, &list);
    while (true) {
        const char* element = nullptr;
        int length = spa_json_next(&list, &element);
        if (length <= 0) {
            break;
        }
        if (!spa_json_is_object(element, length)) {
            continue;
        }
        std::string moduleName;
        FileSetup setup;
        spa_json object;
        spa_json_enter(&list, &object);
        forEachPair(&object,
                    [&](const std::string& key, const char* value, int valueLength, spa_json* it) {
                        if (key == "name" && !spa_json_is_container(value, valueLength)) {
                            moduleName = tokenText(value, valueLength);
                        } else if (key == "args" && spa_json_is_object(value, valueLength)) {
                            readArgs(it, setup, base);
                        }
                    });
        if (moduleName == kFilterChainModule) {
            file.setups.push_back(setup);
        }
    }
}

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

} // namespace

const FileControl* FileNode::control(const std::string& symbol) const {
    for (const FileControl& c : controls) {
        if (c.symbol == symbol) {
            return &c;
        }
    }
    return nullptr;
}

const FileNode* FileSetup::node(const std::string& name) const {
    for (const FileNode& n : nodes) {
        if (n.name == name) {
            return &n;
        }
    }
    return nullptr;
}

const FileSetup* SetupFile::setup(const std::string& captureName) const {
    for (const FileSetup& s : setups) {
        if (s.captureName == captureName) {
            return &s;
        }
    }
    return nullptr;
}

bool readSetupFile(const std::string& path, SetupFile& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    out = SetupFile{};
    out.path = path;
    out.text = text.str();
    const char* base = out.text.data();
    spa_json top;
    spa_json_init(&top, base, out.text.size());
    bool ok =
        forEachPair(&top, [&](const std::string& key, const char* value, int length, spa_json* it) {
            if (key == "context.modules" && spa_json_is_array(value, length)) {
                readModules(it, out, base);
            }
        });
    if (!ok) {
        error = path + ": not a PipeWire configuration file (a syntax error; xolr4 check FILE "
                       "tells where)";
        return false;
    }
    return true;
}

std::string userDropInDir() {
    return configHome() + "/pipewire/pipewire.conf.d";
}

std::vector<std::string> dropInDirs() {
    return {userDropInDir(), "/etc/pipewire/pipewire.conf.d",
            "/usr/share/pipewire/pipewire.conf.d"};
}

std::string findDropInFile(const std::string& sinkName) {
    for (const std::string& dir : dropInDirs()) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            continue;
        }
        std::vector<std::string> names;
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0 &&
                name[0] != '.') {
                names.push_back(name);
            }
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            SetupFile file;
            std::string ignored;
            if (readSetupFile(dir + "/" + name, file, ignored) && file.setup(sinkName) != nullptr) {
                return dir + "/" + name;
            }
        }
    }
    return std::string();
}

} // namespace xolr4::tool
