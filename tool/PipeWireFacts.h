#pragma once

// What PipeWire 0.3.65 (Debian 12's) reads in a filter-chain set-up, from its
// sources: the module arguments the filter-chain module acts on, the fields
// of a graph node and of a link, the built-in plugins with their ports and
// control ranges, and the channel position names. Anything else is read and
// ignored without a word, which is how a misspelling goes unnoticed.

#include <array>
#include <string_view>

namespace xolr4::tool::pipewire {

// Keys of a context.modules entry.
inline constexpr std::array<std::string_view, 3> kModuleEntryKeys{{"name", "args", "flags"}};

inline constexpr std::string_view kFilterChainModule = "libpipewire-module-filter-chain";

// Module flags (conf.c): a module that fails to load with nofail is skipped,
// where one without it stops the daemon; ifexists skips only a missing one.
inline constexpr std::string_view kNofailFlag = "nofail";
inline constexpr std::string_view kIfExistsFlag = "ifexists";
// What the log says (at info level, topic pw.conf) of a module skipped so.
inline constexpr std::string_view kSkippedModuleNote = "could not load optional module";

// Arguments the filter-chain module reads (module-filter-chain.c): its own,
// and those it copies into both streams' properties.
inline constexpr std::array<std::string_view, 15> kFilterChainArgs{{
    "filter.graph",
    "capture.props",
    "playback.props",
    "node.description",
    "node.name",
    "media.name",
    "audio.rate",
    "audio.channels",
    "audio.position",
    "node.group",
    "node.link-group",
    "node.latency",
    "node.virtual",
    "resample.prefill",
    "remote.name",
}};

inline constexpr std::array<std::string_view, 4> kGraphKeys{
    {"nodes", "links", "inputs", "outputs"}};
inline constexpr std::array<std::string_view, 6> kNodeKeys{
    {"type", "name", "plugin", "label", "control", "config"}};
inline constexpr std::array<std::string_view, 2> kLinkKeys{{"output", "input"}};
inline constexpr std::array<std::string_view, 3> kNodeTypes{{"lv2", "ladspa", "builtin"}};

// A control port of a built-in plugin, with the range it declares (0.3.65
// passes values outside it on unclamped).
struct BuiltinControl {
    std::string_view name;
    float minimum;
    float maximum;
};

struct BuiltinPlugin {
    std::string_view label;
    std::array<std::string_view, 8> inputs; // audio inputs; "" past the last
    std::string_view output;                // each has one audio output, "Out"
    std::array<BuiltinControl, 8> controls; // "" names past the last
};

// builtin_plugin.c of 0.3.65. The biquads' Freq is a fraction of the rate.
inline constexpr BuiltinControl kNoControl{"", 0.0f, 0.0f};
inline constexpr std::array<BuiltinControl, 8> kBiquadControls{{{"Freq", 0.0f, 1.0f},
                                                                {"Q", 0.0f, 10.0f},
                                                                {"Gain", -120.0f, 20.0f},
                                                                kNoControl,
                                                                kNoControl,
                                                                kNoControl,
                                                                kNoControl,
                                                                kNoControl}};
inline constexpr std::array<std::string_view, 8> kOneInput{{"In", "", "", "", "", "", "", ""}};
inline constexpr std::array<BuiltinControl, 8> kNoControls{{kNoControl, kNoControl, kNoControl,
                                                            kNoControl, kNoControl, kNoControl,
                                                            kNoControl, kNoControl}};

inline constexpr std::array<BuiltinPlugin, 12> kBuiltins{{
    {"mixer",
     {{"In 1", "In 2", "In 3", "In 4", "In 5", "In 6", "In 7", "In 8"}},
     "Out",
     {{{"Gain 1", 0.0f, 10.0f},
       {"Gain 2", 0.0f, 10.0f},
       {"Gain 3", 0.0f, 10.0f},
       {"Gain 4", 0.0f, 10.0f},
       {"Gain 5", 0.0f, 10.0f},
       {"Gain 6", 0.0f, 10.0f},
       {"Gain 7", 0.0f, 10.0f},
       {"Gain 8", 0.0f, 10.0f}}}},
    {"bq_lowpass", kOneInput, "Out", kBiquadControls},
    {"bq_highpass", kOneInput, "Out", kBiquadControls},
    {"bq_bandpass", kOneInput, "Out", kBiquadControls},
    {"bq_lowshelf", kOneInput, "Out", kBiquadControls},
    {"bq_highshelf", kOneInput, "Out", kBiquadControls},
    {"bq_peaking", kOneInput, "Out", kBiquadControls},
    {"bq_notch", kOneInput, "Out", kBiquadControls},
    {"bq_allpass", kOneInput, "Out", kBiquadControls},
    {"copy", kOneInput, "Out", kNoControls},
    {"convolver", kOneInput, "Out", kNoControls},
    {"delay",
     kOneInput,
     "Out",
     {{{"Delay (s)", 0.0f, 100.0f},
       kNoControl,
       kNoControl,
       kNoControl,
       kNoControl,
       kNoControl,
       kNoControl,
       kNoControl}}},
}};

inline const BuiltinPlugin* findBuiltin(std::string_view label) {
    for (const BuiltinPlugin& b : kBuiltins) {
        if (b.label == label) {
            return &b;
        }
    }
    return nullptr;
}

// The most channels a stream carries (SPA_AUDIO_MAX_CHANNELS): the
// filter-chain cuts a larger audio.channels down to it without a word.
inline constexpr int kMaxChannels = 64;

// A channel position PipeWire knows by this name (FL, LFE, AUX0 ...), as its
// filter-chain looks names up in SPA's table; an unknown one becomes an
// unpositioned channel that no DAC channel matches.
bool isChannelName(std::string_view name);

} // namespace xolr4::tool::pipewire
