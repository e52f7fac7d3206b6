/*
 * Shows velocity points as columns of diamonds, one row per round robin, and lets the user drag
 * them. The first count entries of points are in use, in rising order without duplicates, and
 * minimum and maximum follow the first and last of them. State set through setState is not
 * reported back, while setPointCount, dragging and double-clicking end in changed, which hands the
 * whole state to the handler. Drawing and hit testing share plotArea and xForVelocity, so what is
 * clicked matches what is seen.
 */
#include "setup/VelocityMapComponent.h"

#include <algorithm>
#include <cmath>

using Map = VirtualInstrumentSetupComponent::VelocityMapComponent;

namespace
{
// The same values as the constants of these names in SetupLookAndFeel; change both to keep the
// colours equal.
const juce::Colour accent (0xffc44b08), accentLight (0xffe97a48), mark (0xffff7540);
}

Map::VelocityMapComponent (ChangeHandler handler) : onChange (std::move (handler))
{
    setTooltip ("Drag points to change velocity. Double-click a point to restore its even position.");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    spreadEvenly();
}

void Map::spreadEvenly()
{
    // The range must hold count different velocities. It is widened downwards first and then
    // upwards: 127 to 127 with 3 points becomes 125 to 127, and 1 to 3 with 5 points becomes 1 to
    // 5.
    if (count > 1 && maximum - minimum < count - 1)
    {
        minimum = juce::jmax (1, maximum - count + 1);
        maximum = juce::jmax (maximum, minimum + count - 1);
    }
    for (int j = 0; j < 12; ++j)
    {
        if (j >= count)
            points[(size_t) j] = 0;
        else if (count == 1)
            points[(size_t) j] = maximum;
        else
            points[(size_t) j] = juce::roundToInt (minimum + (double) (maximum - minimum) * j / (count - 1));
    }
}

void Map::setState (bool isCustom, int newMinimum, int newMaximum, int newCount, const Points& newPoints)
{
    custom = isCustom;
    minimum = juce::jlimit (1, 127, newMinimum);
    maximum = juce::jlimit (minimum, 127, newMaximum);
    count = juce::jlimit (1, 12, newCount);
    points = newPoints;
    if (custom)
    {
        // Sorting comes first because each point is then pushed above the one before it. The upper
        // limit leaves room for the points still to come: three points at 127 become 125, 126 and
        // 127.
        std::sort (points.begin(), points.begin() + count);
        for (int i = 0; i < count; ++i)
        {
            const int lower = i == 0 ? 1 : points[(size_t) i - 1] + 1;
            const int upper = 128 - count + i;
            points[(size_t) i] = juce::jlimit (lower, juce::jmax (lower, upper), points[(size_t) i]);
        }
        minimum = points[0];
        maximum = points[(size_t) count - 1];
    }
    else
    {
        spreadEvenly();
    }
    // An old selection could refer to a different point now.
    activePoint = -1;
    repaint();
}

void Map::setPointCount (int n)
{
    n = juce::jlimit (2, 12, n);
    // Returning here also means that an unchanged count neither turns the map custom nor calls the
    // handler.
    if (n == count)
        return;
    while (count < n)
    {
        if (count == 1)
        {
            const int p = points[0] < 1 ? 127 : points[0];
            // The second point goes to the end of the range farther away: 100 gets a partner at 1,
            // and 1 gets one at 127.
            points[1] = (p - 1 < 127 - p) ? 127 : 1;
            count = 2;
            std::sort (points.begin(), points.begin() + 2);
            continue;
        }
        int widest = -1, gap = -1;
        // Finds the widest gap, the first one on a tie, and the new point goes into its middle: 1
        // and 127 gain 64.
        for (int i = 0; i + 1 < count; ++i)
            if (points[(size_t) i + 1] - points[(size_t) i] > gap)
            {
                gap = points[(size_t) i + 1] - points[(size_t) i];
                widest = i;
            }
        // Neighbours 1 apart have no whole velocity between them, so count can stay below n.
        if (gap < 2)
            break;
        points[(size_t) count] = juce::roundToInt ((points[(size_t) widest] + points[(size_t) widest + 1]) / 2.0);
        ++count;
        std::sort (points.begin(), points.begin() + count);
    }
    while (count > n && count > 2)
    {
        int remove = -1;
        // A selected inner point is removed first. After that, the inner point closest to a
        // neighbour goes, since it adds least to the spread; in 1, 60, 64, 127 that is 60. The end
        // points are never removed, so the range survives.
        if (activePoint > 0 && activePoint < count - 1)
            remove = activePoint;
        else
        {
            int closest = std::numeric_limits<int>::max();
            for (int i = 1; i + 1 < count; ++i)
            {
                const int nearer = juce::jmin (points[(size_t) i] - points[(size_t) i - 1], points[(size_t) i + 1] - points[(size_t) i]);
                if (nearer < closest)
                {
                    closest = nearer;
                    remove = i;
                }
            }
        }
        if (remove < 0)
            break;
        // Closes the hole and clears the last entry, so unused entries stay 0.
        for (int i = remove; i + 1 < 12; ++i)
            points[(size_t) i] = points[(size_t) i + 1];
        points[11] = 0;
        --count;
        activePoint = -1;
    }
    for (int i = count; i < 12; ++i)
        points[(size_t) i] = 0;
    custom = true;
    minimum = points[0];
    maximum = points[(size_t) count - 1];
    repaint();
    changed();
}

