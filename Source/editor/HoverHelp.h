#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// Hover help: while the "?" mode is on, a bubble with the help text of what is under the pointer.
class HoverHelp : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    void paint (juce::Graphics&) override;
    void updateHoverHelp (juce::Point<float> design);

    juce::String title, text;
};
} // namespace vorel::ui
