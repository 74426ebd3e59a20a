/*
 * Reads the same configuration bytes twice, once with the project's reader and once with a model
 * of PipeWire's walk, and returns the first difference as a sentence. In the model each level is
 * flattened to key and string pairs, and a nested container stays text until the next step
 * tokenizes it again: top level, module list, args, then stream properties and graph. The
 * comparison starts once the reader and the check have accepted the file. It pairs filter-chains
 * and nodes by index, so the counts are compared before the contents.
 */
#include "ConfigDifferential.h"

#include "ConfigReader.h"
#include "PipeWireFacts.h"
#include "SetupCheck.h"
#include "SetupFacts.h"
#include "SetupFile.h"

#include <spa/utils/json.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace xolr4::fuzz {

namespace {

// ---- PipeWire 0.3.65's walk, written again from its sources --------------

// A pw_properties: the last of a key kept, null removing it.
using Properties = std::map<std::string, std::string>;

// pw_properties_update_string (properties.c), over size bytes of str.
void updateProperties(Properties& props, const char* str, std::size_t size) {
    // The first iterator covers the whole text, the second the pairs inside it. Both the top level
    // of a file and the text of a nested container come through here.
    spa_json it[2];
    char key[1024];
    spa_json_init(&it[0], str, size);
    // The text may be wrapped in braces or be bare pairs. The attempt to enter an object has
    // already moved the first iterator, so bare pairs are read by starting again from the first
    // byte.
    if (spa_json_enter_object(&it[0], &it[1]) <= 0) {
        spa_json_init(&it[1], str, size);
    }
    // A key that does not fit the buffer ends the walk just as the end of the text does; the pairs
    // before it stay.
    while (spa_json_get_string(&it[1], key, sizeof(key)) > 0) {
        const char* value = nullptr;
        int len = spa_json_next(&it[1], &value);
        // A key with no value after it is dropped, and the walk ends there.
        if (len <= 0) {
            break;
        }
        // Tested on the raw token, so the quoted word "null" is an ordinary string. For example a
        // = 1 a = null leaves no a, while a = null a = 1 leaves 1.
        if (spa_json_is_null(value, len)) {
            props.erase(key);
            continue;
        }
        // For a container the tokenizer returns the opening bracket alone, with length 1. The
        // length is widened to the matching bracket so that the whole text is kept for a later
        // walk.
        if (spa_json_is_container(value, len)) {
            len = spa_json_container_len(&it[1], value, len);
        }
        std::unique_ptr<char[]> val(new char[static_cast<std::size_t>(len) + 1]);
        // Quoted strings lose their quotes and escapes here; bare words and containers are copied
        // as they stand. The extra byte is room for the terminator.
        spa_json_parse_stringn(value, len, val.get(), len + 1);
        // Assigned from a C string, so a value that decodes to text with a NUL in it is kept up to
        // that NUL.
        props[key] = val.get();
    }
}

// One entry of the module list. The args are still unparsed text, and a module without args is
// kept apart from one whose args are empty.
struct PwModule {
    std::string name;
    std::optional<std::string> args;
};

// parse_modules (conf.c): the section copied, then decoded in place.
bool parseModules(const std::string& section, std::vector<PwModule>& out) {
    // Decoding below writes into the text, so it works on a copy and leaves the property list as
    // it was.
    std::vector<char> s(section.begin(), section.end());
    // The size below does not count this byte. It gives a token that runs to the last byte a place
    // for its terminator.
    s.push_back('\0');
    const int size = static_cast<int>(section.size());
    spa_json it[3];
    char key[512];
    spa_json_init(&it[0], s.data(), static_cast<std::size_t>(size));
    if (spa_json_enter_array(&it[0], &it[1]) < 0) {
        return false;
    }
    // The first element that is not an object ends the list, so modules after it are not seen.
    while (spa_json_enter_object(&it[1], &it[2]) > 0) {
        // Both point into the copied text. A repeated key moves its pointer, so the last name and
        // the last args count.
        char* name = nullptr;
        char* args = nullptr;
        while (spa_json_get_string(&it[2], key, sizeof(key)) > 0) {
            const char* val = nullptr;
            int len = spa_json_next(&it[2], &val);
            if (len <= 0) {
                break;
            }
            if (std::strcmp(key, "name") == 0) {
                // Decoding in place puts a terminator behind a bare word, and that byte can be a
                // delimiter: in name = x} it is the closing brace. The tokenizer goes on over the
                // changed text, so decoding into a separate buffer would model a different
                // reading.
                name = const_cast<char*>(val);
                spa_json_parse_stringn(val, len, name, len + 1);
            } else if (std::strcmp(key, "args") == 0) {
                if (spa_json_is_container(val, len)) {
                    len = spa_json_container_len(&it[2], val, len);
                }
                args = const_cast<char*>(val);
                spa_json_parse_stringn(val, len, args, len + 1);
            } else if (std::strcmp(key, "flags") == 0) {
                // The flags are not compared, but they are decoded all the same, since this too
                // writes into the text that the walk is still reading.
                if (spa_json_is_container(val, len)) {
                    len = spa_json_container_len(&it[2], val, len);
                }
                char* flags = const_cast<char*>(val);
                spa_json_parse_stringn(val, len, flags, len + 1);
            }
        }
        // An entry without a name yields no module. The strings are copied out here because the
        // pointers end with the local buffer.
        if (name != nullptr) {
            PwModule m;
            m.name = name;
            if (args != nullptr) {
                m.args = std::string(args);
            }
            out.push_back(std::move(m));
        }
    }
    return true;
}

// A node as the graph walk leaves it. A field that the text does not give is the empty string, and
// the plugin is "builtin" for every node of that type.
struct PwNode {
    std::string type, name, plugin, label;
    // parse_control: every key whose value is a float, in order; the
    // port takes the last.
    std::map<std::string, float> controls;
};

// The result of the graph walk. When refused is set the walk stopped early and the other members
// may be partly filled, so it has to be looked at first.
struct PwGraph {
    std::string refused; // why load_graph would fail, "" when it loads
    std::vector<PwNode> nodes;
    // Each link's two ends, and the graph's inputs and outputs as
    // setup_graph reads them (strings of under 256 bytes, until the first
    // that is not).
    std::vector<std::pair<std::string, std::string>> links;
    // No value means that the key is absent, which the comparison keeps apart from an empty list.
    std::optional<std::vector<std::string>> inputs;
    std::optional<std::vector<std::string>> outputs;
};

// The iterator comes by value, so reading the list leaves the caller's own copy at its start.
std::vector<std::string> portList(spa_json list) {
    std::vector<std::string> out;
    char v[256];
    while (spa_json_get_string(&list, v, sizeof(v)) > 0) {
        out.emplace_back(v);
    }
    return out;
}

// load_node (module-filter-chain.c) without the plugin: the fields it reads
// and the controls it would set.
bool loadNode(spa_json* json, PwNode& node, std::string& why) {
    // The key walk just notes where the control object begins; its contents are read after the
    // last key. With two control objects the later one replaces the earlier, and their entries are
    // not merged.
    spa_json control{};
    bool haveControl = false;
    char key[256];
    char type[256] = "";
    char name[256] = "";
    char plugin[256] = "";
    char label[256] = "";
    const char* val = nullptr;
    while (spa_json_get_string(json, key, sizeof(key)) > 0) {
        if (std::strcmp("type", key) == 0) {
            if (spa_json_get_string(json, type, sizeof(type)) <= 0) {
                why = "type expects a string";
                return false;
            }
        } else if (std::strcmp("name", key) == 0) {
            if (spa_json_get_string(json, name, sizeof(name)) <= 0) {
                why = "name expects a string";
                return false;
            }
        } else if (std::strcmp("plugin", key) == 0) {
            if (spa_json_get_string(json, plugin, sizeof(plugin)) <= 0) {
                why = "plugin expects a string";
                return false;
            }
        } else if (std::strcmp("label", key) == 0) {
            if (spa_json_get_string(json, label, sizeof(label)) <= 0) {
                why = "label expects a string";
                return false;
            }
        } else if (std::strcmp("control", key) == 0) {
            if (spa_json_enter_object(json, &control) <= 0) {
                why = "control expects an object";
                return false;
            }
            haveControl = true;
        } else if (std::strcmp("config", key) == 0) {
            // The value is stepped over without being looked at. A tokenizer error ends the key
            // walk but does not refuse the node: what was read so far still counts.
            if (spa_json_next(json, &val) < 0) {
                break;
            }
        } else if (spa_json_next(json, &val) < 0) {
            break;
        }
    }
    node.type = type;
    node.name = name;
    // For a builtin node the plugin key has no effect: type = builtin with plugin = foo gives
    // "builtin". The comparison applies the same rule to the reader's node.
    node.plugin = std::strcmp(type, "builtin") == 0 ? "builtin" : plugin;
    node.label = label;
    if (haveControl) {
        char ckey[256];
        while (spa_json_get_string(&control, ckey, sizeof(ckey)) > 0) {
            float fl = 0.0f;
            int len = spa_json_next(&control, &val);
            if (len < 0) {
                break;
            }
            // A value that is no float is passed over and the walk goes on. It does not remove an
            // earlier number either: a = 1 a = x keeps 1.
            if (spa_json_parse_float(val, len, &fl) > 0) {
                node.controls[ckey] = fl;
            }
        }
    }
    return true;
}

// parse_link: the two ends must be strings of under 256 bytes.
bool loadLink(spa_json* json, std::pair<std::string, std::string>& ends, std::string& why) {
    char key[256];
    // An end that the link does not name stays empty, which the comparison matches with an empty
    // text on the reader's side.
    char output[256] = "";
    char input[256] = "";
    const char* val = nullptr;
    while (spa_json_get_string(json, key, sizeof(key)) > 0) {
        if (std::strcmp(key, "output") == 0) {
            if (spa_json_get_string(json, output, sizeof(output)) <= 0) {
                why = "output expects a string";
                return false;
            }
        } else if (std::strcmp(key, "input") == 0) {
            if (spa_json_get_string(json, input, sizeof(input)) <= 0) {
                why = "input expects a string";
                return false;
            }
        } else if (spa_json_next(json, &val) < 0) {
            break;
        }
    }
    // The order is fixed as output first, then input; the reader's links are paired the same way.
    ends = {output, input};
    return true;
}

// load_graph, over filter.graph as the module's property list keeps it.
PwGraph loadGraph(const Properties& args) {
    PwGraph g;
    const auto found = args.find("filter.graph");
    if (found == args.end()) {
        g.refused = "missing filter.graph";
        return g;
    }
    const std::string& json = found->second;
    spa_json it[3];
    // Nodes and links are only located during the key walk and read after it, so their order in
    // the text does not matter, and a repeated key leaves the last array in use.
    spa_json nodes{};
    spa_json links{};
    spa_json inputs{};
    spa_json outputs{};
    bool haveNodes = false;
    bool haveLinks = false;
    char key[256];
    const char* val = nullptr;
    spa_json_init(&it[0], json.c_str(), std::strlen(json.c_str()));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0) {
        g.refused = "filter.graph must be an object";
        return g;
    }
    // Unknown keys are stepped over together with their values. A known key whose value is no
    // array refuses the whole graph at once.
    while (spa_json_get_string(&it[1], key, sizeof(key)) > 0) {
        if (std::strcmp("nodes", key) == 0) {
            if (spa_json_enter_array(&it[1], &nodes) <= 0) {
                g.refused = "nodes expects an array";
                return g;
            }
            haveNodes = true;
        } else if (std::strcmp("links", key) == 0) {
            if (spa_json_enter_array(&it[1], &links) <= 0) {
                g.refused = "links expects an array";
                return g;
            }
            haveLinks = true;
        } else if (std::strcmp("inputs", key) == 0) {
            if (spa_json_enter_array(&it[1], &inputs) <= 0) {
                g.refused = "inputs expects an array";
                return g;
            }
            g.inputs = portList(inputs);
        } else if (std::strcmp("outputs", key) == 0) {
            if (spa_json_enter_array(&it[1], &outputs) <= 0) {
                g.refused = "outputs expects an array";
                return g;
            }
            g.outputs = portList(outputs);
        } else if (spa_json_next(&it[1], &val) < 0) {
            break;
        }
    }
    if (!haveNodes) {
        g.refused = "filter.graph is missing a nodes array";
        return g;
    }
    while (spa_json_enter_object(&nodes, &it[2]) > 0) {
        PwNode node;
        // The reason is written straight into the graph, so a failed node needs no further
        // handling: a non-empty refused marks the result.
        if (!loadNode(&it[2], node, g.refused)) {
            return g;
        }
        g.nodes.push_back(std::move(node));
    }
    if (haveLinks) {
        // As with the nodes, the first element that is no object ends the list without refusing
        // the graph.
        while (spa_json_enter_object(&links, &it[2]) > 0) {
            std::pair<std::string, std::string> ends;
            if (!loadLink(&it[2], ends, g.refused)) {
                return g;
            }
            g.links.push_back(ends);
        }
    }
    return g;
}

