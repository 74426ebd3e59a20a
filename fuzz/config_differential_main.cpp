// The differential harness as a plain program: every file of the directories
// (or the files) it is given, the check's broken fragments and every prefix
// of the base set-up, each read by the reader and by PipeWire's walk; any
// difference is printed and fails the run.

#include "ConfigCorpus.h"
#include "ConfigDifferential.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    int differences = 0;
    const xolr4::fuzz::CorpusCounts counts = xolr4::fuzz::forEachConfigInput(
        std::vector<std::string>(argv + 1, argv + argc),
        [&](const std::string& name, const std::string& text) {
            const std::string diff = xolr4::fuzz::readingDifference(
                reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            if (!diff.empty()) {
                std::printf("%s: the reader and PipeWire read it apart: %s\n", name.c_str(),
                            diff.c_str());
                ++differences;
            }
        });
    std::printf("compared %zu files, %zu broken fragments and %zu prefixes: %d differences\n",
                counts.files, counts.fragments, counts.prefixes, differences);
    return differences == 0 ? 0 : 1;
}
