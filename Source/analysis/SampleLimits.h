#pragma once

#include <cmath>

// What counts as audio in a sample value: finite and within +-65536 (+96 dBFS). Anything else
// (NaN, infinity, values near the float limit) is damage, and would overflow any later gain.
namespace vorel
{
inline constexpr float maxSampleMagnitude = 65536.0f;

inline bool isUsableSample (float value) noexcept
{
    return std::abs (value) <= maxSampleMagnitude;  // false for NaN too
}
} // namespace vorel
