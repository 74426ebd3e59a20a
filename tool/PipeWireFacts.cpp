/*
 * Looks a channel name up in SPA's type table, comparing case-sensitively and only with the part
 * after the last colon, as in "Spa:Enum:AudioChannel:FL".
 */
#include "PipeWireFacts.h"

#include <spa/param/audio/raw-types.h>

#include <cstring>

namespace xolr4::tool::pipewire {

bool isChannelName(std::string_view name) {
    for (const spa_type_info* t = spa_type_audio_channel; t->name != nullptr; ++t) {
        // The table's entry for an unknown channel names no position.
        if (t->type == SPA_AUDIO_CHANNEL_UNKNOWN) {
            continue;
        }
        const char* shortName = std::strrchr(t->name, ':');
        shortName = shortName ? shortName + 1 : t->name;
        if (name == shortName) {
            return true;
        }
    }
    return false;
}

} // namespace xolr4::tool::pipewire
