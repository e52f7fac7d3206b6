#pragma once

// The "VIRTUAL INSTRUMENT SETUP" overlay that the editor lays over itself to sample a hosted VST3 instrument:
// the instrument (list, RESCAN, PLUGIN UI, output meters), the routing of its outputs to the ten slots, the
// sampling keyboard with the key inspector, velocity map and VV / RR steppers, timing and mode, and CANCEL,
// OK and START. Its parts live beside it:
//
//   setup/SamplingPlanEditor   the working plan, the selection and scopes, every edit and readout rule
//   setup/SetupSettings        the "virtualInstrument..." keys of the interface settings file
//   setup/SetupLayout          where everything goes at a given size
//   setup/OutputLevelMeters    the ten slot meters
//   setup/SamplingKeyboard     VirtualInstrumentSetupComponent::SamplingKeyboard
//   setup/VelocityMapComponent VirtualInstrumentSetupComponent::VelocityMapComponent
//   setup/SetupLookAndFeel     VirtualInstrumentSetupComponent::SetupLookAndFeel
//
// It holds the session and the session's InstrumentControl, and calls them under their own names.
// Message thread only. The overlay follows the session by polling (its 83 ms timer); load and scan
// completions reach it through a weak reference and do nothing once it is gone.

#include "hosting/VirtualInstrumentHost.h"
#include "support/Outcome.h"
#include "processor/KeyDetectionSnapshot.h"
#include "processor/MidiSamplingSettings.h"
#include "processor/VirtualSamplingStatus.h"
#include "setup/OutputLevelMeters.h"
#include "setup/SamplingPlanEditor.h"
#include "setup/SetupLayout.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <functional>
#include <memory>

struct VirtualInstrumentBatchRequest;

namespace vorel
{
class Session;
class InstrumentControl;
} // namespace vorel

