/*
 * Reserves a DAC for one set-up's streams by generating a Lua script and a small configuration
 * fragment in the user's WirePlumber folder. A version picks a GuardForm, guardFiles renders both
 * texts from it without writing, and writeGuard puts them on disk, script first. The files are the
 * only record kept: the fragment's guard lines tell installedGuards what is protected, and the
 * script's header tells removeGuard which folders to take away. One script serves all set-ups
 * while each set-up has its own fragment, so the script goes only when no fragment of either
 * series remains.
 */
#include "DacGuard.h"

#include "AtomicFile.h"
#include "FileSystem.h"
#include "SetupFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace xolr4::tool {

namespace {

// The fragment sorts after WirePlumber's own policy fragments that define
// default_policy (10-) and before the one that enables it (90-), so that the
// guard's script is registered under create-item.lua's name first and the
// stock one is then skipped.
constexpr const char* kFragmentPrefix = "51-xolr4-guard-";
// Relative to userWirePlumberDir(), and the same for both series, unlike the fragment's folder,
// which depends on the GuardForm.
constexpr const char* kScriptFolder = "scripts";
constexpr const char* kScriptName = "xolr4-dac-guard.lua";
// A line of the script's header naming a folder an install created.
constexpr const char* kMadeFolderMark = "-- made folder: ";
// Written by guardLines and matched by installedGuards. In 0.4's fragment it is also live Lua,
// indexing the table that fragmentText creates by the same name, so a change here has to be made
// there too.
constexpr const char* kGuardLineStart = "xolr4_dac_guards[";

// The guarded DAC a node belongs to, written once for both series: each
// script defines `guards` before it ({ [DAC] = { [stream] = true } }).
const char kGuardedDacLua[] = R"lua(
-- The guarded DAC a node belongs to (the DAC itself, or a stream allowed
-- into it), or nil.
function guardedDac (props)
  local name = props["node.name"]
  local media_class = props["media.class"] or ""
  if name == nil then
    return nil
  end
  if guards[name] ~= nil and not media_class:find("^Stream/") then
    return name
  end
  if media_class:find("^Stream/Output/Audio") then
    for dac, streams in pairs(guards) do
      if streams[name] then
        return dac
      end
    end
  end
  return nil
end
)lua";

// The check of links made by hand, the same in both series, with the object
// managers it starts.
const char kLinkGuardLua[] = R"lua(
-- Links made by hand (pw-link, a patchbay, a JACK client) bypass the
-- policy: one into a guarded DAC is destroyed as soon as it appears.
all_nodes_om = ObjectManager { Interest { type = "node" } }
links_om = ObjectManager { Interest { type = "link" } }

function nodeById (id)
  return all_nodes_om:lookup {
    Constraint { "bound-id", "=", tonumber(id), type = "gobject" },
  }
end

links_om:connect("object-added", function (om, link)
  local lp = link.properties
  local input = nodeById(lp["link.input.node"])
  if input == nil then
    return
  end
  local dac = input.properties["node.name"]
  if dac == nil or guardedDac(input.properties) ~= dac then
    return
  end
  local output = nodeById(lp["link.output.node"])
  if output ~= nil and guardedDac(output.properties) == dac then
    return
  end
  Log.warning(link, "xolr4: destroyed a link into the guarded DAC " .. dac .. " from " ..
      tostring(output and output.properties["node.name"]))
  link:request_destroy()
end)

all_nodes_om:activate()
links_om:activate()
)lua";

// WirePlumber 0.4's session items, made as its create-item.lua makes them
// (0.4.10 to 0.4.17 agree on every property), but for the media type of the
// guarded DACs and their set-ups' streams.
const char kScript04Head[] = R"lua(
-- WirePlumber's linking policy (policy-node.lua) links a stream only to a
-- session item of the same media type. This script makes the session items
-- in place of WirePlumber's create-item.lua, with the same properties, but a
-- guarded DAC and its set-up's output stream share a media type of their
-- own: nothing else is then linked into the DAC by the policy, whether it
-- asks for the DAC by name, follows the default sink or is moved there, and
-- the set-up's stream reaches no other sink. A link made into the DAC by hand
-- (pw-link, a patchbay, a JACK client) bypasses the policy: it is destroyed
-- as soon as it appears.

