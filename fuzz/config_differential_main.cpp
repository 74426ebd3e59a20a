// The differential harness as a plain program: every file of the directories
// (or the files) it is given, the check's broken fragments and every prefix
// of the base set-up, each read by the reader and by PipeWire's walk; any
// difference is printed and fails the run.

#include "BrokenSetups.h"
#include "ConfigDifferential.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int differences = 0;

void compare(const std::string& name, const std::string& text) {
    const std::string diff = xolr4::fuzz::readingDifference(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!diff.empty()) {
        std::printf("%s: the reader and PipeWire read it apart: %s\n", name.c_str(), diff.c_str());
        ++differences;
    }
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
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
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        compare(f.string(),
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    int fragments = 0;
    for (const auto& c : xolr4::testing::brokenSetups()) {
        compare(c.what, xolr4::testing::brokenText(c));
        ++fragments;
    }
    const std::string& base = xolr4::testing::kBase;
    for (std::size_t n = 0; n <= base.size(); ++n) {
        compare("the base's first " + std::to_string(n) + " bytes", base.substr(0, n));
    }
    std::printf("compared %zu files, %d broken fragments and %zu prefixes: %d differences\n",
                files.size(), fragments, base.size() + 1, differences);
    return differences == 0 ? 0 : 1;
}
