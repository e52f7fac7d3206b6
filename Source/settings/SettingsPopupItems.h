#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorel::settings
{
// One row of a slot's input-channel menu: the channel's (or pair's) live level while the menu is open, and the
// slot's coloured dot on the current choice.
class InputChannelPopupItem : public juce::PopupMenu::CustomComponent, public juce::Timer
{
public:
    // The input level in dB of a device input channel (-100 when unknown).
    using LevelSource = std::function<float (int channel)>;

    InputChannelPopupItem (const juce::String& text, LevelSource levels, int firstChannel, int secondChannel, float scale,
                           juce::Colour slotColour);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override { updateTimer(); }
    void parentHierarchyChanged() override { updateTimer(); }

    void updateTimer();
    void timerCallback() override;

    const juce::String text;
    const int firstChannel, secondChannel;
    float displayedLevels[2] {};

    // The row's smoothing of one level: rises fast, falls slowly, and rests at 0.
    static float smoothLevel (float previous, float levelDb);

private:
    LevelSource levels;
    const float scale;
    const juce::Colour slotColour;
};

// Fills the part of the rectangle a level of 0..1 reaches, from the bottom, in the meter green.
void drawInputLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float level);
} // namespace vorel::settings
