#pragma once

// Writing a file so that a reader sees either the old one or the new one
// whole: the new text goes into a hidden temporary file beside it, is
// flushed to the disk, and takes the name in one rename. A crash or a full
// disk leaves the old file as it was and no half-written one in its place
// (PipeWire reads every *.conf of a drop-in folder; the temporary name does
// not end in .conf).

#include <string>

namespace xolr4::tool {

bool readWholeFile(const std::string& path, std::string& text, std::string& error);

// Keeps the file's permission bits when it exists, 0644 otherwise.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error);

// mkdir -p, for the folders the command writes into.
bool makeDirectories(const std::string& path, std::string& error);

bool fileExists(const std::string& path);

} // namespace xolr4::tool
