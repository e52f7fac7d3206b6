#pragma once

#include "editor/ChoiceDialogComponent.h"

#include <functional>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
// One line of text asked for over the whole editor (a settings-preset name): a title, a prompt, the field and
// CANCEL / OK on a dimmed backdrop. OK and Return hand the text, as typed, to the confirm callback; CANCEL,
// Escape and a click outside the panel call the cancel callback. The callbacks run synchronously; the
// receiver closes the dialog.
class TextInputDialogComponent : public juce::Component
{
public:
    TextInputDialogComponent (VorelAudioProcessorEditor& editor, juce::String title, juce::String prompt, const juce::String& initialText,
                              std::function<void (juce::String)> onConfirm, std::function<void()> onCancel);
    ~TextInputDialogComponent() override;

    void submit();

    juce::TextEditor& getTextField() noexcept { return textField; }
    juce::TextButton& getOkButton() noexcept { return okButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }
    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getPrompt() const noexcept { return prompt; }

    // s = clamp(width / 700, 1, 2); the panel is R(308 s) x R(128 s), centred.
    static juce::Rectangle<int> panelBounds (int dialogWidth, int dialogHeight);
    static juce::Rectangle<int> contentBounds (juce::Rectangle<int> panel, float s);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The choice dialog's button look in its normal style.
    using ButtonLookAndFeel = ChoiceDialogComponent::ButtonLookAndFeel;

private:
    VorelAudioProcessorEditor& editor;
    juce::String title, prompt;
    std::function<void (juce::String)> onConfirm;
    std::function<void()> onCancel;
    ButtonLookAndFeel buttonLookAndFeel;
    juce::TextEditor textField;
    juce::TextButton cancelButton { "CANCEL" }, okButton { "OK" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextInputDialogComponent)
};
} // namespace vorel::ui
