// The configuration reader's fuzz harness as a plain program: reads and
// checks every file of the directories (or the files) it is given, so the
// shipped set-ups and the check's broken fragments run in every build. With
// --write-corpus DIR it writes the broken fragments there, as seeds.

#include "BrokenSetups.h"
#include "ConfigCorpus.h"
#include "ConfigReaderFuzz.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    const xolr4::fuzz::CorpusCounts counts = xolr4::fuzz::forEachConfigInput(
        std::vector<std::string>(argv + 1, argv + argc),
        [](const std::string&, const std::string& text) {
            xolr4::fuzz::readAndCheckConfig(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
        });
    std::printf("read and checked %zu files, %zu broken fragments and %zu prefixes\n", counts.files,
                counts.fragments, counts.prefixes);
    return 0;
}
