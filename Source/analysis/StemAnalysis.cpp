/*
 * Measures import stems through their readers; passes over a whole stem go block by block, so
 * memory use does not grow with stem length. analyzeNoise yields the noise figures from which
 * checkLeadStem derives a threshold and a lower re-arm level. detectHitCandidates takes those two
 * levels and returns coarse positions, refineAttacks moves these to exact onsets, and
 * measureImportHit measures one onset in a window that ends at the next. Samples enter through
 * readStemSamples or a stem's own read function.
 */
#include "analysis/StemAnalysis.h"
#include "analysis/Orderings.h"
#include "analysis/SampleLimits.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
void report (const ImportProgress& progress, double fraction, const juce::String& text)
{
    if (progress)
        progress (juce::jlimit (0.0f, 1.0f, (float) fraction), text);
}

// Largest absolute value over the channels at one sample.
inline float levelAt (const juce::AudioBuffer<float>& buffer, int channels, int i)
{
    float v = std::abs (buffer.getSample (0, i));
    for (int c = 1; c < channels; ++c)
        v = std::max (v, std::abs (buffer.getSample (c, i)));
    return v;
}

int clampChannels (int channels)
{
    // A count of 0 becomes 1 and a count of 6 becomes 2. The two-entry pointer array in
    // readStemSamples depends on this range.
    return juce::jlimit (1, 2, channels);
}
} // namespace

juce::int64 secondsToSamples (double sampleRate, double seconds)
{
    // At 44100 Hz, 0.005 s is 220.5 samples and gives 220 in the default rounding mode. The lower
    // limit of 1 keeps the results usable as divisors and ring sizes.
    return std::max<juce::int64> (1, (juce::int64) std::nearbyint (sampleRate * seconds));
}

float clampNoiseGain (float gain)
{
    const double d = gain <= 1e-9f ? -96.0 : 20.0 * std::log10 ((double) gain);
    // The negated comparison also catches NaN, which then gives the floor of 10^-4.8, about
    // 0.0000158. A gain of 1.0 is 0 dB and comes back as -6 dB, about 0.501.
    if (! (d >= -96.0))
        return (float) std::pow (10.0, -4.8);
    return (float) std::pow (10.0, std::min (d, -6.0) / 20.0);
}

float analysisDb (double linear)
{
    return (float) std::max (20.0 * std::log10 (std::max (linear, 1e-9)), -100.0);
}

bool readStemSamples (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples)
{
    // The buffer only grows here. One that is already large enough keeps its size and its samples
    // past numSamples, which measureImportHit relies on for zero padding.
    channels = clampChannels (channels);
    if (buffer.getNumChannels() < channels || buffer.getNumSamples() < numSamples)
        buffer.setSize (channels, numSamples, false, false, true);
    if (numSamples <= 0)
        return true;

    float* destinations[2] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };
    const bool ok = reader.read (destinations, channels, start, numSamples);

    // Integer samples always lie within full scale; floating-point ones may be damage.
    if (reader.usesFloatingPointData)
        for (int c = 0; c < channels; ++c)
        {
            // A NaN let through would stay in the running sum of detectHitCandidates for the rest
            // of the stem, since subtracting it again still gives NaN.
            float* d = destinations[c];
            for (int i = 0; i < numSamples; ++i)
                d[i] = vorel::isUsableSample (d[i]) ? d[i] : 0.0f;
        }
    return ok;
}

bool readStemWindow (const StemInput& stem, juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples)
{
    if (stem.read)
        return stem.read (buffer, channels, start, numSamples);
    return readStemSamples (*stem.reader, buffer, channels, start, numSamples);
}

