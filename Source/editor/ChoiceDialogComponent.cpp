/*
 * Draws a modal-looking panel with a title, a message and two or three buttons, and gives the
 * editor the means to show, close and query its dialogs. The panel's size follows from the
 * measured message, and painting and button layout both derive from the same static geometry
 * functions, so they stay aligned. A click posts a copy of its callback to the message loop; a
 * callback made by dialogAction then closes the dialog before it runs the editor's action. Each
 * dialog lives in an editor member, its slot, which holds at most one at a time.
 */
#include "editor/ChoiceDialogComponent.h"

#include "editor/VorelAudioProcessorEditor.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 accentColour = 0xffd9c186;
constexpr juce::uint32 warningColour = 0xffc44b08;
constexpr juce::uint32 innerTint = 0xfff2e8d1;
constexpr juce::uint32 messageColour = 0xfff6f1e2;

// Scaled sizes are rounded one by one, so painting and layout must round the same products to land
// on the same pixels.
int R (float x) { return juce::roundToInt (x); }

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }
} // namespace

//==============================================================================
ChoiceDialogComponent::ChoiceDialogComponent (juce::String titleText, juce::String messageText, juce::String firstLabel,
                                              juce::String secondLabel, std::function<void()> first, std::function<void()> second,
                                              juce::String thirdLabel, std::function<void()> third)
    : title (std::move (titleText)),
      message (std::move (messageText)),
      firstCallback (std::move (first)),
      secondCallback (std::move (second)),
      thirdCallback (std::move (third)),
      firstButton (firstLabel),
      secondButton (secondLabel),
      thirdButton (thirdLabel)
{
    setOpaque (false);
    setInterceptsMouseClicks (true, true);

    // The label alone decides whether there is a third button; a third callback without a label
    // can't be reached.
    showThird = thirdLabel.isNotEmpty();
    auto setUp = [this] (juce::TextButton& button, bool shown)
    {
        // An unused third button is never added as a child, so it is neither drawn nor clickable.
        if (! shown)
            return;
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (accentColour));
        button.setColour (juce::TextButton::textColourOnId, juce::Colour (accentColour));
        // The button keeps only a pointer to this member, which is why the destructor has to
        // detach it.
        button.setLookAndFeel (&buttonLookAndFeel);
        addAndMakeVisible (button);
    };
    setUp (firstButton, true);
    setUp (secondButton, true);
    setUp (thirdButton, showThird);

    for (auto* button : { &firstButton, &secondButton, &thirdButton })
        button->getProperties().set ("helpText", buttonHelpText (button->getButtonText(), title));

    // The callback runs once the click has been handled, when the dialog may be deleted.
    auto post = [] (const std::function<void()>& callback)
    {
        // The parameter refers to a member of the dialog, so the posted lambda needs its own copy
        // to outlive it. An empty callback is accepted and makes the click do nothing.
        auto copy = callback;
        juce::MessageManager::callAsync ([copy] {
            if (copy)
                copy();
        });
    };
    firstButton.onClick = [this, post] { post (firstCallback); };
    secondButton.onClick = [this, post] { post (secondCallback); };
    thirdButton.onClick = [this, post] { post (thirdCallback); };
}

ChoiceDialogComponent::~ChoiceDialogComponent()
{
    // No button may still point to buttonLookAndFeel when that member is destroyed; detaching
    // first makes this independent of the order in which the members are declared.
    for (auto* button : { &firstButton, &secondButton, &thirdButton })
        button->setLookAndFeel (nullptr);
}

void ChoiceDialogComponent::setWarningStyle()
{
    warning = true;
    // The look-and-feel picks its colours from its own flag, so both flags must change together or
    // the buttons would keep the normal accent inside a warning panel.
    buttonLookAndFeel.warning = true;
    for (auto* button : { &firstButton, &secondButton, &thirdButton })
    {
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (warningColour));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (warningColour));
    }
    repaint();
}

juce::Colour ChoiceDialogComponent::accent() const
{
    return juce::Colour (warning ? warningColour : accentColour);
}

//==============================================================================
float ChoiceDialogComponent::dialogScale (int dialogWidth) noexcept
{
    // A width of 700 or less gives 1, 1050 gives 1.5, and 1400 or more gives 2.
    return juce::jlimit (1.0f, 2.0f, (float) dialogWidth / 700.0f);
}

