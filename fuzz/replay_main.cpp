// The harness as a plain program: replays every file of the directories (or
// the files) it is given, so committed inputs run in every build without
// libFuzzer. With --write-corpus DIR it writes the seed corpus instead.

#include "HostProgram.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using xolr4::fuzz::ProgramWriter;
using xolr4::fuzz::Signal;

// Indices into kRates and into the harness's special control values.
constexpr std::uint8_t k44100 = 0, k48000 = 1, k96000 = 3, k192000 = 5, k384000 = 7, k16 = 12,
                       k1000_5 = 14, kFirstRefused = 15;
// The special-control-values seed steps every slot through indices 0 to 31.
constexpr std::uint8_t kSpecialValues = 32;
// Row numbers 0 to 8 go to run() as its last argument in the host-control-words seed.
constexpr std::uint8_t kHostWordRows = 9;

// The name becomes the file name in the corpus directory, so two seeds with one name would
// overwrite each other.
struct Seed {
    const char* name;
    ProgramWriter program;
};

// Builds the programs in memory, one writer per scenario, each copied into the list once it is
// complete. Calls append in the order written, so moving a call changes the program.
std::vector<Seed> seeds() {
    std::vector<Seed> out;
    using S = Signal;

    ProgramWriter lifecycle;
    // The calls chain on the same writer, and later statements go on extending it.
    lifecycle.instantiate(k48000).connectAll().activate();
    for (int k = 0; k < 4; ++k) {
        lifecycle.run(256, S::kNoise, static_cast<std::uint8_t>(k));
    }
    // A block of zero samples reaches runFlushed(), which renders nothing. The second activate()
    // then applies the controls again and resets the processor before the next block.
    lifecycle.run(0, S::kNoise).deactivate().activate().run(4096, S::kSine, 9).cleanup();
    out.push_back({"lifecycle-48k", lifecycle});

    ProgramWriter refused;
    for (std::uint8_t r = kFirstRefused; r < xolr4::fuzz::kRateCount; ++r) {
        refused.instantiate(r).connectAll().run(64, S::kNoise);
    }
    // 15.9999 lies just under the plugin's 16 Hz minimum and -1e-310 is a negative denormal
    // double. 7e9 passes that range test, so its refusal is left to the processor's preparation.
    refused.instantiateRaw(15.9999).instantiateRaw(-1e-310).instantiateRaw(7e9);
    out.push_back({"refused-rates", refused});

    ProgramWriter odd;
    for (const std::uint8_t r : {k16, k1000_5, k384000}) {
        odd.instantiate(r).connectAll().inRange(5, 255).run(8192, S::kNoise).run(1, S::kNyquist);
    }
    // A rate with a fraction, which instantiate() narrows to float before it prepares the
    // processor.
    odd.instantiateRaw(12345.678).connectAll().run(3000, S::kSquare, 17);
    out.push_back({"odd-rates", odd});

    // Above the common rates, up to the largest accepted: every cutoff and
    // both delays at their ends, then a change of each mid-block.
    ProgramWriter high;
    // Counts on across the rates, so the first rate uses 1 and 2 and the second 3 and 4.
    std::uint8_t seed = 0;
    for (const double rate : xolr4::fuzz::kHighRates) {
        // Slots follow the rows of kControlPorts: 0 is the cutoff, 2 and 3 the levels, 4 and 5 the
        // delays, 6 the inversion.
        high.instantiateRaw(rate).connectAll().inRange(0, 0).inRange(2, 255).inRange(3, 255);
        high.inRange(4, 255);
        high.run(4096, S::kNoise, ++seed);
        high.inRange(0, 255).inRange(4, 0).inRange(5, 255).inRange(6, 255);
        high.run(4096, S::kSquare, ++seed).run(1, S::kNyquist);
    }
    out.push_back({"high-rates", high});

    ProgramWriter inPlace;
    inPlace.instantiate(k44100).connectAll().connect(0, 2);
    // Lengths on both sides of 64, a single sample and a long block. The cast keeps the low eight
    // bits, so 4096 passes 0 as the third argument.
    for (const std::uint16_t n : {63, 64, 65, 1, 4096}) {
        inPlace.run(n, S::kNoise, static_cast<std::uint8_t>(n));
    }
    inPlace.connect(0, 3).run(1000, S::kSine, 3).connect(0, 1).run(8192, S::kImpulses, 5);
    out.push_back({"in-place", inPlace});

    ProgramWriter unbound;
    // Without connectAll(), run() returns early until the input and both outputs are bound. Ports
    // 0, 1 and 2 are bound in turn, so the fourth block is the first that can render.
    unbound.instantiate(k48000).run(256, S::kNoise).connect(0, 1).run(256, S::kNoise);
    unbound.connect(1, 1).run(256, S::kNoise).connect(2, 1).run(256, S::kNoise);
    unbound.connect(1, 0).run(512, S::kNoise).connect(1, 1).connect(0, 0).run(512, S::kNoise);
    out.push_back({"unbound-ports", unbound});

    ProgramWriter specials;
    specials.instantiate(k96000).connectAll();
    // Seven slots by 32 values give 224 blocks of 48 samples. One instance takes them all, so its
    // state carries from block to block.
    for (std::uint8_t slot = 0; slot < 7; ++slot) {
        for (std::uint8_t v = 0; v < kSpecialValues; ++v) {
            specials.special(slot, v).run(48, S::kSquare, v);
        }
    }
    out.push_back({"special-control-values", specials});

    ProgramWriter automation;
    automation.instantiate(k192000).connectAll().activate();
    // A fixed start gives the same number sequence on each run, and unsigned arithmetic wraps
    // without undefined behaviour.
    unsigned lcg = 12345;
    auto next = [&lcg] {
        lcg = lcg * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        return static_cast<std::uint8_t>(lcg >> 16);
    };
    for (int block = 0; block < 120; ++block) {
        automation.inRange(next() % 7, next());
        // One byte could not exceed 255; doubling it and adding a parity bit spans 0 to 511
        // samples, the empty block included.
        automation.run(static_cast<std::uint16_t>(next() * 2 + next() % 2), S::kNoise, next());
    }
    out.push_back({"automation-192k", automation});

    ProgramWriter nonFinite;
    nonFinite.instantiate(k44100).connectAll().inRange(5, 255).inRange(4, 128).activate();
    // A clean block, then the bad one. The four blocks after it hold 8192 samples, well beyond the
    // 2205 that 50 ms of delay takes at 44.1 kHz.
    nonFinite.run(512, S::kNoise).run(512, S::kNonFinite, 7);
    for (int k = 0; k < 4; ++k) {
        nonFinite.run(2048, S::kNoise, static_cast<std::uint8_t>(k));
    }
    // This second activate() comes with no deactivate() before it, and resets the processor all
    // the same.
    nonFinite.run(64, S::kAnyPattern, 1).run(8192, S::kNoise).activate().run(4096, S::kNoise);
    out.push_back({"non-finite-input", nonFinite});

    ProgramWriter stray;
    stray.instantiate(k48000).connectAll();
    // 10 is kPortCount, the first index connectPort() ignores. The last two would be negative as
    // signed numbers and pass a signed test against kPortCount, so that comparison must stay
    // unsigned.
    for (const std::uint32_t port : {10u, 11u, 15u, 1000u, 0xFFFFFFFFu, 0x80000003u}) {
        stray.connect(port, 1).connect(port, 0);
    }
    stray.connect(10, 1).run(1024, S::kNoise);
    out.push_back({"stray-ports", stray});

    ProgramWriter words;
    words.instantiate(k48000).connectAll().special(0, 18);
    for (std::uint8_t w = 0; w < kHostWordRows; ++w) {
        // The silent block keeps its third argument at 0, so only the row changes there.
        words.run(256, S::kNoise, w, w).run(2048, S::kTiny, w, w).run(256, S::kSilence, 0, w);
    }
    out.push_back({"host-control-words", words});

    ProgramWriter cycles;
    cycles.instantiate(k48000).connectAll();
    // k stops at 5 because 5 * 50 = 250 still fits a byte; a seventh cycle would wrap 300 to 44.
    for (std::uint8_t k = 0; k < 6; ++k) {
        cycles.activate().inRange(4, static_cast<std::uint8_t>(k * 50)).run(1500, S::kNoise, k);
        cycles.inRange(6, static_cast<std::uint8_t>(k * 40)).run(1500, S::kSine, k).deactivate();
    }
    // Ends with an instance that is cleaned up without ever being connected, activated or run.
    cycles.connect(0, 0).activate().deactivate().cleanup().instantiate(k48000).cleanup();
    out.push_back({"activation-cycles", cycles});

    ProgramWriter bytes;
    bytes.instantiate(k48000).connectAll().special(2, 25).special(3, 25);
    std::vector<std::int16_t> worst(64);
    for (std::size_t j = 0; j < worst.size(); ++j) {
        // Three samples at the positive limit, then four at the negative one, repeating every
        // seven.
        worst[j] = j % 7 < 3 ? std::int16_t{32767} : std::int16_t{-32768};
    }
    bytes.run(64, S::kFromBytes).samples(worst).run(8192, S::kFromBytes).samples(worst);
    out.push_back({"samples-from-the-program", bytes});

    ProgramWriter loud;
    loud.instantiate(k48000).connectAll().special(0, 18).special(2, 26).special(3, 26);
    // No activate() separates these blocks, so each new value reaches the processor as a change
    // inside run() while it still holds the state of the block before.
    loud.special(1, 9).run(8192, S::kSquare, 63).special(1, 14).run(8192, S::kSquare, 63);
    loud.special(6, 14).run(8192, S::kNyquist).special(0, 21).run(8192, S::kSquare, 1);
    out.push_back({"full-gain", loud});
    return out;
}

