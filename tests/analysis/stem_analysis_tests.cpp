/*
 * Runs the stages of stem analysis on short WAV files it writes itself, from the noise floor to
 * the drawn overview. The stages form a chain: the measured noise sets the threshold and the rearm
 * level, these yield rough hit candidates, and refinement turns the candidates into exact attack
 * positions. writeAndOpen sends each buffer through a real file and reader, so the reading code
 * takes part too. All audio is at 48000 Hz, and the sample counts expected in the tests depend on
 * that rate.
 */
#include "analysis/StemAnalysis.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vorel::test;

namespace
{
constexpr double rate = 48000.0;

struct OpenStem
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 1;
    juce::int64 length = 0;
};

// A file that no format can read gives a null reader, one channel and length 0. Otherwise the
// channel count is held to 1 or 2.
OpenStem openStem (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    OpenStem stem;
    stem.reader.reset (formats.createReaderFor (file));
    if (stem.reader != nullptr)
    {
        stem.channels = juce::jlimit (1, 2, (int) stem.reader->numChannels);
        stem.length = stem.reader->lengthInSamples;
    }
    return stem;
}

// The write is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. With 32 bits the file holds floats, which keeps very small and exact levels intact.
OpenStem writeAndOpen (const juce::String& name, const juce::AudioBuffer<float>& audio, int bits = 24)
{
    const auto file = freshFolder ("stem_analysis").getChildFile (name + ".wav");
    EXPECT_TRUE (writeAudioFile (file, audio, rate, bits));
    return openStem (file);
}

juce::AudioBuffer<float> sessionAudio (const std::vector<DrumHit>& hits, float noiseDb, double seconds, int channels = 1)
{
    StemSession session;
    session.sampleRate = rate;
    session.lengthSeconds = seconds;
    session.hits = hits;
    StemSpec spec;
    spec.channels = channels;
    spec.noiseFloorDb = noiseDb;
    return renderStem (session, spec);
}

DrumHit hitAt (double seconds, float peakDb)
{
    DrumHit hit;
    hit.start = (int) std::lround (seconds * rate);
    hit.peak = juce::Decibels::decibelsToGain (peakDb);
    hit.decayMs = 40.0;
    hit.lengthMs = 400.0;
    return hit;
}

// Stand-in for the processing chain: the peak of the window from the search start, whole length.
float windowPeakRenderer (const juce::AudioBuffer<float>& raw, int startSearch, const ProcessingSettings&, const std::array<float, kNumSlots>&,
                          juce::int64& length)
{
    // Reporting the raw length and peak unchanged lets the tests work out processedLength and
    // processedPeak by hand.
    length = raw.getNumSamples();
    float peak = 0.0f;
    for (int c = 0; c < raw.getNumChannels(); ++c)
        for (int i = std::max (0, startSearch); i < raw.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (raw.getSample (c, i)));
    return peak;
}

struct ProgressLog
{
    std::vector<std::pair<float, juce::String>> reports;
    ImportProgress callback()
    {
        return [this] (float f, const juce::String& t) { reports.emplace_back (f, t); };
    }
};
} // namespace

