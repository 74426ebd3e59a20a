// The control dispatch, observed through the processor's targets: a setter
// call is seen by planting a marker in the target it writes.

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

// A host whose setter calls are seen through the targets they write. Markers
// are planted through the setters themselves, with values that no call of
// the dispatch for the host's present control values would set: a cutoff and
// delays beyond the port ranges, levels that differ from the host's. Slope
// and polarity have two targets only, so their marker is the one the host's
// present value does not select.
struct Host : test::Host {
    explicit Host(double rate = 48000.0, std::size_t block = 64) : test::Host(rate, block) {}

    void plantMarkers() {
        CrossoverProcessor& p = processor();
        const auto number = [](float v) { return std::isnan(v) ? 0.0f : v; };
        const auto otherLevel = [&](float db) { return number(db) > -30.0f ? -40.0f : -20.0f; };
        p.setCutoff(kCutoffMarkerHz);
        p.setSlope(number(controls[1]) > 0.5f ? 0.0f : 1.0f);
        p.setLowLevel(otherLevel(controls[2]));
        p.setHighLevel(otherLevel(controls[3]));
        p.setLowDelay(kDelayMarkerMs);
        p.setHighDelay(kDelayMarkerMs);
        p.setInvertHigh(number(controls[6]) > 0.5f ? 0.0f : 1.0f);
        markers = targets();
    }
    // Which setters ran since plantMarkers(), in port order.
    std::vector<bool> called() const {
        const std::vector<float> now = targets();
        std::vector<bool> differs(now.size());
        for (std::size_t k = 0; k < now.size(); ++k) {
            differs[k] = now[k] != markers[k];
        }
        return differs;
    }

private:
    std::vector<float> targets() const {
        const CrossoverProcessor::State p = plugin().processor.state();
        return {p.cutoffSmoother.target,    p.slopeSmoother.target, p.lowLevelSmoother.target,
                p.highLevelSmoother.target, p.lowDelayMs,           p.highDelayMs,
                p.invertSmoother.target};
    }
    std::vector<float> markers;
};

const std::vector<bool> kNone(kControlCount, false);
const std::vector<bool> kAll(kControlCount, true);

std::vector<bool> only(std::size_t k) {
    std::vector<bool> v(kControlCount, false);
    v[k] = true;
    return v;
}

TEST(ControlDispatch, NothingConnectedLeavesTheDefaults) {
    Host host;
    host.connectAudio();
    host.activate();
    host.plantMarkers();
    host.run(64);
    EXPECT_EQ(host.called(), kNone);
    Host fresh;
    fresh.connectAudio();
    fresh.activate();
    fresh.run(64);
    const CrossoverProcessor& p = fresh.processor();
    EXPECT_EQ(p.state().designedCutoff, 499.99994f);
    EXPECT_EQ(p.state().slopeSmoother.target, 1.0f);
    EXPECT_EQ(p.state().lowLevelSmoother.target, 1.0f);
    EXPECT_EQ(p.state().highLevelSmoother.target, 1.0f);
    EXPECT_EQ(p.state().invertSmoother.target, 1.0f);
    EXPECT_EQ(p.state().lowDelayLine.targetDelay, 0u);
    for (const bool seen : fresh.plugin().controlSeen) {
        EXPECT_FALSE(seen);
    }
}

TEST(ControlDispatch, ActivateAppliesEveryPortAlsoWhenUnchanged) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activate();
    host.plantMarkers();
    host.activate(); // same values as before
    EXPECT_EQ(host.called(), kAll);
    EXPECT_EQ(host.processor().state().cutoffSmoother.current,
              std::log2(500.0f)); // no glide pending
    host.plantMarkers();
    host.run(64); // unchanged values: no setter after the first
    host.run(64);
    EXPECT_EQ(host.called(), kNone);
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
    host.activate();
    for (const Step& s : steps) {
        host.controls[s.port] = s.value;
        host.plantMarkers();
        host.run(0); // a block of length 0 still dispatches
        EXPECT_EQ(host.called(), s.applied ? only(s.port) : kNone) << s.port << " " << s.value;
        EXPECT_EQ(host.plugin().controlValues[s.port], s.cached) << s.port << " " << s.value;
    }
    // A denormal counts as 0, as under flush-to-zero, whatever the caller's
    // mode: it differs from 1 (applied, normal polarity) and then equals a
    // real 0.
    host.controls[6] = 1e-42f;
    host.plantMarkers();
    host.run(0);
    EXPECT_EQ(host.called(), only(6));
    EXPECT_EQ(host.processor().state().invertSmoother.target, 1.0f);
    host.controls[6] = 0.0f;
    host.plantMarkers();
    host.run(0);
    EXPECT_EQ(host.called(), kNone);

    // The setters saw the bounds: -60 dB mutes, 8000 Hz is the log2 target.
    host.controls[0] = 1e9f;
    host.controls[2] = -1e9f;
    host.run(0);
    EXPECT_EQ(host.processor().state().cutoffSmoother.target, std::log2(8000.0f));
    EXPECT_EQ(host.processor().state().lowLevelSmoother.target, 0.0f);
}