// Puts a line break after a sentence mark that is followed by spaces and a capital, and drops
// those spaces. "Done. Continue? yes" becomes "Done." and "Continue? yes" on two lines, since the
// lower-case "yes" does not count as a new sentence.
juce::String ChoiceDialogComponent::breakSentencesIntoLines (const juce::String& text)
{
    juce::String out;
    const auto length = text.length();
    int i = 0;
    while (i < length)
    {
        const auto c = text[i];
        out += juce::String::charToString (c);
        ++i;
        if (c != '.' && c != '!' && c != '?')
            continue;
        int j = i;
        while (j < length && text[j] == ' ')
            ++j;
        // At least one space is required, so "1.5" or "A.B" stays whole, and spaces at the end of
        // the text add no empty line.
        if (j > i && j < length && juce::CharacterFunctions::isUpperCase (text[j]))
        {
            out += "\n";
            i = j;
        }
    }
    return out;
}

// Used both to measure the message for the panel's height and to draw it, so the text and font
// given here must match in both places. The huge height limit keeps long text from being cut off.
juce::TextLayout ChoiceDialogComponent::createMessageLayout (const juce::String& text, float wrapWidth, float fontHeight)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centred);
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.append (breakSentencesIntoLines (text), boldFont (fontHeight), juce::Colour (messageColour).withAlpha ((juce::uint8) 0xe6));
    juce::TextLayout layout;
    // createLayout shrinks the layout to the box of its lines, starting at x = 0.
    layout.createLayout (attributed, juce::jmax (1.0f, wrapWidth), 1.0e7f);
    return layout;
}

// At a dialog width of 700 the scale is 1 and the panel is 320 wide, with the text wrapped at 284.
// A message 30 high needs 110, so the minimum of 132 applies; one 70 high gives 150.
juce::Rectangle<int> ChoiceDialogComponent::panelBounds (int dialogWidth, int dialogHeight, const juce::String& text)
{
    const float s = dialogScale (dialogWidth);
    const int W = juce::jmin (R (320.0f * s), dialogWidth - R (24.0f * s));
    const auto layout = createMessageLayout (text, (float) W - 36.0f * s, 11.0f * s);
    // The 80 covers what paint sets aside around the message: two insets of 13, the title's 18, a
    // gap of 4 and the 30 kept for the buttons, 78 in all, with 2 to spare for rounding.
    const int H = juce::jmax (R (132.0f * s), R (80.0f * s + layout.getHeight()));
    return { (dialogWidth - W) / 2, (dialogHeight - H) / 2, W, H };
}

// The horizontal inset of 18 on each side is the 36 that panelBounds subtracts for wrapping;
// changing one without the other would make the measured lines differ from the drawn ones.
juce::Rectangle<int> ChoiceDialogComponent::contentBounds (juce::Rectangle<int> panel, float s)
{
    const int dx = R (18.0f * s), dy = R (13.0f * s);
    return { panel.getX() + dx, panel.getY() + dy, juce::jmax (0, panel.getWidth() - 2 * dx), juce::jmax (0, panel.getHeight() - 2 * dy) };
}

// Finds the help sentence by the button's visible label, so renaming a button also changes its
// help. CANCEL, SETTINGS and OK match in any case, and only CANCEL also depends on the dialog's
// title.
juce::String ChoiceDialogComponent::buttonHelpText (const juce::String& label, const juce::String& dialogTitle)
{
    if (label.equalsIgnoreCase ("CANCEL"))
        return dialogTitle == "BATCH PROCESSING PAUSED" ? "Cancel the remaining batch. Already saved instruments are kept."
                                                        : "Close this dialog without performing the requested action.";
    if (label.equalsIgnoreCase ("SETTINGS"))
        return "Open Settings to review audio devices and slot routing.";
    if (label.equalsIgnoreCase ("OK"))
        return "Acknowledge this message and close the dialog.";
    static const std::pair<const char*, const char*> exact[] = {
        { "RESET ALL", "Clear samples and restore the working session to defaults. Keep UI scale." },
        { "CLEAR MATRIX", "Remove samples while keeping matrix size, slot names and settings." },
        { "NEW SESSION", "Start a new empty session after export." },
        { "CLOSE", "Close this report and keep the current matrix." },
        { "REPLACE", "Replace the current matrix with the new source. Unexported samples will be lost." },
        { "START BATCH", "Replace the current matrix and sample the queued instruments one by one." },
        { "RESUME PROCESSING", "Continue the remaining batch from where it was paused." },
        { "RECORD", "Start recording from the selected cell and overwrite through the end of the selected range." },
        { "LOAD", "Load this settings preset. Current unexported samples will be cleared." },
        { "DELETE", "Permanently delete this user preset from disk." },
    };
    // These labels must match exactly, including case: "LOAD" finds its entry, while "Load" falls
    // through to the general sentence.
    for (const auto& [name, help] : exact)
        if (label == name)
            return help;
    return "Perform the action described in this dialog.";
}

