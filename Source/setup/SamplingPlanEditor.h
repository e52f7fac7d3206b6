#pragma once

#include "processor/KeyDetectionSnapshot.h"
#include "processor/MidiSamplingSettings.h"
#include "processor/SamplingPlan.h"

#include <juce_core/juce_core.h>

#include <array>

// The setup overlay's working model: its own copy of the sampling plan, the key selection and the two
// inspector scopes, the values of its timing and mode controls, and every edit and readout rule that works
// on them. No GUI and no processor: the overlay feeds it the key-detection snapshot and shows what it says.
namespace vorel::setup
{
using NoteNames = std::array<juce::String, 128>;

// "C2" for 36, "C4" for 60, "C-1" for 0 (sharps, middle C in octave 4).
juce::String noteName (int key);
// "C2 / 36".
juce::String noteLabel (int key);

// The render mode list's item ids (also the stored "virtualInstrumentRenderMode"): 1 automatic offline,
// 2 offline, 3 real time.
int renderModeComboId (InstrumentRenderMode mode) noexcept;
InstrumentRenderMode renderModeFromComboId (int id) noexcept;

// What the interface settings file holds for the overlay ("virtualInstrument..." keys).
struct StoredSetup
{
    juce::String midiNotes;
    int midiNote = 36;
    int channel = 1, velocityMin = 1, velocityMax = 127;
    juce::String velocityPoints;
    bool velocityCustom = false;
    int noteLengthMs = 100, triggerIntervalMs = 1800, renderMode = 1; // the list's item id
    int batchStart = 0, batchEnd = 127;
    juce::String batchFolder;
};

// What the processor holds when the overlay opens.
struct ProcessorSetup
{
    bool fromProcessor = false; // the matrix holds audio sampled from an instrument
    vorel::MidiSamplingSettings settings;
    SamplingPlan plan;
    int columns = 5, rows = 5;
};

// The readouts of the key inspector and the enable states that the central refresh sets.
struct InspectorView
{
    bool globalScope = true;
    int channel = 1;
    bool copyEnabled = false, pasteEnabled = false, includeEnabled = false, excludeEnabled = false;
    juce::String keyLabel { "GLOBAL" }, inspectorStatus { "GLOBAL DEFAULTS" }, keyMapStatus { "KEY MAP NOT ANALYSED" },
        includedKeysStatus { "NO INCLUDED KEYS" }, gridSummary { "VV 5  /  RR 5" }, hint { "SELECT A KEY TO INSPECT OR EDIT IT" };
    juce::String vvReadout { "POINTS" }, rrReadout { "5" };
    bool mixed = false;
    // The velocity map's state.
    bool mapCustom = false;
    int mapMinimum = 1, mapMaximum = 127, mapCount = 5, mapRows = 5;
    std::array<int, 12> mapPoints {};
    bool vvMinusEnabled = false, vvPlusEnabled = false, rrMinusEnabled = false, rrPlusEnabled = false;
    juce::String setGlobalTooltip { "Show and edit the global VV/RR grid." };
};

// What applyVelocityMapToPlan rewrites until the next refresh.
struct VelocityMapLines
{
    int vvCount = 5;
    juce::String inspectorStatus, gridSummary, hint;
    bool vvMinusEnabled = false, vvPlusEnabled = false;
};

class SamplingPlanEditor
{
public:
    enum SamplingMode
    {
        single = 1,
        alternate = 2
    };

    //==============================================================================
    // Loading and saving
    void load (const ProcessorSetup& processor, const StoredSetup& stored);
    // The plan as START and OK hand it to the processor.
    SamplingPlan planToStore() const;
    // The settings START and OK hand on.
    vorel::MidiSamplingSettings buildSamplingSettings() const;
    void commitControlsToPlan();
    // A START refusal, or empty when START may go ahead (commits the controls first).
    juce::String startRefusal();

    //==============================================================================
    // Readouts
    vorel::MidiSamplingSettings getInspectorSettings() const;
    bool isKeyIncluded (int key, const KeyDetectionSnapshot& detection) const;
    // The central refresh: also applies the ALTERNATE rules to the plan and the mixed flag.
    InspectorView refresh (const KeyDetectionSnapshot& detection);
    // The label under the "MIDI" header; empty when nothing is selected (the label keeps its text).
    // Moves the current note to the lowest selected key when it is not selected.
    juce::String selectionSummary (const NoteNames& names, const KeyDetectionSnapshot& detection);

