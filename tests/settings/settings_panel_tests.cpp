// The settings panel against a device manager with fake ALSA-like and ASIO-like device types: the lists, what a
// choice applies at once, the slot routes that wait for OK, CANCEL and Escape, and the playback and trim values.
#include "settings/MinimalAudioSettingsComponent.h"
#include "settings/SettingsPopupItems.h"
#include "settings/UiSettings.h"
#include "support/FakeAudioDeviceType.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::settings;
using namespace vorel::test;

namespace
{
// The iterator also enters submenus, so grouped entries come out as one flat list in menu order.
juce::StringArray itemTexts (juce::ComboBox& c)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (*c.getRootMenu(), true); it.next();)
        texts.add (it.getItem().text);
    return texts;
}

// An id that is not in the menu gives false just like a disabled one, so a test that expects false
// should also show that the item exists.
bool itemEnabled (juce::ComboBox& c, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (*c.getRootMenu(), true); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isEnabled;
    return false;
}

// The synchronous notification runs the panel's handler before this returns, so callers can check
// the result without pumping messages. Choosing the id that is already selected notifies nobody.
void choose (juce::ComboBox& c, int id) { c.setSelectedId (id, juce::sendNotificationSync); }

// An ALSA-like type (separate inputs and outputs, never-failing rate branch), an ASIO-like one (one device for
// both directions, a control panel) and a type whose devices are all gone.
struct Rig
{
    // The types are added in the order ALSA, ASIO, Gone, which is why the tests choose them in the
    // driver list by the ids 1, 2 and 3.
    explicit Rig (int alsaInputs = 8)
    {
        FakeDeviceConfig alsa;
        alsa.typeName = "ALSA";
        alsa.inputNames = { "Card A", "Card B" };
        alsa.outputNames = { "Card A", "Card B" };
        alsa.inputChannels = alsaInputs;
        alsa.rates = { 44100.0, 48000.0, 96000.0, 192000.0 };
        // This rate is also in the offered list, so a test can choose it from the menu and then
        // see the device fail to open.
        alsa.refusedRates = { 192000.0 };
        auto a = std::make_unique<FakeAudioDeviceType> (alsa);
        // The manager takes ownership in the next step. The raw pointer is taken before the move
        // and stays usable while the manager keeps the type.
        alsaType = a.get();
        manager.addAudioDeviceType (std::move (a));

        FakeDeviceConfig asio;
        asio.typeName = "ASIO";
        asio.inputNames = { "ASIO Box", "ASIO Rack" };
        asio.outputNames = { "ASIO Box", "ASIO Rack" };
        asio.separateInputsAndOutputs = false;
        asio.inputChannels = 4;
        asio.controlPanel = true;
        asio.controlPanelShows = &controlPanelShows;
        manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (asio));

        FakeDeviceConfig empty;
        // No device names are given, so selecting this type can never open anything.
        empty.typeName = "Gone";
        manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (empty));

        manager.setCurrentAudioDeviceType ("ALSA", false);
        auto setup = manager.getAudioDeviceSetup();
        setup.inputDeviceName = "Card A";
        setup.outputDeviceName = "Card A";
        setup.sampleRate = 48000.0;
        setup.bufferSize = 512;
        setup.useDefaultInputChannels = false;
        // Only input 1 is active at first, so a test can tell that opening the panel is what
        // activates the rest.
        setup.inputChannels.setRange (0, 1, true);
        EXPECT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
        // The session is told the active inputs here by hand, to match the device before a panel
        // exists.
        session().setActiveInputChannels (manager.getCurrentAudioDevice()->getActiveInputChannels());
    }

    // The panel goes first, while the session, manager, settings and counters that its host and
    // callbacks refer to still exist.
    ~Rig() { panel = nullptr; }

    vorel::Session& session() { return harness.session(); }

    // The host holds pointers and lambdas into this rig, so the rig must stay at one address and
    // outlive any panel made from it.
    DeviceHost host()
    {
        DeviceHost h;
        h.manager = &manager;
        h.holderSettings = &settings;
        h.saveDeviceState = [this] { ++saves; };
        h.unmuteHolderInput = [this] { ++unmutes; };
        // Stands in for asking the interface for its rate. The starting value 0 means there is no
        // answer; a test sets interfaceRate to give one.
        h.rateQuery = [this] (const juce::String&, bool) { return interfaceRate; };
        return h;
    }

    // Opens a panel with recording callbacks in place of real message boxes and jobs. The height
    // follows the 700 by 573 design, so the default width gives exactly that size.
    MinimalAudioSettingsComponent& open (int width = 700)
    {
        MinimalAudioSettingsComponent::MessageBoxes boxes;
        boxes.alert = [this] (juce::Component&, const juce::String& title, const juce::String& message) { alerts.add (title + ": " + message); };
        // The question is only recorded and its answer function kept, so the test decides when,
        // and with which answer, the panel goes on.
        boxes.confirm = [this] (juce::Component&, const juce::String& title, const juce::String& message, std::function<void (bool)> answer) {
            questions.add (title + ": " + message);
            pendingAnswer = std::move (answer);
        };
        panel = std::make_unique<MinimalAudioSettingsComponent> (
            host(), session(), 0,
            [this] (std::function<void (bool, juce::String)> done) {
                // No job runs. The test calls applyDone later to play its success or its failure.
                ++applyRequests;
                applyDone = std::move (done);
            },
            [this] { ++appliedCalls; },
            [this] (bool accepted) { closes.add (accepted ? 1 : 0); }, boxes);
        panel->setBounds (0, 0, width, juce::roundToInt (width * 573.0 / 700.0));
        return *panel;
    }

    juce::AudioDeviceManager::AudioDeviceSetup setup() const { return manager.getAudioDeviceSetup(); }
    juce::AudioIODevice* device() const { return manager.getCurrentAudioDevice(); }

    ProcessorHarness harness { 48000.0, 512, 32 };
    juce::AudioDeviceManager manager;
    FakeAudioDeviceType* alsaType = nullptr;
    juce::PropertySet settings;
    std::atomic<int> controlPanelShows { 0 };
    double interfaceRate = 0.0;
    int saves = 0, unmutes = 0, applyRequests = 0, appliedCalls = 0;
    juce::StringArray alerts, questions;
    // One entry for each close: 1 for accepted, 0 for cancelled. The size therefore also shows
    // whether the panel closed twice.
    juce::Array<int> closes;
    std::function<void (bool)> pendingAnswer;
    std::function<void (bool, juce::String)> applyDone;
    // Declared last so that it would also be destroyed first, before the members it uses.
    std::unique_ptr<MinimalAudioSettingsComponent> panel;
};
} // namespace

