#pragma once

// What PipeWire reads in a filter-chain set-up, from its sources, for each
// release this command meets: Debian 12's 0.3.65, Debian 13's 1.4 and 1.6.
// The module arguments the filter-chain module acts on, the fields of a
// graph node and of a link, the built-in plugins with their ports and
// control ranges, and the channel position names. Anything else is read and
// ignored without a word, which is how a misspelling goes unnoticed.
//
// A fact that came with a later release carries the first release that has
// it (the tag that first contains the commit named beside it); factsFor()
// gives the set one version reads. Sources: 0.3.65 in
// src/modules/module-filter-chain.c and module-filter-chain/builtin_plugin.c;
// from 1.3.81 (1.4's first candidate) the graph lives in
// spa/plugins/filter-graph/ (filter-graph.c, builtin_plugin.c, renamed
// plugin_builtin.c in 1.6).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xolr4::tool::pipewire {

struct Version {
    int major = 0;
    int minor = 0;
    int micro = 0;
    std::string text() const; // "1.4.2"
};
constexpr bool operator<(Version a, Version b) {
    return a.major != b.major   ? a.major < b.major
           : a.minor != b.minor ? a.minor < b.minor
                                : a.micro < b.micro;
}
constexpr bool atLeast(Version v, Version since) {
    return !(v < since);
}

// "1.4.2", "1.4" or "1"; nullopt for anything else.
std::optional<Version> parseVersion(std::string_view text);

// The oldest release modelled, Debian 12's; every table below holds at least
// what it reads.
inline constexpr Version kOldest{0, 3, 65};

// Keys of a context.modules entry.
inline constexpr std::array<std::string_view, 3> kModuleEntryKeys{{"name", "args", "flags"}};

inline constexpr std::string_view kFilterChainModule = "libpipewire-module-filter-chain";

// Module flags (conf.c, alike in 0.3.65, 1.4.2 and 1.6.0): a module that
// fails to load with nofail is skipped, where one without it stops the
// daemon; ifexists skips only a missing one.
inline constexpr std::string_view kNofailFlag = "nofail";
inline constexpr std::string_view kIfExistsFlag = "ifexists";
// What the log says (at info level, topic pw.conf) of a module skipped so.
inline constexpr std::string_view kSkippedModuleNote = "could not load optional module";

// A name PipeWire reads from the release `since` on.
struct Known {
    std::string_view name;
    Version since = kOldest;
};

// Arguments the filter-chain module reads (module-filter-chain.c): its own,
// and those it copies into both streams' properties.
inline constexpr std::array<Known, 16> kFilterChainArgs{{
    {"filter.graph"},
    {"capture.props"},
    {"playback.props"},
    {"node.description"},
    {"node.name"},
    {"media.name"},
    {"audio.rate"},
    {"audio.channels"},
    {"audio.position"},
    {"node.group"},
    {"node.link-group"},
    {"node.latency"},
    {"node.virtual"},
    {"resample.prefill"},
    {"remote.name"},
    {"audio.layout", {1, 5, 82}}, // copy_props(SPA_KEY_AUDIO_LAYOUT), ff0bc22cb
}};

// Keys of filter.graph. The volume keys map the stream's volume onto a
// control of the graph; "input.volumes" and "output.volumes" are their
// other names; the position keys name the graph's own channels
// (filter-graph.c: load_graph).
inline constexpr std::array<Known, 10> kGraphKeys{{
    {"nodes"},
    {"links"},
    {"inputs"},
    {"outputs"},
    {"capture.volumes", {0, 3, 81}},        // eca482231
    {"playback.volumes", {0, 3, 81}},       // eca482231
    {"input.volumes", {1, 3, 81}},          // efa615945
    {"output.volumes", {1, 3, 81}},         // efa615945
    {"inputs.audio.position", {1, 5, 81}},  // de2ab7cac
    {"outputs.audio.position", {1, 5, 81}}, // de2ab7cac
}};

inline constexpr std::array<std::string_view, 6> kNodeKeys{
    {"type", "name", "plugin", "label", "control", "config"}};
inline constexpr std::array<std::string_view, 2> kLinkKeys{{"output", "input"}};

