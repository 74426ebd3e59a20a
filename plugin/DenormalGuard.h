#pragma once

#include <cstdint>

// A function the compiler must call, never inline nor specialise from its body; see DenormalGuard.
#if defined(__has_attribute)
#if __has_attribute(noipa)
#define XOLR4_OUT_OF_LINE __attribute__((noinline, noipa))
#endif
#endif
#ifndef XOLR4_OUT_OF_LINE
#define XOLR4_OUT_OF_LINE __attribute__((noinline))
#endif

namespace xolr4 {

// The thread's floating-point control register and its flush-to-zero bits, per processor (see
// docs/signal-processing.md, Flush-to-zero per architecture).
namespace fpcontrol {
#if defined(__aarch64__)
using Word = std::uint64_t;
// FPCR.FZ: denormal operands and results of single- and double-precision operations become zero.
constexpr Word kFlushBits = Word{1} << 24;
// Exception flags live in FPSR, so FPCR is left as found when FZ was set.
constexpr bool kHoldsStatusFlags = false;
inline Word read() {
    Word fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr)::"memory");
    return fpcr;
}
inline void write(Word fpcr) {
    __asm__ __volatile__("msr fpcr, %0" ::"r"(fpcr) : "memory");
}
#elif defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
using Word = std::uint32_t;
// MXCSR.FTZ flushes denormal results, MXCSR.DAZ treats denormal operands as
// zero; together they match the Arm FZ bit.
constexpr Word kFlushToZero = 0x8000;
constexpr Word kDenormalsAreZero = 0x0040;
constexpr Word kFlushBits = kFlushToZero | kDenormalsAreZero;
// MXCSR also holds the sticky exception flags that processing raises: it is
// always written back, so the host gets exactly the word it had.
constexpr bool kHoldsStatusFlags = true;
inline Word read() {
    Word mxcsr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr)::"memory");
    return mxcsr;
}
inline void write(Word mxcsr) {
    __asm__ __volatile__("ldmxcsr %0" ::"m"(mxcsr) : "memory");
}
#else
// No known flush-to-zero control on this processor: the guard does nothing
// and denormals are computed at whatever cost the hardware has.
using Word = std::uint32_t;
constexpr Word kFlushBits = 0;
constexpr bool kHoldsStatusFlags = false;
inline Word read() {
    return 0;
}
inline void write(Word) {}
#endif
} // namespace fpcontrol

// Flushes denormals to zero while it lives, as decaying filters would crawl through them, and
// gives the thread its control word back exactly. It brackets only a call to an XOLR4_OUT_OF_LINE
// function, since compilers move register arithmetic across its writes.
class DenormalGuard {
public:
    DenormalGuard() : DenormalGuard(fpcontrol::read()) {}
    // Takes the word read earlier, so the work since (and the flags it raised) leaves no trace.
    explicit DenormalGuard(fpcontrol::Word threadWord) : saved(threadWord) {
        if (mustSet()) {
            fpcontrol::write(saved | fpcontrol::kFlushBits);
        }
    }
    ~DenormalGuard() {
        if (fpcontrol::kHoldsStatusFlags || mustSet()) {
            fpcontrol::write(saved);
        }
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    bool mustSet() const { return (saved & fpcontrol::kFlushBits) != fpcontrol::kFlushBits; }

    fpcontrol::Word saved;
};

} // namespace xolr4