// pw_properties_get_int32: spa_atoi32 in base 0, else the default.
std::optional<long> propertyInt(const Properties& props, const char* key) {
    const auto found = props.find(key);
    if (found == props.end() || found->second.empty()) {
        return std::nullopt;
    }
    // strtol leaves errno alone on success, so an old error would otherwise look like an overflow
    // here.
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: 0x10 is 16 and 010 is 8. The test below turns down
    // trailing text, as in 2ch, and numbers outside 32 bits, such as 2147483648.
    const long v = std::strtol(found->second.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return std::nullopt;
    }
    return v;
}

// parse_position: an array, or else the words of the value.
std::vector<std::string> positions(const Properties& props) {
    std::vector<std::string> out;
    const auto found = props.find("audio.position");
    if (found == props.end()) {
        return out;
    }
    const char* val = found->second.c_str();
    const std::size_t len = std::strlen(val);
    spa_json it[2];
    char v[256];
    spa_json_init(&it[0], val, len);
    // Both [ FL FR ] and plain FL FR give the two names. When no array opens, the second iterator
    // starts over at the first byte, because the attempt has consumed a token.
    if (spa_json_enter_array(&it[0], &it[1]) <= 0) {
        spa_json_init(&it[1], val, len);
    }
    // The string is read before the count is tested, so with kMaxChannels names already held the
    // next one is read and dropped.
    while (spa_json_get_string(&it[1], v, sizeof(v)) > 0 &&
           out.size() < tool::pipewire::kMaxChannels) {
        out.emplace_back(v);
    }
    return out;
}

