// `xolr4 check`: one table of broken fragments, each with the line its
// diagnostic must name (marked "#!" in the fragment) and words its message
// must carry; and the shipped set-ups, clean.

#include "SetupCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace cfg = xolr4::tool::config;
using xolr4::tool::checkSetup;
using xolr4::tool::Diagnostic;
using xolr4::tool::Lv2Catalogue;
using xolr4::tool::Severity;

namespace {

// A working stereo set-up, one thing per line so that a case can break one.
const std::string kBase = R"(context.modules = [
{   name = libpipewire-module-filter-chain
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

constexpr const char* kMarker = "#!";

std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the base has no '" << from << "'";
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + to + text.substr(at + from.size());
}

int markedLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        if (line.find(kMarker) != std::string::npos) {
            return n;
        }
    }
    return 0;
}

std::string describe(const std::vector<Diagnostic>& found) {
    std::string s;
    for (const Diagnostic& d : found) {
        s += "\n  " + std::to_string(d.line) +
             (d.severity == Severity::Error ? " error: " : " warning: ") + d.message;
    }
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(SetupCheck, TheBaseFragmentIsClean) {
    const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(kBase), nullptr);
    EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(SetupCheck, EachBrokenFragmentIsNamedAtItsLineWithWhatToWrite) {
    struct Case {
        const char* what;
        const char* from;
        const char* to; // carries the marker on the line to be named
        Severity severity;
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"a syntax error",
         "outputs = [ \"xo:low\" \"xo:high\" ]",
         "outputs = [ \"xo:low\" \"xo:high\" } #!",
         Severity::Error,
         {"syntax error", "closes the '['"}},
        {"an unknown module argument",
         "node.description = \"t\"",
         "node.descripton = \"t\" #!",
         Severity::Error,
         {"node.descripton", "write 'node.description'"}},
        {"a stream property among the arguments",
         "node.description = \"t\"",
         "media.class = Audio/Sink #!",
         Severity::Error,
         {"capture.props or playback.props"}},
        {"an unknown module entry key",
         "    args = {",
         "    flag = [ nofail ] #!\n    args = {",
         Severity::Error,
         {"'flag'", "write 'flags'"}},
        {"an unknown graph key",
         "inputs = [ \"xo:in\" ]",
         "inputs = [ \"xo:in\" ] link = [ ] #!",
         Severity::Error,
         {"'link'", "write 'links'"}},
        {"an unknown node field",
         "\"https://xolr4.dev/plugins/xolr4\"",
         "\"https://xolr4.dev/plugins/xolr4\" lable = x #!",
         Severity::Error,
         {"'lable'", "node field", "write 'label'"}},
        {"an unknown node type",
         "type = lv2",
         "type = lv3 #!",
         Severity::Error,
         {"no node type 'lv3'", "write lv2"}},
        {"an unknown control symbol",
         "\"cutoff\" = 2000.0",
         "\"cutof\" = 2000.0 #!",
         Severity::Error,
         {"no control 'cutof'", "write \"cutoff\""}},
        {"a value out of range",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 20000.0 #!",
         Severity::Error,
         {"outside 40 to 8000", "unclamped", "write 8000.0"}},
        {"a negative level far out",
         "\"slope\" = 1.0",
         "\"slope\" = 1.0 \"lowLevel\" = -90 #!",
         Severity::Error,
         {"outside -60 to 12", "write -60.0"}},
        {"a value with a unit",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 2k #!",
         Severity::Error,
         {"= 2k is not a number"}},
        {"a quoted value",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = \"2000\" #!",
         Severity::Error,
         {"not a number", "without quotes"}},
        {"a graph output naming no port",
         "outputs = [ \"xo:low\" \"xo:high\" ]",
         "outputs = [ \"xo:low\" \"xo:hihg\" ] #!",
         Severity::Error,
         {"no output 'hihg'", "write 'xo:high'"}},
        {"a graph output naming an input",
         "outputs = [ \"xo:low\" \"xo:high\" ]",
         "outputs = [ \"xo:low\" \"xo:in\" ] #!",
         Severity::Error,
         {"'in' of 'xo' is an input"}},
        {"a graph input naming no node",
         "inputs = [ \"xo:in\" ]",
         "inputs = [ \"x0:in\" ] #!",
         Severity::Error,
         {"no node named 'x0'", "write 'xo:in'"}},
        {"channel counts giving no whole number of copies",
         "            audio.channels = 4\n            audio.position = [ FL FR RL RR ]",
         "            audio.channels = 2 #!\n            audio.position = [ FL FR ]",
         Severity::Error,
         {"no whole number of graph copies", "invalid channels", "audio.channels = 4"}},
        {"positions that do not match the count",
         "audio.position = [ FL FR ]\n",
         "audio.position = [ FL ] #!\n",
         Severity::Error,
         {"names 1 channels", "audio.channels says 2"}},
        {"a position PipeWire does not know",
         "audio.position = [ FL FR RL RR ]",
         "audio.position = [ FL FR RL RX ] #!",
         Severity::Error,
         {"'RX'", "no channel PipeWire knows"}},
        {"two nodes with one name",
         "            ]\n            inputs",
         "                { type = builtin name = xo label = copy } #!\n            ]\n            "
         "inputs",
         Severity::Error,
         {"a second node named 'xo'", "line 7"}},
        {"a tweeter below the recorded floor",
         "\"cutoff\" = 2000.0",
         "\"cutoff\" = 2000.0 #!",
         Severity::Error,
         {"below its floor of 2.5 kHz", "write \"cutoff\" = 2500.0"}},
        {"a recorded feed naming no node",
         "media.class = Audio/Sink",
         "media.class = Audio/Sink xolr4.feeds = \"FL=left.woofer@xo:low FR=left.tweeter@x1:high "
         "RL=right.woofer@xo:low RR=right.tweeter@xo:high\" #!",
         Severity::Error,
         {"names 'x1'"}},
        {"an input fed twice",
         "inputs = [ \"xo:in\" ]",
         "inputs = [ \"xo:in\" ] links = [ { output = \"xo:low\" input = \"xo:in\" } ] #!",
         Severity::Error,
         {"already"}},
        {"a built-in that does not exist",
         "            ]\n            inputs",
         "                { type = builtin name = m label = mixr } #!\n            ]\n            "
         "inputs",
         Severity::Error,
         {"no builtin 'mixr'", "write mixer"}},
        {"a mixer gain out of its range",
         "            ]\n            inputs",
         "                { type = builtin name = m label = mixer control = { \"Gain 1\" = -1.0 } "
         "} #!\n"
         "            ]\n            inputs",
         Severity::Error,
         {"outside 0 to 10"}},
        {"both streams with one name",
         "node.name = \"t_out\"",
         "node.name = \"t_in\" #!",
         Severity::Error,
         {"both named 't_in'"}},
        {"LR2 with invertHigh 1",
         "\"slope\" = 1.0\n                      \"invertHigh\" = 0.0",
         "\"slope\" = 0.0\n                      \"invertHigh\" = 1.0 #!",
         Severity::Warning,
         {"inverts it twice", "notch", "\"invertHigh\" = 0.0"}},
        {"a switch set in between",
         "\"slope\" = 1.0",
         "\"slope\" = 0.7 #!",
         Severity::Warning,
         {"is a switch", "write 1.0"}},
        {"a mixer with a single input",
         "            ]\n            inputs = [ \"xo:in\" ]\n            outputs = [ \"xo:low\" "
         "\"xo:high\" ]",
         "                { type = builtin name = sub label = mixer control = { \"Gain 1\" = 0.5 } "
         "} #!\n"
         "            ]\n            links = [ { output = \"xo:low\" input = \"sub:In 1\" } ]\n"
         "            inputs = [ \"xo:in\" ]\n            outputs = [ \"sub:Out\" \"xo:high\" ]",
         Severity::Warning,
         {"single input", "ignores its gain"}},
        {"no target.object",
         "            target.object = \"dac\"\n",
         "",
         Severity::Warning,
         {"no target.object", "pw-cli ls Node"}},
        {"a misspelt stream property",
         "media.class = Audio/Sink",
         "media.clas = Audio/Sink #!",
         Severity::Warning,
         {"did you mean 'media.class'"}},
    };
    for (const Case& c : cases) {
        std::string text = replaced(kBase, c.from, c.to);
        if (std::string(c.what) == "a tweeter below the recorded floor") {
            text = replaced(text, "media.class = Audio/Sink",
                            "media.class = Audio/Sink xolr4.tweeter-min = 2500");
        }
        int line = markedLine(text);
        if (line == 0) { // the marker-less case: the playback block's key
            line = markedLine(replaced(text, "playback.props = {", "playback.props = { #!"));
        }
        const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(text), nullptr);
        bool matched = false;
        for (const Diagnostic& d : found) {
            bool all = d.line == line && d.severity == c.severity;
            for (const char* w : c.words) {
                all = all && d.message.find(w) != std::string::npos;
            }
            matched = matched || all;
        }
        EXPECT_TRUE(matched) << c.what << ": expected a "
                             << (c.severity == Severity::Error ? "error" : "warning") << " on line "
                             << line
                             << " carrying every word of the case; found:" << describe(found);
        const bool anyError = std::any_of(found.begin(), found.end(), [](const Diagnostic& d) {
            return d.severity == Severity::Error;
        });
        if (c.severity == Severity::Warning) {
            EXPECT_FALSE(anyError)
                << c.what << ": a warning case gave an error:" << describe(found);
        }
    }
}