//==============================================================================
TEST (SettingsPanelDevices, ListsTheDriversDevicesChannelsRatesAndBuffersOfTheOpenDevice)
{
    Rig rig;
    auto& p = rig.open();

    EXPECT_EQ (itemTexts (p.driverCombo), (juce::StringArray { "ALSA", "ASIO", "Gone" }));
    EXPECT_EQ (p.driverCombo.getText(), "ALSA");
    EXPECT_EQ (p.outputDeviceLabel.getText(), "OUTPUT DEVICE");
    EXPECT_EQ (itemTexts (p.outputDeviceCombo), (juce::StringArray { "Card A", "Card B" }));
    EXPECT_EQ (p.inputDeviceCombo.getText(), "Card A");
    EXPECT_TRUE (p.inputDeviceCombo.isEnabled());
    // The button is for drivers with a control panel, which the ALSA-like type does not have.
    EXPECT_FALSE (p.panelButton.isEnabled());

    EXPECT_EQ (itemTexts (p.outputChannelsCombo), (juce::StringArray { "Mono 1: Out 1", "Mono 2: Out 2", "Stereo 1-2: Out 1 / Out 2" }));
    // Output ids are 3000 plus the channel for mono and 4000 plus the first channel for a pair,
    // all counted from zero.
    EXPECT_EQ (p.outputChannelsCombo.getSelectedId(), 4000) << "channels 1 and 2 active select the pair";

    // Every adjacent pair is offered; slot 1 starts on input 1.
    const auto slotItems = itemTexts (p.slotCombos[0]);
    // None, 8 mono inputs and the 7 adjacent pairs among them make 16 entries.
    ASSERT_EQ (slotItems.size(), 1 + 8 + 7);
    EXPECT_EQ (slotItems[0], "None");
    EXPECT_EQ (slotItems[1], "Mono 1: In 1");
    EXPECT_EQ (slotItems[9], "Stereo 1-2: In 1 / In 2");
    EXPECT_EQ (slotItems[15], "Stereo 7-8: In 7 / In 8");
    // Slot ids are 1 for None, 1000 plus the zero-based input for mono, and 2000 plus the first
    // input for stereo.
    EXPECT_EQ (p.slotCombos[0].getSelectedId(), 1000);
    EXPECT_EQ (p.slotCombos[1].getSelectedId(), 1);

    EXPECT_EQ (itemTexts (p.sampleRateCombo), (juce::StringArray { "FOLLOW INTERFACE", "44100 Hz", "48000 Hz", "96000 Hz", "192000 Hz" }));
    // While the rate is followed, the closed box shows the running rate, not the text of the
    // chosen entry.
    EXPECT_EQ (p.sampleRateCombo.getText(), "AUTO 48.0 kHz");
    EXPECT_EQ (itemTexts (p.bufferCombo), (juce::StringArray { "256 Samples", "512 Samples", "1024 Samples" }));
    EXPECT_EQ (p.bufferCombo.getSelectedId(), 512);

    // While the panel is open every input of the device is active, so that the menus can show levels.
    EXPECT_EQ (rig.device()->getActiveInputChannels().countNumberOfSetBits(), 8);
    // Opening the panel asks the holder to unmute its input exactly once.
    EXPECT_EQ (rig.unmutes, 1);
}

TEST (SettingsPanelDevices, OutputChannelSelectionFollowsTheActiveChannels)
{
    Rig rig;
    auto& p = rig.open();
    choose (p.outputChannelsCombo, 3001);
    // Mono 2 is bit 1 alone, written "10"; the pair below sets bits 0 and 1, written "11".
    EXPECT_EQ (rig.device()->getActiveOutputChannels().toString (2), "10");
    EXPECT_EQ (p.outputChannelsCombo.getSelectedId(), 3001);
    choose (p.outputChannelsCombo, 4000);
    EXPECT_EQ (rig.device()->getActiveOutputChannels().toString (2), "11");
    EXPECT_EQ (p.outputChannelsCombo.getSelectedId(), 4000);
}

