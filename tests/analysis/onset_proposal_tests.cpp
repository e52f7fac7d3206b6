/*
 * Tests proposeOnset, which takes raw channel pointers, a sample rate and a rough position, and
 * returns a start sample with a status text. Each test paints a signal into a Take or builds one
 * with drumTake, then compares the status and index with values worked out from the sample rate. A
 * proposal lies a little before the attack, by a lead of 0.5 ms plus an averaging length of 0.25
 * ms. A refusal gives index -1 and a status naming the reason, so the two results have to agree.
 */
#include "analysis/OnsetProposal.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using vorel::proposeOnset;

namespace
{
struct Take
{
    // A JUCE buffer built from sizes has undefined contents, so it is cleared here. The tests rely
    // on exact silence wherever they don't write.
    explicit Take (int length, int numChannels = 1) : buffer (numChannels, length) { buffer.clear(); }

    vorel::OnsetProposal propose (double rate, int position) const
    {
        return proposeOnset (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples(), rate,
                             position);
    }

    void fill (int from, int to, float value, int channel = 0)
    {
        for (int i = from; i < to; ++i)
            buffer.setSample (channel, i, value);
    }

    juce::AudioBuffer<float> buffer;
};

// A drum hit on a -70 dB noise floor starting at `onset`.
Take drumTake (double rate, int length, int onset, float peak = 0.5f)
{
    Take take (length);
    vorel::test::addNoiseFloor (take.buffer, 0, -70.0f);
    vorel::test::DrumHit hit;
    hit.start = onset;
    hit.peak = peak;
    hit.decayMs = 40.0;
    vorel::test::addDrumHit (take.buffer, 0, rate, hit);
    return take;
}

constexpr const char* proposed = "Onset proposed";
} // namespace

TEST (OnsetProposal, StepOnsetIsProposedWithLeadAndAveragingTakenOff)
{
    // At 48 kHz the lead is 24 samples and the averaging length 12.
    Take take (30000);
    take.fill (10000, 10096, 0.5f);

    const auto result = take.propose (48000.0, 10000);
    EXPECT_EQ (result.status, proposed);
    EXPECT_EQ (result.sampleIndex, 10000 - 24 - 12);
}

TEST (OnsetProposal, StereoUsesTheLouderChannel)
{
    // The right channel is negative, so the level has to be judged by magnitude. The position lies
    // 50 samples after the step, and the result must still be 10000 - 24 - 12 = 9964.
    Take take (30000, 2);
    take.fill (10000, 10096, 0.001f, 0);
    take.fill (10000, 10096, -0.6f, 1);

    const auto result = take.propose (48000.0, 10050);
    EXPECT_EQ (result.status, proposed);
    EXPECT_EQ (result.sampleIndex, 9964);
}

TEST (OnsetProposal, DrumHitOnNoiseFloorIsProposedJustBeforeItsOnset)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int onset = (int) (rate * 0.1);
        const auto take = drumTake (rate, (int) rate, onset);
        const auto result = take.propose (rate, onset + 5);
        ASSERT_EQ (result.status, proposed) << rate;

        // Each part is rounded by itself: at 44.1 kHz this gives 22 + 11 = 33 samples, at 48 kHz
        // 24 + 12 = 36. The proposal may come up to 0.2 ms later than onset - lead, so at 48 kHz
        // with onset 4800 it must fall within 4764 to 4773.
        const int lead = (int) std::lround (rate * 0.0005) + (int) std::lround (rate * 0.00025);
        EXPECT_GE (result.sampleIndex, onset - lead) << rate;
        EXPECT_LE (result.sampleIndex, onset - lead + (int) (rate * 0.0002)) << rate;
    }
}

// At 48 kHz the least position is 240 + 1440 + 12 = 1692 samples, which is why 1691 fails.
TEST (OnsetProposal, PreRollBoundaryAt48k)
{
    // The noise window needs 5 ms before the 30 ms search window, after the averaging length.
    for (const auto& [position, expectProposal] : std::vector<std::pair<int, bool>> { { 1691, false }, { 1692, true } })
    {
        const auto take = drumTake (48000.0, 20000, position);
        const auto result = take.propose (48000.0, position);

        if (expectProposal)
            EXPECT_EQ (result.status, proposed) << position;
        else
            EXPECT_EQ (result.status, "Insufficient pre-roll") << position;
        EXPECT_EQ (result.sampleIndex >= 0, expectProposal) << position;
    }
}

