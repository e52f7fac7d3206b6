/*
 * Drives the session's cell previews and import auditions through the processor and compares the
 * rendered output with the stored audio, sample by sample. Each test first captures hits live into
 * the matrix, then asks the session for a preview; deliverCommands has to run before a block is
 * fed, so that the engine has taken the request up. Silence is fed as input, which leaves the
 * preview as the signal to measure. Playback state is read back through PreviewTestAccess: one
 * main playback with a position, a length and a meter slot, plus the earlier previews that still
 * sound as overlapping voices.
 */
#include "preview_capture.h"

#include "support/CountingAllocator.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

namespace
{
// The cell shown at (column, 0): cells are captured with rising levels and placed quietest first.
CellRecord shownCell (vorel::Session& p, int column)
{
    // In a one-row matrix filled by captureHits the list index equals the column, so column 1 of
    // two hits is the louder one. The result is a copy, and at() throws for a column without a
    // cell.
    return PreviewTestAccess::cells (p).at ((size_t) column);
}

// Plays every remaining preview sample; returns the samples played by the main playback.
int playToEnd (ProcessorHarness& h, int maxBlocks = 2000)
{
    int blocks = 0;
    // The count is in blocks: the increment runs only while a preview still plays, so one that
    // ends in its third block gives 3. One still playing at the limit gives maxBlocks + 1.
    while (h.session().isPreviewPlaying() && blocks++ < maxBlocks)
        h.feedSilence (h.blockSize());
    return blocks;
}
} // namespace

TEST (PreviewPlayback, FirstSamplesFadeInAtTheOutputGain)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    const auto cell = shownCell (p, 1);
    ASSERT_EQ (cell.sampleRate, 48000.0);

    ASSERT_TRUE (p.previewCell (1, 0, 0));
    h.deliverCommands();
    EXPECT_TRUE (p.isPreviewPlaying());
    EXPECT_EQ (PreviewTestAccess::playbackLength (p), cell.audio.getNumSamples());
    // Exactly one block is fed, so lastOutput() holds the preview from its very first sample.
    h.feedSilence (512);

    const auto& out = h.lastOutput();
    const float* s = cell.audio.getReadPointer (cell.slotChannelStarts[0]);
    // The fade starts at 1/240 rather than at zero, and reaches full level at sample 239, 5 ms
    // into the playback at 48 kHz.
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.85f * s[0] / 240.0f);
    for (int i = 0; i < 512; ++i)
    {
        const float fade = i < 240 ? (float) (i + 1) / 240.0f : 1.0f;
        ASSERT_NEAR (out.getSample (0, i), s[i] * 0.85f * fade, 1e-7f) << i;
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << "a mono slot is centred";
    }

    // The playback drives the level history for 180 ms and the slot's held peak.
    EXPECT_EQ (PreviewTestAccess::meterCountdown (p), (int) (48000 * 0.18) - 512);
    EXPECT_TRUE (PreviewTestAccess::historyFromPlayback (p));
    EXPECT_GT (p.readSlotHoldPeakDb (0), -100.0f);
    // The countdown began at 8640 samples and 8128 are left after the first block, so another 8640
    // must run it out, and it has to rest at 0 instead of going negative.
    h.feedSilence ((int) (48000 * 0.18));
    EXPECT_EQ (PreviewTestAccess::meterCountdown (p), 0);
    EXPECT_FALSE (PreviewTestAccess::historyFromPlayback (p));

    playToEnd (h);
    EXPECT_FALSE (p.isPreviewPlaying());
    // A position of -1 marks that no main playback is running.
    EXPECT_EQ (PreviewTestAccess::playbackPosition (p), -1);
}

TEST (PreviewPlayback, CellOfAnotherRateIsConvertedToTheDeviceRate)
{
    ProcessorHarness h (44100.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 1), 1);
    const auto cell = shownCell (p, 0);
    ASSERT_EQ (cell.sampleRate, 44100.0);

    // Only the device rate changes here; the cell keeps its samples at 44100 Hz, so the preview
    // has to resample. A cell of 44100 samples would play as 48000.
    h.processor().prepareToPlay (48000.0, 512);
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    h.deliverCommands();
    const int expected = (int) std::lround (cell.audio.getNumSamples() * 48000.0 / 44100.0);
    EXPECT_EQ (PreviewTestAccess::playbackLength (p), expected);

    const int blocks = playToEnd (h);
    // Rounded up to whole blocks: 48000 samples need (48000 + 511) / 512 = 94 blocks. One block
    // more would mean that the playback outlives its last sample.
    EXPECT_EQ (blocks, (expected + 511) / 512);

    // A device change stops every preview.
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    // Delivered first, so that the rate change meets a preview the engine is already playing.
    h.deliverCommands();
    h.processor().prepareToPlay (96000.0, 512);
    EXPECT_FALSE (p.isPreviewPlaying());
}

