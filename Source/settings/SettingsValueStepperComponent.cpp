/*
 * Keeps an integer within a range and lets the user change it with two buttons or by typing.
 * Button clicks and parsed text both end in setValue, which limits and snaps the number, stores
 * it, updates buttons and text, and only then notifies the listener. The text is always rebuilt
 * from the stored value, so the label never becomes a second source of truth. Layout and font
 * changes rebuild it too, because the available width decides whether the suffix is shown.
 */
#include "settings/SettingsValueStepperComponent.h"

#include <cmath>

namespace vorel::settings
{
namespace
{
const juce::Colour accent (0xffd9c186);
const juce::Colour textColour (0xfff6f1e2);
// The caption of the decrease button; parseText also turns this character into a plain hyphen
// before it reads the number.
const juce::String minusSign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
} // namespace

SettingsValueStepperComponent::StepperButton::StepperButton (const juce::String& caption) : juce::TextButton (caption)
{
    setColour (juce::TextButton::textColourOffId, accent);
    setColour (juce::TextButton::textColourOnId, accent);
}

void SettingsValueStepperComponent::StepperButton::setFontHeight (float height)
{
    fontHeight = juce::jmax (11.0f, height);
    repaint();
}

// Paints the button itself instead of going through the look-and-feel, so it has no frame of its
// own inside the component's outline.
void SettingsValueStepperComponent::StepperButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (down)
        g.fillAll (accent.withAlpha ((juce::uint8) roundHalfEven (0.18 * 255)));
    else if (highlighted)
        g.fillAll (accent.withAlpha ((juce::uint8) roundHalfEven (0.09 * 255)));
    g.setColour (accent.withAlpha ((juce::uint8) (isEnabled() ? 255 : 87)));
    g.setFont (juce::Font (fontHeight, juce::Font::bold));
    g.drawFittedText (getButtonText(), juce::Rectangle<int> (3, 1, juce::jmax (getWidth() - 6, 0), juce::jmax (getHeight() - 2, 0)),
                      juce::Justification::centred, 1, 0.82f);
}

SettingsValueStepperComponent::SettingsValueStepperComponent (int minimumIn, int maximumIn, int stepIn, const juce::String& suffixIn,
                                                              int initialValue, bool plusSign, float scale, int decimalsIn)
    : decreaseButton (minusSign), increaseButton ("+"), minimum (minimumIn), maximum (juce::jmax (minimumIn, maximumIn)),
      step (juce::jmax (1, stepIn)), suffix (suffixIn), showPlusSign (plusSign), displayScale (scale),
      decimals (juce::jmax (0, decimalsIn)), value (juce::jlimit (minimum, maximum, initialValue))
{
    decreaseButton.setTitle ("Decrease value");
    increaseButton.setTitle ("Increase value");
    for (auto* b : { &decreaseButton, &increaseButton })
    {
        // Holding a button repeats the click after 300 ms, then every 100 ms, speeding up to 30
        // ms.
        b->setRepeatSpeed (300, 100, 30);
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }
    decreaseButton.onClick = [this] { setValue (value - step, true); };
    increaseButton.onClick = [this] { setValue (value + step, true); };

    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setMinimumHorizontalScale (0.62f);
    // Editing starts on a double click, and losing the focus keeps the typed text instead of
    // discarding it.
    valueLabel.setEditable (false, true, false);
    valueLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::textColourId, textColour);
    valueLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colours::black.withAlpha ((juce::uint8) 0xf5));
    valueLabel.setColour (juce::Label::textWhenEditingColourId, textColour);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, accent);
    valueLabel.setFont (juce::Font (fontHeight, juce::Font::bold));
    valueLabel.onEditorShow = [this] {
        if (auto* editor = valueLabel.getCurrentTextEditor())
        {
            editor->setInputRestrictions (16, "-+0123456789., ");
            // The label may show the suffix, so the editor is given the bare number instead.
            editor->setText (formatValue (false), false);
            editor->selectAll();
        }
    };
    valueLabel.onTextChange = [this] { parseText(); };
    addAndMakeVisible (valueLabel);

    updateButtons();
    refreshText();
}

void SettingsValueStepperComponent::updateButtons()
{
    // At a limit the matching button is disabled; when minimum and maximum are equal, both are.
    decreaseButton.setEnabled (minimum < value);
    increaseButton.setEnabled (value < maximum);
}

void SettingsValueStepperComponent::setValue (int newValue, bool notify)
{
    const int c = juce::jlimit (minimum, maximum, newValue);
    // Snaps to the nearest step counted from the minimum, with ties going to the even step. With
    // range 0..11 and step 4, 7 gives 1.75, so 2 steps and 8; 11 gives 3 steps and 12, which the
    // second limit brings back to 11.
    const float k = std::nearbyint ((float) (c - minimum) / (float) step);
    const int v = juce::jlimit (minimum, maximum, minimum + (int) k * step);
    if (v == value)
    {
        // Even without a change the label may hold typed text, so it is rewritten; the listener is
        // not called.
        refreshText();
        return;
    }
    value = v;
    updateButtons();
    refreshText();
    repaint();
    if (notify && onValueChange)
        onValueChange (v);
}

