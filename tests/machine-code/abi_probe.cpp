// A library that breaks every rule check_library_abi.sh enforces, built only
// to show that the check fails on it: a second exported function, the C++
// runtime (libstdc++ for the exception and std::terminate, libgcc_s for the
// unwinder) and a C library function younger than glibc 2.27 (arc4random,
// 2.36).

#include <cstdlib>
#include <exception>
#include <unwind.h>

namespace {

_Unwind_Reason_Code countFrame(_Unwind_Context*, void* count) {
    ++*static_cast<unsigned*>(count);
    return _URC_NO_REASON;
}

} // namespace

extern "C" __attribute__((visibility("default"))) unsigned xolr4_probe_entry(unsigned n) {
    if (n == 0) {
        throw n;
    }
    if (n == 1) {
        std::terminate();
    }
    unsigned frames = 0;
    _Unwind_Backtrace(countFrame, &frames);
    return n + frames + arc4random();
}
