// The configuration reader's fuzz harness as a plain program: reads and
// checks every file of the directories (or the files) it is given, so the
// shipped set-ups and the check's broken fragments run in every build. With
// --write-corpus DIR it writes the broken fragments there, as seeds.

#include "BrokenSetups.h"
#include "ConfigReaderFuzz.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void replay(const std::string& text) {
    xolr4::fuzz::readAndCheckConfig(reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size());
}

} // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc == 3 && std::string(argv[1]) == "--write-corpus") {
        fs::create_directories(argv[2]);
        int n = 0;
        std::ofstream(fs::path(argv[2]) / "base.conf") << xolr4::testing::kBase;
        for (const auto& c : xolr4::testing::brokenSetups()) {
            std::ofstream(fs::path(argv[2]) / ("broken-" + std::to_string(++n) + ".conf"))
                << xolr4::testing::brokenText(c);
        }
        std::printf("wrote %d fragments to %s\n", n + 1, argv[2]);
        return 0;
    }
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
        replay(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // The table itself, and every prefix of the base: each a file that ends
    // anywhere, inside a string, a word, a number or a container.
    int fragments = 0;
    for (const auto& c : xolr4::testing::brokenSetups()) {
        replay(xolr4::testing::brokenText(c));
        ++fragments;
    }
    const std::string& base = xolr4::testing::kBase;
    for (std::size_t n = 0; n <= base.size(); ++n) {
        replay(base.substr(0, n));
    }
    std::printf("read and checked %zu files, %d broken fragments and %zu prefixes\n", files.size(),
                fragments, base.size() + 1);
    return 0;
}
