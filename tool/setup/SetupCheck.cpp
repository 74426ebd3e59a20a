#include "SetupCheck.h"

#include "CheckRun.h"
#include "FilterChainCheck.h"
#include "ModuleEntryCheck.h"
#include "SetupFacts.h"
#include "SetupScope.h"

#include <algorithm>
#include <map>

namespace xolr4::tool {

// The walk of a set-up: each validator lives beside what it checks, in
// check/, and adds to the one collector.
std::vector<Diagnostic> checkSetup(const config::Document& doc, Lv2Catalogue* catalogue,
                                   const pipewire::Facts& facts, const CheckOptions& options) {
    check::CheckRun run(doc, catalogue, facts, options);
    if (doc.error) {
        run.error(doc.error->line, "syntax error: " + doc.error->message);
        return run.finish();
    }
    findOtherContent(doc, options.allowOther ? OtherContentUse::Allowed : OtherContentUse::Refused,
                     run.found());
    findReadingDifferences(doc, run.found());
    const config::Value* modules = doc.root.find("context.modules");
    if (modules && !modules->isArray()) {
        run.error(modules->keyLine, "context.modules must be an array: context.modules = [ { "
                                    "name = libpipewire-module-filter-chain args = { ... } } ]");
        return run.finish();
    }
    if (modules) {
        for (const config::Value& entry : modules->children) {
            check::checkModuleEntry(run, entry);
        }
    }
    const std::vector<FilterChain> chains = findFilterChains(doc);
    if (chains.empty()) {
        run.error(modules ? modules->line : 1,
                  "no libpipewire-module-filter-chain in context.modules: this is not a "
                  "filter-chain set-up (xolr4 new LAYOUT writes one)");
    }
    for (const FilterChain& fc : chains) {
        check::checkFilterChain(run, fc);
    }
    return run.finish();
}

namespace {

struct NamedAt {
    std::string file;
    int line;
};

// Checks one file's document and prints what was found; node names are
// gathered across files, for clashes.
int checkDocument(const std::string& path, const config::Document& doc, Lv2Catalogue* catalogue,
                  const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options,
                  std::map<std::string, NamedAt>& nodeNames) {
    std::vector<Diagnostic> found = checkSetup(doc, catalogue, facts, options);
    if (doc.ok()) {
        for (const FilterChain& fc : findFilterChains(doc)) {
            for (const config::Value* props : {fc.capture, fc.playback}) {
                const config::Value* name = props ? props->find("node.name") : nullptr;
                if (!name || !name->isScalar() || name->isNull()) {
                    continue;
                }
                const auto [it, fresh] = nodeNames.emplace(name->text, NamedAt{path, name->line});
                if (!fresh && it->second.file != path) {
                    found.push_back({Severity::Error, name->line,
                                     "the node name '" + name->text + "' is also used by " +
                                         it->second.file + ":" + std::to_string(it->second.line) +
                                         ": with both installed one sink goes missing; give "
                                         "this one a name of its own (xolr4 new --name)"});
                }
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    }
    int errors = 0;
    int warnings = 0;
    for (const Diagnostic& d : found) {
        const bool isError = d.severity == Severity::Error;
        (isError ? errors : warnings) += 1;
        std::fprintf(out, "%s:%d: %s: %s\n", path.c_str(), d.line,
                     isError                          ? "error"
                     : d.severity == Severity::Safety ? "safety warning"
                                                      : "warning",
                     d.message.c_str());
    }
    if (errors == 0 && warnings == 0) {
        std::fprintf(out, "%s: no problems found\n", path.c_str());
    } else {
        std::fprintf(out, "%s: %d error%s, %d warning%s\n", path.c_str(), errors,
                     errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
    }
    return errors > 0 ? 1 : 0;
}

} // namespace

int checkFiles(const std::vector<std::string>& paths, Lv2Catalogue* catalogue,
               const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options) {
    int status = 0;
    std::map<std::string, NamedAt> nodeNames; // across the files, for clashes
    for (const std::string& path : paths) {
        config::Document doc;
        std::string error;
        if (!config::readConfigFile(path, doc, error)) {
            std::fprintf(out, "%s\n", error.c_str());
            status = 1;
            continue;
        }
        status |= checkDocument(path, doc, catalogue, facts, out, options, nodeNames);
    }
    return status;
}

int checkText(const std::string& path, const std::string& text, Lv2Catalogue* catalogue,
              const pipewire::Facts& facts, std::FILE* out, const CheckOptions& options) {
    std::map<std::string, NamedAt> nodeNames;
    return checkDocument(path, config::parseConfig(text), catalogue, facts, out, options,
                         nodeNames);
}

} // namespace xolr4::tool
