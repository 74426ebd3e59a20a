/*
 * Reads a configuration file into set-ups that hold byte offsets in place of tree pointers, and
 * makes new text from a list of control values. Parsing copies what it needs out of the tree, so
 * the tree can go once the set-ups are filled. The offsets count into the text stored beside them:
 * an edit needs a file and a set-up from the same parse, and the edited text has to be parsed
 * again before its offsets can be used. Edited text is returned to the caller, not written to
 * disk. The drop-in functions list the directories' files and find the one that holds a given
 * sink.
 */
#include "SetupFile.h"

#include "ConfigReader.h"
#include "FileSystem.h"
#include "PluginFacts.h"
#include "SetupFacts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>

namespace xolr4::tool {

namespace {

// Marks a node that has no control object; no real offset can equal it.
constexpr std::size_t kNone = std::string::npos;
// Decimals enough to give back every value in the controls' ranges exactly
// (the smallest step there is a delay's, 2^-24 ms near 0.1 ms).
constexpr int kMaxFloatDigits = 12;

// Replaces length bytes at offset, counted in the text before any edit; a length of 0 inserts.
struct Edit {
    std::size_t offset;
    std::size_t length;
    std::string text;
};

// The indentation of the line `offset` stands on.
std::string indentOfLine(const std::string& text, std::size_t offset) {
    // With "a\n    b" and offset 6, the newline is at 1, the line starts at 2 and the four spaces
    // up to 6 are returned.
    std::size_t start = text.rfind('\n', offset);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = start;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
        ++end;
    }
    return text.substr(start, end - start);
}

// A control the file does not name yet, added where its block ends: on a
// line of its own when the block spans lines, else inline.
Edit insertion(const std::string& text, const FileNode& node, const std::string& symbol,
               const std::string& value) {
    std::string entry = "\"" + symbol + "\" = " + value;
    // Without a newline after the opening bracket find() gives npos, which is not below
    // controlClose, so the block counts as inline.
    bool multiline = text.find('\n', node.controlOpen) < node.controlClose;
    if (multiline && !node.controls.empty()) {
        const FileControl& last = node.controls.back();
        std::size_t after = last.offset + last.length;
        return Edit{after, 0, "\n" + indentOfLine(text, last.offset) + entry};
    }
    // Goes right before the closing bracket, with the space after it: { "a" = 1.0 } becomes { "a"
    // = 1.0 "b" = 2.0 }. An empty block comes here too, having no control whose indentation could
    // be copied.
    return Edit{node.controlClose, 0, entry + " "};
}

// The offset of a container's closing bracket.
std::size_t closeOf(const config::Value& v) {
    return v.offset + v.length - 1;
}

} // namespace

// Because the last one is returned, an edit rewrites the value in force and leaves earlier
// duplicates as they are.
const FileControl* FileNode::control(const std::string& symbol) const {
    // PipeWire sets a control written twice to the last value.
    for (auto c = controls.rbegin(); c != controls.rend(); ++c) {
        if (c->symbol == symbol) {
            return &*c;
        }
    }
    return nullptr;
}

const FileNode* FileSetup::node(const std::string& nodeName) const {
    for (const FileNode& n : nodes) {
        if (n.name == nodeName) {
            return &n;
        }
    }
    return nullptr;
}

const FileSetup* SetupFile::setup(const std::string& sinkName) const {
    for (const FileSetup& s : setups) {
        if (s.name == sinkName) {
            return &s;
        }
    }
    return nullptr;
}

bool readSetupFile(const std::string& path, SetupFile& out, std::string& error) {
    std::string text;
    // A failed read stops before the parse, so error keeps the reader's message.
    return readWholeFile(path, text, error) && parseSetupFile(path, text, out, error);
}

