#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The one look of the header and panel controls. It keeps no state: every choice is read at paint time
// from the control's properties (component properties and IDs), so panels that borrow it style their
// buttons by setting properties:
//   "importAnalysisIcon" (string)  present: no background; not empty: an icon instead of the caption
//   "headerTextOnly" (bool)        no background; the caption drawn as a carousel label
//   "secondaryLabel" (string)      a dimmer second line above the caption
//   "carouselSideAction" (bool)    a carousel label that rests dimmer
//   "uiScale" (double, 1)          the editor's scale, for label fonts and corner radii
//   "scaleCornerWithUi" (bool)     corner radius = "buttonCornerSize" x "uiScale"
//   "buttonCornerSize" (double, 3) "activeFillAlpha" (0.14) "transparentFill" (bool)
//   "borderUsesButtonColour" (bool) "hoverFillAlpha" (0.13) "pressedFillAlpha" (0.22) "borderAlpha" (0.88)
//   "forceDimmed" (bool)           drawn as if disabled; the control still works
// Component IDs with a caption of their own: "slotBankSelector", "uiScaleButton", "helpButton".
namespace vorel::ui
{
class HeaderControlLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HeaderControlLookAndFeel();
    ~HeaderControlLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    // Section headers in the accent, in the rows' bold 11-unit font scaled with the menu's item height.
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& sectionName,
                                                const juce::PopupMenu::Options&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    // The font rule of text buttons: bold, 0.43 x the height, limited to 11..16.
    static float textButtonFontHeight (int buttonHeight);
    // Enabled (with its parents) and not "forceDimmed".
    static bool isLive (const juce::Component& c);
    // A colour's alpha multiplied by a factor (rounded, capped at 255).
    static juce::Colour withAlphaFactor (juce::Colour c, double factor);
    // The vector icon of an "importAnalysisIcon" name in a colour.
    static std::unique_ptr<juce::Drawable> createIcon (const juce::String& name, bool toggledOn, juce::Colour colour);

    // The bracketed caption of a slot-bank button: widths of "[", the caption area and "]".
    struct BracketLayout
    {
        juce::Rectangle<int> left, caption, right;
    };
    static BracketLayout bracketLayout (int width, int height);
};

// The icon-plus-caption button of the plug-in build's header (IMPORT, EXPORT).
class HeaderIconTextButton : public juce::DrawableButton
{
public:
    explicit HeaderIconTextButton (const juce::String& caption);
    ~HeaderIconTextButton() override;

    void resized() override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    // The icon sits in a 12.8 x 13.6 box (at a height of 28) left of the caption.
    juce::Rectangle<float> getImageBounds() const override;

private:
    juce::String caption;
};
} // namespace vorel::ui
