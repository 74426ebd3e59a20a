#pragma once

// Direct access to the calling thread's floating-point control register,
// written independently of the plugin's guard so the tests check the real
// register and not the guard's idea of it.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace xolr4::test {

#if defined(__aarch64__)
using ControlWord = std::uint64_t;
constexpr ControlWord kFlushBits = ControlWord{1} << 24; // FPCR.FZ
inline ControlWord readControl() {
    ControlWord v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
}
inline void writeControl(ControlWord v) {
    __asm__ __volatile__("msr fpcr, %0" ::"r"(v));
}
// FPCR.RMode (bits 22-23): 1 toward +inf, 2 toward -inf, 3 toward zero.
constexpr ControlWord kRoundUp = ControlWord{1} << 22;
constexpr ControlWord kRoundDown = ControlWord{2} << 22;
constexpr ControlWord kRoundToZero = ControlWord{3} << 22;
constexpr ControlWord kDefaultNaN = ControlWord{1} << 25;          // FPCR.DN
constexpr ControlWord kAlternativeHalfPrec = ControlWord{1} << 26; // FPCR.AHP
// Words a host may call run() under, as bits over whatever else is set.
constexpr ControlWord kHostWords[] = {
    0,           kRoundUp,
    kRoundDown,  kRoundToZero,
    kDefaultNaN, kAlternativeHalfPrec,
    kFlushBits,  kFlushBits | kRoundToZero | kDefaultNaN | kAlternativeHalfPrec,
};
#elif defined(__x86_64__) || defined(__i386__)
using ControlWord = std::uint32_t;
constexpr ControlWord kFlushBits = 0x8000 | 0x0040; // MXCSR.FTZ | MXCSR.DAZ
inline ControlWord readControl() {
    return _mm_getcsr();
}
inline void writeControl(ControlWord v) {
    _mm_setcsr(v);
}
// MXCSR.RC (bits 13-14): 1 toward -inf, 2 toward +inf, 3 toward zero.
constexpr ControlWord kRoundDown = 0x2000;
constexpr ControlWord kRoundUp = 0x4000;
constexpr ControlWord kRoundToZero = 0x6000;
// The sticky exception flags (bits 0-5) belong to the word the guard puts
// back; precision and underflow are the ones a block of audio raises.
constexpr ControlWord kPrecisionAndUnderflowFlags = 0x0030;
constexpr ControlWord kExceptionFlags = 0x003F;
// Words a host may call run() under, as bits over whatever else is set; half
// of the flushing pair already on must come back as it was, too.
constexpr ControlWord kHostWords[] = {0,
                                      kRoundUp,
                                      kRoundDown,
                                      kRoundToZero,
                                      kPrecisionAndUnderflowFlags,
                                      0x8000, // FTZ alone
                                      0x0040, // DAZ alone
                                      kFlushBits,
                                      kFlushBits | kRoundToZero | kPrecisionAndUnderflowFlags};
#else
using ControlWord = std::uint32_t;
constexpr ControlWord kFlushBits = 0;
inline ControlWord readControl() {
    return 0;
}
inline void writeControl(ControlWord) {}
constexpr ControlWord kHostWords[] = {0};
#endif

// Every bit that some row of kHostWords sets; the rows are applied over the
// current word with these cleared, so the exception flags start clear too.
constexpr ControlWord hostWordBits() {
    ControlWord bits = 0;
    for (const ControlWord w : kHostWords) {
        bits |= w;
    }
#if defined(__x86_64__) || defined(__i386__)
    bits |= kExceptionFlags;
#endif
    return bits;
}
constexpr ControlWord kHostWordBits = hostWordBits();

// Restores the register when a test ends, whatever it left there.
class ControlWordScope {
public:
    ControlWordScope() : saved(readControl()) {}
    ~ControlWordScope() { writeControl(saved); }
    ControlWordScope(const ControlWordScope&) = delete;
    ControlWordScope& operator=(const ControlWordScope&) = delete;

private:
    ControlWord saved;
};

} // namespace xolr4::test