TEST (OnsetProposal, RejectedInputs)
{
    const auto take = drumTake (48000.0, 20000, 10000);
    const float* const* channels = take.buffer.getArrayOfReadPointers();
    // The outer pointer is valid here but its one entry is null, a different case from passing no
    // channel array at all.
    const float* noChannel[] = { nullptr };

    struct Case
    {
        const char* name;
        const float* const* channels;
        int channelCount;
        int length;
        double rate;
        int position;
        const char* status;
    };

    // NaN compares false with both rate limits, so a range check has to be written in a form that
    // rejects it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { "no channels", nullptr, 1, 20000, 48000.0, 10000, "Insufficient pre-roll" },
        { "null channel", noChannel, 1, 20000, 48000.0, 10000, "Insufficient pre-roll" },
        { "zero channel count", channels, 0, 20000, 48000.0, 10000, "Insufficient pre-roll" },
        { "rate 7999", channels, 1, 20000, 7999.0, 10000, "Insufficient pre-roll" },
        { "rate 768001", channels, 1, 20000, 768001.0, 10000, "Insufficient pre-roll" },
        { "rate NaN", channels, 1, 20000, nan, 10000, "Insufficient pre-roll" },
        { "negative position", channels, 1, 20000, 48000.0, -1, "Insufficient pre-roll" },
        { "position at length", channels, 1, 20000, 48000.0, 20000, "Insufficient pre-roll" },
    };

    for (const auto& c : cases)
    {
        const auto result = proposeOnset (c.channels, c.channelCount, c.length, c.rate, c.position);
        EXPECT_EQ (result.status, c.status) << c.name;
        EXPECT_EQ (result.sampleIndex, -1) << c.name;
    }
}

TEST (OnsetProposal, RateLimitsAreInclusive)
{
    for (double rate : { 8000.0, 768000.0 })
    {
        const int onset = (int) (rate * 0.1);
        const auto take = drumTake (rate, (int) (rate * 0.3), onset);
        EXPECT_EQ (take.propose (rate, onset).status, proposed) << rate;
    }
}

TEST (OnsetProposal, SignalCases)
{
    constexpr double rate = 48000.0;
    constexpr int position = 10000;
    // Search window 8560 .. 11920 at this position; the peak must lie before 11908.
    struct Case
    {
        const char* name;
        std::function<void (Take&)> make;
        const char* status;
    };

    const Case cases[] = {
        { "silence", [] (Take&) {}, "Insufficient signal/noise contrast" },
        { "quiet hit below 20 dB of energy contrast",
          [] (Take& t)
          {
              // The hit at 0.02 is about -34 dB, just 6 dB above the nominal -40 dB floor.
              vorel::test::addNoiseFloor (t.buffer, 0, -40.0f);
              t.fill (position, position + 96, 0.02f);
          },
          "Insufficient signal/noise contrast" },
        { "NaN inside the window",
          [] (Take& t)
          {
              t.fill (position, position + 96, 0.5f);
              t.buffer.setSample (0, position + 500, std::numeric_limits<float>::quiet_NaN());
          },
          "Non-finite audio" },
        { "infinity before the window",
          [] (Take& t)
          {
              // Sample 100 lies far ahead of the search window, so the check for finite values
              // must reach beyond that window.
              t.fill (position, position + 96, 0.5f);
              t.buffer.setSample (0, 100, std::numeric_limits<float>::infinity());
          },
          "Non-finite audio" },
        { "peak in the last 0.25 ms of the window",
          [] (Take& t)
          {
              // The ramp grows up to sample 11919, past the limit of 11908, so the true peak could
              // lie later still.
              for (int i = 0; i < 8; ++i)
                  t.buffer.setSample (0, 11912 + i, 0.1f * (float) (i + 1));
          },
          "Attack extends beyond search window" },
        { "slow swell",
          [] (Take& t)
          {
              // Rises over 50 ms from 20 ms before the position.
              const int from = position - 960, length = 2400;
              // The swell runs from 9040 to 11440, so its peak passes the window limit and it is
              // the slow rise that gets it refused.
              for (int i = 0; i < length; ++i)
                  t.buffer.setSample (0, from + i, 0.5f * (float) i / (float) length);
          },
          "No isolated fast attack" },
        { "no quiet run between the window start and the peak",
          [] (Take& t)
          {
              // The step from 0.05 to 0.8 is 24 dB, but the lower level fills the window from its
              // first sample and leaves no quiet stretch before the attack.
              t.fill (8560, position, 0.05f);
              t.fill (position, position + 96, 0.8f);
          },
          "No isolated fast attack" },
        { "flam: second strike after the decay",
          [] (Take& t)
          {
              // Energy goes with the square of the level: (0.4 / 0.6)^2 = 0.44, above the quarter
              // that makes a second strike count. The strikes start 384 samples, or 8 ms, apart.
              t.fill (position, position + 48, 0.6f);
              t.fill (position + 384, position + 432, 0.4f);
          },
          "Multiple attack candidates" },
        { "earlier strike inside the search window",
          [] (Take& t)
          {
              t.fill (position - 720, position - 672, 0.4f);
              t.fill (position, position + 48, 0.6f);
          },
          "Multiple attack candidates" },
        { "second strike below a quarter of the energy",
          [] (Take& t)
          {
              // Here (0.25 / 0.6)^2 = 0.17, below a quarter, so the second strike is ignored.
              t.fill (position, position + 48, 0.6f);
              t.fill (position + 384, position + 432, 0.25f);
          },
          "Onset proposed" },
    };

    for (const auto& c : cases)
    {
        Take take (30000);
        c.make (take);
        const auto result = take.propose (rate, position);
        EXPECT_EQ (result.status, c.status) << c.name;
        // The juce::String is needed to compare text; two const char pointers would be compared by
        // address.
        EXPECT_EQ (result.sampleIndex >= 0, juce::String (c.status) == proposed) << c.name;
    }
}