// Node types: each a plugin loader (0.3.65: load_plugin; from 1.3.81 a
// libspa-filter-graph-plugin-TYPE of its own).
inline constexpr std::array<Known, 7> kNodeTypes{{
    {"lv2"},
    {"ladspa"},
    {"builtin"},
    {"sofa", {0, 3, 66}},    // 9399fc318
    {"ebur128", {1, 3, 81}}, // df271d13f
    {"ffmpeg", {1, 5, 81}},  // 94116901c
    {"onnx", {1, 5, 81}},    // 6605caa39
}};

// A control port of a built-in plugin, with the range it declares. Before
// 1.6 a value outside it is passed on unclamped; from 1.6 it is clamped. A
// port that declares no range has 0 to 0, as in PipeWire's C tables: any
// value goes before 1.6, and 1.6 clamps every value to 0.
struct BuiltinControl {
    std::string_view name;
    float minimum = 0.0f;
    float maximum = 0.0f;
    // The range is a fraction of the graph's rate (SAMPLE_RATE hint): a
    // biquad's Freq runs from 0 to the rate, in Hz.
    bool perRate = false;
    Version since = kOldest;
};

struct BuiltinPlugin {
    std::string_view label;
    std::array<std::string_view, 8> inputs;  // audio inputs; "" past the last
    std::array<std::string_view, 8> outputs; // audio outputs; "" past the last
    std::array<BuiltinControl, 9> controls;  // "" names past the last
    Version since = kOldest;
    Version until{999, 0, 0}; // the first release that reads it otherwise
};

namespace detail {
inline constexpr std::array<std::string_view, 8> kIn{{"In", "", "", "", "", "", "", ""}};
inline constexpr std::array<std::string_view, 8> kOut{{"Out", "", "", "", "", "", "", ""}};
inline constexpr std::array<std::string_view, 8> kNone{{"", "", "", "", "", "", "", ""}};
inline constexpr std::array<std::string_view, 8> kIn8{
    {"In 1", "In 2", "In 3", "In 4", "In 5", "In 6", "In 7", "In 8"}};
inline constexpr std::array<std::string_view, 8> kOut8{
    {"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6", "Out 7", "Out 8"}};
inline constexpr BuiltinControl kEnd{"", 0.0f, 0.0f};
inline constexpr std::array<BuiltinControl, 9> kNoControls{
    {kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd, kEnd}};
// The biquads: Freq, Q and Gain; the raw coefficients came with bq_raw
// (880c1b0bd, 0.3.69) and are read by every biquad.
inline constexpr Version kCoefficients{0, 3, 69};
inline constexpr std::array<BuiltinControl, 9> kBiquad{{
    {"Freq", 0.0f, 1.0f, true},
    {"Q", 0.0f, 10.0f},
    {"Gain", -120.0f, 20.0f},
    {"b0", -10.0f, 10.0f, false, kCoefficients},
    {"b1", -10.0f, 10.0f, false, kCoefficients},
    {"b2", -10.0f, 10.0f, false, kCoefficients},
    {"a0", -10.0f, 10.0f, false, kCoefficients},
    {"a1", -10.0f, 10.0f, false, kCoefficients},
    {"a2", -10.0f, 10.0f, false, kCoefficients},
}};
// The control-signal plugins of 0.3.84 (1b09c4a2c, 8a9a4723f): "Control"
// is their input, usually linked from another node's notify port.
inline constexpr BuiltinControl kControlIn{"Control"};
inline constexpr Version kControlPlugins{0, 3, 84};
inline constexpr Version kFilterGraph{1, 3, 81};
inline constexpr Version kOneFive{1, 5, 81};
inline constexpr Version kNegativeGains{1, 6, 4};
} // namespace detail

