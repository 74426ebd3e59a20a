#include "HostProgram.h"

#include "BundlePorts.h"

#include "tests/support/BitComparison.h"
#include "tests/support/FloatingPointState.h"
#include "tests/support/OutputBound.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define XOLR4_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XOLR4_HAS_ASAN 1
#endif
#endif
#if defined(XOLR4_HAS_ASAN)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, size) static_cast<void>((address), (size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) static_cast<void>((address), (size))
#endif

#if defined(XOLR4_HARNESS_REALTIME)
// The real-time sanitizer's own entry points, which instrumented functions
// call: between them every allocation, lock and system call is reported.
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace xolr4::fuzz {
namespace {

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("broken promise: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t toBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

class Reader {
public:
    Reader(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}
    bool done() const { return position >= size; }
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    std::uint16_t u16() {
        const unsigned lo = byte();
        return static_cast<std::uint16_t>(lo | (unsigned{byte()} << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t{u16()} << 16);
    }
    std::uint64_t u64() {
        const std::uint64_t lo = u32();
        return lo | (std::uint64_t{u32()} << 32);
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

class Xorshift {
public:
    explicit Xorshift(std::uint8_t seed) : state(0x9E3779B9u * (seed + 1u)) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float unit() { // uniform in [-1, 1)
        return static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    std::uint32_t state;
};

// The control ports as the plugin's description gives them to hosts: port
// 3 + slot, with its range.
constexpr std::uint32_t kControlCount = bundle::kControls.size();
constexpr std::uint32_t kFirstControl = 3;

// Values a careless host writes: NaNs of both signs with and without
// payloads, signalling ones, infinities, signed zeros, denormals, the ends of
// the float range, and the edges of the port ranges and of the switches.
constexpr std::uint32_t kSpecialBits[] = {
    0x7FC00000u, 0xFFC00000u,              // quiet NaN, both signs
    0x7F800001u, 0xFF800001u,              // signalling NaN, both signs
    0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FA5A5A5u, // NaNs with payloads
    0x7F800000u, 0xFF800000u,              // infinities
    0x00000000u, 0x80000000u,              // signed zeros
    0x00000001u, 0x807FFFFFu,              // denormals: the smallest, the largest negative
    0x00800000u,                           // the smallest normal
    0x7F7FFFFFu, 0xFF7FFFFFu,              // the largest finite, both signs
    0x3F000000u,                           // 0.5, the switch point itself
    0x3F000001u,                           // just above it
    0x42200000u,                           // 40
    0x421FFFFFu,                           // just below 40
    0x45FA0000u,                           // 8000
    0x45FA0001u,                           // just above 8000
    0xC2700000u,                           // -60
    0xC2700001u,                           // just below -60
    0xC26FFFFFu,                           // just above -60
    0x41400000u,                           // 12
    0x41400001u,                           // just above 12
    0x42480000u,                           // 50
    0x42480001u,                           // just above 50
    0x3A83126Fu,                           // 0.001
    0x7149F2CAu,                           // 1e30
    0xF149F2CAu,                           // -1e30
};
constexpr std::size_t kSpecialCount = sizeof(kSpecialBits) / sizeof(kSpecialBits[0]);

// The sticky exception flags where they share the control word.
#if defined(__x86_64__) || defined(__i386__)
constexpr test::ControlWord kStatusFlags = test::kExceptionFlags;
#else
constexpr test::ControlWord kStatusFlags = 0;
#endif

// Finite and far above kOutputBound, so an output sample that run() should
// have written but did not fails the bound check.
constexpr float kSentinel = 1e6f;

// The plugin's delay lines hold 50 ms and one sample more; rounding the rate
// to single precision may make them longer, by up to half a float step of
// the rate (2^-24 of it) times 50 ms.
std::uint64_t delayLineLength(double rate) {
    return static_cast<std::uint64_t>(std::ceil(rate * 0.05 * (1.0 + 0x1p-24))) + 2;
}
constexpr std::uint64_t kControlInterval = 4; // samples between checks of the filter state

// What a host offers when it offers nothing.
const LV2_Feature* const kNoFeatures[] = {nullptr};

enum class Binding : std::uint8_t { Unbound, Own, LowBuffer, HighBuffer };

const char* bindingName(Binding b) {
    switch (b) {
    case Binding::Unbound:
        return "unbound";
    case Binding::Own:
        return "its own buffer";
    case Binding::LowBuffer:
        return "the low output's buffer";
    case Binding::HighBuffer:
        return "the high output's buffer";
    }
    return "?";
}

std::unique_ptr<float[]> makeBuffer(std::size_t n) {
    return std::unique_ptr<float[]>(new float[n]());
}

// The host's three audio buffers for one instance; a block ends where they
// end.
struct AudioBuffers {
    std::unique_ptr<float[]> in = makeBuffer(kMaxBlock);
    std::unique_ptr<float[]> low = makeBuffer(kMaxBlock);
    std::unique_ptr<float[]> high = makeBuffer(kMaxBlock);
};

class Harness {
public:
    explicit Harness(const LV2_Descriptor* descriptor)
        : d(descriptor), controls(makeBuffer(kControlCount)), stray(makeBuffer(kStrayLength)),
          snapshot{makeBuffer(kMaxBlock), makeBuffer(kMaxBlock), makeBuffer(kMaxBlock)},
          hostWord(test::readControl()) {
        for (std::uint32_t k = 0; k < kControlCount; ++k) {
            controls[k] = bundle::kControls[k].minimum;
        }
        ASAN_POISON_MEMORY_REGION(stray.get(), kStrayLength * sizeof(float));
    }
    ~Harness() {
        endInstance();
        ASAN_UNPOISON_MEMORY_REGION(stray.get(), kStrayLength * sizeof(float));
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void step(Reader& r) {
        switch (r.byte() % kOpCount) {
        case kInstantiate:
            instantiate(r);
            break;
        case kConnect:
            connect(r);
            break;
        case kSetControl:
            setControl(r);
            break;
        case kActivate:
            activate();
            break;
        case kDeactivate:
            deactivate();
            break;
        case kRun:
            run(r);
            break;
        case kCleanup:
            endInstance();
            break;
        }
    }

private:
    // Every host call must hand the thread's floating-point control word back
    // as it found it; run(), which changes the word itself, must also hand
    // back the exception flags that share the word on x86, while other calls
    // may raise them like any arithmetic (a NaN rate compared, say). Calls a
    // host may make from its audio thread run inside the real-time
    // sanitizer's context when the harness is built for it.
    enum class Thread { Any, Audio, AudioRun };

    template <typename Call>
    void hostCall(const char* what, Thread thread, Call call) {
        const bool exact = thread == Thread::AudioRun;
        const test::ControlWord before = test::readControl();
#if defined(XOLR4_HARNESS_REALTIME)
        if (thread != Thread::Any) {
            __rtsan_realtime_enter();
        }
#endif
        call();
#if defined(XOLR4_HARNESS_REALTIME)
        if (thread != Thread::Any) {
            __rtsan_realtime_exit();
        }
#endif
        const test::ControlWord after = test::readControl();
        const test::ControlWord compared = exact ? ~test::ControlWord{0} : ~kStatusFlags;
        if ((after & compared) != (before & compared)) {
            fail("%s changed the floating-point control word from %#llx to %#llx", what,
                 static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
        }
    }

    void instantiate(Reader& r) {
        const std::uint8_t pick = r.byte();
        double rate = 0.0;
        if (pick < kRateCount) {
            rate = kRates[pick];
        } else {
            const std::uint64_t bits = r.u64();
            std::memcpy(&rate, &bits, sizeof rate);
        }
        endInstance(); // a host replacing its instance ends the old one first
        // Refused: below 16 Hz, not finite, or a 50 ms delay line of 2^28
        // samples or more (from 5368709120 Hz). The rate reaches the
        // processor as a float, so a rate within half a float step (256 Hz)
        // below that may round up to it: there either answer is right.
        constexpr double kRefusedFrom = 268435456.0 / 0.05;
        const bool accepted = std::isfinite(rate) && rate >= 16.0 && rate < kRefusedFrom;
        const bool eitherWay = accepted && rate >= kRefusedFrom - 256.0;
        twinned = !accepted || rate <= kMaxTwinnedRate;
        if (accepted && !spendClearing(rate)) {
            return; // read but not made: no instance until the next one fits
        }
        for (LV2_Handle* h : {&handle, &twin}) {
            if (h == &twin && !twinned) {
                continue;
            }
            hostCall("instantiate", Thread::Any,
                     [&] { *h = d->instantiate(d, rate, "/nonexistent/xolr4.lv2/", kNoFeatures); });
            if (accepted != (*h != nullptr) && !eitherWay) {
                fail("instantiate at %.17g Hz gave %s", rate,
                     *h != nullptr ? "an instance" : "NULL");
            }
        }
        sampleRate = rate;
        active = false;
        input = Binding::Unbound;
        lowBound = highBound = false;
    }

    void connect(Reader& r) {
        const std::uint8_t pick = r.byte();
        const std::uint32_t port = pick == 255 ? r.u32() : pick % 16u;
        const std::uint8_t target = r.byte();
        if (handle == nullptr) {
            return;
        }
        void* data = nullptr;
        void* twinData = nullptr;
        if (port == 0) {
            input = static_cast<Binding>(target % 4);
            data = bufferFor(input, main);
            twinData = bufferFor(input, twinBuffers);
        } else if (port == 1) {
            lowBound = (target & 1) != 0;
            data = lowBound ? main.low.get() : nullptr;
            twinData = lowBound ? twinBuffers.low.get() : nullptr;
        } else if (port == 2) {
            highBound = (target & 1) != 0;
            data = highBound ? main.high.get() : nullptr;
            twinData = highBound ? twinBuffers.high.get() : nullptr;
        } else if (port < kPortCount) {
            // Both instances read the host's one set of values.
            data = twinData = (target & 1) != 0 ? &controls[port - kFirstControl] : nullptr;
        } else if ((target & 1) != 0) {
            // No such port: the plugin must ignore the call. Under the address
            // sanitizer the memory is poisoned, so keeping and using the
            // pointer is reported.
            data = twinData = stray.get();
        }
        hostCall("connect_port", Thread::Audio, [&] { d->connect_port(handle, port, data); });
        if (twin != nullptr) {
            hostCall("connect_port", Thread::Audio, [&] { d->connect_port(twin, port, twinData); });
        }
    }

    void setControl(Reader& r) {
        const std::uint32_t slot = r.byte() % kControlCount;
        float value = 0.0f;
        switch (r.byte() % 3) {
        case 0:
            value = fromBits(kSpecialBits[r.byte() % kSpecialCount]);
            break;
        case 1: {
            const bundle::ControlFact& range = bundle::kControls[slot];
            value = range.minimum +
                    (range.maximum - range.minimum) * static_cast<float>(r.byte()) / 255.0f;
            break;
        }
        default:
            value = fromBits(r.u32());
            break;
        }
        // The host owns the value and may write it whether or not the port
        // is connected.
        controls[slot] = value;
    }

    // False when the instance stays inactive: none, or no clearing left.
    bool activate() {
        if (handle == nullptr) {
            return false;
        }
        if (active) {
            deactivate(); // LV2 allows no second activate() before a deactivate()
        }
        if (!spendClearing(sampleRate)) {
            return false;
        }
        hostCall("activate", Thread::Audio, [&] { d->activate(handle); });
        if (twin != nullptr) {
            hostCall("activate", Thread::Audio, [&] { d->activate(twin); });
        }
        active = true;
        rendered = 0;
        beyondFullScale = false;
        sawNonFinite = false;
        return true;
    }

    // Instantiating and activating clear both bands' 50 ms delay lines, in
    // every instance: up to 2 GiB each at the top rate. A program may clear
    // kClearingBudget samples in all, which keeps every execution short; an
    // instantiate or activate beyond it is read but not made.
    bool spendClearing(double rate) {
        const double cost = 2.0 * (0.05 * rate + 1.0) * (twinned ? 2.0 : 1.0);
        if (cost > clearingLeft) {
            return false;
        }
        clearingLeft -= cost;
        return true;
    }

    void deactivate() {
        if (handle == nullptr || !active) {
            return;
        }
        hostCall("deactivate", Thread::Audio, [&] { d->deactivate(handle); });
        if (twin != nullptr) {
            hostCall("deactivate", Thread::Audio, [&] { d->deactivate(twin); });
        }
        active = false;
    }

    void endInstance() {
        if (handle == nullptr) {
            return;
        }
        deactivate();
        hostCall("cleanup", Thread::Any, [&] { d->cleanup(handle); });
        if (twin != nullptr) {
            hostCall("cleanup", Thread::Any, [&] { d->cleanup(twin); });
        }
        handle = twin = nullptr;
    }

    static float* bufferFor(Binding b, const AudioBuffers& buffers) {
        switch (b) {
        case Binding::Unbound:
            return nullptr;
        case Binding::Own:
            return buffers.in.get();
        case Binding::LowBuffer:
            return buffers.low.get();
        case Binding::HighBuffer:
            return buffers.high.get();
        }
        return nullptr;
    }

    std::vector<float> makeSignal(Signal signal, std::uint8_t seed, std::uint32_t n,
                                  const std::vector<std::int16_t>& fromProgram) const {
        std::vector<float> x(n, 0.0f);
        Xorshift rng(seed);
        for (std::uint32_t j = 0; j < n; ++j) {
            switch (signal) {
            case kSilence:
            case kSignalCount:
                break;
            case kNoise:
                x[j] = rng.unit();
                break;
            case kSquare:
                x[j] = (j / (1u + seed % 64u)) % 2u == 0 ? 1.0f : -1.0f;
                break;
            case kSine:
                x[j] = static_cast<float>(std::sin(3.141592653589793 * (seed + 1.0) / 257.0 * j));
                break;
            case kImpulses:
                x[j] = j % (1u + seed % 32u) == 0 ? ((rng.next() & 1) != 0 ? 1.0f : -1.0f) : 0.0f;
                break;
            case kTiny:
                x[j] = std::ldexp(rng.unit(), -100 - static_cast<int>(seed % 50u));
                break;
            case kNyquist:
                x[j] = j % 2 == 0 ? 1.0f : -1.0f;
                break;
            case kFromBytes:
                if (!fromProgram.empty()) {
                    x[j] = static_cast<float>(fromProgram[j % fromProgram.size()]) / 32768.0f;
                }
                break;
            case kNonFinite: {
                const std::uint32_t u = rng.next();
                if (u % (1u + seed % 64u) == 0) {
                    constexpr std::uint32_t kBad[] = {0x7FC00000u, 0xFFC00000u, 0x7F800000u,
                                                      0xFF800000u, 0x7F800001u, 0xFFFFFFFFu};
                    x[j] = fromBits(kBad[(u >> 8) % 6]);
                } else {
                    x[j] = rng.unit();
                }
                break;
            }
            case kAnyPattern:
                x[j] = fromBits(rng.next());
                break;
            }
        }
        return x;
    }

    void run(Reader& r) {
        const std::uint8_t first = r.byte();
        const std::uint32_t n =
            first < 192 ? first : ((first - 192u) * 256u + r.byte()) % (kMaxBlock + 1);
        const auto signal = static_cast<Signal>(r.byte() % kSignalCount);
        const std::uint8_t seed = r.byte();
        const std::uint8_t wordPick = r.byte();
        std::vector<std::int16_t> fromProgram;
        if (signal == kFromBytes) {
            for (std::uint32_t j = 0; j < n && j < 64; ++j) {
                fromProgram.push_back(static_cast<std::int16_t>(r.u16()));
            }
        }
        if (handle == nullptr || budget < n) {
            return;
        }
        budget -= n;
        if (!active && !activate()) {
            return; // a host activates before it runs
        }

        // The block ends where the buffers end, so reading or writing past
        // it is an overflow that the address sanitizer sees; the space
        // before it, whatever earlier runs left there, must stay as it was.
        const std::uint32_t offset = kMaxBlock - n;
        const std::vector<float> x = makeSignal(signal, seed, n, fromProgram);
        prepareBlock(main, x, offset);
        float* const buffers[] = {main.in.get(), main.low.get(), main.high.get()};
        for (int b = 0; b < 3; ++b) {
            std::memcpy(snapshot[b].get(), buffers[b], kMaxBlock * sizeof(float));
        }
        // Run under one of the control words a host may have set (another
        // rounding mode, flushing already on, pending exception flags).
        const test::ControlWord word =
            (hostWord & ~test::kHostWordBits) |
            test::kHostWords[wordPick % (sizeof(test::kHostWords) / sizeof(test::kHostWords[0]))];
        render(handle, main, offset, n, word);

        const bool allBound = input != Binding::Unbound && lowBound && highBound;
        // Nothing may change but the block of a bound output, and that only
        // when every audio port is bound.
        const char* const names[] = {"input", "low", "high"};
        for (int b = 0; b < 3; ++b) {
            const std::uint32_t kept = allBound && b != 0 ? offset : kMaxBlock;
            if (std::memcmp(buffers[b], snapshot[b].get(), kept * sizeof(float)) == 0) {
                continue;
            }
            std::uint32_t j = 0;
            while (toBits(buffers[b][j]) == toBits(snapshot[b][j])) {
                ++j;
            }
            fail("run(%u) at %.17g Hz, input %s, low %s, high %s, changed sample %u of the %s "
                 "buffer",
                 n, sampleRate, bindingName(input), lowBound ? "bound" : "unbound",
                 highBound ? "bound" : "unbound", j, names[b]);
        }
        if (!allBound) {
            return;
        }
        checkOutputs(x, main.low.get() + offset, main.high.get() + offset);
        if (twin == nullptr) {
            return;
        }

        // The twin renders the same block in two runs, split where the seed
        // says: a block's samples must not depend on how the host divides
        // the stream into blocks, to the bit (a NaN as a NaN: the two runs
        // may take loops that order a NaN's operands differently).
        const std::uint32_t split = n == 0 ? 0 : (seed * 2654435761u >> 8) % (n + 1);
        prepareBlock(twinBuffers, x, offset);
        render(twin, twinBuffers, offset, split, word);
        render(twin, twinBuffers, offset + split, n - split, word);
        for (int b = 1; b < 3; ++b) {
            const float* mine = (b == 1 ? main.low : main.high).get() + offset;
            const float* split2 = (b == 1 ? twinBuffers.low : twinBuffers.high).get() + offset;
            const std::size_t j = test::firstDifferentBits(mine, split2, n);
            if (j == n) {
                continue;
            }
            fail("run(%u) at %.17g Hz split after %u samples gives %.9g, not %.9g, at sample %u "
                 "of the %s band",
                 n, sampleRate, split, static_cast<double>(split2[j]), static_cast<double>(mine[j]),
                 static_cast<unsigned>(j), b == 1 ? "low" : "high");
        }
    }

    // Sentinels where the block's outputs go, the signal where its input
    // comes from.
    void prepareBlock(const AudioBuffers& buffers, const std::vector<float>& x,
                      std::uint32_t offset) const {
        for (float* b : {buffers.in.get(), buffers.low.get(), buffers.high.get()}) {
            std::fill(b + offset, b + kMaxBlock, kSentinel);
        }
        float* inputBuffer = bufferFor(input, buffers);
        if (inputBuffer != nullptr) {
            std::copy(x.begin(), x.end(), inputBuffer + offset);
        }
    }

    // Points the bound audio ports at `from` and runs n samples under `word`.
    void render(LV2_Handle h, const AudioBuffers& buffers, std::uint32_t from, std::uint32_t n,
                test::ControlWord word) {
        float* inputBuffer = bufferFor(input, buffers);
        if (inputBuffer != nullptr) {
            hostCall("connect_port", Thread::Audio,
                     [&] { d->connect_port(h, 0, inputBuffer + from); });
        }
        if (lowBound) {
            hostCall("connect_port", Thread::Audio,
                     [&] { d->connect_port(h, 1, buffers.low.get() + from); });
        }
        if (highBound) {
            hostCall("connect_port", Thread::Audio,
                     [&] { d->connect_port(h, 2, buffers.high.get() + from); });
        }
        test::writeControl(word);
        hostCall("run", Thread::AudioRun, [&] { d->run(h, n); });
        test::writeControl(hostWord);
    }

    // With finite input of magnitude at most 1 since activate(), every output
    // sample is finite and within the output bound of the rate. After NaN or
    // infinite input the filters clear themselves at their next check, so the promise
    // returns once the delay lines have passed the damage on. Finite input
    // beyond full scale may leave the filters with huge but finite state
    // that only decays, so it suspends the promise until activate().
    void checkOutputs(const std::vector<float>& x, const float* lowOut, const float* highOut) {
        const std::uint64_t recovery = delayLineLength(sampleRate) + kControlInterval;
        for (std::size_t j = 0; j < x.size(); ++j) {
            const std::uint64_t t = rendered + j;
            if (!std::isfinite(x[j])) {
                sawNonFinite = true;
                lastNonFinite = t;
            } else if (std::fabs(x[j]) > 1.0f) {
                beyondFullScale = true;
            }
            if (beyondFullScale || (sawNonFinite && t <= lastNonFinite + recovery)) {
                continue;
            }
            const float bands[] = {lowOut[j], highOut[j]};
            for (int b = 0; b < 2; ++b) {
                if (!(std::fabs(bands[b]) <= test::outputBoundAt(sampleRate))) {
                    fail("sample %llu after activate at %.17g Hz is %.9g (%s band), beyond the "
                         "bound %.4g%s",
                         static_cast<unsigned long long>(t), sampleRate,
                         static_cast<double>(bands[b]), b == 0 ? "low" : "high",
                         test::outputBoundAt(sampleRate),
                         sawNonFinite ? ", after recovering from non-finite input" : "");
                }
            }
        }
        rendered += x.size();
    }

    const LV2_Descriptor* d;
    // The instance under test, and a twin that gets every call it gets but
    // renders each block in two runs. Above kMaxTwinnedRate there is no twin:
    // the two would hold more than a gigabyte of delay lines.
    static constexpr double kMaxTwinnedRate = 6e8;
#if defined(XOLR4_FUZZ_EXPLORING)
    // While libFuzzer explores, a second spent clearing is a thousand
    // programs not run: it takes the rates up to about 300 MHz (an
    // instantiate and an activation or two, with the twin), and the replay
    // of the committed programs, in every build, the rates above.
    static constexpr double kClearingBudget = 1 << 26; // samples
#else
    // The largest rate's instantiate and two activations.
    static constexpr double kClearingBudget = 3.0 * (1 << 29); // samples
#endif
    LV2_Handle handle = nullptr;
    LV2_Handle twin = nullptr;
    bool twinned = true;
    double clearingLeft = kClearingBudget;
    double sampleRate = 0.0;
    bool active = false;
    Binding input = Binding::Unbound;
    bool lowBound = false;
    bool highBound = false;
    AudioBuffers main;
    AudioBuffers twinBuffers;
    std::unique_ptr<float[]> controls;
    static constexpr std::size_t kStrayLength = 16;
    std::unique_ptr<float[]> stray;       // what ports that do not exist are given
    std::unique_ptr<float[]> snapshot[3]; // the three buffers as they were before run()
    test::ControlWord hostWord;
    std::uint64_t budget = kSampleBudget;
    // The input since activate().
    std::uint64_t rendered = 0;
    bool beyondFullScale = false;
    bool sawNonFinite = false;
    std::uint64_t lastNonFinite = 0;
};

} // namespace

void runProgram(const std::uint8_t* data, std::size_t size) {
    const LV2_Descriptor* d = descriptorUnderTest();
    if (d == nullptr || d->instantiate == nullptr || d->run == nullptr) {
        fail("no descriptor at index 0");
    }
    Harness harness(d);
    Reader r(data, size);
    while (!r.done()) {
        harness.step(r);
    }
}

ProgramWriter& ProgramWriter::instantiate(std::uint8_t rateIndex) {
    put(kInstantiate);
    put(rateIndex);
    return *this;
}

ProgramWriter& ProgramWriter::instantiateRaw(double rate) {
    put(kInstantiate);
    put(255);
    std::uint64_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    put32(static_cast<std::uint32_t>(bits));
    put32(static_cast<std::uint32_t>(bits >> 32));
    return *this;
}

ProgramWriter& ProgramWriter::connect(std::uint32_t port, std::uint8_t target) {
    put(kConnect);
    if (port < 16) {
        put(static_cast<std::uint8_t>(port));
    } else {
        put(255);
        put32(port);
    }
    put(target);
    return *this;
}

ProgramWriter& ProgramWriter::special(std::uint8_t slot, std::uint8_t which) {
    put(kSetControl);
    put(slot);
    put(0);
    put(which);
    return *this;
}

ProgramWriter& ProgramWriter::inRange(std::uint8_t slot, std::uint8_t fraction) {
    put(kSetControl);
    put(slot);
    put(1);
    put(fraction);
    return *this;
}

ProgramWriter& ProgramWriter::bits(std::uint8_t slot, std::uint32_t pattern) {
    put(kSetControl);
    put(slot);
    put(2);
    put32(pattern);
    return *this;
}

ProgramWriter& ProgramWriter::activate() {
    put(kActivate);
    return *this;
}

ProgramWriter& ProgramWriter::deactivate() {
    put(kDeactivate);
    return *this;
}

ProgramWriter& ProgramWriter::run(std::uint16_t length, Signal signal, std::uint8_t seed,
                                  std::uint8_t controlWord) {
    put(kRun);
    if (length < 192) {
        put(static_cast<std::uint8_t>(length));
    } else {
        put(static_cast<std::uint8_t>(192 + (length >> 8)));
        put(static_cast<std::uint8_t>(length & 0xFF));
    }
    put(signal);
    put(seed);
    put(controlWord);
    return *this;
}

ProgramWriter& ProgramWriter::samples(const std::vector<std::int16_t>& values) {
    for (const std::int16_t v : values) {
        const auto u = static_cast<std::uint16_t>(v);
        put(static_cast<std::uint8_t>(u & 0xFF));
        put(static_cast<std::uint8_t>(u >> 8));
    }
    return *this;
}

ProgramWriter& ProgramWriter::cleanup() {
    put(kCleanup);
    return *this;
}

ProgramWriter& ProgramWriter::connectAll() {
    for (std::uint32_t port = 0; port < kPortCount; ++port) {
        connect(port, 1);
    }
    return *this;
}

void ProgramWriter::put32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        put(static_cast<std::uint8_t>(v >> shift));
    }
}

} // namespace xolr4::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    xolr4::fuzz::runProgram(data, size);
    return 0;
}
