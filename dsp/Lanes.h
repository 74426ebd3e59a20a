#pragma once

#include <cmath>
#include <cstdint>

namespace xolr4 {

// Float vectors for SSE on x86-64 and NEON on AArch64; each lane gives the float code's bits (see
// docs/signal-processing.md, Vector lanes and bit identity). Below, the operations spelled apart.
using Lanes = float __attribute__((vector_size(16)));           // four floats
using LaneMask = std::int32_t __attribute__((vector_size(16))); // all bits set where true
using PairLanes = float __attribute__((vector_size(8)));        // two floats
using PairMask = std::int32_t __attribute__((vector_size(8)));

template <typename T>
inline T splat(float x);
template <>
inline float splat<float>(float x) {
    return x;
}
template <>
inline Lanes splat<Lanes>(float x) {
    return Lanes{x, x, x, x};
}
template <>
inline PairLanes splat<PairLanes>(float x) {
    return PairLanes{x, x};
}

inline float magnitude(float x) {
    return std::fabs(x);
}
// The sign bit cleared, as fabs does.
template <typename V>
inline V magnitude(V v) {
    using Mask = decltype(v < v);
    return reinterpret_cast<V>(reinterpret_cast<Mask>(v) & 0x7FFFFFFF);
}

inline bool either(bool a, bool b) {
    return a || b;
}
template <typename Mask>
inline Mask either(Mask a, Mask b) {
    return a | b;
}

inline float choose(bool condition, float a, float b) {
    return condition ? a : b;
}
template <typename Mask, typename V>
inline V choose(Mask condition, V a, V b) {
    return condition ? a : b;
}

// The lanes of v where `kept` is set, zero in the others.
template <typename V, typename Mask>
inline V keepLanes(V v, Mask kept) {
    return reinterpret_cast<V>(reinterpret_cast<Mask>(v) & kept);
}

// v with the sign flipped where `signs` holds the sign bit: exact negation,
// as unary minus gives it.
template <typename V, typename Mask>
inline V flipSigns(V v, Mask signs) {
    return reinterpret_cast<V>(reinterpret_cast<Mask>(v) ^ signs);
}

} // namespace xolr4
