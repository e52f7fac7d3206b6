// The selected cell's panel: its drawing rules, the processing drafts and their application, the WAVEFORM
// tab's clicks, drags and typed numbers, and automatic trim with its undo, on an editor in this process
// whose matrix was recorded through processBlock.
#include "analysis/ProcessingChain.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "support/FakeEditorServices.h"
#include "editor/ProcessingOverlayComponent.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "hosting/VirtualInstrumentHost.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <set>
#include "support/Said.h"

using namespace vorel::ui;

namespace
{
using vorel::test::FakeClock;
using vorel::test::FakeInput;


// Hits of rising level recorded live into a count x 1 matrix; slot 1 on input 1 and, with a second slot,
// slot 2 on input 2 at half the level. The pass is accepted, so the matrix is idle.
void recordHits (vorel::test::ProcessorHarness& h, int count, bool secondSlot) { h.recordLiveHits (count, true, secondSlot); }

// Hashes both audio buffers of the given cells with their applied offsets, ends and fades and the
// requested offset and ends, in the order given, so equal digests stand for "bit for bit
// unchanged". The requested fade lengths are not part of the hash; a test that depends on them has
// to compare requestedSlotFadeOutMs itself.
juce::String digest (const std::vector<CellRecord>& cells)
{
    juce::MemoryOutputStream out;
    const auto addBuffer = [&out] (const juce::AudioBuffer<float>& b) {
        // The channel and sample counts go in ahead of the samples, so two buffers holding the
        // same floats in a different shape, or split differently between processed and raw audio,
        // give different byte streams.
        out.writeInt (b.getNumChannels());
        out.writeInt (b.getNumSamples());
        for (int c = 0; c < b.getNumChannels(); ++c)
            out.write (b.getReadPointer (c), sizeof (float) * (size_t) b.getNumSamples());
    };
    for (const auto& c : cells)
    {
        addBuffer (c.audio.get());
        addBuffer (c.rawAudio.get());
        for (const auto v : { c.appliedOffsetSamples, c.sourceZeroStartSample, c.requestedOffsetMs })
            out.writeInt (v);
        // sizeof is taken of the array itself, so this works while these fields are fixed-size
        // arrays with their elements inline. With a std::vector it would measure the vector object
        // and not its contents.
        out.write (c.slotAppliedEndSamples.data(), sizeof (c.slotAppliedEndSamples));
        out.write (c.slotAppliedFadeOutSamples.data(), sizeof (c.slotAppliedFadeOutSamples));
        out.write (c.requestedEndMs.data(), sizeof (c.requestedEndMs));
        out.write (c.requestedManualEnd.data(), sizeof (c.requestedManualEnd));
    }
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a
    const auto* bytes = static_cast<const juce::uint8*> (out.getData());
    // The xor comes before the multiplication, which is what makes this the 1a variant, and the
    // product is meant to wrap modulo 2^64.
    for (size_t i = 0; i < out.getDataSize(); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return juce::String::toHexString ((juce::int64) hash);
}

// Holds a recorded processor and a real editor on it, with the test standing in for the timer, the
// mouse and the clock. Clicks and drags aim at rectangles left by the last paint, so the helpers
// that change the panel paint again before they return; after calling a draft setter directly, a
// test paints itself when the next step depends on the layout.
struct PanelRig
{
    explicit PanelRig (int cells = 3, bool secondSlot = false)
    {
        // The matrix is filled before the editor exists, so the editor opens on recorded cells and
        // never sees the recording itself.
        recordHits (harness, cells, secondSlot);
        vorel::VirtualInstrumentHost::setScanWorkerExecutable (vorel::test::applicationBinary());
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        // With the timer stopped, timerCallback runs when tick() calls it, so a finished job shows
        // in the editor's state after ticks and not at some moment in the middle of a test.
        editor->stopTimer(); // the test is the clock
    }
    ~PanelRig()
    {
        // The editor was built on the harness's processor and has to go first. The wait then
        // happens while the processor still exists, before the members are destroyed.
        editor = nullptr;
        harness.processor().getSession().getInstrumentControl().waitForVirtualInstrumentTask();
    }

    CellPanel& panel() { return editor->cellPanel(); }
    CellProcessingDrafts& drafts() { return panel().drafts(); }
    const WaveformHitAreas& areas() { return panel().waveformAreas(); }
    std::vector<CellRecord> cells() { return harness.processor().getSession().copyCellRecords(); }
    // Goes through the session's position table, since a record's index in the copied list need
    // not be its matrix position. The result points into `all`, which must outlive it and have
    // been copied from the matrix as it is now. The position must hold a cell, because the index
    // is used unchecked.
    const CellRecord& cellAt (const std::vector<CellRecord>& all, int column, int row)
    {
        const auto table = harness.processor().getSession().copyPositionTable();
        return all[(size_t) table[(size_t) matrixPosition (column, row)]];
    }

    // A paint lays out every hit rectangle.
    juce::Image paint()
    {
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        // Calling paint directly runs the editor's own drawing and layout but draws no child
        // components; keep() takes a component snapshot instead, which includes them.
        editor->paint (g);
        return image;
    }
    // With VOREL_SCREENSHOT_DIR set, the editor as painted now is kept there for looking at.
    void keep (const juce::String& name)
    {
        const auto folder = juce::SystemStats::getEnvironmentVariable ("VOREL_SCREENSHOT_DIR", {});
        if (folder.isEmpty())
            return;
        const auto png = juce::File (folder).getChildFile (name + ".png");
        // A FileOutputStream on an existing file continues at its end, so an older picture has to
        // be deleted or the new one would be appended to it.
        png.deleteFile();
        juce::FileOutputStream out (png);
        juce::PNGImageFormat().writeImageToStream (editor->createComponentSnapshot (editor->getLocalBounds()), out);
    }
    void select (int column, int row)
    {
        // The new selection changes which controls and handles exist, and their rectangles are not
        // current until the paint that follows.
        panel().selectCell (column, row);
        paint();
    }

    juce::MouseEvent event (juce::Point<float> design, int clicks = 1)
    {
        // Tests speak in design coordinates while the editor receives pixels: at a scale of 1.5
        // the design point (80, 470) arrives as (120, 705). The same point also serves as the
        // mouse-down position.
        const auto pixel = design * editor->getScaleFactor();
        return { juce::Desktop::getInstance().getMainMouseSource(), pixel, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 editor.get(), editor.get(), juce::Time::getCurrentTime(), pixel, juce::Time::getCurrentTime(), clicks, false };
    }
    void click (juce::Point<float> design, int clicks = 1)
    {
        editor->mouseDown (event (design, clicks));
        editor->mouseUp (event (design, clicks));
        paint();
    }
    void click (juce::Rectangle<int> area) { click (area.getCentre().toFloat()); }
    void drag (juce::Point<float> from, juce::Point<float> to)
    {
        editor->mouseDown (event (from));
        // The moves land at 25, 50, 75 and 100 % of the way, so the last one is already at the
        // target when the button is released there. Nothing is painted in between, so the whole
        // gesture works on the layout that was current at the press.
        for (int i = 1; i <= 4; ++i)
            editor->mouseDrag (event (from + (to - from) * ((float) i / 4.0f)));
        editor->mouseUp (event (to));
        paint();
    }
    // The x of a time on the plot drawn last.
    float xOf (double seconds)
    {
        // Reads the view range and the plot at the time of the call, so the result holds until the
        // view changes. It is in design coordinates, ready for click() and drag().
        const auto& d = drafts();
        return CellWaveformView::timeToX (seconds, areas().plot, { d.viewStart, d.viewEnd });
    }
    float handleY (int handle) { return areas().handles[(size_t) handle].toFloat().getCentreY(); }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            // Messages posted by a worker are delivered before the callback looks at the state.
            // The fake clock moves on afterwards, so the first tick still runs at the old time.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            editor->timerCallback();
            clock.now += 4.0;
        }
    }
    // Gives up after 5000 ticks, so a job that hangs fails the test instead of blocking it. It
    // also returns true when no job was running at all, which is why most callers assert
    // isJobRunning() first or check the status text afterwards.
    bool runJob()
    {
        for (int i = 0; i < 5000 && editor->isJobRunning(); ++i)
            tick();
        // A few more ticks after the end let the editor react to the finished job before the panel
        // is painted and inspected.
        tick (4);
        paint();
        return ! editor->isJobRunning();
    }
    void type (const juce::String& text)
    {
        auto& field = editor->waveformValueEditor;
        // The text is set silently so that the Return alone commits it. The key goes straight to
        // the field, which therefore needs no keyboard focus.
        field.setText (text, juce::dontSendNotification);
        field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the field posts its Return
        paint();
    }

