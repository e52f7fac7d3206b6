/*
 * Draws and animates one menu row with a small level meter, a name and a dot for the ticked item.
 * While the row is showing, a timer reads the level source, smooths the result into the displayed
 * levels and asks for a repaint; painting only uses those stored levels. The row's space is cut up
 * from the outside in, so meter and dot take their parts before the text gets the rest.
 */
#include "settings/SettingsPopupItems.h"

#include "editor/MeterStyle.h"
#include "settings/SettingsValueStepperComponent.h"

namespace vorel::settings
{
namespace
{
const juce::Colour accent (0xffd9c186);
const juce::Colour textColour (0xfff6f1e2);
} // namespace

void drawInputLevelBar (juce::Graphics& g, juce::Rectangle<float> area, float level)
{
    if (level <= 0.0f)
        return;
    // Levels above 1 are cut to a full bar; a level of 0.25 in an area 20 high starts 15 below its
    // top.
    const float top = area.getY() + (1.0f - juce::jmin (level, 1.0f)) * area.getHeight();
    g.setColour (juce::Colour (0xff00e85c));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (area.getX(), top, area.getRight(), area.getBottom()));
}

InputChannelPopupItem::InputChannelPopupItem (const juce::String& t, LevelSource l, int first, int second, float s, juce::Colour colour)
    : juce::PopupMenu::CustomComponent (true), text (t), firstChannel (first), secondChannel (second), levels (std::move (l)), scale (s),
      slotColour (colour)
{
}

void InputChannelPopupItem::getIdealSize (int& w, int& h)
{
    w = roundHalfEven (142.5 * scale);
    h = roundHalfEven (22.0 * scale);
}

float InputChannelPopupItem::smoothLevel (float old, float db)
{
    // Maps -60..0 dB to 0..1, so -30 dB is 0.5. From 0 one step rises to 0.29; from 0.5 towards
    // silence one step falls only to 0.44. The cut below 0.002 ends the otherwise endless decay.
    const float n = juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
    float v = old + (n - old) * (n > old ? 0.58f : 0.12f);
    if (v < 0.002f)
        v = 0.0f;
    return v;
}

void InputChannelPopupItem::updateTimer()
{
    // Runs on changes of visibility and of parent, so the timer stops once the row leaves the
    // menu. A negative first channel means a row without a meter.
    if (firstChannel < 0 || getParentComponent() == nullptr || ! isVisible())
    {
        stopTimer();
        return;
    }
    // Called once directly so that the meter does not wait for the first tick.
    timerCallback();
    startTimer (33);
}

void InputChannelPopupItem::timerCallback()
{
    // Channels from 32 up, or an empty source, read as -100 dB, which smoothLevel treats as 0.
    auto read = [this] (int channel) { return (channel >= 32 || ! levels) ? -100.0f : levels (channel); };
    displayedLevels[0] = smoothLevel (displayedLevels[0], read (firstChannel));
    displayedLevels[1] = secondChannel >= 0 ? smoothLevel (displayedLevels[1], read (secondChannel)) : 0.0f;
    repaint();
}

void InputChannelPopupItem::paint (juce::Graphics& g)
{
    const float s = scale, w = (float) getWidth(), h = (float) getHeight();
    const bool highlighted = isItemHighlighted();
    if (highlighted)
        g.fillAll (accent.withAlpha ((juce::uint8) 0x21));

    auto content = juce::Rectangle<float> (7.0f * s, 2.0f * s, juce::jmax (w - 14.0f * s, 0.0f), juce::jmax (h - 4.0f * s, 0.0f));
    if (firstChannel >= 0)
    {
        const float b = juce::jmin (content.getWidth(), 5.0f * s);
        const auto meter = content.withWidth (b);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x7a));
        g.fillRect (meter);
        if (secondChannel < 0)
            drawInputLevelBar (g, meter, displayedLevels[0]);
        else
        {
            // Splits the meter into two bars and a divider of at least one pixel: at scale 1 the
            // width of 5 becomes 2, 1 and 2.
            const float t = juce::jmax (s, 1.0f), u = juce::jmax ((b - t) / 2.0f, 0.0f);
            drawInputLevelBar (g, meter.withWidth (u), displayedLevels[0]);
            drawInputLevelBar (g, juce::Rectangle<float>::leftTopRightBottom (meter.getX() + u + t, meter.getY(), meter.getRight(), meter.getBottom()),
                               displayedLevels[1]);
            g.setColour (juce::Colours::black);
            g.fillRect (juce::Rectangle<float> (meter.getX() + u, meter.getY(), t, meter.getHeight()));
        }
        content.removeFromLeft (b);
        content.removeFromLeft (juce::jmin (content.getWidth(), 7.0f * s));
    }

    // The dot's strip is removed only for a ticked item, so other rows give that width to their
    // text.
    if (auto* item = getItem(); item != nullptr && item->isTicked)
    {
        const float d = juce::jmax (5.0f * s, 4.0f);
        const auto strip = content.removeFromRight (juce::jmin (content.getWidth(), 12.0f * s));
        g.setColour (slotColour.withAlpha ((juce::uint8) 0xf5));
        g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (strip.getCentre()));
        content.removeFromRight (juce::jmin (content.getWidth(), 3.0f * s));
    }

    g.setColour (textColour.withAlpha ((juce::uint8) (highlighted ? 255 : 0xeb)));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.drawFittedText (text, content.toNearestInt(), juce::Justification::centredLeft, 1, 0.72f);
}

} // namespace vorel::settings
