/*
 * Builds a modal panel over the top-level component, lays it out in proportion to the window width
 * and reports which button ended it. The static entry point creates the dialog, gives it bounds
 * and enters the modal state; a button, Escape or the loss of the parent then leaves that state
 * with a number, which is passed on to the caller's callback. Resizing computes the scale, the
 * areas and the text layouts, and painting only draws from them, so the dialog needs its bounds
 * before it can show anything useful.
 */
#include "editor/PluginDialog.h"

namespace vorel
{
namespace
{
constexpr juce::uint32 gold = 0xffd5bf7a;
constexpr juce::uint32 panelColour = 0xff262626;

// A hexagon with an exclamation mark on a 24 x 24 view box.
constexpr const char* alertIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="#d5bf7a" fill-rule="evenodd" d="M7.2 1.5 L16.8 1.5 L22.5 12 L16.8 22.5 L7.2 22.5 L1.5 12 Z M10.8 6 L13.2 6 L12.8 14.5 L11.2 14.5 Z M12 16.2 A1.5 1.5 0 1 0 12 19.2 A1.5 1.5 0 1 0 12 16.2 Z"/></svg>)";

// The same hexagon with a check mark, for a success.
constexpr const char* successIconSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path fill="#d5bf7a" fill-rule="evenodd" d="M7.2 1.5 L16.8 1.5 L22.5 12 L16.8 22.5 L7.2 22.5 L1.5 12 Z M6.5 12.3 L8.2 10.6 L10.6 13 L15.8 7.8 L17.5 9.5 L10.6 16.4 Z"/></svg>)";

// The height limit is so large that only the width shapes the text, and the layout's own height
// then tells how much room it needs. The width is held at 1 or more because a very small window
// could make it zero or negative.
juce::TextLayout makeLayout (const juce::String& text, const juce::Font& font, float width)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (0.2f * font.getHeight());
    s.append (text, font, juce::Colour (gold));
    juce::TextLayout layout;
    layout.createLayout (s, juce::jmax (1.0f, width), 10000000.0f);
    return layout;
}
} // namespace

void PluginDialog::ButtonLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const float s = scale;
    // Inset by half of the stroke, which is s wide, so that the outline stays within the button's
    // bounds.
    const auto area = juce::Rectangle<float> (0.5f * s, 0.5f * s, juce::jmax (0.0f, (float) button.getWidth() - s),
                                              juce::jmax (0.0f, (float) button.getHeight() - s));
    const juce::Colour base (gold);
    // The cast picks the overload that takes an alpha of 0 to 255, not a fraction; 51 is a fifth
    // of full opacity.
    g.setColour (base.withAlpha ((juce::uint8) (down ? 51 : (highlighted ? 26 : 9))));
    g.fillRoundedRectangle (area, 4.0f * s);
    g.setColour (base.withAlpha ((juce::uint8) (highlighted || down ? 242 : 153)));
    g.drawRoundedRectangle (area, 4.0f * s, s);
}

void PluginDialog::ButtonLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (juce::Colour (gold));
    g.setFont (juce::Font (10.0f * scale));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
PluginDialog* PluginDialog::show (juce::Component& parent, const juce::String& title, const juce::String& message,
                                  const juce::StringArray& buttonLabels, std::function<void (int)> onResult, Icon kind)
{
    auto* dialog = new PluginDialog (title, message, buttonLabels, kind);
    auto* top = parent.getTopLevelComponent();
    dialog->setVisible (true);
    top->addChildComponent (dialog);
    dialog->setBounds (0, 0, top->getWidth(), top->getHeight());
    dialog->toFront (true);

    juce::Component::SafePointer<PluginDialog> safe (dialog);
    // The last argument makes JUCE delete the dialog when it is dismissed, so the pointer returned
    // below does not own it and goes stale then. If the dialog was destroyed in another way before
    // this callback runs, the safe pointer is null and onResult is not called.
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, onResult] (int result) {
                                 if (safe != nullptr && onResult)
                                     onResult (result);
                             }),
                             true);
    return dialog;
}

PluginDialog::PluginDialog (const juce::String& t, const juce::String& m, const juce::StringArray& buttonLabels, Icon kind)
    : title (t), message (m), iconKind (kind)
{
    setWantsKeyboardFocus (true);

    messageBox.setReadOnly (true);
    messageBox.setMultiLine (true, true);
    messageBox.setScrollbarsShown (true);
    messageBox.setCaretVisible (false);
    messageBox.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    messageBox.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    messageBox.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    messageBox.setColour (juce::TextEditor::textColourId, juce::Colour (gold));
    messageBox.setText (message, false);
    // Added hidden: resized shows it only when the message overflows, and otherwise paint draws
    // the text.
    addChildComponent (messageBox);

    if (auto xml = juce::parseXML (kind == Icon::success ? successIconSvg : alertIconSvg))
        icon = juce::Drawable::createFromSVG (*xml);

    for (int i = 0; i < buttonLabels.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (buttonLabels[i]);
        button->setLookAndFeel (&buttonLook);
        // Numbered from 1 because 0 reports a dismissal without a button. The index is captured by
        // value, as i changes with the loop.
        button->onClick = [this, index = i + 1] { handleButton (index); };
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }
}

