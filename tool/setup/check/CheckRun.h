#pragma once

// One check of one file: what every validator reads (the document, the
// PipeWire it is checked against, the LV2 catalogue) and the one collector
// of what they find. Every validator adds to it and none stops the others,
// so a file's every problem is said at once.

#include "ConfigReader.h"
#include "Lv2Catalogue.h"
#include "PipeWireFacts.h"
#include "SetupCheck.h"
#include "Spelling.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace xolr4::tool::check {

class CheckRun {
public:
    CheckRun(const config::Document& document, Lv2Catalogue* lv2, const pipewire::Facts& pw,
             const CheckOptions& checkOptions)
        : doc(document), catalogue(lv2), facts(pw), options(checkOptions) {}

    void error(int line, std::string message) {
        found_.push_back({Severity::Error, line, std::move(message)});
    }
    void warn(int line, std::string message) {
        found_.push_back({Severity::Warning, line, std::move(message)});
    }
    void safety(int line, std::string message) {
        found_.push_back({Severity::Safety, line, std::move(message)});
    }
    // For the checks that add their own (SetupScope.h).
    std::vector<Diagnostic>& found() { return found_; }

    // Everything found, in the order of its lines; said in the order found
    // within a line.
    std::vector<Diagnostic> finish();

    // Where a later release reads the name: "; PipeWire reads it from
    // 0.3.81 on", else "".
    template <typename Table>
    std::string laterRelease(const Table& table, std::string_view name) const {
        for (const auto& entry : table) {
            if (entry.name == name && facts.version < entry.since) {
                return "; PipeWire reads it from " + entry.since.text() + " on";
            }
        }
        return "";
    }

    // Each key of object that PipeWire does not read, with the one meant.
    template <typename Names>
    void unknownKeys(const config::Value& object, const Names& known, const std::string& what,
                     const std::string& extra = "",
                     const std::vector<pipewire::Known>& later = {}) {
        for (const config::Value& member : object.children) {
            if (contains(known, member.key)) {
                continue;
            }
            const std::string since = laterRelease(later, member.key);
            if (!since.empty()) {
                error(member.keyLine, "'" + member.key + "' is not " + what + " " + facts.name() +
                                          " reads, so it would be ignored" + since);
                continue;
            }
            const std::string guess = closest(member.key, known);
            error(member.keyLine, "'" + member.key + "' is not " + what +
                                      " PipeWire reads, so it would be "
                                      "ignored: " +
                                      (guess.empty() ? "the known ones are " + listed(known) + extra
                                                     : "write '" + guess + "'"));
        }
    }

    const config::Document& doc;
    Lv2Catalogue* catalogue; // nullptr: plugins are not looked up
    const pipewire::Facts& facts;
    const CheckOptions options;
    // Plugins said to be missing, once per file however many nodes use them.
    std::set<std::string> reportedUris;

private:
    std::vector<Diagnostic> found_;
};

} // namespace xolr4::tool::check
