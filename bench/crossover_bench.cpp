// The processor's and the plugin's cost per sample in every state a session puts them in, as
// ratios to the filter floors taken inside each round, and run()'s fixed costs (see
// docs/performance.md). --quick checks that every item runs in its state and times nothing.

#include "Floors.h"
#include "InterleavedRounds.h"
#include "plugin/CrossoverPlugin.h"
#include "plugin/DenormalGuard.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex.h>
#include <string>
#include <vector>

namespace xolr4::bench {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxBlock = 256;
constexpr std::uint32_t kReferenceBlock = 256;
const std::uint32_t kBlockLengths[] = {1, 2, 4, 8, 16, 64, 256};
// Output buffers of different lengths, so that input and output addresses do
// not share their low 12 bits (4 KiB aliasing would stall loads behind stores).
constexpr std::uint32_t kSkew = 48;
// Noise at this level keeps the filter state in the denormal range, where an
// unflushed processor would slow down many times.
constexpr float kDenormalInputScale = 1e-37f;

enum class State {
    Steady,
    CutoffAutomated,
    SlopeBlending,
    LevelPolarityGliding,
    DelayCrossfade,
    DenormalInput
};
const State kStates[] = {State::Steady,         State::CutoffAutomated,
                         State::SlopeBlending,  State::LevelPolarityGliding,
                         State::DelayCrossfade, State::DenormalInput};

const char* stateName(State s) {
    switch (s) {
    case State::Steady:
        return "steady";
    case State::CutoffAutomated:
        return "cutoff_automated";
    case State::SlopeBlending:
        return "slope_blending";
    case State::LevelPolarityGliding:
        return "level_polarity_gliding";
    case State::DelayCrossfade:
        return "delay_crossfade";
    case State::DenormalInput:
        return "denormal_input";
    }
    return "";
}

std::vector<float> makeInput(State s) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const float scale = s == State::DenormalInput ? kDenormalInputScale : 1.0f;
    std::vector<float> x(kMaxBlock);
    for (float& v : x) {
        v = scale * dist(rng);
    }
    return x;
}

