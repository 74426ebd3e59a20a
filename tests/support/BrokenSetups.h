/*
 * Makes faulty set-ups by replacing text in one working base, so that each case states only what
 * differs from it. brokenSetups() hands out the table, and brokenText() turns a row into a whole
 * configuration by applying its one or two replacements to kBase. The reader of a row then looks
 * for kMarker in the result to learn which line a diagnostic should name, so no line numbers are
 * kept in the table. A replacement that no longer finds its text gives an empty string, which
 * callers must test for before using the fragment. An edit to kBase can therefore disable rows
 * that quote it, down to their spaces and newlines.
 */
#pragma once

// Broken filter-chain fragments, each with the line its diagnostic must name
// (marked "#!" in the fragment) and words the message must carry: the table
// of the check's tests, and seeds for the configuration reader's fuzzer.

#include <string>
#include <vector>

namespace xolr4::testing {

// A working stereo set-up, one thing per line so that a case can break one.
inline const std::string kBase = R"(context.modules = [
{   name = libpipewire-module-filter-chain
    flags = [ nofail ]
    args = {
        node.description = "t"
        filter.graph = {
            nodes = [
                { type = lv2 name = xo plugin = "https://xolr4.dev/plugins/xolr4"
                  control = {
                      "cutoff" = 2000.0
                      "slope" = 1.0
                      "invertHigh" = 0.0
                  }
                }
            ]
            inputs = [ "xo:in" ]
            outputs = [ "xo:low" "xo:high" ]
        }
        capture.props = {
            node.name = "t_in"
            media.class = Audio/Sink
            audio.channels = 2
            audio.position = [ FL FR ]
        }
        playback.props = {
            node.name = "t_out"
            audio.channels = 4
            audio.position = [ FL FR RL RR ]
            target.object = "dac"
        }
    }
}
]
)";

// The # opens a comment in PipeWire's configuration format, so the marker can stand in a fragment
// without becoming part of its values. Anything the base has after it on the same line is
// commented out as well: in the row for type lv3 the node's name and plugin go with it, and the
// check still has to name the type. Rows that replace a line's end put the marker before the
// newline for the same reason.
inline constexpr const char* kMarker = "#!";

// One row of the table: a change to kBase and the diagnostic it must bring. The rows are written
// as aggregates, so the order of the fields is part of the table's format. The two last fields
// have defaults and may be left out; a new field placed before them would shift the values of the
// rows that use them. The strings are held as plain pointers, which is sound for the literals used
// here but would not be for text built at run time.
struct BrokenSetup {
    // Names the case in test failures; it plays no part in the replacement or the matching.
    const char* what;
    // Must match the base exactly, indentation included, and the first match is the one replaced.
    // Where a short text would be ambiguous or the change covers two lines, it spans a newline, as
    // in the row that drops the flags line together with the end of the line before it.
    const char* from; // replaced in kBase ...
    const char* to;   // ... by this, which carries the marker on the line to be named
    // When true, the test also demands that the fragment brings no error at all. When false, the
    // expected diagnostic is an error and other findings beside it are allowed.
    bool warning;     // a warning, not an error
    // Each is a case-sensitive piece of the message, and one message must hold all of them, in
    // whatever order. They usually pair the fault with the remedy, such as "no control 'cutof'"
    // with "write \"cutoff\"". An empty list would leave only the line and the severity to be
    // matched.
    std::vector<const char*> words;
    // Needed when the fault lies between two places. The tweeter row leaves the cutoff at 2000.0
    // and only marks its line, while this second change records a floor of 2500 in the capture
    // properties; 2000 is below 2500, so the diagnostic belongs on the cutoff's line.
    const char* alsoFrom = nullptr; // a second replacement some cases need
    // Must be set whenever alsoFrom is, because brokenText passes it on as a std::string, which
    // cannot be made from a null pointer.
    const char* alsoTo = nullptr;
};

// Replaces the first occurrence only and leaves later ones alone. Both the text before the match
// and the text after it are kept as they are, so a from that ends in the middle of a line leaves
// the rest of that line behind the new text.
inline std::string replacedOnce(const std::string& text, const std::string& from,
                                const std::string& to) {
    const std::size_t at = text.find(from);
    // An empty result stands for "not found". It cannot be mistaken for a real fragment, since the
    // rows replace a small part of the base and the rest remains.
    return at == std::string::npos ? std::string()
                                   : text.substr(0, at) + to + text.substr(at + from.size());
}

