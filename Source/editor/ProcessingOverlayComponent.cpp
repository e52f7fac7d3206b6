/*
 * Draws a modal-looking panel over the editor and turns a click on its one button into a stop
 * request. Painting, partial repaints and hit testing each start with a fresh readInputs()
 * snapshot, and static helpers derive the layout and texts from that snapshot alone. Layout is in
 * design units on a 700 x 573 surface; paint scales up by the editor's scale factor, and mouseUp
 * divides by it to get back. Sampling takes precedence over a background job wherever both could
 * apply.
 */
#include "editor/ProcessingOverlayComponent.h"

#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

namespace vorel::ui
{
ProcessingOverlayComponent::ProcessingOverlayComponent (VorelAudioProcessorEditor& owner) : editor (owner)
{
    // The overlay takes the clicks itself, so controls beneath it in the editor cannot be used
    // while it is showing.
    setInterceptsMouseClicks (true, false);
}

ProcessingOverlayComponent::~ProcessingOverlayComponent() = default;

ProcessingOverlayComponent::Inputs ProcessingOverlayComponent::readInputs() const
{
    Inputs in;
    const auto& s = editor.state();
    const auto& job = editor.getJobRunner();
    in.samplingActive = s.virtualSamplingActive;
    in.samplingCancelling = s.virtualSamplingCancelRequested;
    in.batchActive = s.batchState.active;
    in.batchIndex = s.batchState.index;
    in.batchKeys = s.batchState.keys;
    // A cancel flag counts only while the job is running. It decides both the panel height and
    // whether the button exists.
    in.jobHasCancelFlag = job.isRunning() && job.hasCancelFlag();
    in.jobCancelRequested = job.isCancelRequested();
    in.jobTitle = job.getTitle();
    in.cancellingText = job.getCancellingText();
    in.displayedProgress = job.operationDisplayedProgress;
    // The sampling status is fetched only during sampling; otherwise the default status stays and
    // the job texts are used.
    if (in.samplingActive)
        in.sampling = editor.getSession().getInstrumentControl().getVirtualSamplingStatus();
    return in;
}

juce::Rectangle<float> ProcessingOverlayComponent::panelBounds (const Inputs& in)
{
    const float w = in.samplingActive ? 404.0f : 344.0f;
    const float h = (in.samplingActive || in.jobHasCancelFlag) ? 132.0f : 94.0f;
    // Centred on (350, 286.5), the middle of the design surface. A sampling panel therefore spans
    // x 148 to 552 and y 220.5 to 352.5.
    return { 350.0f - w / 2.0f, 286.5f - h / 2.0f, w, h };
}

juce::Rectangle<float> ProcessingOverlayComponent::actionBoxBounds (const Inputs& in)
{
    const auto panel = panelBounds (in);
    // The box sits 16 units in from the right edge and 10 up from the bottom. For a sampling panel
    // that gives x 426 to 536 and y 326.5 to 342.5.
    return { panel.getRight() - 126.0f, panel.getBottom() - 26.0f, 110.0f, 16.0f };
}

juce::String ProcessingOverlayComponent::heading (const Inputs& in)
{
    // The batch index is zero-based and shown one-based: index 2 of 8 keys reads "3 / 8".
    if (in.samplingActive && in.batchActive)
        return "BATCH SAMPLING   " + juce::String (in.batchIndex + 1) + " / " + juce::String ((int) in.batchKeys.size());
    if (in.samplingActive)
        return "VIRTUAL INSTRUMENT SAMPLING";
    return "PROCESSING AUDIO";
}

namespace
{
juce::String modeWord (const ProcessingOverlayComponent::Inputs& in)
{
    if (in.sampling.offlineRender)
        return in.offlineCompatibility ? "OFFLINE COMPATIBILITY" : "OFFLINE";
    return in.realtimeFallback ? "REALTIME FALLBACK" : "REALTIME";
}
} // namespace

juce::String ProcessingOverlayComponent::statusLine (const Inputs& in)
{
    if (! in.samplingActive)
        return in.jobCancelRequested ? in.cancellingText : in.jobTitle;

    const auto& st = in.sampling;
    juce::String line;
    // At least 1, so a run whose trigger count is still zero does not read "/ 0".
    const auto total = juce::String (juce::jmax (1, st.totalTriggers));
    // A failure outranks progress: render error first, then silent outputs, then the warm-up, and
    // the normal sampling line last. detailLine tests the two failures in the same order, so both
    // lines describe the same problem.
    if (st.errorText.isNotEmpty())
        line = "OFFLINE RENDER FAILED";
    else if (st.silentSlotMask != 0)
        line = "OUTPUT CHECK FAILED: " + st.silentSlotsText;
    else if (st.preRunActive)
        line = modeWord (in) + "   WARMING UP   HIT " + juce::String (st.triggerIndex) + " / " + total;
    else
        line = modeWord (in) + "   SAMPLING " + juce::String (st.triggerIndex) + " / " + total + "   VEL " + juce::String (st.velocity)
               + "   RR " + juce::String (st.roundRobin + 1);

    // The current key goes in front of whichever text was chosen, failures included. The range
    // check guards the lookup against an index outside the key list.
    if (in.batchActive && juce::isPositiveAndBelow (in.batchIndex, (int) in.batchKeys.size()))
        line = "MIDI " + juce::String (in.batchKeys[(size_t) in.batchIndex]) + "   /   " + line;
    return line;
}

juce::String ProcessingOverlayComponent::detailLine (const Inputs& in)
{
    // Texts in order of urgency: the error itself, the silent outputs, a status supplied by the
    // sampler, the warm-up note, and last the measured figures. paint calls this only while
    // sampling.
    const auto& st = in.sampling;
    if (st.errorText.isNotEmpty())
        return st.errorText;
    if (st.silentSlotMask != 0)
        return "NO SIGNAL: " + st.silentSlotsText + "   /   CHECK OR ENABLE THIS OUTPUT IN THE INSTRUMENT";
    if (st.statusText.isNotEmpty())
        return st.statusText;
    if (st.preRunActive)
        return "ANALYSING ONSET / TAIL / NOISE FLOOR";
    return "RETRIGGER " + juce::String (st.intervalMs) + " ms" + "   NF " + formatOneDecimal (st.leadNoiseFloorDb) + " dBFS"
           + "   TAIL " + juce::String (st.measuredLengthMs) + " ms";
}

juce::String ProcessingOverlayComponent::actionCaption (const Inputs& in)
{
    // Cancelling hides the other captions, and a batch shows PAUSE even after a failure, because
    // both are tested before the failure case.
    if (in.samplingActive && in.samplingCancelling)
        return "CANCELLING";
    if (in.samplingActive && in.batchActive)
        return "PAUSE";
    if (in.samplingActive && (in.sampling.silentSlotMask != 0 || in.sampling.errorText.isNotEmpty()))
        return "BACK TO SETUP";
    return "CANCEL";
}

juce::String ProcessingOverlayComponent::percentText (float displayedProgress)
{
    // Progress is a fraction: 0.426 becomes "43%".
    return juce::String (juce::roundToInt (displayedProgress * 100.0f)) + "%";
}

void ProcessingOverlayComponent::paint (juce::Graphics& g)
{
    const auto in = readInputs();
    // Everything after this is drawn in design units, which is why the backdrop can use the fixed
    // 700 x 573 size.
    g.addTransform (juce::AffineTransform::scale (editor.getScaleFactor()));

    g.setColour (juce::Colour (0xb8000000));
    g.fillRect (0.0f, 0.0f, 700.0f, 573.0f);

    const auto panel = panelBounds (in);
    g.setColour (juce::Colour (0xf7000000));
    g.fillRoundedRectangle (panel, 4.0f);
    g.setColour (juce::Colour (colours::orange));
    g.drawRoundedRectangle (panel, 4.0f, 1.0f);

    auto content = panel.toNearestInt().toFloat();
    content = content.withTrimmedLeft (16.0f).withTrimmedRight (16.0f).withTrimmedTop (12.0f).withTrimmedBottom (12.0f);
    // Cuts the next strip off the top of the content area, never more than what is left. Calls
    // whose result is dropped are the gaps between rows, so the order of the calls is the layout.
    auto take = [&content] (float height) { return content.removeFromTop (juce::jmin (height, content.getHeight())); };

    const auto row1 = take (16.0f);
    take (5.0f);
    const auto row2 = take (14.0f);
    juce::Rectangle<float> row3;
    // The third row exists only while sampling. Without it the bar moves up by 18 units, which
    // suits the shorter job panel.
    if (in.samplingActive)
    {
        take (4.0f);
        row3 = take (14.0f);
    }
    take (7.0f);
    const auto bar = take (8.0f);

    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (juce::Colour (colours::activeGold));
    g.drawFittedText (heading (in), row1.toNearestInt(), juce::Justification::centredLeft, 1, 0.72f);
    g.setColour (juce::Colour (0xffae4d1c));
    g.drawFittedText (percentText (in.displayedProgress), row1.toNearestInt(), juce::Justification::centredRight, 1, 0.72f);

    g.setColour (juce::Colour (0xd1a53801));
    g.drawFittedText (statusLine (in), row2.toNearestInt(), juce::Justification::centredLeft, 1, 0.68f);
    if (in.samplingActive)
    {
        g.setColour (juce::Colour (0xd1d5bf7a));
        g.drawFittedText (detailLine (in), row3.toNearestInt(), juce::Justification::centredLeft, 1, 0.66f);
    }

    g.setColour (juce::Colour (0x29a53801));
    g.fillRoundedRectangle (bar, 2.0f);
    g.setColour (juce::Colour (0x94a53801));
    g.drawRoundedRectangle (bar, 2.0f, 0.7f);
    // Clamped so that progress outside 0 to 1 cannot draw past the track. In a 344-wide panel the
    // track is 312 wide, so 0.5 fills 156.
    const float filled = bar.getWidth() * juce::jlimit (0.0f, 1.0f, in.displayedProgress);
    if (filled > 0.5f)
    {
        g.setColour (juce::Colour (0xe0a53801));
        g.fillRoundedRectangle (bar.withWidth (filled), 2.0f);
    }

    if (hasActionBox (in))
    {
        const auto box = actionBoxBounds (in);
        g.setColour (juce::Colour (0x40a53801));
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (juce::Colour (0xe6a53801));
        g.drawRoundedRectangle (box, 2.0f, 0.8f);
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawFittedText (actionCaption (in), box.toNearestInt(), juce::Justification::centred, 1, 0.7f);
    }
}

void ProcessingOverlayComponent::repaintPanel()
{
    const float s = editor.getScaleFactor();
    // Grown by 2 units to include the outline, which straddles the panel edge, then scaled to
    // component pixels and rounded outwards so no edge pixel is missed.
    repaint ((panelBounds (readInputs()).expanded (2.0f) * s).getSmallestIntegerContainer());
}

void ProcessingOverlayComponent::mouseUp (const juce::MouseEvent& e)
{
    const auto in = readInputs();
    if (! hasActionBox (in))
        return;
    // The mouse position is in component pixels, while the box is in design units.
    const auto p = e.position / editor.getScaleFactor();
    const auto panel = panelBounds (in);
    // Repeats the rectangle of actionBoxBounds with fixed y values. They hold because a panel with
    // a button is 132 high, putting its bottom at 352.5; a change to that height, the centre or
    // the box must be made here too.
    if (! (p.x >= panel.getRight() - 126.0f && p.x < panel.getRight() - 16.0f && p.y >= 326.5f && p.y < 342.5f))
        return;
    // Every sampling caption, PAUSE and BACK TO SETUP included, leads to the same editor call; the
    // caption does not select the action.
    if (in.samplingActive)
        editor.finishVirtualSampling();
    else
        editor.cancelBackgroundOperation();
}
} // namespace vorel::ui