// Returns the process exit code. It stops at the first file that fails and leaves those already
// written; files of other names in the directory stay as they are.
int writeCorpus(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const Seed& s : seeds()) {
        std::ofstream file(dir / s.name, std::ios::binary);
        const std::vector<std::uint8_t>& b = s.program.bytes();
        file.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        // One test covers a failed open too, since writing to a stream that did not open also
        // fails.
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", (dir / s.name).c_str());
            return 1;
        }
    }
    return 0;
}

// A directory is listed without descending into subdirectories; any other path is returned as
// given, dot file or not.
std::vector<std::filesystem::path> inputsIn(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(p)) {
        for (const auto& entry : std::filesystem::directory_iterator(p)) {
            // Dot files hold the directory in git; they are not programs.
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                files.push_back(entry.path());
            }
        }
        // Directory iteration has no specified order; sorting makes the replay order repeatable.
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(p);
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    // Taken only with exactly one directory after it; otherwise the option is treated as an input
    // path.
    if (argc == 3 && std::string(argv[1]) == "--write-corpus") {
        return writeCorpus(argv[2]);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR|FILE... | --write-corpus DIR\n", argv[0]);
        return 2;
    }
    std::size_t count = 0;
    for (int a = 1; a < argc; ++a) {
        // Checked as each argument is reached, so inputs named before a missing one have already
        // been replayed.
        if (!std::filesystem::exists(argv[a])) {
            std::fprintf(stderr, "no such input: %s\n", argv[a]);
            return 2;
        }
        for (const std::filesystem::path& file : inputsIn(argv[a])) {
            std::ifstream in(file, std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration. Stream
            // buffer iterators copy every byte, whitespace included.
            const std::vector<std::uint8_t> program((std::istreambuf_iterator<char>(in)),
                                                    std::istreambuf_iterator<char>());
            std::printf("%s (%zu bytes)\n", file.c_str(), program.size());
            // Flushed before the run, so that the name of the input is already out if the program
            // aborts the process.
            std::fflush(stdout);
            xolr4::fuzz::runProgram(program.data(), program.size());
            ++count;
        }
    }
    std::printf("replayed %zu programs\n", count);
    return 0;
}
