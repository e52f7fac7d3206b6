/*
 * Gates recording on learned noise floors and lets a press on LEARN request the learning, while
 * keeping the levels that animate the hint and the LEARN glow. A refusal in requireNoiseFloor sets
 * the hint, its deadline and a pulse; advanceHint then moves hintLevel call by call, and paint
 * turns that level into opacity and position. advanceBlock steps glow, pulse and value flash from
 * a Reading. No timer runs here, so the fades progress only as often as the two advance methods
 * are called.
 */
#include "editor/matrix/NoiseFloorPanel.h"

#include "editor/EditorServices.h"
#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
void NoiseFloorPanel::paint (juce::Graphics& g)
{
    const float a = juce::jlimit (0.0f, 1.0f, hintLevel);
    if (a <= 0.0f)
        return;
    const auto L = editor.getLayout().learnButton;
    const float cx = (float) (L.getX() + L.getWidth() / 2);
    // The box is 178 wide, so 89 centres it under LEARN. The lift slides it down into place as it
    // fades in: -1.5 at half opacity, 0 when fully shown.
    const float left = cx - 89.0f, lift = -3.0f * (1.0f - a);
    const float top = (float) (L.getY() + L.getHeight()) + 7.0f + lift;
    const float tipY = (float) (L.getY() + L.getHeight()) + 2.0f + lift;
    const float w = 178.0f, h = 35.0f, c = 3.0f;

    juce::Path outline;
    outline.startNewSubPath (left + c, top);
    outline.lineTo (cx - 5.0f, top);
    outline.lineTo (cx, tipY);
    outline.lineTo (cx + 5.0f, top);
    outline.lineTo (left + w - c, top);
    outline.quadraticTo (left + w, top, left + w, top + c);
    outline.lineTo (left + w, top + h - c);
    outline.quadraticTo (left + w, top + h, left + w - c, top + h);
    outline.lineTo (left + c, top + h);
    outline.quadraticTo (left, top + h, left, top + h - c);
    outline.lineTo (left, top + c);
    outline.quadraticTo (left, top, left + c, top);
    outline.closeSubPath();

    juce::DropShadow (juce::Colours::black.withAlpha (alphaByte (0.48f * a)), 7, { 0, 2 }).drawForPath (g, outline);
    g.setColour (juce::Colours::black.withAlpha (alphaByte (0.94f * a)));
    g.fillPath (outline);
    g.setColour (juce::Colour (0xff6e2601).withAlpha (alphaByte (a)));
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    const auto text = juce::Colour (0xfff1ead7);
    const int x = juce::roundToInt (left) + 8, y = juce::roundToInt (top);
    g.setColour (text.withAlpha (alphaByte (0.96f * a)));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawFittedText ("NOISE FLOOR REQUIRED", x, y + 4, 162, 12, juce::Justification::centred, 1, 0.82f);
    g.setColour (text.withAlpha (alphaByte (0.72f * a)));
    g.setFont (juce::Font (11.0f));
    g.drawFittedText ("Keep quiet and press LEARN", x, y + 16, 162, 15, juce::Justification::centred, 1, 0.82f);
}

juce::Rectangle<int> NoiseFloorPanel::learnHitArea() const
{
    const auto L = editor.getLayout().learnButton;
    return { L.getX() - 3, L.getY() - 2, juce::jmax (0, L.getWidth() + 6), juce::jmax (0, L.getHeight() + 4) };
}

bool NoiseFloorPanel::mouseDown (juce::Point<float> p, const juce::MouseEvent&)
{
    return handleLearnButtonClick (p);
}

bool NoiseFloorPanel::handleLearnButtonClick (juce::Point<float> p)
{
    if (! learnHitArea().contains (p.toInt()))
        return false;
    auto& session = editor.getSession();
    // The press is taken even when nothing can be learned, so it does not fall through to whatever
    // lies below.
    if (session.getSourceMode() != SourceMode::liveInput || session.isManualNoiseFloorEnabled())
        return true;
    if (editor.isStandalone())
        editor.checkAudioRouting (true);
    // Asked after the routing check, so the answer reflects the state that check leaves behind.
    if (! session.canLearnNoiseFloor())
        return true;
    // Only ends the hint's showing time; hintLevel still fades out through advanceHint.
    hintShown = false;
    editor.repaintDesignArea (hintArea().toFloat());
    if (session.getSourceMode() == SourceMode::liveInput && ! session.isManualNoiseFloorEnabled() && session.getRoutedSlotMask() != 0)
        session.requestNoiseFloorLearning (juce::jlimit (0, 9, editor.state().selectedSlot));
    editor.repaintDesignArea (editor.getLayout().headerDisplay.toFloat());
    return true;
}

bool NoiseFloorPanel::requireNoiseFloor()
{
    if (editor.isStandalone())
        editor.checkAudioRouting (false);
    auto& session = editor.getSession();
    // Without the count, a session with no usable slot would pass, because allLearned starts true.
    int counted = 0;
    bool allLearned = true;
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto status = session.getSlotStatus (slot);
        if (! status.enabled || status.inputChannel < 0)
            continue;
        ++counted;
        allLearned = allLearned && session.isSlotNoiseFloorLearned (slot);
    }
    if ((counted > 0 && allLearned) || session.isManualNoiseFloorEnabled())
        return true;
    showNoiseFloorRequired();
    editor.state().statusText = "LEARN NOISE FLOOR FIRST";
    editor.refreshControlsAndStatus();
    return false;
}

void NoiseFloorPanel::showNoiseFloorRequired()
{
    hintShown = true;
    // The pulse makes LEARN light up after a refusal: advanceBlock aims the glow at 1 while the
    // pulse is above 0.04.
    learnPulse = 1.0f;
    hintHideMs = nowMs() + 4500.0;
    editor.repaintDesignArea (editor.getLayout().headerDisplay.toFloat());
    editor.repaintDesignArea (hintArea().toFloat());
}

void NoiseFloorPanel::advanceBlock (const Reading& r)
{
    // Snaps tiny remainders to exactly zero so that a fade really ends.
    auto settle = [] (float& v) { if (v < 0.01f) v = 0.0f; };
    if (r.learningLive)
    {
        learnGlow = approach (learnGlow, 1.0f, 0.42f);
        // The pulse waits until the glow has passed 0.72, so the glow leads and the pulse follows.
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
        // Another slot brings another value; adopting it silently keeps a mere change of selection
        // from flashing.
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
        // From 1.0 the flash falls below 0.02 on the 23rd step without a new change and is then
        // cut to zero.
        valueFlash *= 0.84f;
        if (valueFlash < 0.02f)
            valueFlash = 0.0f;
    }
}

juce::Rectangle<int> NoiseFloorPanel::hintArea() const
{
    const auto learn = editor.getLayout().learnButton;
    // Leaves 10 on each side of the 178 wide box for its shadow, and starts 3 above LEARN's bottom
    // edge because the lifted tip can reach above it.
    return { learn.getX() + learn.getWidth() / 2 - 99, learn.getBottom() - 3, 198, 55 };
}

void NoiseFloorPanel::showHint (double nowMs, double durationMs)
{
    hintShown = true;
    hintHideMs = nowMs + durationMs;
}

bool NoiseFloorPanel::advanceHint (double nowMs)
{
    // The time passed in must come from the same clock as the deadline, which
    // showNoiseFloorRequired sets from nowMs().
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
