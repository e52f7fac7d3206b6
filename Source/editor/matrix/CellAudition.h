#pragma once

class VorelAudioProcessorEditor;

#include <juce_core/juce_core.h>

namespace vorel::ui
{
// Listening through the matrix: one cell after another in RAND, VV or RR order at the preview tempo.
class CellAudition
{
public:
    enum PlaybackMode
    {
        random = 0,
        velocityFirst = 1,
        roundRobinFirst = 2
    };

    explicit CellAudition (VorelAudioProcessorEditor& owner) : editor (owner) {}

    bool hasPlayableCells() const;
    void startCellPlayback();
    // Stops the pass; with stopVoices every preview voice stops too.
    void stopCellPlayback (bool stopVoices);
    void playNextCell();
    juce::String getPlaybackModeName() const;

    // The audition clock: the step in ms at the preview tempo and division.
    static double stepMs (int bpm, int division);
    // Runs due steps; a stall longer than two steps resynchronises instead of catching up.
    void tick (double nowMs);

    bool playbackActive = false;
    double nextStepMs = 0.0;
    int playbackMode = random;

private:
    VorelAudioProcessorEditor& editor;
};
} // namespace vorel::ui