TEST (StemNoise, MeasuresTheQuietWindowsAndClampsTheirLevel)
{
    struct Case
    {
        const char* name;
        float noiseDb;
        double seconds;
        float expectedDb;
        float tolerance;
    };
    // The level is held between -96 and -6 dBFS: silence reads as -96 and noise at 0 dB as -6.
    // Those two cases allow only 0.01 dB because their result is a fixed limit, not a measurement.
    const Case cases[] = {
        { "noise at -60 dBFS", -60.0f, 2.0, -60.0f, 0.5f },
        { "digital silence", -400.0f, 1.0, -96.0f, 0.01f },
        { "louder than -6 dBFS", 0.0f, 1.0, -6.0f, 0.01f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = sessionAudio ({}, c.noiseDb, c.seconds);
        const auto stem = writeAndOpen ("noise", audio, 32);
        const auto noise = analyzeNoise (rate, *stem.reader, 1, 0, 1, {});
        EXPECT_NEAR (juce::Decibels::gainToDecibels (noise.noiseRms, -200.0f), c.expectedDb, c.tolerance);
        EXPECT_GE (noise.noisePeak, noise.noiseRms);
    }
}

TEST (StemNoise, HitsDoNotRaiseTheFloorAndShortStemsKeepTheStartValues)
{
    std::vector<DrumHit> hits;
    for (int k = 0; k < 6; ++k)
        hits.push_back (hitAt (0.5 + k * 0.8, -6.0f));
    const auto stem = writeAndOpen ("hits", sessionAudio (hits, -70.0f, 6.0));
    ProgressLog log;
    const auto noise = analyzeNoise (rate, *stem.reader, 1, 1, 3, log.callback());
    EXPECT_NEAR (juce::Decibels::gainToDecibels (noise.noiseRms), -70.0f, 1.0f);

    ASSERT_FALSE (log.reports.empty());
    for (size_t i = 1; i < log.reports.size(); ++i)
        EXPECT_GE (log.reports[i].first, log.reports[i - 1].first);
    // The stem index counts from 0, so index 1 of 3 ends at (1 + 1) / 3 of the noise stage, which
    // spans 0.05 to 0.30: 0.05 + 0.1667 = 0.2167.
    EXPECT_NEAR (log.reports.back().first, 0.05f + 0.25f * 2.0f / 3.0f, 1e-6f);
    EXPECT_EQ (log.reports.back().second, "ANALYZING NOISE 2/3");

    // Fewer than a quarter of a 50 ms window: no window at all.
    juce::AudioBuffer<float> tiny (1, 500);
    tiny.clear();
    // A window is 2400 samples and a quarter of it 600, so 500 samples fall short. The peak of 0.5
    // would raise the result if it were measured; instead both values stay at 0.0001.
    tiny.setSample (0, 10, 0.5f);
    const auto shortStem = writeAndOpen ("tiny", tiny);
    const auto none = analyzeNoise (rate, *shortStem.reader, 1, 0, 1, {});
    EXPECT_EQ (none.noiseRms, 0.0001f);
    EXPECT_EQ (none.noisePeak, 0.0001f);
}

TEST (StemLeadCheck, RefusesSilenceAndSignalsAtTheNoiseFloor)
{
    juce::AudioBuffer<float> silent (1, 48000);
    silent.clear();
    auto stem = writeAndOpen ("silent", silent);
    EXPECT_EQ (checkLeadStem (*stem.reader, 1, stem.length, {}, {}).failure, "No detectable audio in lead stem");

    juce::AudioBuffer<float> faint (1, 48000);
    faint.clear();
    // This peak is only 2.5 times the noise of 0.0008, about 8 dB above it. The same file passes
    // further down with quieter noise, so the distance to the noise decides, not the level alone.
    faint.setSample (0, 1000, 0.002f);
    stem = writeAndOpen ("faint", faint, 32);
    StemNoise noisy;
    noisy.noiseRms = 0.0008f;
    noisy.noisePeak = 0.0008f;
    EXPECT_EQ (checkLeadStem (*stem.reader, 1, stem.length, noisy, {}).failure, "Lead stem signal is too close to its noise floor");

    StemNoise quiet;
    quiet.noiseRms = 0.0001f;
    quiet.noisePeak = 0.0002f;
    const auto ok = checkLeadStem (*stem.reader, 1, stem.length, quiet, {});
    EXPECT_TRUE (ok.failure.isEmpty());
    EXPECT_FLOAT_EQ (ok.threshold, 0.001f); // floor of the threshold
    // The factor 10^0.3 is about 2, or 6 dB over the noise. That gives 0.0002, which loses to
    // 0.0005, half the threshold.
    EXPECT_FLOAT_EQ (ok.rearmLevel, std::max (0.0001f * std::pow (10.0f, 0.3f), 0.0005f));
}

TEST (StemCandidates, NeedAHundredMillisecondsOfQuietToRearm)
{
    // The third hit comes 80 ms after the second, less than the 100 ms of quiet needed, so it
    // yields no candidate although it is louder. That is why expectedStarts leaves out index 2.
    std::vector<DrumHit> hits { hitAt (0.5, -6.0f), hitAt (1.5, -12.0f), hitAt (1.58, -6.0f), hitAt (2.5, -18.0f) };
    // A floor well below half the threshold, so the quiet run before each attack is unbroken.
    const auto stem = writeAndOpen ("candidates", sessionAudio (hits, -80.0f, 3.5));
    const StemNoise noise = analyzeNoise (rate, *stem.reader, 1, 0, 1, {});
    const auto check = checkLeadStem (*stem.reader, 1, stem.length, noise, {});
    ASSERT_TRUE (check.failure.isEmpty());

    ProgressLog log;
    const auto candidates = detectHitCandidates (*stem.reader, 1, stem.length, rate, check.threshold, check.rearmLevel, 0.36f, 0.47f,
                                                 "ANALYZING STRUCTURE", log.callback());
    // The hit 80 ms after another continues it.
    ASSERT_EQ (candidates.size(), 3u);
    const int expectedStarts[] = { hits[0].start, hits[1].start, hits[3].start };
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_LE (candidates[k], expectedStarts[k] + 2);
        EXPECT_GE (candidates[k], expectedStarts[k] - 240); // the start of the 5 ms window that crossed
    }
    EXPECT_FLOAT_EQ (log.reports.back().first, 0.47f);

    const auto attacks = refineAttacks (candidates, *stem.reader, 1, stem.length, rate, check.threshold, noise.noiseRms, 0.47f, 0.48f,
                                        "REFINING ATTACKS", log.callback());
    ASSERT_EQ (attacks.size(), 3u);
    // A candidate may lie up to 240 samples early, yet refinement has to land on the hit's exact
    // start.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ (attacks[k], expectedStarts[k]) << k;
    EXPECT_FLOAT_EQ (log.reports.back().first, 0.48f);
    EXPECT_EQ (log.reports.back().second, "REFINING ATTACKS");
}

