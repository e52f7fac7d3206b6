#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The editor's fixed 700 x 573 design grid, its three scales and every rectangle the layout places.
// Everything here is in design units; scaledBounds turns a rectangle into pixels.
namespace vorel::ui
{
inline constexpr int designWidth = 700;
inline constexpr int designHeight = 573;

// 0 -> 1.0, 1 -> 1.5, 2 -> 2.0, anything else 1.0.
float uiScaleFactor (int uiScaleIndex);
// round(700 s) x round(573 s), halves to even: 700 x 573, 1050 x 860, 1400 x 1146.
juce::Rectangle<int> editorBoundsForScale (int uiScaleIndex);
// Left and top floored, right and bottom ceiled: neighbours never leave a gap.
juce::Rectangle<int> scaledBounds (juce::Rectangle<int> design, float factor);
juce::Point<float> toLogicalPoint (juce::Point<float> pixel, float factor);

// A caption-sized header button centred on (centreX, 54) for a caption of the given size.
juce::Rectangle<int> headerTextButtonBounds (float captionWidth, float captionHeight, int centreX);
// The same for a caption measured in the plain 11-unit font.
juce::Rectangle<int> measureHeaderTextButton (const juce::String& caption, int centreX);

// What the layout depends on.
struct LayoutState
{
    bool standalone = true;
    bool reviewActive = false;     // review on, not paused, live source
    bool canAcceptReview = false;  // the review bar offers the accept action
    bool cellPanelExpanded = false;
    int slotBank = 0;              // 0 = slots 1-5, 1 = slots 6-10
};

// The slot strip: one table per part of a slot tab; slots of the hidden bank keep empty rectangles.
struct SlotStripAreas
{
    std::array<juce::Rectangle<int>, 10> tabs, names, leads, polarity, solo, mute, gain, panel;
};

struct EditorLayout
{
    juce::Rectangle<int> mainPanel { 0, 69, 700, 477 };
    juce::Rectangle<int> emblem { 24, 10, 130, 50 };
    juce::Rectangle<int> headerDisplay { 251, 11, 217, 48 };
    juce::Rectangle<int> learnButton { 251 + 217 / 2 - 24, 45, 48, 10 };
    juce::Rectangle<int> helpButton { 657, 552, 16, 16 };
    juce::Rectangle<int> uiScaleButton { 677, 552, 16, 16 };
    juce::Rectangle<int> settingsButton { 637, 552, 16, 16 };
    juce::Rectangle<int> projectButton { 275, 552, 150, 14 };
    juce::Rectangle<int> sourceSelector { 483, 14, 200, 27 };
    juce::Rectangle<int> importButton, exportButton; // the plug-in build's header buttons
    std::array<juce::Rectangle<int>, 2> slotBankButtons {};
    juce::Rectangle<int> retriggerBox, velocityBox, roundRobinBox;
    juce::Rectangle<int> transportButton, playbackModeButton, resetButton;
    juce::Rectangle<int> infoPanel, grid;
    int rowHeight = 29, rowGap = 4;
    SlotStripAreas slots;

    // Centres of the three carousel labels.
    static constexpr std::array<int, 3> carouselLabelCentres { 529, 586, 643 };

    static EditorLayout compute (const LayoutState& state);
};
} // namespace vorel::ui
