// A tail decaying from 1e-30 through the denormal range against full-scale noise: through run(),
// which flushes, it must cost no more; the processor without flushing shows what that saves.

#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace xolr4::bench {
namespace {

constexpr double kRate = 48000.0;
// 4096 samples at the 40 Hz floor: the slowest decay, which spends most of
// the block between 2^-126 and 2^-149 when nothing flushes it.
constexpr std::uint32_t kBlock = 4096;

using Clock = std::chrono::steady_clock;

// The coefficients and state words of every stage of both sections.
using FilterState = SectionPair;

FilterState save(const CrossoverProcessor& p) {
    return p.filters();
}

void restore(CrossoverProcessor& p, const FilterState& f) {
    p.restoreFilters(f);
}

float largest(const FilterState& f) {
    return f.largestState();
}

// Clears the flush bits of the calling thread for as long as it lives.
class NoFlushing {
public:
#if defined(__x86_64__) || defined(__i386__)
    NoFlushing() : saved(_mm_getcsr()) { _mm_setcsr(saved & ~0x8040u); }
    ~NoFlushing() { _mm_setcsr(saved); }

private:
    unsigned saved;
#elif defined(__aarch64__)
    NoFlushing() {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t cleared = saved & ~(std::uint64_t{1} << 24);
        __asm__ __volatile__("msr fpcr, %0" ::"r"(cleared));
    }
    ~NoFlushing() { __asm__ __volatile__("msr fpcr, %0" ::"r"(saved)); }

private:
    std::uint64_t saved;
#endif
};

struct Instance {
    Instance() : d(lv2_descriptor(0)), h(d->instantiate(d, kRate, "", nullptr)) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (float& x : noise) {
            x = unit(rng);
        }
        d->connect_port(h, 1, low.data());
        d->connect_port(h, 2, high.data());
        for (std::uint32_t k = 0; k < kControlCount; ++k) {
            d->connect_port(h, 3 + k, &controls[k]);
        }
        d->activate(h);
    }
    ~Instance() {
        d->deactivate(h);
        d->cleanup(h);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    CrossoverProcessor& processor() { return static_cast<CrossoverPlugin*>(h)->processor; }
    void run(std::vector<float>& in) {
        d->connect_port(h, 0, in.data());
        d->run(h, kBlock);
    }
    // The processor alone, without the plugin's guard.
    void processUnguarded(const std::vector<float>& in) {
        const float* inputs[] = {in.data()};
        float* outputs[] = {low.data(), high.data()};
        processor().process(inputs, outputs, kBlock);
    }

    // Both orders at the 40 Hz floor, blended halfway so that both count.
    float controls[kControlCount] = {40.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const LV2_Descriptor* d;
    LV2_Handle h;
    std::vector<float> noise = std::vector<float>(kBlock);
    std::vector<float> silence = std::vector<float>(kBlock, 0.0f);
    std::vector<float> low = std::vector<float>(kBlock);
    std::vector<float> high = std::vector<float>(kBlock);
};

// The state of a real tail at the point where it reaches 1e-30: full-scale
// noise, then silence, without flushing, so nothing cuts the decay short.
FilterState tailAt1e30(Instance& p) {
    p.run(p.noise);
    const NoFlushing off;
    const std::vector<float> one(1, 0.0f);
    const float* inputs[] = {one.data()};
    float l = 0.0f, h = 0.0f;
    float* outputs[] = {&l, &h};
    for (int j = 0; j < 10 * 48000 && largest(save(p.processor())) > 1e-30f; ++j) {
        p.processor().process(inputs, outputs, 1);
    }
    return save(p.processor());
}

void report(benchmark::State& state, Clock::duration elapsed, std::uint64_t samples) {
    state.counters["ns_per_sample"] =
        std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(samples);
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
}

void benchNoise(benchmark::State& state) {
    Instance p;
    std::uint64_t samples = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        p.run(p.noise);
        benchmark::ClobberMemory();
        samples += kBlock;
    }
    report(state, Clock::now() - start, samples);
}

// Every iteration starts the same tail again; the restore itself is 16 stores.
template <bool kGuarded>
void benchTail(benchmark::State& state) {
    Instance p;
    const FilterState tail = tailAt1e30(p);
    state.counters["start"] = static_cast<double>(largest(tail));
    std::uint64_t samples = 0;
    Clock::duration elapsed{};
    for (auto _ : state) {
        restore(p.processor(), tail);
        const auto start = Clock::now();
        if (kGuarded) {
            p.run(p.silence);
        } else {
            const NoFlushing off;
            p.processUnguarded(p.silence);
        }
        benchmark::ClobberMemory();
        elapsed += Clock::now() - start;
        samples += kBlock;
    }
    report(state, elapsed, samples);
    state.counters["end"] = static_cast<double>(largest(save(p.processor())));
}

BENCHMARK(benchNoise)->Name("denormal/plugin_noise");
BENCHMARK(benchTail<true>)->Name("denormal/plugin_tail");
BENCHMARK(benchTail<false>)->Name("denormal/processor_tail_without_flushing");

} // namespace
} // namespace xolr4::bench

BENCHMARK_MAIN();