StemNoise analyzeNoise (double sampleRate, juce::AudioFormatReader& reader, int channels, int stemPosition, int stemCount,
                        const ImportProgress& progress, float* stemPeak)
{
    channels = clampChannels (channels);
    StemNoise result;
    // At 48000 Hz a window is 2400 samples. A block of 65536 holds 27 of them and leaves 736
    // samples, so sum, peak and samples carry over from block to block.
    const juce::int64 window = secondsToSamples (sampleRate, 0.05);
    const juce::int64 length = reader.lengthInSamples;
    const juce::String text = "ANALYZING NOISE " + juce::String (stemPosition + 1) + "/" + juce::String (stemCount);

    std::vector<NoiseWindow> windows;
    juce::AudioBuffer<float> block (channels, kStemBlockSamples);
    double sum = 0.0;
    float peak = 0.0f, largest = 0.0f;
    juce::int64 samples = 0;

    auto closeWindow = [&]
    {
        // Dividing by the samples actually gathered keeps the RMS right for a short final window
        // too.
        windows.push_back ({ (float) std::sqrt (sum / (double) (samples * channels)), peak });
        largest = std::max (largest, peak);
        sum = 0.0;
        peak = 0.0f;
        samples = 0;
    };

    for (juce::int64 position = 0; position < length; position += kStemBlockSamples)
    {
        const int count = (int) std::min<juce::int64> (kStemBlockSamples, length - position);
        readStemSamples (reader, block, channels, position, count);
        const float* x0 = block.getReadPointer (0);
        const float* x1 = channels > 1 ? block.getReadPointer (1) : nullptr;

        // Sample by sample and channel by channel, up to the end of each window.
        for (int i = 0; i < count;)
        {
            // Stops at the end of the block or of the window, whichever is nearer. A full window
            // is closed at once, so samples is below window here, run is at least 1 and the loop
            // advances.
            const int run = (int) std::min<juce::int64> (count - i, window - samples);
            const int end = i + run;
            if (x1 == nullptr)
            {
                for (; i < end; ++i)
                {
                    sum += (double) x0[i] * (double) x0[i];
                    peak = std::max (peak, std::abs (x0[i]));
                }
            }
            else
            {
                for (; i < end; ++i)
                {
                    sum += (double) x0[i] * (double) x0[i];
                    peak = std::max (peak, std::abs (x0[i]));
                    sum += (double) x1[i] * (double) x1[i];
                    peak = std::max (peak, std::abs (x1[i]));
                }
            }
            samples += run;
            if (samples == window)
                closeWindow();
        }
        const double fraction = (double) (position + count) / (double) std::max<juce::int64> (length, 1);
        report (progress, 0.05 + 0.25 * ((double) stemPosition + fraction) / std::max (stemCount, 1), text);
    }

    if (stemPeak != nullptr)
        *stemPeak = std::max (largest, peak); // an unfinished window's samples were read too

    // A tail counts only from a quarter window on, 600 samples at 48000 Hz. A stem shorter than
    // that yields no window, and the default of 0.0001 stands for both figures.
    if (samples > 0 && samples >= std::max<juce::int64> (1, window / 4))
        closeWindow();

    if (windows.empty())
        return result;

    sortNoiseWindowsByRms (windows);
    const int n = (int) windows.size();
    // With 20 windows, quiet is 6 and q is nearbyint (0.8 * 5) = 4, so the fifth window in sorted
    // order supplies the RMS. A single window gives quiet 1 and q 0.
    const int quiet = juce::jlimit (1, n, (int) std::ceil (0.3 * n));
    const int q = juce::jlimit (0, quiet - 1, (int) std::nearbyint (0.8f * (float) (quiet - 1)));

    result.noiseRms = clampNoiseGain (windows[(size_t) q].rms);
    std::vector<float> peaks;
    for (int w = 0; w < quiet; ++w)
        peaks.push_back (windows[(size_t) w].peak);
    sortFloats (peaks);
    // The peaks are sorted on their own, so peaks[q] may come from another window than the RMS.
    // The maximum keeps noisePeak from falling below noiseRms.
    result.noisePeak = std::max (clampNoiseGain (peaks[(size_t) q]), result.noiseRms);
    return result;
}

