// The refresh's rules: status texts, the status line and the states of the header controls.
#include "editor/EditorStatus.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// The starting point of each case: no activity flag is set, so the status rules fall through to
// the last message, and the matrix holds something, so controls that need content are available.
RefreshInputs base()
{
    RefreshInputs in;
    in.statusText = "LAST MESSAGE";
    in.filledPositions = 7;
    // Cases that need an empty matrix set both counts to zero.
    in.cellCount = 7;
    return in;
}
} // namespace

TEST (EditorStatus, TheFirstRuleThatAppliesGivesTheText)
{
    struct Case
    {
        const char* what;
        // Changes only what the case is about, on a fresh copy of the base inputs.
        std::function<void (RefreshInputs&)> set;
        const char* text;
    };
    // Many cases also set the flag of a lower rule, and that is what proves the order. The pre-run
    // case has samplingRunning set, sampling wins over reviewing, and a punch pause keeps the last
    // message although matrixComplete alone would give "FULL". When a rule is added or moved, its
    // case should carry the flags of the rules it has to beat.
    const Case cases[] = {
        { "pre-run", [] (RefreshInputs& in) { in.preRunActive = true; in.samplingRunning = true; in.triggers = 2; in.totalTriggers = 9; },
          "PRE-RUN 2 / 9   CALIBRATING ONSET / TAIL   MONITOR MUTED" },
        { "sampling", [] (RefreshInputs& in) { in.samplingRunning = true; in.triggers = 4; in.totalTriggers = 25; in.midiVelocity = 96; in.roundRobin = 2; in.rows = 5; in.reviewing = true; },
          "SAMPLING 4 / 25   VEL 96   RR 3 / 5" },
        { "review finishing", [] (RefreshInputs& in) { in.reviewing = true; in.pausePending = true; in.armed = true; }, "FINISHING CURRENT HIT" },
        { "review capturing", [] (RefreshInputs& in) { in.reviewing = true; in.armed = true; in.takeInProgress = true; }, "CAPTURING HIT" },
        { "review recording", [] (RefreshInputs& in) { in.reviewing = true; in.armed = true; }, "RECORDING IN ORDER" },
        { "review complete", [] (RefreshInputs& in) { in.reviewing = true; in.matrixComplete = true; }, "REVIEW - READY TO DISTRIBUTE" },
        { "review paused", [] (RefreshInputs& in) { in.reviewing = true; }, "REVIEW - PAUSED" },
        { "punch paused", [] (RefreshInputs& in) { in.punchPaused = true; in.matrixComplete = true; }, "LAST MESSAGE" },
        { "rec start armed", [] (RefreshInputs& in) { in.recStartArmed = true; in.playbackActive = true; }, "LAST MESSAGE" },
        { "playback", [] (RefreshInputs& in) { in.playbackActive = true; in.playbackModeName = "VV"; in.matrixComplete = true; }, "PLAYBACK VV" },
        { "full", [] (RefreshInputs& in) { in.matrixComplete = true; in.nextTargetKnown = true; }, "FULL" },
        { "next target", [] (RefreshInputs& in) { in.nextTargetKnown = true; in.armed = true; }, "READY" },
        { "armed", [] (RefreshInputs& in) { in.armed = true; }, "RECORDING" },
        { "otherwise", [] (RefreshInputs&) {}, "LAST MESSAGE" },
    };
    for (const auto& c : cases)
    {
        // A new copy per case keeps flags from leaking into the next one.
        auto in = base();
        c.set (in);
        EXPECT_EQ (composeStatusText (in), c.text) << c.what;
    }
}

TEST (EditorStatus, TheStatusLineCountsPositionsAndShowsTheInputLevel)
{
    // The level has one decimal and a sign: -18.25 is rounded away from zero to -18.3, and
    // positive levels get a plus.
    EXPECT_EQ (composeStatusLine ("READY", 7, 25, -18.25f), "READY   7 / 25   IN -18.3 dBFS");
    EXPECT_EQ (composeStatusLine ("FULL", 144, 144, 3.0f), "FULL   144 / 144   IN +3.0 dBFS");
    // Levels below -60 dBFS are shown as -60.0, so -90 never reaches the text.
    EXPECT_EQ (composeStatusLine ("X", 0, 1, -90.0f), "X   0 / 1   IN -60.0 dBFS");
}

