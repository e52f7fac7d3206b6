/*
 * Paints the overlay's buttons, toggles, combo boxes and popup menus and hands out their fonts.
 * JUCE calls these overrides when a control is painted or laid out. Toggle, enabled and mouse
 * state come in with each call, so the only state kept here is scale, which reaches the text
 * through boldFont and plainFont. Corner radii, outlines and insets of buttons and boxes stay in
 * fixed pixels, while the popup tick grows with scale. Disabled controls keep their colours at a
 * much lower alpha.
 */
#include "setup/SetupLookAndFeel.h"

#include "editor/MeterStyle.h"

using Look = VirtualInstrumentSetupComponent::SetupLookAndFeel;

// These ids serve the parts of a popup menu that the base class draws; drawPopupMenuItem picks its
// own colours for ordinary items.
Look::SetupLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (panelDark));
    setColour (juce::PopupMenu::textColourId, juce::Colour (accentLight));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (accent));
    // The cast selects the byte version of withAlpha, where 0x57 means 87 / 255, about 0.34. A
    // bare int would be ambiguous between the byte and float versions.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (accent).withAlpha ((juce::uint8) 0x57));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (cyan));
}

juce::Colour Look::levelColour (float db) { return vorel::ui::meterColourForDb (db); }

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool over, bool down)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const juce::Colour accentColour (accent);
    // A button without this property reads as false and gets the normal frame. With it, only a
    // faint ellipse under the mouse is drawn and nothing at rest.
    if ((bool) button.getProperties()["axisArrow"])
    {
        if (! over && ! down)
            return;
        g.setColour (accentColour.withAlpha (down ? 0.24f : 0.12f));
        g.fillEllipse (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f));
        return;
    }
    // The half-pixel inset puts the 1 pixel outline on pixel centres, so it stays sharp and inside
    // the component.
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x94));
    g.fillRoundedRectangle (r, 4.0f);
    const bool on = button.getToggleState();
    if (on || over || down)
    {
        // Toggled on wins over pressed, and pressed over hovered.
        g.setColour (accentColour.withAlpha (on ? 0.25f : (down ? 0.24f : 0.13f)));
        g.fillRoundedRectangle (r, 4.0f);
    }
    g.setColour ((on ? juce::Colour (mark) : accentColour).withAlpha (button.isEnabled() ? 0.92f : 0.28f));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font Look::getTextButtonFont (juce::TextButton&, int) { return boldFont(); }

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (boldFont());
    g.setColour ((button.getToggleState() ? juce::Colours::white : juce::Colour (mark)).withAlpha (button.isEnabled() ? 0.94f : 0.28f));
    // One line only: text that is too wide is squeezed to 72 percent of its width before it is
    // shortened.
    g.drawFittedText (button.getButtonText(), 4, 1, juce::jmax (0, button.getWidth() - 8), juce::jmax (0, button.getHeight() - 2),
                      juce::Justification::centred, 1, 0.72f);
}

void Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool over, bool down)
{
    const float e = button.isEnabled() ? 1.0f : 0.28f;
    const int h = button.getHeight();
    // The box follows the height up to 14: a height of 20 gives b = 14, y = 3 and text from x =
    // 23. The tick below is placed in fractions of b, so it shrinks with the box.
    const float b = (float) juce::jmin (h - 4, 14);
    const float y = ((float) h - b) / 2.0f;
    const juce::Rectangle<float> box (2.0f, y, juce::jmax (0.0f, b), juce::jmax (0.0f, b));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb8));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (juce::Colour (accent).withAlpha ((over || down ? 0.95f : 0.68f) * e));
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
    if (button.getToggleState())
    {
        juce::Path tick;
        tick.startNewSubPath (2.0f + 0.24f * b, y + 0.5f * b);
        tick.lineTo (2.0f + 0.43f * b, y + 0.75f * b);
        tick.lineTo (2.0f + 0.8f * b, y + 0.25f * b);
        g.setColour (juce::Colour (mark).withAlpha (e));
        g.strokePath (tick, juce::PathStrokeType (1.5f));
    }
    const int textX = juce::roundToInt (b + 9.0f);
    g.setFont (plainFont());
    g.setColour (juce::Colour (accentLight).withAlpha (0.92f * e));
    g.drawFittedText (button.getButtonText(), textX, 0, juce::jmax (0, button.getWidth() - textX), h,
                      juce::Justification::centredLeft, 1, 0.8f);
}