// Port values at rest: 500 Hz, LR4, 0 dB, no delay, not inverted.
constexpr float kRestingControls[kControlCount] = {500.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kShortDelayMs = 5.0f;
constexpr float kLongDelayMs = 10.0f;

// The few places that look inside the processor, to keep every gliding state
// gliding and to prove that it is.
using Glide = CrossoverProcessor::Glide;
bool settled(const CrossoverProcessor& p, Glide which) {
    return !p.glides(which);
}
// Crossfading, or about to start the next crossfade with the next sample (a
// crossfade may end on a block's last sample).
bool crossfading(const BandDelayLine& line) {
    return line.crossfading();
}
float delayMsAwayFrom(const BandDelayLine& line) {
    // The delay the line is heading for (or resting at) must not be asked
    // again, or a crossfade that ends would leave the line idle.
    const auto shortSamples =
        static_cast<std::uint64_t>(std::lround(kShortDelayMs * 0.001 * kRate));
    return line.delayHeadingFor() == shortSamples ? kLongDelayMs : kShortDelayMs;
}

// Control values for a block `done` samples in: a target flips every block, or every kFlipSamples
// so the ticks see both, long before a 20 ms glide could settle.
constexpr std::uint64_t kFlipSamples = 8;
void controlsFor(State s, std::uint64_t done, std::uint64_t block, const CrossoverProcessor& p,
                 float (&c)[kControlCount]) {
    // Even periods move away from the values at rest, odd ones back.
    const bool away = (done / std::max(block, kFlipSamples) & 1) == 0;
    std::memcpy(c, kRestingControls, sizeof c);
    switch (s) {
    case State::CutoffAutomated:
        c[0] = away ? 1400.0f : 700.0f;
        break;
    case State::SlopeBlending:
        c[1] = away ? 0.0f : 1.0f;
        break;
    case State::LevelPolarityGliding:
        c[2] = away ? -6.0f : 0.0f;
        c[3] = away ? -6.0f : 0.0f;
        c[6] = away ? 1.0f : 0.0f;
        break;
    case State::DelayCrossfade:
        c[4] = delayMsAwayFrom(p.lowDelay());
        c[5] = delayMsAwayFrom(p.highDelay());
        break;
    default:
        break;
    }
}

// Why the processor is not in state s after a block, or null.
const char* faultOf(State s, const CrossoverProcessor& p) {
    const bool mixSettled = settled(p, Glide::Slope) && settled(p, Glide::LowLevel) &&
                            settled(p, Glide::HighLevel) && settled(p, Glide::Invert);
    const bool delaysIdle = p.lowDelay().passesThrough() && p.highDelay().passesThrough();
    switch (s) {
    case State::Steady:
    case State::DenormalInput:
        if (!settled(p, Glide::Cutoff) || !mixSettled || !delaysIdle) {
            return "something is moving in a state at rest";
        }
        return nullptr;
    case State::CutoffAutomated:
        return settled(p, Glide::Cutoff) ? "the cutoff is not gliding" : nullptr;
    case State::SlopeBlending:
        return settled(p, Glide::Slope) ? "the slope is not blending" : nullptr;
    case State::LevelPolarityGliding:
        return settled(p, Glide::LowLevel) || settled(p, Glide::HighLevel) ||
                       settled(p, Glide::Invert)
                   ? "a level or the polarity is not gliding"
                   : nullptr;
    case State::DelayCrossfade:
        return crossfading(p.lowDelay()) && crossfading(p.highDelay())
                   ? nullptr
                   : "a delay line is not crossfading";
    }
    return nullptr;
}

using Setter = void (CrossoverProcessor::*)(float);
const Setter kSetters[kControlCount] = {
    &CrossoverProcessor::setCutoff,    &CrossoverProcessor::setSlope,
    &CrossoverProcessor::setLowLevel,  &CrossoverProcessor::setHighLevel,
    &CrossoverProcessor::setLowDelay,  &CrossoverProcessor::setHighDelay,
    &CrossoverProcessor::setInvertHigh};

template <typename Floor>
class FloorItem : public Item {
public:
    explicit FloorItem(const char* floorName)
        : Item(std::string("floor/") + floorName + "/" + std::to_string(kReferenceBlock),
               kReferenceBlock) {}
    void run(std::uint64_t calls) override {
        for (std::uint64_t k = 0; k < calls; ++k) {
            floor.process(in.data(), low.data(), high.data(), kReferenceBlock);
            compilerBarrier();
        }
    }

private:
    Floor floor;
    std::vector<float> in = makeInput(State::Steady);
    std::vector<float> low = std::vector<float>(kMaxBlock + kSkew);
    std::vector<float> high = std::vector<float>(kMaxBlock + 2 * kSkew);
};

// The processor as the plugin drives it: setters on change, then process(),
// under the same flush-to-zero guard as run().
class ProcessorItem : public Item {
public:
    ProcessorItem(State s, std::uint32_t block)
        : Item(std::string("processor/") + stateName(s) + "/" + std::to_string(block), block),
          state(s), in(makeInput(s)) {
        std::memcpy(applied, kRestingControls, sizeof applied);
        for (std::size_t i = 0; i < kControlCount; ++i) {
            (processor.*kSetters[i])(applied[i]);
        }
        processor.reset();
    }
    void run(std::uint64_t calls) override {
        const DenormalGuard guard;
        const float* inputs[] = {in.data()};
        float* outputs[] = {low.data(), high.data()};
        for (std::uint64_t k = 0; k < calls; ++k) {
            float c[kControlCount];
            controlsFor(state, done, samplesPerCall, processor, c);
            done += samplesPerCall;
            for (std::size_t i = 0; i < kControlCount; ++i) {
                if (c[i] != applied[i]) {
                    applied[i] = c[i];
                    (processor.*kSetters[i])(c[i]);
                }
            }
            processor.process(inputs, outputs, samplesPerCall);
            compilerBarrier();
        }
    }
    const char* fault() const override { return faultOf(state, processor); }

private:
    State state;
    CrossoverProcessor processor;
    std::vector<float> in;
    std::vector<float> low = std::vector<float>(kMaxBlock + kSkew);
    std::vector<float> high = std::vector<float>(kMaxBlock + 2 * kSkew);
    float applied[kControlCount];
    std::uint64_t done = 0; // samples rendered
};

// One instance as a host holds it: ports connected once, the control values
// written in place before each run().
class PluginInstance {
public:
    explicit PluginInstance(State s) : in(makeInput(s)) {
        std::memcpy(controls, kRestingControls, sizeof controls);
        d->connect_port(h, 0, in.data());
        d->connect_port(h, 1, low.data());
        d->connect_port(h, 2, high.data());
        for (std::uint32_t i = 0; i < kControlCount; ++i) {
            d->connect_port(h, kFirstControlPort + i, &controls[i]);
        }
        d->activate(h);
    }
    ~PluginInstance() {
        d->deactivate(h);
        d->cleanup(h);
    }
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    CrossoverPlugin& plugin() const { return *static_cast<CrossoverPlugin*>(h); }

    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, kRate, "", nullptr);
    std::vector<float> in;
    std::vector<float> low = std::vector<float>(kMaxBlock + kSkew);
    std::vector<float> high = std::vector<float>(kMaxBlock + 2 * kSkew);
    float controls[kControlCount];
};

