/*
 * Turns one snapshot of session, processor and editor values into header control states and a
 * status text, keeping nothing between calls. computeControlStates first settles whether takes
 * exist, whether the transport acts as record, and whether the editor is idle; the later rules
 * build on these, so their order matters. composeStatusText is a chain of early returns in which
 * the first match wins, and composeStatusLine appends the fill count and input level to the text
 * it is handed.
 */
#include "editor/EditorStatus.h"

#include "editor/MeterStyle.h"
#include "editor/SourceSelectorComponent.h"

namespace vorel::ui
{
ControlStates computeControlStates (const RefreshInputs& in)
{
    ControlStates c;
    c.hasTakes = in.filledPositions > 0 || in.cellCount > 0;
    // Needs hasTakes from the line above. The role is false only when takes exist, the matrix is
    // complete, the full range is selected and nothing is armed, paused or about to pause.
    c.recordRole = in.armed || in.punchPaused || in.pausePending || in.recStartArmed || ! c.hasTakes || ! in.matrixComplete
                   || ! in.fullRecordRange;
    c.idle = ! in.armed && ! in.takeInProgress && ! in.punchPaused && ! in.pausePending && ! in.jobRunning && ! in.samplingRunning;

    const bool live = in.sourceMode == SourceMode::liveInput;
    // In this case transportEnabled still comes out true, because a slot is active: the control
    // looks dimmed but is not disabled.
    c.transportForceDimmed = live && c.recordRole && in.anySlotActive && ! in.noiseFloorsReady && ! in.armed;
    if (live)
        c.transportEnabled = in.armed || ! c.recordRole || in.anySlotActive;
    else if (in.sourceMode == SourceMode::fileImport)
        c.transportEnabled = true;
    else
        c.transportEnabled = in.samplingRunning || c.hasTakes;

    c.playbackModeEnabled = c.hasTakes && ! in.armed && (! in.punchPaused || in.reviewing) && ! in.pausePending && ! in.recStartArmed;
    c.resetEnabled = ! in.takeInProgress && ! in.armed;
    c.importEnabled = c.idle && (! in.standalone || in.sourceMode == SourceMode::fileImport);
    c.exportEnabled = in.filledPositions > 0 && ! in.reviewing;

    c.selectorEnabled = c.idle && ! in.reviewing;
    c.pageIndex = in.exportPageShown ? 3 : (in.sourceMode == SourceMode::fileImport ? 2 : (in.sourceMode == SourceMode::virtualInstrument ? 1 : 0));
    // With four pages, + 3 is one step back without a negative number: page 0 asks for 3, page 3
    // asks for 6.
    c.carouselCaptions = { SourceSelectorComponent::pageName (c.pageIndex + 3), SourceSelectorComponent::pageName (c.pageIndex),
                           SourceSelectorComponent::pageName (c.pageIndex + 1) };
    c.actionEnabled = c.idle && ! in.reviewing && (c.pageIndex != 3 || in.matrixComplete);

    c.sizeSlidersEnabled = live && c.idle;
    c.retriggerEnabled = live;
    return c;
}

juce::String composeStatusText (const RefreshInputs& in)
{
    if (in.preRunActive)
        return "PRE-RUN " + juce::String (in.triggers) + " / " + juce::String (in.totalTriggers)
               + "   CALIBRATING ONSET / TAIL   MONITOR MUTED";
    // roundRobin counts from 0, so 0 with 5 rows reads "RR 1 / 5".
    if (in.samplingRunning)
        return "SAMPLING " + juce::String (in.triggers) + " / " + juce::String (in.totalTriggers) + "   VEL "
               + juce::String (in.midiVelocity) + "   RR " + juce::String (in.roundRobin + 1) + " / " + juce::String (in.rows);
    // Every path in this block returns, so playback, "FULL" and "READY" are not reported during
    // review.
    if (in.reviewing)
    {
        if (in.pausePending)
            return "FINISHING CURRENT HIT";
        if (in.armed && in.takeInProgress)
            return "CAPTURING HIT";
        if (in.armed)
            return "RECORDING IN ORDER";
        if (in.matrixComplete)
            return "REVIEW - READY TO DISTRIBUTE";
        return "REVIEW - PAUSED";
    }
    if (in.punchPaused || in.pausePending || in.recStartArmed)
        return in.statusText;
    if (in.playbackActive)
        return "PLAYBACK " + in.playbackModeName;
    if (in.matrixComplete)
        return "FULL";
    if (in.nextTargetKnown)
        return "READY";
    if (in.armed)
        return "RECORDING";
    return in.statusText;
}

juce::String composeStatusLine (const juce::String& text, int filledPositions, int capacity, float inputLevelDb)
{
    return text + "   " + juce::String (filledPositions) + " / " + juce::String (capacity) + "   IN "
           + formatMeterDb (inputLevelDb) + " dBFS";
}
} // namespace vorel::ui
