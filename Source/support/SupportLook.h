#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the support components: the feedback form, the update dialog and the About actions strip.
// Each owner keeps one and sets its scale from its own size.
namespace vorel::support
{
namespace lookColours
{
inline constexpr juce::uint32 panel = 0xff20252b;
inline constexpr juce::uint32 field = 0xff171b20;
inline constexpr juce::uint32 gold = 0xffd5bf7a;
inline constexpr juce::uint32 outline = 0x80d5bf7a;
} // namespace lookColours

class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    float scale = 1.0f;

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
};

// The dimmed backdrop, the rounded gold-outlined panel and its bold title: what the feedback form and
// the update dialog paint under their controls.
void paintSupportPanel (juce::Graphics&, juce::Rectangle<int> whole, juce::Rectangle<int> panel, float s, const juce::String& title,
                        int titleBandHeight);
} // namespace vorel::support
