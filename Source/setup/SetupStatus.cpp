/*
 * Picks the status text from one snapshot of inputs through a chain of early returns. The order is
 * the priority: key detection comes first, then scanning, calibration and test notes, and idle
 * information last. An empty result has the kind unchanged, so it also ends the chain and keeps
 * the current line.
 */
#include "setup/SetupStatus.h"

#include "setup/SamplingPlanEditor.h"

namespace vorel::setup
{
TimerStatus timerStatusLine (const TimerStatusInputs& in)
{
    using Kind = TimerStatus::Kind;
    const auto& d = in.detection;
    const auto& s = in.sampling;
    if (d.running)
    {
        // A total of 128 or more means a pass over the full MIDI key range; a smaller one is the
        // repeat for missed keys.
        const juce::String phase = d.velocityPhase ? "CALIBRATING VELOCITY FLOORS" : (d.total >= 128 ? "DETECTING KEYS" : "VERIFYING MISSED KEYS");
        const juce::String key = d.currentKey < 0 ? juce::String ("PREPARING") : noteLabel (d.currentKey);
        return { Kind::normal, phase + "  " + key + "  /  " + juce::String (d.progress) + " / " + juce::String (d.total) + "  /  MONITOR MUTED" };
    }
    if (d.message.isNotEmpty())
        return { Kind::warning, d.message };
    if (d.complete)
        return { Kind::normal, "KEY DETECTION COMPLETE  /  " + juce::String (d.audibleCount) + " NOTES PRODUCE AUDIO  /  VELOCITY FLOORS READY" };
    if (s.scanning)
        return { Kind::scanning, "SCANNING  " + (s.scanStatus.isNotEmpty() ? s.scanStatus : juce::String ("INSTALLED VST3 INSTRUMENTS")) };
    if (in.instrumentBusy)
        return {};
    if (s.preRunActive)
        return { Kind::normal, "PRE-RUN CALIBRATION  " + juce::String (s.triggerIndex) + " / " + juce::String (s.totalTriggers) + "  /  MONITOR MUTED" };
    if (s.testNoteActive)
        return { Kind::normal, "TEST NOTE  " + juce::String (s.velocity) };
    // Placed below the running activities, so they can replace a warning but idle text cannot.
    if (in.showingWarning)
        return {};
    if (in.instrumentLoaded)
        return { Kind::normal, in.instrumentName + "  /  " + juce::String (in.routedSlots) + " OUTPUTS ROUTED" };
    if (in.instrumentListEmpty)
        return { Kind::normal, "SCAN OR CHOOSE A VST3 INSTRUMENT" };
    return {};
}
} // namespace vorel::setup
