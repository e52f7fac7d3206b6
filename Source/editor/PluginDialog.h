#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// A modal message panel: an icon, a title, a message and a row of buttons over the whole window. It runs
// in JUCE's modal state, so the rest of the interface ignores input until a button or Escape ends it, and
// it deletes itself when dismissed. Used for the export result and the update check. The icon is an alert
// unless the panel reports a success, which carries a check mark instead.
namespace vorel
{
class PluginDialog : public juce::Component
{
public:
    class ButtonLook : public juce::LookAndFeel_V4
    {
    public:
        float scale = 1.0f;
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    };

    enum class Icon
    {
        alert,
        success
    };

    // Shows the dialog over the top-level component of `parent`. The result callback (may be empty) gets the
    // 1-based index of the pressed button, or 0 for Escape or a dialog that lost its parent.
    static PluginDialog* show (juce::Component& parent, const juce::String& title, const juce::String& message,
                               const juce::StringArray& buttonLabels, std::function<void (int)> onResult, Icon = Icon::alert);

    PluginDialog (const juce::String& title, const juce::String& message, const juce::StringArray& buttonLabels,
                  Icon = Icon::alert);
    ~PluginDialog() override;

    void handleButton (int index);

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    bool isMessageOverflowing() const noexcept { return messageOverflow; }
    int getNumButtons() const noexcept { return (int) buttons.size(); }
    juce::TextButton* getButton (int index) const { return index >= 0 && index < (int) buttons.size() ? buttons[(size_t) index].get() : nullptr; }
    juce::Rectangle<float> getPanelBounds() const noexcept { return panelArea; }
    float getScale() const noexcept { return scale; }
    Icon getIconKind() const noexcept { return iconKind; }
    juce::Rectangle<float> getIconBounds() const noexcept { return iconArea; }

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    void parentSizeChanged() override;

private:
    ButtonLook buttonLook;
    juce::String title, message;
    bool messageOverflow = false;
    juce::TextEditor messageBox;
    float scale = 1.0f;
    juce::Rectangle<float> panelArea, titleArea, messageArea, iconArea;
    juce::TextLayout titleLayout, messageLayout;
    Icon iconKind = Icon::alert;
    std::unique_ptr<juce::Drawable> icon;
    std::vector<std::unique_ptr<juce::TextButton>> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginDialog)
};
} // namespace vorel
