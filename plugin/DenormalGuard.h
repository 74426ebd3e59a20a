#pragma once

#include <cstdint>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
#include <xmmintrin.h>
#endif

namespace xolr4 {

// Flushes denormal operands and results to zero for the lifetime of the
// object and restores the thread's floating-point control word exactly on
// destruction. Recursive filters decaying toward silence would otherwise run
// through the denormal range, which costs many times a normal operation.
class DenormalGuard {
public:
#if defined(__aarch64__)
    // FPCR.FZ: flush-to-zero for single and double precision.
    static constexpr std::uint64_t kFlushToZero = std::uint64_t{1} << 24;

    DenormalGuard() : saved(read()) {
        write(saved | kFlushToZero);
    }
    ~DenormalGuard() {
        write(saved);
    }

    static std::uint64_t read() {
        std::uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr)::"memory");
        return fpcr;
    }
    static void write(std::uint64_t fpcr) {
        __asm__ __volatile__("msr fpcr, %0" ::"r"(fpcr) : "memory");
    }

private:
    std::uint64_t saved;
#elif defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
    // MXCSR.FTZ flushes denormal results, MXCSR.DAZ treats denormal inputs as
    // zero; together they match the Arm FZ bit.
    static constexpr std::uint32_t kFlushToZero = 0x8000;
    static constexpr std::uint32_t kDenormalsAreZero = 0x0040;

    DenormalGuard() : saved(read()) {
        write(saved | kFlushToZero | kDenormalsAreZero);
    }
    ~DenormalGuard() {
        write(saved);
    }

    static std::uint32_t read() {
        return _mm_getcsr();
    }
    static void write(std::uint32_t mxcsr) {
        _mm_setcsr(mxcsr);
    }

private:
    std::uint32_t saved;
#else
    // No known flush-to-zero control on this processor: the guard does nothing
    // and denormals are computed at whatever cost the hardware has.
    DenormalGuard() = default;
#endif

public:
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
};

} // namespace xolr4