TEST (StemCandidates, StopAt145)
{
    std::vector<DrumHit> hits;
    for (int k = 0; k < 150; ++k)
    {
        // Each hit fills 100 ms of its 250 ms slot, which leaves 150 ms of quiet to rearm. The
        // last one starts at 0.1 + 0.25 * 149 = 37.35 s, inside the 38 s stem, so it is the limit
        // that brings 150 hits down to 145.
        auto hit = hitAt (0.1 + 0.25 * k, -10.0f);
        hit.decayMs = 10.0;
        hit.lengthMs = 100.0;
        hits.push_back (hit);
    }
    const auto stem = writeAndOpen ("many", sessionAudio (hits, -80.0f, 38.0));
    const auto candidates = detectHitCandidates (*stem.reader, 1, stem.length, rate, 0.01f, 0.003f, 0.36f, 0.47f, "ANALYZING STRUCTURE", {});
    EXPECT_EQ (candidates.size(), 145u);
}

TEST (StemAttacks, RefinementDropsAndMergesCandidates)
{
    juce::AudioBuffer<float> audio (1, 48000);
    audio.clear();
    // A burst at 10000 preceded by silence; nothing loud near 30000.
    for (int i = 10000; i < 10400; ++i)
        audio.setSample (0, i, 0.5f);
    audio.setSample (0, 30000, 0.0005f);
    const auto stem = writeAndOpen ("bursts", audio, 32);

    const std::vector<juce::int64> candidates { 9900, 9950, 29990 };
    const auto attacks = refineAttacks (candidates, *stem.reader, 1, stem.length, rate, 0.01f, 0.0001f, 0.0f, 1.0f, "R", {});
    // 9900 and 9950 refine to the same attack; 29990 never reaches the threshold.
    ASSERT_EQ (attacks.size(), 1u);
    EXPECT_EQ (attacks[0], 10000);

    // No quiet run before the crossing inside the window: the attack is the crossing itself.
    juce::AudioBuffer<float> loud (1, 48000);
    // The bed of 0.004 stays below the threshold of 0.01 but is four times the noise of 0.001, too
    // loud to count as quiet.
    for (int i = 0; i < 48000; ++i)
        loud.setSample (0, i, i < 20000 ? 0.004f : 0.5f);
    const auto loudStem = writeAndOpen ("loudbed", loud, 32);
    const auto crossing = refineAttacks ({ 19990 }, *loudStem.reader, 1, loudStem.length, rate, 0.01f, 0.001f, 0.0f, 1.0f, "R", {});
    ASSERT_EQ (crossing.size(), 1u);
    EXPECT_EQ (crossing[0], 20000);
    EXPECT_TRUE (refineAttacks ({}, *loudStem.reader, 1, loudStem.length, rate, 0.01f, 0.001f, 0.0f, 1.0f, "R", {}).empty());
}

