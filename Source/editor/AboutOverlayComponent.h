#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
// The About panel laid over the whole editor; the editor fades it in and out (state().aboutOverlayAlpha).
class AboutOverlayComponent : public juce::Component
{
public:
    explicit AboutOverlayComponent (VorelAudioProcessorEditor& owner);
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    VorelAudioProcessorEditor& editor;
};
} // namespace vorel::ui