class PluginItem : public Item {
public:
    PluginItem(State s, std::uint32_t block)
        : Item(std::string("plugin/") + stateName(s) + "/" + std::to_string(block), block),
          state(s), instance(s) {}
    void run(std::uint64_t calls) override {
        const auto block = static_cast<std::uint32_t>(samplesPerCall);
        for (std::uint64_t k = 0; k < calls; ++k) {
            controlsFor(state, done, block, instance.plugin().processor, instance.controls);
            done += block;
            instance.d->run(instance.h, block);
            compilerBarrier();
        }
    }
    const char* fault() const override { return faultOf(state, instance.plugin().processor); }

private:
    State state;
    PluginInstance instance;
    std::uint64_t done = 0; // samples rendered
};

// What every run() pays whatever its length, piece by piece, at rest.
enum class FramePart { RunWithoutSamples, DenormalGuard, ControlScreening };

class FrameItem : public Item {
public:
    explicit FrameItem(FramePart p)
        : Item(p == FramePart::RunWithoutSamples
                   ? "plugin/run_without_samples"
                   : (p == FramePart::DenormalGuard ? "plugin/denormal_guard"
                                                    : "plugin/control_screening"),
               0),
          part(p), instance(State::Steady) {}
    void run(std::uint64_t calls) override {
        for (std::uint64_t k = 0; k < calls; ++k) {
            switch (part) {
            case FramePart::RunWithoutSamples:
                instance.d->run(instance.h, 0);
                break;
            case FramePart::DenormalGuard: {
                const DenormalGuard guard;
                compilerBarrier();
                break;
            }
            case FramePart::ControlScreening:
                // As run() screens: the inline look at the ports, and the
                // screening only when it finds a port that moved.
                if (instance.plugin().controlsMayHaveChanged()) {
                    instance.plugin().applyChangedControls();
                }
                break;
            }
            compilerBarrier();
        }
    }
    const char* fault() const override {
        return faultOf(State::Steady, instance.plugin().processor);
    }

private:
    FramePart part;
    PluginInstance instance;
};

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // "model name" on x86-64; Arm kernels may only give "CPU part".
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown";
}

std::size_t instanceBytes(double rate) {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, rate, nullptr, nullptr);
    const auto& p = static_cast<CrossoverPlugin*>(h)->processor;
    const std::size_t bytes =
        sizeof(CrossoverPlugin) +
        (p.lowDelay().capacitySamples() + p.highDelay().capacitySamples()) * sizeof(float);
    d->cleanup(h);
    return bytes;
}

bool option(const char* arg, const char* key, const char*& value) {
    const std::size_t n = std::strlen(key);
    if (std::strncmp(arg, key, n) == 0 && arg[n] == '=') {
        value = arg + n + 1;
        return true;
    }
    return false;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--rounds=N] [--slice-ms=X] [--filter=REGEX] [--cpu=N] [--seed=N]"
                 " [--quick]\n",
                 program);
    return 2;
}

} // namespace
} // namespace xolr4::bench

