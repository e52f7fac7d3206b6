/*
 * Audio device, playback, sample trim and export naming are edited live in one panel, and a
 * snapshot taken at opening lets CANCEL put the values back. Slot inputs are the exception: they
 * wait in pendingRoutes until OK commits them. While the panel is open the device runs with its
 * inputs open up to 32, and OK narrows them to the routed ones. After a device change the session
 * gets the active inputs and refreshAllControls rereads the lists. The refreshing flag keeps
 * handlers from taking such a refresh for user input.
 */
#include "settings/MinimalAudioSettingsComponent.h"

#include "app/AudioDevicePolicy.h"
#include "editor/EditorSettings.h"
#include "editor/MeterStyle.h"
#include "session/Session.h"
#include "settings/DeviceSetup.h"
#include "settings/SettingsPopupItems.h"
#include "settings/UiSettings.h"

namespace vorel::settings
{
namespace
{
const juce::Colour accent (0xffd9c186);
const juce::Colour textColour (0xfff6f1e2);
constexpr const char* audioSettingsTitle = "Audio Settings";

// Curve 0 is linear, 1 smooth and 2 exponential. Any other number counts as linear, so a value out
// of range still has a button text and a defined place in the cycle.
int curveOf (int curve) { return (curve == 1 || curve == 2) ? curve : 0; }

void setHelp (juce::Component& c, const juce::String& text) { c.getProperties().set ("settingsHelpText", text); }

void styleSettingsLabel (juce::Label& l)
{
    l.setJustificationType (juce::Justification::centredRight);
    l.setColour (juce::Label::textColourId, juce::Colour (0xf0f6f1e2));
    l.setFont (juce::Font (11.0f, juce::Font::bold));
}

void styleSettingsComboBox (juce::ComboBox& c)
{
    c.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 148));
    c.setColour (juce::ComboBox::outlineColourId, accent.withAlpha ((juce::uint8) 194));
    c.setColour (juce::ComboBox::textColourId, textColour);
    c.setColour (juce::ComboBox::arrowColourId, accent);
    c.setTextWhenNothingSelected ({});
}

void styleSettingsButton (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    b.setColour (juce::TextButton::textColourOffId, accent);
    b.setColour (juce::TextButton::textColourOnId, accent);
}

// Cuts a strip of min(n, what is left) off a side, as the Rectangle removeFrom operations do.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& r, int n) { return r.removeFromTop (juce::jmin (n, r.getHeight())); }
// These helpers shrink the rectangle they are given and return the cut strip, so the order of
// calls is the layout. A request larger than what is left takes the rest, which leaves later
// strips empty instead of negative.
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& r, int n) { return r.removeFromLeft (juce::jmin (n, r.getWidth())); }
juce::Rectangle<int> takeRight (juce::Rectangle<int>& r, int n) { return r.removeFromRight (juce::jmin (n, r.getWidth())); }
juce::Rectangle<int> takeBottom (juce::Rectangle<int>& r, int n) { return r.removeFromBottom (juce::jmin (n, r.getHeight())); }

// A stroke is centred on its path, so moving the path half a pixel inwards keeps a one-pixel line
// on whole pixels: a 10 by 10 rectangle at 0, 0 becomes 9 by 9 at 0.5, 0.5. The lower bound of 0
// covers empty rectangles.
juce::Rectangle<float> insetHalf (juce::Rectangle<int> r)
{
    return { (float) r.getX() + 0.5f, (float) r.getY() + 0.5f, juce::jmax ((float) r.getWidth() - 1.0f, 0.0f),
             juce::jmax ((float) r.getHeight() - 1.0f, 0.0f) };
}
} // namespace

// Both boxes open asynchronously and return at once, so code after a call runs before the user has
// answered. They are held as functions, so a caller can pass its own set to the constructor.
MinimalAudioSettingsComponent::MessageBoxes MinimalAudioSettingsComponent::MessageBoxes::system()
{
    MessageBoxes boxes;
    boxes.alert = [] (juce::Component& owner, const juce::String& title, const juce::String& message) {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, &owner);
    };
    boxes.confirm = [] (juce::Component& owner, const juce::String& title, const juce::String& message, std::function<void (bool)> answer) {
        // With a callback given, the return value of showOkCancelBox carries no answer. The result
        // arrives in the callback: 1 for APPLY, 0 for CANCEL or a dismissed box.
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, title, message, "APPLY", "CANCEL", &owner,
                                            juce::ModalCallbackFunction::create ([answer] (int result) {
                                                if (answer)
                                                    answer (result == 1);
                                            }));
    };
    return boxes;
}

//==============================================================================
MinimalAudioSettingsComponent::MinimalAudioSettingsComponent (DeviceHost h, Session& s, int slot, ApplyProcessing apply,
                                                              std::function<void()> applied, std::function<void (bool)> onClosed,
                                                              MessageBoxes boxes)
    : messageBoxes (std::move (boxes)), host (std::move (h)), session (s), applyProcessing (std::move (apply)),
      settingsApplied (std::move (applied)), closed (std::move (onClosed))
{
    // The opening snapshot.
    if (auto* m = manager())
    {
        // This has to be read before applyAllDeviceInputs at the end of the constructor widens the
        // input set, or CANCEL would restore the widened set.
        opening.setup = m->getAudioDeviceSetup();
        opening.typeName = m->getCurrentAudioDeviceType();
    }
    opening.followInterfaceRate = readFollowInterfaceRate();
    opening.outputMuted = session.isOutputMuted();
    opening.liveMonitor = session.isLiveMonitorEnabled();
    opening.bpm = session.getPreviewBpm();
    opening.division = session.getPreviewDivision() == 32 ? 32 : 16;
    takeProcessingSnapshot();
    opening.namingTemplate = loadExportNamingTemplate();
    opening.namingLayout = loadExportNamingLayout();
    opening.exportOptions = loadExportOptions();
    openingOptions = opening.exportOptions;
    workingOptions = opening.exportOptions;

    // A slot number outside 0 to 9 is pulled into range, because selectedSlot is later passed on
    // as a slot index.
    selectedSlot = juce::jlimit (0, 9, slot);
    for (int i = 0; i < 10; ++i)
    {
        const auto status = session.getSlotStatus (i);
        // A slot without an input is stored as -1 and not stereo. commitSettings builds its
        // comparison value the same way, so a slot set back to its old route compares equal and is
        // left alone.
        pendingRoutes[(size_t) i] = { status.inputChannel, status.inputChannel >= 0 && status.stereo };
    }

    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setLookAndFeel (&lookAndFeel);
    setHelp (*this, "Configure audio routing, playback timing, sample processing, and export file naming.");

    // The controls and the token editor have to exist before applyAllDeviceInputs below, which
    // ends by filling the controls.
    buildControls();

    if (host.unmuteHolderInput)
        host.unmuteHolderInput();

    if (auto* m = manager())
        m->addChangeListener (this);
    // Opening the inputs now gives the channel menus levels to show. The call also does the first
    // fill of the lists, with or without a device manager.
    applyAllDeviceInputs();
}

MinimalAudioSettingsComponent::~MinimalAudioSettingsComponent()
{
    // The look and feel is a member and goes away with this object, so it is detached while it
    // still exists.
    setLookAndFeel (nullptr);
    // Without this the manager would keep a pointer to the destroyed panel and call it at its next
    // change message.
    if (auto* m = manager())
        m->removeChangeListener (this);
}

// Runs at opening and again after a successful rebuild, which moves the point CANCEL returns to.
// Just the processing values are taken: device, tempo, muting and naming still go back to their
// state at opening.
void MinimalAudioSettingsComponent::takeProcessingSnapshot()
{
    opening.startOffsetMs = session.getSampleStartOffsetMs();
    opening.fadeOutMs = session.getSampleFadeOutMs();
    // Slot 0 stands in for the common fade curve; the slots' own curves are kept with their tail
    // settings below.
    opening.fadeCurve = curveOf (session.getSlotTailSettings (0, false).fadeCurve);
    for (int i = 0; i < 10; ++i)
        opening.tails[(size_t) i] = session.getSlotTailSettings (i, false);
    opening.manualNoiseFloor = session.isManualNoiseFloorEnabled();
    opening.manualNoiseFloorDb = session.getManualNoiseFloorDb();
    opening.endThresholdDb = session.getAutoEndThresholdDb (false);
    opening.endPadMs = session.getAutoEndPadMs (false);
}

