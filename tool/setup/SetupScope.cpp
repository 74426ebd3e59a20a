#include "SetupScope.h"

#include "PipeWireFacts.h"
#include "PluginFacts.h"

#include <map>
#include <string>

namespace xolr4::tool {

namespace {

using config::Value;

// What each top-level section of a drop-in makes PipeWire do.
struct Section {
    std::string_view key;
    std::string_view does;
};
constexpr Section kSections[] = {
    {"context.exec", "starts the programs it names"},
    {"context.modules", "loads the modules it names"},
    {"context.objects", "creates the objects it names (devices, nodes, links)"},
    {"context.spa-libs", "maps plug-in factories to the libraries PipeWire loads them from"},
    {"context.properties", "changes the daemon's own settings"},
};

// In a drop-in, PipeWire 0.3.65 takes any top-level key that ends in a
// section's name for that section (conf.c matches the end of the key).
const Section* sectionOf(const std::string& key) {
    for (const Section& s : kSections) {
        if (key.size() >= s.key.size() &&
            key.compare(key.size() - s.key.size(), s.key.size(), s.key) == 0) {
            return &s;
        }
    }
    return nullptr;
}

class OtherContent {
public:
    OtherContent(OtherContentUse use, std::vector<Diagnostic>& out) : use_(use), out_(out) {}

    void report(int line, const std::string& what) {
        switch (use_) {
        case OtherContentUse::Allowed:
            out_.push_back({Severity::Warning, line, what + " (allowed by --allow-other)"});
            break;
        case OtherContentUse::Refused:
            out_.push_back({Severity::Error, line,
                            what + ": it is not part of a filter-chain set-up; delete it, or "
                                   "give --allow-other to accept it"});
            break;
        case OtherContentUse::Never:
            out_.push_back({Severity::Error, line, what});
            break;
        }
    }

    void topLevel(const Value& member) {
        if (member.key == "context.modules") {
            if (member.isArray()) {
                for (const Value& entry : member.children) {
                    moduleEntry(entry);
                }
            }
            return;
        }
        const Section* s = sectionOf(member.key);
        std::string what = "'" + member.key + "' ";
        if (s == nullptr) {
            what += "is a section PipeWire reads as the daemon's configuration";
        } else if (s->key == member.key) {
            what += std::string(s->does);
        } else {
            what +=
                "is read by PipeWire as " + std::string(s->key) + ", which " + std::string(s->does);
        }
        report(member.keyLine, what);
    }

    void moduleEntry(const Value& entry) {
        if (!entry.isObject()) {
            return; // the check says what a module entry must be
        }
        const Value* name = entry.find("name");
        if (name == nullptr || !name->isScalar()) {
            return;
        }
        // A near miss of the filter-chain is a misspelling, which the check
        // names as such.
        if (name->text.rfind("libpipewire-module-filter", 0) == 0 &&
            name->text != pipewire::kFilterChainModule) {
            return;
        }
        if (name->text != pipewire::kFilterChainModule) {
            report(name->line, "the module '" + name->text + "' loads code of its own");
            return;
        }
        const Value* args = entry.find("args");
        const Value* graph = args && args->isObject() ? args->find("filter.graph") : nullptr;
        const Value* nodes = graph && graph->isObject() ? graph->find("nodes") : nullptr;
        if (nodes == nullptr || !nodes->isArray()) {
            return;
        }
        for (const Value& node : nodes->children) {
            const Value* type = node.isObject() ? node.find("type") : nullptr;
            if (type != nullptr && type->isScalar() && type->text == "ladspa") {
                const Value* plugin = node.find("plugin");
                report(type->line, "a LADSPA node loads the shared library '" +
                                       (plugin && plugin->isScalar() ? plugin->text : "") +
                                       "' into PipeWire");
            }
        }
    }

private:
    OtherContentUse use_;
    std::vector<Diagnostic>& out_;
};

// PipeWire 0.3.65 reads keys into fixed buffers: 1023 bytes for a property
// list (the file's top level, a module's args, capture.props and
// playback.props; properties.c), 511 in a module entry (conf.c), 255 in the
// graph (module-filter-chain.c). A longer key ends the reading of its
// object; everything after it there is dropped.
constexpr std::size_t kPropertyKeyBytes = 1024;
constexpr std::size_t kModuleKeyBytes = 512;
constexpr std::size_t kGraphKeyBytes = 256;
// A node's type, name, plugin and label, and a link's ports, go into
// 256-byte buffers; a longer one makes the filter-chain refuse the graph.
constexpr std::size_t kGraphNameBytes = 256;

class Differences {
public:
    explicit Differences(std::vector<Diagnostic>& out) : out_(out) {}

