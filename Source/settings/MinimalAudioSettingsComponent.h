#pragma once

#include "export/ExportOptions.h"
#include "export/TokenNamingEditorComponent.h"
#include "processor/ProcessingSettings.h"
#include "settings/AudioRouting.h"
#include "settings/MinimalAudioSettingsLookAndFeel.h"
#include "settings/SettingsValueStepperComponent.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace vorel
{
class Session;
}

namespace vorel::settings
{
// The settings panel of the standalone application, laid over the whole editor: audio driver and devices, output
// channels, slot inputs with live meters, sample rate and buffer, live monitoring and output mute, preview tempo and
// division, the requested sample-processing values and the export file-name patterns.
//
// Device, rate and buffer choices and every playback and processing value take effect at once; the slot input
// routes wait for OK. CANCEL, Escape and the editor's SETTINGS control put back what the panel found when it
// opened (the opening snapshot). Message thread only.
class MinimalAudioSettingsComponent : public juce::Component, private juce::ChangeListener
{
public:
    using ApplyProcessing = std::function<void (std::function<void (bool, juce::String)>)>;

    // How the panel shows its messages; tests answer them.
    struct MessageBoxes
    {
        // "Audio Settings" and "SAMPLE SETTINGS": a warning with one button.
        std::function<void (juce::Component& owner, const juce::String& title, const juce::String& message)> alert;
        // RELOAD AND APPLY's question; the answer is true for APPLY.
        std::function<void (juce::Component& owner, const juce::String& title, const juce::String& message, std::function<void (bool)> answer)>
            confirm;
        static MessageBoxes system();
    };

    MinimalAudioSettingsComponent (DeviceHost host, Session& session, int selectedSlot, ApplyProcessing applyProcessing,
                                   std::function<void()> settingsApplied, std::function<void (bool)> closed,
                                   MessageBoxes messageBoxes = MessageBoxes::system());
    ~MinimalAudioSettingsComponent() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    bool hitTest (int x, int y) override;

    // The panel's scale: its width over the 700-unit design, within 1..2.
    float getPanelScale() const;
    juce::Rectangle<int> getPanelBounds() const;
    juce::Rectangle<int> getContentBounds() const;

    //==============================================================================
    // Device half
    juce::AudioIODeviceType* getDeviceType();
    void refreshAllControls();
    void rebuildInputChannelMenus();
    static juce::String describeUnavailableRoute (int channel, bool stereo);
    bool applyDeviceSetup (juce::AudioDeviceManager::AudioDeviceSetup setup);
    void applyAllDeviceInputs();
    void onDriverChanged();
    void onDeviceChanged (bool input);
    void onOutputChannelsChanged();
    void onSampleRateChanged();
    void onBufferChanged();
    void onSlotInputChanged (int slot);
    void onPanelButton();
    // OK's device step and the slot routes; false keeps the panel open.
    bool commitSettings();
    void revertSettings();

    // OK, CANCEL (also Escape and the editor's SETTINGS control).
    void confirmAndClose();
    void cancelAndClose();
    bool isClosed() const noexcept { return closedFlag; }

    //==============================================================================
    // Playback and processing half
    void refreshTailControls();
    void refreshReloadState();
    void resetProcessingDefaults();
    void confirmReloadAndApply();
    void onApplyProcessingFinished (bool ok, const juce::String& message);
    void cycleTailMode();
    int getSelectedTailSlot() const noexcept { return selectedSlot; }

    // Naming section
    void selectNamingTarget();
    void onNamingPatternChanged (const juce::String& pattern, const juce::String& layoutXml);
    const exporting::Options& getWorkingExportOptions() const noexcept { return workingOptions; }

    struct PendingRoute
    {
        int channel = -1;
        bool stereo = false;
        bool operator== (const PendingRoute& o) const { return channel == o.channel && stereo == o.stereo; }
    };
    const PendingRoute& getPendingRoute (int slot) const { return pendingRoutes[(size_t) juce::jlimit (0, 9, slot)]; }

    // The section boxes, for painting and for tests.
    struct Sections
    {
        juce::Rectangle<int> inputsOutputs, rateBuffer, playback, trim, naming;
    };
    const Sections& getSections() const noexcept { return sections; }

    //==============================================================================
    // The controls (the editor's hover help and the tests reach them).
    MinimalAudioSettingsLookAndFeel lookAndFeel { 22.0f };

    juce::Label driverLabel { {}, "DRIVER" };
    juce::ComboBox driverCombo;
    juce::TextButton panelButton { "PANEL" };

    juce::ToggleButton liveMonitorToggle { "LIVE MONITOR" }, muteOutputToggle { "MUTE OUTPUT" };
    juce::Label outputDeviceLabel { {}, "OUTPUT DEVICE" }, outputChannelsLabel { {}, "OUTPUT" }, inputDeviceLabel { {}, "INPUT DEVICE" };
    juce::ComboBox outputDeviceCombo, outputChannelsCombo, inputDeviceCombo;
    std::array<juce::Label, 10> slotLabels;
    std::array<juce::ComboBox, 10> slotCombos;
    juce::Label sampleRateLabel { {}, "SAMPLE RATE" }, bufferLabel { {}, "BUFFER" };
    juce::ComboBox sampleRateCombo, bufferCombo;

