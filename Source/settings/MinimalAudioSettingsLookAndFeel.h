/*
 * Declares a JUCE look-and-feel whose font height is set from outside within fixed limits and then
 * read by the overrides, so one call changes the text size of all the controls that use the
 * object.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorel::settings
{
// The look of the settings panel and of everything in it: buttons, toggles, combo boxes and their menus.
class MinimalAudioSettingsLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The value is kept for the object's whole life; anything below 11 counts as 11.
    explicit MinimalAudioSettingsLookAndFeel (float maximumFontHeight);

    // 11 below 11, else at most the maximum.
    void setFontHeight (float height);
    float getFontHeight() const noexcept { return fontHeight; }
    float getMaximumFontHeight() const noexcept { return maximumFontHeight; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    // Also called by drawToggleButton, so a change here shows in toggle buttons too.
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool enabled,
                      bool highlighted, bool down) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    // Sets the label's font as well as its bounds, so a new font height reaches the label only
    // when the box is laid out again.
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

private:
    const float maximumFontHeight;
    // Stays between 11 and maximumFontHeight; setFontHeight is its only writer.
    float fontHeight = 11.0f;
};
} // namespace vorel::settings
