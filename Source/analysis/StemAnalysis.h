#pragma once

#include "analysis/ImportRecords.h"
#include "processor/ProcessingSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <vector>

// Signal routines of the stem import: noise, lead-stem check, hit candidates, attack refinement,
// per-hit measures and the lead overview. They read stems through their readers and keep no state.

inline constexpr int kStemBlockSamples = 65536;
inline constexpr int kMaximumHitCandidates = 145;

using ImportProgress = std::function<void (float, const juce::String&)>;

struct StemNoise
{
    float noiseRms = 0.0001f;
    float noisePeak = 0.0001f;
};

struct LeadStemCheck
{
    juce::String failure; // empty when the stem is usable
    float threshold = 0.0f;
    float rearmLevel = 0.0f;
};

struct ImportHitMeasures
{
    float dynamicsLevel = 0.0f;
    float rawPeak = 0.0f;
    float linkedPeak = 0.0f;
    float attackMassDb = -100.0f;
    float processedPeak = 0.0f;
    juce::int64 processedLength = 0;
};

// One stem as the measures see it.
struct StemInput
{
    juce::AudioFormatReader* reader = nullptr;
    int channels = 1;
    juce::int64 length = 0;
    // Reads as readStemSamples does, for callers that read one stem from several threads at once;
    // empty: readStemSamples through `reader`.
    std::function<bool (juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples)> read;
};

// A window of the stem, through its read function when it has one.
bool readStemWindow (const StemInput& stem, juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples);

// Renders one raw hit window whose channels all belong to slot 0 (the lead of the render) through
// the processing chain; returns the processed peak and sets the processed length.
using StemHitRenderer = std::function<float (const juce::AudioBuffer<float>& raw, int startSearchSample, const ProcessingSettings& settings,
                                             const std::array<float, kNumSlots>& noiseGains, juce::int64& processedLength)>;

// nearest(rate x seconds), halves to even, at least 1.
juce::int64 secondsToSamples (double sampleRate, double seconds);

// Noise gain limited to -96 .. -6 dBFS.
float clampNoiseGain (float gain);

// max(20 log10 max(x, 1e-9), -100).
float analysisDb (double linear);

// Reads numSamples from the reader's first `channels` channels into the buffer, zeroing samples
// that are not audio (isUsableSample). Returns false when the reader fails.
bool readStemSamples (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples);

// stemPeak, when given, receives the largest absolute sample of the stem, read on the way.
StemNoise analyzeNoise (double sampleRate, juce::AudioFormatReader& reader, int channels, int stemPosition, int stemCount,
                        const ImportProgress& progress, float* stemPeak = nullptr);

// The largest absolute sample over the stem's channels, with the lead check's progress.
float stemPeak (juce::AudioFormatReader& reader, int channels, juce::int64 length, const ImportProgress& progress);

LeadStemCheck checkLeadStem (juce::AudioFormatReader& reader, int channels, juce::int64 length, StemNoise noise, const ImportProgress& progress);

// The check from a stem peak already measured.
LeadStemCheck checkLeadStem (float stemPeak, StemNoise noise);

std::vector<juce::int64> detectHitCandidates (juce::AudioFormatReader& reader, int channels, juce::int64 length, double sampleRate, float threshold,
                                              float rearmLevel, float progressFrom, float progressTo, const juce::String& text,
                                              const ImportProgress& progress);

std::vector<juce::int64> refineAttacks (const std::vector<juce::int64>& candidates, juce::AudioFormatReader& reader, int channels,
                                        juce::int64 length, double sampleRate, float threshold, float noiseRms, float progressFrom,
                                        float progressTo, const juce::String& text, const ImportProgress& progress);

// `stems` in stem order (the lead first); noiseGains[i] is stem i's noise RMS.
ImportHitMeasures measureImportHit (juce::int64 attack, juce::int64 nextAttack, const std::vector<StemInput>& stems, double sampleRate,
                                    const std::array<float, kNumSlots>& noiseGains, const ProcessingSettings& settings, bool linkedPeaks,
                                    const StemHitRenderer& render);

StemOverview buildStemOverview (const juce::File& file, juce::AudioFormatReader& reader, int channels);