float stemPeak (juce::AudioFormatReader& reader, int channels, juce::int64 length, const ImportProgress& progress)
{
    channels = clampChannels (channels);
    juce::AudioBuffer<float> block (channels, kStemBlockSamples);
    float peak = 0.0f;
    for (juce::int64 position = 0; position < length; position += kStemBlockSamples)
    {
        const int count = (int) std::min<juce::int64> (kStemBlockSamples, length - position);
        readStemSamples (reader, block, channels, position, count);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = block.getReadPointer (c);
            for (int i = 0; i < count; ++i)
                peak = std::max (peak, std::abs (x[i]));
        }
        report (progress, 0.30 + 0.06 * (double) (position + count) / (double) std::max<juce::int64> (length, 1), "SCANNING LEAD STEM");
    }
    return peak;
}

LeadStemCheck checkLeadStem (juce::AudioFormatReader& reader, int channels, juce::int64 length, StemNoise noise, const ImportProgress& progress)
{
    // Reads the whole stem for its peak; a caller that has the peak from analyzeNoise can use the
    // other overload and avoid this pass.
    return checkLeadStem (stemPeak (reader, channels, length, progress), noise);
}

LeadStemCheck checkLeadStem (float stemPeak, StemNoise noise)
{
    LeadStemCheck result;
    // Both levels stay 0 on failure, so test failure before using them.
    if (stemPeak < 0.0018f)
    {
        result.failure = "No detectable audio in lead stem";
        return result;
    }

    // The factors are +3 dB on the noise peak and +9 dB on the noise RMS. A peak of 0.002 and an
    // RMS of 0.0005 give 0.00283 and 0.00141, so reference is 0.00283 and the stem must peak above
    // about 0.00297.
    const float reference = std::max (noise.noisePeak * (float) std::pow (10.0, 0.15), noise.noiseRms * (float) std::pow (10.0, 0.45));
    if (reference >= 0.95f * stemPeak)
    {
        result.failure = "Lead stem signal is too close to its noise floor";
        return result;
    }

    result.threshold = std::max (reference, 0.001f);
    // Stays below the threshold: noiseRms is raised by 6 dB here but by 9 dB in reference, and the
    // other term is half the threshold. The gap gives detectHitCandidates its hysteresis.
    result.rearmLevel = std::max (noise.noiseRms * (float) std::pow (10.0, 6.0 / 20.0), result.threshold / 2.0f);
    return result;
}

std::vector<juce::int64> detectHitCandidates (juce::AudioFormatReader& reader, int channels, juce::int64 length, double sampleRate, float threshold,
                                              float rearmLevel, float progressFrom, float progressTo, const juce::String& text,
                                              const ImportProgress& progress)
{
    channels = clampChannels (channels);
    const int window = (int) secondsToSamples (sampleRate, 0.005);
    const juce::int64 quietNeeded = secondsToSamples (sampleRate, 0.1);
    const juce::int64 spacing = secondsToSamples (sampleRate, 20.0 / 1000.0);

    std::vector<double> ring ((size_t) window, 0.0);
    size_t ringIndex = 0;
    double sum = 0.0;
    int filled = 0;
    // Starting quiet and armed, with last one spacing before the stem, lets a hit on the very
    // first sample count.
    juce::int64 quiet = quietNeeded;
    bool armed = true;
    juce::int64 last = -spacing;

    std::vector<juce::int64> candidates;
    candidates.reserve (kMaximumHitCandidates);
    juce::AudioBuffer<float> block (channels, kStemBlockSamples);

    for (juce::int64 position = 0; position < length; position += kStemBlockSamples)
    {
        const int count = (int) std::min<juce::int64> (kStemBlockSamples, length - position);
        readStemSamples (reader, block, channels, position, count);

        for (int i = 0; i < count; ++i)
        {
            const juce::int64 t = position + i;
            const double v = (double) levelAt (block, channels, i);
            // The newest square enters the sum and the one a window ago leaves, so the cost per
            // sample does not depend on the window length. The ring starts with zeros, and
            // dividing by filled keeps the RMS right until it is full. Rounding can push sum
            // slightly below zero, hence the maximum before the root.
            sum += v * v - ring[ringIndex];
            ring[ringIndex] = v * v;
            ringIndex = (ringIndex + 1) % ring.size();
            filled = std::min (filled + 1, window);
            const double level = std::sqrt (std::max (sum, 0.0) / (double) std::max (filled, 1));

            if (level < (double) rearmLevel)
                quiet = std::min (quiet + 1, quietNeeded);
            else
                quiet = 0;

            bool fire;
            // A loud sample has just set quiet to 0, so an onset after silence normally fires in
            // the second branch, on the armed flag that an earlier sample set in the first. After
            // firing, the hit's decay cannot fire again until 100 ms of quiet have passed.
            if (quiet == quietNeeded)
            {
                armed = true;
                fire = level >= (double) threshold;
            }
            else
            {
                fire = armed && level >= (double) threshold;
            }

            if (fire && t - last >= spacing)
            {
                // The hit is dated to the first sample of the RMS window: with 240 samples filled
                // and t = 1000 the candidate is 761. The crossing that refineAttacks seeks by
                // scanning forward therefore lies at or after it.
                candidates.push_back (std::max<juce::int64> (0, t - (filled - 1)));
                last = t;
                armed = false;
                quiet = 0;
                if ((int) candidates.size() == kMaximumHitCandidates)
                {
                    report (progress, progressTo, text);
                    return candidates;
                }
            }
        }

        report (progress, progressFrom + (double) (position + count) * (progressTo - progressFrom) / (double) std::max<juce::int64> (length, 1), text);
    }

    return candidates;
}

