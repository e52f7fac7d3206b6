#pragma once

#include "export/NamingPattern.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vorel::exporting
{
// The drag-and-drop editor of one file-name pattern: a palette of the tokens and separators that can still be
// added, the pattern as a row of chips, a custom-text field with ADD and RESET, a preview of an example file
// name and, when the pattern may name two files alike, a warning. Chips glide to their places and palette chips
// swell under the pointer on a 16 ms timer that repaints only while something moves. It writes nothing itself:
// each edit goes to the change callback as (pattern, layout XML). Message thread only.
class TokenNamingEditorComponent : public juce::Component, private juce::Timer
{
public:
    using ChangeCallback = std::function<void (const juce::String& pattern, const juce::String& layoutXml)>;

    TokenNamingEditorComponent (const juce::String& pattern, const juce::String& layoutXml, ChangeCallback onChange);
    ~TokenNamingEditorComponent() override;

    void setUiScale (float scale);
    float getUiScale() const noexcept { return uiScale; }
    // Switches the naming mode and its pattern; the chips stand in place at once; nothing is reported.
    void setModeAndPattern (int newMode, const juce::String& pattern, const juce::String& layoutXml);
    int getMode() const noexcept { return mode; }

    juce::String getPattern() const;
    juce::String getDefaultPattern() const { return defaultNamingPattern (mode); }
    juce::String createNamingLayoutXml() const { return exporting::createNamingLayoutXml (items); }
    std::vector<NamingItem> getPaletteItems() const;
    bool needsUniquenessWarning() const { return isNamingPatternUnsafe (getPattern(), mode); }
    juce::String makePreviewText() const;
    juce::String getHelpTextAt (juce::Point<float> p) const;
    const std::vector<NamingItem>& getItems() const noexcept { return items; }

    // Editing (also reached through the mouse and the field)
    void insertItem (int index, const NamingItem& item, juce::Rectangle<float> start);
    void removeItem (int index);
    void moveDraggedItem (int target);
    void beginCustomTextEdit (int index);
    void commitCustomText();
    void cancelCustomTextEdit();
    void resetToDefaultPattern();
    int findInsertionIndex (juce::Point<float> p, int leaveOut) const;

    // Geometry, for the painter and for tests
    juce::Rectangle<float> measureChip (const NamingItem& item) const;
    std::vector<juce::Rectangle<float>> flowChips (const std::vector<NamingItem>& list, juce::Rectangle<float> area) const;
    void layoutChips (bool snap);
    juce::Rectangle<float> removeBoxOf (juce::Rectangle<float> chip) const;
    juce::Rectangle<float> scaledPaletteRect (int index) const;
    // Whether the timer found something still moving on its last tick.
    bool isAnimating() const noexcept { return animating; }
    // How often the timer has asked for a repaint.
    int getTimerRepaintCount() const noexcept { return timerRepaints; }
    void timerCallback() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextEditor customTextEditor;
    juce::TextButton addButton { "ADD" }, resetButton { "RESET" };

    juce::Rectangle<int> tokensHeaderArea, paletteArea, formatHeaderArea, patternArea, previewArea, warningArea;
    std::vector<juce::Rectangle<float>> paletteRects, targetRects, currentRects;
    std::vector<juce::Point<float>> velocities;
    std::vector<float> paletteHover;
    int paletteDragIndex = -1, patternDragIndex = -1, insertionIndex = -1, hoveredPaletteIndex = -1, editIndex = -1;
    bool dragging = false, dragMoved = false;

    // The chip colour of an item and its hover help sentence.
    static juce::Colour tokenChipColour (const NamingItem& item);
    static juce::String tokenHelpText (const NamingItem& item);

private:
    void notifyPatternChanged();
    void drawChip (juce::Graphics& g, juce::Rectangle<float> r, const NamingItem& item, bool removable, bool lifted) const;
    int R (double n) const { return (int) std::nearbyint (n * (double) uiScale); }
    juce::Rectangle<float> gapZone() const;
    juce::Rectangle<float> dropZone() const;

    int mode = rawFilesMode;
    float uiScale = 1.0f;
    std::vector<NamingItem> items;
    ChangeCallback onPatternChanged;
    juce::Point<float> mouseDownPosition, dragPosition;
    bool animating = false;
    int timerRepaints = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TokenNamingEditorComponent)
};
} // namespace vorel::exporting