void Map::setMixed (bool isMixed)
{
    mixed = isMixed;
    repaint();
}

void Map::setRoundRobinRows (int r)
{
    rows = juce::jlimit (1, 12, r);
    repaint();
}

void Map::setUiScale (float s)
{
    scale = juce::jlimit (1.0f, 2.0f, s);
    repaint();
}

// The margins hold the texts that paint draws: row numbers on the left and velocities on top.
juce::Rectangle<float> Map::plotArea() const
{
    const float W = (float) getWidth(), H = (float) getHeight(), s = scale;
    return { 30.0f * s, 24.0f * s, juce::jmax (0.0f, juce::jmax (0.0f, W - 30.0f * s) - 18.0f * s),
             juce::jmax (0.0f, juce::jmax (0.0f, H - 24.0f * s) - 10.0f * s) };
}

// Velocity 1 lies on the left edge and 127 on the right, 126 steps apart. In a plot 252 wide each
// step is 2, so 64 lies 126 from the left.
float Map::xForVelocity (int v) const
{
    const auto p = plotArea();
    return p.getX() + (float) (juce::jlimit (1, 127, v) - 1) * p.getWidth() / 126.0f;
}

int Map::velocityAt (float x) const
{
    const auto p = plotArea();
    // Without width there is nothing to divide by, so any position counts as velocity 1.
    if (p.getWidth() <= 0.0f)
        return 1;
    return juce::jlimit (1, 127, juce::roundToInt ((juce::jlimit (p.getX(), p.getRight(), x) - p.getX()) * 126.0f / p.getWidth() + 1.0f));
}

float Map::yForRow (int row) const
{
    const auto p = plotArea();
    // Row 0 is at the bottom and the last row at the top. A single row is centred, which also
    // avoids dividing by zero.
    if (rows > 1)
        return p.getY() + p.getHeight() - p.getHeight() * (float) row / (float) (rows - 1);
    return p.getY() + p.getHeight() / 2.0f;
}

// Only the horizontal distance counts, so a click at any height of a column selects it. On equal
// distance the later point wins because of the <=.
int Map::pointAt (float x) const
{
    int best = -1;
    float bestDistance = 8.0f * scale;
    for (int i = 0; i < count; ++i)
    {
        const float d = std::abs (xForVelocity (points[(size_t) i]) - x);
        if (d <= bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void Map::changed()
{
    if (onChange)
        onChange (custom, minimum, maximum, count, points);
}

// A press only selects. The handler is not called until a drag moves the point.
void Map::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    activePoint = pointAt (e.position.x);
    if (activePoint >= 0)
        custom = true;
    repaint();
}

void Map::mouseDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || activePoint < 0 || activePoint >= count)
        return;
    const int i = activePoint;
    // Keeps the point strictly between its neighbours, so between 40 and 60 it can reach 41 to 59.
    // The order never changes during a drag, and activePoint stays valid.
    const int lower = i == 0 ? 1 : points[(size_t) i - 1] + 1;
    const int upper = i == count - 1 ? 127 : points[(size_t) i + 1] - 1;
    points[(size_t) i] = juce::jlimit (lower, juce::jmax (lower, upper), velocityAt (e.position.x));
    minimum = points[0];
    maximum = points[(size_t) count - 1];
    repaint();
    changed();
}