local config = ... or {}
local policy = config.policy or {}
-- { [DAC node name] = { [set-up output stream node name] = true } }
local guards = config.guards or {}

local GUARDED_TYPE_PREFIX = "xolr4-guarded:"

items = {}
)lua";

// configProperties builds the properties of one session item, addItem registers it, and `items`
// keeps it by bound-id so that object-removed can find it again. The guarded media type is set
// after the fallback that derives one from media.class, so it wins: a DAC named "dac1" and its
// allowed streams all get "xolr4-guarded:dac1". guardedDac is given the node's own properties, not
// the copy being edited.
const char kScript04Items[] = R"lua(
function configProperties (node)
  local np = node.properties
  local properties = {
    ["item.node"] = node,
    ["item.plugged.usec"] = GLib.get_monotonic_time(),
    ["item.features.no-dsp"] = policy["audio.no-dsp"],
    ["item.features.monitor"] = true,
    ["item.features.control-port"] = false,
    ["node.id"] = node["bound-id"],
    ["client.id"] = np["client.id"],
    ["object.path"] = np["object.path"],
    ["object.serial"] = np["object.serial"],
    ["target.object"] = np["target.object"],
    ["priority.session"] = np["priority.session"],
    ["device.id"] = np["device.id"],
    ["card.profile.device"] = np["card.profile.device"],
    ["target.endpoint"] = np["target.endpoint"],
  }

  for k, v in pairs(np) do
    if k:find("^node") or k:find("^stream") or k:find("^media") then
      properties[k] = v
    end
  end

  local media_class = properties["media.class"] or ""

  -- A node may write any media.type into its own properties: the guarded
  -- ones are given below alone.
  local own_type = properties["media.type"]
  if own_type ~= nil and own_type:find(GUARDED_TYPE_PREFIX, 1, true) == 1 then
    properties["media.type"] = nil
  end

  if not properties["media.type"] then
    for _, i in ipairs({ "Audio", "Video", "Midi" }) do
      if media_class:find(i) then
        properties["media.type"] = i
        break
      end
    end
  end

  local dac = guardedDac(np)
  if dac ~= nil then
    properties["media.type"] = GUARDED_TYPE_PREFIX .. dac
  end

  properties["item.node.type"] =
      media_class:find("^Stream/") and "stream" or "device"

  if media_class:find("Sink") or
      media_class:find("Input") or
      media_class:find("Duplex") then
    properties["item.node.direction"] = "input"
  elseif media_class:find("Source") or media_class:find("Output") then
    properties["item.node.direction"] = "output"
  end
  return properties
end

function addItem (node, item_type)
  local id = node["bound-id"]
  local item = SessionItem ( item_type )
  items[id] = item

  if not item:configure(configProperties(node)) then
    Log.warning(item, "failed to configure item for node " .. tostring(id))
    return
  end

  item:register ()

  items[id]:activate (Features.ALL, function (item, e)
    if e then
      Log.message(item, "failed to activate item: " .. tostring(e));
      if item then
        item:remove ()
      end
    else
      -- Trigger object managers to update status
      item:remove ()
      if item["active-features"] ~= 0 then
        item:register ()
      end
    end
  end)
end

nodes_om = ObjectManager {
  Interest {
    type = "node",
    Constraint { "media.class", "#", "Stream/*", type = "pw-global" },
  },
  Interest {
    type = "node",
    Constraint { "media.class", "#", "Video/*", type = "pw-global" },
  },
  Interest {
    type = "node",
    Constraint { "media.class", "#", "Audio/*", type = "pw-global" },
    Constraint { "wireplumber.is-endpoint", "-", type = "pw" },
  },
}

nodes_om:connect("object-added", function (om, node)
  local media_class = node.properties['media.class']
  if string.find (media_class, "Audio") then
    addItem (node, "si-audio-adapter")
  else
    addItem (node, "si-node")
  end
end)