class VirtualInstrumentSetupComponent : public juce::Component,
                                        private juce::Timer,
                                        private juce::MidiKeyboardState::Listener
{
public:
    class SamplingKeyboard;
    class VelocityMapComponent;
    class SetupLookAndFeel;

private:
    // First, so that it outlives every control that draws with it.
    std::unique_ptr<SetupLookAndFeel> lookAndFeel;

public:

    using StartSampling = std::function<void (const vorel::MidiSamplingSettings&)>;
    using StartBatch = std::function<void (const VirtualInstrumentBatchRequest&)>;
    using MatrixSizeChanged = std::function<void (int columns, int rows)>;
    // Runs long work as the editor's background job: (title, work reporting its outcome and text off the
    // message thread, completion on the message thread). Returns false when the job was refused.
    using BackgroundWork = std::function<vorel::Reported (const std::function<bool()>& cancelled)>;
    using BackgroundRunner = std::function<bool (const juce::String& title, BackgroundWork work,
                                                 std::function<void (bool ok, const juce::String& message)> completion)>;

    // `runner` runs the instrument load as the editor's background job (none: the load starts at once).
    VirtualInstrumentSetupComponent (vorel::Session& session, StartSampling onStartSampling, StartBatch onStartBatch,
                                     std::function<void()> onClose, MatrixSizeChanged onMatrixSizeChanged,
                                     BackgroundRunner runner = {});
    ~VirtualInstrumentSetupComponent() override;

    // The status line: the overlay's actions and the editor while it starts a run write it.
    void setStatusText (const juce::String& text, bool warning);
    juce::String getStatusText() const { return statusLabel.getText(); }
    bool isStatusWarning() const noexcept { return statusIsWarning; }

    // CANCEL and Esc: stop the instrument's work, restore the opening routes and (on an empty matrix) the
    // opening matrix size, then close.
    void applyAndClose();

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;

    //==============================================================================
    // What tests and the editor look at.
    vorel::setup::SamplingPlanEditor& planEditor() noexcept { return model; }
    const vorel::setup::SetupLayout& getLayout() const noexcept { return layout; }
    SamplingKeyboard& getKeyboard() noexcept { return *keyboard; }
    VelocityMapComponent& getVelocityMap() noexcept { return *velocityMap; }
    const vorel::setup::OutputLevelMeters& getMeters() const noexcept { return meters; }
    bool isInstrumentBusy() const noexcept { return instrumentBusy; }
    const std::array<int, 10>& getOpeningOutputRoutes() const noexcept { return openingOutputRoutes; }
    // One tick of the 83 ms timer (tests call it instead of waiting).
    void tick() { timerCallback(); }

    // The controls (laid out by resized, styled by the constructor).
    juce::Label titleLabel, instrumentHeading, statusLabel, routingHeading, midiHeading, selectionSummaryLabel, channelCaption;
    juce::ComboBox instrumentList;
    juce::TextButton rescanButton { "RESCAN" }, pluginUiButton { "PLUGIN UI" }, detectKeysButton { "DETECT KEYS" };
    std::array<juce::Label, 10> slotLabels;
    std::array<juce::ComboBox, 10> slotRouteLists;
    juce::ComboBox channelList;
    juce::TextButton setGlobalButton { "SET GLOBAL" }, copyButton { "COPY" }, pasteButton { "PASTE" }, includeButton { "INCLUDE" },
        excludeButton { "EXCLUDE" };
    juce::Label vvStepperCaption, vvCountLabel, rrStepperCaption, rrCountLabel;
    juce::TextButton vvMinusButton { "-" }, vvPlusButton { "+" }, rrMinusButton { "-" }, rrPlusButton { "+" };
    juce::Label keyLabel, inspectorStatusLabel, keyMapLabel, includedKeysLabel, gridSummaryLabel, inspectorHintLabel;
    juce::Label timingHeading, noteLengthCaption, triggerIntervalCaption, renderModeCaption, samplingHeading, modeCaption;
    juce::Slider noteLengthSlider, triggerIntervalSlider;
    juce::ComboBox renderModeList, modeList;
    juce::TextButton cancelButton { "CANCEL" }, okButton { "OK" }, startButton { "START" };

private:
    void timerCallback() override;
    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}

    void buildControls();
    void styleLabel (juce::Label& label, const juce::String& text, bool heading);
    void styleList (juce::ComboBox& list, juce::uint8 outlineAlpha);
    void styleSlider (juce::Slider& slider, double minimum, double maximum, double interval);
    void applyFonts();

    // Model, settings and start
    void loadSetupSettings();
    void saveSetupSettings (const vorel::MidiSamplingSettings& settings);
    void refreshFromPlan();
    void updateSamplingModeSummary();
    void updateControlStates();
    void previewMatrixSize();
    void reportMatrixSize();
    void startSampling();
    void pressOk();
    void afterKeyEdit (bool preview, bool summary);
    void applyVelocityMapToPlan();

    // Instrument, routing and keys
    void refreshInstrumentList();
    void loadSelectedInstrument (bool openEditorAfterLoad);
    void instrumentLoadFinished (bool ok, const juce::String& message, bool openEditor);
    void rescanInstruments();
    void rescanFinished (bool ok, const juce::String& message);
    void openInstrumentEditor();
    void rebuildOutputRouting();
    void routeSlot (int slot);
    void refreshChannelKeyInfo();
    void refreshSelectionSummary();
    void toggleKeyDetection();
    void auditionKey (int note, int velocity);
    int routedSlotCount() const;

    // Meters and status
    void updateOutputMeters();
    void updateTimerStatus (const VirtualSamplingStatus& status, const KeyDetectionSnapshot& detection);

    vorel::Session& session;
    vorel::InstrumentControl& instrument;
    BackgroundRunner runBackground;
    StartSampling onStartSampling;
    StartBatch onStartBatch;
    std::function<void()> onClose;
    MatrixSizeChanged onMatrixSizeChanged;

    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<SamplingKeyboard> keyboard;
    std::unique_ptr<VelocityMapComponent> velocityMap;

    vorel::setup::SamplingPlanEditor model;
    vorel::setup::SetupLayout layout;
    vorel::setup::OutputLevelMeters meters;
    std::array<bool, 10> meterSources {};

    juce::Array<juce::PluginDescription> knownInstruments;
    std::vector<vorel::VirtualInstrumentHost::OutputBus> listedOutputBuses;
    vorel::NoteNameTable noteNames;
    std::array<int, 10> openingOutputRoutes {};
    int openingColumns = 1, openingRows = 1;

    bool instrumentBusy = false, rebuildingInstrumentList = false, autoLoadTried = false;
    bool keyDetectionWasRunning = false, wasScanning = false, statusIsWarning = false;
    bool previewing = false, velocityMapSync = false, refreshingControls = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (VirtualInstrumentSetupComponent)
    JUCE_DECLARE_NON_COPYABLE (VirtualInstrumentSetupComponent)
};
