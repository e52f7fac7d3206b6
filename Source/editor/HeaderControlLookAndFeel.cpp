/*
 * Paints the header's buttons, labels and menus in one style, and adds a button that pairs an
 * image with a caption. Variants are chosen by named properties or the component ID, read afresh
 * at each paint, so a control changes its look without a subclass. JUCE calls drawButtonBackground
 * before drawButtonText for a text button, and both ask isLive whether to dim. Colours come from
 * the component's colour IDs and are faded by scaling their alpha. HeaderIconTextButton does its
 * own layout and caption, and shares only the alpha helper.
 */
#include "editor/HeaderControlLookAndFeel.h"

#include "editor/MeterStyle.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
// A property that was never set yields the fallback, so a button without properties gets the plain
// style.
bool flag (const juce::Component& c, const char* name, bool fallback = false)
{
    return (bool) c.getProperties().getWithDefault (name, fallback);
}

double number (const juce::Component& c, const char* name, double fallback)
{
    return (double) c.getProperties().getWithDefault (name, fallback);
}

juce::String text (const juce::Component& c, const char* name)
{
    return c.getProperties().getWithDefault (name, juce::String()).toString();
}

// Each of red, green and blue moved toward white: 255 - (255 - c) / (1 + amount).
juce::Colour brighter (juce::Colour c, float amount)
{
    // With amount 0.18 a channel of 100 becomes 255 - 155 / 1.18, about 124, while 255 stays 255.
    // For amounts of 0 or more the result stays within a byte. Alpha is passed through unchanged.
    auto lift = [amount] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - v) / (1.0f + amount)); };
    return juce::Colour (lift (c.getRed()), lift (c.getGreen()), lift (c.getBlue()), c.getAlpha());
}

// Replaces the alpha outright, whereas withAlphaFactor scales the alpha the colour already has.
juce::Colour withAlphaSet (juce::Colour c, float fraction) { return c.withAlpha (alphaByte (fraction)); }

// The drawings are all in black because createIcon swaps that word for the wanted colour; a new
// icon must use it too. Any name other than the three tested gets the speaker, with a cross beside
// it while toggled off.
const char* iconSvg (const juce::String& name, bool toggledOn)
{
    if (name == "zoomIn")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="black" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><circle cx="10" cy="10" r="7"/><path d="M14.95 14.95 L21 21"/><path d="M6 10 L14 10"/><path d="M10 6 L10 14"/></g></svg>)";
    if (name == "zoomOut")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="black" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"><circle cx="10" cy="10" r="7"/><path d="M14.95 14.95 L21 21"/><path d="M6 10 L14 10"/></g></svg>)";
    if (name == "fit")
        return R"(<svg xmlns="http://www.w3.org/2000/svg" width="582" height="582" viewBox="0 0 582 582"><g fill="black"><path d="M0 0 L581.8 0 L581.8 181.8 L545.4 181.8 L545.4 36.4 L36.4 36.4 L36.4 181.8 L0 181.8 Z"/><path d="M0 581.8 L581.8 581.8 L581.8 400 L545.4 400 L545.4 545.4 L36.4 545.4 L36.4 400 L0 400 Z"/><path d="M0 290.9 L181.8 109.1 L181.8 472.7 Z"/><path d="M581.8 290.9 L400 109.1 L400 472.7 Z"/><path d="M145.5 254.5 L436.4 254.5 L436.4 327.3 L145.5 327.3 Z"/></g></svg>)";
    if (toggledOn)
        return R"(<svg xmlns="http://www.w3.org/2000/svg" width="684" height="650" viewBox="0 0 684 650"><g fill="none" stroke="black" stroke-width="50" stroke-linecap="round" stroke-linejoin="round"><path d="M158.3 191.7 L91.7 191.7 A66.7 66.7 0 0 0 25 258.4 L25 391.6 A66.7 66.7 0 0 0 91.7 458.3 L158.3 458.3 Z"/><path d="M158.3 191.7 L358.3 25 L358.3 625 L158.3 458.3"/></g></svg>)";
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="684" height="650" viewBox="0 0 684 650"><g fill="none" stroke="black" stroke-width="50" stroke-linecap="round" stroke-linejoin="round"><path d="M158.3 191.7 L91.7 191.7 A66.7 66.7 0 0 0 25 258.4 L25 391.6 A66.7 66.7 0 0 0 91.7 458.3 L158.3 458.3 Z"/><path d="M158.3 191.7 L358.3 25 L358.3 625 L158.3 458.3"/><path d="M458.3 225 L658.3 425 M658.3 225 L458.3 425"/></g></svg>)";
}

