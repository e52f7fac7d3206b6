#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// The punch tuner view of the cell panel: the punch column's target window, the live hit level and its
// highlight. The cell panel paints it inside its own area.
class PunchTunerPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    // Draws the view into the cell panel's content area below its tabs.
    void paintInCellPanel (juce::Graphics&, juce::Rectangle<int>) {}
};
} // namespace vorel::ui
