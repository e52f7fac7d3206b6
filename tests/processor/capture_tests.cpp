/*
 * Checks live capture at two levels: whole performances fed through the harness, and cells or
 * takes handed straight to the session. Rig sets up slots, a fixed noise floor and a matrix size;
 * a test then arms capture, feeds input and reads the stored cells back through
 * ProcessorTestAccess. Arming comes before feeding, because a hit becomes a take only while
 * capture is armed and after the signal has dropped below the re-arm level. The TakeCommit tests
 * look at where a finished take lands, when it is refused and how its waveform overview is
 * reduced.
 */
#include "ProcessorTestAccess.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;
// Frames kept from before the trigger: 0.050 s x 48000 = 2400. It is tied to kRate, so the two
// have to change together.
constexpr int kPreRoll = 2400;

// A processor with `slots` mono slots on inputs 0.., a manual noise floor of -70 dB and a matrix size.
struct Rig
{
    explicit Rig (int slots, int columns = 5, int rows = 5) : h (kRate, 512, 4)
    {
        auto& p = h.session();
        for (int s = 0; s < slots; ++s)
            p.setSlotInputChannel (s, s, false);
        p.setManualNoiseFloorEnabled (true);
        p.setManualNoiseFloorDb (-70.0f);
        p.setMatrixSize (columns, rows);
    }
    vorel::Session& p() { return h.session(); }
    ProcessorHarness h;
};

// A constant level puts the same value in every sample, which lets a test sit exactly on a
// threshold or just beside it.
juce::AudioBuffer<float> dc (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

// Looks at channel 0 only and returns -1 when no sample reaches the level. A negative start is
// moved to 0, so callers may search from slightly before a hit.
int firstAtLeast (const juce::AudioBuffer<float>& b, int from, float level)
{
    for (int i = juce::jmax (0, from); i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) >= level)
            return i;
    return -1;
}

// The range is [from, to), cut to the buffer at both ends, so from = -240 reads from sample 0. The
// caller has to start inside the buffer, or the length passed on would be negative.
float maxAbs (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    return b.getMagnitude (channel, juce::jmax (0, from), juce::jmin (to, b.getNumSamples()) - juce::jmax (0, from));
}
} // namespace

