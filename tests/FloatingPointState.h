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
#elif defined(__x86_64__) || defined(__i386__)
using ControlWord = std::uint32_t;
constexpr ControlWord kFlushBits = 0x8000 | 0x0040; // MXCSR.FTZ | MXCSR.DAZ
inline ControlWord readControl() {
    return _mm_getcsr();
}
inline void writeControl(ControlWord v) {
    _mm_setcsr(v);
}
#else
using ControlWord = std::uint32_t;
constexpr ControlWord kFlushBits = 0;
inline ControlWord readControl() {
    return 0;
}
inline void writeControl(ControlWord) {}
#endif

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