// Styles the controls, adds them and attaches the handlers. The device lists stay empty here
// because refreshAllControls fills them. Toggle states and the naming target are set without
// notification and before their handlers exist, so building the panel does not count as a user
// change.
void MinimalAudioSettingsComponent::buildControls()
{
    // Styling and help texts.
    for (auto* l : { &driverLabel, &outputDeviceLabel, &outputChannelsLabel, &inputDeviceLabel, &sampleRateLabel, &bufferLabel, &bpmLabel,
                     &divisionLabel, &startOffsetLabel, &tailLabel, &noiseLabel, &endThresholdLabel, &endPadLabel, &fadeOutLabel, &curveLabel })
        styleSettingsLabel (*l);
    for (int i = 0; i < 10; ++i)
    {
        slotLabels[(size_t) i].setText ("SL" + juce::String (i + 1), juce::dontSendNotification);
        styleSettingsLabel (slotLabels[(size_t) i]);
        styleSettingsComboBox (slotCombos[(size_t) i]);
        const auto help = "Assign a mono or stereo input channel to SL" + juce::String (i + 1) + ". Live mini meters show the incoming level.";
        setHelp (slotLabels[(size_t) i], help);
        setHelp (slotCombos[(size_t) i], help);
    }
    for (auto* c : { &driverCombo, &outputDeviceCombo, &inputDeviceCombo, &outputChannelsCombo, &sampleRateCombo, &bufferCombo })
        styleSettingsComboBox (*c);
    for (auto* b : { &okButton, &cancelButton, &reloadButton, &resetDefaultsButton, &curveButton, &slotButton, &tailModeButton,
                     &noiseModeButton, &divisionButton, &panelButton })
        styleSettingsButton (*b);
    for (auto* t : { &liveMonitorToggle, &muteOutputToggle })
    {
        t->setClickingTogglesState (true);
        t->setColour (juce::ToggleButton::textColourId, juce::Colour (0xf0f6f1e2));
        t->setColour (juce::ToggleButton::tickColourId, accent);
        t->setColour (juce::ToggleButton::tickDisabledColourId, accent.withAlpha ((juce::uint8) 0x57));
    }

    setHelp (liveMonitorToggle, "Hear live inputs through the selected outputs. Slot gain, mute, solo and polarity apply. Off at app startup.");
    setHelp (muteOutputToggle, "Mute all output: Live Monitor, sample preview and Virtual Instrument. Input metering and recording remain active.");
    setHelp (driverCombo, "Select ASIO for a professional interface, or Windows Audio for built-in sound. Input and output share one device in ASIO.");
    setHelp (panelButton, "Open the audio interface driver's control panel.");
    // The element type is spelled out because a braced list of pointers to different control
    // classes has no common type the compiler could deduce.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &outputDeviceLabel, &outputDeviceCombo })
        setHelp (*c, "Choose the audio device used for monitoring and standalone output.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &outputChannelsLabel, &outputChannelsCombo })
        setHelp (*c, "Choose the mono or stereo hardware output channels used by the plugin.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &inputDeviceLabel, &inputDeviceCombo })
        setHelp (*c, "Choose the audio device that supplies live recording inputs.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &sampleRateLabel, &sampleRateCombo })
        setHelp (*c, "FOLLOW INTERFACE uses the hardware rate. Choose a number to request a rate manually. Export rate is independent.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &bufferLabel, &bufferCombo })
        setHelp (*c, "Set the audio buffer size. Lower values reduce latency; higher values improve stability.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &bpmLabel, &bpmStepper })
        setHelp (*c, "Set the tempo used for timed matrix preview playback, from 40 to 300 BPM.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &divisionLabel, &divisionButton })
        setHelp (*c, "Click to cycle matrix preview timing between 1/16 and 1/32 notes.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &startOffsetLabel, &startOffsetStepper })
        setHelp (*c, "Shift the detected sample start. Negative values keep pre-hit audio; positive values trim later.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &tailLabel, &slotButton })
        setHelp (*c, "Choose which slot receives the END, Fade Out, and Curve settings.");
    setHelp (tailModeButton, "Switch this slot between automatic and manually clamped tail end.");
    setHelp (endStepper, "Set the manual end position for the selected slot, measured from zero onset.");
    setHelp (noiseLabel, "Choose automatic per-slot noise analysis or one shared manual threshold for every slot.");
    setHelp (noiseModeButton, "Click to switch between automatic per-slot noise analysis and a shared manual threshold.");
    setHelp (noiseStepper, "Set the shared manual noise-floor threshold. This field is disabled while AUTO is selected.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &endThresholdLabel, &endThresholdStepper })
        setHelp (*c, "Set how far above the noise floor AUTO END must fall before the tail is considered finished.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &endPadLabel, &endPadStepper })
        setHelp (*c, "Keep this much real source audio after the automatically detected end, up to 1000 ms.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &fadeOutLabel, &fadeOutStepper })
        setHelp (*c, "Set the fade-out time applied to the end of newly processed samples.");
    for (juce::Component* c : std::initializer_list<juce::Component*> { &curveLabel, &curveButton })
        setHelp (*c, "Click to cycle the fade shape between LINEAR, SMOOTH, and EXPONENTIAL.");
    setHelp (okButton, "Save the current settings and close this window without rebuilding existing samples.");
    setHelp (cancelButton, "Restore the settings that were active before this window opened.");
    setHelp (reloadButton, "Reload source files and rebuild current imported samples with these processing settings.");
    setHelp (resetDefaultsButton, "Restore the default Start Offset, Noise Floor, Fade Out, and Curve values.");

    liveMonitorToggle.setToggleState (session.isLiveMonitorEnabled(), juce::dontSendNotification);
    muteOutputToggle.setToggleState (session.isOutputMuted(), juce::dontSendNotification);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &driverLabel, &driverCombo, &panelButton, &liveMonitorToggle, &muteOutputToggle, &outputDeviceLabel, &outputDeviceCombo,
             &outputChannelsLabel, &outputChannelsCombo, &inputDeviceLabel, &inputDeviceCombo, &sampleRateLabel, &sampleRateCombo,
             &bufferLabel, &bufferCombo, &bpmLabel, &bpmStepper, &divisionLabel, &divisionButton, &startOffsetLabel, &startOffsetStepper,
             &tailLabel, &slotButton, &tailModeButton, &endStepper, &noiseLabel, &noiseModeButton, &noiseStepper, &endThresholdLabel,
             &endThresholdStepper, &endPadLabel, &endPadStepper, &fadeOutLabel, &fadeOutStepper, &curveLabel, &curveButton,
             &namingTargetCombo, &okButton, &cancelButton, &reloadButton, &resetDefaultsButton })
        addAndMakeVisible (*c);
    for (int i = 0; i < 10; ++i)
    {
        addAndMakeVisible (slotLabels[(size_t) i]);
        addAndMakeVisible (slotCombos[(size_t) i]);
    }

    // The editor starts with the stored raw-file pattern, which matches the RAW FILES entry
    // selected below. The callback can rely on this because the panel owns the editor.
    tokenEditor = std::make_unique<exporting::TokenNamingEditorComponent> (
        opening.namingTemplate, opening.namingLayout,
        [this] (const juce::String& pattern, const juce::String& layoutXml) { onNamingPatternChanged (pattern, layoutXml); });
    setHelp (*tokenEditor, "Drag tokens to build filenames. Reorder or remove tokens; double-click custom text to edit. Preview shows the result.");
    addAndMakeVisible (*tokenEditor);

    // The ids 1 to 4 are used as positions in the pattern array of selectNamingTarget and tested
    // in onNamingPatternChanged, so all three places have to change together.
    namingTargetCombo.addItem ("RAW FILES", 1);
    namingTargetCombo.addItem ("MIX FILES", 2);
    namingTargetCombo.addItem ("DKI NAME", 3);
    namingTargetCombo.addItem ("DKM NAME", 4);
    namingTargetCombo.setSelectedId (1, juce::dontSendNotification);

    // Change handlers.
    liveMonitorToggle.onClick = [this] {
        // refreshing is true while code fills the controls. Handlers test it so that a value just
        // read from the session is not written back as a user choice.
        if (! refreshing)
            session.setLiveMonitorEnabled (liveMonitorToggle.getToggleState());
    };
    muteOutputToggle.onClick = [this] {
        if (! refreshing)
            session.setOutputMuted (muteOutputToggle.getToggleState());
    };
    driverCombo.onChange = [this] { onDriverChanged(); };
    panelButton.onClick = [this] { onPanelButton(); };
    outputDeviceCombo.onChange = [this] { onDeviceChanged (false); };
    inputDeviceCombo.onChange = [this] { onDeviceChanged (true); };
    outputChannelsCombo.onChange = [this] { onOutputChannelsChanged(); };
    // The index is captured by value, since the loop variable is gone when the handler runs.
    for (int i = 0; i < 10; ++i)
        slotCombos[(size_t) i].onChange = [this, i] { onSlotInputChanged (i); };
    sampleRateCombo.onChange = [this] { onSampleRateChanged(); };
    bufferCombo.onChange = [this] { onBufferChanged(); };

    // The tempo is held to 40 to 300 here, and revertSettings applies the same range when it
    // restores the old one.
    bpmStepper.onValueChange = [this] (int v) {
        if (! refreshing)
            session.setPreviewBpm (juce::jlimit (40, 300, v));
    };
    divisionButton.onClick = [this] {
        if (refreshing)
            return;
        // The button shows the division the session returns, not the one that was asked for, so
        // the text follows what is in effect.
        const int division = session.setPreviewDivision (session.getPreviewDivision() == 32 ? 16 : 32);
        divisionButton.setButtonText (division == 32 ? "1/32" : "1/16");
    };
    startOffsetStepper.onValueChange = [this] (int v) {
        if (refreshing)
            return;
        // A processing value can make a rebuild necessary, so this handler and the tail, noise and
        // fade handlers below end with refreshReloadState, which decides whether RELOAD AND APPLY
        // can be clicked.
        session.setSampleStartOffsetMs (juce::jlimit (-50, 20, v));
        refreshReloadState();
    };
    slotButton.onClick = [this] {
        if (refreshing)
            return;
        // The slots are cycled, so SL10 (index 9) is followed by SL1: (9 + 1) % 10 is 0. The tail
        // controls show one slot at a time and must be reread after the step.
        selectedSlot = (selectedSlot + 1) % 10;
        refreshTailControls();
        refreshReloadState();
    };
    tailModeButton.onClick = [this] {
        if (refreshing)
            return;
        cycleTailMode();
        refreshTailControls();
        refreshReloadState();
    };
    endStepper.onValueChange = [this] (int v) {
        if (refreshing)
            return;
        // Manual from now on; a longer fade-out is shortened to the end.
        session.setSlotTailEndMs (selectedSlot, v);
        session.setSlotTailManual (selectedSlot, true);
        refreshTailControls();
        refreshReloadState();
    };
    noiseModeButton.onClick = [this] {
        if (refreshing)
            return;
        // The session's setter also resets the capture state.
        session.setManualNoiseFloorEnabled (! session.isManualNoiseFloorEnabled());
        // Both refreshes are needed after the switch: the first changes the AUTO or MANUAL text,
        // the second enables or disables the threshold field.
        refreshTailControls();
        refreshReloadState();
    };
    noiseStepper.onValueChange = [this] (int v) {
        if (refreshing)
            return;
        // The stepper counts in tenths of a decibel to stay with whole numbers: -605 becomes -60.5
        // dB. The result is held between -96 and -10 dB.
        session.setManualNoiseFloorDb (juce::jlimit (-96.0f, -10.0f, (float) v * 0.1f));
        refreshReloadState();
    };
    endThresholdStepper.onValueChange = [this] (int v) {
        if (refreshing)
            return;
        session.setAutoEndThresholdDb (juce::jlimit (0, 36, v));
        refreshReloadState();
    };
    endPadStepper.onValueChange = [this] (int v) {
        if (refreshing)
            return;
        session.setAutoEndPadMs (juce::jlimit (0, 1000, v));
        refreshReloadState();
    };
    fadeOutStepper.onValueChange = [this] (int v) {
        if (refreshing)
            return;
        session.setSlotFadeOutMs (selectedSlot, v);
        refreshReloadState();
    };
    curveButton.onClick = [this] {
        if (refreshing)
            return;
        const int curve = session.getSlotTailSettings (selectedSlot, false).fadeCurve;
        // The cycle runs 0, 1, 2 and back to 0. A curve outside these numbers also continues at 0,
        // in line with curveOf.
        const int next = curve == 0 ? 1 : (curve == 1 ? 2 : 0);
        session.setSlotFadeCurve (selectedSlot, next);
        refreshTailControls();
        refreshReloadState();
    };
    namingTargetCombo.onChange = [this] { selectNamingTarget(); };
    okButton.onClick = [this] { confirmAndClose(); };
    cancelButton.onClick = [this] { cancelAndClose(); };
    reloadButton.onClick = [this] { confirmReloadAndApply(); };
    resetDefaultsButton.onClick = [this] { resetProcessingDefaults(); };
}

//==============================================================================
// Settings and the rate policy

bool MinimalAudioSettingsComponent::readFollowInterfaceRate() const
{
    // Missing settings or a missing entry count as following the interface. applyAudioDeviceSetup
    // uses the same default, so the list shows the policy that is really applied.
    return host.holderSettings == nullptr || host.holderSettings->getBoolValue ("followInterfaceSampleRate", true);
}

void MinimalAudioSettingsComponent::writeFollowInterfaceRate (bool follow)
{
    // Without holder settings the choice is not stored, and readFollowInterfaceRate goes on
    // answering true.
    if (host.holderSettings != nullptr)
        host.holderSettings->setValue ("followInterfaceSampleRate", follow);
}

juce::String MinimalAudioSettingsComponent::applyWithRatePolicy (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // No device manager gives the same empty text as success, so callers that must tell the two
    // apart test manager() themselves first.
    if (manager() == nullptr)
        return {};
    return applyAudioDeviceSetup (*manager(), host.holderSettings, setup, host.rateQuery);
}

void MinimalAudioSettingsComponent::showAudioError (const juce::String& message)
{
    // Callers pass their result on without testing it; an empty text means success and opens no
    // box.
    if (message.isNotEmpty() && messageBoxes.alert)
        messageBoxes.alert (*this, audioSettingsTitle, message);
}

void MinimalAudioSettingsComponent::handActiveInputsToSession()
{
    // The session is told what the device really has open, which can be less than the setup asked
    // for. This has to follow each change of the device setup.
    if (auto* m = manager())
        session.setActiveInputChannels (getActiveInputChannels (*m));
}

void MinimalAudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The device may have changed outside this panel, so the session gets the new inputs first and
    // the lists are then reread from the device.
    handActiveInputsToSession();
    refreshAllControls();
}

//==============================================================================
// Lists

juce::AudioIODeviceType* MinimalAudioSettingsComponent::getDeviceType()
{
    auto* m = manager();
    if (m == nullptr)
        return nullptr;
    auto* type = m->getCurrentDeviceTypeObject();
    if (type == nullptr)
    {
        const auto& types = m->getAvailableDeviceTypes();
        if (types.isEmpty())
            return nullptr;
        // A manager without a current type gets its first available one, so the lists have
        // something to read from. Passing false keeps this from being recorded as the user's own
        // choice.
        m->setCurrentAudioDeviceType (types.getFirst()->getTypeName(), false);
        type = m->getCurrentDeviceTypeObject();
    }
    // JUCE expects a scan before the device names of a type are read. Scanning on each call also
    // brings in devices connected since the last refresh.
    if (type != nullptr)
        type->scanForDevices();
    return type;
}

void MinimalAudioSettingsComponent::refreshAllControls()
{
    // The guard puts back the value it found, not false, so the nested guards in the functions
    // called below do not end the protection early.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    // This comes first because it may choose a device type and rescans it; the lists below are
    // read from the result.
    auto* type = getDeviceType();
    auto* m = manager();

    driverCombo.clear (juce::dontSendNotification);
    deviceTypeNames.clear();
    if (m != nullptr)
        for (auto* t : m->getAvailableDeviceTypes())
        {
            // Names are stored even when empty, so that an item id stays the position plus one.
            // With the names "" and "B", B gets id 2 and onDriverChanged finds it at index 1.
            deviceTypeNames.add (t->getTypeName());
            if (t->getTypeName().isNotEmpty())
                driverCombo.addItem (t->getTypeName(), deviceTypeNames.size());
        }
    if (type != nullptr)
    {
        const int index = deviceTypeNames.indexOf (type->getTypeName());
        if (index >= 0)
            driverCombo.setSelectedId (index + 1, juce::dontSendNotification);
    }
    driverCombo.setEnabled (! deviceTypeNames.isEmpty());

    auto* device = m != nullptr ? m->getCurrentAudioDevice() : nullptr;
    panelButton.setEnabled (device != nullptr && device->hasControlPanel());
    // A type without separate inputs and outputs uses one device for both directions, so the
    // output list then picks the whole device and its caption says so.
    outputDeviceLabel.setText (type == nullptr || type->hasSeparateInputsAndOutputs() ? "OUTPUT DEVICE" : "AUDIO DEVICE",
                               juce::dontSendNotification);

    fillDeviceList (outputDeviceCombo, type, false);
    fillDeviceList (inputDeviceCombo, type, true);
    fillOutputChannelList();
    rebuildInputChannelMenus();
    fillSampleRateList();
    fillBufferSizeList();
    setPlaybackAndTrimControls();
}

// Item ids are positions in the type's name list plus one. With no type or no usable name the list
// shows a single disabled entry, so it does not look selectable.
void MinimalAudioSettingsComponent::fillDeviceList (juce::ComboBox& list, juce::AudioIODeviceType* type, bool inputs)
{
    list.clear (juce::dontSendNotification);
    auto systemDefault = [&list] {
        list.addItem ("System Default", 1);
        list.setSelectedId (1, juce::dontSendNotification);
        list.setEnabled (false);
    };
    if (type == nullptr)
    {
        systemDefault();
        return;
    }
    const auto names = type->getDeviceNames (inputs);
    bool any = false;
    // Empty names get no item but still use up their position, which keeps the ids usable as
    // indexes: in "", "B" the item B has id 2.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
        {
            list.addItem (names[i], i + 1);
            any = true;
        }
    if (! any)
    {
        systemDefault();
        return;
    }
    // When one device serves both directions the input list just mirrors it and is disabled; the
    // choice is made in the output list.
    list.setEnabled (! inputs || type->hasSeparateInputsAndOutputs());
    // A non-null type came from getDeviceType, which needs a manager to return one, so the manager
    // is not tested again here.
    const auto setup = manager()->getAudioDeviceSetup();
    const int index = names.indexOf (inputs ? setup.inputDeviceName : setup.outputDeviceName);
    // A setup name that is empty or no longer listed falls back to id 1, the place of the first
    // device. This changes the display and does not touch the setup.
    list.setSelectedId (index >= 0 && names[index].isNotEmpty() ? index + 1 : 1, juce::dontSendNotification);
}

void MinimalAudioSettingsComponent::fillOutputChannelList()
{
    auto& list = outputChannelsCombo;
    list.clear (juce::dontSendNotification);
    auto* device = manager() != nullptr ? manager()->getCurrentAudioDevice() : nullptr;
    const auto names = device != nullptr ? device->getOutputChannelNames() : juce::StringArray();
    if (names.isEmpty())
    {
        // Without an open device there are no channels to name, so a disabled entry with id 1
        // stands for the default outputs.
        list.addItem ("Default Output", 1);
        list.setSelectedId (1, juce::dontSendNotification);
        list.setEnabled (false);
        return;
    }
    const int n = names.size();
    // The argument counts from 1 as in the shown text, hence the i - 1. A blank channel name is
    // replaced by its number.
    auto label = [&names] (int i) {
        const auto t = names[i - 1].trim();
        return t.isNotEmpty() ? t : "Output " + juce::String (i);
    };
    // Mono ids start at 3000 and stereo ids at 4000, each plus the channel counted from 0. Output
    // 3 alone is 2999 + 3 = 3002, and onOutputChannelsChanged subtracts 3000 to get channel 2.
    for (int i = 1; i <= n; ++i)
        list.addItem ("Mono " + juce::String (i) + ": " + label (i), 2999 + i);
    // Neighbouring outputs are offered as pairs, overlapping ones included: four outputs give 1-2,
    // 2-3 and 3-4 with the ids 4000 to 4002.
    if (n > 1)
        for (int i = 1; i < n; ++i)
            list.addItem ("Stereo " + juce::String (i) + "-" + juce::String (i + 1) + ": " + label (i) + " / " + label (i + 1), 3999 + i);

    const auto active = device->getActiveOutputChannels();
    int id = 1;
    const int c = active.findNextSetBit (0);
    // An exact pair is shown as stereo: channels 2 and 3 give 4002. Any other set is shown by its
    // lowest channel alone, so 0, 1 and 2 together give 3000.
    if (c >= 0)
        id = (active[c + 1] && active.getHighestBit() == c + 1) ? 4000 + c : 3000 + c;
    // With no active output the id is still 1, which this list does not contain; the first mono
    // output is shown instead.
    if (list.indexOfItemId (id) < 0)
        id = 3000;
    list.setSelectedId (id, juce::dontSendNotification);
    list.setEnabled (true);
}

// No input is 1, mono is 1000 and stereo 2000 plus the channel counted from 0: channel 4 gives
// 1004 or 2004. rebuildInputChannelMenus creates the same ids and onSlotInputChanged decodes them,
// so the three must agree.
int MinimalAudioSettingsComponent::routeItemId (const PendingRoute& route)
{
    if (route.channel < 0)
        return 1;
    return route.channel + (route.stereo ? 2000 : 1000);
}

// Channels are counted from 0 inside and from 1 in the text: a stereo route from channel 2 reads
// "Unavailable: Stereo 3-4".
juce::String MinimalAudioSettingsComponent::describeUnavailableRoute (int channel, bool stereo)
{
    juce::String text ("Unavailable: ");
    text << (stereo ? "Stereo " : "Mono ") << (channel + 1);
    if (stereo)
        text << "-" << (channel + 2);
    return text;
}

// Fills the ten slot menus from the open device and selects each slot's waiting route. It is also
// called from resized, because the menu items are built for one panel scale and cannot be reused
// at another.
void MinimalAudioSettingsComponent::rebuildInputChannelMenus()
{
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    for (auto& combo : slotCombos)
        combo.clear (juce::dontSendNotification);
    // The scale is stored before the early return below, so that resized does not rebuild again
    // and again while no input device is open.
    inputMenuScale = getPanelScale();

    auto* m = manager();
    auto* device = m != nullptr ? m->getCurrentAudioDevice() : nullptr;
    const auto names = device != nullptr ? device->getInputChannelNames() : juce::StringArray();
    const bool namedInput = m != nullptr && m->getAudioDeviceSetup().inputDeviceName.isNotEmpty();
    // A device opened for output alone has no input name in the setup. It then counts as having no
    // inputs, even if it reports input channel names.
    if (device == nullptr || ! namedInput || names.isEmpty() || device->getInputChannelNames().size() < 1)
    {
        showUnavailableInputMenus();
        return;
    }

    const int n = names.size();
    auto label = [&names] (int i) {
        const auto t = names[i - 1].trim();
        return t.isNotEmpty() ? t : "Input " + juce::String (i);
    };
    // The items receive a function and not a number, so a meter can ask for the level at the
    // moment it needs it.
    auto levels = [this] (int channel) { return session.getInputLevelDb (channel); };
    for (int s = 0; s < 10; ++s)
    {
        auto& combo = slotCombos[(size_t) s];
        combo.setEnabled (true);
        // Items go into the root menu directly because ComboBox::addItem takes a text and an id
        // but no custom component to draw the meter.
        auto* menu = combo.getRootMenu();
        const auto colour = ui::slotColour (s);
        auto add = [&] (const juce::String& text, int id, int first, int second) {
            juce::PopupMenu::Item item (text);
            item.itemID = id;
            // The item holds its component through a reference-counted pointer, so the new object
            // needs no delete here. A channel of -1 means that there is no such channel to meter.
            item.customComponent = new InputChannelPopupItem (text, levels, first, second, inputMenuScale, colour);
            menu->addItem (std::move (item));
        };
        add ("None", 1, -1, -1);
        // Adding 999 to a number counted from 1 gives 1000 plus the channel counted from 0: input
        // 1 becomes id 1000 and channel 0. The stereo ids below work the same way from 2000.
        for (int i = 1; i <= n; ++i)
            add ("Mono " + juce::String (i) + ": " + label (i), 999 + i, i - 1, -1);
        if (n > 1)
            for (int i = 1; i < n; ++i)
                add ("Stereo " + juce::String (i) + "-" + juce::String (i + 1) + ": " + label (i) + " / " + label (i + 1), 1999 + i, i - 1, i);

        const auto& route = pendingRoutes[(size_t) s];
        const int id = routeItemId (route);
        combo.setSelectedId (id, juce::dontSendNotification);
        // An id the menu lacks cannot be selected. A slot on mono input 9 of an eight-input device
        // takes this path: it gets a disabled entry, so the stored route stays visible without
        // being offered as a choice.
        if (combo.getSelectedId() != id)
        {
            combo.addItem (describeUnavailableRoute (route.channel, route.stereo), id);
            combo.setItemEnabled (id, false);
            // The first attempt found no item and left the text blank, so the selection is
            // repeated now that the entry exists.
            combo.setSelectedId (id, juce::dontSendNotification);
        }
    }
}

void MinimalAudioSettingsComponent::showUnavailableInputMenus()
{
    // The menus were already cleared by the caller. Each slot still shows its route, but as a
    // disabled entry in a disabled list, and pendingRoutes is left alone, so the route is back
    // once the device is.
    for (int s = 0; s < 10; ++s)
    {
        auto& combo = slotCombos[(size_t) s];
        const auto& route = pendingRoutes[(size_t) s];
        combo.addItem ("None", 1);
        const int id = routeItemId (route);
        if (route.channel >= 0)
        {
            combo.addItem (describeUnavailableRoute (route.channel, route.stereo), id);
            combo.setItemEnabled (id, false);
        }
        // For a slot without an input the id is 1, the None entry added above, so there is an item
        // to select in either case.
        combo.setSelectedId (id, juce::dontSendNotification);
        combo.setEnabled (false);
    }
}

void MinimalAudioSettingsComponent::fillSampleRateList()
{
    auto& list = sampleRateCombo;
    list.clear (juce::dontSendNotification);
    // Id 1 is the follow entry, while the other items use the rate in Hz as their id.
    // onSampleRateChanged can therefore use the id directly as the rate.
    list.addItem ("FOLLOW INTERFACE", 1);
    const bool following = readFollowInterfaceRate();
    auto* device = manager() != nullptr ? manager()->getCurrentAudioDevice() : nullptr;
    if (device == nullptr)
    {
        list.setText (following ? "AUTO - unavailable" : "Unavailable", juce::dontSendNotification);
        list.setEnabled (false);
        return;
    }
    for (double rate : device->getAvailableSampleRates())
    {
        // Rates that round to the same whole number share one entry, and a rate of 0 is left out
        // because a combo box reserves id 0 for no selection.
        const int r = juce::roundToInt (rate);
        if (r > 0 && list.indexOfItemId (r) < 0)
            list.addItem (juce::String (r) + " Hz", r);
    }
    const int current = juce::roundToInt (device->getCurrentSampleRate());
    if (following)
    {
        list.setSelectedId (1, juce::dontSendNotification);
        // The follow entry is replaced in the display by the rate in use: 44100 shows as "AUTO
        // 44.1 kHz". The text is set after the selection, which would otherwise overwrite it.
        list.setText ("AUTO " + juce::String ((double) current / 1000.0, 1) + " kHz", juce::dontSendNotification);
    }
    else
    {
        list.setSelectedId (current, juce::dontSendNotification);
        // The text is set separately, so the current rate is shown even when the device does not
        // list it.
        list.setText (juce::String (current) + " Hz", juce::dontSendNotification);
    }
    list.setEnabled (true);
}

void MinimalAudioSettingsComponent::fillBufferSizeList()
{
    auto& list = bufferCombo;
    list.clear (juce::dontSendNotification);
    auto* device = manager() != nullptr ? manager()->getCurrentAudioDevice() : nullptr;
    if (device == nullptr)
    {
        list.setEnabled (false);
        return;
    }
    // The size itself is the item id. getSelectableBufferSizes leaves out sizes below 1, which
    // could not serve as ids, and adds the current size, so the selection below finds its item.
    for (int size : getSelectableBufferSizes (device))
        list.addItem (juce::String (size) + " Samples", size);
    list.setSelectedId (device->getCurrentBufferSizeSamples(), juce::dontSendNotification);
    list.setEnabled (true);
}

//==============================================================================
// Applying

void MinimalAudioSettingsComponent::selectRoutedInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup) const
{
    auto* device = manager() != nullptr ? manager()->getCurrentAudioDevice() : nullptr;
    // Without an open device the real input count is unknown, so routes up to channel 31 are
    // accepted.
    const int count = device != nullptr ? device->getInputChannelNames().size() : 32;
    int top = -1;
    for (const auto& route : pendingRoutes)
    {
        if (route.channel < 0)
            continue;
        const int last = route.stereo ? route.channel + 1 : route.channel;
        // A route is skipped as a whole when its last channel lies beyond the device. With eight
        // inputs, mono 2 and stereo from 5 give top 6 and open 0 to 6; stereo from 7 would need
        // channel 8 and does not count.
        if (last < count)
            top = juce::jmax (top, last);
    }
    // Old bits are removed first, since setRange adds to the set. When no route counts the set
    // stays empty and no input is opened.
    setup.inputChannels.clear();
    if (top >= 0)
        setup.inputChannels.setRange (0, top + 1, true);
    // With the default flag on, the device manager would ignore the set and choose its own inputs.
    setup.useDefaultInputChannels = false;
}

void MinimalAudioSettingsComponent::selectAllDeviceInputs (juce::AudioDeviceManager::AudioDeviceSetup& setup) const
{
    auto* device = manager() != nullptr ? manager()->getCurrentAudioDevice() : nullptr;
    // Without an open device, an input name or any input channel the setup is left as it came, so
    // the caller applies it unchanged.
    if (device == nullptr || setup.inputDeviceName.isEmpty())
        return;
    const int count = device->getInputChannelNames().size();
    if (count < 1)
        return;
    setup.inputChannels.clear();
    // Up to 32 inputs are opened, from the first one on: a device with 40 gets channels 0 to 31.
    setup.inputChannels.setRange (0, juce::jmin (count, 32), true);
    setup.useDefaultInputChannels = false;
}

void MinimalAudioSettingsComponent::applyAllDeviceInputs()
{
    if (auto* m = manager())
    {
        auto setup = m->getAudioDeviceSetup();
        selectAllDeviceInputs (setup);
        const auto error = applyWithRatePolicy (setup);
        // The session is updated even after an error, because a refused setup may also have
        // changed what is open. The box comes afterwards.
        handActiveInputsToSession();
        showAudioError (error);
    }
    // This stands outside the manager test so that a panel without a device manager still gets its
    // placeholder entries.
    refreshAllControls();
}

bool MinimalAudioSettingsComponent::applyDeviceSetup (juce::AudioDeviceManager::AudioDeviceSetup setup)
{
    auto* m = manager();
    if (m == nullptr)
        return false;
    // The state to go back to is read before anything is applied; after a failure the manager can
    // no longer supply it.
    const auto before = m->getAudioDeviceSetup();
    const bool wasOpen = m->getCurrentAudioDevice() != nullptr;
    auto error = applyWithRatePolicy (setup);
    if (error.isEmpty())
    {
        // The second pass is needed because the input count of a newly chosen device is known just
        // after it has opened. It starts from the setup the manager settled on, not from the one
        // requested.
        auto all = m->getAudioDeviceSetup();
        selectAllDeviceInputs (all);
        error = applyWithRatePolicy (all);
    }
    // A refused choice leaves the device manager with no device at all: the device that ran before comes back.
    if (error.isNotEmpty() && wasOpen && m->getCurrentAudioDevice() == nullptr)
    {
        // The old setup goes to the manager directly, without the rate check, so the check cannot
        // keep the device from coming back.
        const auto second = m->setAudioDeviceSetup (before, true);
        // Both reasons go into one message, so the user sees why the choice failed and that the
        // old device did not return either.
        if (second.isNotEmpty())
            error << "\nPrevious device: " << second;
    }
    handActiveInputsToSession();
    showAudioError (error);
    refreshAllControls();
    // The result tells whether the requested setup was applied. It is false even when the previous
    // device was brought back, and onSampleRateChanged uses this to restore the rate policy.
    return error.isEmpty();
}

void MinimalAudioSettingsComponent::onDriverChanged()
{
    if (refreshing || manager() == nullptr)
        return;
    const int k = driverCombo.getSelectedId();
    // The id is a position plus one, so valid ids run from 1 to the number of names; 0 means that
    // nothing is selected.
    if (! juce::isPositiveAndNotGreaterThan (k, deviceTypeNames.size()))
        return;
    const auto name = deviceTypeNames[k - 1];
    auto& m = *manager();
    if (name == m.getCurrentAudioDeviceType())
        return;

    // Type and setup are read before the switch, because a setup does not contain its driver type
    // and both are needed to go back.
    const auto previousType = m.getCurrentAudioDeviceType();
    const auto previousSetup = m.getAudioDeviceSetup();
    // The request names the driver type and no devices, since device names of the old driver would
    // mean nothing to the new one.
    juce::XmlElement request ("DEVICESETUP");
    request.setAttribute ("deviceType", name);
    auto error = openAudioDevice (m, request, false, readFollowInterfaceRate(), host.rateQuery);
    if (error.isNotEmpty())
    {
        // Going back needs the driver type along with the setup, so the old state is put into a
        // DEVICESETUP element and opened the same way as the new one was.
        auto previous = createDeviceSetupXml (previousType, previousSetup);
        const auto second = openAudioDevice (m, *previous, true, readFollowInterfaceRate(), host.rateQuery);
        if (second.isNotEmpty())
            error << "\nPrevious device: " << second;
        showAudioError (error);
    }
    updateProcessorInputChannels (session, m);
    refreshAllControls();
}

void MinimalAudioSettingsComponent::onDeviceChanged (bool input)
{
    if (refreshing || manager() == nullptr)
        return;
    auto* type = manager()->getCurrentDeviceTypeObject();
    if (type == nullptr)
        return;
    auto setup = manager()->getAudioDeviceSetup();
    // The device is taken from the displayed text, so it is the name the type itself reported when
    // the list was filled.
    const auto name = (input ? inputDeviceCombo : outputDeviceCombo).getText();
    if (input)
    {
        setup.inputDeviceName = name;
        selectRoutedInputs (setup);
    }
    else
    {
        setup.outputDeviceName = name;
        // The old channel selection belonged to another device, so a new output device starts with
        // its default channels.
        setup.useDefaultOutputChannels = true;
        // For a type with one device for both directions the input name must follow the output
        // name; two different names would ask for a combination the type does not offer.
        if (! type->hasSeparateInputsAndOutputs())
        {
            setup.inputDeviceName = name;
            selectRoutedInputs (setup);
        }
    }
    applyDeviceSetup (setup);
}

void MinimalAudioSettingsComponent::onOutputChannelsChanged()
{
    if (refreshing || manager() == nullptr)
        return;
    const int id = outputChannelsCombo.getSelectedId();
    auto setup = manager()->getAudioDeviceSetup();
    // The old selection is cleared first, so the new one replaces it. Id 1 leaves the set empty
    // and turns the default outputs on.
    setup.outputChannels.clear();
    setup.useDefaultOutputChannels = id == 1;
    // Stereo is tested first because its ids are also above 3000. Id 4002 opens channels 2 and 3,
    // id 3002 channel 2 alone.
    if (id >= 4000)
        setup.outputChannels.setRange (id - 4000, 2, true);
    else if (id >= 3000)
        setup.outputChannels.setBit (id - 3000);
    applyDeviceSetup (setup);
}

void MinimalAudioSettingsComponent::onSlotInputChanged (int slot)
{
    if (refreshing)
        return;
    const int id = slotCombos[(size_t) slot].getSelectedId();
    // Id 0 means that no item is selected, which is no choice and must not clear the route.
    if (id == 0)
        return;
    // The mark limits commitSettings to the slots the user touched, so the others are not written
    // to the session at all.
    routeChanged[(size_t) slot] = true;
    auto& route = pendingRoutes[(size_t) slot];
    if (id == 1)
        route = { -1, false };
    else if (id >= 2000)
        route = { id - 2000, true };
    else if (id >= 1000)
        route = { id - 1000, false };
    // The session keeps its old route until OK. The device is reapplied with its inputs open, and
    // the menus are rebuilt from pendingRoutes.
    applyAllDeviceInputs();
}

void MinimalAudioSettingsComponent::onSampleRateChanged()
{
    if (refreshing || manager() == nullptr)
        return;
    const int id = sampleRateCombo.getSelectedId();
    if (id <= 0)
        return;
    const bool wasFollowing = readFollowInterfaceRate();
    // The policy has to be written before the setup is applied, because applyAudioDeviceSetup
    // reads it to decide whether the rate check runs. A manually chosen rate would otherwise still
    // be checked against the interface.
    writeFollowInterfaceRate (id == 1);
    auto setup = manager()->getAudioDeviceSetup();
    // For the follow entry the setup keeps its present rate; id 1 is not a rate.
    if (id != 1)
        setup.sampleRate = (double) id;
    // A failed choice must not leave the new policy behind. applyDeviceSetup has already refreshed
    // the list under that policy, which is why it is refreshed once more below.
    if (! applyDeviceSetup (setup))
        writeFollowInterfaceRate (wasFollowing);
    refreshAllControls();
}

void MinimalAudioSettingsComponent::onBufferChanged()
{
    if (refreshing || manager() == nullptr)
        return;
    const int id = bufferCombo.getSelectedId();
    if (id <= 0)
        return;
    auto setup = manager()->getAudioDeviceSetup();
    // The item id is the buffer size in samples, as set in fillBufferSizeList.
    setup.bufferSize = id;
    applyDeviceSetup (setup);
}

void MinimalAudioSettingsComponent::onPanelButton()
{
    auto* device = manager() != nullptr ? manager()->getCurrentAudioDevice() : nullptr;
    if (device != nullptr && device->hasControlPanel())
        device->showControlPanel();
    // Settings such as rate or buffer size can be changed in the driver's own panel, so the lists
    // are read again.
    refreshAllControls();
}

// The device comes first and the slots second: if the device refuses, the function returns false
// before any slot has changed, and confirmAndClose keeps the panel open.
bool MinimalAudioSettingsComponent::commitSettings()
{
    if (auto* m = manager())
    {
        auto setup = m->getAudioDeviceSetup();
        // This ends the state in which all inputs are open; from here on the device has just the
        // range the routes need.
        selectRoutedInputs (setup);
        const auto error = applyWithRatePolicy (setup);
        if (error.isNotEmpty())
        {
            showAudioError (error);
            return false;
        }
    }
    for (int s = 0; s < 10; ++s)
    {
        if (! routeChanged[(size_t) s])
            continue;
        const auto status = session.getSlotStatus (s);
        // The value has the same form as the stored routes, -1 and not stereo for no input, so
        // that the comparison below does not report a difference that has no meaning.
        const PendingRoute current { status.inputChannel, status.inputChannel >= 0 && status.stereo };
        const auto& route = pendingRoutes[(size_t) s];
        // The session limits the channel, stores a stereo pair on 31 as 30 and, on a change, forgets the
        // slot's noise floor, re-resolves the lead slot and resets the capture state.
        if (! (route == current))
            session.setSlotInputChannel (s, route.channel, route.stereo && route.channel >= 0);
    }
    // The setup applied above may have closed inputs, so the session needs the reduced set before
    // the panel closes.
    handActiveInputsToSession();
    return true;
}

// Writes the opening snapshot back in an order that matters in several places. The slot routes
// need no step here, since they reach the session through commitSettings alone. Stored values are
// limited to their ranges again on the way.
void MinimalAudioSettingsComponent::revertSettings()
{
    const auto& o = opening;
    session.setOutputMuted (o.outputMuted);
    session.setLiveMonitorEnabled (o.liveMonitor);
    session.setPreviewBpm (juce::jlimit (40, 300, o.bpm));
    session.setPreviewDivision (o.division == 32 ? 32 : 16);
    session.setSampleStartOffsetMs (juce::jlimit (-50, 20, o.startOffsetMs));

    // The common fade values go in before the loop, so that the slots' own values are the last
    // ones written.
    session.setSampleFadeOutMs (juce::jlimit (10, 5000, o.fadeOutMs));
    session.setSampleFadeCurve (curveOf (o.fadeCurve));
    for (int s = 0; s < 10; ++s)
    {
        const auto& t = o.tails[(size_t) s];
        // Manual off first so that the end and fade go in without clamping each other, then the flag.
        session.setSlotTailManual (s, false);
        session.setSlotTailEndMs (s, juce::jlimit (20, 5000, t.tailEndMs));
        // A manual end also limits the fade: with an end of 300 ms and a fade of 500 ms the fade
        // is restored as 300. With an automatic end the limit is 5000 ms.
        const int fadeLimit = t.tailManual ? juce::jmin (juce::jlimit (20, 5000, t.tailEndMs), 5000) : 5000;
        session.setSlotFadeOutMs (s, juce::jlimit (10, juce::jmax (fadeLimit, 10), t.fadeOutMs));
        session.setSlotTailManual (s, t.tailManual);
        session.setSlotFadeCurve (s, curveOf (t.fadeCurve));
    }

    session.setManualNoiseFloorDb (juce::jlimit (-96.0f, -10.0f, o.manualNoiseFloorDb));
    session.setManualNoiseFloorEnabled (o.manualNoiseFloor); // resets the capture state
    session.setAutoEndThresholdDb (juce::jlimit (0, 36, o.endThresholdDb));
    session.setAutoEndPadMs (juce::jlimit (0, 1000, o.endPadMs));

    // The naming editor saves while the user edits, so the stored pattern, layout and export
    // options have to be overwritten with the old ones.
    saveExportNaming (o.namingTemplate, o.namingLayout);
    saveExportOptions (o.exportOptions);

    if (host.unmuteHolderInput)
        host.unmuteHolderInput();
    // The policy must be back before the device is reapplied below, because applyWithRatePolicy
    // reads it from the settings.
    writeFollowInterfaceRate (o.followInterfaceRate);

    if (auto* m = manager())
    {
        juce::String error;
        // A setup does not say which driver it belongs to. If the driver was changed, the old type
        // has to be opened together with the setup; otherwise applying the setup is enough.
        if (m->getCurrentAudioDeviceType() != o.typeName)
        {
            auto xml = createDeviceSetupXml (o.typeName, o.setup);
            error = openAudioDevice (*m, *xml, true, o.followInterfaceRate, host.rateQuery);
        }
        else
            error = applyWithRatePolicy (o.setup);
        handActiveInputsToSession();
        showAudioError (error);
    }
    // The state is saved after the device has been restored, so that the old choice is what gets
    // stored.
    if (host.saveDeviceState)
        host.saveDeviceState();
}

void MinimalAudioSettingsComponent::closeWith (bool accepted)
{
    // The flag is set before the callback runs, so a further OK, CANCEL or Escape arriving during
    // it finds the panel closed and does nothing.
    closedFlag = true;
    if (closed)
        closed (accepted);
}

void MinimalAudioSettingsComponent::confirmAndClose()
{
    // commitSettings runs just while the panel is open, and a refused device leaves the panel open
    // with all choices kept, so the user can correct them.
    if (closedFlag || ! commitSettings())
        return;
    // Saving comes after the commit, because the state to store is the device with its inputs
    // narrowed to the routes.
    if (host.saveDeviceState)
        host.saveDeviceState();
    closeWith (true);
}

void MinimalAudioSettingsComponent::cancelAndClose()
{
    if (closedFlag)
        return;
    revertSettings();
    closeWith (false);
}

//==============================================================================
// Playback and processing

void MinimalAudioSettingsComponent::setPlaybackAndTrimControls()
{
    // The setters below run under the guard, so a control that reports its new value does not
    // write it back to the session.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    liveMonitorToggle.setToggleState (session.isLiveMonitorEnabled(), juce::dontSendNotification);
    muteOutputToggle.setToggleState (session.isOutputMuted(), juce::dontSendNotification);
    bpmStepper.setValue (session.getPreviewBpm(), false);
    divisionButton.setButtonText (session.getPreviewDivision() == 32 ? "1/32" : "1/16");
    startOffsetStepper.setValue (session.getSampleStartOffsetMs(), false);
    // The field counts in tenths of a decibel, so -60.5 dB is shown from the value -605; the
    // handler multiplies by 0.1 to get back.
    noiseStepper.setValue (juce::roundToInt (session.getManualNoiseFloorDb() * 10.0f), false);
    endThresholdStepper.setValue (session.getAutoEndThresholdDb (false), false);
    endPadStepper.setValue (session.getAutoEndPadMs (false), false);
    refreshTailControls();
    refreshReloadState();
}

void MinimalAudioSettingsComponent::refreshTailControls()
{
    // Handlers call this function directly, without a guard of their own, so it has to set one.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    noiseModeButton.setButtonText (session.isManualNoiseFloorEnabled() ? "MANUAL" : "AUTO");
    const int s = juce::jlimit (0, 9, selectedSlot);
    const auto tail = session.getSlotTailSettings (s, false);
    slotButton.setButtonText ("SL" + juce::String (s + 1) + " " + session.getSlotStatus (s).name);
    tailModeButton.setButtonText (tail.tailManual ? "MAN" : "AUTO");
    // The limit concerns the display and leaves the stored value alone. Without it a value outside
    // 20 to 5000 ms would lie beyond the range that cycleTailMode and revertSettings use.
    endStepper.setValue (juce::jlimit (20, 5000, tail.tailEndMs), false);
    // In automatic mode the end is shown for information and cannot be edited; the mode button has
    // to switch to manual first.
    endStepper.setEnabled (tail.tailManual);
    fadeOutStepper.setValue (juce::jlimit (10, 5000, tail.fadeOutMs), false);
    const int curve = curveOf (tail.fadeCurve);
    curveButton.setButtonText (curve == 1 ? "SMOOTH" : (curve == 2 ? "EXPONENTIAL" : "LINEAR"));
}

void MinimalAudioSettingsComponent::refreshReloadState()
{
    // The manual threshold has no use in automatic mode, so its field follows the mode.
    noiseStepper.setEnabled (session.isManualNoiseFloorEnabled());
    reloadButton.setEnabled (session.hasPendingProcessingChanges());
}

void MinimalAudioSettingsComponent::cycleTailMode()
{
    const int s = selectedSlot;
    const auto tail = session.getSlotTailSettings (s, false);
    if (tail.tailManual)
    {
        session.setSlotTailManual (s, false);
        return;
    }
    // The stored end is the starting value and is used when the slot has no audio to measure.
    int end = juce::jlimit (20, 5000, tail.tailEndMs);
    const auto cell = session.getCellSnapshot (s, -1, -1);
    if (cell.hasAudio && cell.sampleRate > 0.0)
    {
        // A positive slotEnd takes precedence over the buffer length.
        const int samples = cell.slotEnd > 0 ? cell.slotEnd : cell.audio.getNumSamples();
        // The applied offset is added so that the end counts from the onset and not from the start
        // of the buffer. At 48000 Hz, 24000 samples and an offset of 240 give 24240 * 1000 / 48000
        // = 505 ms. Working in double keeps the multiplication from overflowing an int.
        end = juce::jlimit (20, 5000, juce::roundToInt ((double) (samples + cell.appliedOffsetSamples) * 1000.0 / cell.sampleRate));
    }
    session.setSlotTailEndMs (s, end);
    // Switching on shortens a longer fade-out to the end.
    session.setSlotTailManual (s, true);
}

// Writes the defaults to the session for all ten slots and then shows them. The opening snapshot
// is not touched, so CANCEL still undoes the reset, and samples are not rebuilt before RELOAD AND
// APPLY.
void MinimalAudioSettingsComponent::resetProcessingDefaults()
{
    session.setSampleStartOffsetMs (-5);
    session.setSampleFadeOutMs (150);
    session.setSampleFadeCurve (0);
    for (int s = 0; s < 10; ++s)
    {
        // Manual mode goes off first, so that an old manual end cannot shorten the new fade of 150
        // ms.
        session.setSlotTailManual (s, false);
        session.setSlotTailEndMs (s, 1000);
        session.setSlotFadeOutMs (s, 150);
        session.setSlotFadeCurve (s, 0);
    }
    session.setManualNoiseFloorDb (-60.0f);
    session.setManualNoiseFloorEnabled (false); // resets the capture state
    session.setAutoEndThresholdDb (6);
    session.setAutoEndPadMs (180);

    // The fields are set directly to the values written above, so both places must change
    // together. The noise field takes -600 for -60.0 dB.
    const juce::ScopedValueSetter<bool> guard (refreshing, true);
    startOffsetStepper.setValue (-5, false);
    fadeOutStepper.setValue (150, false);
    noiseStepper.setValue (-600, false);
    endThresholdStepper.setValue (6, false);
    endPadStepper.setValue (180, false);
    refreshTailControls();
    refreshReloadState();
}

void MinimalAudioSettingsComponent::confirmReloadAndApply()
{
    if (! session.hasPendingProcessingChanges() || ! messageBoxes.confirm)
        return;
    // The warning depends on where the samples came from: imported ones are read from their files
    // again and lose punch edits, recorded ones are rebuilt from the captures still held.
    const auto message = session.getCaptureMode() == CaptureMode::imported
                             ? "Source files will be reloaded and every imported sample will be rebuilt. Current punch edits will be replaced."
                             : "Recorded samples will be rebuilt from their retained live captures.";
    // Both the question and the rebuild can finish after the panel has been destroyed. The weak
    // reference then becomes null and the callbacks do nothing.
    juce::WeakReference<MinimalAudioSettingsComponent> weak (this);
    messageBoxes.confirm (*this, "RELOAD AND APPLY", message, [weak] (bool apply) {
        if (! apply || weak == nullptr || ! weak->applyProcessing)
            return;
        // The second callback makes its own test, because the panel can also disappear between the
        // start and the end of the rebuild.
        weak->applyProcessing ([weak] (bool ok, juce::String text) {
            if (weak != nullptr)
                weak->onApplyProcessingFinished (ok, text);
        });
    });
}

void MinimalAudioSettingsComponent::onApplyProcessingFinished (bool ok, const juce::String& message)
{
    // After a failure the snapshot stays as it was, so CANCEL still returns to the values before
    // the change, and the button can offer another attempt.
    if (! ok)
    {
        if (messageBoxes.alert)
            messageBoxes.alert (*this, "SAMPLE SETTINGS", message);
        refreshReloadState();
        return;
    }
    // CANCEL from now on keeps what was applied.
    takeProcessingSnapshot();
    refreshAllControls();
    if (settingsApplied)
        settingsApplied();
    repaint();
}

//==============================================================================
// Naming

void MinimalAudioSettingsComponent::selectNamingTarget()
{
    const int target = namingTargetCombo.getSelectedId();
    // An id outside 1 to 4 would read past the pattern array, and without an editor there is
    // nothing to show.
    if (target < 1 || target > 4 || tokenEditor == nullptr)
        return;
    // The order must match the ids of the target list: id 3, DKI NAME, reads element 2.
    const juce::String patterns[] = { workingOptions.rawTemplate, workingOptions.mixTemplate, workingOptions.dkiTemplate,
                                      workingOptions.dkmTemplate };
    // Only the raw-file pattern keeps a layout.
    tokenEditor->setModeAndPattern (target, patterns[target - 1], target == 1 ? loadExportNamingLayout() : juce::String());
}

void MinimalAudioSettingsComponent::onNamingPatternChanged (const juce::String& pattern, const juce::String& layoutXml)
{
    const int target = namingTargetCombo.getSelectedId();
    // No selection counts as the raw-file target. Its pattern is kept twice, in the export options
    // and with the layout in the naming entry, so both are written.
    if (target <= 1)
    {
        workingOptions.rawTemplate = pattern;
        saveExportNaming (pattern, layoutXml);
    }
    else if (target == 2)
        workingOptions.mixTemplate = pattern;
    else if (target == 3)
        workingOptions.dkiTemplate = pattern;
    else
        workingOptions.dkmTemplate = pattern;
    // Each edit is stored at once, without waiting for OK; revertSettings undoes it by saving the
    // options from the opening.
    saveExportOptions (workingOptions);
}

//==============================================================================
// Keys and mouse

bool MinimalAudioSettingsComponent::keyPressed (const juce::KeyPress& key)
{
    // Returning false passes a key on to the parent component, so shortcuts other than plain
    // Escape go on working while the panel has the focus.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    cancelAndClose();
    return true;
}

// Clicks inside one small rectangle pass through the panel to what lies beneath. The point is
// first divided by the scale, so the hole keeps its place: at scale 2 it covers x from 1282 to
// below 1390 and y from 1100 to below 1136.
bool MinimalAudioSettingsComponent::hitTest (int x, int y)
{
    const float s = getPanelScale();
    const float dx = (float) x / s, dy = (float) y / s;
    return ! (dx >= 641.0f && dx < 695.0f && dy >= 550.0f && dy < 568.0f);
}

//==============================================================================
// Layout and painting

float MinimalAudioSettingsComponent::getPanelScale() const
{
    // The layout is drawn up for a width of 700. A width of 1050 gives 1.5; anything below 700
    // stays at 1 and anything above 1400 at 2, so a narrower panel is cut and not shrunk.
    return juce::jlimit (1.0f, 2.0f, (float) getWidth() / 700.0f);
}

juce::Rectangle<int> MinimalAudioSettingsComponent::getPanelBounds() const
{
    const double s = getPanelScale();
    // Each measure is scaled and rounded by itself, here and in the layout functions, so painting
    // and layout must use the same expressions to meet on the same pixel.
    auto R = [s] (double n) { return roundHalfEven (n * s); };
    // At scale 1 this is 688 by 465 at 6, 75; at scale 2 it is 1376 by 930 at 12, 150.
    return { R (7) - R (1), R (75), R (688), R (465) };
}

juce::Rectangle<int> MinimalAudioSettingsComponent::getContentBounds() const
{
    const double s = getPanelScale();
    auto R = [s] (double n) { return roundHalfEven (n * s); };
    const auto p = getPanelBounds();
    // At scale 1 the content is 672 by 451 at 14, 82. The size does not go below 0.
    return { p.getX() + R (8), p.getY() + R (7), juce::jmax (0, p.getWidth() - 2 * R (8)), juce::jmax (0, p.getHeight() - 2 * R (7)) };
}

void MinimalAudioSettingsComponent::setCaptionFont (juce::Label& label, float height)
{
    const juce::Font font (height, juce::Font::bold);
    // resized calls this for many captions at each size change; an unchanged font is not set
    // again.
    if (label.getFont() != font)
        label.setFont (font);
}

void MinimalAudioSettingsComponent::resized()
{
    const float s = getPanelScale();
    auto R = [s] (double n) { return roundHalfEven (n * (double) s); };

    // The text grows with the scale but stays between 11 and 22: scale 1 gives 11, 1.5 gives 15
    // and 2 gives 20.
    lookAndFeel.setFontHeight (10.0f * s < 11.0f ? 11.0f : juce::jmin (22.0f, 10.0f * s));
    for (auto* stepper : { &bpmStepper, &startOffsetStepper, &endStepper, &noiseStepper, &endThresholdStepper, &endPadStepper, &fadeOutStepper })
        stepper->setFontHeight (10.0f * s);
    // The menu items were built for a certain scale, so they are rebuilt when it changes. The
    // tolerance keeps rounding noise from causing a rebuild.
    if (std::abs (s - inputMenuScale) > 0.001f)
        rebuildInputChannelMenus();

    // The areas are cut off one after the other. At scale 1 the height of 451 loses 15 and 4 for
    // the title, 20 for the buttons and 8 as a gap, which leaves 404 for the two columns.
    auto content = getContentBounds();
    takeTop (content, R (15));
    takeTop (content, R (4));
    auto bottom = takeBottom (content, R (20));
    // Cutting from the right puts OK outermost and CANCEL to its left.
    okButton.setBounds (takeRight (bottom, R (58)));
    takeRight (bottom, R (7));
    cancelButton.setBounds (takeRight (bottom, R (70)));
    takeBottom (content, R (8));
    auto main = content;

    // At scale 1 the left column gets 286 of 672, the gap 6 and the right column 380. On a narrow
    // panel the left column takes no more than half.
    auto left = takeLeft (main, juce::jmin (main.getWidth() / 2, R (286)));
    takeLeft (main, R (6));
    auto right = main;

    // The fixed boxes are cut from the bottom, so the top box takes what is left: 404 - 68 - 6 -
    // 68 - 6 = 256.
    sections.playback = takeBottom (left, R (68));
    takeBottom (left, R (6));
    sections.rateBuffer = takeBottom (left, R (68));
    takeBottom (left, R (6));
    sections.inputsOutputs = left;
    // The trim box is 142 high, as much as the two lower left boxes with their gap, so the edges
    // of both columns line up and the naming box is also 256 high.
    sections.trim = takeBottom (right, R (6) + R (68) + R (68));
    takeBottom (right, R (6));
    sections.naming = right;

    layOutInputsOutputs (sections.inputsOutputs, s);
    layOutTwoRowBox (sections.rateBuffer, s, sampleRateLabel, sampleRateCombo, bufferLabel, bufferCombo);
    layOutTwoRowBox (sections.playback, s, bpmLabel, bpmStepper, divisionLabel, divisionButton);
    layOutTrim (sections.trim, s);
    layOutNaming (sections.naming, s);

    const float captionHeight = 10.0f * s;
    for (auto* l : { &outputDeviceLabel, &inputDeviceLabel, &outputChannelsLabel, &sampleRateLabel, &bufferLabel, &bpmLabel, &divisionLabel,
                     &startOffsetLabel, &tailLabel, &noiseLabel, &endThresholdLabel, &endPadLabel, &fadeOutLabel, &curveLabel })
        setCaptionFont (*l, captionHeight);
    for (auto& l : slotLabels)
        setCaptionFont (l, captionHeight);
}

void MinimalAudioSettingsComponent::layOutInputsOutputs (juce::Rectangle<int> box, float s)
{
    auto R = [s] (double n) { return roundHalfEven (n * (double) s); };
    const int r = R (19), g = R (2), w = R (92);
    // The strip leaves room for the section title that paint draws. It takes at most the inner
    // height, so a low box yields an empty area below it.
    const int strip = juce::jmin (box.getHeight() - 2 * R (7), R (14));
    juce::Rectangle<int> inner (box.getX() + R (7) - R (5), box.getY() + R (7) + strip, box.getWidth() - 2 * R (7),
                                juce::jmax (0, box.getHeight() - 2 * R (7) - strip));

    auto first = takeTop (inner, r);
    // The two toggles share this width. For 267 the first half is 133 and the second 134, so an
    // odd pixel is not lost.
    const int D = inner.getWidth() - R (5);
    liveMonitorToggle.setBounds (inner.getX() + R (7), first.getY(), juce::jmax (D / 2 - R (7), 0), first.getHeight());
    muteOutputToggle.setBounds (inner.getX() + D / 2, first.getY(), D - D / 2, first.getHeight());
    takeTop (inner, g);

    // Each call cuts the next row from inner and returns the part for the control, so the order of
    // the calls below is the order on screen.
    auto captionRow = [&] (juce::Label& caption) {
        auto row = takeTop (inner, r);
        caption.setBounds (takeLeft (row, w));
        takeLeft (row, R (5));
        takeRight (row, R (5));
        takeTop (inner, g);
        return row;
    };
    auto driverRow = captionRow (driverLabel);
    // The button is cut off before the combo box takes the rest of the row.
    panelButton.setBounds (takeRight (driverRow, R (48)));
    takeRight (driverRow, R (3));
    driverCombo.setBounds (driverRow);
    outputDeviceCombo.setBounds (captionRow (outputDeviceLabel));
    outputChannelsCombo.setBounds (captionRow (outputChannelsLabel));
    inputDeviceCombo.setBounds (captionRow (inputDeviceLabel));

    auto grid = inner;
    // With a width of 272 each column gets (272 - 8) / 2 = 132. The five rows of 21 need 105 of
    // the 123 left at scale 1.
    auto leftColumn = takeLeft (grid, juce::jmin (inner.getWidth(), (inner.getWidth() - R (8)) / 2));
    takeLeft (grid, R (8));
    auto rightColumn = grid;
    for (int k = 0; k < 5; ++k)
    {
        auto rowOf = [&] (juce::Rectangle<int>& column, int slot) {
            auto row = takeTop (column, r);
            slotLabels[(size_t) slot].setBounds (takeLeft (row, R (28)));
            takeLeft (row, R (3));
            takeRight (row, R (6));
            slotCombos[(size_t) slot].setBounds (row);
            takeTop (column, g);
        };
        // SL1 to SL5 go down the left column and SL6 to SL10 down the right one, two slots per
        // pass.
        rowOf (leftColumn, k);
        rowOf (rightColumn, k + 5);
    }
}

void MinimalAudioSettingsComponent::layOutTwoRowBox (juce::Rectangle<int> box, float s, juce::Label& l1, juce::Component& c1, juce::Label& l2,
                                                     juce::Component& c2)
{
    auto R = [s] (double n) { return roundHalfEven (n * (double) s); };
    // For a box 68 high the strip is 13 and the inner height 41, enough for two rows of 18 with
    // gaps of 2.
    const int strip = juce::jmin (box.getHeight() - R (14), R (13));
    juce::Rectangle<int> inner (box.getX() + R (7) - R (10), box.getY() + R (7) + strip, box.getWidth() - R (14),
                                juce::jmax (0, box.getHeight() - R (14) - strip));
    // The pair type is written out once so that labels and controls of different classes are
    // converted to their base pointers.
    for (auto [label, control] : { std::pair<juce::Label*, juce::Component*> { &l1, &c1 }, { &l2, &c2 } })
    {
        auto row = takeTop (inner, R (18));
        label->setBounds (takeLeft (row, R (92)));
        takeLeft (row, R (5));
        control->setBounds (row);
        takeTop (inner, R (2));
    }
}

void MinimalAudioSettingsComponent::layOutTrim (juce::Rectangle<int> box, float s)
{
    auto R = [s] (double n) { return roundHalfEven (n * (double) s); };
    juce::Rectangle<int> inner (box.getX() + juce::jmin (box.getWidth(), R (7)), box.getY(), box.getWidth() - 2 * R (7), box.getHeight());
    takeTop (inner, R (22));
    takeBottom (inner, R (4));

    // At scale 1 the inner width of 366 gives (366 - 10) / 3 = 118. The last column takes the
    // remainder, 120, so the right edge is met exactly.
    const int c = (inner.getWidth() - 2 * R (5)) / 3;
    auto columns = [&] (juce::Rectangle<int> row) {
        std::array<juce::Rectangle<int>, 3> cols;
        cols[0] = takeLeft (row, juce::jmin (inner.getWidth(), c));
        takeLeft (row, R (5));
        cols[1] = takeLeft (row, c);
        takeLeft (row, R (5));
        cols[2] = row;
        return cols;
    };
    // The cell is a copy, so cutting it leaves the row unchanged. Caption 9, gap 1 and control 17
    // add up to the row height of 27.
    auto captionAbove = [&] (juce::Rectangle<int> cell, juce::Label& caption) {
        caption.setBounds (takeTop (cell, R (9)));
        caption.setJustificationType (juce::Justification::centred);
        takeTop (cell, R (1));
        return takeTop (cell, R (17));
    };
    auto place = [&] (juce::Rectangle<int> cell, juce::Label& caption, juce::Component& control) {
        control.setBounds (captionAbove (cell, caption));
    };

    // Row 1
    auto row = takeTop (inner, R (27));
    auto cols = columns (row);
    {
        // The tail caption spans two columns because the slot button, the mode button and the end
        // field beneath it belong together.
        auto span = cols[0].getUnion (cols[1]);
        tailLabel.setBounds (takeTop (span, R (9)));
        tailLabel.setJustificationType (juce::Justification::centred);
        takeTop (span, R (1));
        const int h = juce::jmin (span.getHeight(), R (17));
        slotButton.setBounds (cols[0].getX(), span.getY(), cols[0].getWidth(), h);
        // The second column is divided between the mode button, 42, a gap of 3 and the end field,
        // which gets the remaining 73 at scale 1.
        auto second = juce::Rectangle<int> (cols[1].getX(), span.getY(), cols[1].getWidth(), h);
        tailModeButton.setBounds (takeLeft (second, R (42)));
        takeLeft (second, R (3));
        endStepper.setBounds (second);
    }
    place (cols[2], startOffsetLabel, startOffsetStepper);
    takeTop (inner, R (2));

    // Row 2
    row = takeTop (inner, R (27));
    cols = columns (row);
    {
        // The mode button and the threshold field share one caption and one cell, so the control
        // area is split by hand here.
        auto control = captionAbove (cols[0], noiseLabel);
        noiseModeButton.setBounds (takeLeft (control, R (45)));
        takeLeft (control, R (4));
        noiseStepper.setBounds (control);
    }
    place (cols[1], endThresholdLabel, endThresholdStepper);
    place (cols[2], endPadLabel, endPadStepper);
    takeTop (inner, R (2));

    // Row 3
    row = takeTop (inner, R (27));
    cols = columns (row);
    place (cols[0], fadeOutLabel, fadeOutStepper);
    place (cols[1], curveLabel, curveButton);

    // Buttons, right-aligned; a narrow box cuts the group, RELOAD AND APPLY keeping what it can.
    takeTop (inner, R (13));
    auto buttons = takeTop (inner, R (17));
    const int group = R (126) + R (5) + R (100);
    // Moving the left edge and keeping the right one aligns the group of 231 to the right; the
    // box's own left edge is the limit.
    auto area = buttons.withLeft (juce::jmax (buttons.getX(), buttons.getRight() - group));
    if (inner.getWidth() >= group)
    {
        resetDefaultsButton.setBounds (takeRight (area, R (100)));
        takeRight (area, R (5));
        reloadButton.setBounds (area);
    }
    else
    {
        // With 200 available, RELOAD AND APPLY keeps its 126 and the defaults button gets the 69
        // left after the gap.
        reloadButton.setBounds (takeLeft (area, R (126)));
        takeLeft (area, R (5));
        resetDefaultsButton.setBounds (area);
    }
}

void MinimalAudioSettingsComponent::layOutNaming (juce::Rectangle<int> box, float s)
{
    auto R = [s] (double n) { return roundHalfEven (n * (double) s); };
    const int innerX = box.getX() + R (7), innerWidth = box.getWidth() - R (14), innerHeight = box.getHeight() - R (14);
    const int strip = juce::jmin (innerHeight, R (15));
    // Title strip and margins come off first; the lower bounds of 0 keep a very small box from
    // giving a negative size.
    juce::Rectangle<int> rest (innerX, box.getY() + R (7) + strip, juce::jmax (0, innerWidth), juce::jmax (0, innerHeight - strip));
    namingTargetCombo.setBounds (rest.getX(), rest.getY(), juce::jmin (rest.getWidth(), R (160)), juce::jmin (rest.getHeight(), R (20)));
    // The target list and its gap are removed from the area, and the token editor gets all that
    // remains, 366 by 203 at scale 1.
    takeTop (rest, R (20));
    takeTop (rest, R (4));
    if (tokenEditor != nullptr)
    {
        // The scale is set before the bounds, so a layout triggered by the new bounds already uses
        // it.
        tokenEditor->setUiScale (juce::jlimit (1.0f, 2.0f, s));
        tokenEditor->setBounds (rest);
    }
}

// The section boxes come from the last resized call, so frames and controls share their positions.
// Drawing goes from back to front: panel, title, sections, then the line above the buttons.
void MinimalAudioSettingsComponent::paint (juce::Graphics& g)
{
    const float s = getPanelScale();
    auto R = [s] (double n) { return roundHalfEven (n * (double) s); };
    const auto P = getPanelBounds();
    const auto C = getContentBounds();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x6b));
    // The square is filled before the rounded panel, so its dark tint remains visible in the four
    // corners.
    g.fillRect (P);
    g.setColour (juce::Colour (0xfa222322));
    g.fillRoundedRectangle (P.toFloat(), (float) R (5));
    g.setColour (juce::Colour (0xd18d8e89));
    // The outline grows with the scale and is at least one pixel wide; insetHalf keeps it inside
    // the panel.
    g.drawRoundedRectangle (insetHalf (P), (float) R (5), juce::jmax (s, 1.0f));

    g.setColour (juce::Colour (0xc7d1d1cd));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    // The text may be squeezed to 76 percent of its width before it is cut short.
    g.drawFittedText ("SETTINGS", { C.getX() + R (3), C.getY(), C.getWidth() - 2 * R (3), juce::jmin (C.getHeight(), R (15)) },
                      juce::Justification::centredLeft, 1, 0.76f);

    const std::pair<juce::Rectangle<int>, const char*> boxes[] = { { sections.inputsOutputs, "INPUTS / OUTPUTS" },
                                                                   { sections.rateBuffer, "SAMPLE RATE / BUFFER" },
                                                                   { sections.playback, "SAMPLE PLAYBACK" },
                                                                   { sections.trim, "SAMPLE TRIM" },
                                                                   { sections.naming, "FILE MANAGER / TOKEN NAMING" } };
    // Each frame is painted with its title at the top left, in the strip that the layout functions
    // leave free.
    for (const auto& [box, title] : boxes)
    {
        g.setColour (juce::Colour (0xeb171817));
        g.fillRoundedRectangle (box.toFloat(), (float) R (4));
        g.setColour (accent.withAlpha ((juce::uint8) 0x75));
        g.drawRoundedRectangle (insetHalf (box), (float) R (4), juce::jmax (s, 1.0f));
        g.setColour (accent.withAlpha ((juce::uint8) 0xc2));
        g.setFont (juce::Font (11.0f * s, juce::Font::bold));
        g.drawFittedText (title, { box.getX() + R (7), box.getY(), box.getWidth() - 2 * R (7), R (17) }, juce::Justification::centredLeft, 1,
                          0.72f);
    }

    g.setColour (juce::Colour (0x478d8e89));
    // The line lies 5 units above the buttons, inside the gap of 8 that resized leaves there, so
    // it crosses neither the sections nor the buttons.
    const float y = (float) okButton.getY() - 5.0f * s;
    g.drawLine ((float) C.getX(), y, (float) C.getRight(), y, juce::jmax (s, 1.0f));
}
} // namespace vorel::settings