// ---- the comparison -------------------------------------------------------

std::string orNone(const std::optional<long>& v) {
    return v ? std::to_string(*v) : std::string("(none)");
}

// For messages: FL and FR give "[ FL FR ]", an empty list "[ ]".
std::string joined(const std::vector<std::string>& v) {
    std::string s = "[";
    for (const std::string& x : v) {
        s += " " + x;
    }
    return s + " ]";
}

// A null value counts as absent, matching the property list, where null removes the key. The
// properties themselves may be missing too.
const tool::config::Value* property(const tool::config::Value* props, const char* key) {
    const tool::config::Value* v = props ? props->find(key) : nullptr;
    return v && !v->isNull() ? v : nullptr;
}

// Compares name, channel count and positions in that order and returns at the first difference; an
// empty string means alike. A missing node.name is taken as an empty one on PipeWire's side.
std::string compareStream(const char* which, const tool::config::Value* readerProps,
                          const std::string& readerName, const Properties& pw) {
    const auto pwName = pw.find("node.name");
    const std::string pipewireName = pwName == pw.end() ? "" : pwName->second;
    if (readerName != pipewireName) {
        return std::string(which) + " node.name: the reader has '" + readerName + "', PipeWire '" +
               pipewireName + "'";
    }
    const tool::config::Value* channels = property(readerProps, "audio.channels");
    // A value that gives no integer is the same as no value, so two sides that both find none
    // agree.
    const std::optional<long> readerChannels =
        channels ? tool::config::propertyInteger(*channels) : std::nullopt;
    const std::optional<long> pipewireChannels = propertyInt(pw, "audio.channels");
    if (readerChannels != pipewireChannels) {
        return std::string(which) + " audio.channels: the reader has " + orNone(readerChannels) +
               ", PipeWire " + orNone(pipewireChannels);
    }
    const tool::config::Value* position = property(readerProps, "audio.position");
    const std::vector<std::string> readerPositions =
        position ? tool::config::listItems(*position) : std::vector<std::string>();
    const std::vector<std::string> pipewirePositions = positions(pw);
    if (readerPositions != pipewirePositions) {
        return std::string(which) + " audio.position: the reader has " + joined(readerPositions) +
               ", PipeWire " + joined(pipewirePositions);
    }
    return "";
}

