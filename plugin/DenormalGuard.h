#pragma once

#include <cstdint>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
#include <xmmintrin.h>
#endif

namespace xolr4 {

// The calling thread's floating-point control register and the bits that
// flush denormals to zero, per processor.
namespace fpcontrol {
#if defined(__aarch64__)
using Word = std::uint64_t;
// FPCR.FZ: denormal operands and results of single- and double-precision
// operations become zero.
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
    return _mm_getcsr();
}
inline void write(Word mxcsr) {
    _mm_setcsr(mxcsr);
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

// Flushes denormal operands and results to zero for the lifetime of the
// object and gives the thread its floating-point control word back exactly on
// destruction. Recursive filters decaying toward silence would otherwise run
// through the denormal range, which costs many times a normal operation.
// Where the register holds no status, hosts that already flush pay no
// register write at all.
class DenormalGuard {
public:
    DenormalGuard() : DenormalGuard(fpcontrol::read()) {}
    // Takes the word the thread had earlier, which the destructor gives back,
    // so that work done between reading it and the guard (and the status
    // flags that work raised) leaves no trace either.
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