// Picks the on or off text colour by toggle state and fades it to 42 % when the button is not
// live. Branches of drawButtonText that set an alpha of their own override that fade.
juce::Colour captionColour (juce::TextButton& button)
{
    const auto c = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    return HeaderControlLookAndFeel::withAlphaFactor (c, HeaderControlLookAndFeel::isLive (button) ? 1.0 : 0.42);
}
} // namespace

HeaderControlLookAndFeel::HeaderControlLookAndFeel()
{
    // These IDs are read by the stock menu painting that drawPopupMenuItem hands over to. The
    // section header below takes its gold directly instead.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (colours::menuBackground));
    setColour (juce::PopupMenu::textColourId, juce::Colour (colours::gold));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x33d9c186));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (colours::cream));
}

HeaderControlLookAndFeel::~HeaderControlLookAndFeel() = default;

// "forceDimmed" gives the disabled look to a button that still accepts clicks; painting code
// should ask this rather than isEnabled.
bool HeaderControlLookAndFeel::isLive (const juce::Component& c)
{
    return c.isEnabled() && ! flag (c, "forceDimmed");
}

juce::Colour HeaderControlLookAndFeel::withAlphaFactor (juce::Colour c, double factor)
{
    // An alpha of 128 with factor 0.42 becomes 54. The cap at 255 stops a factor above 1 from
    // wrapping around in the byte, and the cast selects the byte overload of withAlpha rather than
    // the one taking 0 to 1.
    return c.withAlpha ((juce::uint8) juce::jmin (255, (int) std::lround (c.getAlpha() * factor)));
}

float HeaderControlLookAndFeel::textButtonFontHeight (int buttonHeight)
{
    // A 29 px button gets 12.47; heights up to 25 stay at 11 and heights from 38 stay at 16.
    return juce::jlimit (11.0f, 16.0f, 0.43f * (float) buttonHeight);
}

juce::Font HeaderControlLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (textButtonFontHeight (buttonHeight), juce::Font::bold);
}

// drawLabel takes its font from here, so a font set on the label itself has no effect on the
// painting.
juce::Font HeaderControlLookAndFeel::getLabelFont (juce::Label&) { return juce::Font (11.0f); }

void HeaderControlLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                     bool highlighted, bool down)
{
    // Icon and text-only buttons have no frame or fill; their hover and dimmed looks are handled
    // in drawButtonText.
    if (button.getProperties().contains ("importAnalysisIcon") || flag (button, "headerTextOnly"))
        return;

    // The half-pixel inset puts the 1 px outline on whole pixels: at width 80 the area runs from
    // 0.5 to 79.5 and the stroke covers 0 to 1 and 79 to 80.
    const juce::Rectangle<float> area (0.5f, 0.5f, (float) juce::jmax (button.getWidth() - 1, 0),
                                       (float) juce::jmax (button.getHeight() - 1, 0));
    // The corner follows the UI scale only on request: 3.0 at scale 1.5 gives 4.5, otherwise it
    // stays 3.0.
    const float corner = (float) (number (button, "buttonCornerSize", 3.0)
                                  * (flag (button, "scaleCornerWithUi") ? number (button, "uiScale", 1.0) : 1.0));
    // The accent colours the outline of an untoggled button and the hover and press layer in
    // either state.
    const auto accent = flag (button, "borderUsesButtonColour") ? button.findColour (juce::TextButton::buttonColourId)
                                                                : juce::Colour (colours::valueBlue);
    const auto on = button.findColour (juce::TextButton::buttonOnColourId);
    const bool live = isLive (button);

    juce::Colour outline;
    // A toggled button keeps the same fill and outline strength when it is not live; only its text
    // and the missing hover layer show the difference.
    if (button.getToggleState())
    {
        g.setColour (withAlphaFactor (on, number (button, "activeFillAlpha", 0.14)));
        g.fillRoundedRectangle (area, corner);
        outline = withAlphaFactor (on, 0.92);
    }
    else
    {
        if (! flag (button, "transparentFill"))
        {
            g.setColour (juce::Colour (0x9e020304));
            g.fillRoundedRectangle (area, corner);
        }
        outline = withAlphaFactor (accent, live ? number (button, "borderAlpha", 0.88) : 0.32);
    }

    if (live)
    {
        // Press wins over hover, since a pressed button is usually highlighted too. Setting the
        // matching property to 0 switches that layer off.
        const double factor = down ? number (button, "pressedFillAlpha", 0.22)
                                   : (highlighted ? number (button, "hoverFillAlpha", 0.13) : 0.0);
        if (factor > 0.0)
        {
            g.setColour (withAlphaFactor (accent, factor));
            g.fillRoundedRectangle (area, corner);
        }
    }
    // Drawn last so that neither fill covers the line.
    g.setColour (outline);
    g.drawRoundedRectangle (area, corner, 1.0f);
}

HeaderControlLookAndFeel::BracketLayout HeaderControlLookAndFeel::bracketLayout (int width, int height)
{
    // Splits the width, less 1 px at each side, into bracket, caption and bracket. For 80 x 29, k
    // is 78 and b is 14: the left bracket covers 1 to 15, the caption 15 to 65 and the right
    // bracket 65 to 79. When space runs out the left bracket is served first, and the jmin calls
    // keep every width from going negative.
    const int k = juce::jmax (0, width - 2);
    const int b = juce::jmax (5, height / 2);
    const int left = juce::jmin (k, b);
    const int right = juce::jmin (k - left, b);
    return { { 1, 0, left, height }, { left + 1, 0, k - left - right, height }, { k + 1 - right, 0, right, height } };
}

std::unique_ptr<juce::Drawable> HeaderControlLookAndFeel::createIcon (const juce::String& name, bool toggledOn, juce::Colour colour)
{
    // The mask drops the alpha, so opacity has to be applied when drawing. Padding restores
    // leading zeros that toHexString omits: 0x8000ff10 becomes "#00FF10".
    const auto hex = "#" + juce::String::toHexString ((int) (colour.getARGB() & 0xffffff)).paddedLeft ('0', 6).toUpperCase();
    const auto svg = juce::String (iconSvg (name, toggledOn)).replace ("\"black\"", "\"" + hex + "\"").replace ("#000000", hex);
    if (auto xml = juce::parseXML (svg))
        return juce::Drawable::createFromSVG (*xml);
    // Null means the SVG text did not parse; the caller checks the pointer before drawing.
    return nullptr;
}

