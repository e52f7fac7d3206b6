#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class VorelAudioProcessorEditor;

namespace vorel
{
class AboutActions;
}

namespace vorel::ui
{
// The About panel: laid over the whole editor, it draws a card over the main panel area (the header stays in
// view) with the product's description, a "Support" link, the version and the maker's emblem, and hosts the
// feedback and update actions. The editor fades it in and out (state().aboutOverlayAlpha); a click anywhere
// but the link or the actions starts the fade-out.
class AboutOverlayComponent : public juce::Component
{
public:
    explicit AboutOverlayComponent (VorelAudioProcessorEditor& owner);
    ~AboutOverlayComponent() override;

    static constexpr const char* description = "Vorel transforms drum recordings into organized, production-ready sample libraries.";
    static constexpr const char* paragraph =
        "Record live sessions or import multichannel recordings, automatically detect individual hits, and arrange them into "
        "velocity and round-robin layers while keeping every microphone perfectly aligned. Review the matrix, correct only the "
        "samples that need attention, and export a consistently named library ready for use in your sampler or production workflow.";

    // The card inside the main panel area, in design units.
    static juce::Rectangle<float> cardBounds (juce::Rectangle<int> mainPanelArea);
    // The support link as last painted (empty before the first paint), in design units.
    juce::Rectangle<float> getSupportLinkArea() const noexcept { return supportLinkArea; }
    bool isLinkHovered() const noexcept { return linkHovered; }
    AboutActions& getActions() noexcept { return *actions; }
    void clearHover();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    // The strip checks for updates whenever it comes on screen, which is when the overlay does.
    void visibilityChanged() override;

private:
    juce::Point<float> toDesign (juce::Point<float> pixel) const;
    void setLinkHovered (bool hovered);

    VorelAudioProcessorEditor& editor;
    std::unique_ptr<AboutActions> actions;
    juce::Rectangle<float> supportLinkArea;
    bool linkHovered = false;
};
} // namespace vorel::ui