inline constexpr std::array<BuiltinPlugin, 34> kBuiltins{{
    // The mixer's gains run from 0 to 10, from -10 to 10 from 1.6.4
    // (db0fa4b41).
    {"mixer",
     detail::kIn8,
     detail::kOut,
     {{{"Gain 1", 0.0f, 10.0f},
       {"Gain 2", 0.0f, 10.0f},
       {"Gain 3", 0.0f, 10.0f},
       {"Gain 4", 0.0f, 10.0f},
       {"Gain 5", 0.0f, 10.0f},
       {"Gain 6", 0.0f, 10.0f},
       {"Gain 7", 0.0f, 10.0f},
       {"Gain 8", 0.0f, 10.0f},
       detail::kEnd}},
     kOldest,
     detail::kNegativeGains},
    {"mixer",
     detail::kIn8,
     detail::kOut,
     {{{"Gain 1", -10.0f, 10.0f},
       {"Gain 2", -10.0f, 10.0f},
       {"Gain 3", -10.0f, 10.0f},
       {"Gain 4", -10.0f, 10.0f},
       {"Gain 5", -10.0f, 10.0f},
       {"Gain 6", -10.0f, 10.0f},
       {"Gain 7", -10.0f, 10.0f},
       {"Gain 8", -10.0f, 10.0f},
       detail::kEnd}},
     detail::kNegativeGains},
    {"bq_lowpass", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_highpass", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_bandpass", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_lowshelf", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_highshelf", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_peaking", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_notch", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_allpass", detail::kIn, detail::kOut, detail::kBiquad},
    {"bq_raw", detail::kIn, detail::kOut, detail::kBiquad, detail::kCoefficients},
    {"copy", detail::kIn, detail::kOut, detail::kNoControls},
    {"convolver", detail::kIn, detail::kOut, detail::kNoControls},
    {"delay",
     detail::kIn,
     detail::kOut,
     {{{"Delay (s)", 0.0f, 100.0f},
       {"Feedback", -10.0f, 10.0f, false, {1, 5, 85}},    // 52ec847cb
       {"Feedforward", -10.0f, 10.0f, false, {1, 5, 85}}, // 52ec847cb
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}}},
    {"invert", detail::kIn, detail::kOut, detail::kNoControls, {0, 3, 66}}, // 72242dc91
    {"clamp",
     detail::kIn,
     detail::kOut,
     {{detail::kControlIn,
       {"Min", -100.0f, 100.0f},
       {"Max", -100.0f, 100.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kControlPlugins},
    {"linear",
     detail::kIn,
     detail::kOut,
     {{detail::kControlIn,
       {"Mult", -10.0f, 10.0f},
       {"Add", -10.0f, 10.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kControlPlugins},
    {"recip",
     detail::kIn,
     detail::kOut,
     {{detail::kControlIn, detail::kEnd, detail::kEnd, detail::kEnd, detail::kEnd, detail::kEnd,
       detail::kEnd, detail::kEnd, detail::kEnd}},
     detail::kControlPlugins},
    {"exp",
     detail::kIn,
     detail::kOut,
     {{detail::kControlIn,
       {"Base", -10.0f, 10.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kControlPlugins},
    {"log",
     detail::kIn,
     detail::kOut,
     {{detail::kControlIn,
       {"Base", 2.0f, 100.0f},
       {"M1", -10.0f, 10.0f},
       {"M2", -10.0f, 10.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kControlPlugins},
    {"mult", detail::kIn8, detail::kOut, detail::kNoControls, detail::kControlPlugins},
    {"sine",
     detail::kNone,
     detail::kOut,
     {{{"Freq", 0.0f, 1000000.0f},
       {"Ampl", 0.0f, 10.0f},
       {"Phase", -3.14159265f, 3.14159265f}, // -M_PI to M_PI
       {"Offset", -10.0f, 10.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kControlPlugins},
    {"param_eq", detail::kIn8, detail::kOut8, detail::kNoControls, detail::kFilterGraph},
    // max took two inputs, eight from 1.5.81 (3f9ae1ee1).
    {"max",
     {{"In 1", "In 2", "", "", "", "", "", ""}},
     detail::kOut,
     detail::kNoControls,
     detail::kFilterGraph,
     detail::kOneFive},
    {"max", detail::kIn8, detail::kOut, detail::kNoControls, detail::kOneFive},
    {"dcblock",
     detail::kIn8,
     detail::kOut8,
     {{{"R", 0.0f, 1.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kFilterGraph},
    {"ramp",
     detail::kNone,
     detail::kOut,
     {{{"Start"},
       {"Stop"},
       {"Duration (s)"},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kFilterGraph},
    {"abs", detail::kIn, detail::kOut, detail::kNoControls, detail::kFilterGraph},
    {"sqrt", detail::kIn, detail::kOut, detail::kNoControls, detail::kFilterGraph},
    {"debug",
     detail::kIn,
     detail::kOut,
     {{detail::kControlIn, detail::kEnd, detail::kEnd, detail::kEnd, detail::kEnd, detail::kEnd,
       detail::kEnd, detail::kEnd, detail::kEnd}},
     detail::kOneFive}, // 5bf3a0c45
    // pipe: 4f3a2d723, removed in 1.6.5 (3a503ea4b).
    {"pipe", detail::kIn, detail::kOut, detail::kNoControls, detail::kOneFive, {1, 6, 5}},
    {"zeroramp",
     detail::kIn,
     detail::kOut,
     {{{"Gap (s)", 0.0f, 1.0f},
       {"Duration (s)", 0.0f, 1.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kOneFive}, // 0b2b723a0
    {"noisegate",
     detail::kIn,
     detail::kOut,
     {{{"Level"},
       {"Open Threshold", 0.0f, 1.0f},
       {"Close Threshold", 0.0f, 1.0f},
       {"Attack (s)", 0.0f, 1.0f},
       {"Hold (s)", 0.0f, 1.0f},
       {"Release (s)", 0.0f, 1.0f},
       detail::kEnd,
       detail::kEnd,
       detail::kEnd}},
     detail::kOneFive}, // ef5d9ff02
    {"null",
     detail::kIn,
     detail::kNone,
     {{detail::kControlIn, detail::kEnd, detail::kEnd, detail::kEnd, detail::kEnd, detail::kEnd,
       detail::kEnd, detail::kEnd, detail::kEnd}},
     {1, 6, 0}}, // 7f2cce102
}};

// What one PipeWire version reads, accepts and does with a set-up.
struct Facts {
    Version version;
    std::vector<std::string_view> filterChainArgs;
    std::vector<std::string_view> graphKeys;
    std::vector<std::string_view> nodeTypes;
    std::vector<const BuiltinPlugin*> builtins;
    // 0.3.65's mixer, fed one input (or only one whose gain is not 0), copies it
    // and ignores its gain (dsp-ops-c.c: dsp_mix_gain_c); from 1.3.81 the
    // gain applies (d6030adad).
    bool mixerCopiesSingleInput = true;
    // From 1.6.0 a control value is clamped to its port's range, rate-bound
    // ranges at the graph's rate (filter-graph.c: port_set_control_value,
    // f82f4945b); before, it is written to the port as given.
    bool clampsControls = false;
    // The log's words when the streams' channels give no whole number of
    // graph copies: "invalid channels" (module-filter-chain.c), "invalid
    // ports" from 1.3.81, where the graph moved into SPA (22f7a1de2).
    std::string_view channelMismatchLog;

    // "PipeWire 1.4.2", as messages name it.
    std::string name() const { return "PipeWire " + version.text(); }
    const BuiltinPlugin* findBuiltin(std::string_view label) const;
    // The plugin's control ports this version has.
    std::vector<BuiltinControl> controlsOf(const BuiltinPlugin& plugin) const;
};

Facts factsFor(Version version);

// The graph's rate when the set-up names none: PipeWire's default clock rate
// (default.clock.rate), the rate 1.6 scales rate-bound ranges by when the
// graph has none yet (filter-graph.c: DEFAULT_RATE).
inline constexpr double kDefaultRate = 48000.0;

// The most channels a stream carries (SPA_AUDIO_MAX_CHANNELS, 64 in 0.3.65,
// 1.4 and 1.6): the filter-chain cuts a larger audio.channels down to it
// without a word.
inline constexpr int kMaxChannels = 64;

// A channel position PipeWire knows by this name (FL, LFE, AUX0 ...), as its
// filter-chain looks names up in SPA's table; an unknown one becomes an
// unpositioned channel that no DAC channel matches.
bool isChannelName(std::string_view name);

} // namespace xolr4::tool::pipewire
