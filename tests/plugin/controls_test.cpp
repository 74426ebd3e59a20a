// The control dispatch, observed through what the processor renders: every
// setter call the dispatch makes, or misses, shows against a second processor
// given the calls it should make.

#include "TestSupport.h"
#include "plugin/ControlPorts.h"
#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace xolr4 {
namespace {

constexpr float kCutoffMarkerHz = 1e6f;
constexpr float kDelayMarkerMs = 1e6f;
constexpr float kInf = std::numeric_limits<float>::infinity();

float fromBits(std::uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Quiet and signalling NaNs of both signs, with small and large payloads.
const std::uint32_t kNanPatterns[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u,
                                      0xFF800001u, 0x7FFFFFFFu, 0xFFFFFFFFu};

// A host beside a second processor, the mirror, that the test drives
// through the setters with the calls the dispatch should make, and that
// renders every block the plugin renders. Markers, set on both, are values no
// call of the dispatch for the host's present controls would set: a cutoff
// and delays beyond the port ranges, levels that differ from the host's,
// the switch position the host's value does not select. Whatever setter
// the dispatch calls, or misses, then shows in the rendered bands.
struct Host : test::Host {
    explicit Host(double rate = 48000.0, std::size_t block = 64) : test::Host(rate, block) {
        static_cast<void>(mirror.prepare(static_cast<float>(rate)));
    }

    void plantMarkers() {
        for (CrossoverProcessor* p : {&processor(), &mirror}) {
            const auto number = [](float v) { return std::isnan(v) ? 0.0f : v; };
            const auto otherLevel = [&](float db) { return number(db) > -30.0f ? -40.0f : -20.0f; };
            p->setCutoff(kCutoffMarkerHz);
            p->setSlope(number(controls[1]) > 0.5f ? 0.0f : 1.0f);
            p->setLowLevel(otherLevel(controls[2]));
            p->setHighLevel(otherLevel(controls[3]));
            p->setLowDelay(kDelayMarkerMs);
            p->setHighDelay(kDelayMarkerMs);
            p->setInvertHigh(number(controls[6]) > 0.5f ? 0.0f : 1.0f);
        }
    }
    // The call the dispatch should have made: the setter of port k with v.
    void expect(std::size_t k, float v) { (mirror.*kControlPorts[k].setter)(v); }
    // Activation with every port connected and holding a number, as the
    // mirror expects it.
    void activateAll() {
        activate();
        for (std::size_t k = 0; k < kControlCount; ++k) {
            expect(k, controls[k]);
        }
        mirror.reset();
    }
    void activateNone() {
        activate();
        mirror.reset();
    }
    void run(std::uint32_t n) {
        test::Host::run(n);
        if (audioBound) {
            renderMirror(n);
        }
    }
    // Whether the plugin's processor and the mirror render the same bands
    // from here on: the same setter calls reached both.
    bool actsAsExpected() {
        const std::vector<float> in = test::noise(1024, 3);
        std::vector<float> a(2 * in.size());
        std::vector<float> b(2 * in.size());
        const float* inputs[] = {in.data()};
        float* outA[] = {a.data(), a.data() + in.size()};
        float* outB[] = {b.data(), b.data() + in.size()};
        processor().process(inputs, outA, in.size());
        mirror.process(inputs, outB, in.size());
        return test::firstDifferentBits(a.data(), b.data(), a.size()) == a.size();
    }

    bool audioBound = true;

private:
    void renderMirror(std::uint32_t n) {
        std::vector<float> l(n);
        std::vector<float> h(n);
        const float* inputs[] = {input.data()};
        float* outputs[] = {l.data(), h.data()};
        mirror.process(inputs, outputs, n);
    }

    CrossoverProcessor mirror;
};

TEST(ControlDispatch, NothingConnectedLeavesTheDefaults) {
    Host host;
    host.connectAudio();
    host.activateNone();
    host.plantMarkers();
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
    // The defaults are those of the ports.
    Host fresh;
    fresh.input = test::noise(64, 5);
    fresh.connectAudio();
    fresh.activate();
    fresh.run(64);
    Host set;
    set.input = fresh.input;
    set.connectAudio();
    set.connectControls();
    set.activate();
    set.run(64);
    EXPECT_EQ(fresh.low, set.low);
    EXPECT_EQ(fresh.high, set.high);
    EXPECT_NEAR(test::crossoverFrequency(fresh.processor()), 499.99994, 1e-3);
    for (const bool seen : fresh.plugin().controlSeen) {
        EXPECT_FALSE(seen);
    }
}

TEST(ControlDispatch, ActivateAppliesEveryPortAlsoWhenUnchanged) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activateAll();
    host.plantMarkers();
    host.activateAll(); // same values as before, applied again
    EXPECT_FALSE(host.processor().glides(CrossoverProcessor::Glide::Cutoff)); // no glide pending
    host.run(64); // unchanged values: no setter after the first
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
}

TEST(ControlDispatch, ClampsToTheRangeAndComparesTheClampedValue) {
    struct Step {
        std::size_t port;
        float value;
        bool applied;
        float cached;
    };
    const Step steps[] = {
        {0, 9000.0f, true, 8000.0f}, {0, 10000.0f, false, 8000.0f}, {0, 700.0f, true, 700.0f},
        {0, kInf, true, 8000.0f},    {0, -kInf, true, 40.0f},       {0, 40.0f, false, 40.0f},
        {2, -61.0f, true, -60.0f},   {2, -60.0f, false, -60.0f},    {2, 13.0f, true, 12.0f},
        {4, 1e30f, true, 50.0f},     {4, 50.0f, false, 50.0f},      {6, -kInf, false, 0.0f},
        {6, -0.0f, false, 0.0f},     {1, 0.3f, true, 0.3f},         {1, 0.4f, true, 0.4f},
        {6, 1.0f, true, 1.0f},
    };
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activateAll();
    for (const Step& s : steps) {
        host.controls[s.port] = s.value;
        host.plantMarkers();
        if (s.applied) {
            host.expect(s.port, s.cached);
        }
        host.run(0); // a block of length 0 still dispatches
        EXPECT_TRUE(host.actsAsExpected()) << s.port << " " << s.value;
        EXPECT_EQ(host.plugin().controlValues[s.port], s.cached) << s.port << " " << s.value;
    }
    // A denormal counts as 0, as under flush-to-zero, whatever the caller's
    // mode: it differs from 1 (applied, normal polarity) and then equals a
    // real 0.
    host.controls[6] = 1e-42f;
    host.plantMarkers();
    host.expect(6, 0.0f);
    host.run(0);
    EXPECT_TRUE(host.actsAsExpected());
    host.controls[6] = 0.0f;
    host.plantMarkers();
    host.run(0);
    EXPECT_TRUE(host.actsAsExpected());

    // The setters saw the bounds: -60 dB mutes, 8000 Hz is the log2 target.
    host.controls[0] = 1e9f;
    host.controls[2] = -1e9f;
    host.run(0);
    host.expect(0, 8000.0f);
    host.expect(2, -60.0f);
    EXPECT_TRUE(host.actsAsExpected());
}

TEST(ControlDispatch, NanOfAnyKindIsIgnoredAndLeavesThePortAsItWas) {
    for (const std::uint32_t bits : kNanPatterns) {
        Host host;
        host.connectAudio();
        host.connectControls();
        host.controls[0] = 1000.0f;
        host.activateAll();
        for (float& c : host.controls) {
            c = fromBits(bits);
        }
        host.plantMarkers();
        host.run(64);
        EXPECT_TRUE(host.actsAsExpected()) << std::hex << bits;
        EXPECT_EQ(host.plugin().controlValues[0], 1000.0f);
        EXPECT_TRUE(host.plugin().controlSeen[0]);
        // Back to the cached value: nothing; to another value: applied.
        host.controls[0] = 1000.0f;
        host.controls[1] = 1.0f;
        host.controls[2] = -3.0f;
        host.expect(2, -3.0f);
        host.run(64);
        EXPECT_TRUE(host.actsAsExpected()) << std::hex << bits;
    }
}

TEST(ControlDispatch, PortUnappliedAtActivateIsAppliedByTheFirstNumber) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activateAll(); // caches 500 Hz
    host.controls[0] = fromBits(kNanPatterns[0]);
    host.d->connect_port(host.handle, kFirstControlPort + 6, nullptr);
    // cutoff NaN, invertHigh unconnected: both stay unapplied
    host.activate();
    for (std::size_t k = 1; k < 6; ++k) {
        host.expect(k, host.controls[k]);
    }
    EXPECT_FALSE(host.plugin().controlSeen[0]);
    EXPECT_FALSE(host.plugin().controlSeen[6]);
    host.controls[0] = 500.0f; // equal to the cached value, yet applied
    host.d->connect_port(host.handle, kFirstControlPort + 6, &host.controls[6]);
    host.plantMarkers();
    host.expect(0, 500.0f);
    host.expect(6, 0.0f);
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
}

