// The LV2 lifecycle driven through lv2_descriptor exactly as a host calls it.

#include "FloatingPointState.h"
#include "TestSupport.h"
#include "plugin/CrossoverPlugin.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace xolr4 {
namespace {

constexpr float kSentinel = 12345.0f;

const LV2_Descriptor* descriptor() {
    return lv2_descriptor(0);
}

// One instance whose output buffers start at a sentinel, so that a test sees
// whether the plugin wrote them.
// The high-pass b0 of the LR4 section at 48 kHz, as designed for the default
// cutoff of 2^log2(500) Hz.
float lr4HighB0At500Hz() {
    BiquadStage stage;
    stage.designHighPass(499.99994f, 48000.0f, LinkwitzRileySection::kLr4Q);
    return stage.designed().b0;
}

struct Host : test::Host {
    explicit Host(double rate, std::size_t blockLength = 256)
        : test::Host(rate, blockLength, kSentinel) {}
};

using test::noise;

bool allEqual(const std::vector<float>& v, float value) {
    for (const float x : v) {
        if (!(x == value)) {
            return false;
        }
    }
    return true;
}

TEST(Descriptor, OneDescriptorAtIndexZeroOnly) {
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(lv2_descriptor(0), d);
    EXPECT_EQ(lv2_descriptor(1), nullptr);
    EXPECT_EQ(lv2_descriptor(std::numeric_limits<std::uint32_t>::max()), nullptr);
    const std::string uri = d->URI;
    EXPECT_EQ(uri.rfind("https://", 0), 0u);
    const std::string tail = "/plugins/xolr4";
    ASSERT_GT(uri.size(), tail.size());
    EXPECT_EQ(uri.substr(uri.size() - tail.size()), tail);
    EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
    EXPECT_EQ(d->extension_data(""), nullptr);
    d->cleanup(nullptr);
}

TEST(Instantiate, AcceptsEveryUsableRateAndRefusesTheRest) {
    const double accepted[] = {16.0,    16.000001, 1000.5,   22050.0,  44100.0,
                               48000.0, 96000.0,   192000.0, 384000.0, 768000.0};
    const double refused[] = {15.999999,
                              1.0,
                              0.0,
                              -0.0,
                              -48000.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              1e12,
                              1e30,
                              1e300,
                              std::numeric_limits<double>::max()};
    for (const double rate : accepted) {
        Host host(rate);
        ASSERT_NE(host.handle, nullptr) << rate;
        // The host's rate reaches the processor as the nearest float.
        CrossoverProcessor direct;
        ASSERT_TRUE(direct.prepare(static_cast<float>(rate)));
        EXPECT_TRUE(test::sameResponse(host.plugin().processor, direct)) << rate;
    }
    for (const double rate : refused) {
        const Host host(rate);
        EXPECT_EQ(host.handle, nullptr) << rate;
    }
}

TEST(Instantiate, StartsUnboundAndUnapplied) {
    Host host(44100.0);
    ASSERT_NE(host.handle, nullptr);
    CrossoverPlugin& p = host.plugin();
    EXPECT_EQ(p.input, nullptr);
    EXPECT_EQ(p.outputs[0], nullptr);
    EXPECT_EQ(p.outputs[1], nullptr);
    for (std::size_t k = 0; k < kControlCount; ++k) {
        EXPECT_EQ(p.controls[k], nullptr);
        EXPECT_EQ(p.controlValues[k], 0.0f);
        EXPECT_FALSE(p.controlSeen[k]);
    }
    // Prepared for the host's rate: 50 ms lines of 2206 samples, crossfades
    // of 20 ms, 882 samples.
    EXPECT_EQ(p.processor.lowDelay().size(), 2206u);
    EXPECT_EQ(p.processor.highDelay().size(), 2206u);
    p.processor.setHighDelay(1.0f);
    std::uint64_t fading = 0;
    std::vector<float> x(1, 0.0f), y(1), z(1);
    const float* inputs[] = {x.data()};
    float* outputs[] = {y.data(), z.data()};
    do {
        p.processor.process(inputs, outputs, 1);
        ++fading;
    } while (p.processor.highDelay().crossfading() && fading < 5000);
    EXPECT_EQ(fading, 882u);
}

TEST(ConnectPort, BindsTenPortsAndIgnoresHigherIndices) {
    Host host(48000.0);
    float controls[kControlCount] = {};
    host.connectAudio();
    for (std::uint32_t k = 0; k < kControlCount; ++k) {
        descriptor()->connect_port(host.handle, kFirstControlPort + k, &controls[k]);
    }
    const CrossoverPlugin& bound = host.plugin();
    std::vector<const float*> before(bound.controls, bound.controls + kControlCount);
    float stray = 0.0f;
    for (const std::uint32_t port : {10u, 11u, 1000u, std::numeric_limits<std::uint32_t>::max()}) {
        descriptor()->connect_port(host.handle, port, &stray);
    }
    const CrossoverPlugin& after = host.plugin();
    EXPECT_EQ(after.input, host.input.data());
    EXPECT_EQ(after.outputs[0], host.low.data());
    EXPECT_EQ(after.outputs[1], host.high.data());
    for (std::size_t k = 0; k < kControlCount; ++k) {
        EXPECT_EQ(after.controls[k], &controls[k]);
        EXPECT_EQ(after.controls[k], before[k]);
    }
    // NULL unbinds like any other pointer.
    descriptor()->connect_port(host.handle, kHighOutputPort, nullptr);
    EXPECT_EQ(host.plugin().outputs[1], nullptr);
}

TEST(Run, WithAnyAudioPortUnboundTouchesNothing) {
    for (std::uint32_t missing = 0; missing < 3; ++missing) {
        Host host(48000.0);
        host.input = noise(256, 1);
        float cutoff = 2000.0f;
        descriptor()->connect_port(host.handle, kFirstControlPort, &cutoff);
        host.activate();
        host.connectAudio();
        descriptor()->connect_port(host.handle, missing, nullptr);
        const test::ControlWordScope scope;
        const test::ControlWord before = test::readControl();
        const float value0 = host.plugin().controlValues[0];
        const bool seen0 = host.plugin().controlSeen[0];
        cutoff = 3000.0f;
        host.run(256);
        EXPECT_EQ(test::readControl(), before);
        EXPECT_TRUE(allEqual(host.low, kSentinel)) << missing;
        EXPECT_TRUE(allEqual(host.high, kSentinel)) << missing;
        EXPECT_EQ(host.plugin().controlValues[0], value0);
        EXPECT_EQ(host.plugin().controlSeen[0], seen0);
        // The processor did not advance: bound again, it renders what a twin
        // that never saw that call renders.
        Host twin(48000.0);
        twin.input = host.input;
        float twinCutoff = 2000.0f;
        descriptor()->connect_port(twin.handle, kFirstControlPort, &twinCutoff);
        twin.activate();
        twin.connectAudio();
        twinCutoff = 3000.0f;
        host.connectAudio();
        host.run(256);
        twin.run(256);
        EXPECT_EQ(std::memcmp(host.low.data(), twin.low.data(), 256 * sizeof(float)), 0) << missing;
        EXPECT_EQ(std::memcmp(host.high.data(), twin.high.data(), 256 * sizeof(float)), 0)
            << missing;
    }
    Host fresh(48000.0);
    fresh.run(256); // nothing bound at all
    EXPECT_TRUE(allEqual(fresh.low, kSentinel));
}

TEST(Run, ZeroLengthBlockWritesNothing) {
    Host host(48000.0);
    host.connectAudio();
    host.activate();
    host.run(0);
    EXPECT_TRUE(allEqual(host.low, kSentinel));
    EXPECT_TRUE(allEqual(host.high, kSentinel));
    // Nothing was processed: the next block is what a first block renders.
    Host twin(48000.0);
    host.input = twin.input = noise(256, 4);
    twin.connectAudio();
    twin.activate();
    host.run(256);
    twin.run(256);
    EXPECT_EQ(host.low, twin.low);
    EXPECT_EQ(host.high, twin.high);
}

// The floating-point control word after run() equals the one before, whether
// flush-to-zero was off or already on, and other control bits survive.
TEST(Run, RestoresTheFloatingPointControlState) {
    const test::ControlWordScope scope;
    Host host(48000.0);
    host.connectAudio();
    host.activate();
    const test::ControlWord base = test::readControl() & ~test::kFlushBits;
    for (const test::ControlWord flush : {test::ControlWord{0}, test::kFlushBits}) {
        for (const int rounding : {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO}) {
            test::writeControl(base | flush);
            ASSERT_EQ(std::fesetround(rounding), 0);
            const test::ControlWord before = test::readControl();
            host.run(64);
            EXPECT_EQ(test::readControl(), before);
            EXPECT_EQ(std::fegetround(), rounding);
        }
    }
}

// Inside run() denormal results are flushed: an input of the smallest normal
// float gives a first high-band sample of b0^2 * x, a denormal.
TEST(Run, FlushesDenormalResultsInsideTheBlock) {
    const test::ControlWordScope scope;
    test::writeControl(test::readControl() & ~test::kFlushBits);
    Host host(48000.0, 1);
    host.connectAudio();
    host.activate();
    const float x = std::numeric_limits<float>::min();
    host.input[0] = x;
    host.run(1);
#if defined(__aarch64__) || defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(host.high[0], 0.0f);
    // The same arithmetic outside run() keeps the denormal.
    volatile float b0 = lr4HighB0At500Hz();
    volatile float y = b0 * (b0 * x);
    EXPECT_NE(y, 0.0f);
    EXPECT_LT(std::fabs(y), std::numeric_limits<float>::min());
#endif
}

// Whatever control word the host runs the plugin under (another rounding
// mode, flushing already on, unrelated bits, pending exception flags), the
// block is computed with denormals flushed, and the host gets its word back
// bit for bit. Each input makes denormals in the first sample of both bands
// unless flushing is on: a smallest normal gives a denormal product, the
// others are denormal operands themselves.
TEST(Run, FlushesInsideAndHandsBackEveryHostControlWord) {
    const test::ControlWordScope scope;
    const test::ControlWord base = test::readControl() & ~test::kHostWordBits;
    const float inputs[] = {std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::min() / 4.0f,
                            -1000.0f * std::numeric_limits<float>::denorm_min()};
    Host host(48000.0, 1);
    host.connectAudio();
    for (const test::ControlWord row : test::kHostWords) {
        for (const float x : inputs) {
            host.activate();
            host.input[0] = x;
            host.low[0] = host.high[0] = kSentinel;
            test::writeControl(base | row);
            const test::ControlWord before = test::readControl();
            host.run(1);
            const test::ControlWord after = test::readControl();
            // Outside run(), still under the host's word: the first
            // high-band sample of the LR4 section, computed the plugin's way.
            volatile float b0 = lr4HighB0At500Hz();
            volatile float outside = b0 * (b0 * x);
            test::writeControl(base); // the checks run under the usual word
            ASSERT_EQ(before & test::kHostWordBits, row) << "the register refused a row";
            EXPECT_EQ(after, before) << std::hex << row;
#if defined(__aarch64__) || defined(__x86_64__) || defined(__i386__)
            EXPECT_EQ(host.low[0], 0.0f) << std::hex << row << ' ' << x;
            EXPECT_EQ(host.high[0], 0.0f) << std::hex << row << ' ' << x;
#endif
            if ((row & test::kFlushBits) == 0) {
                // The host does not flush, so there the denormal survives:
                // the flushing inside was the plugin's, and it ended with run().
                EXPECT_NE(outside, 0.0f) << std::hex << row << ' ' << x;
                EXPECT_LT(std::fabs(outside), std::numeric_limits<float>::min());
            }
        }
    }
}

TEST(Run, InPlaceBuffersRenderLikeSeparateOnes) {
    const std::vector<float> input = noise(1024, 2);
    Host separate(48000.0, input.size());
    separate.input = input;
    separate.connectAudio();
    separate.activate();
    separate.run(1024);
    for (const std::uint32_t shared : {kLowOutputPort, kHighOutputPort}) {
        Host inPlace(48000.0, input.size());
        std::vector<float> buffer = input;
        std::vector<float>& other = shared == kLowOutputPort ? inPlace.high : inPlace.low;
        inPlace.connectAudio();
        descriptor()->connect_port(inPlace.handle, kInputPort, buffer.data());
        descriptor()->connect_port(inPlace.handle, shared, buffer.data());
        inPlace.activate();
        inPlace.run(1024);
        const std::vector<float>& expectedShared =
            shared == kLowOutputPort ? separate.low : separate.high;
        const std::vector<float>& expectedOther =
            shared == kLowOutputPort ? separate.high : separate.low;
        EXPECT_EQ(buffer, expectedShared);
        EXPECT_EQ(other, expectedOther);
    }
}

TEST(Activate, ClearsStateAgainAfterDeactivate) {
    const std::vector<float> input = noise(512, 3);
    Host host(48000.0, input.size());
    host.input = input;
    host.connectAudio();
    host.activate();
    host.run(512);
    const std::vector<float> firstLow = host.low;
    const std::vector<float> firstHigh = host.high;
    host.run(512); // state carries on: a different rendering
    EXPECT_NE(host.low, firstLow);
    descriptor()->deactivate(host.handle);
    host.activate();
    host.run(512);
    EXPECT_EQ(host.low, firstLow);
    EXPECT_EQ(host.high, firstHigh);
}

TEST(Instances, DifferentRatesRunIndependently) {
    const std::vector<float> input = noise(2048, 4);
    auto renderAlone = [&](double rate) {
        Host host(rate, input.size());
        host.input = input;
        host.connectAudio();
        host.activate();
        host.run(2048);
        return std::make_pair(host.low, host.high);
    };
    const auto alone44 = renderAlone(44100.0);
    const auto alone96 = renderAlone(96000.0);
    EXPECT_NE(alone44.first, alone96.first);

    Host a(44100.0, input.size());
    Host b(96000.0, input.size());
    for (Host* h : {&a, &b}) {
        h->input = input;
        h->connectAudio();
        h->activate();
    }
    // Interleave small blocks of both instances.
    std::vector<float> lowA, lowB, highA, highB;
    for (std::size_t done = 0; done < input.size(); done += 64) {
        for (Host* h : {&a, &b}) {
            descriptor()->connect_port(h->handle, kInputPort, h->input.data() + done);
            descriptor()->connect_port(h->handle, kLowOutputPort, h->low.data() + done);
            descriptor()->connect_port(h->handle, kHighOutputPort, h->high.data() + done);
            h->run(64);
        }
    }
    EXPECT_EQ(a.low, alone44.first);
    EXPECT_EQ(a.high, alone44.second);
    EXPECT_EQ(b.low, alone96.first);
    EXPECT_EQ(b.high, alone96.second);
}

} // namespace
} // namespace xolr4