std::vector<juce::int64> refineAttacks (const std::vector<juce::int64>& candidates, juce::AudioFormatReader& reader, int channels,
                                        juce::int64 length, double sampleRate, float threshold, float noiseRms, float progressFrom,
                                        float progressTo, const juce::String& text, const ImportProgress& progress)
{
    channels = clampChannels (channels);
    std::vector<juce::int64> attacks;
    if (candidates.empty())
        return attacks;

    const juce::int64 pre = secondsToSamples (sampleRate, 0.02);
    const juce::int64 post = secondsToSamples (sampleRate, 0.1);
    const int run = (int) secondsToSamples (sampleRate, 0.0005);
    const float quietLevel = std::min (std::max (noiseRms * (float) std::pow (10.0, 0.3), (float) std::pow (10.0, -4.8)), threshold / 2.0f);
    juce::AudioBuffer<float> window (channels, (int) (pre + post));
    const size_t count = candidates.size();

    for (size_t index = 0; index < count; ++index)
    {
        const juce::int64 candidate = candidates[index];
        const juce::int64 next = index + 1 < count ? candidates[index + 1] : length;
        const juce::int64 s = std::max<juce::int64> (0, candidate - pre);
        // Ending at the next candidate keeps one hit from claiming its successor's onset. The
        // length is at most pre + post, the size of the buffer, so reading never has to resize it.
        const juce::int64 e = std::min ({ candidate + post, next, length });
        const int k = (int) (e - s);

        if (k > 0)
        {
            readStemSamples (reader, window, channels, s, k);
            int j = juce::jlimit (0, k - 1, (int) (candidate - s));
            while (j < k && levelAt (window, channels, j) < threshold)
                ++j;

            if (j < k)
            {
                juce::int64 attack = s + j;
                int quietRun = 0;
                // Walks back from the crossing to the nearest stretch of run quiet samples and
                // puts the attack just after it. With run = 24 and quiet samples 967 to 990, the
                // count reaches 24 at b = 967 and the attack is s + 991. Without such a stretch
                // the crossing itself stands.
                for (int b = j - 1; b >= 0; --b)
                {
                    if (levelAt (window, channels, b) < quietLevel)
                    {
                        if (++quietRun == run)
                        {
                            attack = s + b + run;
                            break;
                        }
                    }
                    else
                    {
                        quietRun = 0;
                    }
                }

                // Windows reach back before their candidate, so two candidates can resolve to the
                // same onset. Keeping only later ones makes the result strictly increasing, and it
                // may be shorter than the candidate list.
                if (attacks.empty() || attack > attacks.back())
                    attacks.push_back (attack);
            }
        }

        report (progress, progressFrom + (progressTo - progressFrom) * (double) (index + 1) / (double) count, text);
    }

    return attacks;
}