    // The order of these members matters: `services` holds pointers to the clock and the input, so
    // it is built after them and destroyed before them, and it is in place before the constructor
    // body creates the editor.
    FakeClock clock;
    FakeInput input;
    ScopedEditorServices services { { &clock, &input, nullptr, nullptr } };
    vorel::test::ProcessorHarness harness { 48000.0, 512, 2 };
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};

// What the chain makes of a raw take with a manual end and a fade, sample for sample.
std::vector<float> predictedSlot (const CellRecord& cell, int channel, int endMs, int fadeMs, int curve)
{
    const double rate = cell.sampleRate;
    const int start = cell.sourceZeroStartSample;
    // Position 0 of the processed audio lies at the source zero plus the applied offset; a
    // negative offset starts that much earlier in the raw take.
    const int processedStart = start + cell.appliedOffsetSamples;
    // The end is counted from the source zero, not from the processed start, so an earlier start
    // makes the slot longer. At 48 kHz an end of 250 ms is 12000 samples; with an applied offset
    // of -144 samples (-3 ms) the slot is 12000 + 144 = 12144 samples long.
    const int applied = start + vorel::chain::msToSamples (endMs, rate) - processedStart;
    // A fade longer than the slot covers all of it. It must be at least two samples long, since
    // the gain below divides by fade - 1.
    const int fade = juce::jmin (vorel::chain::msToSamples (fadeMs, rate), applied);
    std::vector<float> out ((size_t) applied);
    for (int k = 0; k < applied; ++k)
    {
        float v = cell.rawAudio.get().getSample (channel, processedStart + k);
        // The argument is the part of the fade still to come: 1 at the first faded sample (k =
        // applied - fade) and 0 at the last (k = applied - 1). The view's fadeCurveGain, tested
        // below, takes the part already passed instead.
        if (k >= applied - fade)
            v *= vorel::chain::fadeCurveGain ((float) (applied - k - 1) / (float) (fade - 1), curve);
        out[(size_t) k] = v;
    }
    return out;
}

// Compares with exact equality, so the prediction has to do the same float operations as the
// chain. The length is asserted first, because the loop indexes the cell's buffer by the expected
// size. A failed ASSERT leaves this helper but not the test that called it.
void expectSlotIs (const CellRecord& cell, int channel, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ (cell.slotAppliedEndSamples[(size_t) channel], (int) expected.size()) << what;
    for (size_t k = 0; k < expected.size(); ++k)
        ASSERT_EQ (cell.audio.get().getSample (channel, (int) k), expected[k]) << what << " sample " << k;
}
} // namespace