TEST (PreviewPlayback, RefusalsLeaveTheRunningPlaybackAlone)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    // The third column stays empty: (2, 0) is then a place inside the matrix without a cell, while
    // the other places tried below lie outside it.
    p.setMatrixSize (3, 1);
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    h.deliverCommands();
    h.feedSilence (512);

    for (auto [column, row] : std::vector<std::pair<int, int>> { { 2, 0 }, { 12, 0 }, { 0, 12 }, { -1, 0 }, { 0, -1 } })
    {
        EXPECT_FALSE (p.previewCell (column, row, 0)) << column << "," << row;
        EXPECT_EQ (PreviewTestAccess::playbackPosition (p), 512);
    }
    // A refused request must not push the running playback into a voice either.
    EXPECT_EQ (PreviewTestAccess::runningVoices (p), 0);

    // MUTE OUTPUT: previews are neither heard nor advanced.
    p.setOutputMuted (true);
    h.feedSilence (512);
    EXPECT_EQ (PreviewTestAccess::playbackPosition (p), 512);
    EXPECT_EQ (h.lastOutput().getMagnitude (0, 0, 512), 0.0f);
    p.setOutputMuted (false);

    // A cell whose only slot is muted stops the playback and every voice.
    ASSERT_TRUE (p.previewCell (1, 0, 0));
    h.deliverCommands();
    // Starting cell 1 while cell 0 still played turned the older playback into a voice.
    EXPECT_EQ (PreviewTestAccess::runningVoices (p), 1);
    p.toggleSlotMute (0);
    // Unlike the refusals above, this one silences what is running. The session reports the stop
    // at once; the voices are checked only after the commands have been delivered.
    EXPECT_FALSE (p.previewCell (1, 0, 0));
    EXPECT_FALSE (p.isPreviewPlaying());
    h.deliverCommands();
    EXPECT_EQ (PreviewTestAccess::runningVoices (p), 0);
}

TEST (PreviewPlayback, QuickAuditionsOverlapInTwentyFourVoices)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 3, false, 1500.0), 3);
    // The oldest voice that is kept reaches 25 blocks, 12800 samples. A shorter cell would finish
    // by itself and the voice count would no longer show the limit.
    ASSERT_GT (shownCell (p, 0).audio.getNumSamples(), 25 * 512);

    // Thirty starts one block apart leave the latest as the main playback and 24 as voices; the
    // first five are cut.
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_TRUE (p.previewCell (i % 3, 0, 0)) << i;
        h.deliverCommands();
        h.feedSilence (512);
    }
    EXPECT_EQ (PreviewTestAccess::runningVoices (p), 24);
    EXPECT_EQ (PreviewTestAccess::playbackPosition (p), 512);

    // The 24 previews before the latest continue where they were; older ones were cut.
    std::vector<int> expected;
    // Newest voice first: the preview before the latest has played two blocks (1024 samples), the
    // oldest one kept 25 blocks (12800).
    for (int k = 2; k <= 25; ++k)
        expected.push_back (k * 512);
    EXPECT_EQ (PreviewTestAccess::voicePositions (p), expected);

    // Mixing allocates nothing, also while voices finish and while the main playback ends.
    std::size_t allocations = 0;
    while (p.isPreviewPlaying())
    {
        // Made anew for each block, so that only the allocations around processOneBlock are added
        // up.
        vorel::test::AllocationCounter counter;
        h.processOneBlock();
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (PreviewTestAccess::runningVoices (p), 0);

    // The next preview releases what the finished voices kept.
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    h.deliverCommands();
    p.stopAllPreviews();
    EXPECT_FALSE (p.isPreviewPlaying());
    EXPECT_TRUE (PreviewTestAccess::voiceLengths (p).empty());
}

