/*
 * Sorts the collected findings by line and moves them out of the run, so it is called last.
 */
#include "CheckRun.h"

#include <algorithm>

namespace xolr4::tool::check {

std::vector<Diagnostic> CheckRun::finish() {
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    return std::move(found_);
}

} // namespace xolr4::tool::check
