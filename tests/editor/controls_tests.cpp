// The header look-and-feel's property rules (drawn into images) and the source carousel.
#include "editor/EditorResources.h"
#include "editor/HeaderControlLookAndFeel.h"
#include "editor/SourceSelectorComponent.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// A header button as the editor styles it, drawn at its size.
struct DrawnButton
{
    DrawnButton (int w, int h)
    {
        // Comes before any drawing, so that captions are measured and drawn in the editor's
        // typeface and not in one the machine happens to have.
        installDefaultTypeface();
        button.setLookAndFeel (&look);
        button.setSize (w, h);
        // The colours are far enough apart to be told from single pixels: the blue part is 0x04 in
        // the fill and 0xd9 in the off caption, which the RESET check relies on.
        button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff020304));
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd5bf7a));
        button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff86c1d9));
        button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffd5bf7a));
    }
    // The button must not point at the look-and-feel when that is destroyed, so it is detached
    // first.
    ~DrawnButton() { button.setLookAndFeel (nullptr); }

    // Calls the two drawing functions directly, with hover and press as arguments, so no mouse or
    // window is needed. The colour passed in is transparent; any fill that shows was chosen by the
    // look-and-feel itself.
    juce::Image draw (bool highlighted = false, bool down = false)
    {
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        look.drawButtonBackground (g, button, {}, highlighted, down);
        look.drawButtonText (g, button, highlighted, down);
        return image;
    }

    HeaderControlLookAndFeel look;
    juce::TextButton button { "CAPTION" };
};

// Samples the middle column but row 2, near the top edge, where the fill shows and a centred
// caption does not reach.
juce::Colour centre (const juce::Image& image) { return image.getPixelAt (image.getWidth() / 2, 2); }
} // namespace

TEST (HeaderLook, FontsAndTheBracketedCaption)
{
    // 12.9 is 0.43 of 30, but 0.43 of 20 would be 8.6 and 0.43 of 40 would be 17.2: small buttons
    // get a larger font than that ratio gives and tall ones a smaller font.
    EXPECT_FLOAT_EQ (HeaderControlLookAndFeel::textButtonFontHeight (20), 11.0f);
    EXPECT_FLOAT_EQ (HeaderControlLookAndFeel::textButtonFontHeight (30), 12.9f);
    EXPECT_FLOAT_EQ (HeaderControlLookAndFeel::textButtonFontHeight (40), 16.0f);
    const auto b = HeaderControlLookAndFeel::bracketLayout (60, 22);
    // The three parts join without a gap and leave one pixel free at each side: 1 + 11 + 36 + 11 =
    // 59 of 60.
    EXPECT_EQ (b.left, juce::Rectangle<int> (1, 0, 11, 22));
    EXPECT_EQ (b.caption, juce::Rectangle<int> (12, 0, 36, 22));
    EXPECT_EQ (b.right, juce::Rectangle<int> (48, 0, 11, 22));
    const auto narrow = HeaderControlLookAndFeel::bracketLayout (8, 22);
    // Too narrow for two brackets of 11, so the parts must shrink to share 8 - 2 = 6 pixels and
    // not overlap or run out of the button.
    EXPECT_EQ (narrow.left.getWidth() + narrow.caption.getWidth() + narrow.right.getWidth(), 6);
    // 255 x 0.88 = 224.4 gives 224. Below, 128 x 3.0 = 384 is held at 255, since a wrapped alpha
    // would make the colour fainter.
    EXPECT_EQ (HeaderControlLookAndFeel::withAlphaFactor (juce::Colour (0xff0095bf), 0.88).getAlpha(), 224);
    EXPECT_EQ (HeaderControlLookAndFeel::withAlphaFactor (juce::Colour (0x800095bf), 3.0).getAlpha(), 255);
}

