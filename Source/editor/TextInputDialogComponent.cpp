/*
 * Asks for one line of text on a panel centred over the dimmed editor. The constructor wires the
 * field and both buttons to two callbacks, with OK and Return meeting in submit(). Painting,
 * layout and the outside-click test each derive the panel again from the current size through
 * panelBounds(), so they agree without a stored rectangle. The title and prompt are painted while
 * the field and buttons are child components, which is why paint() and resized() have to use
 * matching row heights.
 */
#include "editor/TextInputDialogComponent.h"


namespace vorel::ui
{
namespace
{
constexpr juce::uint32 accent = 0xffd9c186, cream = 0xfff6f1e2, innerTint = 0xfff2e8d1;

int R (float x) { return juce::roundToInt (x); }
float dialogScale (int width) { return ChoiceDialogComponent::dialogScale (width); }
} // namespace

TextInputDialogComponent::TextInputDialogComponent (VorelAudioProcessorEditor& e, juce::String titleText, juce::String promptText,
                                                    const juce::String& initialText, std::function<void (juce::String)> confirm,
                                                    std::function<void()> cancel)
    : editor (e), title (std::move (titleText)), prompt (std::move (promptText)), onConfirm (std::move (confirm)), onCancel (std::move (cancel))
{
    setOpaque (false);
    // Takes clicks on the backdrop as well as on the children, so mouseDown() sees a click outside
    // the panel and the editor underneath does not.
    setInterceptsMouseClicks (true, true);

    textField.setJustification (juce::Justification::centredLeft);
    textField.setSelectAllWhenFocused (true);
    textField.setIndents (6, 1);
    textField.setReturnKeyStartsNewLine (false);
    // Both keys end at the field, where the two handlers below act on them, instead of travelling
    // on to the editor's own key handling.
    textField.setEscapeAndReturnKeysConsumed (true);
    textField.setText (initialText, false);
    textField.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xb8));
    textField.setColour (juce::TextEditor::outlineColourId, juce::Colour (accent).withAlpha ((juce::uint8) 0x9e));
    textField.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (accent));
    textField.setColour (juce::TextEditor::textColourId, juce::Colour (cream));
    textField.setColour (juce::TextEditor::highlightColourId, juce::Colour (accent).withAlpha ((juce::uint8) 0x4c));
    textField.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (cream));
    textField.setColour (juce::CaretComponent::caretColourId, juce::Colour (cream));
    textField.onReturnKey = [this] { submit(); };
    textField.onEscapeKey = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible (textField);

    textField.getProperties().set ("helpText", "Enter the name to use for this settings preset.");
    okButton.getProperties().set ("helpText", "Save the entered preset name and close this dialog.");
    cancelButton.getProperties().set ("helpText", "Close without changing the preset name.");

    for (auto* button : { &cancelButton, &okButton })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (accent));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (accent));
        // The button keeps a plain pointer to this look, which belongs to the dialog; the
        // destructor detaches it again.
        button->setLookAndFeel (&buttonLookAndFeel);
        addAndMakeVisible (*button);
    }
    cancelButton.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    okButton.onClick = [this] { submit(); };
}

TextInputDialogComponent::~TextInputDialogComponent()
{
    for (auto* button : { &cancelButton, &okButton })
        button->setLookAndFeel (nullptr);
}

// Empty text is handed over too; checking it is up to the receiver. Nothing is touched after the
// call, because the receiver may close the dialog from inside it.
void TextInputDialogComponent::submit()
{
    if (onConfirm)
        onConfirm (textField.getText());
}

juce::Rectangle<int> TextInputDialogComponent::panelBounds (int dialogWidth, int dialogHeight)
{
    // At 1050 x 860 the scale is 1.5, so the panel measures 462 x 192 and starts at (294, 334).
    const float s = dialogScale (dialogWidth);
    const int w = R (308.0f * s), h = R (128.0f * s);
    return { (dialogWidth - w) / 2, (dialogHeight - h) / 2, w, h };
}

juce::Rectangle<int> TextInputDialogComponent::contentBounds (juce::Rectangle<int> panel, float s)
{
    return ChoiceDialogComponent::contentBounds (panel, s);
}

void TextInputDialogComponent::mouseDown (const juce::MouseEvent& e)
{
    // Clicks on the field and the buttons go to those children, so what arrives here is the
    // backdrop or the bare panel; the bare panel is ignored.
    if (! panelBounds (getWidth(), getHeight()).contains (e.getPosition()) && onCancel)
        onCancel();
}

void TextInputDialogComponent::paint (juce::Graphics& g)
{
    const float s = dialogScale (getWidth());
    const auto panel = panelBounds (getWidth(), getHeight());
    const auto p = panel.toFloat();

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xdb));
    g.fillRoundedRectangle (p, 7.0f * s);
    g.setColour (juce::Colour (innerTint).withAlpha ((juce::uint8) 0x1a));
    // The inset is one scaled pixel, capped at half the panel so that a tiny panel cannot turn the
    // inner rectangle inside out.
    g.fillRoundedRectangle (p.reduced (juce::jmin (s, p.getWidth() / 2.0f), juce::jmin (s, p.getHeight() / 2.0f)), 6.0f * s);
    g.setColour (juce::Colour (accent).withAlpha ((juce::uint8) 0xf5));
    g.drawRoundedRectangle (p, 7.0f * s, juce::jmax (s, 1.0f));

    auto rest = contentBounds (panel, s);
    const auto titleRow = rest.removeFromTop (juce::jmin (R (18.0f * s), rest.getHeight()));
    // The title is drawn in the accent colour still set from the border above; a colour change in
    // between would alter it.
    g.setFont (juce::Font (12.0f * s, juce::Font::bold));
    g.drawFittedText (title, titleRow, juce::Justification::centred, 1, 0.78f);
    rest.removeFromTop (juce::jmin (R (3.0f * s), rest.getHeight()));
    const auto promptRow = rest.removeFromTop (juce::jmin (R (24.0f * s), rest.getHeight()));
    g.setColour (juce::Colour (cream).withAlpha ((juce::uint8) 0xdb));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.drawFittedText (prompt, promptRow, juce::Justification::centred, 2, 0.78f);
}

void TextInputDialogComponent::resized()
{
    const float s = dialogScale (getWidth());
    auto content = contentBounds (panelBounds (getWidth(), getHeight()), s);
    auto rest = content;
    // Skips the painted rows: 18 for the title, 3 for the gap and 24 for the prompt make 45, which
    // leaves 3 units above the field. Change these heights together with paint().
    rest.removeFromTop (juce::jmin (R (48.0f * s), rest.getHeight()));
    textField.setBounds (rest.removeFromTop (juce::jmin (R (23.0f * s), rest.getHeight())));
    const juce::Font font (11.0f * s, juce::Font::bold);
    textField.setFont (font);
    // setFont() applies to text entered from now on; the text already in the field needs this
    // second call to follow a new scale.
    textField.applyFontToAllText (font);

    const int h = R (22.0f * s), w = R (82.0f * s), gap = R (10.0f * s);
    const auto row = content.removeFromBottom (juce::jmin (h, content.getHeight()));
    // Centres the pair as one block: at scale 1 that is 2 * 82 + 10 = 174 pixels wide. The row is
    // taken from the bottom of the content, independently of the field above.
    const int x = row.getX() + (row.getWidth() - (2 * w + gap)) / 2;
    cancelButton.setBounds (x, row.getY(), w, h);
    okButton.setBounds (x + w + gap, row.getY(), w, h);
}

} // namespace vorel::ui
