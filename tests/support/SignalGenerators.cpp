/*
 * Synthesises test audio by adding noise and hits into buffers, and measures the result. render()
 * starts from a cleared buffer and gives each channel its own noise floor plus the same hits,
 * delayed and scaled for that channel. Noise comes from seeds that are fixed or passed in, so
 * equal arguments give equal samples, and hitTemplate() can rebuild a hit for matchAtOnset() to
 * find in a recording.
 */
#include "support/SignalGenerators.h"
#include "support/StemGenerator.h"

#include <cmath>
#include <cstring>

namespace vorel::test
{
void addNoiseFloor (float* data, int numSamples, float levelDb, std::uint32_t seed)
{
    // Uniform noise in -a..a has an RMS of a / sqrt(3).
    const float amplitude = juce::Decibels::decibelsToGain (levelDb, -200.0f) * std::sqrt (3.0f);
    // At -60 dB the gain is 0.001, so samples stay within about 0.00173 either side of zero; at
    // -200 dB or below the gain is 0.
    NoiseSource noise (seed);
    for (int i = 0; i < numSamples; ++i)
        data[i] += amplitude * noise.next();
}

void addNoiseFloor (juce::AudioBuffer<float>& buffer, int channel, float levelDb, std::uint32_t seed)
{
    addNoiseFloor (buffer.getWritePointer (channel), buffer.getNumSamples(), levelDb, seed);
}

void addDrumHit (float* data, int numSamples, double sampleRate, const DrumHit& hit, int delaySamples, float gain)
{
    // Restarted from the hit's seed on each call, so all channels of a render carry the same
    // waveform.
    NoiseSource noise (hit.seed);
    const int start = hit.start + delaySamples;
    const int length = (int) std::lround (hit.lengthMs * sampleRate / 1000.0);
    // In samples: 120 ms at 48 kHz is 5760, after which the envelope has fallen to 1/e.
    const double tau = hit.decayMs * sampleRate / 1000.0;
    const double w = 2.0 * juce::MathConstants<double>::pi * hit.bodyHz / sampleRate;
    for (int i = 0; i < length; ++i)
    {
        const int index = start + i;
        // Drawn before the range check, so a hit cut off at the buffer's start keeps its noise
        // aligned with its onset.
        const float n = noise.next();
        if (index < 0 || index >= numSamples)
            continue;
        const double envelope = std::exp (-(double) i / tau);
        // Without a body the noise still gets only its share: a bodyMix of 0.5 halves it.
        const double body = hit.bodyHz > 0.0 ? std::sin (w * i) : 0.0;
        const double value = (1.0 - hit.bodyMix) * n + hit.bodyMix * body;
        data[index] += (float) (gain * hit.peak * envelope * value);
    }
}

void addDrumHit (juce::AudioBuffer<float>& buffer, int channel, double sampleRate, const DrumHit& hit, int delaySamples,
                 float gain)
{
    addDrumHit (buffer.getWritePointer (channel), buffer.getNumSamples(), sampleRate, hit, delaySamples, gain);
}

juce::AudioBuffer<float> render (const Performance& p)
{
    juce::AudioBuffer<float> out (p.channels, p.lengthSamples);
    out.clear();
    for (int c = 0; c < p.channels; ++c)
    {
        // A seed per channel keeps the floors of different microphones from being identical.
        addNoiseFloor (out, c, p.noiseFloorDb, 100u + (std::uint32_t) c);
        // Channels past the end of either list get no delay and unity gain.
        const int delay = c < (int) p.channelDelays.size() ? p.channelDelays[(size_t) c] : 0;
        const float gain = c < (int) p.channelGains.size() ? p.channelGains[(size_t) c] : 1.0f;
        for (const auto& hit : p.hits)
            addDrumHit (out, c, p.sampleRate, hit, delay, gain);
    }
    return out;
}

Performance sixRisingHitsOnThreeMicrophones (double sampleRate)
{
    Performance perf;
    perf.sampleRate = sampleRate;
    perf.channels = 3;
    perf.noiseFloorDb = -70.0f;
    perf.channelDelays = { 0, 24, 48 };
    perf.channelGains = { 1.0f, 0.7f, 0.5f };
    perf.hits = risingHits (6, sampleRate, 1500.0, -30.0f, -6.0f);
    // The last hit starts at 200 + 5 x 1500 = 7700 ms and lasts 800 ms, which leaves about a
    // second of floor after it.
    perf.lengthSamples = (int) (sampleRate * 9.5);
    return perf;
}

std::vector<DrumHit> risingHits (int count, double sampleRate, double spacingMs, float firstPeakDb, float lastPeakDb,
                                 double startMs)
{
    std::vector<DrumHit> hits;
    for (int i = 0; i < count; ++i)
    {
        DrumHit h;
        h.start = (int) std::lround ((startMs + i * spacingMs) * sampleRate / 1000.0);
        // Six hits from -30 to -6 dB step by 4.8 dB, so i = 2 gives -20.4 dB. A single hit takes
        // the first level, which avoids dividing by zero.
        const float db = count > 1 ? firstPeakDb + (lastPeakDb - firstPeakDb) * (float) i / (float) (count - 1) : firstPeakDb;
        h.peak = juce::Decibels::decibelsToGain (db);
        h.seed = 11u + (std::uint32_t) i;
        hits.push_back (h);
    }
    return hits;
}

juce::AudioBuffer<float> hitsOncePerSecond (const std::vector<float>& peaksDb, double sampleRate, std::uint32_t seed)
{
    Performance perf;
    perf.sampleRate = sampleRate;
    perf.channels = 1;
    perf.noiseFloorDb = -70.0f;
    // Three peaks give 3.3 s: the last hit starts at 2.3 s and has rung out by 2.7 s.
    perf.lengthSamples = (int) (sampleRate * (0.3 + (double) peaksDb.size()));
    for (size_t i = 0; i < peaksDb.size(); ++i)
    {
        DrumHit hit;
        hit.start = (int) (sampleRate * (0.3 + (double) i));
        hit.peak = std::pow (10.0f, peaksDb[i] / 20.0f);
        hit.decayMs = 40.0;
        hit.lengthMs = 400.0;
        hit.seed = seed + (std::uint32_t) i;
        perf.hits.push_back (hit);
    }
    return render (perf);
}

std::vector<float> hitTemplate (DrumHit hit, double sampleRate, double lengthMs)
{
    hit.start = 0;
    std::vector<float> samples ((size_t) (sampleRate * lengthMs / 1000.0), 0.0f);
    addDrumHit (samples.data(), (int) samples.size(), sampleRate, hit);
    return samples;
}

double matchAtOnset (const float* x, int n, const std::vector<float>& templ, int& onset, int searchSamples)
{
    onset = -1;
    // The peak is taken over the whole range, so a hit of 0.1 before one of 0.8 stays under the
    // threshold of 0.2 and is not the onset.
    const float peak = peakOf (x, n);
    for (int i = 0; i < n && peak > 0.0f; ++i)
        if (std::abs (x[i]) > 0.25f * peak)
        {
            onset = i;
            break;
        }
    if (onset < 0)
        return 0.0;
    // The template against the samples from the onset on, shifted by up to searchSamples either way.
    const auto match = bestLag (templ.data(), (int) templ.size(), x + onset, n - onset, 0, (int) templ.size(), searchSamples);
    // An inverted copy correlates negatively and counts as no match.
    return std::max (0.0, match.correlation);
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    // Comparing bytes tells 0.0 from -0.0, which == would not.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (a.getNumSamples() > 0
            && std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

float peakOf (const float* data, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (data[i]));
    return p;
}

float rmsOf (const float* data, int n)
{
    if (n <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * data[i];
    return (float) std::sqrt (sum / n);
}
} // namespace vorel::test