nodes_om:connect("object-removed", function (om, node)
  local id = node["bound-id"]
  if items[id] then
    items[id]:remove ()
    items[id] = nil
  end
end)
)lua";

// Activation is the last statement of the 0.4 script, after the shared link guard has connected
// its handler, so nodes start arriving only once every function and handler is in place.
const char kScript04Tail[] = R"lua(nodes_om:activate()
)lua";

// WirePlumber 0.5 picks every stream's target in a chain of hooks on the
// select-target event (linking/*.lua); this one runs last before the link
// is prepared and drops a target that pairs a guarded DAC with anything but
// its set-up's stream, or that stream with anything but its DAC.
const char kScript05Head[] = R"lua(
lutils = require ("linking-utils")
cutils = require ("common-utils")

-- Every guard's fragment adds its DAC and streams to one section, which
-- WirePlumber merges across its configuration files.
local section = Conf.get_section_as_json ("xolr4.dac-guards")
-- { [DAC node name] = { [set-up output stream node name] = true } }
local guards = {}
for dac, streams in pairs(section and section:parse() or {}) do
  guards[dac] = {}
  for _, stream in ipairs(streams) do
    guards[dac][stream] = true
  end
end
)lua";

// `mine` is nil for an ordinary stream, and an ordinary target gives nil as well, so such pairs
// pass untouched. A player aimed at the DAC compares nil with the DAC's name, and the loop then
// considers only unguarded devices. The set-up's stream has the DAC's name as `mine`, so only that
// DAC can replace a wrong target. The first candidate is taken even at priority 0, later ones need
// a higher priority, and with no candidate the target becomes nil.
const char kScript05Hook[] = R"lua(
SimpleEventHook {
  name = "xolr4/dac-guard",
  after = { "linking/find-defined-target", "linking/find-filter-target",
            "linking/find-media-role-target", "linking/find-default-target",
            "linking/find-best-target", "linking/get-filter-from-target" },
  before = "linking/prepare-link",
  interests = {
    EventInterest {
      Constraint { "event.type", "=", "select-target" },
    },
  },
  execute = function (event)
    local source, om, si, si_props, si_flags, target =
        lutils:unwrap_select_target_event (event)
    local mine = guardedDac (si_props)
    if target == nil or mine == guardedDac (target.properties) then
      return
    end
    Log.info (si, "xolr4: not linking " .. tostring (si_props["node.name"]) ..
        " to " .. tostring (target.properties["node.name"]))
    -- As linking/find-best-target picks, among the devices this stream may
    -- reach: a player aimed at the DAC lands on another sink, the crossover's.
    local best = nil
    local best_priority = 0
    for t in om:iterate {
      type = "SiLinkable",
      Constraint { "item.node.type", "=", "device" },
      Constraint { "item.node.direction", "=", cutils.getTargetDirection (si_props) },
      Constraint { "media.type", "=", si_props["media.type"] },
    } do
      local priority = tonumber (t.properties["priority.session"]) or 0
      if guardedDac (t.properties) == mine and lutils.canLink (si_props, t) and
          (best == nil or priority > best_priority) then
        best = t
        best_priority = priority
      end
    end
    event:set_data ("target", best)
  end
}:register ()
)lua";

// What differs between the WirePlumber series: where a user's fragment goes,
// what it is written in, and the script it enables.
struct GuardForm {
    const char* folder;  // of the fragment, in the user's WirePlumber folder
    const char* suffix;  // of the fragment's file name
    const char* comment; // a comment line's start in the fragment
    const char* series;  // for the script's header
    // The script of the series: its head, then the shared guardedDac, its
    // own linking, the shared link guard, and what follows that.
    const char* scriptHead;
    // Calls guardedDac, and is therefore placed after the shared Lua that defines it.
    const char* scriptLinking;
    const char* scriptTail;
};

// The initializers follow the member order of GuardForm. fragmentText recognises this form by its
// address, so pass it on by reference and never as a copy.
const GuardForm kForm04{"policy.lua.d", ".lua",         "-- ",        "0.4",
                        kScript04Head,  kScript04Items, kScript04Tail};
