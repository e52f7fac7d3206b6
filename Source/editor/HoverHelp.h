#pragma once

#include "editor/EditorPanel.h"

namespace vorel::ui
{
// Hover help: while the "?" mode is on, a bubble explains what lies under the pointer once it has rested on
// the same thing for 1.8 s. The hint comes from the component under the pointer ("helpText", its tooltip,
// "settingsHelpText"), else from the rules for everything the editor draws itself.
class HoverHelp : public EditorPanel
{
public:
    using EditorPanel::EditorPanel;

    static constexpr double restTimeMs = 1800.0;

    void paint (juce::Graphics&) override;
    // The pointer is at this design point now (mouse moves and drags, and the 16 ms refresh).
    void updateHoverHelp (juce::Point<float> design);
    juce::String getHoverHelpText (juce::Point<float> design) const;
    // "?" switched off: every stored text goes.
    void clear();
    // The pointer left the editor: the bubble goes, the candidate stays.
    void mouseExited();

    const juce::String& getShownText() const noexcept { return text; }
    const juce::String& getCandidateText() const noexcept { return candidate; }
    // The bubble's rectangle for a text at a pointer position, in design units.
    static juce::Rectangle<int> bubbleBounds (juce::Point<float> pointer, const juce::String& text);

    juce::String title, text; // text: the hint on screen, empty when no bubble shows

private:
    juce::String getRuleText (juce::Point<float> p) const;
    juce::String getOverlayRuleText (juce::Point<float> p, bool& matched) const;
    juce::String getHeaderRuleText (juce::Point<float> p) const;
    juce::String getCellPanelRuleText (juce::Point<float> p) const;
    juce::String getSlotStripRuleText (juce::Point<float> p) const;
    juce::String getMatrixRuleText (juce::Point<float> p) const;

    juce::String candidate;
    double candidateSinceMs = 0.0;
    juce::Point<float> lastMouse;
};
} // namespace vorel::ui
