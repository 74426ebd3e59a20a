// Instances share nothing: several at different rates, rendered on threads of
// their own at the same time, give the same bits as the same instances
// rendered one after another. scripts/test-hardening.sh also runs this under
// ThreadSanitizer, which reports any unsynchronised access between them.

#include "plugin/ControlPorts.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kSamples = 96000;
constexpr std::uint32_t kControls = xolr4::kControlCount;

struct Job {
    double rate;
    unsigned seed;
};

struct Rendered {
    std::vector<float> low;
    std::vector<float> high;
    bool instantiated = false;
};

// The whole life of one instance, from instantiate to cleanup, with random
// blocks and random automation that depend only on the job.
Rendered render(const LV2_Descriptor* d, const Job& job) {
    Rendered out{std::vector<float>(kSamples), std::vector<float>(kSamples)};
    LV2_Handle h = d->instantiate(d, job.rate, "", nullptr);
    if (h == nullptr) {
        return out;
    }
    out.instantiated = true;
    std::mt19937 rng(job.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> in(kSamples);
    for (float& x : in) {
        x = 2.0f * unit(rng) - 1.0f;
    }
    float controls[kControls];
    for (std::uint32_t k = 0; k < kControls; ++k) {
        controls[k] = xolr4::kControlPorts[k].defaultValue;
        d->connect_port(h, 3 + k, &controls[k]);
    }
    d->activate(h);
    for (std::uint32_t done = 0; done < kSamples;) {
        const std::uint32_t n = std::min<std::uint32_t>(1 + rng() % 2048, kSamples - done);
        const std::uint32_t k = rng() % kControls;
        const xolr4::ControlPortSpec& port = xolr4::kControlPorts[k];
        controls[k] = port.minimum + (port.maximum - port.minimum) * unit(rng);
        d->connect_port(h, 0, in.data() + done);
        d->connect_port(h, 1, out.low.data() + done);
        d->connect_port(h, 2, out.high.data() + done);
        d->run(h, n);
        done += n;
    }
    d->deactivate(h);
    d->cleanup(h);
    return out;
}

TEST(Concurrency, InstancesOnThreadsOfTheirOwnRenderTheSameBitsAsOneAfterAnother) {
    // Looked up once, before any thread starts: a host calls the discovery
    // function from one thread.
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    const Job jobs[] = {{44100.0, 1}, {48000.0, 2}, {96000.0, 3}, {192000.0, 4},
                        {16.0, 5},    {1000.5, 6},  {88200.0, 7}, {22050.0, 8}};
    std::vector<Rendered> alone;
    for (const Job& job : jobs) {
        alone.push_back(render(d, job));
        ASSERT_TRUE(alone.back().instantiated) << job.rate;
    }
    // A few rounds, for more interleavings.
    for (int round = 0; round < 3; ++round) {
        std::vector<Rendered> together(std::size(jobs));
        std::atomic<int> waiting{static_cast<int>(std::size(jobs))};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < std::size(jobs); ++i) {
            threads.emplace_back([&, i] {
                // All threads start rendering at once.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                    std::this_thread::yield();
                }
                together[i] = render(d, jobs[i]);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (std::size_t i = 0; i < std::size(jobs); ++i) {
            EXPECT_EQ(
                std::memcmp(together[i].low.data(), alone[i].low.data(), kSamples * sizeof(float)),
                0)
                << jobs[i].rate << " Hz, round " << round;
            EXPECT_EQ(std::memcmp(together[i].high.data(), alone[i].high.data(),
                                  kSamples * sizeof(float)),
                      0)
                << jobs[i].rate << " Hz, round " << round;
        }
    }
    // Different rates must have rendered differently, or the comparison
    // above could pass with every instance broken in the same way.
    EXPECT_NE(std::memcmp(alone[0].low.data(), alone[1].low.data(), kSamples * sizeof(float)), 0);
}

} // namespace
