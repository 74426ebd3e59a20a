#pragma once

// Files written whole or not at all: the text goes to a temporary file beside
// the target, is flushed to the disk, and is renamed over the target in one
// step, so that a reader (PipeWire at its next start, a user's editor) sees
// the old file or the new one, never half of one.
//
// API (stable): writeFileAtomically(path, content, error)

#include <string>
#include <string_view>

namespace xolr4::tool {

// True when path holds content. False with a message naming path and the
// reason otherwise, and then nothing at path has changed and no temporary
// file is left behind. The new file gets mode 0666 less the umask.
bool writeFileAtomically(const std::string& path, std::string_view content, std::string& error);

} // namespace xolr4::tool
