#pragma once

#include "editor/EditorPanel.h"

#include "processor/NoiseFloorLearningStatus.h"

namespace vorel::ui
{
// Noise-floor learning of the selected slot: the LEARN area of the header display, the "NOISE FLOOR
// REQUIRED" hint and the animation levels that the header display and the panel draw.
class NoiseFloorPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    // paintOverChildren's noise-floor panel: the "NOISE FLOOR REQUIRED" hint under LEARN.
    void paint (juce::Graphics&) override;
    // A press on LEARN (its rectangle grown by 3 left and right, 2 up and down) is always taken.
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    bool handleLearnButtonClick (juce::Point<float> design);

    // The gate before every recording command: every enabled slot with an input has a learned floor (and
    // there is one), or the manual floor is on. A refusal opens the hint and says "LEARN NOISE FLOOR FIRST".
    bool requireNoiseFloor();
    void showNoiseFloorRequired();
    // LEARN's hit area.
    juce::Rectangle<int> learnHitArea() const;

    // What the refresh block learned about the selected slot.
    struct Reading
    {
        int slot = 0;
        bool learningLive = false; // learning now, live source, manual floor off
        bool manual = false;       // manual floor on, live source
        bool valueChangedMatters = true; // manual on, or not learning live
        int value = -9999;         // whole dB shown, -9999 none
    };
    // Refresh step: glow, pulse and value flash.
    void advanceBlock (const Reading& reading);
    // Tick step: the hint shows, fades and hides. Returns whether its area needs a repaint.
    bool advanceHint (double nowMs);
    void showHint (double nowMs, double durationMs);
    // The hint's 198 x 55 area, left of the LEARN area's centre.
    juce::Rectangle<int> hintArea() const;

    // LEARN can run: live source, manual floor off, a routed slot.
    bool learningPossible() const;

    float learnGlow = 0.0f, learnPulse = 0.0f, valueFlash = 0.0f;
    float hintLevel = 0.0f;
    bool hintShown = false;
    double hintHideMs = 0.0;
    int lastSlotShown = -1;
    int lastValueShown = -9999;
};
} // namespace vorel::ui
