/*
 * Finds PipeWire drop-in files and turns one into a SetupFile that keeps the parsed text together
 * with byte positions in it. Parsing walks each filter chain, then its nodes, then their scalar
 * controls, and records an offset and length beside the values read. The lookups return pointers
 * into those vectors, so a pointer lasts only as long as the SetupFile and its vectors stay
 * unchanged. The search goes through the directories in order and parses each candidate until one
 * holds the wanted capture name.
 */
#include "SetupFile.h"

#include "ConfigReader.h"
#include "FileSystem.h"
#include "SetupFacts.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>

namespace xolr4::tool {

namespace {

// Marks a position that does not exist; 0 would not do, since it is a valid offset.
constexpr std::size_t kNone = std::string::npos;

} // namespace

std::string userConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over as if unset, as the XDG base directory
    // specification asks.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

namespace {

// The offset of a container's closing bracket.
std::size_t closeOf(const config::Value& v) {
    // The length counts both brackets: offset 10 and length 5 cover 10 to 14, so the closing one
    // is at 14. A length of 0 would give a position before the value.
    return v.offset + v.length - 1;
}

} // namespace

const FileControl* FileNode::control(const std::string& symbol) const {
    // PipeWire sets a control written twice to the last value.
    for (auto c = controls.rbegin(); c != controls.rend(); ++c) {
        if (c->symbol == symbol) {
            return &*c;
        }
    }
    return nullptr;
}

// The first node of that name wins, unlike control(), where the last one does.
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
    std::string text;
    return readWholeFile(path, text, error) && parseSetupFile(path, text, out, error);
}

// On a parse error `out` is left as it was; otherwise it is replaced whole. A file without filter
// chains still succeeds, with no setups.
bool parseSetupFile(const std::string& path, const std::string& text, SetupFile& out,
                    std::string& error) {
    const config::Document doc = config::parseConfig(text);
    if (!doc.ok()) {
        error = path + ":" + std::to_string(doc.error->line) + ": " + doc.error->message +
                " (xolr4 check " + path + " tells more)";
        return false;
    }
    out = SetupFile{};
    out.path = path;
    out.text = doc.text;
    for (const FilterChain& chain : findFilterChains(doc)) {
        FileSetup setup;
        setup.captureName = chain.captureName;
        setup.playbackName = chain.playbackName;
        if (chain.playback != nullptr) {
            const config::Value* target = chain.playback->find("target.object");
            // The fallback is for an absent key only: a target.object that is present but not
            // scalar leaves the target unset.
            if (target == nullptr) {
                target = chain.playback->find("node.target");
            }
            if (target != nullptr && target->isScalar()) {
                setup.target = target->text;
            }
        }
        if (chain.args != nullptr) {
            setup.argsOffset = chain.args->offset;
            setup.argsLength = chain.args->length;
        }
        for (const GraphNode& gn : chain.nodes) {
            FileNode node;
            node.name = gn.name;
            node.plugin = gn.plugin;
            // Stays kNone when the node has no control object, so test it before using
            // controlClose.
            node.controlOpen = kNone;
            if (gn.value != nullptr) {
                node.nodeClose = closeOf(*gn.value);
            }
            if (gn.control != nullptr && gn.control->isObject()) {
                node.controlOpen = gn.control->offset;
                node.controlClose = closeOf(*gn.control);
                for (const config::Value& member : gn.control->children) {
                    if (!member.isScalar()) {
                        continue;
                    }
                    FileControl c;
                    c.symbol = member.key;
                    c.offset = member.offset;
                    c.length = member.length;
                    c.text = member.text;
                    node.controls.push_back(c);
                }
            }
            setup.nodes.push_back(node);
        }
        out.setups.push_back(setup);
    }
    return true;
}

std::string userDropInDir() {
    return userConfigHome() + "/pipewire/pipewire.conf.d";
}

// The order is the search priority: findDropInFile returns the first match, so the user's file
// hides a system one.
std::vector<std::string> dropInDirs() {
    return {userDropInDir(), "/etc/pipewire/pipewire.conf.d",
            "/usr/share/pipewire/pipewire.conf.d"};
}

std::vector<std::string> dropInFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        // The size test keeps the compare's start from wrapping below zero on short names.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0 && name[0] != '.') {
            names.push_back(name);
        }
    }
    closedir(d);
    // readdir promises no order. The sort is by character, so "10-a.conf" comes before "9-a.conf".
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        name = dir + "/" + name;
    }
    return names;
}

std::string findDropInFile(const std::string& sinkName) {
    for (const std::string& dir : dropInDirs()) {
        for (const std::string& path : dropInFiles(dir)) {
            SetupFile file;
            std::string ignored;
            // A file that cannot be read or parsed is skipped and its error dropped, so one broken
            // drop-in does not end the search.
            if (readSetupFile(path, file, ignored) && file.setup(sinkName) != nullptr) {
                return path;
            }
        }
    }
    return std::string();
}

} // namespace xolr4::tool
