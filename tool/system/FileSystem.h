#pragma once

// The few file-system steps the install, save and mute commands take besides
// writing a file whole (AtomicFile.h).

#include <cstddef>
#include <string>

namespace xolr4::tool {

// The largest set-up file the command reads: a generous set-up is a few
// KiB, so anything this large is no set-up.
inline constexpr std::size_t kMaxSetupFileBytes = 1024u * 1024u;

// Reads a regular file of at most maxBytes whole. Anything else (a FIFO, a
// device, a socket, a folder) is refused without waiting on it: the file is
// opened without blocking and the opened descriptor is what is looked at, so
// a swap after the look changes nothing. No more than maxBytes + 1 bytes are
// ever read, whatever size the file claims or grows to.
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text,
                     std::string& error);

// readRegularFile with the set-up limit: every set-up file is read so.
bool readWholeFile(const std::string& path, std::string& text, std::string& error);

// mkdir -p, for the folders the command writes into.
bool makeDirectories(const std::string& path, std::string& error);

bool fileExists(const std::string& path);

// The user's folders, each from its XDG variable when that is an absolute
// path. Configuration: $XDG_CONFIG_HOME, else ~/.config.
std::string userConfigHome();
// Where the command keeps what it must remember between runs:
// $XDG_STATE_HOME, else ~/.local/state.
std::string userStateDir();
// $XDG_RUNTIME_DIR as set, as libpipewire takes it ("" when unset): where a
// user's PipeWire socket is.
std::string userRuntimeDir();

// A node name (free text) as the name of a state file: the safe characters
// kept, the others '_', and ".state" added.
std::string stateFileName(const std::string& nodeName);

} // namespace xolr4::tool