    juce::Label bpmLabel { {}, "BPM" };
    SettingsValueStepperComponent bpmStepper { 40, 300, 10, {}, 120, false, 1.0f, 0 };
    juce::Label divisionLabel { {}, "DIVISION" };
    juce::TextButton divisionButton { "1/16" };

    juce::Label startOffsetLabel { {}, "START OFFSET" };
    SettingsValueStepperComponent startOffsetStepper { -50, 20, 1, " ms", -5, true, 1.0f, 0 };
    juce::Label tailLabel { {}, "PER-SLOT TAIL / END" };
    juce::TextButton slotButton { "SL1" }, tailModeButton { "AUTO" };
    SettingsValueStepperComponent endStepper { 20, 5000, 10, " ms", 1000, false, 1.0f, 0 };
    juce::Label noiseLabel { {}, "NOISE FLOOR" };
    juce::TextButton noiseModeButton { "AUTO" };
    SettingsValueStepperComponent noiseStepper { -960, -100, 5, " dB", -600, false, 0.1f, 1 };
    juce::Label endThresholdLabel { {}, "END THRESHOLD" };
    SettingsValueStepperComponent endThresholdStepper { 0, 36, 1, " dB", 6, true, 1.0f, 0 };
    juce::Label endPadLabel { {}, "END PAD" };
    SettingsValueStepperComponent endPadStepper { 0, 1000, 10, " ms", 180, false, 1.0f, 0 };
    juce::Label fadeOutLabel { {}, "FADE OUT" };
    SettingsValueStepperComponent fadeOutStepper { 10, 5000, 10, " ms", 150, false, 1.0f, 0 };
    juce::Label curveLabel { {}, "CURVE" };
    juce::TextButton curveButton { "LINEAR" };

    juce::ComboBox namingTargetCombo;
    std::unique_ptr<exporting::TokenNamingEditorComponent> tokenEditor;

    juce::TextButton okButton { "OK" }, cancelButton { "CANCEL" }, reloadButton { "RELOAD AND APPLY" }, resetDefaultsButton { "RESET DEFAULTS" };

    MessageBoxes messageBoxes;

private:
    struct OpeningSnapshot
    {
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        juce::String typeName;
        bool followInterfaceRate = true;
        bool outputMuted = false, liveMonitor = false;
        int bpm = 120, division = 16, startOffsetMs = -5, fadeOutMs = 150, fadeCurve = 0;
        std::array<SlotTailSettings, 10> tails {};
        bool manualNoiseFloor = false;
        float manualNoiseFloorDb = -60.0f;
        int endThresholdDb = 6, endPadMs = 180;
        juce::String namingTemplate, namingLayout;
        exporting::Options exportOptions;
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioDeviceManager* manager() const noexcept { return host.manager; }
    bool readFollowInterfaceRate() const;
    void writeFollowInterfaceRate (bool follow);
    juce::String applyWithRatePolicy (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    void showAudioError (const juce::String& message);
    void handActiveInputsToSession();

    void fillDeviceList (juce::ComboBox& list, juce::AudioIODeviceType* type, bool inputs);
    void fillOutputChannelList();
    void showUnavailableInputMenus();
    void fillSampleRateList();
    void fillBufferSizeList();
    void selectRoutedInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup) const;
    void selectAllDeviceInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup) const;
    static int routeItemId (const PendingRoute& route);

    void setPlaybackAndTrimControls();
    void takeProcessingSnapshot();
    void buildControls();
    void layOutInputsOutputs (juce::Rectangle<int> box, float s);
    void layOutTwoRowBox (juce::Rectangle<int> box, float s, juce::Label& l1, juce::Component& c1, juce::Label& l2, juce::Component& c2);
    void layOutTrim (juce::Rectangle<int> box, float s);
    void layOutNaming (juce::Rectangle<int> box, float s);
    void setCaptionFont (juce::Label& label, float height);
    void closeWith (bool accepted);

    DeviceHost host;
    Session& session;
    OpeningSnapshot opening;
    juce::StringArray deviceTypeNames;

    ApplyProcessing applyProcessing;
    std::function<void()> settingsApplied;
    std::function<void (bool)> closed;

    exporting::Options openingOptions, workingOptions;

    std::array<PendingRoute, 10> pendingRoutes {};
    std::array<bool, 10> routeChanged {};

    Sections sections;
    int selectedSlot = 0;
    float inputMenuScale = 0.0f;
    bool refreshing = false;
    bool closedFlag = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MinimalAudioSettingsComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalAudioSettingsComponent)
};
} // namespace vorel::settings
