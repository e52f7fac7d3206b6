/*
 * Checks how captured cells are rebuilt from their stored raw takes when processing settings are
 * edited. A test captures hits through the harness, saves the cells or their hashes, sets a
 * CellProcessingEdit whose update flags mark the values to change, and passes it to
 * applyCellProcessing. The outcome is compared with the saved state or with a direct render of the
 * same raw take. Jobs are all or nothing: a refused or failed one leaves the existing cells as
 * they were, even those that could have been rendered.
 */
#include "preview_capture.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using vorel::test::ProcessorHarness;
using vorel::test::sameSamples;

namespace
{
// The cell rendered directly through the chain with the given settings.
juce::AudioBuffer<float> renderDirect (const vorel::Session& p, const CellRecord& cell, const ProcessingSettings& s)
{
    // The call needs somewhere to write these two values; the helper returns just the audio.
    float peak = 0.0f, rms = 0.0f;
    // The take, routing, sample rate and start positions come from the cell, so callers vary the
    // settings alone. The layer gain is not applied here; a caller that expects it has to add it.
    return p.renderProcessedSample (cell.rawAudio, cell.rawAudio.getNumSamples(), cell.liveSourceStartSearchSample,
                                    vorel::Session::routingFromCell (cell), cell.sampleRate, peak, rms, s, nullptr,
                                    nullptr, nullptr, nullptr, false, nullptr, nullptr, false, cell.sourceZeroStartSample);
}

// Gives one string per cell, in storage order, to compare two states of the library. std::hash
// promises equal results only within one run of the program, so these strings must not be stored
// as fixed expectations.
std::vector<juce::String> sampleHashes (vorel::Session& p)
{
    std::vector<juce::String> out;
    for (const auto& c : PreviewTestAccess::cells (p))
    {
        juce::MemoryOutputStream s;
        for (int ch = 0; ch < c.audio.getNumChannels(); ++ch)
            s.write (c.audio.getReadPointer (ch), sizeof (float) * (size_t) c.audio.getNumSamples());
        s.writeInt (c.requestedOffsetMs);
        s.writeInt (c.appliedOffsetSamples);
        // The byte count follows the hash, so streams of different length differ even if their
        // hashes collide. A mono cell of 100 samples gives 100 * 4 bytes plus two 4-byte offsets,
        // so its string ends in ":408".
        out.push_back (juce::String ((juce::int64) std::hash<std::string>() (s.toString().toStdString()))
                       + ":" + juce::String ((int) s.getDataSize()));
    }
    return out;
}
} // namespace

TEST (CellReprocessing, RefusalsTouchNothing)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    juce::String message;
    CellProcessingEdit edit;

    // No update flag is set and the matrix is still empty, so two refusals could apply. The
    // message shows that the empty edit is reported first.
    EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessing (0, 0, false, edit), message));
    EXPECT_EQ (message, "No cell processing changes to apply");

    // The flag makes this a real edit, even though the requested offset is 0.
    edit.updateOffset = true;
    edit.editOffset = 0;
    EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessing (-1, -1, true, edit), message));
    EXPECT_EQ (message, "There are no matrix cells to process");

    // Two cells in a 3 by 1 matrix leave column 2 inside the matrix but empty, while columns -1
    // and 3 and row 1 lie outside it. The cases below need exactly this layout.
    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    p.setMatrixSize (3, 1);
    // Both baselines come after setMatrixSize, because a resize can raise the change counter too.
    const auto before = sampleHashes (p);
    const int counter = p.getChangeCounter();

    struct Case
    {
        int column, row;
        const char* text;
    };
    for (const auto& c : { Case { 3, 0, "Selected matrix cell is not available" },
                           Case { -1, 0, "Selected matrix cell is not available" },
                           Case { 0, 1, "Selected matrix cell is not available" },
                           Case { 2, 0, "Selected matrix cell is empty" } })
    {
        EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessing (c.column, c.row, false, edit), message));
        EXPECT_EQ (message, c.text) << c.column << "," << c.row;
    }

    // One cell without its raw take fails the whole job.
    PreviewTestAccess::editCells (p, [] (std::vector<CellRecord>& cells) { cells[1].rawAudio.setSize (0, 0); });
    EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessing (-1, -1, true, edit), message));
    EXPECT_EQ (message, "Original source audio is not available for this cell");
    // The hashes read the processed audio and the offsets, not rawAudio, so emptying the raw take
    // above does not disturb this comparison. Cell 0 still had its take, yet it was not rebuilt
    // either.
    EXPECT_EQ (sampleHashes (p), before);
    EXPECT_EQ (p.getChangeCounter(), counter);
}

TEST (CellReprocessing, OneCellWithClampedEdits)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    const auto before = PreviewTestAccess::cells (p);
    const int counter = p.getChangeCounter();

    // The three numbers lie outside their ranges on purpose: the offset -80 is stored as -50 ms,
    // the end 10 as 20 ms and the fade 6000 as 5000 ms. The checks below read the stored requests,
    // not these inputs.
    CellProcessingEdit edit;
    edit.updateOffset = true;
    edit.editOffset = -80;
    edit.updateManual[0] = true;
    edit.editManual[0] = true;
    edit.updateEnd[0] = true;
    edit.editEnd[0] = 10;
    edit.updateFade[0] = true;
    edit.editFade[0] = 6000;

    std::vector<std::pair<float, juce::String>> progress;
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.applyCellProcessing (1, 0, false, edit,
                                        [&] (float f, const juce::String& t) { progress.push_back ({ f, t }); }), message))
        << message;
    EXPECT_EQ (message, "Applied processing changes to selected cell");
    EXPECT_EQ (p.getChangeCounter(), counter + 1);

    // Pair equality compares the floats exactly, so the job has to report these very fractions, in
    // this order and without extra steps.
    const std::vector<std::pair<float, juce::String>> expectedProgress {
        { 0.0f, "APPLYING TO CELL" }, { 0.92f, "APPLYING TO CELL 1/1" }, { 0.96f, "FINALIZING LIBRARY" }, { 1.0f, "COMPLETE" }
    };
    EXPECT_EQ (progress, expectedProgress);

    const auto after = PreviewTestAccess::cells (p);
    EXPECT_TRUE (sameSamples (after[0].audio, before[0].audio)) << "the other cell is untouched";
    const auto& c = after[1];
    EXPECT_EQ (c.requestedOffsetMs, -50);
    EXPECT_TRUE (c.requestedManualEnd[0]);
    EXPECT_EQ (c.requestedEndMs[0], 20);
    EXPECT_EQ (c.requestedSlotFadeOutMs[0], 5000);
    EXPECT_EQ (c.requestedFadeOutMs, 5000);
    // -50 ms at 48 samples per millisecond is -2400 samples.
    EXPECT_EQ (c.appliedOffsetSamples, -2400);
    // The detected start inside the raw take stays put; the offset is measured from it.
    EXPECT_EQ (c.sourceZeroStartSample, before[1].sourceZeroStartSample);
    // Manual end 20 ms after the detected start, start 50 ms before it: 70 ms, faded throughout.
    EXPECT_EQ (c.slotAppliedEndSamples[0], 3360);
    EXPECT_EQ (c.audio.getNumSamples(), 3360);
    // The requested 5000 ms would be 240000 samples, so the applied fade is cut to the cell's
    // length of 3360.
    EXPECT_EQ (c.slotAppliedFadeOutSamples[0], 3360);
    EXPECT_EQ (c.appliedFadeOutSamples, 3360);

    // The processor's settings are left alone.
    EXPECT_EQ (p.getAppliedSampleStartOffsetMs(), -5);
    EXPECT_FALSE (p.hasPendingProcessingChanges());

    // A curve-only edit keeps every other value from the cell's stored request.
    CellProcessingEdit curve;
    curve.updateCurve[0] = true;
    curve.editCurve[0] = 2;
    ASSERT_TRUE (vorel::test::succeeded (p.applyCellProcessing (1, 0, false, curve), message));
    const auto again = PreviewTestAccess::cells (p)[1];
    EXPECT_EQ (again.requestedOffsetMs, -50);
    EXPECT_EQ (again.requestedEndMs[0], 20);
    EXPECT_EQ (again.requestedSlotFadeCurve[0], 2);
    // Builds the reference from the processor's settings, then puts in the cell's own request. The
    // slot fields are manual end, end in ms, fade in ms and curve.
    auto expectedSettings = p.getProcessingSettings (true);
    expectedSettings.sampleStartOffsetMs = -50;
    expectedSettings.slots[0] = { true, 20, 5000, 2 };
    // Equality with a single render of the raw take shows that a second edit starts from the raw
    // audio again. Fading the already faded cell once more would give other samples.
    EXPECT_TRUE (sameSamples (again.audio, renderDirect (p, again, expectedSettings)));
}

// Rebuilds three cells in one job and checks that each keeps its own layer gain and gets fresh
// meters.
TEST (CellReprocessing, AllCellsWithLayerGain)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 3), 3);
    // This sets the field alone; the stored audio and peak of cell 2 still stand at their old
    // level until the job rebuilds it. The negative value shows that the sign is kept as well as
    // the size.
    PreviewTestAccess::editCells (p, [] (std::vector<CellRecord>& cells) { cells[2].layerNormalizationGain = -0.5f; });
    const auto before = PreviewTestAccess::cells (p);

    CellProcessingEdit edit;
    edit.updateOffset = true;
    edit.editOffset = 0;
    std::vector<juce::String> texts;
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.applyCellProcessing (-1, -1, true, edit, [&] (float, const juce::String& t) { texts.push_back (t); }), message));
    EXPECT_EQ (message, "Applied processing changes to 3 cells");
    EXPECT_EQ (texts, (std::vector<juce::String> { "APPLYING TO ALL CELLS", "APPLYING TO ALL CELLS 1/3", "APPLYING TO ALL CELLS 2/3",
                                                   "APPLYING TO ALL CELLS 3/3", "FINALIZING LIBRARY", "COMPLETE" }));

    const auto after = PreviewTestAccess::cells (p);
    auto settings = p.getProcessingSettings (true);
    settings.sampleStartOffsetMs = 0;
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (after[i].appliedOffsetSamples, 0);
        // The cells were captured at the applied offset of -5 ms, which is 240 samples at 48 kHz.
        // Moving the start to offset 0 drops those samples from the front, and the end stays where
        // it was.
        EXPECT_EQ (after[i].audio.getNumSamples(), before[i].audio.getNumSamples() - 240);
        auto direct = renderDirect (p, before[i], settings);
        // The gain comes after the whole chain, so it has to be applied to the finished render and
        // not to the raw take.
        direct.applyGain (before[i].layerNormalizationGain);
        EXPECT_TRUE (sameSamples (after[i].audio, direct)) << i;

        // The meters and overviews belong to the new sample.
        auto remeasured = after[i];
        // Measures a copy of the finished cell again. The stored values match only if the job
        // measured the final audio, with the gain already in it.
        vorel::Session::updateCellOverviews (remeasured);
        EXPECT_EQ (after[i].slotPeaks, remeasured.slotPeaks) << i;
        EXPECT_EQ (after[i].slotWaveformMaximum, remeasured.slotWaveformMaximum) << i;
        EXPECT_EQ (after[i].slotWaveformMinimum, remeasured.slotWaveformMinimum) << i;
        // Makes sure the equalities above mean something: the waveform did change, so overviews
        // left over from the old sample would be caught.
        EXPECT_NE (after[i].slotWaveformMaximum, before[i].slotWaveformMaximum) << i;
    }
    // The peak is a magnitude, so a gain of -0.5 halves it and the sign drops out.
    EXPECT_FLOAT_EQ (after[2].peak, before[2].peak * 0.5f);
}

TEST (CellReprocessing, TakeCommittedWhileRenderingMakesTheJobFail)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    // The third column leaves one free place for the take that arrives during the job.
    p.setMatrixSize (3, 1);
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    const auto before = PreviewTestAccess::cells (p);

    vorel::test::Performance perf;
    perf.sampleRate = 48000.0;
    perf.lengthSamples = 48000;
    perf.noiseFloorDb = -75.0f;
    perf.hits = vorel::test::risingHits (1, 48000.0, 1000.0, -3.0f, -3.0f, 100.0);
    const auto take = vorel::test::render (perf);

    CellProcessingEdit edit;
    edit.updateOffset = true;
    edit.editOffset = 10;
    juce::String message;
    // Keeps the callback from feeding a second take.
    bool fed = false;
    EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessing (-1, -1, true, edit, [&] (float, const juce::String& text) {
        // The audio thread commits a take while the job renders outside the lock.
        if (! fed && text.endsWith ("1/2"))
        {
            fed = true;
            h.feed (take);
            // One second of silence lets the hit end, so its take is committed before the callback
            // returns and the job goes on.
            h.feedSilence (48000);
        }
    }), message));
    EXPECT_EQ (message, "The sample library changed while processing");

    // The new take stays as the third cell, and the results already rendered for the first two are
    // dropped.
    const auto after = PreviewTestAccess::cells (p);
    ASSERT_EQ (after.size(), 3u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (sameSamples (after[i].audio, before[i].audio)) << i;
        EXPECT_EQ (after[i].requestedOffsetMs, before[i].requestedOffsetMs);
    }
}

TEST (CellReprocessing, ACellTheChainCannotRenderFailsTheWholeJob)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 3), 3);
    // A silent raw take has no start to detect.
    PreviewTestAccess::editCells (p, [] (std::vector<CellRecord>& cells) {
        // clear() zeroes the samples but keeps the length, so the job gets past the check for
        // missing source audio and fails later, in the render. With both stored starts at -1 there
        // is no earlier position to use.
        cells[1].rawAudio.clear();
        cells[1].sourceZeroStartSample = -1;
        cells[1].autoTrimZeroStartSample = -1;
    });
    // Taken after the cell was altered, so a difference can come from the job alone.
    const auto before = sampleHashes (p);
    const int counter = p.getChangeCounter();

    CellProcessingEdit edit;
    edit.updateOffset = true;
    edit.editOffset = 0;
    juce::String message;
    EXPECT_FALSE (vorel::test::succeeded (p.applyCellProcessing (-1, -1, true, edit), message));
    EXPECT_EQ (message, "A matrix cell could not be rebuilt");
    EXPECT_EQ (sampleHashes (p), before);
    EXPECT_EQ (p.getChangeCounter(), counter);
}
