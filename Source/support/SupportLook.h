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

// A support panel laid over the whole top-level component in JUCE's modal state: it keeps its parent's
// size, Escape (without Shift, Ctrl or Alt) dismisses it, and it ends its modal state when it loses its parent.
class ModalPanel : public juce::Component
{
public:
    // Adds the panel over the top-level component that contains `caller`, modal and focused; it is deleted
    // when dismissed. Returns it, or nullptr (deleting it) when there is no top-level component.
    template <typename Panel>
    static Panel* showOver (juce::Component& caller, Panel* panel)
    {
        std::unique_ptr<Panel> owned (panel);
        auto* top = caller.getTopLevelComponent();
        if (top == nullptr)
            return nullptr;
        top->addAndMakeVisible (owned.get());
        owned->setBounds (top->getLocalBounds());
        owned->enterModalState (true, nullptr, true);
        owned->grabKeyboardFocus();
        return owned.release();
    }

    // Ends the modal state (which deletes the panel), or deletes a panel that is not modal.
    void dismiss();

    bool keyPressed (const juce::KeyPress&) override;
    void parentSizeChanged() override;
    void parentHierarchyChanged() override;
};

// The dimmed backdrop, the rounded gold-outlined panel and its bold title: what the feedback form and
// the update dialog paint under their controls.
void paintSupportPanel (juce::Graphics&, juce::Rectangle<int> whole, juce::Rectangle<int> panel, float s, const juce::String& title,
                        int titleBandHeight);
} // namespace vorel::support