//==============================================================================
void ChoiceDialogComponent::paint (juce::Graphics& g)
{
    const float s = dialogScale (getWidth());
    const auto accentColourNow = accent();

    // The component covers the whole editor, so this fill dims everything behind the panel.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x9e));

    const auto panel = panelBounds (getWidth(), getHeight(), message);
    const auto panelF = panel.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xdb));
    g.fillRoundedRectangle (panelF, 7.0f * s);

    const auto inner = juce::Rectangle<float> (panelF.getX() + s, panelF.getY() + s, juce::jmax (0.0f, panelF.getWidth() - 2.0f * s),
                                               juce::jmax (0.0f, panelF.getHeight() - 2.0f * s));
    g.setColour (juce::Colour (warning ? warningColour : innerTint).withAlpha ((juce::uint8) 0x1a));
    g.fillRoundedRectangle (inner, 6.0f * s);

    g.setColour (accentColourNow.withAlpha ((juce::uint8) 0xf5));
    g.drawRoundedRectangle (panelF, 7.0f * s, juce::jmax (s, 1.0f));

    auto content = contentBounds (panel, s);
    auto rest = content;
    // Each strip is limited to the height that is left, so a very small content area gives empty
    // strips rather than negative ones.
    const auto titleRow = rest.removeFromTop (juce::jmin (R (18.0f * s), rest.getHeight()));
    g.setFont (boldFont (12.0f * s));
    g.drawFittedText (title, titleRow, juce::Justification::centred, 1, 0.78f);

    rest.removeFromTop (juce::jmin (R (4.0f * s), rest.getHeight()));
    // Keeps the message clear of the buttons, which resized places 22 high at the bottom of the
    // same content area, leaving 8 between them at scale 1. In a panel 132 high the message gets
    // 54 of the content's 106.
    rest.removeFromBottom (juce::jmin (R (30.0f * s), rest.getHeight()));
    const auto layout = createMessageLayout (message, (float) content.getWidth(), 11.0f * s);
    // Centres the text vertically in what is left: a layout 30 high in 54 starts 12 below the top.
    const float top = (float) rest.getY() + ((float) rest.getHeight() - layout.getHeight()) / 2.0f;
    layout.draw (g, { (float) content.getX(), top, (float) content.getWidth(), layout.getHeight() });
}

// Centres the buttons as a group on the bottom edge of the content. At scale 1 the content is 284
// wide: two buttons take 104 + 12 + 104 = 220 and start 32 in, three take 238 and start 23 in.
void ChoiceDialogComponent::resized()
{
    const float s = dialogScale (getWidth());
    const auto content = contentBounds (panelBounds (getWidth(), getHeight(), message), s);
    const bool third = showThird;
    const int B = R (22.0f * s);
    const int width = third ? R (74.0f * s) : R (104.0f * s);
    const int gap = third ? R (8.0f * s) : R (12.0f * s);
    const int n = third ? 3 : 2;

    const int rowHeight = juce::jmin (B, content.getHeight());
    const int rowTop = content.getBottom() - rowHeight;
    const int y = rowTop + (rowHeight - B) / 2;
    const int total = n * width + (n - 1) * gap;
    int x = content.getX() + (content.getWidth() - total) / 2;
    int remaining = total;

    // The order runs from left to right, so the first button is the rightmost one and the optional
    // third stands on the left.
    std::vector<juce::TextButton*> order;
    if (third)
        order.push_back (&thirdButton);
    order.push_back (&secondButton);
    order.push_back (&firstButton);
    for (auto* button : order)
    {
        const int w = juce::jmin (remaining, width);
        button->setBounds (x, y, w, B);
        x += w;
        remaining -= w;
        // The remaining width reaches zero at the last button, so no gap follows it: with two
        // buttons it goes 220, 116, 104, 0.
        const int skip = juce::jmin (remaining, gap);
        x += skip;
        remaining -= skip;
    }
}