// The "# " here is also what installedGuards strips before it looks for guard lines. The tail is
// empty because the hook registers itself and the link guard activates its own object managers.
const GuardForm kForm05{"wireplumber.conf.d", ".conf",       "# ", "0.5",
                        kScript05Head,        kScript05Hook, ""};
// Removal, listing and the age check walk both forms, so a guard written for one series is still
// found after WirePlumber has moved to the other. A new form belongs here as well as in formFor.
const GuardForm* const kForms[] = {&kForm04, &kForm05};

// The micro version plays no part: 0.4.10 and 0.4.17 both give kForm04. Any other pair, such as
// 0.6 or 1.0, gives nullptr, which guardFiles turns into an error naming the version.
const GuardForm* formFor(const WirePlumberVersion& v) {
    if (v.major == 0 && v.minor == 4) {
        return &kForm04;
    }
    if (v.major == 0 && v.minor == 5) {
        return &kForm05;
    }
    return nullptr;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir + "/" + name;
}

// One path for every set-up and both series: installing for the other series overwrites the script
// instead of adding a second one.
std::string scriptPath() {
    return join(join(userWirePlumberDir(), kScriptFolder), kScriptName);
}

// For a set-up "room" this ends in policy.lua.d/51-xolr4-guard-room.lua on 0.4 and in
// wireplumber.conf.d/51-xolr4-guard-room.conf on 0.5. fragmentNames cuts the set-up's name back
// out of the same pattern, so both must change together.
std::string fragmentPath(const GuardForm& form, const std::string& setup) {
    return join(join(userWirePlumberDir(), form.folder),
                std::string(kFragmentPrefix) + setup + form.suffix);
}

enum class Quoting { Lua, SpaJson };

// A string literal of Lua or of SPA-JSON (PipeWire's parser takes JSON's
// escapes): node names may hold any byte but the quote, the backslash and
// control characters need escaping, each the language's way.
std::string quoted(const std::string& s, Quoting language) {
    const bool lua = language == Quoting::Lua;
    std::string out = "\"";
    // Unsigned on purpose: where char is signed, the bytes of a multi-byte UTF-8 character would
    // be negative, compare below 0x20 and be escaped instead of copied.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (lua && c == 0x7f)) {
            // The longest form is a backslash, 'u' and four hex digits, which with the NUL takes
            // seven bytes.
            char code[8];
            if (lua) {
                // Lua's escape is decimal and takes up to three digits, so it is padded to exactly
                // three. Byte 1 followed by the character '2' becomes \0012; unpadded it would be
                // \12, a single newline. readLuaQuoted also counts on the three digits.
                std::snprintf(code, sizeof code, "\\%03u", static_cast<unsigned>(c));
            } else {
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
            }
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string luaQuote(const std::string& s) {
    return quoted(s, Quoting::Lua);
}

// Reads back a literal luaQuote wrote, from text[at] (the opening quote);
// moves `at` past it. False when there is none.
bool readLuaQuoted(const std::string& text, std::size_t& at, std::string& out) {
    if (at >= text.size() || text[at] != '"') {
        return false;
    }
    out.clear();
    // `at` moves only when the closing quote is found. If the text ends first, the result is
    // false, `at` stays on the opening quote and `out` holds what was decoded so far.
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            at = i + 1;
            return true;
        }
        if (c == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            if (next >= '0' && next <= '9' && i + 3 < text.size()) {
                // std::stoi reads base 10 whatever the leading zeros, matching Lua: "010" is byte
                // 10, a newline, not octal 8.
                out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
                // Lands on the last of the three digits; the loop's own increment then steps past
                // it.
                i += 3;
            } else {
                // The remaining escapes that luaQuote writes are a quote or a backslash after a
                // backslash, so the second character is the decoded one.
                out += next;
                ++i;
            }
            continue;
        }
        out += c;
    }
    return false;
}

