#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>
#include <vector>

// A proposed layout of velocity layers (columns) and round robins (rows) for imported hits.
struct HitLayerAssignment
{
    int32_t columns = 0;
    int32_t rows = 0;
    float confidence = 0.0f;
    bool scheduleDetected = false;
    bool loudFirst = false;
    bool hasColumnAssignment = false;
    std::vector<int32_t> columnOfHit; // per hit, column 0 the softest layer
    std::vector<int32_t> rowOfHit;    // left empty by the fit
};

// One layer count that the level clustering could cut.
struct LayerCandidate
{
    int32_t layerCount = 0;
    int32_t largestLayer = 0;
    float score = -std::numeric_limits<float>::infinity();
    float silhouette = 0.0f;
    std::vector<int32_t> columnOfHit;
    std::vector<int32_t> layerSizes;
};

// Timing proposal: equal groups of hits separated by longer gaps. Never assigns columns.
HitLayerAssignment detectHitSchedule (const std::vector<juce::int64>& hitPositions, const std::vector<float>& hitLevels, double sampleRate);

// Proposes the layout of hits (ascending positions, linear levels) from their timing and levels.
HitLayerAssignment assignHitsToLayers (const std::vector<juce::int64>& hitPositions, const std::vector<float>& hitLevels, double sampleRate);

// Median (mean of the middle two for an even count; 0 when empty).
double importMedian (std::vector<double> values);

// median(|x - centre|) / centre; 1 when the list is empty or centre <= 0.
double importRelativeSpread (const std::vector<double>& values, double centre);
