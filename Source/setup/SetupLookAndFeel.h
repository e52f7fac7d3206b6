/*
 * Declares the palette, the font scale and the JUCE drawing overrides for the overlay's controls.
 * The scale is set from outside through setScale, and the two font helpers read it each time a
 * font is asked for.
 */
#pragma once

#include "setup/VirtualInstrumentSetupComponent.h"

// The dark, orange-accented look of the setup overlay's controls; every font follows one scale that the
// overlay's layout sets (the square root of its length scale, at most 1.42).
class VirtualInstrumentSetupComponent::SetupLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Opaque ARGB values; the drawing code lowers the alpha for hover, pressed and disabled
    // states.
    static constexpr juce::uint32 accent = 0xffc44b08, accentLight = 0xffe97a48, mark = 0xffff7540, cyan = 0xff25b8d7,
                                  panelDark = 0xff080302;

    SetupLookAndFeel();

    // Only stores the limited value and repaints nothing, so the caller has to refresh the
    // controls. The limit of 1.42 just admits the layout's largest font scale, the square root of
    // 2, about 1.414.
    void setScale (float newScale) noexcept { scale = juce::jlimit (1.0f, 1.42f, newScale); }
    float getScale() const noexcept { return scale; }

    // The colour of a meter segment at a level in dB.
    static juce::Colour levelColour (float db);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOverButton,
                               bool isButtonDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isMouseOverButton, bool isButtonDown) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Built anew on each call, so it follows the current scale: 10.5 high at scale 1 and about
    // 14.9 at 1.42.
    juce::Font boldFont() const { return { 10.5f * scale, juce::Font::bold }; }
    juce::Font plainFont() const { return { 10.5f * scale, juce::Font::plain }; }

private:
    float scale = 1.0f;
};