std::string jsonQuote(const std::string& s) {
    return quoted(s, Quoting::SpaJson);
}

// The lines status reads back: in 0.4's fragment they are its code, in
// 0.5's a comment beside the arguments that say the same.
std::string guardLines(const DacGuard& guard, const char* prefix) {
    std::string out;
    // One line for each stream, for instance xolr4_dac_guards["dac1"]["room.out"] = true. luaQuote
    // escapes newlines, so each pair stays on one line, which the line-by-line reading in
    // installedGuards needs. With no streams the result is empty.
    for (const std::string& stream : guard.streams) {
        out += prefix + std::string(kGuardLineStart) + luaQuote(guard.dac) + "][" +
               luaQuote(stream) + "] = true\n";
    }
    return out;
}

std::string fragmentText(const GuardForm& form, const DacGuard& guard) {
    std::ostringstream out;
    out << form.comment << "xolr4: the DAC " << guard.dac << "\n"
        << form.comment << "plays only what the set-up " << guard.setup << ".conf sends it.\n"
        << form.comment << "Written by `xolr4 install`; `xolr4 uninstall " << guard.setup
        << "` removes it.\n";
    // The 0.4 fragment is Lua code that WirePlumber runs, the 0.5 one SPA-JSON that it merges, so
    // past the common heading they share only the guard lines.
    if (&form == &kForm04) {
        // Several guards' fragments run one after another on the same globals. The `or {}` keeps
        // what an earlier fragment put into the table, where a plain assignment would drop the
        // other DACs. Each fragment sets the same components entry with the same table as its
        // argument, so the repetition changes nothing. If the default policy is switched off, the
        // entry is not made.
        out << "-- Its script, " << kScriptName
            << ", makes WirePlumber's session items\n-- in place of create-item.lua.\n"
            << "xolr4_dac_guards = xolr4_dac_guards or {}\n"
            << "xolr4_dac_guards[" << luaQuote(guard.dac) << "] = xolr4_dac_guards["
            << luaQuote(guard.dac) << "] or {}\n"
            << guardLines(guard, "")
            << "if default_policy == nil or default_policy.enabled ~= false then\n"
            << "  components[\"create-item.lua\"] = { " << luaQuote(scriptPath())
            << ", type = \"script/lua\",\n"
            << "    args = { policy = default_policy and default_policy.policy or {},\n"
            << "             guards = xolr4_dac_guards } }\n"
            << "end\n";
        return out.str();
    }
    // SPA-JSON needs no commas between items, so each stream brings its own leading space: two
    // streams a and b end up as [ "a" "b" ], and none as [ ].
    std::string streams;
    for (const std::string& stream : guard.streams) {
        streams += " " + jsonQuote(stream);
    }
    // The DAC and its streams appear twice: as commented guard lines for installedGuards and in
    // the xolr4.dac-guards section for the script. Both come from the same DacGuard, and an edit
    // to one form has to be matched in the other or the status would differ from what is enforced.
    out << "# Its script, " << kScriptName << ", drops every target WirePlumber picks that pairs\n"
        << "# the DAC with another stream, or the set-up's stream with another sink.\n"
        << "# Every guard names the same component, which is loaded once, and adds\n"
        << "# to the one section of guards, which WirePlumber merges.\n"
        << guardLines(guard, "# ") << "xolr4.dac-guards = {\n"
        << "  " << jsonQuote(guard.dac) << " = [" << streams << " ]\n"
        << "}\n"
        << "wireplumber.components = [\n"
        << "  {\n"
        << "    name = " << jsonQuote(scriptPath()) << ", type = script/lua\n"
        << "    provides = custom.xolr4-dac-guard\n"
        << "  }\n"
        << "]\n"
        << "wireplumber.profiles = {\n"
        << "  main = { custom.xolr4-dac-guard = required }\n"
        << "}\n";
    return out.str();
}