//==============================================================================
TEST (CellPanelRules, ButtonRowsShrinkInProportionAndNeverRunPastTheirRow)
{
    // Compact: four rows of 14 in the 136-wide content of the 150-wide panel.
    const std::vector<std::vector<int>> rows { { 0, 1, 2, 3, 4 }, { 12, 10, 11 }, { 13, 6, 7 }, { 15, 8, 9, 14 } };
    // The numbers are button indices in the order they stand in the row. The row starts at x = 14
    // and is 136 wide, so nothing may reach beyond 150.
    for (const auto& indices : rows)
    {
        const auto placed = CellWaveformView::layoutButtonRow ({ 14, 400, 136, 14 }, indices, 1);
        ASSERT_EQ (placed.size(), indices.size());
        EXPECT_LE (placed.back().getRight(), 150);
        for (size_t k = 0; k < placed.size(); ++k)
        {
            EXPECT_GE (placed[k].getWidth(), 1);
            EXPECT_EQ (placed[k].getHeight(), 14);
            if (k > 0)
            {
                EXPECT_EQ (placed[k].getX(), placed[k - 1].getRight() + 1);
            }
        }
    }
    // Wide enough: the preferred widths as they are.
    const auto wide = CellWaveformView::layoutButtonRow ({ 0, 0, 500, 14 }, { 8, 9, 14 }, 1);
    // With room to spare each button keeps its own width and the next begins one pixel after its
    // right edge: 0 + 48 + 1 = 49, then 49 + 44 + 1 = 94.
    EXPECT_EQ (wide[0], juce::Rectangle<int> (0, 0, 48, 14));
    EXPECT_EQ (wide[1], juce::Rectangle<int> (49, 0, 44, 14));
    EXPECT_EQ (wide[2], juce::Rectangle<int> (94, 0, 42, 14));
    // A row far too narrow: every width at least 1, the last ones get what is left, possibly nothing.
    const auto narrow = CellWaveformView::layoutButtonRow ({ 0, 0, 5, 14 }, { 0, 1, 2, 3, 4, 5, 6, 7 }, 1);
    for (const auto& r : narrow)
        EXPECT_LE (r.getRight(), 5);
    // At most three buttons of width 1 with gaps of 1 fit into 5 pixels, so with eight of them the
    // last is left with an empty rectangle. The first keeps the minimum of 1.
    EXPECT_EQ (narrow.front().getWidth(), 1);
    EXPECT_EQ (narrow.back().getWidth(), 0);
}

TEST (CellPanelRules, FadeCurvesViewRangesAndTexts)
{
    struct Gain
    {
        int curve;
        float p, gain;
    };
    for (const auto& c : { Gain { 0, 0.25f, 0.75f }, Gain { 1, 0.5f, 0.5f }, Gain { 1, 0.25f, 1.0f - 2.5f * 0.0625f }, Gain { 2, 0.5f, 0.25f },
                           Gain { 7, 0.1f, 0.9f }, Gain { 2, -1.0f, 1.0f }, Gain { 0, 2.0f, 0.0f } })
        EXPECT_NEAR (CellWaveformView::fadeCurveGain (c.curve, c.p), c.gain, 1e-6) << c.curve << " at " << c.p;

    // Times are in seconds from the source zero: the audio reaches back 20 ms before it, the
    // applied start lies 5 ms before it and the end 400 ms after it. The working values equal the
    // applied ones until edits are made further down.
    WaveformTimes t;
    t.audioStart = -0.02;
    t.appliedStart = -0.005;
    t.appliedEnd = 0.4;
    t.appliedFade = 0.005;
    t.workingStart = -0.005;
    t.workingEnd = 0.4;
    t.workingFade = 0.005;
    const juce::Range<double> none;
    // Mode 0 shows everything from the start of the audio to the end and ignores the stored range.
    EXPECT_EQ (CellWaveformView::viewRangeFor (0, { 0.1, 0.2 }, t), juce::Range<double> (-0.02, 0.4));
    EXPECT_EQ (CellWaveformView::viewRangeFor (1, none, t), juce::Range<double> (-0.02, 0.4)) << "an empty stored range is FIT";
    EXPECT_EQ (CellWaveformView::viewRangeFor (1, { 0.1, 0.2 }, t), juce::Range<double> (-0.010, 0.010));
    // TAIL: a 5 ms fade still shows 10 ms of fade and 10 ms before it.
    const auto tail = CellWaveformView::viewRangeFor (2, { 0.1, 0.2 }, t);
    // The 5 ms fade counts as 10 ms and another 10 ms is shown before it: 0.4 - 0.010 - 0.010 =
    // 0.38.
    EXPECT_NEAR (tail.getStart(), 0.38, 1e-12);
    EXPECT_NEAR (tail.getEnd(), 0.4, 1e-12);
    // Free: the stored width, kept inside the content.
    const auto free = CellWaveformView::viewRangeFor (3, { 0.35, 0.45 }, t);
    // The stored range is 0.1 s wide but runs to 0.45, past the end at 0.4. It is moved back by
    // 0.05 and not cut, so its width survives.
    EXPECT_NEAR (free.getStart(), 0.3, 1e-12);
    EXPECT_NEAR (free.getLength(), 0.1, 1e-12);

    // The end and the fade now differ from what is applied and are flagged as pending; their texts
    // then read "applied>working P", while the unchanged offset shows a single value.
    t.workingManual = true;
    t.workingEnd = 0.25;
    t.endPending = true;
    t.workingFade = 0.04;
    t.fadePending = true;
    const auto texts = CellWaveformView::valueTexts (t);
    EXPECT_EQ (texts[0], "OFFSET -5 ms");
    EXPECT_EQ (texts[1], "END 400>250 P ms");
    EXPECT_EQ (texts[2], "FADE 5>40 P ms");
    // An automatic end shows the applied 400 ms, although the working end is still 250 ms and its
    // pending flag is set.
    t.workingManual = false;
    EXPECT_EQ (CellWaveformView::valueTexts (t)[1], "END AUTO 400 ms");
    EXPECT_EQ (CellWaveformView::formatLength (0.4124), "412 ms");
    EXPECT_EQ (CellWaveformView::formatLength (1.254), "1.25 s");
    EXPECT_EQ (CellProcessingJobs::firstLine ("0 proposed; 3 already at proposed start; 0 need manual review.\nTake 1: x"),
               "0 proposed; 3 already at proposed start; 0 need manual review.");
    // The message takes a zero-based column and row and names them from one, so (2, 0) reads V3 /
    // RR1. The first 44 characters are enough to check the name and the kind of edit.
    EXPECT_EQ (CellProcessingJobs::pendingEditsMessage (false, 2, 0).substring (0, 44), "V3 / RR1 has an unapplied START OFFSET. Appl");
}