// The fragment of a case; "" when a replacement no longer finds its text.
inline std::string brokenText(const BrokenSetup& c) {
    // Starts from the untouched base for each row, so cases do not build on each other and can be
    // run in any order.
    std::string text = replacedOnce(kBase, c.from, c.to);
    // A null alsoFrom marks a row with a single change. The second search runs on the text the
    // first change has already altered, so it could also match words which that change brought in;
    // a row with two changes has to choose its texts with that in mind.
    if (!text.empty() && c.alsoFrom) {
        // If this text is missing, the result of the first change is dropped too. A half-broken
        // fragment would otherwise be checked and fail for a reason that has nothing to do with
        // the case.
        text = replacedOnce(text, c.alsoFrom, c.alsoTo);
    }
    return text;
}

// Callers get a reference to one shared, constant table that lives until the program ends, so they
// can keep references to its rows. To add a case, quote a piece of kBase as from, put the marker
// on the line to be named, and list words that set the expected message apart from others the same
// fragment may bring.
inline const std::vector<BrokenSetup>& brokenSetups() {
    static const std::vector<BrokenSetup> kCases = {
        {"a syntax error",
         "outputs = [ \"xo:low\" \"xo:high\" ]",
         "outputs = [ \"xo:low\" \"xo:high\" } #!",
         false,
         {"syntax error", "closes the '['"}},
        {"an unknown module argument",
         "node.description = \"t\"",
         "node.descripton = \"t\" #!",
         false,
         {"node.descripton", "write 'node.description'"}},
        {"a stream property among the arguments",
         "node.description = \"t\"",
         "media.class = Audio/Sink #!",
         false,
         {"capture.props or playback.props"}},
        {"a filter-chain that stops PipeWire when it cannot load",
         "filter-chain\n    flags = [ nofail ]",
         "filter-chain #!",
         true,
         {"without flags = [ nofail ]", "could not load mandatory module",
          "write flags = [ nofail ]"}},
        {"module flags without nofail",
         "flags = [ nofail ]",
         "flags = [ ifexists ] #!",
         true,
         {"without flags = [ nofail ]"}},
        {"a misspelt nofail",
         "flags = [ nofail ]",
         "flags = [ no-fail ] #!",
         true,
         {"'no-fail'", "write nofail"}},
        {"an unknown module entry key",
         "    args = {",
         "    flag = [ nofail ] #!\n    args = {",
         false,
         {"'flag'", "write 'flags'"}},
        {"an unknown graph key",
         "inputs = [ \"xo:in\" ]",
         "inputs = [ \"xo:in\" ] link = [ ] #!",
         false,
         {"'link'", "write 'links'"}},
        {"an unknown node field",
         "\"https://xolr4.dev/plugins/xolr4\"",
         "\"https://xolr4.dev/plugins/xolr4\" lable = x #!",
         false,
         {"'lable'", "node field", "write 'label'"}},
        {"an unknown node type",
         "type = lv2",
         "type = lv3 #!",
         false,
         {"no node type 'lv3'", "write lv2"}},
        {"an unknown control symbol",
         "\"cutoff\" = 2000.0",
         "\"cutof\" = 2000.0 #!",
         false,
         {"no control 'cutof'", "write \"cutoff\""}},
        {"a value out of range",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 20000.0 #!",
         false,
         {"outside 40 to 8000", "unclamped", "write 8000.0"}},
        {"a negative level far out",
         "\"slope\" = 1.0",
         "\"slope\" = 1.0 \"lowLevel\" = -90 #!",
         false,
         {"outside -60 to 12", "write -60.0"}},
        {"a value with a unit",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 2k #!",
         false,
         {"= 2k is not a number"}},
        {"a quoted value",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = \"2000\" #!",
         false,
         {"not a number", "without quotes"}},
        {"a graph output naming no port",
         "outputs = [ \"xo:low\" \"xo:high\" ]",
         "outputs = [ \"xo:low\" \"xo:hihg\" ] #!",
         false,
         {"no output 'hihg'", "write 'xo:high'"}},
        {"a graph output naming an input",
         "outputs = [ \"xo:low\" \"xo:high\" ]",
         "outputs = [ \"xo:low\" \"xo:in\" ] #!",
         false,
         {"'in' of 'xo' is an input"}},
        {"a graph input naming no node",
         "inputs = [ \"xo:in\" ]",
         "inputs = [ \"x0:in\" ] #!",
         false,
         {"no node named 'x0'", "write 'xo:in'"}},
        {"channel counts giving no whole number of copies",
         "            audio.channels = 4\n            audio.position = [ FL FR RL RR ]",
         "            audio.channels = 2 #!\n            audio.position = [ FL FR ]",
         false,
         {"no whole number of graph copies", "invalid channels", "audio.channels = 4"}},
        {"a channel count beyond what a stream carries",
         "            audio.channels = 4\n",
         "            audio.channels = 1e30 #!\n",
         false,
         {"whole number of channels from 1 to 64"}},
        {"positions that do not match the count",
         "audio.position = [ FL FR ]\n",
         "audio.position = [ FL ] #!\n",
         false,
         {"names 1 channels", "audio.channels says 2"}},
        {"a position PipeWire does not know",
         "audio.position = [ FL FR RL RR ]",
         "audio.position = [ FL FR RL RX ] #!",
         false,
         {"'RX'", "no channel PipeWire knows"}},
        {"two nodes with one name",
         "            ]\n            inputs",
         "                { type = builtin name = xo label = copy } #!\n            ]\n            "
         "inputs",
         false,
         {"a second node named 'xo'", "line 8"}},
        {"a tweeter below the recorded floor",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 2000.0 #!",
         false,
         {"below its floor of 2.5 kHz", "write \"cutoff\" = 2500.0"},
         "media.class = Audio/Sink",
         "media.class = Audio/Sink xolr4.tweeter-min = 2500"},
        {"a recorded feed naming no node",
         "media.class = Audio/Sink",
         "media.class = Audio/Sink xolr4.feeds = \"FL=left.woofer@xo:low FR=left.tweeter@x1:high "
         "RL=right.woofer@xo:low RR=right.tweeter@xo:high\" #!",
         false,
         {"names 'x1'"}},
        {"recorded feeds in another order than the positions",
         "media.class = Audio/Sink",
         "media.class = Audio/Sink xolr4.feeds = \"FL=left.woofer@xo:low FR=left.tweeter@xo:high "
         "RR=right.woofer@xo:low RL=right.tweeter@xo:high\" #!",
         false,
         {"output channel 3 as RR", "audio.position has RL"}},
        {"an input fed twice",
         "inputs = [ \"xo:in\" ]",
         "inputs = [ \"xo:in\" ] links = [ { output = \"xo:low\" input = \"xo:in\" } ] #!",
         false,
         {"already"}},
        {"a built-in that does not exist",
         "            ]\n            inputs",
         "                { type = builtin name = m label = mixr } #!\n            ]\n            "
         "inputs",
         false,
         {"no builtin 'mixr'", "write mixer"}},
        {"a mixer gain out of its range",
         "            ]\n            inputs",
         "                { type = builtin name = m label = mixer control = { \"Gain 1\" = -1.0 } "
         "} #!\n"
         "            ]\n            inputs",
         false,
         {"outside 0 to 10"}},
        {"both streams with one name",
         "node.name = \"t_out\"",
         "node.name = \"t_in\" #!",
         false,
         {"both named 't_in'"}},
        {"LR2 with invertHigh 1",
         "\"slope\" = 1.0\n                      \"invertHigh\" = 0.0",
         "\"slope\" = 0.0\n                      \"invertHigh\" = 1.0 #!",
         true,
         {"inverts it twice", "notch", "\"invertHigh\" = 0.0"}},
        {"a switch set in between",
         "\"slope\" = 1.0",
         "\"slope\" = 0.7 #!",
         true,
         {"is a switch", "write 1.0"}},
        {"a switch at exactly one half, which is off",
         "\"slope\" = 1.0",
         "\"slope\" = 0.5 #!",
         true,
         {"acts as 0", "write 0.0"}},
        {"a mixer with a single input",
         "            ]\n            inputs = [ \"xo:in\" ]\n            outputs = [ \"xo:low\" "
         "\"xo:high\" ]",
         "                { type = builtin name = sub label = mixer control = { \"Gain 1\" = 0.5 } "
         "} #!\n"
         "            ]\n            links = [ { output = \"xo:low\" input = \"sub:In 1\" } ]\n"
         "            inputs = [ \"xo:in\" ]\n            outputs = [ \"sub:Out\" \"xo:high\" ]",
         true,
         {"single input", "ignores its gain"}},
        {"a mixer whose second input has gain 0",
         "            ]\n            inputs = [ \"xo:in\" ]\n            outputs = [ \"xo:low\" "
         "\"xo:high\" ]",
         "                { type = builtin name = sub label = mixer #!\n"
         "                  control = { \"Gain 1\" = 0.5 \"Gain 2\" = 0.0 } }\n"
         "                { type = builtin name = silence label = mixer }\n"
         "            ]\n            links = [ { output = \"xo:low\" input = \"sub:In 1\" }\n"
         "                      { output = \"silence:Out\" input = \"sub:In 2\" } ]\n"
         "            inputs = [ \"xo:in\" ]\n            outputs = [ \"sub:Out\" \"xo:high\" ]",
         true,
         {"single input", "\"Gain 1\" = 0.5"}},
        {"no target.object",
         "            target.object = \"dac\"\n",
         "",
         true,
         {"no target.object", "pw-cli ls Node"}},
        {"a misspelt stream property",
         "media.class = Audio/Sink",
         "media.clas = Audio/Sink #!",
         true,
         {"did you mean 'media.class'"}},
        // PipeWire keeps the last of a key written twice, everywhere; the
        // earlier one is named.
        {"a control written twice",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 1000.0 #!\n                      \"cutoff\" = 2000.0",
         false,
         {"'cutoff' is written again on line", "uses only the last"}},
        {"a node's control block written twice",
         "                  control = {",
         "                  control = { \"cutoff\" = 900.0 } #!\n                  control = {",
         false,
         {"'control' is written again", "uses only the last"}},
        {"a stream property written twice",
         "node.name = \"t_in\"",
         "node.name = \"other\" #!\n            node.name = \"t_in\"",
         false,
         {"'node.name' is written again"}},
        {"context.modules written twice",
         "context.modules = [",
         "context.modules = [ ] #!\ncontext.modules = [",
         false,
         {"'context.modules' is written again"}},
        {"audio.channels PipeWire ignores, as it reads whole numbers only",
         "audio.channels = 2",
         "audio.channels = 2.0 #!",
         false,
         {"whole number", "PipeWire ignores '2.0'"}},
        {"audio.channels PipeWire reads in octal",
         "audio.channels = 4",
         "audio.channels = 004 #!",
         true,
         {"reads audio.channels = 004 as 4"}},
        {"a position PipeWire reads from a string",
         "audio.position = [ FL FR RL RR ]",
         "audio.position = \"FL,FR,RL,XX\" #!",
         false,
         {"'XX' in audio.position"}},
        // Everything that is not the set-up's filter-chain.
        {"context.exec",
         "context.modules = [",
         "context.exec = [ { path = \"/bin/sh\" args = \"-c true\" } ] #!\ncontext.modules = [",
         false,
         {"'context.exec' starts the programs", "--allow-other"}},
        {"a key PipeWire takes for context.exec by its ending",
         "context.modules = [",
         "my.context.exec = [ ] #!\ncontext.modules = [",
         false,
         {"read by PipeWire as context.exec"}},
        {"context.objects",
         "context.modules = [",
         "context.objects = [ ] #!\ncontext.modules = [",
         false,
         {"'context.objects' creates"}},
        {"context.spa-libs",
         "context.modules = [",
         "context.spa-libs = { a.* = a/libspa-a } #!\ncontext.modules = [",
         false,
         {"'context.spa-libs' maps"}},
        {"context.properties",
         "context.modules = [",
         "context.properties = { log.level = 0 } #!\ncontext.modules = [",
         false,
         {"'context.properties' changes the daemon's own settings"}},
        {"another top-level section",
         "context.modules = [",
         "stream.properties = { } #!\ncontext.modules = [",
         false,
         {"'stream.properties'", "not part of a filter-chain set-up"}},
        {"another module",
         "context.modules = [",
         "context.modules = [\n{ name = libpipewire-module-rt } #!",
         false,
         {"'libpipewire-module-rt' loads code"}},
        {"a LADSPA node",
         "            ]\n            inputs",
         "                { type = ladspa name = amp plugin = \"/tmp/x.so\" label = amp } #!\n"
         "            ]\n            inputs",
         false,
         {"LADSPA node loads the shared library '/tmp/x.so'"}},
        {"a control named by its symbol and by its number",
         "\"cutoff\" = 2000.0",
         "\"0\" = 1000.0 #!\n                      \"cutoff\" = 2000.0",
         false,
         {"\"0\" and \"cutoff\" (line", "are both 'cutoff'", "uses the last"}},
        {"args written as a string, which could hide anything",
         "    args = {\n        node.description = \"t\"",
         "    args = \"{ filter.graph = { nodes = [ { type = ladspa plugin = /tmp/x.so } ] } }\" "
         "#!\n"
         "    unused = {\n        node.description = \"t\"",
         false,
         {"args written as a string", "check cannot see into it"}},
        {"a control named with its own node, which PipeWire ignores",
         "\"cutoff\" = 2000.0",
         "\"xo:cutoff\" = 2000.0 #!",
         false,
         {"no control 'xo:cutoff', so PipeWire ignores it"}},
        {"a control of an earlier node set from another node's block",
         "            ]\n            inputs",
         "                { type = builtin name = m label = mixer\n"
         "                  control = { \"xo:cutoff\" = 1400.0 } } #!\n"
         "            ]\n            inputs",
         false,
         {"PipeWire sets 'xo''s \"cutoff\" from this block", "in 'xo''s control block"}},
    };
    // The order of the rows carries no meaning for the callers' results, as each fragment is made
    // and judged by itself.
    return kCases;
}

} // namespace xolr4::testing
