/*
 * Narrows the tables of the header to what one PipeWire version reads. A version text is parsed to
 * three numbers, factsFor filters each table by them, and the lookups on the resulting Facts then
 * see only entries of that version. Channel names are checked against SPA's own table instead,
 * whatever the version.
 */
#include "PipeWireFacts.h"

#include <spa/param/audio/raw-types.h>

#include <cstring>

namespace xolr4::tool::pipewire {

std::string Version::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// Parts left out stay 0, so "1.4" gives 1.4.0.
std::optional<Version> parseVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::size_t at = 0;
    while (count < 3) {
        std::size_t end = at;
        // Six digits at most keep the sum within an int; a seventh is then met where a dot must
        // stand, and the text is refused.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 6) {
            ++end;
        }
        // Refuses an empty part, as in "", "1..2" or "1.4.".
        if (end == at) {
            return std::nullopt;
        }
        for (std::size_t i = at; i < end; ++i) {
            parts[count] = parts[count] * 10 + (text[i] - '0');
        }
        ++count;
        if (end == text.size()) {
            return Version{parts[0], parts[1], parts[2]};
        }
        if (text[end] != '.') {
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

Facts factsFor(Version version) {
    Facts f;
    f.version = version;
    for (const Known& k : kFilterChainArgs) {
        if (atLeast(version, k.since)) {
            f.filterChainArgs.push_back(k.name);
        }
    }
    for (const Known& k : kGraphKeys) {
        if (atLeast(version, k.since)) {
            f.graphKeys.push_back(k.name);
        }
    }
    for (const Known& k : kNodeTypes) {
        if (atLeast(version, k.since)) {
            f.nodeTypes.push_back(k.name);
        }
    }
    for (const BuiltinPlugin& b : kBuiltins) {
        // The end is exclusive, so of two entries with one label a single one applies: 1.6.3 gets
        // the mixer from 0 to 10, 1.6.4 the one from -10 to 10.
        if (atLeast(version, b.since) && version < b.until) {
            // The pointers lead into the constant table, so they stay valid when Facts is copied.
            f.builtins.push_back(&b);
        }
    }
    const Version graphInSpa{1, 3, 81};
    f.mixerCopiesSingleInput = version < graphInSpa;
    f.clampsControls = atLeast(version, Version{1, 6, 0});
    f.channelMismatchLog = version < graphInSpa ? "invalid channels" : "invalid ports";
    return f;
}

const BuiltinPlugin* Facts::findBuiltin(std::string_view label) const {
    for (const BuiltinPlugin* b : builtins) {
        if (b->label == label) {
            return b;
        }
    }
    return nullptr;
}

std::vector<BuiltinControl> Facts::controlsOf(const BuiltinPlugin& plugin) const {
    std::vector<BuiltinControl> result;
    for (const BuiltinControl& c : plugin.controls) {
        // Empty names only pad the fixed-size array.
        if (!c.name.empty() && atLeast(version, c.since)) {
            result.push_back(c);
        }
    }
    return result;
}

bool isChannelName(std::string_view name) {
    for (const spa_type_info* t = spa_type_audio_channel; t->name != nullptr; ++t) {
        if (t->type == SPA_AUDIO_CHANNEL_UNKNOWN) {
            continue;
        }
        // SPA's names are qualified by colons; only the part after the last one, such as "FL", is
        // compared, and case matters.
        const char* shortName = std::strrchr(t->name, ':');
        shortName = shortName ? shortName + 1 : t->name;
        if (name == shortName) {
            return true;
        }
    }
    return false;
}

} // namespace xolr4::tool::pipewire