// Gives the reader's list the shape of the one in PwGraph: no value when the key is absent,
// otherwise the items' texts in order.
std::optional<std::vector<std::string>> readerList(const tool::config::Value* graph,
                                                   const char* key) {
    const tool::config::Value* v = graph ? graph->find(key) : nullptr;
    if (v == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const tool::config::Value& item : v->children) {
        out.push_back(item.text);
    }
    return out;
}

// Lists and links are compared as sequences, so a changed order is a difference as well.
std::string compareWiring(const tool::FilterChain& fc, const PwGraph& g) {
    for (const char* key : {"inputs", "outputs"}) {
        const auto reader = readerList(fc.graph, key);
        const auto& pipewire = std::strcmp(key, "inputs") == 0 ? g.inputs : g.outputs;
        if (reader != pipewire) {
            return std::string(key) + ": the reader has " + (reader ? joined(*reader) : "(none)") +
                   ", PipeWire " + (pipewire ? joined(*pipewire) : "(none)");
        }
    }
    std::vector<std::pair<std::string, std::string>> readerLinks;
    const tool::config::Value* links = fc.graph ? fc.graph->find("links") : nullptr;
    if (links != nullptr) {
        for (const tool::config::Value& link : links->children) {
            const tool::config::Value* out = link.find("output");
            const tool::config::Value* in = link.find("input");
            readerLinks.emplace_back(out ? out->text : "", in ? in->text : "");
        }
    }
    // The message gives the counts alone. Equal counts in it mean that an end or the order
    // differs.
    if (readerLinks != g.links) {
        return "the links differ: the reader has " + std::to_string(readerLinks.size()) +
               ", PipeWire " + std::to_string(g.links.size());
    }
    return "";
}