//==============================================================================
TEST (CellDrafts, ClampsAndTheRuleThatAnUnchangedEndIsNoChange)
{
    PanelRig rig;
    auto& d = rig.drafts();
    rig.select (1, 0);
    ASSERT_TRUE (d.hasAudio());
    ASSERT_TRUE (d.isWorkingValid());
    EXPECT_FALSE (d.hasPendingEdit());

    // This is a reference to the working draft and not a copy, so the readers below see the result
    // of each edit, and after another select() it shows the newly selected cell.
    const auto& w = d.workingDraft();
    struct Case
    {
        std::function<bool()> edit;
        std::function<int()> read;
        int expected;
    };
    // The accepted ranges are -50 to 20 ms for the start offset, 20 to 5000 ms for the tail end
    // and 10 to 5000 ms for the fade. The cases build on one another: the end already stands at
    // 5000 when the long fade is set.
    const Case cases[] = {
        { [&] { return d.setStartOffset (60); }, [&] { return w.request.requestedOffsetMs; }, 20 },
        { [&] { return d.setStartOffset (-80); }, [&] { return w.request.requestedOffsetMs; }, -50 },
        { [&] { return d.setTailEnd (5); }, [&] { return w.request.slots[0].tailEndMs; }, 20 },
        { [&] { return d.setTailEnd (9000); }, [&] { return w.request.slots[0].tailEndMs; }, 5000 },
        { [&] { return d.setFadeOut (3); }, [&] { return w.request.slots[0].fadeOutMs; }, 10 },
        { [&] { return d.setFadeOut (9000); }, [&] { return w.request.slots[0].fadeOutMs; }, 5000 },
    };
    for (const auto& c : cases)
    {
        // A value out of range is clamped and still accepted, so the setter returns true.
        ASSERT_TRUE (c.edit());
        EXPECT_EQ (c.read(), c.expected);
    }

    // MAN and back to AUTO, or MAN at the automatic end: nothing to apply, and APPLY says nothing.
    rig.select (2, 0);
    // Switching to manual takes the detected automatic end as its value. The draft then says
    // something different but would render the same, and that does not count as a pending edit.
    ASSERT_TRUE (d.toggleManual());
    EXPECT_TRUE (w.request.slots[0].tailManual);
    EXPECT_EQ (w.request.slots[0].tailEndMs, d.getDetectedTailEndMs());
    EXPECT_FALSE (d.hasPendingEdit()) << "a manual end at the automatic end is no change";
    ASSERT_TRUE (d.toggleManual());
    EXPECT_FALSE (d.hasPendingEdit());
    // The text is kept to show that an apply with nothing pending returns without starting a job
    // or writing a status.
    const auto status = rig.editor->state().statusText;
    rig.panel().jobs().applyWaveformEdits (false);
    EXPECT_FALSE (rig.editor->isJobRunning());
    EXPECT_EQ (rig.editor->state().statusText, status);

    // Dragging the end below the fade shortens the fade to the end, never below 10.
    ASSERT_TRUE (d.dragTailEnd (100));
    // The fade was at its default of 150 ms, longer than the new end of 100 ms, and is cut down to
    // it. The next drag asks for an end of 4 ms, which is clamped to 20 first, so the fade follows
    // to 20 and not to 4.
    EXPECT_EQ (w.request.slots[0].fadeOutMs, 100);
    ASSERT_TRUE (d.dragTailEnd (4));
    EXPECT_EQ (w.request.slots[0].tailEndMs, 20);
    EXPECT_EQ (w.request.slots[0].fadeOutMs, 20);
    // The handle gives a start time, and the fade is what remains up to the end at 300 ms: a start
    // at 295 leaves 5 ms, raised to 10, and a start at -200 would give 500 ms, held to 300.
    ASSERT_TRUE (d.setTailEnd (300));
    ASSERT_TRUE (d.dragFadeStart (295));
    EXPECT_EQ (w.request.slots[0].fadeOutMs, 10) << "a fade of 9 ms or less becomes 10";
    ASSERT_TRUE (d.dragFadeStart (-200));
    EXPECT_EQ (w.request.slots[0].fadeOutMs, 300) << "at most the end";
    EXPECT_TRUE (w.edit.updateEnd[0] && w.edit.updateFade[0]);

    // An empty position never gets a valid draft.
    rig.harness.processor().getSession().resizeMatrix (4, 1);
    // The fourth column was added after the recording and holds no cell. Leaving cell 3 for it
    // also stores that cell's draft, which is checked at the end.
    rig.select (3, 0);
    EXPECT_FALSE (d.isWorkingValid());
    EXPECT_FALSE (d.setFadeOut (50));
    EXPECT_FALSE (d.allDrafts()[3].valid);
    EXPECT_TRUE (d.allDrafts()[2].valid) << "the edited cell kept its draft when the selection moved";
}