TEST (HeaderLook, FillsFollowToggleHoverAndDimming)
{
    // One button goes through all the steps, and a property stays set until it is removed, so the
    // order of the steps is part of the test.
    DrawnButton d (60, 28);
    auto& b = d.button;
    b.getProperties().set ("transparentFill", true);
    b.setButtonText ({});

    EXPECT_TRUE (centre (d.draw()).isTransparent()) << "transparent fill, off, at rest";
    // A toggled-on button is filled with its on colour even with "transparentFill".
    b.setToggleState (true, juce::dontSendNotification);
    auto on = centre (d.draw());
    // The alpha used when no "activeFillAlpha" is set: 255 x 0.14 = 35.7, so 36. With the property
    // at 0.5 it becomes 127.5, rounded to 128.
    EXPECT_EQ (on.getAlpha(), juce::roundToInt (255 * 0.14));
    b.getProperties().set ("activeFillAlpha", 0.5);
    EXPECT_EQ (centre (d.draw()).getAlpha(), 128);

    // Switched off again first, or the fill of the toggled state would be measured in place of the
    // hover fill.
    b.setToggleState (false, juce::dontSendNotification);
    b.getProperties().set ("hoverFillAlpha", 0.25);
    EXPECT_EQ (centre (d.draw (true)).getAlpha(), juce::roundToInt (255 * 0.25)) << "hover fill in the accent colour";
    b.getProperties().set ("forceDimmed", true);
    EXPECT_TRUE (centre (d.draw (true)).isTransparent()) << "a dimmed button gets no hover fill";
    // Removed before the button is disabled, so that the missing fill is due to the disabled state
    // alone. "hoverFillAlpha" is still set and would otherwise show.
    b.getProperties().remove ("forceDimmed");
    b.setEnabled (false);
    EXPECT_TRUE (centre (d.draw (true, true)).isTransparent()) << "a disabled button gets no press fill";

    // Without "transparentFill" an off button has its dark base.
    b.setEnabled (true);
    b.getProperties().remove ("transparentFill");
    EXPECT_EQ (centre (d.draw()).getAlpha(), 0x9e);

    // "headerTextOnly" and "importAnalysisIcon" draw no background at all.
    b.getProperties().set ("headerTextOnly", true);
    // Drawn hovered with "hoverFillAlpha" still at 0.25: this property has to suppress the hover
    // fill as well as the base.
    EXPECT_TRUE (centre (d.draw (true)).isTransparent());
    b.getProperties().remove ("headerTextOnly");
    b.getProperties().set ("importAnalysisIcon", juce::String());
    EXPECT_TRUE (centre (d.draw (true)).isTransparent());
}

TEST (HeaderLook, IconsAndCaptionsAreDrawnInTheirColours)
{
    const juce::Colour gold (0xffd9c186);
    for (const char* name : { "zoomIn", "zoomOut", "fit", "audition" })
        for (bool on : { false, true })
        {
            auto icon = HeaderControlLookAndFeel::createIcon (name, on, gold);
            ASSERT_NE (icon, nullptr) << name;
            juce::Image image (juce::Image::ARGB, 48, 48, true);
            juce::Graphics g (image);
            icon->drawWithin (g, { 0.0f, 0.0f, 48.0f, 48.0f }, juce::RectanglePlacement::centred, 1.0f);
            bool foundGold = false;
            // Stops at the first fully opaque pixel of exactly this gold. Blended edge pixels do
            // not count, so the icon must have a solid part in the requested colour.
            for (int y = 0; y < 48 && ! foundGold; ++y)
                for (int x = 0; x < 48 && ! foundGold; ++x)
                    foundGold = image.getPixelAt (x, y).withAlpha ((juce::uint8) 255) == gold && image.getPixelAt (x, y).getAlpha() == 255;
            EXPECT_TRUE (foundGold) << name;
        }
    // The speaker is crossed out when off: only then is there ink right of its cone.
    auto inkRightOfCone = [&] (bool on) {
        auto icon = HeaderControlLookAndFeel::createIcon ("audition", on, gold);
        // Drawn unscaled with draw(), unlike the fitted icons above, so that x = 420 is a position
        // in the drawing's own units.
        juce::Image image (juce::Image::ARGB, 684, 650, true);
        juce::Graphics g (image);
        icon->draw (g, 1.0f);
        int ink = 0;
        // Looks at every fourth pixel both ways, which is 163 x 66 samples, so the count of 100
        // below refers to samples and not to pixels.
        for (int y = 0; y < 650; y += 4)
            for (int x = 420; x < 684; x += 4)
                ink += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
        return ink;
    };
    EXPECT_EQ (inkRightOfCone (true), 0);
    EXPECT_GT (inkRightOfCone (false), 100);

    DrawnButton d (73, 29);
    d.button.setButtonText ("RESET");
    auto image = d.draw();
    int textPixels = 0;
    // A blue part above 150 can come from the caption's 0xd9 but not from the dark fill's 0x04.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBlue() > 150)
                ++textPixels;
    EXPECT_GT (textPixels, 20) << "the caption in the off text colour";
}

