#pragma once

// Snapshot of a noise-floor learning for the user interface.
struct NoiseFloorLearningStatus
{
    bool learning = false;
    int slot = -1;
    int secondsRemaining = 0;
    float progress = 0.0f;
    float noiseFloorDb = -80.0f;
    bool learned = false;
};
