#pragma once

// Every problem that can be found in a filter-chain set-up before PipeWire
// runs it, each with its line and what to write instead. Errors are what
// PipeWire refuses, silently ignores or would run wrongly (a misspelt key, a
// value out of range, a port that does not exist, channel counts that do not
// divide); warnings are what runs but is likely not what was meant.
//
// API (stable; `install` runs it before putting a file in place):
//   std::vector<Diagnostic> checkSetup(const config::Document&, Lv2Catalogue*,
//                                      const pipewire::Facts&)
//   int checkFiles(paths, catalogue, facts, out): prints FILE:LINE: diagnostics,
//     returns the exit status (0 no errors, 1 an error or a file unreadable)

#include "ConfigReader.h"
#include "Lv2Catalogue.h"
#include "PipeWireFacts.h"

#include <cstdio>
#include <string>
#include <vector>

namespace xolr4::tool {

// A safety warning is one of something that runs but may put full range on a
// tweeter, or leave the DAC unguarded.
enum class Severity { Error, Warning, Safety };

struct Diagnostic {
    Severity severity = Severity::Error;
    int line = 0;
    std::string message; // what is wrong, then what to write instead
};

struct CheckOptions {
    // What is not the set-up's own filter-chain (context.exec, other modules
    // ...) is a warning rather than an error: the user has read it.
    bool allowOther = false;
};

// The problems of one parsed file, in the order of their lines. With a
// catalogue, LV2 plugins are looked up where PipeWire's loader looks; with
// nullptr that lookup is skipped (and this plugin's ports and controls are
// still checked from what the command knows of it).
// facts: the PipeWire the set-up is checked against (pipewire::factsFor).
std::vector<Diagnostic> checkSetup(const config::Document& doc, Lv2Catalogue* catalogue,
                                   const pipewire::Facts& facts, const CheckOptions& options = {});

// Checks each file and prints "FILE:LINE: error: ..." or "warning: ..." to
// out, and a summary line per file. Node names used by two of the files are
// errors too: one of the two sinks would be missing.
int checkFiles(const std::vector<std::string>& paths, Lv2Catalogue* catalogue,
               const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options = {});

// checkFiles for one file's text as read already, so that what is checked
// is exactly what the caller goes on to use.
int checkText(const std::string& path, const std::string& text, Lv2Catalogue* catalogue,
              const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options = {});

} // namespace xolr4::tool
