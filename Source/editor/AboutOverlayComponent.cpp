#include "editor/AboutOverlayComponent.h"

#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
AboutOverlayComponent::AboutOverlayComponent (VorelAudioProcessorEditor& owner) : editor (owner)
{
    setInterceptsMouseClicks (true, true);
}

void AboutOverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.72f * editor.state().aboutOverlayAlpha));
}

void AboutOverlayComponent::mouseUp (const juce::MouseEvent&)
{
    editor.state().aboutOverlayRequested = false;
}
} // namespace vorel::ui
