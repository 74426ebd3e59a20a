#pragma once

// The inputs the configuration replays read, in one order: every file of the
// directories (or the files) named, sorted; the check's broken fragments;
// then every prefix of the base set-up, each a file that ends anywhere,
// inside a string, a word, a number or a container.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace xolr4::fuzz {

struct CorpusCounts {
    std::size_t files = 0;
    std::size_t fragments = 0;
    std::size_t prefixes = 0;
};

// Calls `each` with a name for messages and the bytes of every input.
CorpusCounts forEachConfigInput(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& name, const std::string& text)>& each);

} // namespace xolr4::fuzz