TEST (LiveCapture, PerformanceFillsTheMatrixTakeByTake)
{
    Rig rig (3, 3, 2);
    auto& p = rig.p();

    const auto perf = vorel::test::sixRisingHitsOnThreeMicrophones (kRate);
    const auto input = vorel::test::render (perf);

    // Taken before arming, so the difference of 6 further down also shows that arming and the
    // automatic disarm add nothing to the counter: it moves once per stored take.
    const int counterBefore = p.getChangeCounter();
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    rig.h.feed (input);

    ASSERT_EQ (p.getCellCount(), 6);
    EXPECT_TRUE (p.hasCompleteMatrix());
    EXPECT_FALSE (p.isCaptureArmed()) << "a complete matrix disarms";
    EXPECT_FALSE (p.isTakeInProgress());
    EXPECT_EQ (p.getChangeCounter() - counterBefore, 6);
    EXPECT_TRUE (p.hasUnexportedChanges());

    for (int k = 0; k < 6; ++k)
    {
        const auto& hit = perf.hits[(size_t) k];
        CellRecord cell;
        // Positions fill column by column with two rows in each: take 3 is looked up at column 3 /
        // 2 = 1, row 3 % 2 = 1.
        ASSERT_TRUE (ProcessorTestAccess::cellAt (p, k / 2, k % 2, cell)) << k;
        EXPECT_EQ (cell.sourceOrder, k) << "a recording pass fills the matrix in capture order";
        EXPECT_EQ (cell.sampleRate, kRate);
        EXPECT_EQ (cell.sourceLeadSlot, 0);
        for (int s = 0; s < 3; ++s)
        {
            EXPECT_EQ (cell.slotChannelStarts[(size_t) s], s);
            EXPECT_EQ (cell.slotChannelCounts[(size_t) s], 1);
            EXPECT_EQ (cell.sourceFormat[(size_t) s], -32);
            EXPECT_EQ (cell.slotNames[(size_t) s], defaultSlotName (s));
        }
        // Rig was given three slots, so the fourth one, index 3, has no channels in the cell.
        EXPECT_EQ (cell.slotChannelCounts[3], 0);

        // The take holds the 50 ms before the triggering sample, which comes right after it.
        const int trigger = firstAtLeast (input, hit.start - 10, 0.02f);
        // Rejects both bad results of the search: -1 when nothing reaches 0.02, and hit.start - 10
        // when the signal was already that loud where the search began.
        ASSERT_GT (trigger, hit.start - 10);
        EXPECT_EQ (cell.liveSourceStartSearchSample, kPreRoll);
        // Frame j of the take is input frame trigger - 2400 + j, so j = 2400 is the trigger
        // itself. The comparison is exact because the raw audio has to be an unaltered copy; the
        // indices cover both ends of the pre-roll and the seam after it.
        for (int j : { 0, 1, kPreRoll / 2, kPreRoll - 1, kPreRoll, kPreRoll + 100 })
            EXPECT_EQ (cell.rawAudio.getSample (0, j), input.getSample (0, trigger - kPreRoll + j)) << k << " " << j;
        // All channels are cut at the same frame, so the third microphone is compared at the same
        // offset as the first and keeps its timing against it.
        EXPECT_EQ (cell.rawAudio.getSample (2, kPreRoll + 5), input.getSample (2, trigger + 5));

        // The detected start is the onset of the burst in the take.
        const int onsetInTake = kPreRoll - (trigger - hit.start);
        // The trigger comes later than the onset, by as long as the burst needs to reach 0.02. If
        // that took 40 samples, the onset would lie at 2400 - 40 = 2360 in the take.
        EXPECT_NEAR (cell.sourceZeroStartSample, onsetInTake, 3) << k;
        // Rig sets no start offset, so this is the one a new session has: -240 samples at 48 kHz
        // is -5 ms.
        EXPECT_EQ (cell.appliedOffsetSamples, -240);

        // Peaks: the lead slot's peak is the hit's peak in the input; the other microphones follow their gains.
        const float inputPeak = maxAbs (input, 0, hit.start - 240, hit.start + (int) kRate / 2);
        EXPECT_FLOAT_EQ (cell.peak, inputPeak) << k;
        EXPECT_FLOAT_EQ (cell.slotPeaks[0], inputPeak) << k;
        // Dividing by the lead slot's peak removes the level of the hit, so the same two ratios
        // hold for the quietest and the loudest take.
        EXPECT_NEAR (cell.slotPeaks[1] / cell.slotPeaks[0], 0.7f, 0.02f) << k;
        EXPECT_NEAR (cell.slotPeaks[2] / cell.slotPeaks[0], 0.5f, 0.02f) << k;
        // Six hits rise from -30 to -6 dB in steps of 24 / 5 = 4.8 dB; k = 2, for example, is
        // expected near -20.4 dB.
        EXPECT_NEAR (20.0f * std::log10 (cell.peak), -30.0f + 24.0f * k / 5.0f, 1.5f) << k;

        // The take ended by the end rule, well before the next hit and long before 5 s.
        EXPECT_LT (cell.rawAudio.getNumSamples(), (int) (kRate * 1.2)) << k;
        EXPECT_GT (cell.slotAppliedEndSamples[0], (int) (kRate * 0.3)) << k;
        EXPECT_LE (cell.audio.getNumSamples(), cell.rawAudio.getNumSamples());
        EXPECT_EQ (cell.slotWaveformMaximum[0][0] >= 0.0f, true);
    }
}

// The order of the feeds matters: each one starts from the detector state the previous one left.
// The detector has two levels. It triggers at 0.02 or more, but only once the signal has been
// strictly below 0.012 since arming.
TEST (LiveCapture, TriggerEdges)
{
    Rig rig (1);
    auto& p = rig.p();
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());

    rig.h.feed (dc (1, 4800, 0.02f));
    EXPECT_FALSE (p.isTakeInProgress()) << "0.02 right after arming does not trigger";
    rig.h.feed (dc (1, 4800, 0.012f));
    EXPECT_FALSE (ProcessorTestAccess::rearmed (p)) << "exactly 0.012 does not re-arm";
    rig.h.feed (dc (1, 4800, 0.0199f));
    EXPECT_FALSE (p.isTakeInProgress());
    rig.h.feed (dc (1, 4800, 0.0119f));
    EXPECT_TRUE (ProcessorTestAccess::rearmed (p));
    EXPECT_FALSE (p.isTakeInProgress());
    // Triggers on the first sample of this feed. The earlier feeds have long filled the pre-roll,
    // so the take holds 2400 + 512 = 2912 frames.
    rig.h.feed (dc (1, 512, 0.02f));
    EXPECT_TRUE (p.isTakeInProgress()) << "exactly 0.02 triggers a re-armed detector";
    EXPECT_EQ (ProcessorTestAccess::takeStartIndex (p), kPreRoll) << "the start index is the number of pre-roll frames";
    EXPECT_EQ (ProcessorTestAccess::takeLength (p), kPreRoll + 512);
}