std::string compareNodes(const tool::FilterChain& fc, const tool::FileSetup& file,
                         const PwGraph& g) {
    // This must come first, since a refused graph may hold just part of its nodes and links.
    if (!g.refused.empty()) {
        return "PipeWire refuses the graph (" + g.refused + ")";
    }
    if (const std::string wiring = compareWiring(fc, g); !wiring.empty()) {
        return wiring;
    }
    // The loop below indexes both lists with one counter, so the lengths have to agree before it
    // starts.
    if (fc.nodes.size() != g.nodes.size()) {
        return "the reader has " + std::to_string(fc.nodes.size()) + " nodes, PipeWire " +
               std::to_string(g.nodes.size());
    }
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const tool::GraphNode& r = fc.nodes[i];
        const PwNode& p = g.nodes[i];
        const std::string rPlugin = r.type == "builtin" ? "builtin" : r.plugin;
        if (r.type != p.type || r.name != p.name || rPlugin != p.plugin || r.label != p.label) {
            return "node " + std::to_string(i + 1) + ": the reader has " + r.type + " '" + r.name +
                   "' " + rPlugin + " " + r.label + ", PipeWire " + p.type + " '" + p.name + "' " +
                   p.plugin + " " + p.label;
        }
        // What save and status read (SetupFile), against what PipeWire sets.
        const tool::FileNode& fn = file.nodes.at(i);
        std::map<std::string, float> readerControls;
        // A symbol given twice is visited twice, but each visit looks up the same control, so the
        // map ends with one value for it.
        for (const tool::FileControl& c : fn.controls) {
            const tool::FileControl* last = fn.control(c.symbol);
            float f = 0.0f;
            // The control is held as text, so it is put into a one-line document and read again:
            // 80.5 becomes v = 80.5. Text that does not read as a number adds no entry.
            const tool::config::Document one = tool::config::parseConfig("v = " + last->text);
            const tool::config::Value* v = one.ok() ? one.root.find("v") : nullptr;
            if (v && v->isNumber()) {
                // Narrowed because the other side holds floats and the comparison is exact; 0.1 as
                // a double would not equal 0.1 as a float.
                f = static_cast<float>(v->number);
                readerControls[c.symbol] = f;
            }
        }
        // This pass finds controls that the reader lacks or values differently; the second loop
        // finds those that the reader alone has.
        for (const auto& [symbol, value] : p.controls) {
            const auto found = readerControls.find(symbol);
            if (found == readerControls.end()) {
                return "node '" + p.name + "': PipeWire sets \"" + symbol +
                       "\", the reader has no number for it";
            }
            // NaN is unequal to itself, so two NaNs need their own test to count as the same
            // value.
            if (!(found->second == value || (std::isnan(found->second) && std::isnan(value)))) {
                char buffer[96];
                // Nine significant digits tell any two different floats apart, so the message does
                // not show two equal numbers.
                std::snprintf(buffer, sizeof buffer, "%.9g, PipeWire %.9g",
                              static_cast<double>(found->second), static_cast<double>(value));
                return "node '" + p.name + "' \"" + symbol + "\": the reader has " + buffer;
            }
        }
        for (const auto& [symbol, value] : readerControls) {
            if (!p.controls.count(symbol)) {
                return "node '" + p.name + "': the reader has \"" + symbol +
                       "\", PipeWire sets no such control";
            }
        }
    }
    return "";
}

} // namespace

