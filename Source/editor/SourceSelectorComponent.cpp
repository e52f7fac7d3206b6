/*
 * Draws the source carousel and turns clicks on it into callbacks. Positions are held in design
 * units, 27 to the component's height, and both painting and hit testing multiply them by unit(),
 * so the two stay aligned at any size. The pointer handlers keep a hovered and a pressed zone,
 * from which paint() derives the highlight; a click counts when press and release fall in the same
 * zone. A click does not move the carousel by itself: the owner has to feed the new mode or export
 * flag back through the setters.
 */
#include "editor/SourceSelectorComponent.h"

#include "editor/MeterStyle.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
// Horizontal centres in design units. At a height of 54 pixels unit() is 2, so the left arrow sits
// at x = 92.
constexpr float leftCentre = 46.0f, iconCentre = 103.0f, rightCentre = 160.0f;

std::unique_ptr<juce::Drawable> copyOf (const juce::Drawable* d) { return d != nullptr ? d->createCopy() : nullptr; }
} // namespace

SourceSelectorComponent::SourceSelectorComponent() = default;
SourceSelectorComponent::~SourceSelectorComponent() = default;

const char* SourceSelectorComponent::pageName (int pageIndex)
{
    static const char* names[] = { "LIVE", "INSTR", "IMPORT", "EXPORT" };
    // The second modulo brings negative indexes into range: -1 % 4 is -1, plus 4 is 3, which names
    // the last page.
    return names[((pageIndex % 4) + 4) % 4];
}

void SourceSelectorComponent::setIcons (const juce::Drawable* live, const juce::Drawable* fileImport,
                                        const juce::Drawable* virtualInstrument, const juce::Drawable* exportPage,
                                        const juce::Drawable* arrowLeft, const juce::Drawable* arrowRight)
{
    // Stored in page order, which differs from the parameter order: the instrument goes to 1 and
    // the file import to 2. The copies let the caller drop its own drawables afterwards.
    pageIcons[0] = copyOf (live);
    pageIcons[1] = copyOf (virtualInstrument);
    pageIcons[2] = copyOf (fileImport);
    pageIcons[3] = copyOf (exportPage);
    arrowLeftIcon = copyOf (arrowLeft);
    arrowRightIcon = copyOf (arrowRight);
    repaint();
}

void SourceSelectorComponent::setSourceMode (SourceMode mode)
{
    // An unchanged mode returns before the export flag is cleared. A caller that leaves the export
    // page for the mode already set has to call setExportPageShown (false) as well.
    if (mode == sourceMode)
        return;
    sourceMode = mode;
    exportPageShown = false;
    repaint();
}

void SourceSelectorComponent::setExportPageShown (bool shown)
{
    exportPageShown = shown;
    repaint();
}

int SourceSelectorComponent::getPageIndex() const noexcept
{
    if (exportPageShown)
        return 3;
    return sourceMode == SourceMode::fileImport ? 2 : (sourceMode == SourceMode::virtualInstrument ? 1 : 0);
}

int SourceSelectorComponent::getZoneAt (juce::Point<float> p) const
{
    if (p.x < 0.0f || p.y < 0.0f || p.x >= (float) getWidth() || p.y >= (float) getHeight())
        return none;
    const float u = unit();
    // In units the zones span 31 to 61, 145 to 175 and 81 to 125. They do not overlap, so the
    // order of the tests does not matter.
    if (std::abs (p.x - leftCentre * u) <= 15.0f * u)
        return leftArrow;
    if (std::abs (p.x - rightCentre * u) <= 15.0f * u)
        return rightArrow;
    if (centreEnabled && std::abs (p.x - iconCentre * u) <= 22.0f * u)
        return centre;
    return none;
}

void SourceSelectorComponent::updateCursor()
{
    setMouseCursor (live() && hoverZone != none ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void SourceSelectorComponent::mouseMove (const juce::MouseEvent& e)
{
    const int zone = live() ? getZoneAt (e.position) : none;
    if (zone == hoverZone)
        return;
    hoverZone = zone;
    updateCursor();
    repaint();
}

void SourceSelectorComponent::mouseExit (const juce::MouseEvent&)
{
    hoverZone = pressedZone = none;
    updateCursor();
    repaint();
}

void SourceSelectorComponent::mouseDown (const juce::MouseEvent& e)
{
    pressedZone = live() ? getZoneAt (e.position) : none;
    repaint();
}

void SourceSelectorComponent::mouseUp (const juce::MouseEvent& e)
{
    const int zone = live() ? getZoneAt (e.position) : none;
    const int pressed = pressedZone;
    pressedZone = none;
    repaint();
    // Two equal zones can both be none; no branch below matches that, so nothing fires. The
    // pressed zone was cleared before the callbacks, which may change the selector's state.
    if (zone != pressed)
        return;
    if (zone == leftArrow && onStep)
        onStep (-1);
    else if (zone == rightArrow && onStep)
        onStep (+1);
    else if (zone == centre && onCentre)
        onCentre();
}

void SourceSelectorComponent::enablementChanged()
{
    // While disabled, pointer moves are read as none, so a zone left over from before would
    // otherwise stay highlighted after the selector is enabled again.
    if (! live())
        hoverZone = pressedZone = none;
    updateCursor();
    repaint();
}

void SourceSelectorComponent::paint (juce::Graphics& g)
{
    const float u = unit(), h = (float) getHeight();
    const float dim = live() ? 1.0f : 0.34f;

    if (live() && hoverZone != none)
    {
        const float c = hoverZone == leftArrow ? leftCentre : (hoverZone == rightArrow ? rightCentre : iconCentre);
        g.setColour (juce::Colour (colours::gold).withAlpha (hoverZone == pressedZone ? 0.12f : 0.065f));
        g.fillRoundedRectangle (juce::Rectangle<float> ((c - 13.0f) * u, 2.0f * u, 26.0f * u, h - 4.0f * u), 5.0f * u);
    }

    const int page = getPageIndex();
    static constexpr float boxes[4][2] = { { 23.0f, 21.0f }, { 21.0f, 17.0f }, { 17.0f, 19.0f }, { 21.0f, 17.0f } };
    // The two dimming factors multiply: a disabled selector with a disabled centre draws its icon
    // at 0.34 * 0.34, about 0.12.
    if (auto& icon = pageIcons[(size_t) page])
        icon->drawWithin (g, juce::Rectangle<float> (boxes[page][0] * u, boxes[page][1] * u).withCentre ({ iconCentre * u, h / 2.0f }),
                          juce::RectanglePlacement::centred, dim * (centreEnabled ? 1.0f : 0.34f));

    auto drawArrow = [&] (const std::unique_ptr<juce::Drawable>& arrow, float centreX, int zone)
    {
        if (arrow != nullptr)
            arrow->drawWithin (g, juce::Rectangle<float> (7.0f * u, 9.0f * u).withCentre ({ centreX * u, h / 2.0f }),
                               juce::RectanglePlacement::centred, dim * (hoverZone == zone ? 1.0f : 0.82f));
    };
    drawArrow (arrowLeftIcon, leftCentre, leftArrow);
    drawArrow (arrowRightIcon, rightCentre, rightArrow);
}
} // namespace vorel::ui
