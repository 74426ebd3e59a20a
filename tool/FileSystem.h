#pragma once

// The few file-system steps the install, save and mute commands take besides
// writing a file whole (AtomicFile.h).

#include <string>

namespace xolr4::tool {

bool readWholeFile(const std::string& path, std::string& text, std::string& error);

// mkdir -p, for the folders the command writes into.
bool makeDirectories(const std::string& path, std::string& error);

bool fileExists(const std::string& path);

// Where the command keeps what it must remember between runs:
// $XDG_STATE_HOME (~/.local/state when unset).
std::string userStateDir();

// A node name (free text) as the name of a state file: the safe characters
// kept, the others '_', and ".state" added.
std::string stateFileName(const std::string& nodeName);

} // namespace xolr4::tool
