#pragma once

#include "editor/EditorPanel.h"

#include <array>

namespace vorel::ui
{
struct SlotStripAreas;

// The slot strip: ten slot tabs in two banks (colours, names, lead, polarity, solo, mute, output gain,
// meters), their inline editing (name, gain entry, fader drag), and the value boxes of the left column
// (VELOCITY, ROUND-ROBIN, RETRIGGER: stepping, press-and-hold repeat, typed values) that size the matrix.
class SlotStripPanel : public EditorPanel
{
public:
    explicit SlotStripPanel (VorelAudioProcessorEditor& owner);

    void paint (juce::Graphics&) override;
    bool mouseDown (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseDrag (juce::Point<float>, const juce::MouseEvent&) override;
    bool mouseUp (juce::Point<float>, const juce::MouseEvent&) override;
    void mouseExit() override;
    void layoutChanged() override;

    //==============================================================================
    // Slots and banks
    // Makes a slot the selected one (the session's preview slot too) and starts the switch sweep; without
    // force a slot without source is not selected. A slot of the other bank shows that bank.
    void selectSlot (int slot, bool force);
    void selectSlotBank (int bank);
    void updateSlotBankButtons();
    // The slot strip's press: S, M, gain bar, lead star, then the tab; returns whether it was used.
    bool handleSlotClick (juce::Point<float> p, const juce::MouseEvent& e);
    int slotTabAt (juce::Point<float> p) const;
    int slotLeadAt (juce::Point<float> p) const;
    int slotSoloAt (juce::Point<float> p) const;
    int slotMuteAt (juce::Point<float> p) const;
    int slotGainAt (juce::Point<float> p) const;

    // Inline name entry
    void beginSlotNameEdit (int slot);
    // While a name entry is open without focus, copies the session's name into it.
    void refreshSlotNameEditor();
    void commitSlotNameEdit();
    void cancelSlotNameEdit();
    // Output-gain entry and the fader drag
    void beginSlotValueEdit (int slot);
    void placeSlotValueEditor();
    void commitSlotValueEdit();
    void cancelSlotValueEdit();
    void dragSlotFader (int slot, float x);

    //==============================================================================
    // Value boxes
    bool handleValueBoxClick (juce::Point<float> p, juce::Rectangle<int> box, juce::Slider& slider, int clicks);
    bool handleValueBoxClicks (juce::Point<float> p, int clicks);
    static juce::Rectangle<int> valueBoxTextArea (juce::Rectangle<int> box);
    void beginValueBoxEdit (juce::Slider& slider, juce::Rectangle<int> box);
    void commitValueBoxEdit();
    void cancelValueBoxEdit();
    void startStepRepeat (juce::Slider& slider, int direction);
    void stopStepRepeat();
    // The value change of VELOCITY and ROUND-ROBIN: sizes (or resizes) the matrix, or snaps back.
    void applyMatrixSize();
    // The value holders follow the session's matrix size and retrigger time.
    void syncValueHolders();

    //==============================================================================
    // Rules, for the painter, the handlers and tests.
    // A typed gain: "," reads as ".", one leading sign, one point, a digit; rounded to 0.1 dB, -68 .. +6.
    static bool parseGainText (juce::String text, float& gainDb);
    // A typed box value: one leading sign, a digit, only "-+0123456789".
    static bool parseValueBoxText (const juce::String& text, int& value);
    // The outline joining a slot's tab to its meter panel (the tab alone at amount 0).
    static juce::Path createSlotTabPath (const SlotStripAreas& areas, int slot, float amount);
    // The vertical level meter of the selected slot's panel.
    static void paintSlotMeter (juce::Graphics&, juce::Rectangle<float> panel, float levelDb, float peakDb);
    static void paintToggleBox (juce::Graphics&, juce::Rectangle<float> box, const juce::String& text, juce::Colour colour, bool on,
                                bool selectedTab, float opacity);
    static void paintOutputGainBar (juce::Graphics&, juce::Rectangle<float> bar, float gainDb, juce::Colour colour, float opacity,
                                    bool enabled);
    // One decimal, "+" above 0.
    static juce::String formatGain (float gainDb);

    // The slot whose name (or gain) is being edited, -1 for none.
    int nameEditSlot = -1, valueEditSlot = -1;
    // Fader drag: the slot (-1 none), the gain at the press and the press x.
    int faderSlot = -1;
    float faderStartGain = 0.0f, faderStartX = 0.0f;
    // The slot strip's double-click memory.
    int lastClickedSlot = -1;
    double lastClickMs = 0.0;
    // The last selected slot of each bank.
    std::array<int, 2> bankLastSlot { 0, 5 };
    // The value box being typed into.
    juce::Slider* valueBoxEditSlider = nullptr;

private:
    void paintSlotTab (juce::Graphics&, int slot, bool selected, float opacity);
    void placeSlotNameEditor();
    void placeValueBoxEditor();
    bool slotCanBeSwitched (int slot) const;
    // The tinted polarity icon of a slot drawn once per scale: a drawable with an opacity below 1 would
    // paint through a transparency layer at every paint.
    const juce::Image& polarityIconImage (int slot, juce::Rectangle<float> area);
    std::array<juce::Image, 10> polarityImages;
    float polarityImageScale = 0.0f;
    void repaintDesign (juce::Rectangle<int> design, int grow);
};
} // namespace vorel::ui