TEST (SourceSelector, ZonesFollowTheUnitsOfItsHeight)
{
    // Zone 1 is the left arrow, 2 the right arrow, 3 the centre icon and 0 no zone.
    SourceSelectorComponent s;
    s.setSize (200, 27);
    struct Case
    {
        float x;
        bool centreEnabled;
        int zone;
    };
    // The arrows reach 15 to each side of x = 46 and x = 160, edges included: 61.0 is a hit, 61.5
    // is not. The centre reaches 22 around 103, from 81 to 125, and counts only while it is
    // enabled.
    const Case cases[] = { { 46.0f, false, 1 },  { 31.0f, false, 1 },  { 61.0f, false, 1 },  { 61.5f, false, 0 },
                           { 160.0f, false, 2 }, { 145.0f, false, 2 }, { 103.0f, false, 0 }, { 103.0f, true, 3 },
                           { 81.0f, true, 3 },   { 125.0f, true, 3 },  { 60.0f, true, 1 },   { 199.9f, true, 0 } };
    for (const auto& c : cases)
    {
        s.centreEnabled = c.centreEnabled;
        EXPECT_EQ (s.getZoneAt ({ c.x, 13.0f }), c.zone) << c.x << (c.centreEnabled ? " centre on" : "");
    }
    EXPECT_EQ (s.getZoneAt ({ 46.0f, -1.0f }), 0);
    // The component is 27 high, so y = 27 is already the first position below it.
    EXPECT_EQ (s.getZoneAt ({ 46.0f, 27.0f }), 0);

    // At twice the height the distances double too: the left arrow's middle moves from 46 to 92
    // and its reach from 15 to 30, so 122 is inside and 123 outside.
    s.setSize (400, 54); // 200 %
    s.centreEnabled = true;
    EXPECT_EQ (s.getZoneAt ({ 92.0f + 30.0f, 27.0f }), 1);
    EXPECT_EQ (s.getZoneAt ({ 92.0f + 31.0f, 27.0f }), 0);
    EXPECT_EQ (s.getZoneAt ({ 206.0f, 27.0f }), 3);
}

TEST (SourceSelector, PagesAndClicks)
{
    SourceSelectorComponent s;
    s.setSize (200, 27);
    s.centreEnabled = true;
    EXPECT_EQ (s.getPageIndex(), 0);
    s.setSourceMode (vorel::SourceMode::fileImport);
    EXPECT_EQ (s.getPageIndex(), 2);
    s.setSourceMode (vorel::SourceMode::virtualInstrument);
    EXPECT_EQ (s.getPageIndex(), 1);
    // The export page has no source mode of its own; it lies over the current one and hides it
    // until another mode is set.
    s.setExportPageShown (true);
    EXPECT_EQ (s.getPageIndex(), 3);
    s.setSourceMode (vorel::SourceMode::virtualInstrument);
    EXPECT_TRUE (s.isExportPageShown()) << "the same mode keeps the export page";
    s.setSourceMode (vorel::SourceMode::fileImport);
    EXPECT_FALSE (s.isExportPageShown()) << "another mode drops it";

    // `steps` is a signed sum, so it returns to 0 after one step forward and one back.
    int steps = 0, centres = 0;
    s.onStep = [&] (int direction) { steps += direction; };
    s.onCentre = [&] { ++centres; };
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // The event gives its own x as the place of the press as well. The selector therefore has to
    // remember the zone from mouseDown(); the release event alone would look like a plain click on
    // the right arrow.
    auto event = [&] (float x) {
        return juce::MouseEvent (mouse, { x, 13.0f }, {}, 1.0f, 0, 0, 0, 0, &s, &s, juce::Time::getCurrentTime(), { x, 13.0f },
                                 juce::Time::getCurrentTime(), 1, false);
    };
    s.mouseDown (event (46.0f));
    s.mouseUp (event (160.0f));
    EXPECT_EQ (steps, 0) << "pressed on the left arrow, released on the right";
    s.mouseDown (event (160.0f));
    s.mouseUp (event (160.0f));
    EXPECT_EQ (steps, 1);
    // Press and release need not be at the same point, only in the same zone: 40 and 50 both lie
    // within 31 to 61. The step of -1 brings the sum from 1 to 0.
    s.mouseDown (event (40.0f));
    s.mouseUp (event (50.0f));
    EXPECT_EQ (steps, 0);
    s.mouseDown (event (103.0f));
    s.mouseUp (event (103.0f));
    EXPECT_EQ (centres, 1);
    s.centreEnabled = false;
    s.mouseDown (event (103.0f));
    s.mouseUp (event (103.0f));
    EXPECT_EQ (centres, 1) << "a disabled centre is no zone";

    s.centreEnabled = true;
    s.mouseMove (event (46.0f));
    EXPECT_EQ (s.getHoverZone(), 1);
    // No mouse event follows the change, so the highlight has to be cleared by the disabling
    // itself.
    s.setEnabled (false);
    EXPECT_EQ (s.getHoverZone(), 0) << "disabling clears the highlight at once";
    s.mouseDown (event (46.0f));
    s.mouseUp (event (46.0f));
    EXPECT_EQ (steps, 0) << "a disabled selector calls nothing";
}