void SettingsValueStepperComponent::setFontHeight (float height)
{
    fontHeight = juce::jmax (height, 11.0f);
    decreaseButton.setFontHeight (fontHeight);
    increaseButton.setFontHeight (fontHeight);
    valueLabel.setFont (juce::Font (fontHeight, juce::Font::bold));
    // Must follow the label's new font, since refreshText measures the text with it.
    refreshText();
}

juce::String SettingsValueStepperComponent::formatValue (bool withSuffix) const
{
    juce::String text;
    if (showPlusSign && value > 0)
        text << "+";
    // A stored 15 with scale 0.1 and one decimal shows as 1.5, or +1.5 with the plus sign on; zero
    // never gets a plus.
    const double shown = (double) value * (double) displayScale;
    text << (decimals == 0 ? juce::String (juce::roundToInt (shown)) : juce::String (shown, decimals));
    if (withSuffix)
        text << suffix;
    return text;
}

void SettingsValueStepperComponent::refreshText()
{
    auto text = formatValue (true);
    // Drops the suffix when the full text does not fit. Before the first layout the label has no
    // width, so the suffix is left out until resized runs.
    if (suffix.isNotEmpty() && valueLabel.getFont().getStringWidthFloat (text) > (float) (valueLabel.getWidth() - 4))
        text = formatValue (false);
    // Without a notification, because onTextChange would call parseText again.
    valueLabel.setText (text, juce::dontSendNotification);
}

void SettingsValueStepperComponent::parseText()
{
    // With suffix dB and scale 0.1, "-1,5 dB" becomes "-1.5" and then -15. A comma counts as a
    // decimal point, so "1,000.5" has two points and is rejected.
    auto text = valueLabel.getText().trim().replace (",", ".").replace (minusSign, "-");
    const auto trimmedSuffix = suffix.trim();
    if (trimmedSuffix.isNotEmpty() && text.endsWithIgnoreCase (trimmedSuffix))
        text = text.dropLastCharacters (trimmedSuffix.length()).trim();
    text = text.removeCharacters (" \t\r\n");

    const bool hasDigit = text.containsAnyOf ("0123456789");
    const bool onlyAllowed = text.containsOnly ("-+0123456789.");
    const bool oneDot = text.indexOfChar ('.') == text.lastIndexOfChar ('.');
    const int signs = text.length() - text.removeCharacters ("+-").length();
    // At most one sign is accepted, and only in front, so "5-3" is rejected.
    const bool signOk = signs == 0 || (signs == 1 && (text[0] == '-' || text[0] == '+'));

    if (hasDigit && onlyAllowed && oneDot && signOk && displayScale > 0.0f)
    {
        // A long digit string is a number far outside the range: it is limited here, before it becomes an int.
        const double number = text.getDoubleValue();
        const float scaled = (float) (number / (double) displayScale);
        if (std::isfinite (scaled))
        {
            const float limited = juce::jlimit ((float) minimum, (float) maximum, std::nearbyint (scaled));
            setValue ((int) limited, true);
        }
    }
    refreshText();
}

void SettingsValueStepperComponent::paint (juce::Graphics& g)
{
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax ((float) getWidth() - 1.0f, 0.0f), juce::jmax ((float) getHeight() - 1.0f, 0.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x94));
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 0xc2));
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}

void SettingsValueStepperComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    const int f = juce::jmax (w - 2, 0), i = juce::jmax (h - 2, 0);
    // Button width follows the height but leaves the value room. At 100 by 24, f is 98, the value
    // wants 40, and g is the smaller of 29 and 17, so both buttons are 17 wide and the value area
    // is 64. At a width of 20 the limit of a third applies and each part gets 6.
    const int g = juce::jmin (juce::jmax ((f - juce::jmax (roundHalfEven (1.65 * h), 30)) / 2, 9), juce::jmax (roundHalfEven (0.72 * h), 10));
    const int l = juce::jmin (f / 3, g, f);
    decreaseButton.setBounds (1, 1, l, i);
    const int m = juce::jmin ((f - l) / 2, g, f - l);
    increaseButton.setBounds (f - m + 1, 1, m, i);
    textArea = { l + 1, 1, f - l - m, i };
    valueLabel.setBounds (textArea.getX() + 1, textArea.getY(), juce::jmax (textArea.getWidth() - 2, 0), juce::jmax (textArea.getHeight(), 0));
    valueLabel.setFont (juce::Font (fontHeight, juce::Font::bold));
    refreshText();
}

void SettingsValueStepperComponent::enablementChanged()
{
    const bool enabled = isEnabled();
    // The step buttons are not touched: JUCE treats a child of a disabled parent as disabled, and
    // their own flags keep what updateButtons set.
    valueLabel.setEnabled (enabled);
    valueLabel.setColour (juce::Label::textColourId, textColour.withAlpha ((juce::uint8) (enabled ? 255 : 87)));
    repaint();
}
} // namespace vorel::settings
