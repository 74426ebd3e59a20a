#pragma once

// What a file holds besides its set-up's own filter-chain, and where
// PipeWire would read the file otherwise than its tree shows.
//
// A set-up is context.modules with filter-chain entries in it. Anything else
// a drop-in can carry runs with the user's rights at every PipeWire start:
// context.exec starts programs, other modules and context.spa-libs load
// code, context.objects creates devices and nodes, context.properties changes
// the daemon's settings, and a LADSPA node loads the shared library its path
// names. `check` names each with its line (an error, or a warning when the
// user has said --allow-other); `try` refuses such a file and `install`
// refuses it unless --allow-other is given.

#include "ConfigReader.h"
#include "SetupCheck.h"

#include <vector>

namespace xolr4::tool {

// What the user is told to do about it.
enum class OtherContentUse {
    Refused, // an error; --allow-other accepts it
    Allowed, // a warning: --allow-other was given
    Never,   // an error that no option accepts (try)
};

// Every part of the file that is not a filter-chain set-up, each with its
// line.
void findOtherContent(const config::Document& doc, OtherContentUse use,
                      std::vector<Diagnostic>& out);

// Where PipeWire 0.3.65 reads the tree otherwise than it looks: a key
// written twice in one object (PipeWire keeps the last; the earlier one is
// named), keys and names longer than the buffers PipeWire reads them into,
// where it stops reading the object or refuses the graph, and a module
// entry's value glued to the byte after it, which PipeWire overwrites.
void findReadingDifferences(const config::Document& doc, std::vector<Diagnostic>& out);

} // namespace xolr4::tool