TEST (PreviewPlayback, SlotsSoloMuteGainAndPolarity)
{
    ProcessorHarness h (48000.0, 512, 4);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 1, true), 1);
    const auto cell = shownCell (p, 0);
    ASSERT_EQ (cell.slotChannelCounts[0], 1);
    ASSERT_EQ (cell.slotChannelCounts[1], 2);
    // The channels of a cell's slots share one buffer; a slot's start index finds its first
    // channel, and the right side of a stereo slot is the channel after it.
    const int monoCh = cell.slotChannelStarts[0];
    const int leftCh = cell.slotChannelStarts[1];

    auto firstBlock = [&] (int meterSlot) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a lambda that returns a buffer.
        EXPECT_TRUE (p.previewCell (0, 0, meterSlot));
        h.deliverCommands();
        h.feedSilence (512);
        juce::AudioBuffer<float> out;
        out.makeCopyOf (h.lastOutput());
        // Stopping here lets the next call begin without this preview mixed in as a voice; the
        // output was copied before, as later blocks replace it.
        p.stopAllPreviews();
        return out;
    };
    auto expectMix = [&] (const juce::AudioBuffer<float>& out, float monoGain, float stereoGain, const char* what) {
        for (int i = 0; i < 512; i += 7)
        {
            // The expected mix puts the mono slot on both outputs and adds the stereo slot's left
            // and right. At frame 119 the fade is 120/240, which makes the gain 0.85 * 0.5 =
            // 0.425.
            const float g = 0.85f * (i < 240 ? (float) (i + 1) / 240.0f : 1.0f);
            const float m = cell.audio.getSample (monoCh, i) * monoGain;
            EXPECT_NEAR (out.getSample (0, i), (m + cell.audio.getSample (leftCh, i) * stereoGain) * g, 1e-6f) << what << i;
            EXPECT_NEAR (out.getSample (1, i), (m + cell.audio.getSample (leftCh + 1, i) * stereoGain) * g, 1e-6f) << what << i;
        }
    };

    expectMix (firstBlock (0), 1.0f, 1.0f, "both slots ");
    EXPECT_NE (h.lastOutput().getSample (0, 300), h.lastOutput().getSample (1, 300));

    p.toggleSlotSolo (1, false);
    expectMix (firstBlock (0), 0.0f, 1.0f, "stereo slot soloed ");
    // Slot 0 is requested for the meter but is silent under the solo of slot 1.
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    h.deliverCommands();
    EXPECT_EQ (PreviewTestAccess::playbackSlot (p), 1) << "the meter follows the audible slot";
    p.stopAllPreviews();
    p.toggleSlotSolo (1, false);

    p.toggleSlotMute (1);
    p.setSlotOutputGain (0, -6.0f);
    p.toggleSlotPolarity (0);
    // Flipped polarity and -6 dB together make a factor of about -0.501; the muted stereo slot
    // adds nothing.
    expectMix (firstBlock (0), -juce::Decibels::decibelsToGain (-6.0f), 0.0f, "mono slot alone ");

    // An out-of-range meter slot means the selected slot.
    p.toggleSlotMute (1);
    p.setSelectedSlot (1);
    ASSERT_TRUE (p.previewCell (0, 0, 42));
    h.deliverCommands();
    EXPECT_EQ (PreviewTestAccess::playbackSlot (p), 1);
}

