#pragma once

#include <cmath>
#include <cstdint>

namespace xolr4 {

constexpr float kMinLevelDb = -60.0f; // at or below: the band is muted
constexpr float kMaxLevelDb = 12.0f;
constexpr float kMaxLevelGain = 3.981072f; // 10^(12/20)
constexpr float kDbToNeper = 0.115129255f; // ln(10) / 20: exp(dB * this) = 10^(dB/20)
constexpr float kMaxDelayMs = 50.0f;
constexpr float kSecondsPerMs = 0.001f;
// The rate every part of the processor runs at until it is prepared for the host's.
constexpr float kDefaultSampleRate = 48000.0f; // Hz

// Sample counts round halves away from zero (2.5 -> 3).
inline std::uint64_t roundToCount(float samples) {
    return static_cast<std::uint64_t>(std::round(samples));
}

inline float dbToGain(float db) {
    if (db <= kMinLevelDb) {
        return 0.0f;
    }
    if (db > kMaxLevelDb) {
        return kMaxLevelGain;
    }
    return std::exp(db * kDbToNeper);
}

inline std::uint64_t msToSamples(float ms, float sampleRate) {
    const float clamped = ms < 0.0f ? 0.0f : (ms > kMaxDelayMs ? kMaxDelayMs : ms);
    return roundToCount(sampleRate * kSecondsPerMs * clamped);
}

} // namespace xolr4
