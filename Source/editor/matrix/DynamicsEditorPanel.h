#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// The cell panel's DYNAMICS view: the per-layer level graph, its handles and the dynamics commands.
// The cell panel paints it inside its own area.
class DynamicsEditorPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    // Draws the view into the cell panel's content area below its tabs.
    void paintInCellPanel (juce::Graphics&, juce::Rectangle<int>) {}
};
} // namespace vorel::ui