void Look::drawComboBox (juce::Graphics& g, int w, int h, bool down, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax (0.0f, (float) w - 1.0f), juce::jmax (0.0f, (float) h - 1.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbd));
    g.fillRoundedRectangle (r, 4.0f);
    const auto colour = juce::Colour (accent).withAlpha (box.isEnabled() ? (down ? 1.0f : 0.82f) : 0.28f);
    g.setColour (colour);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
    juce::Path chevron;
    const float cy = (float) h / 2.0f;
    // The chevron spans 17 to 9 pixels from the right edge. positionComboBoxText relies on this:
    // its label ends 19 pixels from that edge, so the two must change together.
    chevron.startNewSubPath ((float) w - 17.0f, cy - 2.0f);
    chevron.lineTo ((float) w - 13.0f, cy + 2.0f);
    chevron.lineTo ((float) w - 9.0f, cy - 2.0f);
    g.strokePath (chevron, juce::PathStrokeType (1.5f));
}

juce::Font Look::getComboBoxFont (juce::ComboBox&) { return boldFont(); }

void Look::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (5, 1, juce::jmax (0, box.getWidth() - 24), juce::jmax (0, box.getHeight() - 2));
    label.setFont (boldFont());
}

juce::PopupMenu::Options Look::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The base supplies the other options and only the row height is replaced. At scale 1 it is
    // 1.8 * 10.5 = 18.9, rounded to 19.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
        .withStandardItemHeight (juce::roundToInt (1.8f * boldFont().getHeight()));
}

void Look::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                              bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                              const juce::String& shortcut, const juce::Drawable* icon, const juce::Colour* textColour)
{
    // Separators keep the base class look; everything after this is drawn here, without the
    // shortcut or the icon.
    if (isSeparator)
    {
        LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcut,
                                           icon, textColour);
        return;
    }
    if (isHighlighted)
    {
        g.setColour (juce::Colour (accent).withAlpha ((juce::uint8) 0x2e));
        g.fillRect (area);
    }
    const auto font = boldFont();
    g.setFont (font);
    // A colour set on the item replaces the default, but its own alpha is overwritten.
    g.setColour ((textColour != nullptr ? *textColour : juce::Colour (mark)).withAlpha (isActive ? 1.0f : 0.4f));
    auto r = area.toFloat();
    const float c = juce::jmin (r.getWidth(), font.getHeight());
    const float s = scale;
    if (isTicked)
    {
        juce::Path tick;
        const float cx = r.getX() + c / 2.0f, cy = r.getCentreY();
        tick.startNewSubPath (cx - 4.0f * s, cy);
        tick.lineTo (cx - s, cy + 3.0f * s);
        tick.lineTo (cx + 5.0f * s, cy - 4.0f * s);
        g.strokePath (tick, juce::PathStrokeType (1.4f * s));
    }
    // The tick column is removed whether or not there is a tick, so the texts of all items start
    // at the same x.
    r.removeFromLeft (c);
    if (hasSubMenu)
    {
        // Cut off before the text is drawn, so a long text is shortened instead of running under
        // the arrow.
        const auto arrow = r.removeFromRight (juce::jmin (r.getWidth(), font.getHeight()));
        g.drawText (">", arrow, juce::Justification::centred, false);
    }
    g.drawText (text, r, juce::Justification::centredLeft, true);
}

juce::Font Look::getPopupMenuFont() { return boldFont(); }

// The label's own font wins, which lets positionComboBoxText and createSliderTextBox choose it
// with setFont.
juce::Font Look::getLabelFont (juce::Label& label) { return label.getFont(); }

juce::Label* Look::createSliderTextBox (juce::Slider& slider)
{
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    // The font is fixed when the box is created, so a later setScale does not reach an existing
    // box.
    box->setFont (plainFont());
    return box;
}