// The project button's caption ends in a menu arrow that the typeface has no glyph for: it is drawn as a
// filled triangle pointing down after the name, not as the box of a missing glyph.
TEST (HeaderLook, TheMenuArrowIsATrianglePointingDownAfterTheCaption)
{
    for (const auto* caption : { "Session \xe2\x96\xbe", "Untitled * \xe2\x96\xbe" })
    {
        SCOPED_TRACE (caption);
        DrawnButton d (300, 37);
        // The caption holds UTF-8 bytes beyond plain ASCII, so it has to be read through
        // CharPointer_UTF8 to arrive as the right characters.
        d.button.setButtonText (juce::String (juce::CharPointer_UTF8 (caption)));
        juce::Image image (juce::Image::ARGB, 300, 37, true);
        {
            // Only the text is drawn, so any ink belongs to the caption. The inner block ends the
            // Graphics object before the pixels are read.
            juce::Graphics g (image);
            d.look.drawButtonText (g, d.button, false, false);
        }
        const auto ink = [&image] (int x, int y) { return image.getPixelAt (x, y).getAlpha() > 100; };

        // The last run of inked columns, after a gap from the words, is the arrow.
        int right = image.getWidth() - 1;
        // Moves left from the edge until a column has ink. On an empty image it stops at 0, which
        // the first assertion below reports.
        while (right > 0 && ! [&] { for (int y = 0; y < image.getHeight(); ++y) if (ink (right, y)) return true; return false; }())
            --right;
        int left = right;
        // Extends the run while the next column to the left has ink and stops at the first empty
        // one. If ink fills columns 150 to 158 and 149 is empty, left is 150 and right is 158.
        while (left > 0 && [&] { for (int y = 0; y < image.getHeight(); ++y) if (ink (left - 1, y)) return true; return false; }())
            --left;
        ASSERT_GT (right, 0) << "nothing drawn";
        ASSERT_GT (left, 20) << "the arrow stands apart from the words";

        // Row widths of the arrow from its top down: widest at the top, narrowing, never hollow.
        std::vector<int> widths;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            int first = -1, last = -1, count = 0;
            for (int x = left; x <= right; ++x)
                if (ink (x, y))
                {
                    first = first < 0 ? x : first;
                    last = x;
                    ++count;
                }
            if (count > 0)
            {
                // A row without holes has as many inked pixels as it spans. Nine columns of a
                // triangle give 9 = 9, while the sides of a box nine wide give 2.
                EXPECT_EQ (count, last - first + 1) << "a filled row, not the outline of a box, at y " << y;
                widths.push_back (count);
            }
        }
        // Rows without ink were left out, so the list runs from the arrow's top to its tip. At
        // least two are needed to compare the first with the last.
        ASSERT_GE (widths.size(), 2u);
        EXPECT_GE (widths.front(), 5);
        EXPECT_LT (widths.back(), widths.front()) << "the arrow points down";
        // Together with the check above, this allows neighbouring rows of equal width but none
        // wider than the row before it.
        for (size_t i = 1; i < widths.size(); ++i)
            EXPECT_LE (widths[i], widths[i - 1]);
    }
}
