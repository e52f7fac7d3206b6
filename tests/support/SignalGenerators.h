#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace vorel::test
{
// Deterministic white noise in -1..1.
class NoiseSource
{
public:
    explicit NoiseSource (std::uint32_t seed = 1) : state (seed == 0 ? 1 : seed) {}
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) ((double) state / 4294967295.0 * 2.0 - 1.0);
    }

private:
    std::uint32_t state;
};

// A drum hit: a decaying noise burst with a tonal body, starting at `start`.
struct DrumHit
{
    int start = 0;            // sample index of the onset
    float peak = 0.5f;        // amplitude of the burst at its onset
    double decayMs = 120.0;   // time constant of the exponential decay
    double bodyHz = 1000.0;   // frequency of the body, 0 for none
    float bodyMix = 0.5f;     // 0 pure noise .. 1 pure tone
    double lengthMs = 800.0;  // after this the hit is silent
    std::uint32_t seed = 7;
};

// A constant noise floor at the given level in dBFS (RMS of uniform noise).
void addNoiseFloor (juce::AudioBuffer<float>& buffer, int channel, float levelDb, std::uint32_t seed = 3);
void addNoiseFloor (float* data, int numSamples, float levelDb, std::uint32_t seed = 3);

// Adds the hit into one channel, delayed by `delaySamples` and scaled by `gain`.
void addDrumHit (float* data, int numSamples, double sampleRate, const DrumHit& hit, int delaySamples = 0, float gain = 1.0f);
void addDrumHit (juce::AudioBuffer<float>& buffer, int channel, double sampleRate, const DrumHit& hit,
                 int delaySamples = 0, float gain = 1.0f);

// A performance: hits at the given starts and peaks on all channels with per-channel delays and
// gains, over a noise floor.
struct Performance
{
    double sampleRate = 48000.0;
    int lengthSamples = 0;
    int channels = 1;
    float noiseFloorDb = -70.0f;
    std::vector<DrumHit> hits;
    std::vector<int> channelDelays;   // per channel, samples
    std::vector<float> channelGains;  // per channel
};

juce::AudioBuffer<float> render (const Performance& performance);

// Six hits rising from -30 to -6 dB, 1.5 s apart, on three microphones (the second 24 samples later at 0.7,
// the third 48 samples later at 0.5) over a -70 dBFS floor, 9.5 s in all.
Performance sixRisingHitsOnThreeMicrophones (double sampleRate);

// Hits of rising peak with even spacing: `count` hits from `firstPeak` to `lastPeak` (linear in dB).
std::vector<DrumHit> risingHits (int count, double sampleRate, double spacingMs, float firstPeakDb, float lastPeakDb,
                                 double startMs = 200.0);

// One short hit a second on a single channel over a -70 dBFS floor, starting at 0.3 s.
juce::AudioBuffer<float> hitsOncePerSecond (const std::vector<float>& peaksDb, double sampleRate, std::uint32_t seed);

// One hit alone from its onset, `lengthMs` long: what a cell that holds it plays.
std::vector<float> hitTemplate (DrumHit hit, double sampleRate, double lengthMs = 200.0);
// The best normalised correlation of the template with the samples, within `searchSamples` of their onset
// (the first sample above a quarter of their peak; -1 for silence, which matches 0).
double matchAtOnset (const float* samples, int numSamples, const std::vector<float>& templ, int& onset, int searchSamples = 480);

float peakOf (const float* data, int numSamples);
// Whether two buffers hold the same samples, bit for bit.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
float rmsOf (const float* data, int numSamples);
} // namespace vorel::test