    // Every object in the tree, each with the key buffer of its place.
    void walk(const Value& v, std::size_t keyBytes, const std::string& where) {
        if (v.isObject()) {
            duplicates(v);
            for (const Value& m : v.children) {
                if (m.keyLength >= keyBytes) {
                    out_.push_back({Severity::Error, m.keyLine,
                                    "a key of " + std::to_string(m.keyLength) +
                                        " bytes: PipeWire reads keys of up to " +
                                        std::to_string(keyBytes - 1) +
                                        " bytes here and stops "
                                        "reading at a longer one, dropping what follows it"});
                }
                walk(m, childKeyBytes(where, m.key), childPlace(where, m.key));
                if (where == "node" || where == "link") {
                    longName(m);
                }
            }
        } else if (v.isArray()) {
            const std::string item = where == "modules" ? "module"
                                     : where == "nodes" ? "node"
                                     : where == "links" ? "link"
                                                        : where;
            for (const Value& c : v.children) {
                walk(c, where == "modules" ? kModuleKeyBytes : keyBytes, item);
            }
        }
    }

private:
    static std::size_t childKeyBytes(const std::string& where, const std::string& key) {
        if (where == "graph" || where == "node" || where == "link" || where == "nodes" ||
            where == "links" || where == "inner") {
            return kGraphKeyBytes;
        }
        if (where == "args" && key == "filter.graph") {
            return kGraphKeyBytes;
        }
        return kPropertyKeyBytes;
    }

    static std::string childPlace(const std::string& where, const std::string& key) {
        if (where == "root" && key == "context.modules") {
            return "modules";
        }
        if (where == "module" && key == "args") {
            return "args";
        }
        if (where == "args" && key == "filter.graph") {
            return "graph";
        }
        if (where == "graph" && (key == "nodes" || key == "links")) {
            return key;
        }
        if (where == "graph" || where == "node" || where == "link" || where == "inner") {
            return "inner";
        }
        return "other";
    }

    void longName(const Value& m) {
        static const std::string_view kNamed[] = {"type",  "name",   "plugin",
                                                  "label", "output", "input"};
        for (const std::string_view k : kNamed) {
            if (m.key == k && m.isScalar() && m.length >= kGraphNameBytes) {
                out_.push_back({Severity::Error, m.line,
                                "'" + m.key + "' is " + std::to_string(m.length) +
                                    " bytes long as written: PipeWire's filter-chain reads at "
                                    "most " +
                                    std::to_string(kGraphNameBytes - 1) +
                                    " and refuses the graph"});
            }
        }
    }

    // PipeWire keeps the last of a key written twice, in every object it
    // reads (pw_properties, the module entry, the graph, a node, its
    // controls, a link): the earlier ones are ignored.
    void duplicates(const Value& object) {
        std::map<std::string, const Value*> last;
        for (const Value& m : object.children) {
            last[m.key] = &m;
        }
        for (const Value& m : object.children) {
            const Value* kept = last[m.key];
            if (kept != &m) {
                out_.push_back({Severity::Error, m.keyLine,
                                "'" + m.key + "' is written again on line " +
                                    std::to_string(kept->keyLine) +
                                    ": PipeWire uses only the last one and ignores this one; "
                                    "delete one of them"});
            }
        }
    }

    std::vector<Diagnostic>& out_;
};

} // namespace

void findOtherContent(const config::Document& doc, OtherContentUse use,
                      std::vector<Diagnostic>& out) {
    OtherContent other(use, out);
    for (const Value& member : doc.root.children) {
        other.topLevel(member);
    }
}

// conf.c decodes a module entry's name, args and flags over the file's own
// text and ends each with a NUL written on the byte after it. Where that
// byte is the entry's closing '}' (or the first of the next key), the entry
// runs on into the next one, whose module is then never loaded.
void findOverwrittenBytes(const config::Document& doc, std::vector<Diagnostic>& out) {
    const Value* modules = doc.root.find("context.modules");
    if (modules == nullptr || !modules->isArray()) {
        return;
    }
    for (const Value& entry : modules->children) {
        if (!entry.isObject()) {
            continue;
        }
        for (const Value& m : entry.children) {
            if ((m.key != "name" && m.key != "args" && m.key != "flags") || m.isString()) {
                continue;
            }
            const std::size_t after = m.offset + m.length;
            if (after < doc.text.size() &&
                std::string_view(" \t\r\n:=,").find(doc.text[after]) == std::string_view::npos) {
                out.push_back({Severity::Error, doc.lineOf(after),
                               "PipeWire ends the module's " + m.key +
                                   " with a NUL written over the '" +
                                   std::string(1, doc.text[after]) +
                                   "' right after it, and reads on as if it were not there "
                                   "(a module after this one is then lost): put a blank before "
                                   "it"});
            }
        }
    }
}

void findReadingDifferences(const config::Document& doc, std::vector<Diagnostic>& out) {
    Differences(out).walk(doc.root, kPropertyKeyBytes, "root");
    findOverwrittenBytes(doc, out);
}

} // namespace xolr4::tool
