#pragma once

// What the live commands need of a set-up file: the set-ups it defines (the
// model, Setup.h) and the control values of each graph node, with where each
// value stands in the text, so that `save` can replace the numbers and
// nothing else. Built from the parsed tree's FilterChain (SetupFacts.h), so
// that what the live commands read is what `check` reads; unlike it, a
// SetupFile keeps no pointer into a tree and can be copied and kept.

#include "Setup.h"

#include <cstddef>
#include <string>
#include <vector>

namespace xolr4::tool {

struct FileControl {
    std::string symbol;
    std::size_t offset = 0; // of the value's text in the file
    std::size_t length = 0;
    std::string text; // the value as written
};

struct FileNode {
    std::string name;
    std::string plugin;           // the LV2 URI, "" for builtins
    std::size_t controlOpen = 0;  // offset of the control block's '{', npos when none
    std::size_t controlClose = 0; // offset of its '}'
    std::size_t nodeClose = 0;    // offset of the node's own '}'
    std::vector<FileControl> controls;

    const FileControl* control(const std::string& symbol) const;
};

// One set-up of the file: the model, and where its parts stand in the text.
struct FileSetup : Setup {
    std::size_t argsOffset = 0; // the module's args block in the file, braces included
    std::size_t argsLength = 0;
    std::vector<FileNode> nodes;

    const FileNode* node(const std::string& nodeName) const;
};

struct SetupFile {
    std::string path;
    std::string text;
    std::vector<FileSetup> setups; // one per filter-chain module in the file

    const FileSetup* setup(const std::string& sinkName) const;
};

// Reads and parses the file; false with a one-line reason (FILE:LINE: for
// a syntax error) when it cannot be read or parsed.
bool readSetupFile(const std::string& path, SetupFile& out, std::string& error);

// readSetupFile for a file's text read already.
bool parseSetupFile(const std::string& path, const std::string& text, SetupFile& out,
                    std::string& error);

// A control's value to write: "INSTANCE:SYMBOL" and the value in the
// plugin's unit.
struct ControlSetting {
    std::string control;
    float value = 0.0f;
};

struct SetupEdits {
    std::string text;                 // the file with the values written in
    std::size_t argsLength = 0;       // the set-up's args block's new length
    std::vector<std::string> changed; // "xo:highDelay = 0.083", one per value changed
};

// The file's text with the values written in, number for number: a value
// the file writes is replaced where it stands, one it leaves out is added to
// its node's control block (on an instance of `instances` only, and not when
// it is the plugin's default, which PipeWire starts at anyway). A value the
// file holds already is no change. What `save` and `align --apply` write.
SetupEdits controlEdits(const SetupFile& file, const FileSetup& setup,
                        const std::vector<ControlSetting>& settings,
                        const std::vector<std::string>& instances);

// The shortest fixed-point text that reads back as the same float, with
// ".0" on whole numbers as the shipped files write them.
std::string formatExact(float value);

// The folder PipeWire reads a user's drop-ins from:
// $XDG_CONFIG_HOME/pipewire/pipewire.conf.d (~/.config when unset).
std::string userDropInDir();

// The drop-in folders PipeWire reads, the user's first.
std::vector<std::string> dropInDirs();

// The *.conf files of one drop-in folder, in the order PipeWire reads them.
std::vector<std::string> dropInFiles(const std::string& dir);

// The *.conf file among the drop-ins that defines this sink, "" when none.
std::string findDropInFile(const std::string& sinkName);

} // namespace xolr4::tool