ImportHitMeasures measureImportHit (juce::int64 attack, juce::int64 nextAttack, const std::vector<StemInput>& stems, double sampleRate,
                                    const std::array<float, kNumSlots>& noiseGains, const ProcessingSettings& settings, bool linkedPeaks,
                                    const StemHitRenderer& render)
{
    ImportHitMeasures result;
    if (stems.empty() || stems[0].reader == nullptr)
        return result;

    const auto& lead = stems[0];
    const int channels = clampChannels (lead.channels);
    // At 48000 Hz the window starts 2400 samples early, which becomes startSearch. For an attack
    // at sample 1000, s is clamped to 0 and startSearch is 1000.
    const juce::int64 s = std::max<juce::int64> (0, attack - secondsToSamples (sampleRate, 50.0 / 1000.0));
    const juce::int64 e = std::min ({ attack + secondsToSamples (sampleRate, 5.0), nextAttack, lead.length });
    const int k = (int) (e - s);
    if (k <= 0)
        return result;

    juce::AudioBuffer<float> raw (channels, k);
    readStemWindow (lead, raw, channels, s, k);
    const int startSearch = (int) (attack - s);

    if (render)
        result.processedPeak = render (raw, startSearch, settings, noiseGains, result.processedLength);

    const int r = juce::jlimit (0, k - 1, startSearch);
    // The three spans are cut at k, so a close next hit shortens them and the means below divide
    // by the real sample counts.
    const int end10 = (int) std::min<juce::int64> (r + secondsToSamples (sampleRate, 0.01), k);
    const int end50 = (int) std::min<juce::int64> (r + secondsToSamples (sampleRate, 0.05), k);
    const int end80 = (int) std::min<juce::int64> (r + secondsToSamples (sampleRate, 0.08), k);
    const double noise = (double) noiseGains[0];

    double squares10 = 0.0, squares50 = 0.0, mass = 0.0;
    juce::int64 count10 = 0, count50 = 0;
    float rawPeak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = raw.getReadPointer (c);
        for (int i = r; i < end80; ++i)
        {
            // mass adds up what exceeds the lead's noise gain: 0.3 against 0.01 contributes 0.29,
            // and a sample under the noise contributes nothing. It is a sum over time, not a mean,
            // so attackMassDb can rise above 0.
            const double v = (double) x[i];
            rawPeak = std::max (rawPeak, std::abs (x[i]));
            mass += std::max (std::abs (v) - noise, 0.0);
            if (i < end10)
            {
                squares10 += v * v;
                ++count10;
            }
            if (i < end50)
            {
                squares50 += v * v;
                ++count50;
            }
        }
    }

    const double rms10 = count10 > 0 ? std::sqrt (squares10 / (double) count10) : 0.0;
    const double rms50 = count50 > 0 ? std::sqrt (squares50 / (double) count50) : 0.0;
    result.rawPeak = rawPeak;
    // The weights add up to 1. Levels of -20 dB for rms10, -6 dB for the peak and -26 dB for rms50
    // give -6 - 3.3 - 3.9 = -13.2 dB, a level of about 0.219. The -100 floor maps to 0.
    const float dynamics = 0.3f * analysisDb (rms10) + 0.55f * analysisDb (rawPeak) + 0.15f * analysisDb (rms50);
    result.dynamicsLevel = dynamics > -100.0f ? (float) std::pow (10.0, dynamics / 20.0) : 0.0f;

    result.linkedPeak = result.processedPeak;
    if (linkedPeaks && render)
    {
        for (size_t i = 1; i < stems.size() && i < (size_t) kNumSlots; ++i)
        {
            const auto& stem = stems[i];
            const juce::int64 available = std::min<juce::int64> (k, stem.length - s);
            if (available <= 0 || stem.reader == nullptr)
                continue;

            const int stemChannels = clampChannels (stem.channels);
            juce::AudioBuffer<float> window (stemChannels, k);
            // A stem that ends inside the window leaves zeros after its last sample, so the
            // renderer gets the same length and start position as for the lead.
            window.clear();
            readStemWindow (stem, window, stemChannels, s, (int) available);

            // The renderer treats its input as slot 0, so the stem's own slot settings and noise
            // gain are moved there in copies. The length goes into a throwaway, and
            // processedLength remains the lead's.
            ProcessingSettings stemSettings = settings;
            stemSettings.slots[0] = settings.slots[i];
            std::array<float, kNumSlots> stemNoise;
            stemNoise.fill (0.0001f);
            stemNoise[0] = noiseGains[i];

            juce::int64 ignoredLength = 0;
            result.linkedPeak = std::max (result.linkedPeak, render (window, startSearch, stemSettings, stemNoise, ignoredLength));
        }
    }

    result.attackMassDb = analysisDb (mass / channels);
    return result;
}

