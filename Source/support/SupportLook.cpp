/*
 * Gives the support components one gold-on-dark style and their modal panels a common behaviour.
 * An owner sets the look's scale from its own size; the font and drawing methods read it when they
 * are called, so a new scale needs no new look. The panel methods keep an overlay matched to its
 * parent and close it through the modal state when there is one.
 */
#include "support/SupportLook.h"

namespace vorel::support
{
Look::Look()
{
    const juce::Colour gold (lookColours::gold), field (lookColours::field), outline (lookColours::outline);
    setColour (juce::TextEditor::backgroundColourId, field);
    setColour (juce::ComboBox::backgroundColourId, field);
    for (auto id : { (int) juce::TextEditor::textColourId, (int) juce::TextEditor::focusedOutlineColourId, (int) juce::ComboBox::textColourId,
                     (int) juce::PopupMenu::textColourId, (int) juce::Label::textColourId, (int) juce::ToggleButton::textColourId,
                     (int) juce::ToggleButton::tickColourId, (int) juce::ComboBox::arrowColourId })
        setColour (id, gold);
    setColour (juce::TextEditor::outlineColourId, outline);
    setColour (juce::ComboBox::outlineColourId, outline);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (lookColours::panel));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, gold.withAlpha (0.2f));
    setColour (juce::PopupMenu::highlightedTextColourId, gold);
    setColour (juce::TextEditor::highlightColourId, gold.withAlpha (0.3f));
    setColour (juce::CaretComponent::caretColourId, gold);
}

juce::Font Look::getTextButtonFont (juce::TextButton&, int) { return juce::Font (10.0f * scale); }
juce::Font Look::getLabelFont (juce::Label&) { return juce::Font (10.0f * scale); }
juce::Font Look::getComboBoxFont (juce::ComboBox&) { return juce::Font (11.0f * scale); }
juce::Font Look::getPopupMenuFont() { return juce::Font (11.0f * scale); }

void Look::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                      int& idealHeight)
{
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    // The base class sets both sizes, then only the height of real items is replaced: 30 pixels at
    // scale 1.5. Separators keep the height the base class chose.
    if (! isSeparator)
        idealHeight = juce::roundToInt (20.0f * scale);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    // The 1-pixel outline is centred on its path, so at least half a pixel of inset keeps it
    // inside the button's bounds at small scales.
    const float inset = juce::jmax (0.5f * scale, 0.5f);
    const auto r = button.getLocalBounds().toFloat().reduced (inset);
    const juce::Colour gold (lookColours::gold);
    g.setColour (gold.withAlpha (down ? 0.2f : (highlighted ? 0.1f : 0.04f)));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (gold.withAlpha (button.isEnabled() ? 0.7f : 0.3f));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The cast selects withAlpha's 0 to 255 overload; 0x66 is 102, or 40 percent opacity, for a
    // disabled button.
    g.setColour (juce::Colour (lookColours::gold).withAlpha ((juce::uint8) (button.isEnabled() ? 0xff : 0x66)));
    g.drawFittedText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}

void Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const juce::Colour gold (lookColours::gold);
    const float side = 9.0f * scale;
    // The box is centred in a first column of 14 units: at scale 1 it starts at x = 2.5 and the
    // text at 17. The minimum keeps the column inside a narrower button.
    const float first = juce::jmin ((float) button.getWidth(), 14.0f * scale);
    const juce::Rectangle<float> box ((first - side) / 2.0f, ((float) button.getHeight() - side) / 2.0f, side, side);
    g.setColour (gold);
    g.drawRect (box, 1.0f);
    if (button.getToggleState())
        g.fillRect (box.reduced (2.0f * scale));
    const float textX = juce::jmin (first + 3.0f * scale, (float) button.getWidth());
    g.setFont (juce::Font (10.0f * scale));
    g.drawFittedText (button.getButtonText(), juce::Rectangle<float> (textX, 0.0f, juce::jmax (0.0f, (float) button.getWidth() - textX),
                                                                      (float) button.getHeight()).toNearestInt(),
                      juce::Justification::centredLeft, 1);
}

void ModalPanel::dismiss()
{
    // showOver asked for deletion on dismissal, so leaving the modal state is enough and JUCE
    // deletes the panel later. A panel that is not modal deletes itself at once, so callers must
    // not use it afterwards.
    if (isCurrentlyModal())
        exitModalState (0);
    else
        delete this;
}

bool ModalPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        dismiss();
        return true;
    }
    return false;
}

void ModalPanel::parentSizeChanged()
{
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

void ModalPanel::parentHierarchyChanged()
{
    // Without a parent the panel can no longer be seen or closed by the user, so its modal state
    // would keep blocking input to other components.
    if (getParentComponent() == nullptr && isCurrentlyModal())
        exitModalState (0);
}

void paintSupportPanel (juce::Graphics& g, juce::Rectangle<int> whole, juce::Rectangle<int> panel, float s, const juce::String& title,
                        int titleBandHeight)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xa6));
    g.fillRect (whole);
    const auto p = panel.toFloat();
    g.setColour (juce::Colour (lookColours::panel));
    g.fillRoundedRectangle (p, 6.0f * s);
    g.setColour (juce::Colour (lookColours::gold));
    g.drawRoundedRectangle (p, 6.0f * s, s);
    g.setFont (juce::Font (15.0f * s, juce::Font::bold));
    // withHeight keeps the panel's top edge, so the title is centred in a band there.
    g.drawText (title, panel.withHeight (titleBandHeight), juce::Justification::centred, true);
}
} // namespace vorel::support
