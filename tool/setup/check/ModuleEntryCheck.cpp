/*
 * Reports what is wrong with one context.modules entry through the CheckRun it is given, and
 * returns nothing. An entry that is not an object ends the check at once, since no key can be
 * looked up in it. Otherwise unknown keys are reported first, and then the name decides. A missing
 * name or one close to the filter-chain module's is an error, the exact name leads on to the
 * nofail check, and a different module's name passes without a message.
 */
#include "ModuleEntryCheck.h"

#include "SetupFacts.h"

namespace xolr4::tool::check {

namespace {

using config::Value;

// Without nofail, a filter-chain that cannot load (its plugin removed,
// LV2_PATH changed) stops the whole PipeWire daemon at start.
void checkNofail(CheckRun& run, const Value& entry, const Value& name) {
    if (loadsWithNofail(entry)) {
        return;
    }
    const Value* flags = entry.find("flags");
    // flags may be a list or a single bare word. Both end up in words, and without flags it stays
    // empty, so that only the general warning at the end is given.
    std::vector<const Value*> words;
    if (flags && flags->isArray()) {
        for (const Value& w : flags->children) {
            words.push_back(&w);
        }
    } else if (flags && flags->isScalar()) {
        words.push_back(flags);
    }
    for (const Value* w : words) {
        // A flag within two edits of nofail, such as "nofial", is taken for a misspelling of it.
        if (w->isScalar() && w->text != pipewire::kIfExistsFlag &&
            editDistance(w->text, pipewire::kNofailFlag) <= kMaxSuggestionEdits) {
            run.warn(w->line, "'" + w->text +
                                  "' is no module flag PipeWire knows, so this "
                                  "filter-chain is mandatory: write nofail");
            // One message is enough: the misspelling explains why nofail is not in force, so the
            // general warning is left out.
            return;
        }
    }
    run.warn(flags ? flags->line : name.line,
             "this filter-chain is loaded without flags = [ nofail ]: should its plugin go "
             "missing (package removed, LV2_PATH changed), PipeWire stops at start with "
             "\"could not load mandatory module\" and every sound of the desktop with it; write "
             "flags = [ nofail ] in this module entry, beside its name");
}

} // namespace

void checkModuleEntry(CheckRun& run, const Value& entry) {
    if (!entry.isObject()) {
        run.error(entry.line, "a module is an object: { name = libpipewire-module-... args = { "
                              "... } }");
        return;
    }
    run.unknownKeys(entry, pipewire::kModuleEntryKeys, "a module entry key");
    const Value* name = entry.find("name");
    if (!name) {
        run.error(entry.line, "this module has no name, so PipeWire loads nothing: write name = "
                              "libpipewire-module-filter-chain");
    } else if (name->isScalar() && name->text != pipewire::kFilterChainModule &&
               editDistance(name->text, pipewire::kFilterChainModule) <= 3) {
        // The exact name also has a distance under the limit, namely 0, which is why inequality is
        // tested first.
        run.error(name->line, "no module '" + name->text + "': write " +
                                  std::string(pipewire::kFilterChainModule));
    } else if (name->isScalar() && name->text == pipewire::kFilterChainModule) {
        checkNofail(run, entry, *name);
    }
}

} // namespace xolr4::tool::check