TEST (CellDrafts, AutoTrimCarriesPendingTailsAcrossItsShift)
{
    // The two arrays are indexed by matrix position. `before` plays the drafts as they stood ahead
    // of the trim, and `shift` the milliseconds that the trim moved each cell.
    PanelRig rig;
    auto& d = rig.drafts();
    std::array<InfoCellProcessingDraft, kMatrixPositions> before {};
    std::array<double, kMatrixPositions> shift {};

    // A manual end of 300 ms moved by 12.4 ms shows 312 ms; a pending fade and curve stay.
    ASSERT_TRUE (rig.harness.session().getCellProcessingRequest (0, 0, before[0].request));
    before[0].valid = true;
    // The values are manual, end in ms, fade in ms and curve. The edit's own end value is left
    // unset here, so the 312 expected below has to come from the request's 300 plus the shift,
    // rounded: 312.4 becomes 312.
    before[0].request.slots[0] = { true, 300, 40, 2 };
    before[0].edit.updateManual[0] = before[0].edit.updateEnd[0] = before[0].edit.updateFade[0] = before[0].edit.updateCurve[0] = true;
    before[0].edit.editFade[0] = 40;
    before[0].edit.editCurve[0] = 2;
    shift[0] = 12.4;
    d.carryOverAfterTrim (before, shift);
    const auto& after = d.allDrafts()[0];
    ASSERT_TRUE (after.valid);
    EXPECT_TRUE (after.request.slots[0].tailManual);
    EXPECT_EQ (after.request.slots[0].tailEndMs, 312);
    EXPECT_EQ (after.edit.editEnd[0], 312);
    EXPECT_EQ (after.request.slots[0].fadeOutMs, 40);
    EXPECT_EQ (after.request.slots[0].fadeCurve, 2);
    EXPECT_FALSE (after.edit.updateOffset);

    // A pending end of 4990 ms shifted by +20 ms leaves the range; one at or before its fade crosses it too.
    EXPECT_FALSE (CellProcessingDrafts::trimCrossesPendingTail (before, shift));
    // 4990 + 20 = 5010 ms, which is beyond the longest end of 5000 ms.
    before[0].request.slots[0].tailEndMs = 4990;
    shift[0] = 20.0;
    EXPECT_TRUE (CellProcessingDrafts::trimCrossesPendingTail (before, shift));
    // 300 + 4 = 304 ms is still before the 305 ms fade would fit. With no shift at all the same
    // pair is accepted, since the check is about what the trim would do.
    before[0].request.slots[0] = { true, 300, 305, 0 };
    shift[0] = 4.0;
    EXPECT_TRUE (CellProcessingDrafts::trimCrossesPendingTail (before, shift));
    shift[0] = 0.0;
    EXPECT_FALSE (CellProcessingDrafts::trimCrossesPendingTail (before, shift)) << "an unshifted cell is never checked";

    // Blocking: only a pending start offset keeps Auto Trim away; any pending edit keeps its undo away.
    rig.select (0, 0);
    ASSERT_TRUE (d.setFadeOut (60));
    // The selection does not move here, so the working draft has to be stored by hand before the
    // stored drafts are searched. -1 means that no position blocks.
    d.storeSelectedCellDraft();
    EXPECT_EQ (d.findBlockingPosition (false), -1);
    EXPECT_EQ (d.findBlockingPosition (true), 0);
    rig.select (2, 0);
    ASSERT_TRUE (d.setStartOffset (-12));
    rig.select (1, 0);
    ASSERT_TRUE (d.setStartOffset (-20));
    EXPECT_EQ (d.findBlockingPosition (false), 1) << "the selected cell is named first";
}

//==============================================================================
TEST (CellPanel, NoSampleLeavesEveryWaveformControlUnhittable)
{
    // Nothing is recorded in this harness, so the editor is painted over an empty matrix and no
    // cell can supply a waveform.
    vorel::test::ProcessorHarness harness { 48000.0, 512, 2 };
    FakeClock clock;
    ScopedEditorServices services { { &clock, nullptr, nullptr, nullptr } };
    vorel::VirtualInstrumentHost::setScanWorkerExecutable (vorel::test::applicationBinary());
    VorelAudioProcessorEditor editor (harness.processor());
    editor.stopTimer();
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (image);
        editor.paint (g);
    }
    const auto& a = editor.cellPanel().waveformAreas();
    EXPECT_TRUE (a.waveformArea.isEmpty());
    for (const auto& r : a.buttons)
        EXPECT_TRUE (r.isEmpty());
    for (const auto& r : a.handles)
        EXPECT_TRUE (r.isEmpty());
    EXPECT_FALSE (editor.cellPanel().expandCorner().isEmpty());
    EXPECT_FALSE (editor.cellPanel().handleWaveformPanelClick ({ 80.0f, 470.0f }, 1)) << "a press without a sample falls through";
}

// With no cell selected (as after an import) the panel shows no cell, not one that the session stands in
// for the selection, whose edits would reach no cell; a selected cell is shown until the matrix is replaced.
TEST (CellPanel, WithNoCellSelectedItShowsNoCellAndOffersNoControls)
{
    // The arguments are whether a cell is selected, whether the slot has any recording, and the
    // slot counted from zero, so 3 reads as SLOT 4. A slot with nothing recorded is reported even
    // when no cell is selected.
    EXPECT_EQ (CellWaveformView::emptyViewText (false, true, 0), "NO CELL SELECTED");
    EXPECT_EQ (CellWaveformView::emptyViewText (false, false, 0), "NO SAMPLE FOR SLOT 1") << "nothing recorded on the slot";
    EXPECT_EQ (CellWaveformView::emptyViewText (true, true, 3), "NO SAMPLE FOR SLOT 4") << "the selected cell lacks the slot";

    PanelRig rig (3, true);
    // Looks at the rectangles of the last paint, so it must be called after one; the reset further
    // down changes nothing here until the panel is painted again.
    const auto shown = [&rig] {
        bool any = ! rig.areas().waveformArea.isEmpty();
        for (const auto& r : rig.areas().buttons)
            any = any || ! r.isEmpty();
        for (const auto& r : rig.areas().handles)
            any = any || ! r.isEmpty();
        return any;
    };
    rig.tick();
    rig.paint();
    rig.keep ("cell-panel-no-selection");
    EXPECT_FALSE (rig.drafts().hasAudio());
    EXPECT_FALSE (shown());
    EXPECT_TRUE (rig.drafts().snapshot().column < 0 && rig.drafts().snapshot().row < 0);

    rig.select (2, 0);
    EXPECT_TRUE (rig.drafts().hasAudio());
    EXPECT_EQ (rig.drafts().snapshot().column, 2);
    EXPECT_TRUE (shown());

    rig.panel().resetCellEditingState();
    rig.paint();
    EXPECT_FALSE (rig.drafts().hasAudio()) << "the matrix was replaced: no cell is selected any more";
    EXPECT_FALSE (shown());
}