int main(int argc, char** argv) {
    using namespace xolr4;
    using namespace xolr4::bench;
    Options options;
    // POSIX extended expressions: GCC's std::regex trips -Wmaybe-uninitialized
    // in the sanitizer builds.
    const char* pattern = ".";
    for (int a = 1; a < argc; ++a) {
        const char* v = nullptr;
        if (std::strcmp(argv[a], "--quick") == 0) {
            options.rounds = 3;
            options.sliceMs = 0.02;
        } else if (option(argv[a], "--rounds", v)) {
            options.rounds = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        } else if (option(argv[a], "--slice-ms", v)) {
            options.sliceMs = std::strtod(v, nullptr);
        } else if (option(argv[a], "--filter", v)) {
            pattern = v;
        } else if (option(argv[a], "--cpu", v)) {
            options.cpu = static_cast<int>(std::strtol(v, nullptr, 10));
        } else if (option(argv[a], "--seed", v)) {
            options.seed = std::strtoull(v, nullptr, 10);
        } else {
            return usage(argv[0]);
        }
    }
    if (options.rounds == 0 || !(options.sliceMs > 0.0)) {
        return usage(argv[0]);
    }

    InterleavedRounds rounds(std::make_unique<FloorItem<ScalarFloor>>("scalar"),
                             std::make_unique<FloorItem<VectorFloor>>("vector"));
    regex_t filter;
    if (regcomp(&filter, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        return usage(argv[0]);
    }
    const auto wanted = [&filter](const std::string& n) {
        return regexec(&filter, n.c_str(), 0, nullptr, 0) == 0;
    };
    const auto make = [](bool throughPlugin, State s,
                         std::uint32_t block) -> std::unique_ptr<Item> {
        if (throughPlugin) {
            return std::make_unique<PluginItem>(s, block);
        }
        return std::make_unique<ProcessorItem>(s, block);
    };
    for (const bool throughPlugin : {false, true}) {
        for (const State s : kStates) {
            // A path's reference block comes along with any of its blocks
            // that is asked for, so every ratio to it can be taken.
            std::vector<std::unique_ptr<Item>> picked;
            for (const std::uint32_t b : kBlockLengths) {
                if (b != kReferenceBlock && wanted(make(throughPlugin, s, b)->name)) {
                    picked.push_back(make(throughPlugin, s, b));
                }
            }
            auto reference = make(throughPlugin, s, kReferenceBlock);
            if (picked.empty() && !wanted(reference->name)) {
                continue;
            }
            const int r = rounds.add(std::move(reference));
            for (auto& item : picked) {
                item->reference = r;
                rounds.add(std::move(item));
            }
        }
    }
#if defined(__x86_64__)
    if (WideVectorFloor::available()) {
        auto item = std::make_unique<FloorItem<WideVectorFloor>>("vector_avx");
        if (wanted(item->name)) {
            rounds.add(std::move(item));
        }
    }
#endif
    for (const FramePart p :
         {FramePart::RunWithoutSamples, FramePart::DenormalGuard, FramePart::ControlScreening}) {
        auto item = std::make_unique<FrameItem>(p);
        if (wanted(item->name)) {
            rounds.add(std::move(item));
        }
    }
    regfree(&filter);

    const int cpu = pinToOneCpu(options.cpu);
    std::printf("cpu: %s, pinned to cpu %d\n", cpuModel().c_str(), cpu);
    std::printf("%u rounds of %zu items and 2 x %u floor slices, %.3g ms per slice, seed %llu\n",
                options.rounds, rounds.size(), options.floorSlicesPerRound, options.sliceMs,
                static_cast<unsigned long long>(options.seed));
    std::printf("memory per instance: %zu bytes at 48 kHz, %zu bytes at 192 kHz\n",
                instanceBytes(48000.0), instanceBytes(192000.0));
    std::fflush(stdout);
    if (!rounds.measure(options)) {
        return 1;
    }
    rounds.print();
    return 0;
}