std::vector<std::string> madeFolders(const std::string& scriptText) {
    std::vector<std::string> folders;
    std::istringstream in(scriptText);
    std::string line;
    const std::size_t markLength = std::strlen(kMadeFolderMark);
    while (std::getline(in, line)) {
        // compare clamps its length to the line, so an empty or short line simply does not match.
        if (line.compare(0, markLength, kMadeFolderMark) == 0) {
            folders.push_back(line.substr(markLength));
        }
    }
    return folders;
}

// `made` goes into the header, one marked line per folder, because the script itself is the only
// place this list is stored. madeFolders reads it back on the next install and on removal.
std::string scriptText(const GuardForm& form, const std::vector<std::string>& made) {
    std::string text = std::string("-- xolr4's DAC guard for WirePlumber ") + form.series +
                       ". Written by `xolr4 install`;\n"
                       "-- `xolr4 uninstall` removes it with the last guard (51-xolr4-guard-*" +
                       form.suffix + "\n-- in " + form.folder +
                       "), and the folders below if they are empty by then.\n";
    for (const std::string& folder : made) {
        text += std::string(kMadeFolderMark) + folder + "\n";
    }
    // The order matters to Lua: `guards` is a local of the head, and guardedDac can refer to it
    // only if it is declared above the function. The linking part and the link guard then call
    // guardedDac, and the tail comes last.
    return text + form.scriptHead + kGuardedDacLua + form.scriptLinking + kLinkGuardLua +
           form.scriptTail;
}

struct FragmentName {
    std::string path;
    std::string setup;
};

// The guards' fragments of every form, whichever WirePlumber runs now.
std::vector<FragmentName> fragmentNames() {
    std::vector<FragmentName> found;
    for (const GuardForm* form : kForms) {
        std::string dir = join(userWirePlumberDir(), form->folder);
        DIR* d = opendir(dir.c_str());
        // A folder that cannot be opened, most often because that series was never set up, counts
        // as holding no guards.
        if (d == nullptr) {
            continue;
        }
        const std::size_t prefix = std::strlen(kFragmentPrefix);
        const std::size_t suffix = std::strlen(form->suffix);
        std::vector<FragmentName> here;
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            // The strict comparison demands at least one character of set-up name and keeps the
            // subtraction below from wrapping round. "51-xolr4-guard-room.lua" has 23 characters,
            // a prefix of 15 and a suffix of 4, which leaves the 4 of "room".
            if (name.size() > prefix + suffix && name.compare(0, prefix, kFragmentPrefix) == 0 &&
                name.compare(name.size() - suffix, suffix, form->suffix) == 0) {
                here.push_back(
                    {join(dir, name), name.substr(prefix, name.size() - prefix - suffix)});
            }
        }
        closedir(d);
        // readdir promises no order, so sorting by path makes the listing repeatable. It is done
        // per folder: 0.4's fragments come first, then 0.5's.
        std::sort(here.begin(), here.end(),
                  [](const FragmentName& a, const FragmentName& b) { return a.path < b.path; });
        found.insert(found.end(), here.begin(), here.end());
    }
    return found;
}

} // namespace

bool detectWirePlumber(WirePlumberVersion& version, std::string& error) {
    // popen runs a shell, so it succeeds even when wireplumber is not installed. That case shows
    // up below as output without the expected text.
    std::FILE* p = ::popen("wireplumber --version 2>/dev/null", "r");
    if (p == nullptr) {
        error = std::string("cannot run wireplumber --version: ") + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[256];
    // Long lines arrive in pieces of at most 255 characters. They are joined before the search, so
    // the mark is found even if it spans two reads.
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
        text += buffer;
    }
    ::pclose(p);
    // "Compiled with libwireplumber 0.4.13\nLinked with libwireplumber 0.4.13"
    const std::string mark = "Linked with libwireplumber ";
    // The "Linked with" line is used because it names the library loaded at run time, which can
    // differ from the one compiled against.
    std::size_t at = text.find(mark);
    // Two numbers are enough, since formFor looks only at major and minor. With "0.5" alone,
    // `micro` keeps the value the caller gave it.
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at + mark.size(), "%d.%d.%d", &version.major, &version.minor,
                    &version.micro) < 2) {
        error = "wireplumber --version did not say its version (is WirePlumber installed?)";
        return false;
    }
    return true;
}