TEST (LiveCapture, SustainedToneEndsAtFiveSeconds)
{
    Rig rig (1);
    auto& p = rig.p();
    p.setCaptureArmed (true);
    // Silence first, so that the detector is re-armed and the pre-roll is full when the tone
    // begins.
    rig.h.feedSilence (4800);
    juce::AudioBuffer<float> tone (1, (int) (kRate * 6));
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / kRate));
    rig.h.feed (tone);
    ASSERT_EQ (p.getCellCount(), 1);
    CellRecord cell;
    ASSERT_TRUE (ProcessorTestAccess::cellAt (p, 0, 0, cell));
    // The limit counts the whole take, pre-roll included: 5 x 48000 = 240000. The tone lasts six
    // seconds, so it cannot be the input running out that ends the take.
    EXPECT_EQ (cell.rawAudio.getNumSamples(), 240000);
}

TEST (LiveCapture, ManualTailRunsToItsEnd)
{
    Rig rig (2);
    auto& p = rig.p();
    p.setSlotTailManual (1, true);
    p.setSlotTailEndMs (1, 2000);
    p.setCaptureArmed (true);

    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    perf.channels = 2;
    perf.hits = vorel::test::risingHits (1, kRate, 0.0, -12.0f, -12.0f, 100.0);
    // The burst is over after 300 ms, so a take of two seconds can only come from the manual tail
    // of slot 1.
    perf.hits[0].decayMs = 30.0;
    perf.hits[0].lengthMs = 300.0;
    perf.lengthSamples = (int) (kRate * 3);
    rig.h.feed (vorel::test::render (perf));

    ASSERT_EQ (p.getCellCount(), 1);
    CellRecord cell;
    ASSERT_TRUE (ProcessorTestAccess::cellAt (p, 0, 0, cell));
    // The slot with the latest end sets the length of the take: 2400 + 2 x 48000 = 98400 frames.
    EXPECT_EQ (cell.rawAudio.getNumSamples(), kPreRoll + 96000) << "2000 ms after the start index";
    EXPECT_TRUE (cell.requestedManualEnd[1]);
    EXPECT_EQ (cell.requestedEndMs[1], 2000);
    // With a manual tail the requested end takes the place of a detected one, so both fields hold
    // the same sample. Slot 0 stays automatic and ends earlier within the same take.
    EXPECT_EQ (cell.slotDetectedEndSamples[1], cell.slotAppliedEndSamples[1]);
    EXPECT_LT (cell.slotAppliedEndSamples[0], cell.slotAppliedEndSamples[1]);
}

TEST (LiveCapture, CompleteMatrixRefusesTakes)
{
    Rig rig (1, 1, 1);
    auto& p = rig.p();
    p.setCaptureArmed (true);
    auto hits = vorel::test::Performance {};
    hits.sampleRate = kRate;
    hits.hits = vorel::test::risingHits (2, kRate, 1500.0, -12.0f, -12.0f);
    hits.lengthSamples = (int) (kRate * 4);
    const auto input = vorel::test::render (hits);
    // Two hits go in but the matrix has one position, so the second hit finds capture already
    // disarmed.
    rig.h.feed (input);
    EXPECT_EQ (p.getCellCount(), 1);
    EXPECT_TRUE (p.hasCompleteMatrix());
    EXPECT_FALSE (p.isCaptureArmed());

    p.setCaptureArmed (true);
    EXPECT_FALSE (p.isCaptureArmed()) << "arming a complete matrix without retake or punch-in is refused";

    // Armed while the matrix fills up from elsewhere: no take starts once it is complete.
    p.setMatrixSize (2, 1);
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    // Adding the cell directly goes round the commit that would disarm capture. That gives the
    // state under test: a complete matrix with capture still armed.
    ProcessorTestAccess::addCell (p, ProcessorTestAccess::cells (p).front());
    ASSERT_TRUE (p.hasCompleteMatrix());
    ASSERT_TRUE (p.isCaptureArmed());
    rig.h.feed (input);
    EXPECT_EQ (p.getCellCount(), 2) << "no take starts while the matrix is complete";
    EXPECT_FALSE (p.isTakeInProgress());
}

