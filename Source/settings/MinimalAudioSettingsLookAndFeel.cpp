/*
 * Draws the settings controls as dark rounded boxes with a gold outline, using one shared font
 * height. JUCE calls the overrides while it paints or lays out a control, so between calls the
 * only state is the font height and the menu colours registered in the constructor. The draw
 * methods paint in layers, first a translucent black fill, then a hover or press tint, then the
 * outline, so their order decides what stays visible. Text sizes come from the font height, not
 * from the control's own height.
 */
#include "settings/MinimalAudioSettingsLookAndFeel.h"

#include "settings/SettingsValueStepperComponent.h"

namespace vorel::settings
{
namespace
{
const juce::Colour accent (0xffd9c186);
const juce::Colour textColour (0xfff6f1e2);

// Turns an opacity of 0..1 into the byte form of withAlpha, rounding to nearest: 0.13 gives 33.15,
// so 33, and 0.92 gives 234.6, so 235.
juce::uint8 alpha (double fraction) { return (juce::uint8) roundHalfEven (fraction * 255.0); }

// Moves the edges in by half a pixel so that a one-pixel outline covers whole pixels: 100 by 20 at
// the origin becomes 0.5, 0.5, 99, 19, and the stroke reaches exactly 0 to 100. The limits keep an
// empty control from giving a negative size.
juce::Rectangle<float> insetHalf (float x, float y, float w, float h)
{
    return { x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) };
}

bool disabled (const juce::Component& c)
{
    return ! c.isEnabled();
}
} // namespace

// The maximum is raised to 11 if it is lower, so the upper limit in setFontHeight cannot fall
// below the lower one.
MinimalAudioSettingsLookAndFeel::MinimalAudioSettingsLookAndFeel (float maximum) : maximumFontHeight (juce::jmax (11.0f, maximum))
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff11130f));
    setColour (juce::PopupMenu::textColourId, textColour);
    // The cast selects the byte overload of withAlpha; the float overload expects 0..1.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha ((juce::uint8) 0x38));
    setColour (juce::PopupMenu::highlightedTextColourId, textColour);
}

void MinimalAudioSettingsLookAndFeel::setFontHeight (float h)
{
    // With a maximum of 16, a height of 9 becomes 11, 14 stays and 20 becomes 16. Nothing is
    // repainted here.
    fontHeight = h < 11.0f ? 11.0f : juce::jmin (maximumFontHeight, h);
}

void MinimalAudioSettingsLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour&, bool highlighted,
                                                            bool down)
{
    const auto r = insetHalf (0.0f, 0.0f, (float) b.getWidth(), (float) b.getHeight());
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x85));
    g.fillRoundedRectangle (r, 3.0f);
    // A press wins over hovering, so the two tints are never added together.
    if (down)
    {
        g.setColour (accent.withAlpha (alpha (0.2)));
        g.fillRoundedRectangle (r, 3.0f);
    }
    else if (highlighted)
    {
        g.setColour (accent.withAlpha (alpha (0.13)));
        g.fillRoundedRectangle (r, 3.0f);
    }
    g.setColour (accent.withAlpha (alpha (disabled (b) ? 0.32 : 0.92)));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

juce::Font MinimalAudioSettingsLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (fontHeight, juce::Font::bold);
}

void MinimalAudioSettingsLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
{
    const auto id = b.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId;
    // The alpha of the button's own colour is replaced, not multiplied; 87 of 255 is about the
    // 0.34 that drawTickBox uses for a disabled box.
    g.setColour (b.findColour (id).withAlpha ((juce::uint8) (disabled (b) ? 87 : 255)));
    g.setFont (getTextButtonFont (b, b.getHeight()));
    g.drawFittedText (b.getButtonText(), juce::Rectangle<int> (5, 1, juce::jmax (b.getWidth() - 10, 0), juce::jmax (b.getHeight() - 2, 0)),
                      juce::Justification::centred, 1, 0.78f);
}

void MinimalAudioSettingsLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& b, bool highlighted, bool down)
{
    // The 16-pixel box is centred with whole-number division, so a height of 21 puts it at y = 2.
    // The text starts at 24, which leaves a gap of 8.
    drawTickBox (g, b, 0.0f, (float) ((b.getHeight() - 16) / 2), 16.0f, 16.0f, b.getToggleState(), b.isEnabled(), highlighted, down);
    g.setColour (b.findColour (juce::ToggleButton::textColourId));
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    g.drawFittedText (b.getButtonText(), juce::Rectangle<int> (24, 0, juce::jmax (b.getWidth() - 24, 0), b.getHeight()),
                      juce::Justification::centredLeft, 1, 0.82f);
}

void MinimalAudioSettingsLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component&, float x, float y, float w, float h, bool ticked,
                                                   bool enabled, bool highlighted, bool)
{
    // One factor scales every layer, so a disabled box keeps its contrasts: a ticked outline goes
    // from 0.92 to about 0.31.
    const float e = enabled ? 1.0f : 0.34f;
    const auto r = insetHalf (x, y, w, h);
    g.setColour (juce::Colours::black.withAlpha (0.54f * e));
    g.fillRoundedRectangle (r, 3.0f);
    if (highlighted)
    {
        g.setColour (accent.withAlpha (0.12f * e));
        g.fillRoundedRectangle (r, 3.0f);
    }
    g.setColour (accent.withAlpha ((ticked ? 0.92f : 0.46f) * e));
    g.drawRoundedRectangle (r, 3.0f, 1.2f);
    if (ticked)
    {
        auto tick = getTickShape (0.72f);
        // The tick is stretched to the box less 4.5 on each side, 7 by 7 for a box of 16, without
        // keeping its proportions, so the height passed to getTickShape does not set its final
        // size.
        tick.applyTransform (tick.getTransformToScaleToFit (juce::Rectangle<float> (x, y, w, h).reduced (4.5f), false));
        g.setColour (accent.withAlpha (0.96f * e));
        g.fillPath (tick);
    }
}

void MinimalAudioSettingsLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                         bool isActive, bool isHighlighted, bool, bool hasSubMenu, const juce::String& text,
                                                         const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                                         const juce::Colour* colour)
{
    // The ticked flag is replaced by false so that the base class draws no tick; the other
    // arguments pass through unchanged.
    LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, false, hasSubMenu, text, shortcutKeyText, icon, colour);
}

juce::Font MinimalAudioSettingsLookAndFeel::getPopupMenuFont()
{
    return juce::Font (fontHeight, juce::Font::bold);
}

void MinimalAudioSettingsLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                                    juce::ComboBox& box)
{
    const auto r = insetHalf (0.0f, 0.0f, (float) width, (float) height);
    const bool off = disabled (box);
    g.setColour (juce::Colours::black.withAlpha (alpha (off ? 0.28 : 0.58)));
    g.fillRoundedRectangle (r, 3.0f);
    if (isButtonDown)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x1a));
        g.fillRoundedRectangle (r, 3.0f);
    }
    // Focus on a child, such as the box's label, counts as focus of the box.
    g.setColour (box.hasKeyboardFocus (true) ? accent : accent.withAlpha ((juce::uint8) 0xc2));
    g.drawRoundedRectangle (r, 3.0f, 1.2f);

    const float cy = (float) height / 2.0f;
    juce::Path arrow;
    // The arrow is 7 wide and sits at fixed distances from the right edge: at 100 by 24 it runs
    // from (79.5, 10.5) through (83, 14) to (86.5, 10.5).
    arrow.startNewSubPath ((float) width - 20.5f, cy - 1.5f);
    arrow.lineTo ((float) width - 17.0f, cy + 2.0f);
    arrow.lineTo ((float) width - 13.5f, cy - 1.5f);
    g.setColour (accent.withAlpha (off ? 0.28f : 0.95f));
    g.strokePath (arrow, juce::PathStrokeType (1.2f));
}

juce::Font MinimalAudioSettingsLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (fontHeight, juce::Font::bold);
}

void MinimalAudioSettingsLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const int h = box.getHeight();
    const int left = juce::jmax (roundHalfEven (0.33 * h), 8);
    // The space kept on the right leaves room for the arrow: at a height of 24 the text starts at
    // 8 and ends 35 before the edge, while the arrow begins 20.5 before it.
    label.setBounds (left, 0, box.getWidth() - left - roundHalfEven (1.45 * h), h);
    label.setFont (getComboBoxFont (box));
    // A box without this property yields false and is aligned left.
    label.setJustificationType ((bool) box.getProperties()["centreText"] ? juce::Justification::centred
                                                                         : juce::Justification::centredLeft);
}
} // namespace vorel::settings