TEST(ControlDispatch, NanOfAnyKindIsIgnoredAndLeavesThePortAsItWas) {
    for (const std::uint32_t bits : kNanPatterns) {
        Host host;
        host.connectAudio();
        host.connectControls();
        host.controls[0] = 1000.0f;
        host.activate();
        for (float& c : host.controls) {
            c = fromBits(bits);
        }
        host.plantMarkers();
        host.run(64);
        EXPECT_EQ(host.called(), kNone) << std::hex << bits;
        EXPECT_EQ(host.plugin().controlValues[0], 1000.0f);
        EXPECT_TRUE(host.plugin().controlSeen[0]);
        // Back to the cached value: nothing; to another value: applied.
        host.controls[0] = 1000.0f;
        host.controls[1] = 1.0f;
        host.controls[2] = -3.0f;
        host.run(64);
        const std::vector<bool> c = host.called();
        EXPECT_FALSE(c[0]);
        EXPECT_FALSE(c[1]);
        EXPECT_TRUE(c[2]);
    }
}

TEST(ControlDispatch, PortUnappliedAtActivateIsAppliedByTheFirstNumber) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activate(); // caches 500 Hz
    host.controls[0] = fromBits(kNanPatterns[0]);
    host.d->connect_port(host.handle, kFirstControlPort + 6, nullptr);
    host.activate(); // cutoff NaN, invertHigh unconnected: both stay unapplied
    EXPECT_FALSE(host.plugin().controlSeen[0]);
    EXPECT_FALSE(host.plugin().controlSeen[6]);
    host.controls[0] = 500.0f; // equal to the cached value, yet applied
    host.d->connect_port(host.handle, kFirstControlPort + 6, &host.controls[6]);
    host.plantMarkers();
    host.run(64);
    const std::vector<bool> c = host.called();
    EXPECT_TRUE(c[0]);
    EXPECT_TRUE(c[6]);
    EXPECT_FALSE(c[1]);
}

// A port disconnected while applied is not read any more, though the host
// may still write where it pointed; reconnected elsewhere, it is compared
// with the value it applied last.
TEST(ControlDispatch, DisconnectedPortIsNotReadAndReconnectedOneIsComparedWithTheCache) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activate(); // caches 500 Hz
    host.d->connect_port(host.handle, kFirstControlPort, nullptr);
    host.controls[0] = 1000.0f;
    host.plantMarkers();
    host.run(64);
    EXPECT_EQ(host.called(), kNone);
    EXPECT_EQ(host.plugin().controlValues[0], 500.0f);
    float elsewhere = 500.0f;
    host.d->connect_port(host.handle, kFirstControlPort, &elsewhere);
    host.run(64);
    EXPECT_EQ(host.called(), kNone);
    elsewhere = 2000.0f;
    host.run(64);
    EXPECT_EQ(host.called(), only(0));
    EXPECT_EQ(host.plugin().controlValues[0], 2000.0f);
    // Back to the first location, which the host changed meanwhile.
    host.d->connect_port(host.handle, kFirstControlPort, &host.controls[0]);
    host.plantMarkers();
    host.run(64);
    EXPECT_EQ(host.called(), only(0));
    EXPECT_EQ(host.plugin().controlValues[0], 1000.0f);
}

TEST(ControlDispatch, SeveralChangesInOneBlockAreEachAppliedOnce) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activate();
    const float changed[kControlCount] = {2000.0f, 0.0f, -6.0f, 6.0f, 10.0f, 2.5f, 1.0f};
    std::memcpy(host.controls, changed, sizeof changed);
    host.plantMarkers();
    host.run(1);
    EXPECT_EQ(host.called(), kAll);
    for (std::size_t k = 0; k < kControlCount; ++k) {
        EXPECT_EQ(host.plugin().controlValues[k], changed[k]);
    }
    const CrossoverProcessor& p = host.processor();
    EXPECT_EQ(p.state().lowDelayLine.targetDelay, 480u);
    EXPECT_EQ(p.state().highDelayLine.targetDelay, 120u);
    EXPECT_EQ(p.state().invertSmoother.target, -1.0f);
}

TEST(ControlDispatch, ChangesWhileAudioIsUnboundWaitForTheFirstFullRun) {
    Host host;
    host.connectAudio();
    host.connectControls();
    host.activate();
    host.d->connect_port(host.handle, kLowOutputPort, nullptr);
    host.controls[3] = -20.0f;
    host.plantMarkers();
    host.run(64);
    EXPECT_EQ(host.called(), kNone);
    EXPECT_EQ(host.plugin().controlValues[3], 0.0f);
    host.connectAudio();
    host.run(64);
    EXPECT_EQ(host.called(), only(3));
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
