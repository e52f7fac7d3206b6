#include "editor/matrix/NoiseFloorPanel.h"

#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void NoiseFloorPanel::paint (juce::Graphics&) {}

void NoiseFloorPanel::advanceBlock (const Reading& r)
{
    auto settle = [] (float& v) { if (v < 0.01f) v = 0.0f; };
    if (r.learningLive)
    {
        learnGlow = approach (learnGlow, 1.0f, 0.42f);
        learnPulse = approach (learnPulse, learnGlow > 0.72f ? 1.0f : 0.0f, 0.18f);
    }
    else
    {
        learnPulse = approach (learnPulse, 0.0f, 0.24f);
        const float target = learnPulse > 0.04f ? 1.0f : 0.0f;
        learnGlow = approach (learnGlow, target, target > learnGlow ? 0.42f : 0.16f);
    }
    settle (learnGlow);
    settle (learnPulse);

    if (r.slot != lastSlotShown)
    {
        lastSlotShown = r.slot;
        lastValueShown = r.value;
        valueFlash = 0.0f;
    }
    else if (r.valueChangedMatters && r.value != lastValueShown)
    {
        valueFlash = 1.0f;
        lastValueShown = r.value;
    }
    else
    {
        valueFlash *= 0.84f;
        if (valueFlash < 0.02f)
            valueFlash = 0.0f;
    }
}

juce::Rectangle<int> NoiseFloorPanel::hintArea() const
{
    const auto learn = editor.getLayout().learnButton;
    return { learn.getX() + learn.getWidth() / 2 - 99, learn.getBottom() - 3, 198, 55 };
}

void NoiseFloorPanel::showHint (double nowMs, double durationMs)
{
    hintShown = true;
    hintHideMs = nowMs + durationMs;
}

bool NoiseFloorPanel::advanceHint (double nowMs)
{
    if (hintShown && nowMs >= hintHideMs)
        hintShown = false;
    const float target = hintShown ? 1.0f : 0.0f;
    hintLevel = approach (hintLevel, target, target > hintLevel ? 0.12f : 0.075f, 0.002f);
    return hintLevel > 0.0f || target > 0.0f;
}

bool NoiseFloorPanel::learningPossible() const
{
    return editor.getSession().canLearnNoiseFloor();
}
} // namespace vorel::ui
