#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// The selected cell's panel in the layout's info-panel area: its tabs (WAVEFORM, DYNAMICS and the punch
// tuner), header lines, the processing drafts of every matrix position and their application.
class CellPanel : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    void paint (juce::Graphics&) override;

    // Closes the WAVEFORM tab's inline number field without applying it.
    void cancelWaveformValueEdit();
    // Whether the DYNAMICS view is the one shown.
    bool isDynamicsViewShown() const { return false; }
};
} // namespace vorel::ui