// Each special style returns once drawn, so the first match wins: a secondary label hides an icon,
// and both come before the styles chosen by component ID. A button matching none of them falls
// through to the plain caption.
void HeaderControlLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const int width = button.getWidth(), height = button.getHeight();
    const bool live = isLive (button);
    const auto colour = captionColour (button);
    const auto caption = button.getButtonText();

    // 1. Two lines: a dimmer label above the caption.
    if (const auto secondary = text (button, "secondaryLabel"); secondary.isNotEmpty())
    {
        // The layout is measured for a height of 29: the label takes 4 to 11 and the caption 11 to
        // 26. At 58 everything doubles, including the font, which both lines share.
        const float s = (float) height / 29.0f;
        g.setFont (juce::Font (11.0f * s));
        g.setColour (withAlphaFactor (colour, 0.72));
        g.drawFittedText (secondary, 0, juce::roundToInt (4 * s), width, juce::jmax (0, juce::roundToInt (7 * s)),
                          juce::Justification::centred, 1, 0.72f);
        const int x = juce::roundToInt (3 * s);
        g.setColour (colour);
        g.drawFittedText (caption, x, juce::roundToInt (11 * s), juce::jmax (0, width - 2 * x), juce::jmax (0, juce::roundToInt (15 * s)),
                          juce::Justification::centred, 1, 0.72f);
        return;
    }

    // 2. An icon instead of the caption.
    if (const auto icon = text (button, "importAnalysisIcon"); icon.isNotEmpty())
    {
        // The icon uses the button colour rather than the caption colour, so dimming comes from
        // the opacity given to drawWithin: 0.4 when not live, 0.7 at rest, 1.0 under the mouse.
        auto iconColour = button.findColour (juce::TextButton::buttonColourId);
        if (highlighted && live)
            iconColour = brighter (iconColour, 0.18f);
        // The inset is capped at half of each side. At height 28 it is 3.64, leaving 20.72, and
        // the icon box takes 85 % of that, about 17.6.
        const float r = juce::jmax (1.5f, 0.13f * (float) height);
        const auto inner = button.getLocalBounds().toFloat().reduced (juce::jmin (r, width * 0.5f), juce::jmin (r, height * 0.5f));
        const auto box = inner.withSizeKeepingCentre (inner.getWidth() * 0.85f, inner.getHeight() * 0.85f);
        if (auto drawable = createIcon (icon, button.getToggleState(), iconColour))
            drawable->drawWithin (g, box, juce::RectanglePlacement::centred, ! live ? 0.4f : ((highlighted || down) ? 1.0f : 0.7f));
        return;
    }

    // 3. Carousel label.
    if (flag (button, "headerTextOnly"))
    {
        const double uiScale = number (button, "uiScale", 1.0);
        g.setFont (juce::Font ((float) (11.0 * uiScale)));
        // These alphas replace the fade already in the caption colour. A side action at rest
        // therefore looks the same as a dimmed label, 0.26, until the mouse raises it to 0.98.
        juce::Colour label;
        if (! live)
            label = withAlphaSet (colour, 0.26f);
        else if (highlighted)
            label = withAlphaSet (brighter (colour, 0.16f), 0.98f);
        else
            label = withAlphaSet (colour, flag (button, "carouselSideAction") ? 0.26f : 0.68f);
        const auto bounds = button.getLocalBounds();
        if (live && highlighted)
        {
            // A faint glow: four copies at alpha 20 of 255, shifted by the scale rounded to whole
            // pixels, at least 1. They go beneath the label proper, which is drawn afterwards.
            const int m = juce::jmax (1, (int) std::lround (uiScale));
            g.setColour (label.withAlpha ((juce::uint8) 0x14));
            for (auto offset : { juce::Point<int> (-m, 0), { m, 0 }, { 0, -m }, { 0, m } })
                g.drawText (caption, bounds + offset, juce::Justification::centred, false);
        }
        g.setColour (label);
        g.drawText (caption, bounds, juce::Justification::centred, false);
        return;
    }

    const auto id = button.getComponentID();
    // 4. Bracketed caption of a slot-bank button.
    if (id == "slotBankSelector")
    {
        const auto layout = bracketLayout (width, height);
        g.setFont (getTextButtonFont (button, height));
        g.setColour (colour);
        g.drawText ("[", layout.left, juce::Justification::centredLeft, false);
        g.drawFittedText (caption, layout.caption, juce::Justification::centred, 1, 0.78f);
        g.drawText ("]", layout.right, juce::Justification::centredRight, false);
        return;
    }

    // 5. Magnifier glyph of the UI-scale button.
    if (id == "uiScaleButton")
    {
        // At 28 x 28 the margin is 8 and the inner square 12, so the lens is about 7 across. It is
        // moved up and left to leave room for the handle.
        const float r = juce::jmax (1.0f, (float) height * 2.0f / 7.0f);
        const float w = juce::jmax (0.0f, (float) width - 2.0f * r), h = juce::jmax (0.0f, (float) height - 2.0f * r);
        const juce::Rectangle<float> inner (r, r, w, h);
        const auto lens = inner.withSizeKeepingCentre (0.58f * w, 0.58f * h).translated (-0.08f * w, -0.08f * h);
        juce::Path glyph;
        glyph.addEllipse (lens);
        // On a circle the 45 degree point lies at 0.354 of the diameter from the centre; starting
        // at 0.34 puts the handle just inside the rim, so no gap shows.
        glyph.startNewSubPath (lens.getCentreX() + 0.34f * lens.getWidth(), lens.getCentreY() + 0.34f * lens.getHeight());
        glyph.lineTo (r + 0.92f * w, r + 0.92f * h);
        g.setColour (colour);
        g.strokePath (glyph, juce::PathStrokeType (juce::jmax (1.0f, 0.13f * h), juce::PathStrokeType::curved,
                                                   juce::PathStrokeType::rounded));
        return;
    }

    // 6. The large "?" of the help button.
    if (id == "helpButton")
    {
        const float r = juce::jmax (1.0f, (float) height * 2.0f / 7.0f);
        const auto area = juce::Rectangle<float> (r, r, (float) width - 2.0f * r, (float) height - 2.0f * r).toNearestInt();
        // The font is taller than its area: at height 28 the area is 12 high and the font 16.2.
        g.setFont (juce::Font (juce::jmax (11.0f, 1.35f * (float) area.getHeight()), juce::Font::bold));
        g.setColour (colour);
        g.drawFittedText (caption, area, juce::Justification::centred, 1, 0.5f);
        return;
    }

    // 7. Plain caption, on two lines when it holds a line break (each line fitted on its own, never re-wrapped).
    g.setFont (getTextButtonFont (button, height));
    g.setColour (colour);
    const juce::Rectangle<int> area (4, 2, juce::jmax (0, width - 8), juce::jmax (0, height - 4));
    // A menu caption ends in a small down arrow, which Inter has no glyph for: drawn as a triangle after the text.
    if (caption.getLastCharacter() == (juce::juce_wchar) 0x25be)
    {
        // Trimming also removes the space before the arrow, so the distance to the triangle
        // depends on the gap below alone.
        const auto words = caption.dropLastCharacters (1).trimEnd();
        const auto font = g.getCurrentFont();
        const float arrow = 0.62f * font.getAscent(), gap = 0.42f * arrow;
        // Room for arrow and gap is set aside first. With an ascent of 10 the arrow is 6.2 and the
        // gap 2.6, so in a 72 px area the words get at most 63.2 and are squeezed beyond that.
        // Words, gap and arrow are then centred as one group.
        const float textWidth = juce::jmin (font.getStringWidthFloat (words), juce::jmax (0.0f, (float) area.getWidth() - arrow - gap));
        const float left = (float) area.getCentreX() - 0.5f * (textWidth + gap + arrow);
        g.drawFittedText (words, juce::Rectangle<float> (left, (float) area.getY(), textWidth, (float) area.getHeight()).toNearestInt(),
                          juce::Justification::centredLeft, 1, 0.6f);
        // The triangle is 0.56 of the arrow width high, so starting 0.28 above the centre line
        // centres it vertically.
        const float ax = left + textWidth + gap, ay = (float) area.getCentreY() - 0.28f * arrow;
        juce::Path triangle;
        triangle.addTriangle (ax, ay, ax + arrow, ay, ax + 0.5f * arrow, ay + 0.56f * arrow);
        g.fillPath (triangle);
        return;
    }
    if (caption.containsChar ('\n'))
    {
        const auto lines = juce::StringArray::fromLines (caption);
        // Each line may take at most half the area. At button height 28 the area is 24 high, so
        // the 12.04 font shrinks to 12 and both lines fit. A third line would not be drawn.
        const float lineHeight = juce::jmin (g.getCurrentFont().getHeight(), 0.5f * (float) area.getHeight());
        g.setFont (g.getCurrentFont().withHeight (lineHeight));
        auto top = area.withSizeKeepingCentre (area.getWidth(), juce::roundToInt (2.0f * lineHeight));
        for (int i = 0; i < juce::jmin (2, lines.size()); ++i)
            g.drawFittedText (lines[i], top.removeFromTop (juce::roundToInt (lineHeight)), juce::Justification::centred, 1, 0.75f);
        return;
    }
    g.drawFittedText (caption, area, juce::Justification::centred, 1, 0.75f);
}

void HeaderControlLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                  bool isActive, bool isHighlighted, bool, bool hasSubMenu,
                                                  const juce::String& itemText, const juce::String& shortcutKeyText,
                                                  const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The ticked state is passed on as false, so a ticked item shows no tick mark.
    juce::LookAndFeel_V4::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, false, hasSubMenu, itemText,
                                             shortcutKeyText, icon, textColour);
}

void HeaderControlLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                                      const juce::String& sectionName, const juce::PopupMenu::Options& options)
{
    // Scales with the menu's item height: 33 gives 1.5 and a 16.5 font. A height of 0 means none
    // was set, and the scale stays 1.
    const float s = options.getStandardItemHeight() > 0 ? (float) options.getStandardItemHeight() / 22.0f : 1.0f;
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.setColour (juce::Colour (colours::gold));
    const int inset = juce::roundToInt (7.0f * s);
    g.drawFittedText (sectionName, area.reduced (inset, 0), juce::Justification::centredLeft, 1, 0.78f);
}

void HeaderControlLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Paints the text alone, without the background and outline of the stock version. The text is
    // inset by 3 px on both sides.
    auto colour = label.findColour (juce::Label::textColourId);
    if (! label.isEnabled())
        colour = withAlphaFactor (colour, 0.42);
    g.setColour (colour);
    g.setFont (getLabelFont (label));
    g.drawFittedText (label.getText(), 3, 0, juce::jmax (0, label.getWidth() - 6), juce::jmax (0, label.getHeight()),
                      label.getJustificationType(), 1, 0.78f);
}

