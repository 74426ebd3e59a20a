/*
 * Hands one callback a repeatable series of configuration texts and counts how many came from each
 * source. The paths are first flattened to a file list; then files, broken set-ups and prefixes go
 * to the callback one at a time.
 */
#include "ConfigCorpus.h"

#include "BrokenSetups.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace xolr4::fuzz {

CorpusCounts forEachConfigInput(
    const std::vector<std::string>& paths,
    const std::function<void(const std::string& name, const std::string& text)>& each) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const std::string& path : paths) {
        const fs::path p = path;
        if (fs::is_directory(p)) {
            for (const auto& e : fs::directory_iterator(p)) {
                if (e.is_regular_file()) {
                    files.push_back(e.path());
                }
            }
        } else {
            files.push_back(p);
        }
    }
    // Directory iteration has no set order, so the sort is what gives two runs the same sequence.
    std::sort(files.begin(), files.end());
    CorpusCounts counts;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        each(f.string(),
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        ++counts.files;
    }
    for (const auto& c : testing::brokenSetups()) {
        each(c.what, testing::brokenText(c));
        ++counts.fragments;
    }
    const std::string& base = testing::kBase;
    // The bound is inclusive: a base of 3 bytes gives 4 inputs, from the empty text to the whole
    // base.
    for (std::size_t n = 0; n <= base.size(); ++n) {
        each("the base's first " + std::to_string(n) + " bytes", base.substr(0, n));
        ++counts.prefixes;
    }
    return counts;
}

} // namespace xolr4::fuzz
