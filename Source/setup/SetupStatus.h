#pragma once

#include "processor/KeyDetectionSnapshot.h"
#include "processor/VirtualSamplingStatus.h"

#include <juce_core/juce_core.h>

// The setup overlay's status line as its timer writes it: the first rule that applies wins.
namespace vorel::setup
{
struct TimerStatus
{
    enum class Kind
    {
        unchanged, // leave the line as it is
        normal,
        warning,
        scanning // the accent colour, not a warning
    };
    Kind kind = Kind::unchanged;
    juce::String text;
};

struct TimerStatusInputs
{
    VirtualSamplingStatus sampling;
    KeyDetectionSnapshot detection;
    bool instrumentBusy = false;  // this overlay loads or rescans
    bool showingWarning = false;  // the line shows a warning an action set
    bool instrumentLoaded = false;
    juce::String instrumentName;
    int routedSlots = 0;
    bool instrumentListEmpty = true;
};

TimerStatus timerStatusLine (const TimerStatusInputs& in);
} // namespace vorel::setup