//==============================================================================
HeaderIconTextButton::HeaderIconTextButton (const juce::String& text)
    : juce::DrawableButton (text, juce::DrawableButton::ImageFitted), caption (text)
{
}

HeaderIconTextButton::~HeaderIconTextButton() = default;

juce::Rectangle<float> HeaderIconTextButton::getImageBounds() const
{
    // Everything follows the height, never the width: at 28 px the image is 12.8 x 13.6, centred
    // 12.4 from the left edge.
    const float s = (float) getHeight() / 28.0f;
    return juce::Rectangle<float> (12.8f * s, 13.6f * s).withCentre ({ 12.4f * s, (float) getHeight() / 2.0f });
}

void HeaderIconTextButton::resized()
{
    // The base class places the image as well, so it runs first and the fit below has the last
    // word.
    juce::DrawableButton::resized();
    const auto box = getImageBounds();
    // There may be no image yet, and at zero height the box is empty and gives nothing to fit
    // into.
    if (auto* image = getCurrentImage(); image != nullptr && ! box.isEmpty())
        image->setTransformToFit (box, juce::RectanglePlacement::centred);
}

void HeaderIconTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // With the ImageFitted style the base class draws no caption, so it is added here.
    juce::DrawableButton::paintButton (g, highlighted, down);
    const float s = (float) getHeight() / 28.0f;
    // Depends on isEnabled alone; "forceDimmed" has no effect on this caption.
    g.setColour (HeaderControlLookAndFeel::withAlphaFactor (findColour (juce::TextButton::buttonColourId), isEnabled() ? 1.0 : 0.4));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    // At height 28 the caption runs from 18 to 3 px before the right edge, so a 100 px button
    // leaves it 79.
    const int e = juce::roundToInt (18.3f * s), p = juce::roundToInt (3.0f * s);
    g.drawFittedText (caption, e, 0, juce::jmax (0, getWidth() - e - p), getHeight(), juce::Justification::centred, 1, 0.78f);
}
} // namespace vorel::ui