    //==============================================================================
    // Edits (each returns whether the matrix-size preview should follow)
    struct Modifiers
    {
        bool ctrl = false, shift = false;
    };
    void clickKey (int key, Modifiers modifiers);
    // A note-on of the computer keyboard: that key alone, scope unchanged.
    void noteOn (int key);
    // A click on the overlay's background; false when there was nothing to clear.
    bool clearSelection();
    void setGlobal();
    void includeSelected (bool include);
    void copy();
    void paste();
    void copyKeySettings (int fromKey, int toKey);
    void stepRoundRobins (int delta);
    VelocityMapLines applyVelocityMap (bool custom, const std::array<int, 12>& points, int count, int minimum, int maximum,
                                       const KeyDetectionSnapshot& detection);
    void setChannel (int channel);
    void setSamplingMode (int modeId);
    void setNoteLengthMs (double value);   // also raises the trigger interval to at least value + 10
    void setTriggerIntervalMs (double value);
    void setRenderModeId (int id);

    //==============================================================================
    // State
    const SamplingPlan& getPlan() const noexcept { return plan; }
    SamplingPlan& editPlan() noexcept { return plan; }
    const juce::BigInteger& getSelection() const noexcept { return selection; }
    int selectedCount() const { return selection.countNumberOfSetBits(); }
    int lowestSelected() const { return selection.findNextSetBit (0); }
    int getCurrentNote() const noexcept { return currentNote; }
    int getCurrentKey() const noexcept { return currentKey; }
    bool isScopeSelected() const noexcept { return scopeSelected; }
    bool isMixed() const noexcept { return mixed; }
    bool isClipboardFilled() const noexcept { return clipboardFilled; }
    int getSamplingMode() const noexcept { return samplingMode; }
    int getChannel() const noexcept { return channel; }
    int getVvCount() const noexcept { return vvCount; }
    int getRrCount() const noexcept { return rrCount; }
    int getVelocityMinimum() const noexcept { return velocityMinimum; }
    int getVelocityMaximum() const noexcept { return velocityMaximum; }
    int getNoteLengthMs() const noexcept { return noteLengthMs; }
    int getTriggerIntervalMs() const noexcept { return triggerIntervalMs; }
    int getRenderModeId() const noexcept { return renderModeId; }
    int getBatchStart() const noexcept { return batchStart; }
    int getBatchEnd() const noexcept { return batchEnd; }
    const juce::String& getBatchFolder() const noexcept { return batchFolder; }
    bool isRefreshing() const noexcept { return refreshing; }

    // Values the overlay keeps in step with its controls.
    void setMatrixCounts (int columns, int rows);
    void setVelocityValues (int minimum, int maximum, int count);
    void setSelection (const juce::BigInteger& keys) { selection = keys; }

    // The initial velocity map state that loading gives (custom flag, points).
    bool loadedMapCustom = false;
    std::array<int, 12> loadedMapPoints {};

private:
    void writeControls (SamplingPlan& target) const;
    bool detected (int key, const KeyDetectionSnapshot& detection) const;
    int highestSelectedFloor (const KeyDetectionSnapshot& detection) const;
    template <typename Fn>
    void forEachSelected (Fn&& fn) const
    {
        for (int k = selection.findNextSetBit (0); k >= 0 && k < 128; k = selection.findNextSetBit (k + 1))
            fn (k);
    }

    SamplingPlan plan;
    juce::BigInteger selection;
    int currentKey = 36, currentNote = 36;
    bool scopeSelected = false, mixed = false, refreshing = false;
    vorel::MidiSamplingSettings clipboard;
    bool clipboardFilled = false;
    int samplingMode = single;
    int channel = 1, vvCount = 5, rrCount = 5, velocityMinimum = 1, velocityMaximum = 127;
    int noteLengthMs = 100, triggerIntervalMs = 1800, renderModeId = 1;
    int batchStart = 0, batchEnd = 127;
    juce::String batchFolder;
};

// Stepped slider values: the nearest multiple of the interval from the minimum, within the range.
int snapToInterval (double value, int minimum, int maximum, int interval);
} // namespace vorel::setup