TEST (EditorStatus, TransportAndHeaderControls)
{
    struct Case
    {
        const char* what;
        std::function<void (RefreshInputs&)> set;
        // The expected values in the table follow this order. Enabled and dimmed are separate
        // results: a transport can be drawn dimmed and still take clicks.
        bool transportEnabled, transportDimmed, playbackEnabled, resetEnabled, importEnabled, exportEnabled;
    };
    // Read the rows in pairs to see what each input does. A live slot without a noise floor leaves
    // the transport enabled but dimmed, and ready floors remove the dimming. Being armed, or
    // having a full matrix, enables the transport even with no active slot. Reset is off only
    // while armed or during a take. Export follows the filled cells, except in review, where it
    // stays off although the base has 7 of them.
    const Case cases[] = {
        { "live, empty matrix, no active slot", [] (RefreshInputs& in) { in.filledPositions = in.cellCount = 0; }, false, false, false, true, false, false },
        { "live, a slot without a floor", [] (RefreshInputs& in) { in.filledPositions = in.cellCount = 0; in.anySlotActive = true; }, true, true, false, true, false, false },
        { "live, floors ready", [] (RefreshInputs& in) { in.anySlotActive = true; in.noiseFloorsReady = true; }, true, false, true, true, false, true },
        { "live, armed", [] (RefreshInputs& in) { in.armed = true; }, true, false, false, false, false, true },
        { "live, full and idle", [] (RefreshInputs& in) { in.matrixComplete = true; }, true, false, true, true, false, true },
        { "take in progress", [] (RefreshInputs& in) { in.takeInProgress = true; in.anySlotActive = true; }, true, true, true, false, false, true },
        { "file source", [] (RefreshInputs& in) { in.sourceMode = vorel::SourceMode::fileImport; in.filledPositions = in.cellCount = 0; }, true, false, false, true, true, false },
        { "file source, a job runs", [] (RefreshInputs& in) { in.sourceMode = vorel::SourceMode::fileImport; in.jobRunning = true; }, true, false, true, true, false, true },
        { "instrument, empty", [] (RefreshInputs& in) { in.sourceMode = vorel::SourceMode::virtualInstrument; in.filledPositions = in.cellCount = 0; }, false, false, false, true, false, false },
        { "instrument, sampling", [] (RefreshInputs& in) { in.sourceMode = vorel::SourceMode::virtualInstrument; in.samplingRunning = true; in.filledPositions = in.cellCount = 0; }, true, false, false, true, false, false },
        { "review hides export", [] (RefreshInputs& in) { in.reviewing = true; in.punchPaused = true; }, false, false, true, true, false, false },
    };
    for (const auto& c : cases)
    {
        auto in = base();
        c.set (in);
        const auto s = computeControlStates (in);
        EXPECT_EQ (s.transportEnabled, c.transportEnabled) << c.what;
        EXPECT_EQ (s.transportForceDimmed, c.transportDimmed) << c.what;
        EXPECT_EQ (s.playbackModeEnabled, c.playbackEnabled) << c.what;
        EXPECT_EQ (s.resetEnabled, c.resetEnabled) << c.what;
        EXPECT_EQ (s.importEnabled, c.importEnabled) << c.what;
        EXPECT_EQ (s.exportEnabled, c.exportEnabled) << c.what;
    }
    // The source is still the live input here, for which the standalone table above expects import
    // to be off, so only the build flag can turn it on.
    auto plugIn = base();
    plugIn.standalone = false;
    EXPECT_TRUE (computeControlStates (plugIn).importEnabled) << "the plug-in build imports from any source";
}

TEST (EditorStatus, CarouselCaptionsAndItsActions)
{
    struct Case
    {
        vorel::SourceMode sourceMode;
        bool exportPage;
        const char* previous;
        const char* action;
        const char* next;
    };
    using vorel::SourceMode;
    // The captions form a ring of LIVE, INSTR, IMPORT and EXPORT that wraps at both ends. EXPORT
    // isn't a source mode of its own: the last two rows have the same mode and differ only in the
    // page flag.
    const Case cases[] = { { SourceMode::liveInput, false, "EXPORT", "LIVE", "INSTR" },
                           { SourceMode::virtualInstrument, false, "LIVE", "INSTR", "IMPORT" },
                           { SourceMode::fileImport, false, "INSTR", "IMPORT", "EXPORT" },
                           { SourceMode::fileImport, true, "IMPORT", "EXPORT", "LIVE" } };
    for (const auto& c : cases)
    {
        auto in = base();
        in.sourceMode = c.sourceMode;
        in.exportPageShown = c.exportPage;
        const auto s = computeControlStates (in);
        EXPECT_EQ (s.carouselCaptions[0], c.previous);
        EXPECT_EQ (s.carouselCaptions[1], c.action);
        EXPECT_EQ (s.carouselCaptions[2], c.next);
    }

    // The base has 7 filled positions but isn't marked complete. That is enough to move the
    // selector, but not to run the export.
    auto exportPage = base();
    exportPage.exportPageShown = true;
    EXPECT_TRUE (computeControlStates (exportPage).selectorEnabled);
    EXPECT_FALSE (computeControlStates (exportPage).actionEnabled) << "export needs a complete matrix";
    exportPage.matrixComplete = true;
    EXPECT_TRUE (computeControlStates (exportPage).actionEnabled);

    // Armed locks whatever could change the matrix under a recording: the selector, the action and
    // the size sliders. The retrigger time stays adjustable.
    auto busy = base();
    busy.armed = true;
    EXPECT_FALSE (computeControlStates (busy).selectorEnabled);
    EXPECT_FALSE (computeControlStates (busy).actionEnabled);
    EXPECT_FALSE (computeControlStates (busy).sizeSlidersEnabled);
    EXPECT_TRUE (computeControlStates (busy).retriggerEnabled);
    // Nothing is running here, so it's the file source alone that turns off the size sliders and
    // the retrigger time.
    auto file = base();
    file.sourceMode = vorel::SourceMode::fileImport;
    EXPECT_FALSE (computeControlStates (file).sizeSlidersEnabled);
    EXPECT_FALSE (computeControlStates (file).retriggerEnabled);
}