TEST (LiveCapture, PauseMidTakeCommitsThenDisarms)
{
    Rig rig (1);
    auto& p = rig.p();
    p.setCaptureArmed (true);
    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    perf.hits = vorel::test::risingHits (2, kRate, 1500.0, -12.0f, -12.0f, 100.0);
    perf.lengthSamples = (int) (kRate * 3.5);
    const auto input = vorel::test::render (perf);

    juce::AudioBuffer<float> firstPart (1, (int) (kRate * 0.2));
    // The first 0.2 s, 9600 samples, end inside the take. The rest continues at the very next
    // sample, so the session sees one unbroken signal.
    firstPart.copyFrom (0, 0, input, 0, 0, firstPart.getNumSamples());
    rig.h.feed (firstPart);
    ASSERT_TRUE (p.isTakeInProgress());
    p.requestPause();
    EXPECT_TRUE (p.isCaptureArmed()) << "the take in progress finishes first";

    juce::AudioBuffer<float> rest (1, input.getNumSamples() - firstPart.getNumSamples());
    rest.copyFrom (0, 0, input, 0, firstPart.getNumSamples(), rest.getNumSamples());
    rig.h.feed (rest);
    // The second hit is in the remaining input but is not stored, because capture disarmed when
    // the first take was committed.
    EXPECT_EQ (p.getCellCount(), 1);
    EXPECT_FALSE (p.isCaptureArmed());
}

TEST (LiveCapture, ResetFromTheMessageThreadDiscardsTheTake)
{
    Rig rig (1);
    auto& p = rig.p();
    p.setCaptureArmed (true);
    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    perf.hits = vorel::test::risingHits (1, kRate, 0.0, -12.0f, -12.0f, 100.0);
    perf.lengthSamples = (int) (kRate * 2);
    const auto input = vorel::test::render (perf);
    juce::AudioBuffer<float> firstPart (1, (int) (kRate * 0.2));
    firstPart.copyFrom (0, 0, input, 0, 0, firstPart.getNumSamples());
    rig.h.feed (firstPart);
    ASSERT_TRUE (p.isTakeInProgress());
    // Unlike a pause, a reset drops the take at once and leaves capture armed.
    p.resetCaptureState();
    EXPECT_FALSE (p.isTakeInProgress());
    EXPECT_TRUE (p.isCaptureArmed());
    // A second of silence gives a take that had survived the reset time to end and be stored.
    rig.h.feedSilence ((int) kRate);
    EXPECT_EQ (p.getCellCount(), 0);
}

TEST (TakeCommit, InOrderFillSortsByLevel)
{
    Rig rig (1, 3, 1);
    auto& p = rig.p();
    // Outside a recording pass (the matrix already holds a take) the matrix is a view sorted by level.
    CellRecord loud;
    loud.audio.setSize (1, 100);
    loud.audio.clear();
    loud.slotChannelStarts.fill (-1);
    loud.slotChannelStarts[0] = 0;
    loud.slotChannelCounts[0] = 1;
    // The audio is silent, so the level of this cell comes only from the values set here.
    loud.peak = loud.rms = 0.9f;
    ProcessorTestAccess::addCell (p, loud);
    p.setCaptureArmed (true);
    ASSERT_FALSE (p.isReviewing());
    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    // The louder hit comes first, so capture order and level order differ. By level the cells must
    // end up as about 0.1 (-20 dB), 0.5 (-6 dB) and 0.9.
    perf.hits = vorel::test::risingHits (2, kRate, 1500.0, -6.0f, -20.0f);
    perf.lengthSamples = (int) (kRate * 3.5);
    rig.h.feed (vorel::test::render (perf));
    ASSERT_EQ (p.getCellCount(), 3);
    CellRecord first, second, third;
    ASSERT_TRUE (ProcessorTestAccess::cellAt (p, 0, 0, first));
    ASSERT_TRUE (ProcessorTestAccess::cellAt (p, 1, 0, second));
    ASSERT_TRUE (ProcessorTestAccess::cellAt (p, 2, 0, third));
    EXPECT_EQ (first.sourceOrder, 2) << "the quieter second take moves to column 0";
    EXPECT_EQ (second.sourceOrder, 1);
    EXPECT_EQ (third.sourceOrder, 0);
    EXPECT_LT (first.peak, second.peak);
}

