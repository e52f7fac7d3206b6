#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
// A part of the editor's surface that the editor paints in its fixed order and asks for hit tests.
// Everything is in design units of the 700 x 573 grid: the editor applies the scale transform before
// paint and divides pointer positions by the scale before it asks. A handler returns true when it took
// the event; the editor then asks no further panel.
class EditorPanel
{
public:
    explicit EditorPanel (VorelAudioProcessorEditor& owner) : editor (owner) {}
    virtual ~EditorPanel() = default;

    virtual void paint (juce::Graphics&) {}

    virtual bool mouseMove (juce::Point<float>, const juce::MouseEvent&) { return false; }
    virtual bool mouseDown (juce::Point<float>, const juce::MouseEvent&) { return false; }
    virtual bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) { return false; }
    virtual bool mouseUp (juce::Point<float>, const juce::MouseEvent&) { return false; }
    virtual bool mouseWheelMove (juce::Point<float>, const juce::MouseEvent&, const juce::MouseWheelDetails&) { return false; }
    virtual void mouseExit() {}
    virtual bool keyPressed (const juce::KeyPress&) { return false; }

    // The layout changed (scale, slot bank, review rows, expanded cell panel).
    virtual void layoutChanged() {}

protected:
    VorelAudioProcessorEditor& editor;

    JUCE_DECLARE_NON_COPYABLE (EditorPanel)
};
} // namespace vorel::ui
