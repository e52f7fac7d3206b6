#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// The velocity-layer x round-robin grid in the layout's grid area: cells, tints, waveform rings, levels,
// selection, review and recording marks, and their hit tests.
class MatrixGridPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    void paint (juce::Graphics&) override;
};
} // namespace vorel::ui