// A port disconnected while applied is not read any more, though the host
// may still write where it pointed; reconnected elsewhere, it is compared
// with the value it applied last.
TEST(ControlDispatch, DisconnectedPortIsNotReadAndReconnectedOneIsComparedWithTheCache) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activateAll(); // caches 500 Hz
    host.d->connect_port(host.handle, kFirstControlPort, nullptr);
    host.controls[0] = 1000.0f;
    host.plantMarkers();
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
    EXPECT_EQ(host.plugin().controlValues[0], 500.0f);
    float elsewhere = 500.0f;
    host.d->connect_port(host.handle, kFirstControlPort, &elsewhere);
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
    elsewhere = 2000.0f;
    host.expect(0, 2000.0f);
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
    EXPECT_EQ(host.plugin().controlValues[0], 2000.0f);
    // Back to the first location, which the host changed meanwhile.
    host.d->connect_port(host.handle, kFirstControlPort, &host.controls[0]);
    host.plantMarkers();
    host.expect(0, 1000.0f);
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
    EXPECT_EQ(host.plugin().controlValues[0], 1000.0f);
}

TEST(ControlDispatch, SeveralChangesInOneBlockAreEachAppliedOnce) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activateAll();
    const float changed[kControlCount] = {2000.0f, 0.0f, -6.0f, 6.0f, 10.0f, 2.5f, 1.0f};
    std::memcpy(host.controls, changed, sizeof changed);
    host.plantMarkers();
    for (std::size_t k = 0; k < kControlCount; ++k) {
        host.expect(k, changed[k]);
    }
    host.run(1);
    EXPECT_TRUE(host.actsAsExpected());
    for (std::size_t k = 0; k < kControlCount; ++k) {
        EXPECT_EQ(host.plugin().controlValues[k], changed[k]);
    }
    // The delays the setters were given: 10 ms and 2.5 ms, 480 and 120 samples.
    EXPECT_EQ(host.processor().lowDelay().delayHeadingFor(), 480u);
    EXPECT_EQ(host.processor().highDelay().delayHeadingFor(), 120u);
}