TEST (SettingsPanelDevices, AsioLikeDriverSharesOneDeviceAndOffersItsControlPanel)
{
    Rig rig;
    auto& p = rig.open();
    choose (p.driverCombo, 2);
    ASSERT_EQ (rig.manager.getCurrentAudioDeviceType(), "ASIO") << rig.alerts.joinIntoString ("\n");
    EXPECT_EQ (p.outputDeviceLabel.getText(), "AUDIO DEVICE");
    EXPECT_FALSE (p.inputDeviceCombo.isEnabled());
    // The slot menus are rebuilt for the new device: None, 4 mono inputs and 3 pairs.
    EXPECT_EQ (itemTexts (p.slotCombos[0]).size(), 1 + 4 + 3);

    choose (p.outputDeviceCombo, 2);
    EXPECT_EQ (rig.setup().outputDeviceName, "ASIO Rack");
    EXPECT_EQ (rig.setup().inputDeviceName, "ASIO Rack") << "the input follows the output";
    EXPECT_EQ (p.inputDeviceCombo.getText(), "ASIO Rack");

    ASSERT_TRUE (p.panelButton.isEnabled());
    p.panelButton.triggerClick();
    // triggerClick only posts the click, so messages must run before the count can change. The
    // check after it also catches a timeout.
    pumpMessagesUntil ([&] { return rig.controlPanelShows.load() == 1; }, 2000);
    EXPECT_EQ (rig.controlPanelShows.load(), 1);
    EXPECT_TRUE (rig.alerts.isEmpty()) << rig.alerts.joinIntoString ("\n");
}

TEST (SettingsPanelDevices, ADriverWithoutDevicesBringsThePreviousOneBackAndSaysWhy)
{
    Rig rig;
    auto& p = rig.open();
    choose (p.driverCombo, 3);
    // The type without devices was refused, so both the driver and the device names from before
    // must be back, not just the text in the box.
    EXPECT_EQ (rig.manager.getCurrentAudioDeviceType(), "ALSA");
    EXPECT_EQ (rig.setup().inputDeviceName, "Card A");
    ASSERT_EQ (rig.alerts.size(), 1);
    EXPECT_TRUE (rig.alerts[0].startsWith ("Audio Settings: No audio devices are available for Gone.")) << rig.alerts[0];
    EXPECT_EQ (p.driverCombo.getText(), "ALSA");
}

