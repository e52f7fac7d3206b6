#pragma once

#include "processor/VirtualSamplingStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class VorelAudioProcessorEditor;

namespace vorel::ui
{
// The progress panel over the whole editor while the background job or virtual-instrument sampling runs.
// It keeps no state: each paint reads the editor's job and sampling state.
class ProcessingOverlayComponent : public juce::Component
{
public:
    explicit ProcessingOverlayComponent (VorelAudioProcessorEditor& owner);
    ~ProcessingOverlayComponent() override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // Only the panel changes from frame to frame; the backdrop stays.
    void repaintPanel();

    // Everything a paint reads.
    struct Inputs
    {
        bool samplingActive = false;
        bool samplingCancelling = false; // a cancelled run is still ending
        bool batchActive = false;
        int batchIndex = 0;
        std::vector<int> batchKeys;
        bool jobHasCancelFlag = false;
        bool jobCancelRequested = false;
        juce::String jobTitle;
        juce::String cancellingText { "CANCELLING EXPORT" };
        float displayedProgress = 0.0f;
        VirtualSamplingStatus sampling;
        bool offlineCompatibility = false, realtimeFallback = false;
    };
    Inputs readInputs() const;

    // The panel in design units: 404 x 132 while sampling, 344 x 132 with a cancel flag, else 344 x 94.
    static juce::Rectangle<float> panelBounds (const Inputs& in);
    static bool hasActionBox (const Inputs& in) { return in.samplingActive || in.jobHasCancelFlag; }
    static juce::Rectangle<float> actionBoxBounds (const Inputs& in);
    static juce::String heading (const Inputs& in);
    static juce::String statusLine (const Inputs& in);
    static juce::String detailLine (const Inputs& in);
    static juce::String actionCaption (const Inputs& in);
    static juce::String percentText (float displayedProgress);

private:
    VorelAudioProcessorEditor& editor;
};
} // namespace vorel::ui