TEST(ControlDispatch, ChangesWhileAudioIsUnboundWaitForTheFirstFullRun) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activateAll();
    host.d->connect_port(host.handle, kLowOutputPort, nullptr);
    host.audioBound = false;
    host.controls[3] = -20.0f;
    host.plantMarkers();
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
    EXPECT_EQ(host.plugin().controlValues[3], 0.0f);
    host.connectAudio();
    host.audioBound = true;
    host.expect(3, -20.0f);
    host.run(64);
    EXPECT_TRUE(host.actsAsExpected());
}

// Whatever bit patterns a host writes into the controls, the signal stays
// finite and within the largest gain of the filters times +12 dB.
TEST(ControlDispatch, AnyControlBitPatternKeepsTheSignalFinite) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    const float special[] = {kInf, -kInf, 0.0f, -0.0f, 1e-45f, -1e-45f, 1e38f, -1e38f, 0.5f, 1.0f};
    Host host(44100.0, 128);
    host.connectAudio();
    host.connectControls();
    host.activate();
    for (int block = 0; block < 2000; ++block) {
        for (float& c : host.controls) {
            const int pick = static_cast<int>(rng() % 4);
            if (pick == 0) {
                c = fromBits(static_cast<std::uint32_t>(rng()));
            } else if (pick == 1) {
                c = special[rng() % std::size(special)];
            } else if (pick == 2) {
                c = fromBits(kNanPatterns[rng() % std::size(kNanPatterns)]);
            }
        }
        for (float& x : host.input) {
            x = signal(rng);
        }
        host.run(static_cast<std::uint32_t>(rng() % 129));
        for (std::size_t j = 0; j < host.low.size(); ++j) {
            ASSERT_TRUE(std::isfinite(host.low[j]) && std::isfinite(host.high[j])) << block;
            // |LR2/LR4 band| peaks below 2 for input within [-1, 1]; +12 dB is 3.98.
            ASSERT_LT(std::fabs(host.low[j]), 8.0f) << block;
            ASSERT_LT(std::fabs(host.high[j]), 8.0f) << block;
        }
    }
}

} // namespace
} // namespace xolr4