TEST (StemMeasures, WeighTheAttackAndLinkEveryStem)
{
    // 0.5 on the lead from sample 4800 for 10 ms, then 0.25 for 70 ms; the second stem peaks higher.
    juce::AudioBuffer<float> lead (1, 48000), other (2, 30000);
    lead.clear();
    other.clear();
    for (int i = 4800; i < 4800 + 480; ++i)
        lead.setSample (0, i, 0.5f);
    for (int i = 4800 + 480; i < 4800 + 3840; ++i)
        lead.setSample (0, i, 0.25f);
    for (int i = 4800; i < 5000; ++i)
        other.setSample (1, i, 0.9f);

    const auto leadStem = writeAndOpen ("lead", lead, 32);
    const auto otherStem = writeAndOpen ("other", other, 32);
    const std::vector<StemInput> stems { { leadStem.reader.get(), 1, leadStem.length }, { otherStem.reader.get(), 2, otherStem.length } };
    std::array<float, kNumSlots> noise;
    noise.fill (0.0001f);
    // The lead's noise in slot 0 is set high, so that taking it off each sample shows clearly in
    // attackMassDb.
    noise[0] = 0.05f;

    const auto alone = measureImportHit (4800, 48000, { stems[0] }, rate, noise, {}, true, windowPeakRenderer);
    EXPECT_FLOAT_EQ (alone.rawPeak, 0.5f);
    EXPECT_FLOAT_EQ (alone.processedPeak, 0.5f);
    EXPECT_FLOAT_EQ (alone.linkedPeak, 0.5f);
    // The window starts 2400 samples, or 50 ms, before the attack and here runs to the second
    // argument.
    EXPECT_EQ (alone.processedLength, 48000 - 2400);

    // The first 50 ms hold 480 samples at 0.5 and 1920 at 0.25: (120 + 120) / 2400 = 0.1, an RMS
    // of 0.316 or -10 dB. The weights add up to 1, and the level comes to 0.85 * -6.02 - 1.5 =
    // -6.62 dB.
    const double rms50 = std::sqrt ((480 * 0.25 + 1920 * 0.0625) / 2400.0);
    const double expectedDb = 0.3 * 20.0 * std::log10 (0.5) + 0.55 * 20.0 * std::log10 (0.5) + 0.15 * 20.0 * std::log10 (rms50);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (alone.dynamicsLevel), expectedDb, 1e-3);
    // The mass adds up what rises above the noise over 80 ms: 480 * 0.45 + 3360 * 0.2 = 216 + 672
    // = 888, or 58.97 dB.
    const double mass = 480 * (0.5 - 0.05) + 3360 * (0.25 - 0.05);
    EXPECT_NEAR (alone.attackMassDb, 20.0 * std::log10 (mass), 1e-3);

    const auto linked = measureImportHit (4800, 48000, stems, rate, noise, {}, true, windowPeakRenderer);
    // Linking takes the highest peak among the stems, 0.9 from the second channel of the other
    // stem, while processedPeak stays the lead's own.
    EXPECT_FLOAT_EQ (linked.linkedPeak, 0.9f);
    EXPECT_FLOAT_EQ (linked.processedPeak, 0.5f);
    const auto unlinked = measureImportHit (4800, 48000, stems, rate, noise, {}, false, windowPeakRenderer);
    EXPECT_FLOAT_EQ (unlinked.linkedPeak, 0.5f);

    // The next attack cuts the window.
    const auto cut = measureImportHit (4800, 5000, { stems[0] }, rate, noise, {}, false, windowPeakRenderer);
    EXPECT_EQ (cut.processedLength, 5000 - 2400);
}