//==============================================================================
juce::Colour ChoiceDialogComponent::ButtonLookAndFeel::accent() const
{
    return juce::Colour (warning ? warningColour : accentColour);
}

juce::Font ChoiceDialogComponent::ButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Half the button's height, so a button 22 high gets 11, the size of the message text at the
    // same scale.
    return boldFont ((float) buttonHeight * 11.0f / 22.0f);
}

void ChoiceDialogComponent::ButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                                     bool highlighted, bool down)
{
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // button; a width of 104 is drawn from 0.5 to 103.5.
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, (float) button.getWidth() - 1.0f),
                                    juce::jmax (0.0f, (float) button.getHeight() - 1.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x6b));
    g.fillRoundedRectangle (r, 4.0f);
    if (down || highlighted)
    {
        // The pressed state is tested first because a pressed button is usually highlighted as
        // well, and it should get the stronger tint.
        g.setColour (accent().withAlpha ((juce::uint8) (down ? 56 : 31)));
        g.fillRoundedRectangle (r, 4.0f);
    }
    g.setColour (accent().withAlpha ((juce::uint8) (button.isEnabled() ? 235 : 71)));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

void ChoiceDialogComponent::ButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The colour comes from accent() and not from the button's own text colours, so the warning
    // look of the label depends on the flag in this class.
    g.setColour (accent().withAlpha ((juce::uint8) (button.isEnabled() ? 255 : 0x57)));
    g.drawFittedText (button.getButtonText(), 4, 1, juce::jmax (0, button.getWidth() - 8), juce::jmax (0, button.getHeight() - 2),
                      juce::Justification::centred, 1, 0.72f);
}
} // namespace vorel::ui

//==============================================================================
// How the editor hosts its dialogs.

juce::Component* VorelAudioProcessorEditor::showChoiceDialog (DialogHolder holder, std::unique_ptr<ChoiceDialogComponent> dialog,
                                                              bool warningStyle)
{
    // The holder is a pointer to an editor member, which lets one function serve every dialog
    // slot.
    auto& slot = this->*holder;
    if (slot != nullptr)
    {
        // An occupied slot keeps its dialog: the new one is destroyed on return and its callbacks
        // never run. The caller gets the dialog already showing, which may differ from the one it
        // passed.
        slot->toFront (true);
        return slot.get();
    }
    if (dialog == nullptr)
        return nullptr;
    if (warningStyle)
        dialog->setWarningStyle();
    slot = std::move (dialog);
    slot->setVisible (true);
    addChildComponent (*slot);
    // Setting the bounds triggers resized, which places the buttons; until then they have no size.
    slot->setBounds (getLocalBounds());
    slot->toFront (true);
    repaint();
    return slot.get();
}

// Wraps an action for use as a dialog callback. It may run after the editor has been deleted,
// since clicks are posted, so it holds a safe pointer that turns null instead of a plain one.
std::function<void()> VorelAudioProcessorEditor::dialogAction (DialogHolder holder, std::function<void (VorelAudioProcessorEditor&)> action)
{
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    return [safe, holder, action = std::move (action)]
    {
        auto* editor = safe.getComponent();
        if (editor == nullptr)
            return;
        // Closing comes first so that the action can open another dialog in the same slot; with
        // the old one still there, showChoiceDialog would only bring that to the front. It also
        // destroys the callback stored in the dialog, and the posted copy is what keeps this
        // lambda alive.
        editor->closeDialog (holder);
        if (action)
            action (*editor);
    };
}

void VorelAudioProcessorEditor::closeDialog (DialogHolder holder)
{
    auto& slot = this->*holder;
    // Closing an empty slot does nothing, so an action may close its dialog again.
    if (slot == nullptr)
        return;
    // Clearing the slot destroys the dialog, and a JUCE component removes itself from its parent
    // when destroyed. Pointers returned by showChoiceDialog are invalid from here on.
    slot = nullptr;
    repaint();
}

bool VorelAudioProcessorEditor::isAnyDialogOpen() const
{
    // The slots are listed by hand: a new dialog member counts as open only once it is added here.
    for (auto* holder : { &resetDialog, &projectDialog, &exportDialog, &exportSummary, &recordRangeDialog, &replaceMatrixConfirmation,
                          &samplingConfirmation, &batchPauseDialog, &batchReview, &importReview, &setupPanel, &presetDialog,
                          &trimDialog, &presetFallbackDialog, &presetNameDialog, &settingsPanel })
        if (*holder != nullptr)
            return true;
    return false;
}