TEST (SettingsPanelDevices, ARateIsFixedOrFollowedAndARefusedRateLeavesTheSettingAsItWas)
{
    Rig rig;
    auto& p = rig.open();
    choose (p.sampleRateCombo, 96000);
    // The fallback is true, so this passes only if the choice really stored false. The ids of
    // fixed rates are the rates in hertz.
    EXPECT_FALSE (rig.settings.getBoolValue ("followInterfaceSampleRate", true));
    EXPECT_EQ (rig.device()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (p.sampleRateCombo.getText(), "96000 Hz");

    choose (p.sampleRateCombo, 192000);
    EXPECT_FALSE (rig.settings.getBoolValue ("followInterfaceSampleRate", true));
    // The refusal is reported once, even though going back to the previous rate opens a device
    // again.
    EXPECT_EQ (rig.alerts.size(), 1);
    // The device that ran before comes back instead of leaving no device at all.
    ASSERT_NE (rig.device(), nullptr);
    EXPECT_EQ (rig.device()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (p.sampleRateCombo.getText(), "96000 Hz");

    // Following: the ALSA branch asks the interface and otherwise lets the device manager choose.
    rig.interfaceRate = 44100.0;
    // Id 1 is FOLLOW INTERFACE. The query now answers 44100, so the device moves there from 96000.
    choose (p.sampleRateCombo, 1);
    EXPECT_TRUE (rig.settings.getBoolValue ("followInterfaceSampleRate", false));
    ASSERT_NE (rig.device(), nullptr);
    EXPECT_EQ (rig.device()->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (p.sampleRateCombo.getText(), "AUTO 44.1 kHz");

    rig.alerts.clear();
    choose (p.bufferCombo, 1024);
    EXPECT_EQ (rig.device()->getCurrentBufferSizeSamples(), 1024);
    EXPECT_EQ (p.bufferCombo.getSelectedId(), 1024);
    EXPECT_TRUE (rig.alerts.isEmpty()) << rig.alerts.joinIntoString ("\n");
}

TEST (SettingsPanelDevices, SlotRoutesWaitForOkThenNarrowTheInputs)
{
    Rig rig;
    auto& p = rig.open();
    const auto lead = rig.session().getSlotStatus (0);
    // Slot 1 starts on the first input; the inputs opened after OK depend on it and on the route
    // chosen next.
    ASSERT_EQ (lead.inputChannel, 0);

    choose (p.slotCombos[1], 2002); // stereo 3-4
    EXPECT_EQ (p.slotCombos[1].getSelectedId(), 2002);
    EXPECT_EQ (rig.session().getSlotStatus (1).inputChannel, -1) << "the slot waits for OK";
    // Pending routes hold zero-based channels, so id 2002 gives channel 2.
    EXPECT_EQ (p.getPendingRoute (1).channel, 2);

    p.okButton.triggerClick();
    pumpMessagesUntil ([&] { return ! rig.closes.isEmpty(); }, 2000);
    ASSERT_EQ (rig.closes, juce::Array<int> { 1 });
    const auto slot = rig.session().getSlotStatus (1);
    EXPECT_EQ (slot.inputChannel, 2);
    EXPECT_TRUE (slot.stereo);
    // A noise floor belongs to the input it was measured on, so a slot on a new input must not
    // count as learned.
    EXPECT_FALSE (rig.session().isSlotNoiseFloorLearned (1));
    // The highest input in use is index 3, the right side of the new pair. The other four inputs,
    // opened for the level display, are released.
    EXPECT_EQ (rig.device()->getActiveInputChannels().toString (2), "1111") << "inputs 1 to 4 after OK";
    EXPECT_GE (rig.saves, 1);

    // A second CANCEL or an Escape after OK changes nothing.
    p.cancelAndClose();
    // The closed panel still reports the key as handled but does not close again.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (rig.closes.size(), 1);
}

TEST (SettingsPanelDevices, UnavailableRoutesShowDisabledAndAStereoPairOnTheLastChannelIsStoredOneLower)
{
    // With 34 inputs the device goes beyond the 32 channels a route may use, which puts the last
    // usable pair to the test.
    Rig rig (34);
    {
        // A device of 8 inputs: the route on input 9 cannot be chosen again.
        Rig small;
        // The route is set before the panel opens, since the menus would not offer input 9 on this
        // device.
        small.session().setSlotInputChannel (2, 8, false);
        auto& p = small.open();
        EXPECT_EQ (p.slotCombos[2].getText(), "Unavailable: Mono 9");
        EXPECT_EQ (p.slotCombos[2].getSelectedId(), 1008);
        EXPECT_FALSE (itemEnabled (p.slotCombos[2], 1008));
    }
    EXPECT_EQ (MinimalAudioSettingsComponent::describeUnavailableRoute (2, true), "Unavailable: Stereo 3-4");

    auto& p = rig.open();
    // Id 2031 asks for channels 31 and 32 counted from zero, but the last usable one is 31. The
    // commit stores 30, so that the pair 30 and 31 fits.
    choose (p.slotCombos[3], 2031);
    ASSERT_TRUE (p.commitSettings());
    EXPECT_EQ (rig.session().getSlotStatus (3).inputChannel, 30);
    EXPECT_TRUE (rig.session().getSlotStatus (3).stereo);
}

TEST (SettingsPanelDevices, WithoutADeviceTheListsSayUnavailableAndAreDisabled)
{
    Rig rig;
    // Zero-based input 3 in stereo covers inputs 4 and 5, the pair named at the end of this test.
    rig.session().setSlotInputChannel (1, 3, true);
    juce::AudioDeviceManager::AudioDeviceSetup none;
    // A setup with empty device names closes the device, so the panel opens with nothing to list.
    rig.manager.setAudioDeviceSetup (none, true);
    ASSERT_EQ (rig.device(), nullptr);
    auto& p = rig.open();
    EXPECT_EQ (p.outputChannelsCombo.getText(), "Default Output");
    EXPECT_FALSE (p.outputChannelsCombo.isEnabled());
    EXPECT_EQ (p.sampleRateCombo.getText(), "AUTO - unavailable");
    EXPECT_FALSE (p.sampleRateCombo.isEnabled());
    EXPECT_FALSE (p.bufferCombo.isEnabled());
    EXPECT_FALSE (p.slotCombos[0].isEnabled());
    // The stored route is still shown without a device, so the user sees what the slot is set to.
    EXPECT_EQ (p.slotCombos[1].getText(), "Unavailable: Stereo 4-5");
}

//==============================================================================
TEST (SettingsPanelCancel, CancelAndEscapePutBackEverySettingTheyChanged)
{
    // Both ways out must restore the same things, so every change and check runs once for each,
    // with a fresh rig.
    for (const bool useEscape : { false, true })
    {
        SCOPED_TRACE (useEscape ? "Escape" : "CANCEL");
        Rig rig;
        auto& s = rig.session();
        // The values to compare with are taken before the panel opens, so nothing the panel does
        // can alter them.
        const auto appliedBefore = s.getProcessingSettings (false);
        const auto namingBefore = vorel::loadExportNamingTemplate();
        auto& p = rig.open();

        // A driver choice takes effect at once, so cancelling has to reopen the old type and
        // device rather than just drop a value.
        choose (p.driverCombo, 2);
        ASSERT_EQ (rig.manager.getCurrentAudioDeviceType(), "ASIO");
        choose (p.sampleRateCombo, 44100);
        // This route is only pending; cancelling must drop it without ever writing it to the slot.
        choose (p.slotCombos[4], 1002);
        p.liveMonitorToggle.triggerClick();
        p.muteOutputToggle.triggerClick();
        p.divisionButton.triggerClick();
        // The three clicks are posted and handled later. Waiting for the mute and the division
        // keeps the steps below from running before them.
        pumpMessagesUntil ([&] { return s.isOutputMuted() && s.getPreviewDivision() == 32; }, 2000);
        p.bpmStepper.setValue (200, true);
        p.startOffsetStepper.setValue (12, true);
        // Setting an end also switches slot 1 to a manual tail, so the restore has to cover the
        // mode as well as the length.
        p.endStepper.setValue (300, true);
        p.fadeOutStepper.setValue (90, true);
        p.noiseModeButton.triggerClick();
        p.curveButton.triggerClick();
        pumpMessagesUntil ([&] { return s.isManualNoiseFloorEnabled() && s.getSlotTailSettings (0, false).fadeCurve == 1; }, 2000);
        // The field holds tenths of a decibel: -400 is -40.0 dB.
        p.noiseStepper.setValue (-400, true);
        p.endThresholdStepper.setValue (20, true);
        p.endPadStepper.setValue (500, true);
        p.onNamingPatternChanged ("{instrument}_{rr}", {});
        // The pattern is saved as soon as it changes. These assertions prove that values really
        // moved; without them the restore checks could pass with nothing to restore.
        ASSERT_EQ (vorel::loadExportNamingTemplate(), "{instrument}_{rr}");
        ASSERT_TRUE (s.isLiveMonitorEnabled());
        ASSERT_EQ (s.getPreviewBpm(), 200);
        ASSERT_TRUE (s.getSlotTailSettings (0, false).tailManual);

        if (useEscape)
        {
            // Escape with Shift held is not the cancel key: it is left unhandled and the panel
            // stays open.
            EXPECT_FALSE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
            EXPECT_TRUE (rig.closes.isEmpty());
            EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        }
        else
            p.cancelButton.triggerClick();
        pumpMessagesUntil ([&] { return ! rig.closes.isEmpty(); }, 2000);
        ASSERT_EQ (rig.closes, juce::Array<int> { 0 });

        EXPECT_EQ (rig.manager.getCurrentAudioDeviceType(), "ALSA");
        EXPECT_EQ (rig.setup().inputDeviceName, "Card A");
        EXPECT_EQ (rig.setup().outputDeviceName, "Card A");
        EXPECT_EQ (rig.device()->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ (rig.device()->getCurrentBufferSizeSamples(), 512);
        // The fallback is false here, so the key must really hold true again after the fixed rate
        // had set it to false.
        EXPECT_TRUE (rig.settings.getBoolValue ("followInterfaceSampleRate", false));
        EXPECT_EQ (s.getSlotStatus (4).inputChannel, -1) << "pending routes are dropped";
        EXPECT_FALSE (s.isLiveMonitorEnabled());
        EXPECT_FALSE (s.isOutputMuted());
        EXPECT_EQ (s.getPreviewBpm(), 120);
        EXPECT_EQ (s.getPreviewDivision(), 16);
        const auto after = s.getProcessingSettings (false);
        EXPECT_EQ (after.sampleStartOffsetMs, appliedBefore.sampleStartOffsetMs);
        EXPECT_EQ (after.manualNoiseFloorEnabled, appliedBefore.manualNoiseFloorEnabled);
        EXPECT_EQ (after.manualNoiseFloorDb, appliedBefore.manualNoiseFloorDb);
        EXPECT_EQ (after.autoEndThresholdDb, appliedBefore.autoEndThresholdDb);
        EXPECT_EQ (after.autoEndPadMs, appliedBefore.autoEndPadMs);
        // All ten slots are compared, so a restore that writes the edited slot's values into its
        // neighbours would also fail.
        for (int slot = 0; slot < 10; ++slot)
        {
            const auto t = s.getSlotTailSettings (slot, false), b = appliedBefore.slots[(size_t) slot];
            EXPECT_EQ (t.tailManual, b.tailManual);
            EXPECT_EQ (t.tailEndMs, b.tailEndMs);
            EXPECT_EQ (t.fadeOutMs, b.fadeOutMs);
            EXPECT_EQ (t.fadeCurve, b.fadeCurve);
        }
        // The global fade is compared with slot 1, whose edits can change it too.
        EXPECT_EQ (s.getSampleFadeOutMs(), appliedBefore.slots[0].fadeOutMs);
        EXPECT_EQ (vorel::loadExportNamingTemplate(), namingBefore);
        // Putting the values back must leave no difference from the applied ones, or the session
        // would still ask for a reload.
        EXPECT_FALSE (s.hasPendingProcessingChanges());

        p.cancelAndClose();
        EXPECT_EQ (rig.closes.size(), 1) << "a second CANCEL does nothing";
    }
}

TEST (SettingsPanelCancel, AFailedOkKeepsThePanelOpenWithItsRoutes)
{
    Rig rig;
    auto& p = rig.open();
    // The rate still works at this point, so the device is open at 96000 when it starts to be
    // refused.
    choose (p.sampleRateCombo, 96000);
    choose (p.slotCombos[2], 1003);
    // The device now refuses its rate: OK cannot apply and says so.
    rig.alsaType->refuseRates ({ 96000.0 });
    rig.alerts.clear();
    // OK has to set up the device again for the chosen route. The fake now refuses the running
    // rate, so that step fails.
    p.okButton.triggerClick();
    // The panel should stay open, so there is no event to wait for; a fixed 50 ms gives a wrong
    // close time to appear.
    pumpMessages (50);
    EXPECT_TRUE (rig.closes.isEmpty());
    EXPECT_FALSE (p.isClosed());
    EXPECT_EQ (rig.alerts.size(), 1);
    // The slot is untouched while the panel still holds the choice, so the user can change the
    // device settings and press OK again.
    EXPECT_EQ (rig.session().getSlotStatus (2).inputChannel, -1);
    EXPECT_EQ (p.getPendingRoute (2).channel, 3);
}

//==============================================================================
TEST (SettingsPanelTrim, TailEndFadeCurveAndSlotControlsFollowTheirRules)
{
    Rig rig;
    auto& s = rig.session();
    auto& p = rig.open();
    // In AUTO the end is not the user's to set, so the field is disabled until the tail becomes
    // manual.
    EXPECT_FALSE (p.endStepper.isEnabled());
    EXPECT_EQ (p.slotButton.getButtonText(), "SL1 " + s.getSlotStatus (0).name);

    // END on an AUTO slot makes it manual and shortens the longer fade.
    p.endStepper.setValue (100, true);
    EXPECT_TRUE (s.getSlotTailSettings (0, false).tailManual);
    // The fade cannot last longer than the sample up to its end, so an end of 100 ms cuts it to
    // 100.
    EXPECT_EQ (s.getSlotTailSettings (0, false).fadeOutMs, 100);
    EXPECT_EQ (p.tailModeButton.getButtonText(), "MAN");
    EXPECT_TRUE (p.endStepper.isEnabled());
    // A fade longer than a manual end is limited to it.
    p.fadeOutStepper.setValue (400, true);
    EXPECT_EQ (s.getSlotTailSettings (0, false).fadeOutMs, 100);
    EXPECT_TRUE (p.reloadButton.isEnabled());

    // CURVE on slot 1 also sets the global curve; on another slot only that slot's.
    for (const char* expected : { "SMOOTH", "EXPONENTIAL", "LINEAR" })
    {
        // Three clicks go through curves 1, 2 and back to 0. The checks on slot 1 and the global
        // curve further down rely on ending at 0.
        p.curveButton.triggerClick();
        pumpMessagesUntil ([&] { return p.curveButton.getButtonText() == expected; }, 2000);
        EXPECT_EQ (p.curveButton.getButtonText(), expected);
    }
    for (int i = 0; i < 10; ++i)
    {
        p.slotButton.triggerClick();
        // Each click is awaited before the next, and the index wraps: the tenth click goes from
        // slot 10 back to slot 1.
        pumpMessagesUntil ([&, i] { return p.getSelectedTailSlot() == (i + 1) % 10; }, 2000);
    }
    EXPECT_EQ (p.getSelectedTailSlot(), 0);
    p.slotButton.triggerClick();
    pumpMessagesUntil ([&] { return p.getSelectedTailSlot() == 1; }, 2000);
    p.curveButton.triggerClick();
    pumpMessagesUntil ([&] { return s.getSlotTailSettings (1, false).fadeCurve == 1; }, 2000);
    // The panel now edits the second slot, so its curve is 1 while the global curve and slot 1
    // keep the 0 left by the loop above.
    EXPECT_EQ (s.getSampleFadeCurve(), 0);
    EXPECT_EQ (s.getSlotTailSettings (0, false).fadeCurve, 0);
    // On an AUTO slot the fade is limited to 5000 ms only.
    p.fadeOutStepper.setValue (4000, true);
    EXPECT_EQ (s.getSlotTailSettings (1, false).fadeOutMs, 4000);

    // TAIL mode back and forth: switching on with no recorded cell keeps the requested end.
    p.tailModeButton.triggerClick();
    pumpMessagesUntil ([&] { return s.getSlotTailSettings (1, false).tailManual; }, 2000);
    EXPECT_EQ (s.getSlotTailSettings (1, false).tailEndMs, 1000);
    // Turning manual brings back the limit that AUTO lifted: the fade of 4000 ms is cut to the end
    // at 1000.
    EXPECT_EQ (s.getSlotTailSettings (1, false).fadeOutMs, 1000);
}

TEST (SettingsPanelTrim, ResetDefaultsAndTheNoiseFloorField)
{
    Rig rig;
    auto& s = rig.session();
    auto& p = rig.open();
    // RELOAD is offered only while the edited values differ from the applied ones, so a newly
    // opened panel has it off.
    EXPECT_FALSE (p.reloadButton.isEnabled()) << "nothing differs from the applied values";
    EXPECT_FALSE (p.noiseStepper.isEnabled());
    p.noiseModeButton.triggerClick();
    pumpMessagesUntil ([&] { return s.isManualNoiseFloorEnabled(); }, 2000);
    EXPECT_EQ (p.noiseModeButton.getButtonText(), "MANUAL");
    EXPECT_TRUE (p.noiseStepper.isEnabled());
    p.noiseStepper.setValue (-425, true);
    // The stepper works in whole tenths, so -425 reaches the session as -42.5 dB.
    EXPECT_FLOAT_EQ (s.getManualNoiseFloorDb(), -42.5f);
    p.startOffsetStepper.setValue (10, true);
    p.bpmStepper.setValue (160, true);

    p.resetProcessingDefaults();
    // The default start offset is -5 ms, not 0, and equals the applied value, which is why RELOAD
    // turns off again below.
    EXPECT_EQ (s.getSampleStartOffsetMs(), -5);
    EXPECT_FALSE (s.isManualNoiseFloorEnabled());
    // The field must follow the reset too: -600 tenths is the default of -60.0 dB, shown although
    // the field is disabled.
    EXPECT_EQ (p.noiseStepper.getValue(), -600);
    EXPECT_EQ (p.noiseStepper.formatValue (true), "-60.0 dB");
    EXPECT_FALSE (p.noiseStepper.isEnabled());
    EXPECT_EQ (s.getPreviewBpm(), 160) << "BPM is not a processing value";
    EXPECT_FALSE (p.reloadButton.isEnabled());
}

TEST (SettingsPanelTrim, ReloadAndApplyAsksThenRunsTheJobAndMovesTheCancelBaseline)
{
    Rig rig;
    auto& s = rig.session();
    auto& p = rig.open();
    // 8 ms differs from the applied -5 ms, which is what makes a reload possible.
    p.startOffsetStepper.setValue (8, true);
    ASSERT_TRUE (p.reloadButton.isEnabled());

    // Called directly instead of through the button, so the question is recorded at once without
    // pumping messages.
    p.confirmReloadAndApply();
    ASSERT_EQ (rig.questions.size(), 1);
    EXPECT_EQ (rig.questions[0], "RELOAD AND APPLY: Recorded samples will be rebuilt from their retained live captures.");
    // A refusal must not start the job; only the second question, answered with true, does.
    rig.pendingAnswer (false);
    EXPECT_EQ (rig.applyRequests, 0);

    p.confirmReloadAndApply();
    rig.pendingAnswer (true);
    ASSERT_EQ (rig.applyRequests, 1);
    // The job fails first: the panel says so and stays as it was.
    rig.applyDone (false, "Source file is missing");
    // Comparing the whole list also proves that no other alert came up before this one.
    EXPECT_EQ (rig.alerts, juce::StringArray { "SAMPLE SETTINGS: Source file is missing" });

    p.confirmReloadAndApply();
    rig.pendingAnswer (true);
    // Plays the job's part: the session's edited values become the applied ones before success is
    // reported. Without this the button checked below would still see a difference.
    s.commitProcessingSettings();
    rig.applyDone (true, "Processing settings applied");
    EXPECT_EQ (rig.appliedCalls, 1);
    EXPECT_FALSE (p.reloadButton.isEnabled());

    // Changed after the job, so the cancel has something to undo that the job did not apply.
    p.bpmStepper.setValue (150, true);
    p.cancelAndClose();
    EXPECT_EQ (s.getSampleStartOffsetMs(), 8) << "CANCEL keeps what was applied";
    EXPECT_EQ (s.getPreviewBpm(), 120) << "but restores the playback values of the opening";

    // An answer that arrives after the panel went is ignored.
    rig.panel = nullptr;
    EXPECT_NO_THROW (rig.applyDone (true, {}));
}

//==============================================================================
TEST (SettingsPanelLayout, GeometryAtOneAndAHalfAndTheStripThatReachesTheEditor)
{
    Rig rig;
    auto& p = rig.open (700);
    // At width 700 the scale is 1, so these rectangles are the design itself. The larger size
    // below is checked against them times 1.5.
    EXPECT_EQ (p.getPanelBounds(), juce::Rectangle<int> (6, 75, 688, 465));
    EXPECT_EQ (p.getContentBounds(), juce::Rectangle<int> (14, 82, 672, 451));
    const auto& sec = p.getSections();
    EXPECT_EQ (sec.inputsOutputs, juce::Rectangle<int> (14, 101, 286, 256));
    EXPECT_EQ (sec.rateBuffer, juce::Rectangle<int> (14, 363, 286, 68));
    EXPECT_EQ (sec.playback, juce::Rectangle<int> (14, 437, 286, 68));
    EXPECT_EQ (sec.naming, juce::Rectangle<int> (306, 101, 380, 256));
    // Both columns end at 505: 437 + 68 on the left and 363 + 142 here. Their right edge, 306 +
    // 380 = 686, is that of the content.
    EXPECT_EQ (sec.trim, juce::Rectangle<int> (306, 363, 380, 142));
    // OK ends at 628 + 58 = 686, flush with the content, and CANCEL ends 7 pixels before it
    // starts.
    EXPECT_EQ (p.okButton.getBounds(), juce::Rectangle<int> (628, 513, 58, 20));
    EXPECT_EQ (p.cancelButton.getBounds(), juce::Rectangle<int> (551, 513, 70, 20));
    EXPECT_EQ (p.reloadButton.getBounds(), juce::Rectangle<int> (448, 483, 126, 17));
    EXPECT_EQ (p.resetDefaultsButton.getBounds(), juce::Rectangle<int> (579, 483, 100, 17));

    // A false hit test lets the mouse through to the component underneath. The points probe the
    // edges of that strip: x 641 and 694 belong to it, 640 and 695 do not.
    EXPECT_FALSE (p.hitTest (641, 550));
    EXPECT_FALSE (p.hitTest (694, 567));
    EXPECT_TRUE (p.hitTest (640, 550));
    EXPECT_TRUE (p.hitTest (695, 560));
    EXPECT_TRUE (p.hitTest (300, 300));

    p.setBounds (0, 0, 1050, 860);
    EXPECT_EQ (p.getPanelBounds(), juce::Rectangle<int> (8, 112, 1032, 698));
    // The strip scales with the panel: 641 and 550 times 1.5 are about 962 and 825.
    EXPECT_FALSE (p.hitTest (962, 825));
    p.setBounds (0, 0, 500, 400);
    // The scale stays between 1 and 2, so width 500 does not shrink the panel, and 1600, about 2.3
    // times the design, stops at 2.
    EXPECT_EQ (p.getPanelScale(), 1.0f);
    p.setBounds (0, 0, 1600, 1300);
    EXPECT_EQ (p.getPanelScale(), 2.0f);
}

//==============================================================================
TEST (SettingsValueStepper, ParsesSnapsAndRejectsTypedText)
{
    struct Case
    {
        const char* typed;
        // In the field's own whole units, so tenths of a decibel for the noise cases.
        int expected;
    };
    // -96.0 .. -10.0 dB held in tenths, step 0.5 dB.
    const Case noise[] = { { "-60,3", -605 }, { "-55 dB", -550 }, { "abc", -600 }, { "--5", -600 }, { "5-", -600 }, { "1.2.3", -600 },
                           { "+-3", -600 }, { "-12 DB", -120 }, { "\xe2\x88\x92" "20", -200 }, { "-5", -100 }, { "-200", -960 },
                           // A long digit string is far outside the range; it is limited, not wrapped around.
                           { "-999999999999999", -960 }, { "9999999999999999", -100 } };
    // "-60,3" reads as -60.3 dB or -603 tenths, and the nearest step of 5 is -605. "-5" gives -50,
    // which is limited to -100. Text that is no number leaves the starting -600.
    for (const auto& c : noise)
    {
        SettingsValueStepperComponent field (-960, -100, 5, " dB", -600, false, 0.1f, 1);
        field.setBounds (0, 0, 120, 20);
        // The synchronous notification makes the field read the text at once, as if the user had
        // finished typing.
        field.valueLabel.setText (juce::String (juce::CharPointer_UTF8 (c.typed)), juce::sendNotificationSync);
        EXPECT_EQ (field.getValue(), c.expected) << c.typed;
        // The label is rewritten in the standard form in every case, so rejected text does not
        // stay visible.
        EXPECT_EQ (field.valueLabel.getText(), field.formatValue (true)) << c.typed;
    }

    const Case offset[] = { { "+6", 6 }, { "6", 6 }, { "+", -5 }, { "-5 MS", -5 }, { "12ms", 12 }, { "99999999999999999999", 20 } };
    // Here the sign is optional and a lone "+" is rejected, which keeps -5. The last case has more
    // digits than a 64-bit integer can hold and still ends at the maximum of 20.
    for (const auto& c : offset)
    {
        SettingsValueStepperComponent field (-50, 20, 1, " ms", -5, true, 1.0f, 0);
        field.setBounds (0, 0, 120, 20);
        field.valueLabel.setText (c.typed, juce::sendNotificationSync);
        EXPECT_EQ (field.getValue(), c.expected) << c.typed;
    }
}

TEST (SettingsValueStepper, FormatsNotifiesOnlyOnChangeAndDisablesItsButtonsAtTheEnds)
{
    SettingsValueStepperComponent offset (-50, 20, 1, " ms", -5, true, 1.0f, 0);
    offset.setBounds (0, 0, 100, 18);
    EXPECT_EQ (offset.formatValue (true), "-5 ms");
    // The false argument makes this change silent; the callback count below starts from the value
    // 6.
    offset.setValue (6, false);
    EXPECT_EQ (offset.formatValue (true), "+6 ms");
    SettingsValueStepperComponent noise (-960, -100, 5, " dB", -600, false, 0.1f, 1);
    EXPECT_EQ (noise.formatValue (true), "-60.0 dB");

    int calls = 0;
    offset.onValueChange = [&] (int) { ++calls; };
    offset.setValue (6, true);
    // Setting 6 over 6 is no change, so no callback runs even though notification was asked for.
    EXPECT_EQ (calls, 0);
    offset.setValue (20, true);
    EXPECT_EQ (calls, 1);
    // 20 is the maximum, so only the button that can still move the value stays enabled.
    EXPECT_FALSE (offset.increaseButton.isEnabled());
    EXPECT_TRUE (offset.decreaseButton.isEnabled());
    offset.decreaseButton.triggerClick();
    pumpMessagesUntil ([&] { return calls == 2; }, 2000);
    EXPECT_EQ (offset.getValue(), 19);
    offset.setValue (-80, true);
    // -80 lies below the range and is limited to -50, the end where the other button turns off.
    EXPECT_EQ (offset.getValue(), -50);
    EXPECT_FALSE (offset.decreaseButton.isEnabled());

    // A suffix that does not fit is left out.
    SettingsValueStepperComponent narrow (20, 5000, 10, " ms", 1000, false, 1.0f, 0);
    narrow.setBounds (0, 0, 60, 18);
    // At 60 pixels the number is kept and only " ms" goes, since a cut number would mislead.
    EXPECT_EQ (narrow.valueLabel.getText(), "1000");
}

TEST (SettingsPopupItems, InputRowsSmoothTheirLevelsAndTheLookKeepsItsFontLimits)
{
    float v = 0.0f;
    v = InputChannelPopupItem::smoothLevel (v, -30.0f);
    // -30 dB lies halfway between -60 and 0 dB, so the target is 0.5. A rising level covers 58
    // percent of the gap at each call, here 0.29.
    EXPECT_NEAR (v, 0.5f * 0.58f, 1e-6f);
    for (int i = 0; i < 40; ++i)
        v = InputChannelPopupItem::smoothLevel (v, -30.0f);
    // Each call leaves 42 percent of the gap, so after 40 more the level has practically arrived.
    EXPECT_NEAR (v, 0.5f, 1e-3f);
    // Falling is slower: 12 percent of the gap at each call, so 0.5 drops to 0.44 and a peak stays
    // visible for a while.
    EXPECT_NEAR (InputChannelPopupItem::smoothLevel (0.5f, -80.0f), 0.5f - 0.5f * 0.12f, 1e-6f);
    EXPECT_EQ (InputChannelPopupItem::smoothLevel (0.0f, -60.0f), 0.0f);
    // Falling by 12 percent alone would leave 0.00176 and never quite reach zero, so a remainder
    // this small is set to 0.
    EXPECT_EQ (InputChannelPopupItem::smoothLevel (0.002f, -100.0f), 0.0f);

    // The row of channel 40 reads nothing; the None row runs no timer.
    InputChannelPopupItem none ("None", [] (int) { return 0.0f; }, -1, -1, 1.0f, juce::Colours::red);
    // Both channels are -1, so there is no level to read and no reason to keep repainting.
    none.updateTimer();
    EXPECT_FALSE (none.isTimerRunning());
    int w = 0, h = 0;
    InputChannelPopupItem stereo ("Stereo", [] (int) { return 0.0f; }, 40, 41, 1.5f, juce::Colours::red);
    // The size is reported with the scale of 1.5 already applied.
    stereo.getIdealSize (w, h);
    EXPECT_EQ (w, 214);
    EXPECT_EQ (h, 33);
    // Called directly, so the test does not depend on when a real timer would fire.
    stereo.timerCallback();
    EXPECT_EQ (stereo.displayedLevels[0], 0.0f);

    MinimalAudioSettingsLookAndFeel look (22.0f);
    look.setFontHeight (10.0f);
    // Heights are limited to 11 to 22 on both sides: 10 is raised and 30 is lowered.
    EXPECT_EQ (look.getFontHeight(), 11.0f);
    look.setFontHeight (30.0f);
    EXPECT_EQ (look.getFontHeight(), 22.0f);
}
