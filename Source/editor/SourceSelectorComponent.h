#pragma once

#include "session/SessionModes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace vorel::ui
{
// The header's source carousel: the current page's icon between a left and a right arrow. It turns clicks
// into onStep (-1 left, +1 right) and onCentre (the icon); it never changes the source itself. Pages in
// cyclic order: 0 live, 1 virtual instrument, 2 file import, 3 export (a flag of the selector, not a source).
class SourceSelectorComponent : public juce::Component
{
public:
    enum Zone
    {
        none = 0,
        leftArrow = 1,
        rightArrow = 2,
        centre = 3
    };

    SourceSelectorComponent();
    ~SourceSelectorComponent() override;

    std::function<void (int)> onStep;
    std::function<void()> onCentre;
    bool centreEnabled = false; // mirrors the enabled state of the centre label button

    void setIcons (const juce::Drawable* live, const juce::Drawable* fileImport, const juce::Drawable* virtualInstrument,
                   const juce::Drawable* exportPage, const juce::Drawable* arrowLeft, const juce::Drawable* arrowRight);
    // A changed mode drops the export page.
    void setSourceMode (SourceMode mode);
    SourceMode getSourceMode() const noexcept { return sourceMode; }
    void setExportPageShown (bool shown);
    bool isExportPageShown() const noexcept { return exportPageShown; }
    // 3 on the export page; else 2 for file import, 1 for the instrument, 0 for live input.
    int getPageIndex() const noexcept;
    // The zone under a point in component pixels.
    int getZoneAt (juce::Point<float> point) const;

    int getHoverZone() const noexcept { return hoverZone; }
    int getPressedZone() const noexcept { return pressedZone; }

    static const char* pageName (int pageIndex);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;

private:
    float unit() const noexcept { return (float) getHeight() / 27.0f; }
    bool live() const { return isEnabled(); }
    void updateCursor();

    std::array<std::unique_ptr<juce::Drawable>, 4> pageIcons;
    std::unique_ptr<juce::Drawable> arrowLeftIcon, arrowRightIcon;
    bool exportPageShown = false;
    SourceMode sourceMode = SourceMode::liveInput;
    int hoverZone = none;
    int pressedZone = none;
};
} // namespace vorel::ui