TEST (TakeCommit, PlacementAndRefusals)
{
    Rig rig (1, 12, 12);
    auto& p = rig.p();
    // 100 silent samples and then a constant level; the commit below is given the same 100 as the
    // start of the sound.
    auto makeTake = [] (float level)
    {
        juce::AudioBuffer<float> audio (1, 1000);
        audio.clear();
        for (int i = 100; i < 1000; ++i)
            audio.setSample (0, i, level);
        return audio;
    };
    auto routing = p.buildLiveCaptureRouting();
    std::array<int, kNumSlots> ends {}, fades {};
    ends[0] = 1000;
    // Commits a take without going through the detector and returns whether it was stored, so a
    // test can fill the matrix quickly with chosen levels.
    auto commit = [&] (float level)
    {
        juce::AudioBuffer<float> raw = makeTake (level);
        return p.commitTakeToCell (makeTake (level), level, level, kRate, routing, 0, ends, ends, fades,
                                   ProcessingSettings {}, &raw, 0, 100, false);
    };

    // Preserved assignments (coming back to live input with a matrix that holds takes): an occupied
    // target goes to the first empty position column by column.
    ASSERT_TRUE (commit (0.5f));
    ASSERT_TRUE (p.setSourceMode (vorel::SourceMode::fileImport));
    ASSERT_TRUE (p.setSourceMode (vorel::SourceMode::liveInput));
    ASSERT_TRUE (ProcessorTestAccess::preserveAssignments (p));
    // The second take is quieter than the first, so sorting by level would put it in row 0.
    // Finding it in row 1 shows that the first take kept its place.
    ASSERT_TRUE (commit (0.4f));
    EXPECT_EQ (ProcessorTestAccess::positionOf (p, 0), matrixPosition (0, 0));
    EXPECT_EQ (ProcessorTestAccess::positionOf (p, 1), matrixPosition (0, 1));
    p.setMatrixSize (12, 12); // gives the assignments up
    ASSERT_FALSE (ProcessorTestAccess::preserveAssignments (p));

    // The 145th cell is refused: the store is full.
    for (int i = 2; i < 144; ++i)
        ASSERT_TRUE (commit (0.1f + 0.001f * i)) << i;
    EXPECT_EQ (p.getCellCount(), 144);
    const int counter = p.getChangeCounter();
    // Louder than all the stored takes, yet it replaces none of them. The refusal is counted,
    // while the change counter stays as it was.
    EXPECT_FALSE (commit (0.9f));
    EXPECT_EQ (p.getCellCount(), 144);
    EXPECT_EQ (p.getRefusedTakeCount(), 1);
    EXPECT_TRUE (p.hasCompleteMatrix());
    EXPECT_EQ (p.getChangeCounter(), counter);
}

TEST (TakeCommit, WaveformOverviews)
{
    CellRecord cell;
    cell.audio.setSize (2, 1000);
    cell.audio.clear();
    for (int i = 0; i < 100; ++i)
        cell.audio.setSample (0, i, 0.5f + 0.001f * i);
    // 1e-8 is -160 dBFS, below the -140 dBFS limit.
    cell.audio.setSample (1, 3, 1e-8f); // a slot found silent
    cell.slotChannelStarts.fill (-1);
    cell.slotChannelStarts[0] = 0;
    cell.slotChannelCounts[0] = 1;
    cell.slotChannelStarts[1] = 1;
    cell.slotChannelCounts[1] = 1;
    // The overview covers a slot only up to its applied end, here 100 of the 1000 samples.
    cell.slotAppliedEndSamples[0] = 100;
    cell.slotAppliedEndSamples[1] = 1000;
    vorel::Session::updateCellOverviews (cell);

    EXPECT_FLOAT_EQ (cell.slotPeaks[0], 0.599f);
    EXPECT_EQ (cell.slotChannelCounts[1], 0) << "a slot of -140 dBFS or less counts as empty";
    EXPECT_EQ (cell.slotAppliedEndSamples[1], 0);
    // 100 samples over 512 buckets: every bucket covers one sample, and positive samples have minimum 0.
    EXPECT_FLOAT_EQ (cell.slotWaveformMaximum[0][0], 0.5f);
    // Bucket k begins at sample k x 100 / 512, rounded down: 5 gives 0, 6 gives 1 and 511 gives
    // 99, whose value is 0.5 + 0.099 = 0.599.
    EXPECT_FLOAT_EQ (cell.slotWaveformMaximum[0][5], 0.5f);
    EXPECT_FLOAT_EQ (cell.slotWaveformMaximum[0][6], 0.501f);
    EXPECT_FLOAT_EQ (cell.slotWaveformMaximum[0][511], 0.599f);
    for (int k = 0; k < kOverviewPoints; ++k)
        EXPECT_EQ (cell.slotWaveformMinimum[0][(size_t) k], 0.0f);
}