TEST(SetupCheck, APluginMissingWhereTheLoaderLooksIsAnError) {
    char dir[] = "/tmp/xolr4-check-lv2-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(setenv("LV2_PATH", dir, 1), 0);
    Lv2Catalogue empty;
    const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(kBase), &empty);
    ASSERT_EQ(found.size(), 1u) << describe(found);
    EXPECT_EQ(found[0].severity, Severity::Error);
    EXPECT_EQ(found[0].line, 7); // the plugin = line
    EXPECT_NE(found[0].message.find(std::string("LV2_PATH=") + dir), std::string::npos);
    EXPECT_NE(found[0].message.find("install the plugin"), std::string::npos);
    rmdir(dir);
}

TEST(SetupCheck, TheShippedSetUpsHaveNoErrorsWithTheBuiltBundle) {
    ASSERT_EQ(setenv("LV2_PATH", XOLR4_LV2_PATH, 1), 0);
    Lv2Catalogue catalogue;
    for (const char* name : {"xolr4-mono-2way.conf", "xolr4-stereo-2way.conf", "xolr4-2.1.conf",
                             "xolr4-3way-lr4.conf", "xolr4-stereo-3way.conf"}) {
        const std::string text = readFile(std::string(XOLR4_SOURCE_DIR "/deploy/pipewire/") + name);
        ASSERT_FALSE(text.empty()) << name;
        const std::vector<Diagnostic> found = checkSetup(cfg::parseConfig(text), &catalogue);
        // They name no DAC, as they must feed any: that warning and no other.
        ASSERT_EQ(found.size(), 1u) << name << describe(found);
        EXPECT_EQ(found[0].severity, Severity::Warning) << name;
        EXPECT_NE(found[0].message.find("no target.object"), std::string::npos) << name;
    }
}
