#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// Where everything of the setup overlay goes for a given overlay size. The overlay scales with its own
// width: s = clamp(width / 700, 1, 2) for lengths, f = sqrt(s) for font heights.
namespace vorel::setup
{
using Rect = juce::Rectangle<int>;

struct SetupLayout
{
    float scale = 1.0f, fontScale = 1.0f;

    Rect title, startButton, okButton, cancelButton, status;
    Rect instrumentBox, meterArea, routingBox, keyBox, timingBox, samplingBox;

    Rect instrumentHeading, instrumentList, rescanButton, pluginUiButton;
    Rect routingHeading;
    std::array<Rect, 10> slotLabels, slotLists;

    Rect midiHeading, selectionSummary, detectKeysButton, channelCaption, channelList, keyboard;
    Rect velocityMap, setGlobalButton, copyButton, pasteButton, includeButton, excludeButton;
    Rect vvCaption, vvMinus, vvCount, vvPlus, rrCaption, rrMinus, rrCount, rrPlus;
    Rect vvStepperFrame, rrStepperFrame;
    Rect inspectorBox, keyLabel, inspectorStatus, keyMapStatus, includedKeysStatus, gridSummary, hint;

    Rect timingHeading, noteLengthCaption, noteLength, triggerCaption, trigger, renderCaption, renderMode;
    Rect samplingHeading, modeCaption, modeList;

    static float scaleForWidth (int width) noexcept { return juce::jlimit (1.0f, 2.0f, (float) width / 700.0f); }
    static SetupLayout compute (int width, int height);

    // Every rectangle, for checks that hold for all of them.
    std::vector<Rect> all() const;
};
} // namespace vorel::setup
