#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// One hit found on the lead stem of an import.
struct ImportHit
{
    int64_t sourceSample = 0;     // attack, in samples from the start of the stems
    double timeSeconds = 0.0;
    float peakDb = -100.0f;       // lead stem peak over 80 ms from the attack
    float dynamicsDb = -100.0f;   // weighted attack loudness
    float linkedPeakDb = -100.0f; // loudest processed peak over all stems
    float attackMass80Db = -100.0f;
    float impactScore = 0.0f;     // 0..100
    int velocityColumn = 0;
    int roundRobinRow = 0;
    bool included = true;
    bool excludedByUser = false;
    bool automaticExtra = false;
    bool manualAssignment = false;
};

// Waveform overview of one stem for the import review.
struct StemOverview
{
    juce::String name;
    std::vector<float> minima;
    std::vector<float> maxima;
    double durationSeconds = 0.0;
    int channelCount = 1;
    bool valid = false;
};

// The analysis of a set of stems: a plain value type.
struct OfflineImportAnalysis
{
    static constexpr int maximumLayers = 12;

    juce::Array<juce::File> sourceFiles;
    std::vector<int64_t> sourceFileSizes;
    std::vector<int64_t> sourceModificationTimes; // milliseconds since 1970
    std::vector<StemOverview> stemOverviews;
    std::vector<ImportHit> hits;
    int leadFileIndex = 0;
    int velocityColumns = 1;
    int roundRobinRows = 1;
    int rawCandidateCount = 0;
    int automaticRetriggerMs = 70;
    float layoutConfidence = 0.0f;
    std::array<float, maximumLayers> velocityImpactMinimum {};
    std::array<float, maximumLayers> velocityImpactMaximum {};
    std::array<float, maximumLayers> velocityNormalizationGainDb {};
    bool normalizeVelocityLayers = false;
    bool midiScheduleAuthoritative = false;
    float normalizationTargetDb = -1.0f;
    float normalizationAmount = 1.0f;
    float leadNoiseFloorGain = 0.0001f;
    double sampleRate = 0.0;
    int64_t leadLengthSamples = 0;

    // Sets each column's gain so that its loudest included hit reaches the target.
    void updateNormalizationGains();
};
