// Functions that hold the denormal guard in the ways the flush-to-zero
// boundary check must tell apart: one as run() does it, and one for each way
// of getting it wrong (arithmetic done in the guarded function itself, the
// work called before the register is set, the register restored before the
// work is called, a dispatch called after the register is set).

#include "plugin/DenormalGuard.h"

namespace xolr4::probe {

XOLR4_OUT_OF_LINE void probeBoundary(float* samples, int count) {
    for (int i = 0; i < count; ++i) {
        samples[i] *= 0.5f;
    }
}

// Stands for the control dispatch, which may run before the guard only.
XOLR4_OUT_OF_LINE void probeDispatch(float* samples) {
    samples[0] = samples[0] < 1.0f ? samples[0] : 1.0f;
}

void guardedProbe(float* samples, int count) {
    probeDispatch(samples);
    const DenormalGuard guard;
    probeBoundary(samples, count);
}

void lateDispatchProbe(float* samples, int count) {
    const DenormalGuard guard;
    probeDispatch(samples);
    probeBoundary(samples, count);
}

void inlinedWorkProbe(float* samples, int count) {
    const DenormalGuard guard;
    for (int i = 0; i < count; ++i) {
        samples[i] *= 0.5f;
    }
    probeBoundary(samples, count);
}

void lateGuardProbe(float* samples, int count) {
    probeBoundary(samples, count);
    const DenormalGuard guard;
    samples[0] = 0.0f;
}

void earlyRestoreProbe(float* samples, int count) {
    {
        const DenormalGuard guard;
        samples[0] = 0.0f;
    }
    probeBoundary(samples, count);
}

void unrestoredProbe(float* samples, int count) {
    fpcontrol::write(fpcontrol::read() | fpcontrol::kFlushBits);
    probeBoundary(samples, count);
}

} // namespace xolr4::probe