void Map::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    const int i = pointAt (e.position.x);
    if (i < 0)
        return;
    // The even position is measured between the current end points, so double-clicking an end
    // point leaves it in place. In 1, 20, 30, 127 the second point would go to 43 but stops at 29,
    // below its neighbour.
    const int even = count == 1 ? maximum : juce::roundToInt (minimum + (double) (maximum - minimum) * i / (count - 1));
    const int lower = i == 0 ? 1 : points[(size_t) i - 1] + 1;
    const int upper = i == count - 1 ? 127 : points[(size_t) i + 1] - 1;
    points[(size_t) i] = juce::jlimit (lower, juce::jmax (lower, upper), even);
    minimum = points[0];
    maximum = points[(size_t) count - 1];
    custom = true;
    activePoint = i;
    repaint();
    changed();
}

void Map::paint (juce::Graphics& g)
{
    const float s = scale, W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> panel (0.5f, 0.5f, juce::jmax (0.0f, W - 1.0f), juce::jmax (0.0f, H - 1.0f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xc2));
    g.fillRoundedRectangle (panel, 4.0f * s);
    g.setColour (accent.withAlpha (isEnabled() ? 0.58f : 0.24f));
    g.drawRoundedRectangle (panel, 4.0f * s, juce::jmax (s, 1.0f));

    // Text grows with the square root of the length scale, as in the rest of the overlay.
    const juce::Font font (10.5f * std::sqrt (s));
    // Mixed replaces the whole plot, so no single set of points is shown.
    if (mixed)
    {
        g.setColour (accentLight);
        g.setFont (font);
        g.drawText ("MIXED  /  USE GLOBAL OR PASTE", getLocalBounds(), juce::Justification::centred, true);
        return;
    }
    const float e = isEnabled() ? 1.0f : 0.3f;
    const auto plot = plotArea();
    const float dashes[] = { 3.0f * s, 3.0f * s };
    const float line = juce::jmax (s, 1.0f);
    g.setColour (accent.withAlpha (0.34f * e));
    for (int r = 0; r < rows; ++r)
    {
        const float y = yForRow (r);
        g.drawDashedLine ({ plot.getX(), y, plot.getRight(), y }, dashes, 2, line);
    }
    for (int i = 0; i < count; ++i)
    {
        const float x = xForVelocity (points[(size_t) i]);
        g.drawDashedLine ({ x, plot.getY(), x, plot.getBottom() }, dashes, 2, line);
    }
    float m = 3.0f;
    // Diamonds shrink as rows are added so that they stay apart, but the size never drops below 3.
    // At scale 1, a plot 52 high with 12 rows gives 52 / 13 = 4.
    if (const float q = plot.getHeight() / (float) (rows + 1); q >= 3.0f)
        m = juce::jmin (4.7f * s, q);
    g.setFont (font);
    for (int i = 0; i < count; ++i)
    {
        const float x = xForVelocity (points[(size_t) i]);
        g.setColour (i == activePoint ? juce::Colours::white.withAlpha (e) : mark.withAlpha (0.92f * e));
        for (int r = 0; r < rows; ++r)
        {
            const float y = yForRow (r), d = 0.6f * m;
            juce::Path diamond;
            diamond.addQuadrilateral (x, y - d, x + d, y, x, y + d, x - d, y);
            g.fillPath (diamond);
        }
        g.setColour (accentLight.withAlpha (0.92f * e));
        // The number's box is centred on its column and lies in the top margin, above the plot.
        const int boxWidth = juce::roundToInt (25.0f * s);
        g.drawText (juce::String (points[(size_t) i]),
                    juce::Rectangle<int> (juce::roundToInt (x) - boxWidth / 2, juce::roundToInt (4.0f * s), boxWidth, juce::roundToInt (14.0f * s)),
                    juce::Justification::centred, false);
    }
    g.setColour (accentLight.withAlpha (0.92f * e));
    // Numbered from 1 at the bottom, right-aligned in the left margin.
    for (int r = 0; r < rows; ++r)
        g.drawText (juce::String (r + 1),
                    juce::Rectangle<int> (2, juce::roundToInt (yForRow (r) - 7.0f * s), juce::roundToInt (20.0f * s), juce::roundToInt (14.0f * s)),
                    juce::Justification::centredRight, false);
}
