/*
 * Checks the processing chain on small takes whose results can be worked out by hand. The helpers
 * build routing, noise gains, block signals and settings; most tests pass these to
 * renderProcessedSample, which returns the processed audio and fills a RenderResult. A known start
 * of -1 asks for detection, while a start inside the take is used as given. Detected starts count
 * from the beginning of the take, but slot ends count from the processed start, which is the
 * detected start plus the signed offset. The last test recomputes start and end with its own
 * loops.
 */
#include "analysis/ProcessingChain.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorel::chain;

namespace
{
// Slot s gets channel s; the remaining slots are marked unused with start -1 and count 0. The lead
// is slot 0 on channel 0 even for a count of 0, which a later test uses to get a routing without
// any slot channels.
CaptureRouting monoSlots (int count)
{
    CaptureRouting r;
    r.slotChannelStarts.fill (-1);
    r.slotChannelCounts.fill (0);
    for (int s = 0; s < count; ++s)
    {
        r.slotChannelStarts[(size_t) s] = s;
        r.slotChannelCounts[(size_t) s] = 1;
    }
    r.totalChannels = count;
    r.leadSlot = 0;
    r.leadChannelStart = 0;
    r.leadChannelCount = 1;
    return r;
}

// The gains are linear, not decibels: the 0.0001 used in most tests is -80 dB.
std::array<float, kNumSlots> gainsOf (float gain)
{
    std::array<float, kNumSlots> g {};
    g.fill (gain);
    return g;
}

// A buffer of silence with a constant block of `level` on every channel in [from, to).
juce::AudioBuffer<float> blockTake (int channels, int length, int from, int to, float level)
{
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    // With from equal to to nothing is written, which is how the tests make a silent take.
    for (int c = 0; c < channels; ++c)
        for (int i = from; i < juce::jmin (to, length); ++i)
            b.setSample (c, i, level);
    return b;
}

// Gives each slot the same fixed end and fade. The default offset of 0 replaces the -5 ms that
// ProcessingSettings starts with, so the processed start equals the detected one unless a test
// asks otherwise.
ProcessingSettings manualTails (int endMs, int fadeMs = 10, int offsetMs = 0)
{
    ProcessingSettings s;
    s.sampleStartOffsetMs = offsetMs;
    for (auto& t : s.slots)
    {
        t.tailManual = true;
        t.tailEndMs = endMs;
        t.fadeOutMs = fadeMs;
    }
    return s;
}
} // namespace

// The block of 0.5 starts at sample 1000. From its first crossing of the threshold the search
// walks back to the nearest run of 24 quiet samples (0.5 ms) and returns the sample after that
// run.
TEST (ProcessingChain, StartDetectionFindsTheSampleAfterTheLastQuietRun)
{
    const auto routing = monoSlots (1);
    const double rate = 48000.0; // quiet run 24 samples
    struct Case
    {
        const char* name;
        int preStart, preEnd; // a low-level lead-in below the threshold
        float preLevel;
        int searchFrom;
        bool noiseless;
        int expected;
    };
    // With a noise gain of 0.0001 the quiet level is about 0.0002, or 6 dB above it. A lead-in of
    // 0.002 is therefore not quiet and pulls the start back, while one of 0.0001 is. If no quiet
    // run is found, the start is sample 0.
    const Case cases[] = {
        { "clean step", 0, 0, 0.0f, 0, false, 1000 },
        { "lead-in above the quiet level", 990, 1000, 0.002f, 0, false, 990 },
        { "lead-in below the quiet level", 990, 1000, 0.0001f, 0, false, 1000 },
        { "lead-in with a gap shorter than the run", 950, 1000, 0.002f, 0, false, 950 },
        { "noise right up to the take start", 0, 1000, 0.002f, 0, false, 0 },
    };
    for (const auto& c : cases)
    {
        auto take = blockTake (1, 4000, 1000, 1100, 0.5f);
        for (int i = c.preStart; i < c.preEnd; ++i)
            take.setSample (0, i, c.preLevel);
        // Samples 960 to 979 are silent, but 20 samples are fewer than the 24 needed, so the walk
        // passes over them to 950. The case is picked by its name, so the text here must match the
        // table.
        if (std::string (c.name) == "lead-in with a gap shorter than the run")
            for (int i = 960; i < 960 + 20; ++i)
                take.setSample (0, i, 0.0f);
        EXPECT_EQ (detectSampleStart (take, 4000, c.searchFrom, routing, rate, 0.0001f, c.noiseless), c.expected) << c.name;
    }

    auto silent = blockTake (1, 4000, 0, 0, 0.0f);
    EXPECT_EQ (detectSampleStart (silent, 4000, 0, routing, rate, 0.0001f, false), -1);
    auto faint = blockTake (1, 4000, 1000, 1100, 0.001f); // below the absolute floor 0.0018
    EXPECT_EQ (detectSampleStart (faint, 4000, 0, routing, rate, 0.0001f, false), -1);
    // With the noiseless flag set, the absolute floor no longer hides the same faint block.
    EXPECT_EQ (detectSampleStart (faint, 4000, 0, routing, rate, 0.0000001f, true), 1000);
    auto step = blockTake (1, 4000, 1000, 1100, 0.5f);
    EXPECT_EQ (detectSampleStart (step, 4000, 2000, routing, rate, 0.0001f, false), -1) << "no crossing after the search start";
    auto twoHits = blockTake (1, 4000, 1000, 1100, 0.5f);
    for (int i = 3000; i < 3100; ++i)
        twoHits.setSample (0, i, 0.5f);
    EXPECT_EQ (detectSampleStart (twoHits, 4000, 2000, routing, rate, 0.0001f, false), 3000);
    // Sample 1050 lies inside the first block and so counts as a crossing at once; the walk back
    // then reaches the block's start.
    EXPECT_EQ (detectSampleStart (twoHits, 4000, 1050, routing, rate, 0.0001f, false), 1000)
        << "the walk back may pass the search start";
    EXPECT_EQ (detectSampleStart (step, 900, 0, routing, rate, 0.0001f, false), -1) << "the counted length ends before the hit";
    // A negative length is treated as nothing to search.
    EXPECT_EQ (detectSampleStart (step, -5, 0, routing, rate, 0.0001f, false), -1);
}