TEST (StemOverviewBuild, ScalesToTheLoudestMonoSample)
{
    juce::AudioBuffer<float> stereo (2, 96000);
    stereo.clear();
    stereo.setSample (0, 48000, 0.4f);
    stereo.setSample (1, 48000, 0.2f);  // mono 0.3
    stereo.setSample (0, 60000, -0.6f); // mono -0.3
    const auto stem = writeAndOpen ("Overhead L", stereo, 32);
    // Nothing is written to this path: the overview takes its name from the path and its audio
    // from the reader.
    const auto file = freshFolder ("overview_name").getChildFile ("Overhead L.wav");
    const auto overview = buildStemOverview (file, *stem.reader, 2);
    EXPECT_TRUE (overview.valid);
    EXPECT_EQ (overview.name, "Overhead L");
    EXPECT_EQ (overview.channelCount, 2);
    EXPECT_DOUBLE_EQ (overview.durationSeconds, 2.0);
    ASSERT_EQ (overview.minima.size(), 4000u);
    ASSERT_EQ (overview.maxima.size(), 4000u);
    // 96000 samples in 4000 buckets make 24 each, so sample 48000 falls in bucket 2000 and sample
    // 60000 in bucket 2500. Both mono peaks have the size 0.3, and dividing by it takes them to 1
    // and -1.
    EXPECT_FLOAT_EQ (overview.maxima[2000], 1.0f);
    EXPECT_FLOAT_EQ (overview.minima[2500], -1.0f);
    EXPECT_FLOAT_EQ (overview.minima[10], 0.0f);

    // Silence keeps its unscaled values; short stems still get 1024 buckets.
    juce::AudioBuffer<float> silent (1, 100);
    silent.clear();
    const auto silentStem = writeAndOpen ("silent", silent);
    const auto flat = buildStemOverview (file, *silentStem.reader, 1);
    ASSERT_EQ (flat.minima.size(), 1024u);
    for (size_t b = 0; b < flat.minima.size(); ++b)
    {
        ASSERT_EQ (flat.minima[b], 0.0f);
        ASSERT_EQ (flat.maxima[b], 0.0f);
    }
}

TEST (StemReading, NonFiniteSamplesReadAsSilence)
{
    juce::AudioBuffer<float> audio (1, 1000);
    audio.clear();
    audio.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (0, 20, std::numeric_limits<float>::infinity());
    audio.setSample (0, 30, 0.5f);
    const auto stem = writeAndOpen ("nan", audio, 32);
    ASSERT_NE (stem.reader, nullptr);
    // NaN and infinity survive only in a float file; with integer samples the checks below would
    // prove nothing.
    ASSERT_TRUE (stem.reader->usesFloatingPointData);

    juce::AudioBuffer<float> buffer (1, 1000);
    ASSERT_TRUE (readStemSamples (*stem.reader, buffer, 1, 0, 1000));
    EXPECT_EQ (buffer.getSample (0, 10), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 20), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 30), 0.5f);

    const auto noise = analyzeNoise (rate, *stem.reader, 1, 0, 1, {});
    EXPECT_TRUE (std::isfinite (noise.noiseRms));
    const auto overview = buildStemOverview (juce::File ("/x/nan.wav"), *stem.reader, 1);
    // With the non-finite samples read as 0, the loudest sample is 0.5 and scales to 1.
    EXPECT_FLOAT_EQ (*std::max_element (overview.maxima.begin(), overview.maxima.end()), 1.0f);
}