TEST (CellPanel, DragStartAndTailTypeAFadeThenApplyCellAndApplyAll)
{
    PanelRig rig (3, true);
    auto& e = *rig.editor;
    auto& d = rig.drafts();
    // Taken before any edit, so the neighbours of the applied cell can later be compared with what
    // was recorded.
    const auto original = rig.cells();

    // Expanded, the value row and the single button row are laid out.
    rig.select (1, 0);
    rig.click (rig.areas().buttons[overlayButton]);
    rig.keep ("cell-panel-compact");
    rig.click (rig.panel().expandCorner());
    ASSERT_TRUE (e.state().cellPanelExpanded);
    ASSERT_FALSE (rig.areas().valueFields[2].isEmpty());
    for (int b : { (int) overlayButton, (int) fitButton, (int) applyCellButton, (int) applyAllButton, (int) autoTrimButton })
        ASSERT_FALSE (rig.areas().buttons[(size_t) b].isEmpty()) << b;
    EXPECT_FALSE (rig.areas().handles[0].isEmpty()) << "slot 1 is the lead: its OFFSET marker has a handle";

    // Drag the start marker 2 ms later and the tail end to 250 ms.
    const float y = rig.handleY (1);
    // The centre is copied before the drag, because painting rewrites the rectangles that areas()
    // refers to.
    const auto startFrom = rig.areas().handles[0].toFloat().getCentre();
    rig.drag (startFrom, { rig.xOf (d.getStartOffsetMs() / 1000.0 + 0.002), startFrom.y });
    // The value that the drag really reached is read back and used for the later checks. A pixel
    // covers a stretch of time, so the target is met within a tolerance and not exactly.
    const int offset = d.getStartOffsetMs();
    EXPECT_NEAR (offset, -3, 1);
    EXPECT_TRUE (d.workingDraft().edit.updateOffset);
    rig.drag (rig.areas().handles[1].toFloat().getCentre(), { rig.xOf (0.250), y });
    const int end = d.getSlotTailSettings().tailEndMs;
    EXPECT_NEAR (end, 250, 2);
    EXPECT_TRUE (d.getSlotTailSettings().tailManual);

    // Type a fade of 40 ms into the FADE field, and switch the curve to SMOOTH.
    rig.click (rig.areas().valueFields[2]);
    // Entry fields are numbered from one while the areas count from zero, so the area at index 2
    // opens field 3.
    ASSERT_EQ (rig.panel().getValueEntryField(), 3);
    ASSERT_TRUE (e.waveformValueEditor.isVisible());
    rig.type ("40");
    EXPECT_FALSE (e.waveformValueEditor.isVisible());
    EXPECT_EQ (d.getSlotTailSettings().fadeOutMs, 40);
    rig.click (rig.areas().buttons[curveButton]);
    EXPECT_EQ (d.getSlotTailSettings().fadeCurve, 1);
    ASSERT_TRUE (d.hasPendingEdit());
    rig.keep ("cell-panel-pending");

    // APPLY CELL re-renders only that cell, as the chain says.
    rig.click (rig.areas().buttons[applyCellButton]);
    // The click merely starts the job. The cell and the status text are checked after runJob() has
    // seen it through.
    ASSERT_TRUE (e.isJobRunning());
    ASSERT_TRUE (rig.runJob());
    EXPECT_EQ (e.state().statusText, "PROCESSING APPLIED TO CELL");
    rig.keep ("cell-panel-applied");
    EXPECT_FALSE (d.hasPendingEdit()) << "the working draft now matches the cell";
    auto now = rig.cells();
    {
        const auto& cell = rig.cellAt (now, 1, 0);
        EXPECT_EQ (cell.requestedOffsetMs, offset);
        EXPECT_TRUE (cell.requestedManualEnd[0]);
        // The raw take is kept in the cell, so the expected slot can be rebuilt from it with the
        // end reached by the drag, the typed 40 ms and curve 1.
        expectSlotIs (cell, 0, predictedSlot (cell, 0, end, 40, 1), "slot 1 of the applied cell");
        EXPECT_FALSE (cell.requestedManualEnd[1]) << "slot 2 keeps its automatic end";
        // The edit touched the tail of slot 1 alone, so slot 2 still has the default fade of 150
        // ms.
        EXPECT_EQ (cell.requestedSlotFadeOutMs[1], 150);
        EXPECT_EQ (digest ({ rig.cellAt (now, 0, 0), rig.cellAt (now, 2, 0) }),
                   digest ({ rig.cellAt (original, 0, 0), rig.cellAt (original, 2, 0) }))
            << "the other cells are untouched";
    }

    // A fade edit on cell 3 stays in its draft; APPLY ALL of cell 1's edit goes to every cell and drops it.
    rig.select (2, 0);
    // Moving on to cell 1 stores this draft without applying it. If it survived APPLY ALL, cell 3
    // would go on showing 25 ms as pending over the 80 ms it has just been given.
    ASSERT_TRUE (d.setFadeOut (25));
    rig.select (0, 0);
    ASSERT_TRUE (d.setFadeOut (80));
    rig.paint();
    rig.click (rig.areas().buttons[applyAllButton]);
    ASSERT_TRUE (e.isJobRunning());
    ASSERT_TRUE (rig.runJob());
    EXPECT_EQ (e.state().statusText, "PROCESSING APPLIED TO ALL CELLS");
    now = rig.cells();
    for (int column = 0; column < 3; ++column)
    {
        const auto& cell = rig.cellAt (now, column, 0);
        EXPECT_EQ (cell.requestedSlotFadeOutMs[0], 80) << column;
        // The applied length in samples is checked beside the request, which shows that the audio
        // was rendered again and that no cell was too short for the full fade; at 48 kHz 80 ms are
        // 3840 samples.
        EXPECT_EQ (cell.slotAppliedFadeOutSamples[0], vorel::chain::msToSamples (80, cell.sampleRate)) << column;
    }
    // Position 0 is left out because it is the selected cell.
    for (int i = 1; i < kMatrixPositions; ++i)
        EXPECT_FALSE (d.allDrafts()[(size_t) i].valid) << i;
}