TEST (PreviewPlayback, ImportHitAudition)
{
    constexpr double rate = 48000.0;
    ProcessorHarness h (rate, 512, 2);
    auto& p = h.session();

    // A sustained hit at 0.5 s that runs into the next hit at 1.5 s, written to a WAV file.
    juce::AudioBuffer<float> stem (1, (int) rate * 3);
    stem.clear();
    vorel::test::addNoiseFloor (stem, 0, -70.0f);
    vorel::test::NoiseSource noise (5);
    // The sound continues without a gap into the second hit, so no silence can end the first hit's
    // window.
    for (int i = (int) (rate * 0.5); i < (int) (rate * 1.5); ++i)
        stem.addSample (0, i, 0.3f * noise.next());
    for (int i = (int) (rate * 1.5); i < (int) (rate * 1.6); ++i)
        stem.addSample (0, i, 0.5f * noise.next());

    const auto file = vorel::test::freshFolder ("audition").getChildFile ("lead.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer owns the stream once it has been created, so the pointer gives it up only
        // after the check. Leaving this scope destroys the writer, which completes the file before
        // the audition reads it.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (stem, 0, stem.getNumSamples()));
    }

    vorel::Session::OfflineImportAnalysis analysis;
    analysis.sourceFiles.add (file);
    analysis.leadFileIndex = 0;
    analysis.leadNoiseFloorGain = juce::Decibels::decibelsToGain (-70.0f);
    analysis.hits.resize (2);
    analysis.hits[0].sourceSample = (int64_t) (rate * 0.5);
    analysis.hits[1].sourceSample = (int64_t) (rate * 1.5);

    EXPECT_FALSE (p.auditionImportHit (analysis, 2));
    EXPECT_FALSE (p.auditionImportHit (analysis, -1));

    ASSERT_EQ (preview_test::captureHits (h, 1), 1);
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    h.deliverCommands();
    // The second preview leaves a main playback and one voice, so the audition has both kinds to
    // replace.
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    h.deliverCommands();
    ASSERT_EQ (PreviewTestAccess::runningVoices (p), 1);

    p.setSampleStartOffsetMs (0);
    p.commitProcessingSettings();
    ASSERT_TRUE (p.auditionImportHit (analysis, 0));
    h.deliverCommands();
    EXPECT_EQ (PreviewTestAccess::runningVoices (p), 0) << "an audition replaces every preview";
    EXPECT_EQ (PreviewTestAccess::playbackSlot (p), 0);
    // The window ends at the next hit: at most 1 s from the detected start.
    const int length = PreviewTestAccess::playbackLength (p);
    // The hits lie at samples 24000 and 72000, 48000 apart; the lower bound of 45600 leaves a
    // little room for where the start is detected.
    EXPECT_LE (length, (int) rate);
    EXPECT_GT (length, (int) (rate * 0.95));

    // Layer normalisation scales the audition.
    h.feedSilence (512);
    // Sample 400 lies past the fade-in, so the two auditions differ there only by the
    // normalisation gain.
    const float plain = h.lastOutput().getSample (0, 400);
    analysis.normalizeVelocityLayers = true;
    analysis.velocityColumns = 1;
    analysis.velocityNormalizationGainDb[0] = -6.0f;
    ASSERT_TRUE (p.auditionImportHit (analysis, 0));
    h.deliverCommands();
    h.feedSilence (512);
    EXPECT_NEAR (h.lastOutput().getSample (0, 400), plain * juce::Decibels::decibelsToGain (-6.0f), 1e-6f);

    analysis.sourceFiles.set (0, file.getSiblingFile ("missing.wav"));
    EXPECT_FALSE (p.auditionImportHit (analysis, 0));
    analysis.leadFileIndex = 3;
    EXPECT_FALSE (p.auditionImportHit (analysis, 0));
}

TEST (PreviewPlayback, DynamicsPreviewPlaysThePendingGain)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 4), 4);
    p.setMatrixSize (4, 1);
    // Gives the loudest cell a stored gain of -3 dB, which is what plays while the dynamics
    // preview is off.
    PreviewTestAccess::editCells (p, [] (std::vector<CellRecord>& cells) { cells[3].dynamicsGainDb = -3.0f; });

    // The level of the first fully faded-in sample, against the cell's own samples.
    auto playedGain = [&] {
        EXPECT_TRUE (p.previewCell (3, 0, 0));
        h.deliverCommands();
        h.feedSilence (512);
        const auto cell = PreviewTestAccess::cells (p)[3];
        const float out = h.lastOutput().getSample (0, 300);
        p.stopAllPreviews();
        // Dividing by the output gain and the cell's own sample leaves the dynamics gain alone,
        // about 0.708 for -3 dB.
        return out / (0.85f * cell.audio.getSample (cell.slotChannelStarts[0], 300));
    };

    EXPECT_NEAR (playedGain(), juce::Decibels::decibelsToGain (-3.0f), 1e-4f);

    DynamicsSettings settings = p.getDynamicsSettings (false);
    settings.initialised = true;
    settings.amount = 1.0f;
    settings.low = -30.0f;
    settings.high = -12.0f;
    ASSERT_TRUE (p.setDynamicsSettings (settings));
    const auto evaluation = p.getDynamicsEvaluation();
    ASSERT_TRUE (evaluation.complete);

    p.setDynamicsPreview (true);
    // A blocked or clipping evaluation would keep the stored gain, so the checks below also
    // require that neither happened and that the pending gain differs from -3 dB by more than 0.1
    // dB. Otherwise both gains could sound alike and prove nothing.
    const float expectedDb = (evaluation.blocked || evaluation.clipping) ? -3.0f : evaluation.gains[3];
    EXPECT_NEAR (playedGain(), juce::Decibels::decibelsToGain (expectedDb), 1e-4f);
    EXPECT_FALSE (evaluation.blocked || evaluation.clipping) << "the pending gain is the one heard";
    EXPECT_GT (std::abs (expectedDb + 3.0f), 0.1f);

    // Back at the stored gain: previewing must not have written the pending gain into the cell.
    p.setDynamicsPreview (false);
    EXPECT_NEAR (playedGain(), juce::Decibels::decibelsToGain (-3.0f), 1e-4f);
}