std::string userWirePlumberDir() {
    return userConfigHome() + "/wireplumber";
}

bool guardFiles(const DacGuard& guard, const WirePlumberVersion& version,
                std::vector<GuardFile>& files, std::string& why) {
    files.clear();
    const GuardForm* form = formFor(version);
    if (form == nullptr) {
        why = "the guard is written for WirePlumber 0.4 and 0.5, and this one is " +
              std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.micro);
        return false;
    }
    std::string oldScript;
    std::string ignored;
    std::vector<std::string> made;
    // A failed read is normal on a first install and leaves `made` empty. The old list has to be
    // carried over: by the second install the folders exist, and without it they would look like
    // folders the user had made, and removeGuard would leave them behind.
    if (readWholeFile(scriptPath(), oldScript, ignored)) {
        made = madeFolders(oldScript);
    }
    for (const std::string& dir : {userWirePlumberDir(), join(userWirePlumberDir(), form->folder),
                                   join(userWirePlumberDir(), kScriptFolder)}) {
        // A folder is recorded when it is missing now and not yet listed. On a first install with
        // no WirePlumber folder all three are added; if only the top folder exists, just the two
        // below it are.
        if (!fileExists(dir) && std::find(made.begin(), made.end(), dir) == made.end()) {
            made.push_back(dir);
        }
    }
    // writeGuard writes in the order of this list, so the script has to stay ahead of the
    // fragment.
    files.push_back(GuardFile{scriptPath(), scriptText(*form, made)});
    files.push_back(GuardFile{fragmentPath(*form, guard.setup), fragmentText(*form, guard)});
    return true;
}

bool writeGuard(const DacGuard& guard, const WirePlumberVersion& version, std::string& error) {
    std::vector<GuardFile> files;
    // This has to run before any makeDirectories call: it notes which folders are missing, and
    // folders created earlier would no longer be recorded as made by the install.
    if (!guardFiles(guard, version, files, error)) {
        return false;
    }
    // The script first: a fragment naming a script that is not there would
    // leave WirePlumber making no session items (0.4) or not starting (0.5).
    for (const GuardFile& f : files) {
        std::string dir = f.path.substr(0, f.path.rfind('/'));
        // The guard's own files: replaced without a copy.
        WrittenFile written;
        // The first failure ends the loop, and files already written stay. `error` comes from
        // whichever call failed.
        if (!makeDirectories(dir, error) ||
            !writeFileAtomically(f.path, f.text, ExistingFile::Replace, written, error)) {
            return false;
        }
    }
    return true;
}

bool removeGuard(const std::string& setup, bool& removed, std::string& error) {
    // Tells the caller whether a fragment was deleted. A set-up without a guard is no error: the
    // function can return true with this still false.
    removed = false;
    for (const GuardForm* form : kForms) {
        std::string fragment = fragmentPath(*form, setup);
        if (fileExists(fragment)) {
            if (::unlink(fragment.c_str()) != 0) {
                error = fragment + ": " + std::strerror(errno);
                return false;
            }
            removed = true;
        }
    }
    // Fragments of other set-ups, in either series, still name the shared script, so it and the
    // folders stay until the last one is gone.
    if (!fragmentNames().empty()) {
        return true;
    }
    std::string text;
    // Read before the unlink below, since the list of folders to remove exists only in this text.
    // If it cannot be read there is nothing further to clean up, and the message is cleared
    // because the result is success.
    if (!readWholeFile(scriptPath(), text, error)) {
        error.clear();
        return true;
    }
    if (::unlink(scriptPath().c_str()) != 0) {
        error = scriptPath() + ": " + std::strerror(errno);
        return false;
    }
    // Sorting by length is enough to put children first, as a folder's path is always longer than
    // its parent's. rmdir removes only empty folders, so a parent tried before its child would
    // stay.
    std::vector<std::string> made = madeFolders(text);
    // Deepest first; a folder that holds anything else by now stays.
    std::sort(made.begin(), made.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& dir : made) {
        ::rmdir(dir.c_str());
    }
    return true;
}

