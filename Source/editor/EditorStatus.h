#pragma once

#include "session/SessionModes.h"

#include <juce_core/juce_core.h>

#include <array>

// The rules of the editor's central refresh, as plain functions of what it read from the session: the
// enabled and dimmed states of the header controls, the carousel captions and the status line.
namespace vorel::ui
{
struct RefreshInputs
{
    // session status
    bool armed = false;
    bool takeInProgress = false;
    bool matrixComplete = false;
    bool nextTargetKnown = false;
    bool noiseFloorsReady = false;
    int filledPositions = 0;
    int cellCount = 0;
    int columns = 5;
    int rows = 5;
    // processor and virtual instrument
    SourceMode sourceMode = SourceMode::liveInput;
    bool reviewing = false;
    bool standalone = true;
    bool preRunActive = false;
    bool samplingRunning = false;
    int triggers = 0, totalTriggers = 0, midiVelocity = 0, roundRobin = 0;
    bool anySlotActive = false;
    bool fullRecordRange = true;
    // editor state
    bool punchPaused = false;
    bool pausePending = false;
    bool recStartArmed = false;
    bool jobRunning = false;
    bool playbackActive = false;
    juce::String playbackModeName;
    bool exportPageShown = false;
    juce::String statusText;
};

struct ControlStates
{
    bool hasTakes = false, recordRole = false, idle = false;
    bool transportEnabled = false, transportForceDimmed = false;
    bool playbackModeEnabled = false;
    bool resetEnabled = false;
    bool importEnabled = false, exportEnabled = false;
    bool selectorEnabled = false, actionEnabled = false;
    int pageIndex = 0;
    std::array<juce::String, 3> carouselCaptions; // previous, action, next
    bool sizeSlidersEnabled = false, retriggerEnabled = false;
};

ControlStates computeControlStates (const RefreshInputs& in);

// The status text: the first rule of the refresh table that applies.
juce::String composeStatusText (const RefreshInputs& in);
// text + "   " + filled + " / " + capacity + "   IN " + level + " dBFS"
juce::String composeStatusLine (const juce::String& text, int filledPositions, int capacity, float inputLevelDb);
} // namespace vorel::ui
