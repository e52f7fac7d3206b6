#pragma once

#include "support/SignalGenerators.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace vorel::test
{
// One microphone of a generated recording session.
struct StemSpec
{
    juce::String name = "Stem";
    int channels = 1;
    int delaySamples = 0;     // arrival delay against the hits' starts
    float gain = 1.0f;        // linear gain of the hits on this microphone
    float noiseFloorDb = -70.0f;
    int bitsPerSample = 24;   // 16, 24 or 32 (32 writes floating point)
    juce::String extension = ".wav"; // ".wav", ".aiff" or ".flac" (at most 24 bits)
    std::uint32_t noiseSeed = 100;
};

// The hits that every stem of a session hears.
struct StemSession
{
    double sampleRate = 48000.0;
    double lengthSeconds = 10.0;
    std::vector<DrumHit> hits;
};

// `groups` groups of `perGroup` hits: equal levels within a group, each group `stepDb` from the one
// before, `innerGapMs` between the hits of a group and `pauseMs` between groups.
std::vector<DrumHit> groupedHits (int groups, int perGroup, double sampleRate, float firstGroupDb, float stepDb,
                                  double innerGapMs = 600.0, double pauseMs = 1800.0, double startMs = 300.0);

// Seconds that cover the hits plus a tail.
double sessionLengthFor (const std::vector<DrumHit>& hits, double sampleRate, double tailSeconds = 1.5);

// A session of groupedHits() that lasts until the last one has rung out.
StemSession groupedStemSession (int groups, int perGroup, double sampleRate, float firstGroupDb, float stepDb);
// Three mono microphones of one kit: "Kick In", "Snare Top" 24 samples later at half the level, "Room" 150
// samples later at 0.3, each with a noise of its own.
std::vector<StemSpec> kickSnareRoomStems();
// "Kick" and a stereo "Overhead" at 0.4.
std::vector<StemSpec> kickAndOverheadStems();

juce::AudioBuffer<float> renderStem (const StemSession& session, const StemSpec& spec);

// Writes a buffer as WAV, AIFF or FLAC (by the file's extension) at the given bit depth; false on failure.
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample);

// Renders and writes every stem into the folder as <name><extension>; returns the files in order.
juce::Array<juce::File> writeStems (const juce::File& folder, const StemSession& session, const std::vector<StemSpec>& specs);

// The audio file encoded by the ffmpeg command beside it, with the given extension (which picks the container)
// and codec arguments (for example "-c:a", "aac", "-b:a", "256k"); an empty file when ffmpeg failed.
juce::File encodeWithFfmpeg (const juce::File& source, const juce::String& extension, const juce::StringArray& codecArguments);

// Where a copy lines up best with an original over a's samples [from, from + length): the lag of b (within
// +-reach samples) and the normalised correlation there.
struct LagMatch
{
    int lag = 0;
    double correlation = -2.0;
};
LagMatch bestLag (const float* a, int aSize, const float* b, int bSize, int from, int length, int reach);
} // namespace vorel::test
