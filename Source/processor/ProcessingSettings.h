#pragma once

#include "processor/SlotSettings.h"

#include <array>
#include <cmath>

// Per-slot tail rule.
struct SlotTailSettings
{
    bool tailManual = false;
    int tailEndMs = 1000;
    int fadeOutMs = 150;
    int fadeCurve = 0; // 0 linear, 1 smooth, 2 exponential

    bool operator== (const SlotTailSettings&) const = default;
};

// The settings that drive the processing chain.
struct ProcessingSettings
{
    int sampleStartOffsetMs = -5;
    bool manualNoiseFloorEnabled = false;
    float manualNoiseFloorDb = -60.0f;
    int autoEndThresholdDb = 6;
    int autoEndPadMs = 180;
    std::array<SlotTailSettings, kNumSlots> slots {};

    bool operator== (const ProcessingSettings&) const = default;
};

inline int clampTailEndMs (int ms) noexcept { return ms < 20 ? 20 : (ms > 5000 ? 5000 : ms); }
inline int clampFadeOutMs (int ms) noexcept { return ms < 10 ? 10 : (ms > 5000 ? 5000 : ms); }
inline int sanitiseFadeCurve (int curve) noexcept { return (curve == 1 || curve == 2) ? curve : 0; }

// A level in dB as a linear gain; -100 dB and below is silence.
inline float gainFromDb (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }
