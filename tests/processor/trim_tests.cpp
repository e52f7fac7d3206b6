/*
 * Tests the automatic trimming of recorded takes through its three steps: plan, apply and undo.
 * Planning only proposes a new start for each cell, applying moves the starts in the processed
 * audio while the raw take stays as it was, and undo restores the earlier cells. A digest of the
 * matrix taken before and after each step shows whether anything changed. A plan is tied to the
 * matrix state it was made from, so later changes make it unusable.
 */
#include "preview_capture.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using vorel::test::ProcessorHarness;

namespace
{
void addBuffer (juce::MemoryOutputStream& out, const juce::AudioBuffer<float>& b)
{
    // The dimensions go in ahead of the samples, so two buffers with the same bytes but a
    // different shape give different digests.
    out.writeInt (b.getNumChannels());
    out.writeInt (b.getNumSamples());
    for (int c = 0; c < b.getNumChannels(); ++c)
        out.write (b.getReadPointer (c), sizeof (float) * (size_t) b.getNumSamples());
}

template <typename Array>
void addArray (juce::MemoryOutputStream& out, const Array& a)
{
    // Writes the raw bytes of the elements, which requires contiguous storage and plain value
    // types. The a[0] inside sizeof is not evaluated, so an empty array is fine too.
    out.write (a.data(), sizeof (a[0]) * a.size());
}

// A digest of every cell's samples and the fields the jobs touch, in storage order.
juce::String matrixHash (vorel::Session& p)
{
    juce::MemoryOutputStream out;
    // The order of the cells counts: the same cells stored in another order give another digest.
    for (const auto& c : PreviewTestAccess::cells (p))
    {
        addBuffer (out, c.audio);
        addBuffer (out, c.rawAudio);
        out.writeFloat (c.peak);
        out.writeFloat (c.rms);
        out.writeInt (c.appliedOffsetSamples);
        out.writeInt (c.appliedFadeOutSamples);
        out.writeInt (c.sourceZeroStartSample);
        out.writeInt (c.autoTrimZeroStartSample);
        out.writeInt (c.requestedOffsetMs);
        out.writeInt (c.requestedAutoEndThresholdDb);
        out.writeInt (c.requestedAutoEndPadMs);
        out.writeInt (c.requestedFadeOutMs);
        out.writeInt (c.requestedFadeCurve);
        addArray (out, c.slotPeaks);
        addArray (out, c.slotRms);
        addArray (out, c.slotChannelCounts);
        addArray (out, c.slotAppliedEndSamples);
        addArray (out, c.slotDetectedEndSamples);
        addArray (out, c.slotAppliedFadeOutSamples);
        addArray (out, c.requestedEndMs);
        addArray (out, c.requestedManualEnd);
        addArray (out, c.requestedSlotFadeOutMs);
        addArray (out, c.requestedSlotFadeCurve);
        for (int s = 0; s < kNumSlots; ++s)
        {
            addArray (out, c.slotWaveformMinimum[(size_t) s]);
            addArray (out, c.slotWaveformMaximum[(size_t) s]);
        }
    }
    // FNV-1a over the bytes.
    std::uint64_t hash = 1469598103934665603ull;
    // The bytes are read as unsigned, since a negative signed char would spread its sign bit over
    // the upper half of the hash in the XOR. The multiplication wraps modulo 2^64, which is well
    // defined for unsigned integers.
    const auto* bytes = static_cast<const juce::uint8*> (out.getData());
    for (size_t i = 0; i < out.getDataSize(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return juce::String::toHexString ((juce::int64) hash);
}

juce::StringArray reportLines (const vorel::Session::AutoTrimPlan& plan)
{
    juce::StringArray lines;
    lines.addLines (plan.summary);
    // The first line holds the totals. Without it, line i belongs to cell i.
    lines.remove (0);
    return lines;
}
} // namespace

TEST (AutoTrim, PlanApplyAndUndoOnCapturedTakes)
{
    // The chain starts 5 ms before the detected start; the proposal lies 0.75 ms before the onset.
    struct Case
    {
        double rate;
        // Samples cut from the front of the processed audio. At 48 kHz 5 ms is 240 samples and
        // 0.75 ms is 36, which leaves 204; at 44.1 kHz the whole samples are 220 - 33 = 187, or
        // 4.24 ms.
        int shift;
        const char* line;
    };
    for (const auto& c : { Case { 48000.0, 204, "remove 4.25 ms" }, Case { 44100.0, 187, "remove 4.24 ms" } })
    {
        ProcessorHarness h (c.rate, 512, 2);
        auto& p = h.session();
        ASSERT_EQ (preview_test::captureHits (h, 3), 3) << c.rate;
        // This copy has to be taken before the trim, because it is the reference for the sample
        // comparisons below.
        const auto before = PreviewTestAccess::cells (p);
        const auto hashBefore = matrixHash (p);

        vorel::Session::AutoTrimPlan plan;
        std::vector<std::pair<float, juce::String>> progress;
        juce::String message;
        ASSERT_TRUE (vorel::test::succeeded (p.planAutoTrim ([&] (float f, const juce::String& t) { progress.push_back ({ f, t }); }), plan, message)) << message;
        EXPECT_TRUE (plan.summary.startsWith ("3 proposed; 0 already at proposed start; 0 need manual review.\n"))
            << plan.summary;
        const auto lines = reportLines (plan);
        ASSERT_EQ (lines.size(), 3) << plan.summary;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (lines[i], "Take " + juce::String (before[(size_t) i].sourceOrder + 1) + ": " + c.line) << c.rate;
        EXPECT_EQ (plan.reviewTakes, "");
        // The plan remembers the change counter, which is how a later edit can be noticed when it
        // is applied.
        EXPECT_EQ (plan.changeCounter, p.getChangeCounter());
        // One progress report per cell, the last one at the full fraction.
        ASSERT_EQ (progress.size(), 3u);
        EXPECT_FLOAT_EQ (progress.back().first, 1.0f);
        EXPECT_EQ (progress.back().second, "ANALYSING ONSETS");
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR (plan.shiftMs[(size_t) col], (c.rate == 48000.0 ? 36.0 : 33.0) * 1000.0 / c.rate, 1e-9);
        EXPECT_EQ (matrixHash (p), hashBefore) << "planning changes nothing";

        const int counter = p.getChangeCounter();
        ASSERT_TRUE (vorel::test::succeeded (p.applyAutoTrim (plan), message));
        EXPECT_EQ (message, "AUTO TRIM: 3 CELLS. RAW RETAINED.");
        // Applying counts as one change however many cells it touches.
        EXPECT_EQ (p.getChangeCounter(), counter + 1);
        EXPECT_TRUE (p.canUndoAutoTrim());

        const auto after = PreviewTestAccess::cells (p);
        for (size_t i = 0; i < 3; ++i)
        {
            const auto& b = before[i];
            const auto& a = after[i];
            // Proposed starts are positions in the raw take. The old start in the same terms is
            // the detected start plus the applied offset, and that offset is negative here.
            const int P = plan.proposedStarts[i];
            EXPECT_EQ (P - (b.sourceZeroStartSample + b.appliedOffsetSamples), c.shift);
            EXPECT_EQ (a.sourceZeroStartSample, P);
            EXPECT_EQ (a.autoTrimZeroStartSample, P);
            // The proposal becomes the new zero point, so no offset remains on top of it.
            EXPECT_EQ (a.appliedOffsetSamples, 0);
            EXPECT_EQ (a.requestedOffsetMs, 0);
            EXPECT_EQ (a.audio.getNumSamples(), b.audio.getNumSamples() - c.shift);
            // End positions count from the start of the processed audio, so they shrink by the
            // samples removed. The fade-out is a length and stays the same.
            EXPECT_EQ (a.slotAppliedEndSamples[0], b.slotAppliedEndSamples[0] - c.shift);
            EXPECT_EQ (a.slotDetectedEndSamples[0], b.slotDetectedEndSamples[0] - c.shift);
            EXPECT_EQ (a.slotAppliedFadeOutSamples[0], b.slotAppliedFadeOutSamples[0]);
            for (int k = 0; k < a.audio.getNumSamples(); k += 97)
                ASSERT_EQ (a.audio.getSample (0, k), b.audio.getSample (0, k + c.shift)) << k;
            // The raw take is retained untouched.
            EXPECT_EQ (a.rawAudio.getNumSamples(), b.rawAudio.getNumSamples());
            EXPECT_EQ (a.rawAudio.getSample (0, P), b.rawAudio.getSample (0, P));
        }

        // A second plan finds every cell already trimmed.
        vorel::Session::AutoTrimPlan again;
        ASSERT_TRUE (vorel::test::succeeded (p.planAutoTrim(), again, message));
        EXPECT_TRUE (again.summary.startsWith ("0 proposed; 3 already at proposed start; 0 need manual review.\n"));
        EXPECT_EQ (reportLines (again)[0], "Take 1: Already at proposed start");
        EXPECT_EQ (again.reviewTakes, "");
        // A plan without proposals is refused with the same message as an outdated one.
        EXPECT_FALSE (vorel::test::succeeded (p.applyAutoTrim (again), message));
        EXPECT_EQ (message, "No proposals, or matrix changed. Analyse again.");

        ASSERT_TRUE (vorel::test::succeeded (p.undoAutoTrim(), message));
        EXPECT_EQ (message, "AUTO TRIM UNDONE");
        EXPECT_EQ (matrixHash (p), hashBefore) << "undo restores every cell bit for bit";
        EXPECT_FALSE (p.canUndoAutoTrim());
        // There is a single undo step, and using it spends it.
        EXPECT_FALSE (vorel::test::succeeded (p.undoAutoTrim(), message));
        EXPECT_EQ (message, "Auto Trim undo unavailable after other sample edits.");
    }
}

TEST (AutoTrim, AnyOtherEditMakesUndoRefuse)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    juce::String message;
    vorel::Session::AutoTrimPlan plan;
    ASSERT_TRUE (vorel::test::succeeded (p.planAutoTrim(), plan, message));
    ASSERT_TRUE (vorel::test::succeeded (p.applyAutoTrim (plan), message));
    const auto trimmed = matrixHash (p);

    // Toggling the polarity changes none of the digested fields, as the final comparison shows,
    // and still ends the undo: restoring the old cells would discard that later edit.
    p.toggleSlotPolarity (0);
    EXPECT_FALSE (p.canUndoAutoTrim());
    EXPECT_FALSE (vorel::test::succeeded (p.undoAutoTrim(), message));
    EXPECT_EQ (message, "Auto Trim undo unavailable after other sample edits.");
    EXPECT_EQ (matrixHash (p), trimmed);
}

TEST (AutoTrim, RefusalsLeaveTheMatrixBitIdentical)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    juce::String message;
    vorel::Session::AutoTrimPlan plan;

    // The matrix is still empty here, which is the first reason to refuse.
    EXPECT_FALSE (vorel::test::succeeded (p.planAutoTrim(), plan, message));
    EXPECT_EQ (message, "Auto Trim requires recorded samples in an idle matrix.");

    ASSERT_EQ (preview_test::captureHits (h, 2), 2);
    const auto hash = matrixHash (p);

    {
        // A pass still under review.
        ProcessorHarness reviewing (48000.0, 512, 2);
        // The takes exist but the pass has not been accepted, so the matrix does not count as
        // idle.
        ASSERT_EQ (preview_test::captureHits (reviewing, 2, false, 1200.0, false), 2);
        ASSERT_TRUE (reviewing.session().isReviewing());
        EXPECT_FALSE (vorel::test::succeeded (reviewing.session().planAutoTrim(), plan, message));
        EXPECT_EQ (message, "Auto Trim requires recorded samples in an idle matrix.");
    }
    for (int which = 1; which < 3; ++which)
    {
        if (which == 1)
            h.instrument().busy.store (true); // an offline job owns the instrument
        if (which == 2)
            p.setCaptureArmed (true);
        const bool refused = ! vorel::test::succeeded (p.planAutoTrim(), plan, message);
        // Both conditions are cleared before the checks, so the next round and the rest of the
        // test start from an idle session.
        h.instrument().busy.store (false);
        p.setCaptureArmed (false);
        if (which == 2 && ! refused)
            continue; // arming needs room in the matrix
        EXPECT_TRUE (refused) << which;
        EXPECT_EQ (message, "Auto Trim requires recorded samples in an idle matrix.") << which;
    }

    // An unsafe proposal fails before anything changes.
    ASSERT_TRUE (vorel::test::succeeded (p.planAutoTrim(), plan, message));
    auto unsafe = plan;
    // Five samples past the end of the raw take. The proposal for cell 0 is still good, so an
    // unchanged digest shows that all proposals are checked before the first cell is written.
    unsafe.proposedStarts[1] = PreviewTestAccess::cells (p)[1].rawAudio.getNumSamples() + 5;
    EXPECT_FALSE (vorel::test::succeeded (p.applyAutoTrim (unsafe), message));
    EXPECT_EQ (message, "Unsafe trim proposal. Nothing was applied.");
    EXPECT_EQ (matrixHash (p), hash);

    // A take committed between planning and applying makes the plan stale.
    p.setMatrixSize (3, 1);
    ASSERT_TRUE (vorel::test::succeeded (p.planAutoTrim(), plan, message));
    p.setCaptureArmed (true);
    vorel::test::Performance perf;
    perf.sampleRate = 48000.0;
    perf.lengthSamples = 48000;
    perf.noiseFloorDb = -75.0f;
    perf.hits = vorel::test::risingHits (1, 48000.0, 1000.0, -3.0f, -3.0f, 100.0);
    h.feed (vorel::test::render (perf));
    h.feedSilence (48000);
    ASSERT_EQ (PreviewTestAccess::cells (p).size(), 3u);
    // The new take changes the digest itself, so the reference is taken again after it has
    // arrived.
    const auto withNewTake = matrixHash (p);
    EXPECT_FALSE (vorel::test::succeeded (p.applyAutoTrim (plan), message));
    EXPECT_EQ (message, "No proposals, or matrix changed. Analyse again.");
    EXPECT_EQ (matrixHash (p), withNewTake);
}

TEST (AutoTrim, SafetyRuleAndRestoredHead)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    ASSERT_EQ (preview_test::captureHits (h, 4), 4);

    // Cell 0: a manual end of 1000 ms with a proposal 30 ms before the detected start is fine.
    // Cell 1: a manual end of 4990 ms would need 5020 ms.
    // Cell 2: the new start would lie inside the fade-out.
    // Cell 3: the start moves earlier, restoring raw samples scaled by the layer gain.
    PreviewTestAccess::editCells (p, [] (std::vector<CellRecord>& cells) {
        for (int i : { 0, 1 })
        {
            // Moves the detected start 1404 samples later and the offset back by as much, so the
            // processed audio still begins at the same raw position. The proposal now lies 1404 +
            // 36 = 1440 samples, or 30 ms, before the detected start.
            cells[(size_t) i].sourceZeroStartSample += 1404;
            cells[(size_t) i].appliedOffsetSamples -= 1404;
            cells[(size_t) i].requestedManualEnd[0] = true;
            // A manual end counts from the detected start. Moving that start 30 ms earlier adds 30
            // ms to it: 1000 becomes 1030, and 4990 would become 5020.
            cells[(size_t) i].requestedEndMs[0] = i == 0 ? 1000 : 4990;
        }
        // The fade-out now begins at sample 150 of the processed audio, and the trim would remove
        // 204 samples.
        cells[2].slotAppliedFadeOutSamples[0] = cells[2].slotAppliedEndSamples[0] - 150;
        // The offset goes from -240 to +36 samples, while the proposal is at -36. The start is
        // thus 72 samples late, which is 1.5 ms.
        cells[3].appliedOffsetSamples += 276; // the processed start 1.5 ms after the proposal
        // The last argument keeps the existing content, so the front stays and 276 samples go from
        // the end, matching the shorter length of a later start.
        cells[3].audio.setSize (cells[3].audio.getNumChannels(), cells[3].audio.getNumSamples() - 276, true);
        cells[3].layerNormalizationGain = 0.5f;
    });
    // Copied after the edits, so the comparisons below use the altered cells as their reference.
    const auto before = PreviewTestAccess::cells (p);

    juce::String message;
    vorel::Session::AutoTrimPlan plan;
    ASSERT_TRUE (vorel::test::succeeded (p.planAutoTrim(), plan, message));
    const auto lines = reportLines (plan);
    EXPECT_EQ (lines[0], "Take 1: remove 4.25 ms");
    EXPECT_EQ (lines[1], "Take 2: Trim would cross a tail/fade boundary; inspect manually");
    EXPECT_EQ (lines[2], "Take 3: Trim would cross a tail/fade boundary; inspect manually");
    EXPECT_EQ (lines[3], "Take 4: restore 1.50 ms");
    EXPECT_EQ (plan.reviewTakes, "2, 3");
    EXPECT_TRUE (plan.summary.startsWith ("2 proposed; 0 already at proposed start; 2 need manual review.\n"));
    EXPECT_NEAR (plan.shiftMs[0], 30.0, 1e-9);

    ASSERT_TRUE (vorel::test::succeeded (p.applyAutoTrim (plan), message));
    EXPECT_EQ (message, "AUTO TRIM: 2 CELLS. RAW RETAINED.");
    const auto after = PreviewTestAccess::cells (p);
    EXPECT_EQ (after[0].requestedEndMs[0], 1030) << "the end stays where it was in the raw take";
    // Cells marked for manual review are skipped when the plan is applied; their end and length
    // stay as they were.
    EXPECT_EQ (after[1].requestedEndMs[0], 4990);
    EXPECT_EQ (after[1].audio.getNumSamples(), before[1].audio.getNumSamples());

    const auto& b = before[3];
    const auto& a = after[3];
    const int P = plan.proposedStarts[3];
    ASSERT_EQ (a.audio.getNumSamples(), b.audio.getNumSamples() + 72);
    // The 72 restored samples come from the raw take, which lacks the layer gain, so they are
    // scaled by 0.5 to match the processed audio behind them.
    for (int k = 0; k < 72; ++k)
        ASSERT_EQ (a.audio.getSample (0, k), b.rawAudio.getSample (0, P + k) * 0.5f) << k;
    // The old samples follow unchanged, 72 positions later, and are not scaled a second time.
    for (int k = 0; k < b.audio.getNumSamples(); k += 101)
        ASSERT_EQ (a.audio.getSample (0, k + 72), b.audio.getSample (0, k));
}
