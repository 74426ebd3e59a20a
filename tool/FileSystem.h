#pragma once

// The few file-system steps the install, save and mute commands take besides
// writing a file whole (AtomicFile.h).

#include <string>

namespace xolr4::tool {

bool readWholeFile(const std::string& path, std::string& text, std::string& error);

// mkdir -p, for the folders the command writes into.
bool makeDirectories(const std::string& path, std::string& error);

bool fileExists(const std::string& path);

} // namespace xolr4::tool
