// Nanoseconds per sample for the processor and for the whole plugin driven
// through lv2_descriptor, in every state a session puts them in, each also as
// a ratio to the two filter floors measured in the same run (absolute times on
// a shared machine move from run to run; the ratios much less).

#include "Floors.h"
#include "plugin/CrossoverPlugin.h"
#include "plugin/DenormalGuard.h"

#include <lv2/core/lv2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace xolr4::bench {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxBlock = 4096;
// Buffers of different lengths, so that input and output addresses do not
// share their low 12 bits (4 KiB aliasing would stall loads behind stores).
constexpr std::uint32_t kSkew = 48;
const int kBlockLengths[] = {1, 16, 64, 256, 1024, 4096};

enum class State {
    Steady,
    CutoffAutomated,
    SlopeBlending,
    LevelPolarityGliding,
    DelayCrossfade,
    DenormalInput
};

const char* name(State s) {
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
    // Noise around 1e-37 keeps the filter state in the denormal range, where
    // an unguarded processor would slow down many times.
    const float scale = s == State::DenormalInput ? 1e-37f : 1.0f;
    std::vector<float> x(kMaxBlock);
    for (float& v : x) {
        v = scale * dist(rng);
    }
    return x;
}

// Control values for block k: toggling each block keeps every glide and
// crossfade of the state running (a 20 ms glide needs over 15000 samples to
// settle exactly, a crossfade takes 960).
void controlsFor(State s, std::uint64_t k, float (&c)[kControlCount]) {
    const bool odd = (k & 1) != 0;
    c[0] = 500.0f;
    c[1] = 1.0f;
    c[2] = c[3] = c[4] = c[5] = c[6] = 0.0f;
    switch (s) {
    case State::CutoffAutomated:
        c[0] = odd ? 700.0f : 1400.0f;
        break;
    case State::SlopeBlending:
        c[1] = odd ? 0.0f : 1.0f;
        break;
    case State::LevelPolarityGliding:
        c[2] = odd ? -6.0f : 0.0f;
        c[3] = odd ? 0.0f : -6.0f;
        c[6] = odd ? 1.0f : 0.0f;
        break;
    case State::DelayCrossfade:
        c[4] = odd ? 5.0f : 10.0f;
        c[5] = odd ? 10.0f : 5.0f;
        break;
    default:
        break;
    }
}

using Clock = std::chrono::steady_clock;

template <typename Floor>
double floorNsPerSample(std::uint64_t block) {
    const std::vector<float> in = makeInput(State::Steady);
    std::vector<float> low(kMaxBlock + kSkew), high(kMaxBlock + 2 * kSkew);
    Floor floor;
    // A warm-up first, so that the clock has ramped up and the pages are in,
    // then the best of many short trials: the floor is a lower bound.
    const auto runSamples = [&](std::uint64_t samples) {
        for (std::uint64_t done = 0; done < samples; done += block) {
            floor.process(in.data(), low.data(), high.data(), block);
            benchmark::ClobberMemory();
        }
    };
    runSamples(std::uint64_t{1} << 23);
    double best = 1e300;
    for (int trial = 0; trial < 20; ++trial) {
        const std::uint64_t samples = std::uint64_t{1} << 18;
        const auto start = Clock::now();
        runSamples(samples);
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        best = std::min(best, ns / static_cast<double>(samples));
    }
    return best;
}

struct Floors {
    double scalar = floorNsPerSample<ScalarFloor>(256);
    double vector = floorNsPerSample<VectorFloor>(256);
};

const Floors& floors() {
    static const Floors measured;
    return measured;
}

void report(benchmark::State& state, double ns, std::uint64_t samples) {
    const double perSample = ns / static_cast<double>(samples);
    state.counters["ns_per_sample"] = perSample;
    state.counters["x_scalar_floor"] = perSample / floors().scalar;
    state.counters["x_vector_floor"] = perSample / floors().vector;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}

template <typename Floor>
void benchFloor(benchmark::State& state) {
    const auto block = static_cast<std::uint64_t>(state.range(0));
    const std::vector<float> in = makeInput(State::Steady);
    std::vector<float> low(kMaxBlock + kSkew), high(kMaxBlock + 2 * kSkew);
    Floor floor;
    std::uint64_t samples = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        floor.process(in.data(), low.data(), high.data(), block);
        benchmark::ClobberMemory();
        samples += block;
    }
    report(state, std::chrono::duration<double, std::nano>(Clock::now() - start).count(), samples);
}