TEST (CellPanel, CancelRestoresTheCellsRequestAndAFailedApplyKeepsTheDraft)
{
    PanelRig rig;
    auto& e = *rig.editor;
    auto& d = rig.drafts();
    rig.select (0, 0);
    ASSERT_TRUE (d.setFadeOut (90));
    rig.paint();
    rig.click (rig.areas().buttons[cancelButton]);
    EXPECT_EQ (e.state().statusText, "CURRENT CELL WAVEFORM EDITS CANCELLED");
    EXPECT_FALSE (d.hasPendingEdit());
    EXPECT_EQ (d.getSlotTailSettings().fadeOutMs, 150);

    // The cell vanishes under the draft: the job fails with the processor's message, the draft stays.
    ASSERT_TRUE (d.setFadeOut (90));
    // A copy, since the reference would follow the draft and the comparison after the failure
    // would then prove nothing.
    const auto edit = d.workingDraft().edit;
    // The session is emptied without telling the editor, so the draft is still pending when its
    // cell is gone. The apply starts as usual and the failure comes out of the job.
    rig.harness.session().clearMatrix();
    rig.panel().jobs().applyWaveformEdits (false);
    ASSERT_TRUE (rig.runJob());
    EXPECT_EQ (e.state().statusText, "Selected matrix cell is empty");
    EXPECT_TRUE (d.workingDraft().edit.updateFade[0]) << "a failed apply keeps the pending flags";
    EXPECT_EQ (d.workingDraft().edit.editFade[0], edit.editFade[0]);
}

