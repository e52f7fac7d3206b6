#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorel::settings
{
// An integer value field of the settings panel: a decrease button, the value (editable by double-click) and an
// increase button. The value is stored as an int on a grid of steps from the minimum and shown through a display
// scale with a number of decimals, so tenths of a dB are stored as integers.
class SettingsValueStepperComponent : public juce::Component
{
public:
    class StepperButton : public juce::TextButton
    {
    public:
        explicit StepperButton (const juce::String& caption);
        void setFontHeight (float height);
        float getFontHeight() const noexcept { return fontHeight; }
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        float fontHeight = 11.0f;
    };

    SettingsValueStepperComponent (int minimum, int maximum, int step, const juce::String& suffix, int initialValue,
                                   bool showPlusSign, float displayScale, int decimals);

    std::function<void (int)> onValueChange;

    int getValue() const noexcept { return value; }
    void setValue (int newValue, bool notify);
    void setFontHeight (float height);
    float getFontHeight() const noexcept { return fontHeight; }

    juce::String formatValue (bool withSuffix) const;
    // Reads what the user typed; text that is not a number of this field is dropped and the value shown again.
    void parseText();
    void refreshText();

    void paint (juce::Graphics&) override;
    void resized() override;
    void enablementChanged() override;

    StepperButton decreaseButton, increaseButton;
    juce::Label valueLabel;

private:
    void updateButtons();

    juce::Rectangle<int> textArea;
    const int minimum, maximum, step;
    const juce::String suffix;
    const bool showPlusSign;
    const float displayScale;
    const int decimals;
    int value;
    float fontHeight = 11.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsValueStepperComponent)
};

// Round to nearest, ties to even (the panel's rounding of scaled lengths).
inline int roundHalfEven (double v) { return (int) std::nearbyint (v); }
} // namespace vorel::settings
