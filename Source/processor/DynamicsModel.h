#pragma once

#include "matrix/CellRecord.h"
#include "processor/SlotSettings.h"

#include <array>
#include <vector>

// The velocity-layer dynamics model: a target curve from low to high over the layers.
struct DynamicsSettings
{
    bool initialised = false;
    bool adaptiveRr = true;
    int curve = 0; // 0 linear, 1 exponential, 2 logarithmic
    float low = -40.0f;
    float high = -6.0f;
    float amount = 0.0f;
    float tightness = 0.0f;

    bool operator== (const DynamicsSettings&) const = default;
};

// One evaluation of dynamics settings over the matrix; the dynamics graph is drawn from it.
struct DynamicsEvaluation
{
    DynamicsSettings settings;
    int columns = 0;
    int rows = 0;
    int leadSlot = 0;
    bool complete = false;
    bool blocked = false;
    bool canApply = false;
    bool changed = false;
    bool overlap = false;
    bool clipping = false;
    bool undoAvailable = false;
    bool editPending = false;
    float rrSpread = 3.0f;
    juce::String statusText;
    std::array<float, kMaxColumns> medianLevel {}, minLevel {}, maxLevel {};
    std::array<float, kMaxColumns> currentMedian {}, currentMin {}, currentMax {};
    std::array<float, kMaxColumns> targetLevel {};
    std::array<float, kMaxColumns> newMedian {};
    std::array<float, kMaxColumns> newMin {}, newMax {};
    std::array<float, kMatrixPositions> gains {};
    std::array<bool, kMatrixPositions> overlapsNeighbour {};
};

// One cell's gains around an apply or reset, in cell-list order.
struct DynamicsGainRecord
{
    int sourceOrder = 0;
    float gainBefore = 0.0f;
    float gainAfter = 0.0f;
};
using DynamicsGainSnapshot = std::vector<DynamicsGainRecord>;

// What an evaluation reads from the session.
struct DynamicsMatrixView
{
    int columns = 5;
    int rows = 5;
    int leadSlot = 0;
    bool blocked = false;
    bool armed = false;
    bool editPending = false;
    bool undoAvailable = false;
    std::array<float, kNumSlots> slotOutputGainDb {};
    std::array<juce::String, kNumSlots> slotNames;
    // The cell shown at each matrix position, or null.
    std::array<const CellRecord*, kMatrixPositions> cellAt {};
};

// 20 log10(v) for v > 0, at least -100; -100 otherwise.
float dynamicsLevelDb (float linear) noexcept;

DynamicsEvaluation evaluateDynamicsModel (const DynamicsSettings& settings, const DynamicsMatrixView& view);

// The clamped form of an edit: curve 0..2, low -60..23.9, high low+0.1..24, amount and tightness 0..1.
DynamicsSettings clampDynamicsSettings (DynamicsSettings s);

// Whether two settings differ by more than the tolerances of an edit.
bool dynamicsSettingsDiffer (const DynamicsSettings& a, const DynamicsSettings& b) noexcept;
