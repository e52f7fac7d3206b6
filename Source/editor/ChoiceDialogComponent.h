#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorel::ui
{
// The editor's message box: a title, a message and two or three buttons, each with its own callback. It is a
// child laid over the whole editor that dims what lies behind it and swallows clicks outside its buttons, so
// it acts as a modal dialog while timer, meters and jobs keep running. A click posts the button's callback to
// the message queue, so a callback may delete the dialog; an empty callback leaves the dialog open.
//
// The editor holds each dialog in a member of its own purpose and raises it through
// VorelAudioProcessorEditor::showChoiceDialog, which only brings an already open dialog to the front.
class ChoiceDialogComponent : public juce::Component
{
public:
    ChoiceDialogComponent (juce::String title, juce::String message, juce::String firstLabel, juce::String secondLabel,
                           std::function<void()> firstCallback, std::function<void()> secondCallback,
                           juce::String thirdLabel = {}, std::function<void()> thirdCallback = {});
    ~ChoiceDialogComponent() override;

    // One-way: the warning accent replaces the interface accent everywhere.
    void setWarningStyle();
    bool isWarningStyle() const noexcept { return warning; }

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    // 0 the first (rightmost) button, 1 the second, 2 the third (shown only with a label).
    juce::TextButton& getButton (int index) noexcept { return index == 0 ? firstButton : (index == 1 ? secondButton : thirdButton); }
    bool hasThirdButton() const noexcept { return showThird; }

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    // The rules of its look, for the painter and for tests.
    // s = clamp(width / 700, 1, 2).
    static float dialogScale (int dialogWidth) noexcept;
    // After ".", "!" or "?" followed by spaces and an upper-case letter the spaces become one line break.
    static juce::String breakSentencesIntoLines (const juce::String& text);
    // The message laid out centred at the wrap width, shrunk to the box of its lines.
    static juce::TextLayout createMessageLayout (const juce::String& text, float wrapWidth, float fontHeight);
    // The panel in a dialog of the given size for this message.
    static juce::Rectangle<int> panelBounds (int dialogWidth, int dialogHeight, const juce::String& message);
    // The panel inset by R(18 s) left and right and R(13 s) top and bottom.
    static juce::Rectangle<int> contentBounds (juce::Rectangle<int> panel, float s);
    // The hover-help text of a button of this label in a dialog of this title.
    static juce::String buttonHelpText (const juce::String& label, const juce::String& dialogTitle);

    // The three-way look of the dialog's buttons.
    class ButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted,
                                   bool down) override;
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;

        bool warning = false;

    private:
        juce::Colour accent() const;
    };

private:
    juce::Colour accent() const;

    juce::String title, message;
    std::function<void()> firstCallback, secondCallback, thirdCallback;
    bool warning = false, showThird = false;
    ButtonLookAndFeel buttonLookAndFeel;
    juce::TextButton firstButton, secondButton, thirdButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceDialogComponent)
};
} // namespace vorel::ui