bool parseSetupFile(const std::string& path, const std::string& text, SetupFile& out,
                    std::string& error) {
    const config::Document doc = config::parseConfig(text);
    if (!doc.ok()) {
        error = path + ":" + std::to_string(doc.error->line) + ": " + doc.error->message +
                " (xolr4 check " + path + " tells more)";
        return false;
    }
    // Cleared only once the text has parsed; on failure the caller's old contents stay.
    out = SetupFile{};
    out.path = path;
    out.text = doc.text;
    for (const FilterChain& chain : findFilterChains(doc)) {
        FileSetup setup;
        // Copies only the Setup part of the chain. The pointers beside it lead into doc, which
        // ends with this function.
        static_cast<Setup&>(setup) = chain;
        if (chain.args != nullptr) {
            setup.argsOffset = chain.args->offset;
            setup.argsLength = chain.args->length;
        }
        for (const GraphNode& gn : chain.nodes) {
            FileNode node;
            node.name = gn.name;
            node.plugin = gn.plugin;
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

std::vector<std::string> dropInDirs() {
    // The order is the search order: a sink defined in the user's directory is found before one of
    // the same name under /etc or /usr/share.
    return {userDropInDir(), "/etc/pipewire/pipewire.conf.d",
            "/usr/share/pipewire/pipewire.conf.d"};
}

std::vector<std::string> dropInFiles(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A directory that is missing or cannot be opened counts as one without files.
    if (d == nullptr) {
        return names;
    }
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0 && name[0] != '.') {
            names.push_back(name);
        }
    }
    closedir(d);
    // readdir gives no fixed order, so sorting makes the search repeatable.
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
            // A file that cannot be read or parsed is passed over, so one broken drop-in does not
            // hide a sink in a later one.
            if (readSetupFile(path, file, ignored) && file.setup(sinkName) != nullptr) {
                return path;
            }
        }
    }
    return std::string();
}

std::string formatExact(float value) {
    // Room enough for the largest float: a sign, 39 digits, the point, 12 decimals and the
    // terminator make 54 bytes.
    char text[64];
    for (int decimals = 0; decimals <= kMaxFloatDigits; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        // Stops at the fewest decimals that read back as the same float: 0.087 fails as "0", "0.1"
        // and "0.09" and passes as "0.087". A whole number passes at once and gets ".0", so -3
        // becomes "-3.0".
        if (std::strtof(text, nullptr) == value) {
            return decimals == 0 ? std::string(text) + ".0" : std::string(text);
        }
    }
    // Reached by values too small for 12 decimals; nine significant digits are enough to give any
    // finite float back.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

SetupEdits controlEdits(const SetupFile& file, const FileSetup& setup,
                        const std::vector<ControlSetting>& settings,
                        const std::vector<std::string>& instances) {
    std::vector<Edit> edits;
    SetupEdits out;
    for (const ControlSetting& c : settings) {
        // Split at the last colon, so a node name may itself hold one. Settings without a colon or
        // with an unknown node are passed over without a message.
        auto colon = c.control.rfind(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string nodeName = c.control.substr(0, colon);
        std::string symbol = c.control.substr(colon + 1);
        const FileNode* node = setup.node(nodeName);
        if (node == nullptr) {
            continue;
        }
        std::string text = formatExact(c.value);
        if (const FileControl* fc = node->control(symbol)) {
            // Compared as numbers, so a "-3" in the file is left as its writer put it when -3.0 is
            // asked for.
            if (std::strtof(fc->text.c_str(), nullptr) == c.value) {
                continue;
            }
            edits.push_back(Edit{fc->offset, fc->length, text});
        } else {
            // A value already written is replaced in any node, but a new one is added only to the
            // listed instances.
            bool ours = std::find(instances.begin(), instances.end(), nodeName) != instances.end();
            const ControlFact* fact = findControl(symbol);
            // A value at the plugin's default that the file leaves out is
            // what PipeWire starts it at anyway.
            if (!ours || node->controlOpen == std::string::npos ||
                (fact != nullptr && fact->defaultValue == c.value)) {
                continue;
            }
            edits.push_back(insertion(file.text, *node, symbol, text));
        }
        out.changed.push_back(c.control + " = " + text);
    }
    // Applied from the end of the text backwards, so that no edit shifts the place of one still to
    // come: after a change at 100, offset 40 still holds. Two controls added to one node share an
    // offset; both go in whole, in either order.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.offset > b.offset; });
    out.text = file.text;
    out.argsLength = setup.argsLength;
    for (const Edit& e : edits) {
        out.text.replace(e.offset, e.length, e.text);
        // The edits lie inside the args object, so its length changes with them: "-3" replaced by
        // "-4.5" adds 4 and takes off 2. Adding first keeps the unsigned sum from passing below
        // zero.
        out.argsLength = out.argsLength + e.text.size() - e.length;
    }
    return out;
}

} // namespace xolr4::tool