// Covers the sources of a slot's noise gain and their limits. A learned level is held between -96
// and -30 dB and a manual one between -96 and -10 dB, while unusable values fall back to a gain of
// 0.000001.
TEST (ProcessingChain, NoiseFloorGainRules)
{
    NoiseFloorSources sources;
    sources.noiseFloorDb.fill (-20.0f);
    ProcessingSettings s;
    EXPECT_NEAR (slotNoiseFloorGain (s, nullptr, sources, 0), std::pow (10.0f, -30.0f / 20.0f), 1e-7f) << "learned -20 dB is used as -30 dB";
    sources.noiseFloorDb[1] = -200.0f;
    EXPECT_NEAR (slotNoiseFloorGain (s, nullptr, sources, 1), std::pow (10.0f, -96.0f / 20.0f), 1e-9f);
    sources.noiseFloorDb[2] = std::nanf ("");
    EXPECT_FLOAT_EQ (slotNoiseFloorGain (s, nullptr, sources, 2), 0.000001f);

    // Gains handed in by the caller are linear and used as they are. Zero and NaN are replaced,
    // which keeps a level divided by the gain finite.
    const float given[kNumSlots] = { 0.5f, 0.0f, std::nanf (""), 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_FLOAT_EQ (slotNoiseFloorGain (s, given, sources, 0), 0.5f);
    EXPECT_FLOAT_EQ (slotNoiseFloorGain (s, given, sources, 1), 0.000001f);
    EXPECT_FLOAT_EQ (slotNoiseFloorGain (s, given, sources, 2), 0.000001f);

    // Slot 3 still has a learned level of -20 dB, which would give about 0.0316, so the result of
    // 0.002 proves that the instrument's own gain was taken.
    sources.sourceMode = vorel::SourceMode::virtualInstrument;
    sources.slotInstrumentChannelCount[3] = 2;
    sources.instrumentNoiseGain[3] = 0.002f;
    EXPECT_FLOAT_EQ (slotNoiseFloorGain (s, nullptr, sources, 3), 0.002f);

    // The given gains and the instrument gain are both still in place here, so the manual level
    // has to override them. -5 dB is held at -10 dB.
    s.manualNoiseFloorEnabled = true;
    s.manualNoiseFloorDb = -5.0f;
    EXPECT_NEAR (slotNoiseFloorGain (s, given, sources, 3), std::pow (10.0f, -10.0f / 20.0f), 1e-6f) << "manual wins over everything";
    s.manualNoiseFloorDb = -120.0f;
    EXPECT_NEAR (slotNoiseFloorGain (s, nullptr, sources, 0), std::pow (10.0f, -96.0f / 20.0f), 1e-9f);
}

TEST (ProcessingChain, StartOffsetRoundsHalvesToEvenAndClamps)
{
    struct Case
    {
        double rate;
        int offsetMs, start, expectedOffset;
    };
    // 5 ms at 44100 Hz is 220.5 samples: halves go to even (220), not away from zero (221).
    const Case cases[] = { { 44100.0, -5, 2000, -220 }, { 48000.0, -5, 2000, -240 }, { 44100.0, 20, 2000, 882 },
                           { 48000.0, -50, 1000, -1000 } /* clamped to sample 0 */ };
    // The known start is passed in, so detection plays no part and the offset alone is tested. In
    // the last case -50 ms would be 2400 samples, but only 1000 lie before the start.
    for (const auto& c : cases)
    {
        auto take = blockTake (1, 20000, c.start, 20000, 0.5f);
        RenderResult r;
        auto out = renderProcessedSample (take, 20000, 0, monoSlots (1), c.rate, manualTails (100, 10, c.offsetMs),
                                          gainsOf (0.0001f), false, false, c.start, r);
        EXPECT_EQ (r.sourceZeroStartSample, c.start);
        EXPECT_EQ (r.appliedOffsetSamples, c.expectedOffset) << c.rate << " " << c.offsetMs;
    }

    // An offset beyond the end clamps to the last sample: every slot is one sample long.
    auto take = blockTake (2, 1000, 995, 1000, 0.5f);
    RenderResult r;
    // 20 ms is 960 samples, yet from the start at 995 only four steps lead to the last sample,
    // 999. The manual end of 100 ms lies far beyond it, so one sample remains.
    auto out = renderProcessedSample (take, 1000, 0, monoSlots (2), 48000.0, manualTails (100, 10, 20),
                                      gainsOf (0.0001f), false, false, 995, r);
    EXPECT_EQ (r.appliedOffsetSamples, 4);
    EXPECT_EQ (r.slotAppliedEndSamples[0], 1);
    EXPECT_EQ (r.slotAppliedEndSamples[1], 1);
    EXPECT_EQ (out.getNumSamples(), 1);
}

TEST (ProcessingChain, ManualEndsCountFromTheDetectedStart)
{
    const double rate = 48000.0;
    auto take = blockTake (2, 100000, 4800, 100000, 0.5f);
    // Processing starts at 4800 - 240 = 4560. The ends are placed from 4800, not from there, so an
    // earlier processed start lengthens the slots by 240 samples instead of moving their ends.
    auto settings = manualTails (1000, 150, -5);
    settings.slots[1].tailEndMs = 300;
    RenderResult r;
    auto out = renderProcessedSample (take, 100000, 0, monoSlots (2), rate, settings, gainsOf (0.0001f), false, false, -1, r);
    EXPECT_EQ (r.sourceZeroStartSample, 4800);
    EXPECT_EQ (r.slotAppliedEndSamples[0], 48000 + 240) << "1000 ms from the detected start plus the 5 ms offset";
    EXPECT_EQ (r.slotAppliedEndSamples[1], 14400 + 240);
    // For a manual tail the detected end equals the chosen one, with no pad added.
    EXPECT_EQ (r.slotDetectedEndSamples[0], 48240);
    EXPECT_EQ (r.slotAppliedFadeOutSamples[0], 7200);
    EXPECT_EQ (out.getNumSamples(), 48240) << "as long as the longest slot";
    EXPECT_EQ (out.getNumChannels(), 2);
    // The shorter slot is silence behind its end.
    EXPECT_EQ (out.getMagnitude (1, 14640, 48240 - 14640), 0.0f);
    EXPECT_GT (out.getMagnitude (1, 0, 14640), 0.0f);

    // A manual end beyond the take is cut at the take's end; one before the processed start leaves one sample.
    auto shortTake = blockTake (1, 10000, 1000, 10000, 0.5f);
    // 5000 ms would be 240000 samples, but the take has 9000 left after its start at 1000.
    auto out2 = renderProcessedSample (shortTake, 10000, 0, monoSlots (1), rate, manualTails (5000, 10, 0),
                                       gainsOf (0.0001f), false, false, -1, r);
    EXPECT_EQ (r.slotAppliedEndSamples[0], 9000);
    // The end and the offset are both 20 ms, so the end falls exactly on the processed start; a
    // slot still keeps at least one sample.
    auto out3 = renderProcessedSample (shortTake, 10000, 0, monoSlots (1), rate, manualTails (20, 10, 20),
                                       gainsOf (0.0001f), false, false, -1, r);
    EXPECT_EQ (r.appliedOffsetSamples, 960);
    EXPECT_EQ (r.slotAppliedEndSamples[0], 1);
}

TEST (ProcessingChain, AutomaticEndFollowsTheSlotNoiseFloor)
{
    const double rate = 48000.0;
    auto take = blockTake (2, 48000, 4800, 9600, 0.5f); // 100 ms of signal, then silence
    for (int i = 0; i < 48000; ++i)
        take.setSample (1, i, 0.0f); // slot 1 never rises above its floor
    ProcessingSettings settings; // automatic, offset -5 ms, threshold 6 dB, pad 180 ms
    RenderResult r;
    auto out = renderProcessedSample (take, 48000, 0, monoSlots (2), rate, settings, gainsOf (0.0001f), false, false, -1, r);
    // The processed start, 4560. Slot 0 is thus detected to end at 9600 - 4560 = 5040 and, with
    // the 180 ms pad of 8640 samples, ends at 13680.
    const int b = 4800 - 240;
    // The level is smoothed from the back of the take, so the silence behind the signal does not
    // delay the end. At sample 9599 the ratio to the floor is 5000, which lifts the smoothed value
    // past 6 dB in a single step.
    EXPECT_EQ (r.slotDetectedEndSamples[0], 9600 - b) << "the last sample of the signal ends the slot";
    EXPECT_EQ (r.slotAppliedEndSamples[0], 9600 - b + 8640);
    EXPECT_EQ (r.slotDetectedEndSamples[1], 1);
    EXPECT_EQ (r.slotAppliedEndSamples[1], 1 + 8640) << "one sample after the processed start plus the pad";

    // A noise floor gain near the signal moves the end earlier: 0.5 is less than 6 dB above 0.3.
    auto out2 = renderProcessedSample (take, 48000, 0, monoSlots (1), rate, settings, gainsOf (0.3f), false, false, 4800, r);
    EXPECT_EQ (r.slotDetectedEndSamples[0], 1);

    // Preserving the tail keeps the take to its end.
    auto out3 = renderProcessedSample (take, 48000, 0, monoSlots (1), rate, settings, gainsOf (0.0001f), true, false, -1, r);
    EXPECT_EQ (r.slotAppliedEndSamples[0], 48000 - b);
}

TEST (ProcessingChain, FadeCurves)
{
    // At 1000 Hz a millisecond is a sample: a 5 ms fade covers 5 samples with s = 1, .75, .5, .25, 0.
    struct Case
    {
        int curve;
        float gains[5];
    };
    // With s falling from 1 to 0, curve 0 is s, curve 1 is s * s * (3 - 2 * s) and curve 2 is s *
    // s. For s = 0.75 that gives 0.75, 0.84375 and 0.5625. The unknown curve 7 acts as linear.
    const Case cases[] = { { 0, { 1.0f, 0.75f, 0.5f, 0.25f, 0.0f } },
                           { 1, { 1.0f, 0.84375f, 0.5f, 0.15625f, 0.0f } },
                           { 2, { 1.0f, 0.5625f, 0.25f, 0.0625f, 0.0f } },
                           { 7, { 1.0f, 0.75f, 0.5f, 0.25f, 0.0f } } };
    for (const auto& c : cases)
    {
        auto take = blockTake (1, 200, 0, 200, 1.0f);
        auto settings = manualTails (20, 5, 0);
        settings.slots[0].fadeCurve = c.curve;
        RenderResult r;
        auto out = renderProcessedSample (take, 200, 0, monoSlots (1), 1000.0, settings, gainsOf (0.0001f), false, false, 0, r);
        ASSERT_EQ (out.getNumSamples(), 20);
        EXPECT_EQ (r.slotAppliedFadeOutSamples[0], 5);
        // The slot is 20 samples long, so the fade covers samples 15 to 19 and the 15 before it
        // stay untouched.
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ (out.getSample (0, k), 1.0f);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR (out.getSample (0, 15 + k), c.gains[k], 1e-6f) << "curve " << c.curve << " sample " << k;
    }

    // A fade of 0 ms zeroes only the last sample; one longer than the slot fades all of it.
    auto take = blockTake (1, 200, 0, 200, 1.0f);
    RenderResult r;
    // The fade length is held between one sample and the slot's length. A single sample gets the
    // curve's final value, which is 0.
    auto zeroFade = renderProcessedSample (take, 200, 0, monoSlots (1), 1000.0, manualTails (20, 0, 0), gainsOf (0.0001f),
                                           false, false, 0, r);
    EXPECT_EQ (r.slotAppliedFadeOutSamples[0], 1);
    EXPECT_EQ (zeroFade.getSample (0, 18), 1.0f);
    EXPECT_EQ (zeroFade.getSample (0, 19), 0.0f);
    auto longFade = renderProcessedSample (take, 200, 0, monoSlots (1), 1000.0, manualTails (20, 500, 0),
                                           gainsOf (0.0001f), false, false, 0, r);
    EXPECT_EQ (r.slotAppliedFadeOutSamples[0], 20);
    EXPECT_EQ (longFade.getSample (0, 0), 1.0f);
    // The 500 ms fade is cut to 20 samples, so s = (19 - k) / 19, which is 9 / 19 at sample 10.
    EXPECT_NEAR (longFade.getSample (0, 10), 9.0f / 19.0f, 1e-6f);
}

TEST (ProcessingChain, LeadMeasuresAndUnusableTakes)
{
    // Peak and RMS come from the lead channels after the fade; other slots do not count.
    auto take = blockTake (2, 200, 0, 200, 0.5f);
    // Slot 1 is made louder than the lead, so a peak of 0.9 would show that the wrong channels had
    // been measured.
    for (int i = 0; i < 200; ++i)
        take.setSample (1, i, 0.9f);
    RenderResult r;
    auto out = renderProcessedSample (take, 200, 0, monoSlots (2), 1000.0, manualTails (100, 10, 0), gainsOf (0.0001f),
                                      false, false, 0, r);
    EXPECT_FLOAT_EQ (r.peak, 0.5f);
    double sum = 0.0;
    // Summed over the faded output, whose last 10 of 100 samples ramp down, so the RMS lies below
    // 0.5.
    for (int i = 0; i < 100; ++i)
        sum += (double) out.getSample (0, i) * out.getSample (0, i);
    EXPECT_NEAR (r.rms, std::sqrt (sum / 100.0), 1e-6);

    // A lead slot without channels is measured on channel 0.
    auto routing = monoSlots (2);
    routing.leadChannelStart = -1;
    routing.leadChannelCount = 0;
    renderProcessedSample (take, 200, 0, routing, 1000.0, manualTails (100, 10, 0), gainsOf (0.0001f), false, false, 0, r);
    EXPECT_FLOAT_EQ (r.peak, 0.5f);

    // Polarity and gains are not part of the chain: the processed sample holds the raw values.
    EXPECT_EQ (out.getSample (1, 3), 0.9f);

    juce::AudioBuffer<float> empty;
    EXPECT_EQ (renderProcessedSample (empty, 100, 0, monoSlots (1), 1000.0, {}, gainsOf (0.0001f), false, false, -1, r)
                   .getNumChannels(),
               0);
    // Without a detectable start the render returns no samples. r held a peak of 0.5 from an
    // earlier render, so the zero below shows that unusable takes clear it.
    auto silent = blockTake (1, 200, 0, 0, 0.0f);
    EXPECT_EQ (renderProcessedSample (silent, 200, 0, monoSlots (1), 1000.0, {}, gainsOf (0.0001f), false, false, -1, r)
                   .getNumSamples(),
               0);
    EXPECT_EQ (r.peak, 0.0f);
    CaptureRouting none = monoSlots (0);
    // The take and its known start are both usable here; the result is empty because no slot has a
    // channel.
    EXPECT_EQ (renderProcessedSample (take, 200, 0, none, 1000.0, {}, gainsOf (0.0001f), false, false, 0, r).getNumSamples(), 0);

    // A known start outside the counted length is ignored and detected again.
    auto late = blockTake (1, 2000, 700, 2000, 0.5f);
    // 5000 lies outside the 2000 counted samples, so the start comes from detection instead.
    renderProcessedSample (late, 2000, 0, monoSlots (1), 48000.0, manualTails (10, 10, 0), gainsOf (0.0001f), false, false,
                           5000, r);
    EXPECT_EQ (r.sourceZeroStartSample, 700);
}

TEST (ProcessingChain, SyntheticDrumHitOnANoiseFloor)
{
    const double rate = 48000.0;
    const int length = 48000;
    juce::AudioBuffer<float> take (1, length);
    take.clear();
    vorel::test::addNoiseFloor (take, 0, -70.0f, 5);
    vorel::test::DrumHit hit;
    hit.start = 2400;
    hit.peak = 0.6f;
    hit.decayMs = 60.0;
    vorel::test::addDrumHit (take, 0, rate, hit);

    const float noiseGain = std::pow (10.0f, -70.0f / 20.0f);
    ProcessingSettings settings; // automatic end, -5 ms offset, 6 dB, 180 ms pad, 150 ms linear fade
    RenderResult r;
    auto out = renderProcessedSample (take, length, 0, monoSlots (1), rate, settings, gainsOf (noiseGain), false, false, -1, r);

    // Expected values, worked out directly from the take.
    const float* x = take.getReadPointer (0);
    float peak = 0.0f;
    for (int i = 0; i < length; ++i)
        peak = std::max (peak, std::abs (x[i]));
    // The start threshold is 1.8 % of the take's peak, but at least 0.0018. For a peak of 0.6 it
    // is 0.0108.
    const float threshold = std::max (0.018f * peak, 0.0018f);
    // Quiet means less than 6 dB above the noise gain, at least -96 dB and at most half the
    // threshold. Here that is about 0.00063.
    const float quiet = std::min (std::max (noiseGain * std::pow (10.0f, 0.3f), std::pow (10.0f, -4.8f)), threshold / 2);
    int crossing = 0;
    // Needs no bound check while the take's peak is at least 0.0018, because the peak sample
    // itself then reaches the threshold.
    while (std::abs (x[crossing]) < threshold)
        ++crossing;
    int expectedStart = 0; // the latest k <= crossing with 24 quiet samples right before it
    // Walks back from the crossing, so the first k that passes is the latest one. Below 24 there
    // is no room for a full quiet run, and the start stays 0.
    for (int k = crossing; k >= 24; --k)
    {
        bool allQuiet = true;
        for (int j = k - 24; j < k; ++j)
            allQuiet = allQuiet && std::abs (x[j]) < quiet;
        if (allQuiet)
        {
            expectedStart = k;
            break;
        }
    }
    EXPECT_EQ (r.sourceZeroStartSample, expectedStart);
    EXPECT_NEAR (r.sourceZeroStartSample, hit.start, 3) << "the start lies at the onset of the burst";

    const int b = expectedStart - 240;
    // The automatic end: the last sample whose backward-smoothed ratio reaches 6 dB.
    const double a = std::exp (-1.0 / (rate * 0.018));
    std::vector<double> smoothed ((size_t) length, 0.0);
    double state = 0.0;
    // Kept if no sample reaches 6 dB, which yields a detected length of 1, as for the silent slot
    // in the automatic end test.
    int detected = b + 1;
    for (int i = length - 1; i > b; --i)
    {
        const double ratio = std::abs (x[i]) / noiseGain;
        // Squares are averaged rather than levels, so the state follows the RMS of the ratio.
        state = std::sqrt (ratio * ratio * (1.0 - a) + state * state * a);
        if (state >= std::pow (10.0, 6.0 / 20.0))
        {
            detected = i + 1;
            break;
        }
    }
    EXPECT_EQ (r.slotDetectedEndSamples[0], detected - b);
    // The pad is cut at the end of the take before the end is made relative to the processed
    // start.
    EXPECT_EQ (r.slotAppliedEndSamples[0], std::min (detected + 8640, length) - b);
    EXPECT_GT (r.slotDetectedEndSamples[0], 4800) << "a 60 ms decay lasts well beyond 100 ms above a -70 dB floor";

    float expectedPeak = 0.0f;
    for (int i = 0; i < out.getNumSamples(); ++i)
        expectedPeak = std::max (expectedPeak, std::abs (out.getSample (0, i)));
    EXPECT_FLOAT_EQ (r.peak, expectedPeak);
    EXPECT_NEAR (r.peak, peak, peak * 1e-6f) << "the fade does not reach the peak";
    // The first output sample is the raw one at b, which shows that there is no fade-in and no
    // gain change.
    EXPECT_EQ (out.getSample (0, 0), x[b]);
}