PluginDialog::~PluginDialog()
{
    // The buttons refer to buttonLook, a member of this dialog, so they let go of it before either
    // is destroyed.
    for (auto& button : buttons)
        button->setLookAndFeel (nullptr);
}

void PluginDialog::handleButton (int index)
{
    exitModalState (index);
}

void PluginDialog::parentHierarchyChanged()
{
    // Without a parent no button can be reached, so the modal state must end here or it would go
    // on blocking input. A dialog that is no longer modal is left alone, which keeps an earlier
    // result.
    if (getParentComponent() == nullptr && isCurrentlyModal (true))
        exitModalState (0);
}

bool PluginDialog::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        exitModalState (0);
        return true;
    }
    return false;
}

void PluginDialog::parentSizeChanged()
{
    // Follows the parent's size so that the dimmed area keeps covering it; setBounds leads to
    // resized, which redoes the layout.
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

void PluginDialog::resized()
{
    // 1. The scale follows the width freely.
    const float s = (float) getWidth() / 700.0f;
    scale = s;
    buttonLook.scale = s;

    // 2. Buttons
    const juce::Font buttonFont (10.0f * s);
    std::vector<float> widths;
    float rowWidth = 0.0f;
    for (auto& button : buttons)
    {
        // The label plus 12 units on each side, but at least 68 units.
        widths.push_back (juce::jmax (24.0f * s + buttonFont.getStringWidthFloat (button->getButtonText()), 68.0f * s));
        rowWidth += widths.back();
    }
    if (buttons.size() > 1)
        rowWidth += 7.0f * s * (float) (buttons.size() - 1);

    // 3 - 5. Panel width, text width and the two layouts
    const float width = juce::jmin (juce::jmax (rowWidth + 32.0f * s, 330.0f * s), (float) getWidth() - 24.0f * s);
    const float iconColumn = 43.0f * s;
    const float textWidth = width - 32.0f * s - iconColumn;
    titleLayout = makeLayout (title, juce::Font (12.0f * s, juce::Font::bold), textWidth);
    messageLayout = makeLayout (message, juce::Font (10.0f * s), textWidth);
    const float titleHeight = titleLayout.getHeight();

    // 6. A message too tall for the window scrolls in a read-only box.
    const float room = juce::jmax ((float) getHeight() - 125.0f * s - titleHeight, 40.0f * s);
    messageOverflow = messageLayout.getHeight() > room;
    const float shownMessage = juce::jmin (messageLayout.getHeight(), room);

    // 7 - 10
    const float contentHeight = juce::jmax (34.0f * s, titleHeight + 9.0f * s + shownMessage);
    // The 69 units are 16 of padding above and below, the 21 of the button row and a gap of 16
    // over it.
    const float height = contentHeight + 69.0f * s;
    panelArea = { ((float) getWidth() - width) * 0.5f, ((float) getHeight() - height) * 0.5f, width, height };
    const auto inner = panelArea.reduced (16.0f * s);
    iconArea = { inner.getX(), inner.getY(), 32.0f * s, 32.0f * s };
    titleArea = { inner.getX() + iconColumn, inner.getY(), textWidth, titleHeight };
    messageArea = { inner.getX() + iconColumn, inner.getY() + titleHeight + 9.0f * s, textWidth, shownMessage };

    // 11
    messageBox.setVisible (messageOverflow);
    if (messageOverflow)
    {
        messageBox.setBounds (messageArea.toNearestInt());
        // The text was set in the constructor, before a scale was known, so its font is brought up
        // to date here.
        messageBox.applyFontToAllText (juce::Font (10.0f * s));
    }

    // 12. The button row, right-aligned at the bottom of the inner area
    const int buttonHeight = juce::roundToInt (21.0f * s);
    const float top = inner.getBottom() - 21.0f * s;
    // The row width already includes the gaps, so the last button ends at the right edge of the
    // inner area.
    float x = inner.getRight() - rowWidth;
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        buttons[i]->setBounds (juce::roundToInt (x), juce::roundToInt (top), juce::roundToInt (widths[i]), buttonHeight);
        x += widths[i] + 7.0f * s;
    }
}

void PluginDialog::paint (juce::Graphics& g)
{
    const float s = scale;
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.setColour (juce::Colour (panelColour));
    g.fillRoundedRectangle (panelArea, 7.0f * s);
    const auto outline = juce::Rectangle<float> (panelArea.getX() + 0.5f * s, panelArea.getY() + 0.5f * s,
                                                 juce::jmax (0.0f, panelArea.getWidth() - s), juce::jmax (0.0f, panelArea.getHeight() - s));
    g.setColour (juce::Colour (gold).withAlpha ((juce::uint8) 0xa6));
    g.drawRoundedRectangle (outline, 7.0f * s, s);
    if (icon != nullptr)
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
    titleLayout.draw (g, titleArea);
    // An overflowing message is shown by the text box; drawing the layout as well would put two
    // copies over each other.
    if (! messageOverflow)
        messageLayout.draw (g, messageArea);
}
} // namespace vorel