void benchProcessor(benchmark::State& state, State s) {
    const auto block = static_cast<std::uint64_t>(state.range(0));
    const std::vector<float> in = makeInput(s);
    std::vector<float> low(kMaxBlock + kSkew), high(kMaxBlock + 2 * kSkew);
    const float* inputs[] = {in.data()};
    float* outputs[] = {low.data(), high.data()};
    CrossoverProcessor processor;
    float c[kControlCount];
    using Setter = void (CrossoverProcessor::*)(float);
    const Setter setters[] = {&CrossoverProcessor::setCutoff,    &CrossoverProcessor::setSlope,
                              &CrossoverProcessor::setLowLevel,  &CrossoverProcessor::setHighLevel,
                              &CrossoverProcessor::setLowDelay,  &CrossoverProcessor::setHighDelay,
                              &CrossoverProcessor::setInvertHigh};
    const DenormalGuard guard; // as the plugin's run() does
    std::uint64_t k = 0;
    std::uint64_t samples = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (s != State::Steady && s != State::DenormalInput) {
            controlsFor(s, k++, c);
            for (std::size_t i = 0; i < kControlCount; ++i) {
                (processor.*setters[i])(c[i]);
            }
        }
        processor.process(inputs, outputs, block);
        benchmark::ClobberMemory();
        samples += block;
    }
    report(state, std::chrono::duration<double, std::nano>(Clock::now() - start).count(), samples);
}

void benchPlugin(benchmark::State& state, State s) {
    const auto block = static_cast<std::uint32_t>(state.range(0));
    std::vector<float> in = makeInput(s);
    std::vector<float> low(kMaxBlock + kSkew), high(kMaxBlock + 2 * kSkew);
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, kRate, nullptr, nullptr);
    float c[kControlCount];
    controlsFor(State::Steady, 0, c);
    d->connect_port(h, 0, in.data());
    d->connect_port(h, 1, low.data());
    d->connect_port(h, 2, high.data());
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        d->connect_port(h, 3 + i, &c[i]);
    }
    d->activate(h);
    std::uint64_t k = 0;
    std::uint64_t samples = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (s != State::Steady && s != State::DenormalInput) {
            controlsFor(s, k++, c);
        }
        d->run(h, block);
        benchmark::ClobberMemory();
        samples += block;
    }
    report(state, std::chrono::duration<double, std::nano>(Clock::now() - start).count(), samples);
    d->deactivate(h);
    d->cleanup(h);
}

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
        (p.state().lowDelayLine.capacitySamples() + p.state().highDelayLine.capacitySamples()) *
            sizeof(float);
    d->cleanup(h);
    return bytes;
}

void registerAll() {
    const State states[] = {State::Steady,         State::CutoffAutomated,
                            State::SlopeBlending,  State::LevelPolarityGliding,
                            State::DelayCrossfade, State::DenormalInput};
    auto lengths = [](benchmark::internal::Benchmark* b) {
        for (const int n : kBlockLengths) {
            b->Arg(n);
        }
    };
    benchmark::RegisterBenchmark("floor/scalar", benchFloor<ScalarFloor>)->Apply(lengths);
    benchmark::RegisterBenchmark("floor/vector", benchFloor<VectorFloor>)->Apply(lengths);
    for (const State s : states) {
        benchmark::RegisterBenchmark((std::string("processor/") + name(s)).c_str(),
                                     [s](benchmark::State& st) { benchProcessor(st, s); })
            ->Apply(lengths);
    }
    for (const State s : states) {
        benchmark::RegisterBenchmark((std::string("plugin/") + name(s)).c_str(),
                                     [s](benchmark::State& st) { benchPlugin(st, s); })
            ->Apply(lengths);
    }
}

} // namespace
} // namespace xolr4::bench

int main(int argc, char** argv) {
    using namespace xolr4::bench;
    benchmark::Initialize(&argc, argv);
    std::printf("cpu: %s\n", cpuModel().c_str());
    std::printf("floors at block 256: scalar %.3f ns/sample, vector %.3f ns/sample\n",
                floors().scalar, floors().vector);
    std::printf("memory per instance: %zu bytes at 48 kHz, %zu bytes at 192 kHz\n",
                instanceBytes(48000.0), instanceBytes(192000.0));
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