std::vector<DacGuard> installedGuards() {
    std::vector<DacGuard> guards;
    for (const FragmentName& fragment : fragmentNames()) {
        DacGuard guard;
        guard.setup = fragment.setup;
        std::string text;
        std::string ignored;
        // An unreadable fragment is left out of the list without stopping the others.
        if (!readWholeFile(fragment.path, text, ignored)) {
            continue;
        }
        std::istringstream in(text);
        std::string line;
        const std::size_t start = std::strlen(kGuardLineStart);
        while (std::getline(in, line)) {
            // Brings 0.5's commented guard lines to the same form as 0.4's code, so one parser
            // serves both.
            if (line.compare(0, 2, "# ") == 0) {
                line.erase(0, 2);
            }
            if (line.compare(0, start, kGuardLineStart) != 0) {
                continue;
            }
            // Starts on the opening quote of the DAC's name. After the first literal it stands on
            // "][", and two further on it is at the opening quote of the stream.
            std::size_t at = start;
            std::string dac;
            std::string stream;
            // 0.4's fragment also has a line that creates the DAC's own table and begins the same
            // way. There "] =" follows the name instead of "][", so it is skipped here.
            if (!readLuaQuoted(line, at, dac) || line.compare(at, 2, "][") != 0) {
                continue;
            }
            at += 2;
            if (!readLuaQuoted(line, at, stream)) {
                continue;
            }
            guard.dac = dac;
            // A fragment is written for a single DAC, so its lines repeat the same name and differ
            // only in the stream, which is collected here.
            guard.streams.push_back(stream);
        }
        guards.push_back(guard);
    }
    return guards;
}

// Tells only that the file exists, not whether a fragment enables it or which series it was
// written for.
bool guardScriptPresent() {
    return fileExists(scriptPath());
}

bool startedBeforeGuard(int pid, const std::string& setup) {
    // The process's start in clock ticks since boot (field 22 of its stat,
    // after the parenthesised name), and the boot's time from /proc/stat.
    std::string stat;
    std::string boot;
    std::string ignored;
    // Whatever cannot be determined, including a process that has ended or a pid of 0 or less,
    // gives false, the same answer as a process started after the guard.
    if (pid <= 0 || !readWholeFile("/proc/" + std::to_string(pid) + "/stat", stat, ignored) ||
        !readWholeFile("/proc/stat", boot, ignored)) {
        return false;
    }
    // The last ')' is taken because a process name may itself contain brackets and blanks, which
    // would shift the fields if the line were split from its start.
    std::size_t close = stat.rfind(')');
    // The leading newline ties the match to the start of a line. The seven characters searched for
    // are the 7 skipped before the number is read below.
    std::size_t btime = boot.find("\nbtime ");
    if (close == std::string::npos || btime == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // `close + 2` skipped the bracket and the blank, so the first word read is field 3. The empty
    // loop overwrites `field` each time and leaves field 22 in it.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    // Ticks are turned into seconds and added to the boot time: a boot at 1000000 and 5000 ticks
    // at 100 per second give a start of 1000050, comparable with a file's modification time.
    const double started =
        std::strtod(boot.c_str() + btime + 7, nullptr) +
        std::strtod(field.c_str(), nullptr) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const GuardForm* form : kForms) {
        // One newer file is enough, be it the fragment or the shared script. The script's time
        // also moves when another set-up's guard is installed, so that too can make the answer
        // true.
        for (const std::string& path : {fragmentPath(*form, setup), scriptPath()}) {
            struct stat st{};
            // btime is in whole seconds, so the computed start can be off by a fraction of one;
            // the extra second absorbs that. With a start of 100.0, a file written at 100.8 does
            // not count as newer, and one at 101.5 does. A missing file is passed over.
            if (::stat(path.c_str(), &st) == 0 &&
                static_cast<double>(st.st_mtim.tv_sec) + 1e-9 * st.st_mtim.tv_nsec >
                    started + 1.0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace xolr4::tool
