#pragma once

// Keys the test synth sounds on, with the lowest velocity that sounds on each.
// Shared by the plug-in and the tests that probe it.
namespace vorel::testplugins
{
struct SoundingKey
{
    int key;
    int minimumVelocity;
};

inline constexpr SoundingKey soundingKeys[] = {
    { 36, 1 }, { 38, 10 }, { 40, 40 }, { 42, 64 }, { 45, 100 }, { 48, 127 }, { 60, 1 }, { 62, 33 },
};

inline constexpr int minimumVelocityForKey (int key) noexcept
{
    for (const auto& k : soundingKeys)
        if (k.key == key)
            return k.minimumVelocity;
    return 128; // silent key
}

// Peak of the tone for a velocity: follows velocity linearly.
inline constexpr float peakForVelocity (int velocity) noexcept { return 0.8f * (float) velocity / 127.0f; }

inline constexpr double toneFrequencyHz = 440.0;
inline constexpr double toneDecaySeconds = 0.05;   // time constant of the exponential decay
inline constexpr float toneCutoff = 1.0e-6f;        // the tone ends below this level
} // namespace vorel::testplugins
