/*
 * Turns the peaks of each tick into a bar level and a hold level per slot and draws them as
 * segmented columns. The update method owns all motion and paint only reads its results, so the
 * speed of the fall depends on how often update is called, not on how often the panel is
 * repainted. The result of update tells a caller whether a repaint would show anything new. Both
 * methods take the source flags: update sends a slot without a source to the floor, paint draws it
 * fainter.
 */
#include "setup/OutputLevelMeters.h"

#include "editor/MeterStyle.h"

#include <cmath>

namespace vorel::setup
{
namespace
{
const juce::Colour accent (0xffc44b08);
const juce::Colour textColour (0xffded8c8);
} // namespace

bool OutputLevelMeters::update (const std::array<float, numSlots>& peakDb, const std::array<bool, numSlots>& hasSource)
{
    bool changed = false;
    for (size_t i = 0; i < (size_t) numSlots; ++i)
    {
        // NaN and both infinities become -100, which is under the floor, so even +inf is shown as
        // silence.
        const float level = std::isfinite (peakDb[i]) ? juce::jmax (-100.0f, peakDb[i]) : -100.0f;
        const float target = (! hasSource[i] || level < floorDb) ? floorDb : juce::jmin (level, 12.0f);
        const float oldDisplay = display[i], oldHold = hold[i];
        // A bar at 0 dB with a target of -60 goes to -14.4 and then to about -25.3, in ever
        // smaller steps.
        if (target < display[i])
            display[i] += (target - display[i]) * 0.24f;
        else
            display[i] = target;
        // An equal level restarts the hold too. The counter starts at 0, so the first update takes
        // the target at once. Later a peak outlasts 36 lower ticks and on the 37th drops straight
        // to the current target.
        if (target >= hold[i] || counter[i] < 1)
        {
            hold[i] = target;
            counter[i] = holdTicks;
        }
        else
        {
            --counter[i];
        }
        // Once a falling bar is within about 0.04 dB of its target, 24 % of the rest is less than
        // 0.01, and it no longer counts as a change.
        changed = changed || std::abs (display[i] - oldDisplay) > 0.01f || std::abs (hold[i] - oldHold) > 0.01f;
    }
    return changed;
}

juce::String OutputLevelMeters::valueText (float holdLevelDb)
{
    return holdLevelDb > -59.5f ? vorel::ui::formatOneDecimal (holdLevelDb) + " dB" : juce::String ("-inf");
}

void OutputLevelMeters::paint (juce::Graphics& g, juce::Rectangle<int> area, float scale, float fontScale,
                               const std::array<bool, numSlots>& hasSource) const
{
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    // The clamped scale applies to lengths, while font sizes follow fontScale as given.
    const float s = juce::jlimit (1.0f, 2.0f, scale);
    const auto panel = area.toFloat().reduced (s);
    g.setColour (juce::Colour (0xfa0b0f0c));
    g.fillRect (panel);
    g.setColour (accent.withAlpha ((juce::uint8) 0x7a));
    g.drawRect (panel, 1.0f);

    auto inner = panel.reduced (5.0f * s);
    const auto titleBand = inner.removeFromTop (juce::jmin (12.0f * s, inner.getHeight()));
    g.setColour (juce::Colour (0xf0ded8c8));
    g.setFont (juce::Font (10.5f * fontScale, juce::Font::bold));
    g.drawFittedText ("OUTPUT LEVELS  /  PLUGIN OUTPUT", titleBand.toNearestInt(), juce::Justification::centredLeft, 1, 0.7f);
    inner.removeFromTop (juce::jmin (3.0f * s, inner.getHeight()));

    const float gap = 3.0f * s;
    // The 10 columns and 9 gaps go with numSlots. At scale 1 an inner width of 327 gives (327 -
    // 27) / 10 = 30 px a column.
    const float columnWidth = juce::jmax (1.0f, (inner.getWidth() - 9.0f * gap) / 10.0f);
    const float headerHeight = juce::jmax (8.5f * fontScale, 7.0f) + 2.0f;
    const float valueHeight = juce::jmax (7.5f * fontScale, 6.5f) + 2.0f;
    for (int i = 0; i < numSlots; ++i)
    {
        const float a = hasSource[(size_t) i] ? 1.0f : 0.28f;
        auto column = juce::Rectangle<float> (inner.getX() + (float) i * (columnWidth + gap), inner.getY(), columnWidth, inner.getHeight());
        g.setColour (juce::Colours::black.withAlpha (0.76f * a));
        g.fillRect (column);
        g.setColour (accent.withAlpha (0.42f * a));
        g.drawRect (column, 1.0f);

        auto content = column.reduced (1.5f * s);
        const auto header = content.removeFromTop (juce::jmin (headerHeight, content.getHeight()));
        g.setColour (textColour.withAlpha (0.94f * a));
        g.setFont (juce::Font (juce::jmax (8.5f * fontScale, 7.0f), juce::Font::bold));
        g.drawFittedText ("SL" + juce::String (i + 1), header.toNearestInt(), juce::Justification::centred, 1, 0.6f);

        const float holdLevel = hold[(size_t) i];
        const auto valueBox = content.removeFromTop (juce::jmin (valueHeight, content.getHeight()));
        // The colour follows the hold, so the number stays red after the bar itself has fallen
        // below 0 dB.
        g.setColour ((holdLevel > 0.0f ? juce::Colour (0xffd84b3e) : textColour).withAlpha (a));
        g.setFont (juce::Font (juce::jmax (7.5f * fontScale, 6.5f)));
        g.drawFittedText (valueText (holdLevel), valueBox.toNearestInt(), juce::Justification::centred, 1, 0.5f);
        content.removeFromTop (juce::jmin (2.0f * s, content.getHeight()));

        // 24 segments of 3 dB from +12 at the top to -60 at the bottom.
        const float shown = juce::jlimit (-60.0f, 12.0f, display[(size_t) i]);
        const float segmentHeight = content.getHeight() / 24.0f;
        // Segments of 3 px or less touch each other, because a gap would take a third or more of
        // their height.
        const float segmentGap = segmentHeight > 3.0f ? 1.0f : 0.0f;
        for (int k = 0; k < 24; ++k)
        {
            const float high = 12.0f - 3.0f * (float) k, low = high - 3.0f;
            const auto colour = vorel::ui::meterColourForDb ((low + high) * 0.5f);
            const auto segment = juce::Rectangle<float> (content.getX(), content.getY() + (float) k * segmentHeight,
                                                         content.getWidth(), juce::jmax (0.0f, segmentHeight - segmentGap));
            g.setColour (juce::Colours::black.withAlpha (0.94f * a));
            g.fillRect (segment);
            g.setColour (colour.withAlpha (0.14f * a));
            g.fillRect (segment);
            // The share of this segment that lies below the level: -4.5 dB fills half of the
            // segment from -6 to -3, all of those beneath it and none above.
            const float lit = juce::jlimit (0.0f, 1.0f, (shown - low) / (high - low));
            if (lit > 0.0f)
            {
                g.setColour (colour.withAlpha (0.9f * a));
                g.fillRect (segment.withTrimmedTop (segment.getHeight() * (1.0f - lit)));
            }
            // With one open and one closed bound a hold falls into one segment at most: -3 dB
            // belongs to the segment that ends at -3. A hold at the floor of -60 falls into none,
            // so an idle slot has no mark.
            if (low < holdLevel && holdLevel <= high)
            {
                g.setColour (colour.withAlpha (0.96f * a));
                const float markHeight = juce::jmax (1.0f, s);
                const float y = segment.getBottom() - segment.getHeight() * (holdLevel - low) / (high - low);
                g.fillRect (segment.getX(), juce::jlimit (segment.getY(), segment.getBottom() - markHeight, y - markHeight * 0.5f),
                            segment.getWidth(), markHeight);
            }
        }
    }
}
} // namespace vorel::setup
