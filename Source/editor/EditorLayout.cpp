/*
 * Turns a handful of editor states into the rectangles of the interface and converts between
 * design units and pixels. EditorLayout::compute starts from the defaults in the struct, stacks
 * three rows of controls downward and gives the info panel the height that is left. Nothing is
 * kept between calls, so a changed state needs a new compute before painting or placing children.
 */
#include "editor/EditorLayout.h"

#include <cmath>

namespace vorel::ui
{
float uiScaleFactor (int index)
{
    return index == 1 ? 1.5f : (index == 2 ? 2.0f : 1.0f);
}

juce::Rectangle<int> editorBoundsForScale (int index)
{
    const double s = uiScaleFactor (index);
    return { 0, 0, (int) std::nearbyint (designWidth * s), (int) std::nearbyint (designHeight * s) };
}

juce::Rectangle<int> scaledBounds (juce::Rectangle<int> r, float factor)
{
    const double s = factor;
    // Width and height come from the rounded edges, not from the scaled size: x 7 and width 73 at
    // 1.5 give edges 10 and 120, so 110 pixels.
    const int left = (int) std::floor (r.getX() * s), top = (int) std::floor (r.getY() * s);
    const int right = (int) std::ceil (r.getRight() * s), bottom = (int) std::ceil (r.getBottom() * s);
    return { left, top, right - left, bottom - top };
}

juce::Point<float> toLogicalPoint (juce::Point<float> pixel, float factor)
{
    return { pixel.x / factor, pixel.y / factor };
}

juce::Rectangle<int> headerTextButtonBounds (float captionWidth, float captionHeight, int centreX)
{
    // Rounds up so the caption fits, and gives an empty caption a size of 1.
    auto measure = [] (float v)
    {
        const int n = (int) std::ceil (v);
        return n < 2 ? 1 : n;
    };
    const int w = measure (captionWidth), h = measure (captionHeight);
    return { centreX - w / 2, 54 - h / 2, w, h };
}

juce::Rectangle<int> measureHeaderTextButton (const juce::String& caption, int centreX)
{
    const juce::Font font (11.0f);
    return headerTextButtonBounds (font.getStringWidthFloat (caption), font.getHeight(), centreX);
}

EditorLayout EditorLayout::compute (const LayoutState& state)
{
    EditorLayout l;
    if (! state.standalone)
    {
        l.importButton = { 532, 20, 68, 28 };
        l.exportButton = { 608, 20, 68, 28 };
    }

    int h = 29, g = 4;
    if (state.reviewActive)
    {
        h = state.canAcceptReview ? 21 : 26;
        g = state.canAcceptReview ? 2 : 4;
    }
    l.rowHeight = h;
    l.rowGap = g;

    l.slotBankButtons = { juce::Rectangle<int> { 7, 269, 73, 13 }, juce::Rectangle<int> { 84, 269, 73, 13 } };
    // Plain rows start at 284, 317 and 350, and the panel at 383. With an acceptable review they
    // start at 284, 307 and 330, and one more row is left free, so the panel starts at 376.
    const int y1 = 284, y2 = y1 + g + h, y3 = y2 + g + h;
    int y4 = y3 + g + h;
    if (state.reviewActive && state.canAcceptReview)
        y4 += g + h;
    l.retriggerBox = { 7, y1, 73, h };
    l.transportButton = { 84, y1, 73, h };
    l.velocityBox = { 7, y2, 73, h };
    l.playbackModeButton = { 84, y2, 73, h };
    l.roundRobinBox = { 7, y3, 73, h };
    l.resetButton = { 84, y3, 73, h };
    l.infoPanel = { 7, y4, 150, juce::jmax (0, 76 + 463 - y4) };
    l.grid = { 163, 76, 527, 463 };
    if (state.cellPanelExpanded)
    {
        l.infoPanel.setWidth (683);
        // Ends the grid 4 units above the widened panel: 383 - 80 = 303 high, from 76 to 379.
        l.grid.setHeight (juce::jmax (80, y4 - 80));
    }

    // Clamped because the bank indexes the ten-entry tables: bank 1 fills entries 5 to 9.
    const int bank = juce::jlimit (0, 1, state.slotBank);
    for (int i = 0; i < 5; ++i)
    {
        const auto slot = (size_t) (5 * bank + i);
        const int y = 79 + 39 * i;
        l.slots.tabs[slot] = { 7, y - 3, 134, 35 };
        l.slots.names[slot] = { 11, y + 17, 78, 11 };
        l.slots.leads[slot] = { 48, y, 14, 14 };
        l.slots.polarity[slot] = { 85, y + 2, 8, 10 };
        l.slots.solo[slot] = { 97, y, 17, 14 };
        l.slots.mute[slot] = { 118, y, 17, 14 };
        l.slots.gain[slot] = { 96, y + 17, 38, 11 };
        l.slots.panel[slot] = { 145, 76, 10, 191 };
    }
    return l;
}
} // namespace vorel::ui