TEST (CellPanel, AutoTrimThenUndoRestoresTheCellsBitForBit)
{
    PanelRig rig;
    auto& e = *rig.editor;
    auto& d = rig.drafts();
    const auto before = digest (rig.cells());
    ASSERT_TRUE (rig.panel().isAutoTrimAvailable());

    // A pending start offset elsewhere refuses with a dialog naming that cell; REVIEW EDITS goes there.
    rig.select (2, 0);
    // Set on cell 3 and left there by selecting cell 2, so the refusal has to come from a stored
    // draft and not from the cell on display.
    ASSERT_TRUE (d.setStartOffset (-9));
    rig.select (1, 0);
    rig.click (rig.areas().buttons[autoTrimButton]);
    EXPECT_FALSE (e.isJobRunning());
    auto* dialog = dynamic_cast<ChoiceDialogComponent*> (e.trimDialog.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "PENDING START OFFSET");
    EXPECT_TRUE (dialog->getMessage().startsWith ("V3 / RR1 has an unapplied START OFFSET.")) << dialog->getMessage();
    EXPECT_FALSE (rig.panel().isAutoTrimAvailable()) << "not while its dialog is open";
    // triggerClick posts the click instead of handling it at once, so the message loop has to run
    // before the dialog closes. The loop is bounded, and the check after it catches a dialog that
    // stays open.
    dialog->getButton (0).triggerClick();
    for (int i = 0; i < 20 && e.trimDialog != nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (e.trimDialog, nullptr);
    EXPECT_EQ (e.state().selectedColumn, 2);
    EXPECT_EQ (d.getStartOffsetMs(), -9) << "the blocking cell's edits are the working ones now";
    // Drops the -9 ms offset; while it was pending, the trim below would open the dialog again
    // instead of running.
    rig.panel().jobs().cancelSelectedCellEdits();
    rig.select (1, 0);

    // A pending tail that the shift would push past 5000 ms stops the trim before anything changes.
    ASSERT_TRUE (d.setTailEnd (5000));
    rig.click (rig.areas().buttons[autoTrimButton]);
    ASSERT_TRUE (rig.runJob());
    EXPECT_EQ (e.state().statusText, "AUTO TRIM WOULD CROSS A PENDING TAIL/FADE. ADJUST THE TAIL FIRST. NOTHING CHANGED.");
    EXPECT_EQ (digest (rig.cells()), before);
    EXPECT_TRUE (d.hasPendingEdit()) << "a failure keeps the drafts";

    // With only a fade pending the trim runs, and the fade survives it.
    ASSERT_TRUE (d.setTailEnd (300));
    // Puts the tail back to automatic, so the 300 ms just set no longer counts as an edit and the
    // fade is the one thing pending.
    ASSERT_TRUE (d.toggleManual());
    ASSERT_TRUE (d.setFadeOut (70));
    rig.paint();
    rig.click (rig.areas().buttons[autoTrimButton]);
    ASSERT_TRUE (e.isJobRunning());
    ASSERT_TRUE (rig.runJob());
    EXPECT_EQ (e.state().statusText, "AUTO TRIM: 3 CELLS. RAW RETAINED.");
    EXPECT_NE (digest (rig.cells()), before);
    EXPECT_EQ (d.getSlotTailSettings().fadeOutMs, 70);
    EXPECT_TRUE (d.workingDraft().edit.updateFade[0]);
    EXPECT_TRUE (rig.panel().canUndoAutoTrim());

    // The pending fade blocks the undo until it is cancelled; then UNDO restores every cell.
    rig.click (rig.areas().buttons[undoButton]);
    // The dialog must exist before the casts below use it without a check of their own.
    ASSERT_NE (e.trimDialog, nullptr);
    EXPECT_EQ (dynamic_cast<ChoiceDialogComponent*> (e.trimDialog.get())->getTitle(), "PENDING WAVEFORM EDITS");
    dynamic_cast<ChoiceDialogComponent*> (e.trimDialog.get())->getButton (1).triggerClick(); // BACK
    for (int i = 0; i < 20 && e.trimDialog != nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (e.trimDialog, nullptr);
    EXPECT_TRUE (d.hasPendingEdit()) << "BACK changes nothing";
    rig.panel().jobs().cancelSelectedCellEdits();
    rig.paint();
    rig.click (rig.areas().buttons[undoButton]);
    ASSERT_TRUE (e.isJobRunning());
    ASSERT_TRUE (rig.runJob());
    EXPECT_EQ (e.state().statusText, "AUTO TRIM UNDONE");
    // The digest also covers the applied offsets and the requested ends, so the undo has to bring
    // back the settings as well as the audio.
    EXPECT_EQ (digest (rig.cells()), before);
    for (const auto& draft : d.allDrafts())
        EXPECT_FALSE (draft.valid && draft.edit.hasAnyUpdate());
}

TEST (CellPanel, ApplyAllCarriesACancelThatTheOverlaysBoxSetsAndIsAllOrNothing)
{
    PanelRig rig;
    auto& e = *rig.editor;
    auto& d = rig.drafts();
    const auto before = digest (rig.cells());
    rig.select (0, 0);
    ASSERT_TRUE (d.setFadeOut (33));
    // Passing true applies to all cells. The job runs beside this thread, so it may already be at
    // work while the overlay is being looked up.
    rig.panel().jobs().applyWaveformEdits (true);
    ASSERT_TRUE (e.isJobRunning());
    ASSERT_TRUE (e.getJobRunner().hasCancelFlag());

    // The overlay's own CANCEL box, clicked where the user sees it.
    ProcessingOverlayComponent* overlay = nullptr;
    // The overlay is a child component with no accessor used here, so it is found by its type.
    for (auto* child : e.getChildren())
        if (auto* o = dynamic_cast<ProcessingOverlayComponent*> (child))
            overlay = o;
    ASSERT_NE (overlay, nullptr);
    ASSERT_TRUE (overlay->isVisible());
    const auto in = overlay->readInputs();
    EXPECT_EQ (ProcessingOverlayComponent::panelBounds (in).getHeight(), 132.0f);
    EXPECT_EQ (ProcessingOverlayComponent::actionCaption (in), "CANCEL");
    const auto centre = ProcessingOverlayComponent::actionBoxBounds (in).getCentre();
    // The event goes to the overlay in its own coordinates, without the design scaling that the
    // rig's event() applies for the editor.
    overlay->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                        overlay, overlay, juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1, false));
    EXPECT_TRUE (e.getJobRunner().isCancelRequested());
    EXPECT_EQ (ProcessingOverlayComponent::statusLine (overlay->readInputs()), "CANCELLING");
    ASSERT_TRUE (rig.runJob());

    // The flag may come after the last cell; either every cell took the fade or none did.
    const bool applied = e.state().statusText == "PROCESSING APPLIED TO ALL CELLS";
    if (! applied)
    {
        EXPECT_EQ (e.state().statusText, "Apply cancelled. No cells were changed.");
        EXPECT_EQ (digest (rig.cells()), before);
        EXPECT_TRUE (d.hasPendingEdit()) << "a failure keeps the draft";
    }
    // The digest does not hash the requested fade, so it is compared here: 33 ms in all cells
    // after a completed apply, the default 150 ms in all after a cancelled one.
    for (const auto& cell : rig.cells())
        EXPECT_EQ (cell.requestedSlotFadeOutMs[0], applied ? 33 : 150);
}

TEST (CellProcessing, ACancelBeforeAnyCellOrBeforeTheCommitChangesNothing)
{
    // The callback is asked once before each of the three cells and once more before the results
    // replace the old ones, so call 1 stops ahead of any work and call 4 when everything is
    // rendered but nothing is stored.
    for (const int cancelAt : { 1, 4 }) // before the first of three cells, and before the cells are replaced
    {
        vorel::test::ProcessorHarness h (48000.0, 512, 2);
        recordHits (h, 3, false);
        auto& p = h.processor();
        const auto before = digest (p.getSession().copyCellRecords());
        CellProcessingEdit edit;
        edit.updateFade[0] = true;
        edit.editFade[0] = 33;
        int asked = 0;
        juce::String message;
        // -1, -1 with true names no single position and addresses all cells. The callback counts
        // its calls, and the count checked next shows that the first yes ends the work without
        // another question.
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().applyCellProcessing (-1, -1, true, edit, {}, [&] { return ++asked >= cancelAt; }), message)) << cancelAt;
        EXPECT_EQ (asked, cancelAt);
        EXPECT_EQ (message, "Apply cancelled. No cells were changed.");
        EXPECT_EQ (digest (p.getSession().copyCellRecords()), before);
        // The same session then takes the same edit in full, which shows that the cancelled run
        // left nothing behind that would hinder a later one.
        EXPECT_TRUE (vorel::test::succeeded (p.getSession().applyCellProcessing (-1, -1, true, edit, {}, [] { return false; }), message));
        EXPECT_EQ (message, "Applied processing changes to 3 cells");
    }
}