std::string readingDifference(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const tool::config::Document doc = tool::config::parseConfig(text);
    if (!doc.ok()) {
        return ""; // refused, with a message: the user is told
    }
    // The walk below is 0.3.65's, so the check is that of 0.3.65.
    static const tool::pipewire::Facts facts = tool::pipewire::factsFor({0, 3, 65});
    for (const tool::Diagnostic& d : tool::checkSetup(doc, nullptr, facts)) {
        if (d.severity == tool::Severity::Error) {
            return ""; // check says what is wrong
        }
    }
    tool::SetupFile file;
    std::string error;
    // By now the reader and the check have both accepted the text, so a refusal here is itself a
    // finding.
    if (!tool::parseSetupFile("fuzz.conf", text, file, error)) {
        return "the reader parsed the file but SetupFile refuses it: " + error;
    }
    const std::vector<tool::FilterChain> chains = tool::findFilterChains(doc);

    // The drop-in as conf.c loads it: a property list of its top level, over
    // the file's bytes (mapped, so a NUL follows them).
    Properties top;
    updateProperties(top, text.c_str(), size);
    std::vector<PwModule> modules;
    // Without a context.modules section the module list stays empty, which agrees with a reader
    // that finds no filter-chains.
    const auto section = top.find("context.modules");
    if (section != top.end() && !parseModules(section->second, modules)) {
        return "PipeWire finds context.modules no array";
    }
    // These point into modules, which must not grow or be reordered from here on.
    std::vector<const PwModule*> filterChains;
    for (const PwModule& m : modules) {
        if (m.name == tool::pipewire::kFilterChainModule) {
            filterChains.push_back(&m);
        }
    }
    // The chains are paired by position below, so this also keeps the index into filterChains
    // within range.
    if (filterChains.size() != chains.size()) {
        return "the reader has " + std::to_string(chains.size()) + " filter-chains, PipeWire " +
               std::to_string(filterChains.size());
    }
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const tool::FilterChain& fc = chains[i];
        if (fc.args == nullptr) {
            continue; // args as a string: the check says it is not checked
        }
        Properties args;
        // value_or returns a temporary; binding it to a const reference keeps it alive to the end
        // of this pass. Absent args become empty text and so an empty property list.
        const std::string& a = filterChains[i]->args.value_or("");
        updateProperties(args, a.c_str(), std::strlen(a.c_str()));
        Properties capture;
        Properties playback;
        // The value is the container's text, so it takes one more pass to become properties. An
        // absent key leaves the list empty.
        if (const auto c = args.find("capture.props"); c != args.end()) {
            updateProperties(capture, c->second.c_str(), std::strlen(c->second.c_str()));
        }
        if (const auto p = args.find("playback.props"); p != args.end()) {
            updateProperties(playback, p->second.c_str(), std::strlen(p->second.c_str()));
        }
        // The names the command finds a set-up's sink and output by.
        std::string diff = compareStream("capture.props", fc.capture, fc.name, capture);
        if (diff.empty()) {
            diff = compareStream("playback.props", fc.playback, fc.playbackName, playback);
        }
        if (diff.empty()) {
            // Reached when both streams agree. The setups must run in step with the chains; at()
            // throws if there are fewer of them.
            diff = compareNodes(fc, file.setups.at(i), loadGraph(args));
        }
        if (!diff.empty()) {
            return "filter-chain " + std::to_string(i + 1) + ": " + diff;
        }
    }
    return "";
}

} // namespace xolr4::fuzz

#if defined(XOLR4_CONFIG_DIFFERENTIAL_FUZZER)
// libFuzzer's entry point. A difference is printed and then aborts the process, which the fuzzer
// records as a crash together with the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string diff = xolr4::fuzz::readingDifference(data, size);
    if (!diff.empty()) {
        std::fprintf(stderr, "the reader and PipeWire read this file apart: %s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
#endif