StemOverview buildStemOverview (const juce::File& file, juce::AudioFormatReader& reader, int channels)
{
    channels = clampChannels (channels);
    StemOverview overview;
    const juce::int64 length = reader.lengthInSamples;
    overview.durationSeconds = reader.sampleRate > 0.0 ? (double) length / reader.sampleRate : 0.0;
    // 3 s gives 6000 buckets and 0.1 s gives the minimum of 1024; beyond about 524 s the count
    // stays at 1048576.
    const int buckets = (int) juce::jlimit<double> (1024.0, 1048576.0, std::ceil (overview.durationSeconds * 2000.0));

    overview.minima.assign ((size_t) buckets, FLT_MAX);
    overview.maxima.assign ((size_t) buckets, -FLT_MAX);
    std::vector<char> reached ((size_t) buckets, 0);
    float largest = 0.0f;

    juce::AudioBuffer<float> block (channels, kStemBlockSamples);
    const juce::int64 divisor = std::max<juce::int64> (length, 1);
    for (juce::int64 position = 0; position < length; position += kStemBlockSamples)
    {
        const int count = (int) std::min<juce::int64> (kStemBlockSamples, length - position);
        readStemSamples (reader, block, channels, position, count);
        for (int i = 0; i < count; ++i)
        {
            float m = block.getSample (0, i);
            if (channels > 1)
                m = (m + block.getSample (1, i)) / 2.0f;
            // One second at 48000 Hz has 2000 buckets of 24 samples: sample 24000 goes to bucket
            // 1000 and the last, 47999, to 1999.
            const juce::int64 b = juce::jlimit<juce::int64> (0, buckets - 1, (position + i) * buckets / divisor);
            overview.minima[(size_t) b] = std::min (overview.minima[(size_t) b], m);
            overview.maxima[(size_t) b] = std::max (overview.maxima[(size_t) b], m);
            reached[(size_t) b] = 1;
            largest = std::max (largest, std::abs (m));
        }
    }

    // Brings the largest magnitude of the mono mix to full scale. A practically silent stem keeps
    // its values, since dividing by a peak of 0 would turn the buckets into NaN.
    const float scale = largest > 1e-9f ? 1.0f / largest : 1.0f;
    for (size_t b = 0; b < (size_t) buckets; ++b)
    {
        // A bucket no sample reached (stems shorter than the bucket count) draws as silence.
        if (! reached[b] || ! std::isfinite (overview.minima[b]) || ! std::isfinite (overview.maxima[b]))
        {
            overview.minima[b] = overview.maxima[b] = 0.0f;
            continue;
        }
        overview.minima[b] *= scale;
        overview.maxima[b] *= scale;
    }

    overview.name = file.getFileNameWithoutExtension();
    overview.channelCount = channels;
    overview.valid = true;
    return overview;
}
