// The setup overlay in process: layout at every scale, meters, the status line's rules, what it shows when it
// opens, and, with the test synth, choosing and routing the instrument, CANCEL, DETECT KEYS driving inclusion
// and START giving exactly the planned cells (offline and in real time, with the meters following the run).
#include "setup/SamplingKeyboard.h"
#include "setup/SetupLookAndFeel.h"
#include "setup/SetupStatus.h"
#include "setup/VelocityMapComponent.h"
#include "setup/VirtualInstrumentSetupComponent.h"

#include "editor/VorelAudioProcessorEditor.h"
#include "hosting/InstrumentTestSupport.h"
#include "settings/UiSettings.h"
#include "TestPluginKeys.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;
using vorel::setup::OutputLevelMeters;
using vorel::setup::SetupLayout;

TEST (SetupLayout, EveryScaleFitsAndNothingGoesNegative)
{
    struct Case
    {
        int width, height;
        float scale;
    };
    const Case cases[] = { { 700, 573, 1.0f }, { 600, 500, 1.0f }, { 1050, 860, 1.5f }, { 1400, 1146, 2.0f }, { 2000, 1500, 2.0f },
                           { 700, 200, 1.0f }, { 700, 0, 1.0f }, { 0, 0, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        const auto l = SetupLayout::compute (c.width, c.height);
        EXPECT_FLOAT_EQ (l.scale, c.scale);
        EXPECT_FLOAT_EQ (l.fontScale, std::sqrt (c.scale));
        for (const auto& r : l.all())
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
        }
        if ((float) c.height < 573.0f * c.scale)
            continue;
        // Everything lies inside the panel; the bottom bar is the last row; START, OK, CANCEL from the right.
        const int edge = juce::roundToInt (10 * c.scale) + juce::roundToInt (7 * c.scale);
        const auto inside = juce::Rectangle<int> (0, 0, c.width, c.height).reduced (edge);
        for (const auto& r : l.all())
        {
            if (! r.isEmpty())
            {
                EXPECT_TRUE (inside.contains (r)) << r.toString();
            }
        }
        EXPECT_EQ (l.startButton.getRight(), inside.getRight());
        EXPECT_EQ (l.startButton.getBottom(), inside.getBottom());
        EXPECT_EQ (l.startButton.getWidth(), juce::roundToInt (96 * c.scale));
        EXPECT_LT (l.cancelButton.getRight(), l.okButton.getX());
        EXPECT_LT (l.keyBox.getBottom(), l.timingBox.getY());
        EXPECT_LT (l.instrumentBox.getBottom(), l.keyBox.getY());
        EXPECT_GT (l.keyboard.getHeight(), 0);
        EXPECT_GT (l.meterArea.getHeight(), 0);
        EXPECT_EQ (l.slotLists[4].getX(), l.slotLists[0].getX());
        EXPECT_GT (l.slotLists[5].getX(), l.slotLists[4].getRight());
        EXPECT_EQ (l.detectKeysButton.getY(), l.selectionSummary.getY() - 2 * juce::roundToInt (4 * c.scale));
        EXPECT_TRUE (l.inspectorBox.contains (l.keyLabel));
    }

    // Too little height: the top band first, then the bottom band, then the key box with what is left.
    const auto squeezed = SetupLayout::compute (700, 300);
    EXPECT_GT (squeezed.instrumentBox.getHeight(), 0);
    EXPECT_EQ (squeezed.keyBox.getHeight(), 0);
}

TEST (SetupMeters, RiseAtOnceFallSmoothlyAndHoldForThirtySixTicks)
{
    OutputLevelMeters m;
    std::array<bool, 10> sources {};
    sources[0] = sources[1] = sources[2] = true;
    auto peaks = [] (float a, float b, float c, float d) {
        std::array<float, 10> p;
        p.fill (-100.0f);
        p[0] = a;
        p[1] = b;
        p[2] = c;
        p[3] = d;
        return p;
    };
    EXPECT_TRUE (m.update (peaks (0.0f, 20.0f, -80.0f, 0.0f), sources));
    EXPECT_FLOAT_EQ (m.displayDb (0), 0.0f);
    EXPECT_FLOAT_EQ (m.displayDb (1), 12.0f);  // above +12 shows +12
    EXPECT_FLOAT_EQ (m.displayDb (2), -60.0f); // below the floor
    EXPECT_FLOAT_EQ (m.displayDb (3), -60.0f); // no source: -60 whatever the peak
    EXPECT_EQ (OutputLevelMeters::valueText (m.holdDb (1)), "12.0 dB");

    float expected = 0.0f;
    for (int tick = 1; tick <= 36; ++tick)
    {
        m.update (peaks (-100.0f, -100.0f, -100.0f, -100.0f), sources);
        expected += (-60.0f - expected) * 0.24f;
        EXPECT_NEAR (m.displayDb (0), expected, 1.0e-3f);
        EXPECT_FLOAT_EQ (m.holdDb (0), 0.0f) << tick;
    }
    m.update (peaks (-100.0f, -100.0f, -100.0f, -100.0f), sources);
    EXPECT_FLOAT_EQ (m.holdDb (0), -60.0f); // the hold lets go and follows the level
    EXPECT_EQ (OutputLevelMeters::valueText (m.holdDb (0)), "-inf");
    EXPECT_EQ (OutputLevelMeters::valueText (-12.25f), "-12.3 dB");
    for (int i = 0; i < 60; ++i)
        m.update (peaks (-100.0f, -100.0f, -100.0f, -100.0f), sources);
    EXPECT_FALSE (m.update (peaks (-100.0f, -100.0f, -100.0f, -100.0f), sources)); // nothing moves: no repaint

    // The colour ramp of the segments.
    using Look = VirtualInstrumentSetupComponent::SetupLookAndFeel;
    EXPECT_EQ (Look::levelColour (-36.0f), juce::Colour (0xff44bf35));
    EXPECT_EQ (Look::levelColour (-12.0f), juce::Colour (0xffc6bf3c));
    EXPECT_EQ (Look::levelColour (0.0f), juce::Colour (0xffd88926));
    EXPECT_EQ (Look::levelColour (0.1f), juce::Colour (0xff9b292d));
}

TEST (SetupStatus, TheFirstRuleThatAppliesWritesTheLine)
{
    using Kind = vorel::setup::TimerStatus::Kind;
    struct Case
    {
        const char* name;
        std::function<void (vorel::setup::TimerStatusInputs&)> set;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        { "detecting", [] (auto& in) { in.detection.running = true; in.detection.total = 128; in.detection.progress = 12; in.detection.currentKey = 60; in.detection.message = "x"; },
          Kind::normal, "DETECTING KEYS  C4 / 60  /  12 / 128  /  MONITOR MUTED" },
        { "verifying", [] (auto& in) { in.detection.running = true; in.detection.total = 127; in.detection.progress = 3; },
          Kind::normal, "VERIFYING MISSED KEYS  PREPARING  /  3 / 127  /  MONITOR MUTED" },
        { "floors", [] (auto& in) { in.detection.running = true; in.detection.velocityPhase = true; in.detection.total = 8; in.detection.currentKey = 36; },
          Kind::normal, "CALIBRATING VELOCITY FLOORS  C2 / 36  /  0 / 8  /  MONITOR MUTED" },
        { "failed", [] (auto& in) { in.detection.message = "The instrument failed"; in.detection.complete = true; in.sampling.scanning = true; },
          Kind::warning, "The instrument failed" },
        { "complete", [] (auto& in) { in.detection.complete = true; in.detection.audibleCount = 8; in.instrumentLoaded = true; },
          Kind::normal, "KEY DETECTION COMPLETE  /  8 NOTES PRODUCE AUDIO  /  VELOCITY FLOORS READY" },
        { "scanning", [] (auto& in) { in.sampling.scanning = true; in.instrumentBusy = true; }, Kind::scanning, "SCANNING  INSTALLED VST3 INSTRUMENTS" },
        { "scan text", [] (auto& in) { in.sampling.scanning = true; in.sampling.scanStatus = "Synth.vst3"; }, Kind::scanning, "SCANNING  Synth.vst3" },
        { "busy keeps", [] (auto& in) { in.instrumentBusy = true; in.sampling.preRunActive = true; }, Kind::unchanged, "" },
        { "pre-run", [] (auto& in) { in.sampling.preRunActive = true; in.sampling.triggerIndex = 1; in.sampling.totalTriggers = 3; in.showingWarning = true; },
          Kind::normal, "PRE-RUN CALIBRATION  1 / 3  /  MONITOR MUTED" },
        { "test note", [] (auto& in) { in.sampling.testNoteActive = true; in.sampling.velocity = 90; }, Kind::normal, "TEST NOTE  90" },
        { "warning stays", [] (auto& in) { in.showingWarning = true; in.instrumentLoaded = true; }, Kind::unchanged, "" },
        { "loaded", [] (auto& in) { in.instrumentLoaded = true; in.instrumentName = "Synth"; in.routedSlots = 2; }, Kind::normal, "Synth  /  2 OUTPUTS ROUTED" },
        { "empty list", [] (auto& in) { in.instrumentListEmpty = true; }, Kind::normal, "SCAN OR CHOOSE A VST3 INSTRUMENT" },
        { "otherwise", [] (auto& in) { in.instrumentListEmpty = false; }, Kind::unchanged, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vorel::setup::TimerStatusInputs in;
        c.set (in);
        const auto line = vorel::setup::timerStatusLine (in);
        EXPECT_EQ ((int) line.kind, (int) c.kind);
        EXPECT_EQ (line.text, juce::String (c.text));
    }
}

//==============================================================================
namespace
{
class SetupOverlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The instrument's window is the real binary's test; nothing here shows one (an unset DISPLAY would mean
        // ":0.0", maybe another test's Xvfb, whose end would end this test too).
        ::setenv ("DISPLAY", ":-1", 1);
        // The UI settings start empty for every test.
        vorel::settings::uiSettingsFile().deleteFile();
        know ({});
        synth = describeBundle (testSynthBundle());
        ASSERT_TRUE (synth.isInstrument);
    }

    std::unique_ptr<VirtualInstrumentSetupComponent> open()
    {
        auto panel = std::make_unique<VirtualInstrumentSetupComponent> (
            harness.session(), [this] (const vorel::MidiSamplingSettings& s) { started.push_back (s); }, nullptr,
            [this] { ++closed; }, [this] (int c, int r) { sizes.push_back ({ c, r }); });
        panel->setBounds (0, 0, 700, 573);
        return panel;
    }

    // What the host knows, as a scan leaves it in the plug-in list cache.
    void know (const juce::Array<juce::PluginDescription>& descriptions)
    {
        juce::KnownPluginList list;
        for (const auto& d : descriptions)
            list.addType (d);
        vorel::savePluginListCache (list);
        harness.processor().getVirtualInstrumentHost().loadCache();
    }

    // The synth remembered from an earlier visit: a new overlay loads it by itself (without its window, which
    // only the real binary's test opens).
    std::unique_ptr<VirtualInstrumentSetupComponent> openWithSynth()
    {
        know ({ synth });
        vorel::settings::setUiValue (vorel::settings::keys::selectedPlugin, synth.createIdentifierString());
        auto panel = open();
        EXPECT_EQ (panel->instrumentList.getSelectedId(), 1);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return harness.processor().getSession().getInstrumentControl().isInstrumentLoaded() && ! panel->isInstrumentBusy(); }, 20000));
        EXPECT_TRUE (harness.processor().getSession().getInstrumentControl().isInstrumentLoaded()) << panel->getStatusText();
        EXPECT_EQ (harness.processor().getVirtualInstrumentHost().getEditorWindow(), nullptr);
        return panel;
    }

    // With nothing remembered or loaded the list offers no choice, so that choosing the first entry is a change.
    void expectNoChoiceYet()
    {
        know ({ synth });
        auto panel = open();
        EXPECT_EQ (panel->instrumentList.getNumItems(), 1);
        EXPECT_EQ (panel->instrumentList.getSelectedId(), 0);
        EXPECT_FALSE (harness.processor().getSession().getInstrumentControl().isInstrumentLoaded());
    }

    static void pick (juce::ComboBox& list, int id) { list.setSelectedId (id, juce::sendNotificationSync); }

    // Every position of the velocity x round-robin grid holds a take on each routed slot whose peak is the
    // synth's level for that column's velocity: the columns rise with the velocity.
    void expectCellsRiseWithVelocity (const std::vector<int>& velocities, int rows, const std::vector<int>& slots)
    {
        for (const int slot : slots)
            for (int column = 0; column < (int) velocities.size(); ++column)
                for (int row = 0; row < rows; ++row)
                {
                    SCOPED_TRACE ("slot " + std::to_string (slot) + " V" + std::to_string (column + 1) + " RR" + std::to_string (row + 1));
                    const auto cell = harness.session().getCellSnapshot (slot, column, row);
                    ASSERT_TRUE (cell.hasAudio);
                    const float expected = vorel::testplugins::peakForVelocity (velocities[(size_t) column]);
                    EXPECT_NEAR (cell.audio.getMagnitude (0, cell.audio.getNumSamples()), expected, 0.1f * expected + 0.002f);
                }
    }

    ProcessorHarness harness { 48000.0, 512, 2 };
    juce::PluginDescription synth;
    std::vector<vorel::MidiSamplingSettings> started;
    std::vector<std::pair<int, int>> sizes;
    int closed = 0;
};
} // namespace

TEST_F (SetupOverlay, OpensWithItsTextsHelpAndNothingToStart)
{
    auto panel = open();
    EXPECT_EQ (panel->titleLabel.getText(), "VIRTUAL INSTRUMENT SETUP");
    EXPECT_EQ (panel->routingHeading.getText(), "OUTPUT ROUTING  /  ONE INSTANCE  /  ENABLE OUTS IN PLUGIN UI");
    EXPECT_EQ (panel->slotLabels[9].getText(), "SL10");
    EXPECT_EQ (panel->channelList.getNumItems(), 16);
    EXPECT_EQ (panel->renderModeList.getItemText (0), "AUTO  /  HIGH RELIABILITY OFFLINE");
    EXPECT_EQ (panel->keyLabel.getText(), "GLOBAL  /  DEFAULTS");
    EXPECT_EQ (panel->vvCountLabel.getText(), "5");
    EXPECT_EQ (panel->vvCountLabel.getProperties()["helpText"].toString(),
               "Set the number of velocity points. CUSTOM points are editable on the velocity rail.");
    EXPECT_NE (panel->modeCaption.getProperties()["helpText"].toString(), panel->modeList.getProperties()["helpText"].toString());
    EXPECT_EQ (panel->getVelocityMap().getComponentID(), "velocityMap");
    EXPECT_EQ (panel->noteLengthSlider.getValue(), 100.0);
    EXPECT_EQ (panel->triggerIntervalSlider.getValue(), 1800.0);
    EXPECT_FALSE (panel->startButton.isEnabled());
    EXPECT_FALSE (panel->pluginUiButton.isEnabled());
    EXPECT_FALSE (panel->slotRouteLists[0].isEnabled());
    EXPECT_TRUE (panel->cancelButton.isEnabled());
    EXPECT_FALSE (panel->getKeyboard().isEnabled());
    // Nothing is known: it starts a scan at once (the test's private HOME has no plug-ins).
    EXPECT_TRUE (panel->isInstrumentBusy() || harness.processor().getSession().getInstrumentControl().getVirtualSamplingStatus().scanning);
    ASSERT_TRUE (pumpMessagesUntil ([&] { panel->tick(); return ! panel->isInstrumentBusy(); }, 20000));
    panel->tick();
    EXPECT_EQ (panel->getStatusText().isNotEmpty(), true);
    EXPECT_TRUE (panel->isStatusWarning() || panel->getStatusText() == "SCAN OR CHOOSE A VST3 INSTRUMENT" || panel->getStatusText().startsWith ("Found"));

    // Esc with a modifier does not close; plain Esc does.
    EXPECT_FALSE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)) && closed > 0);
    EXPECT_EQ (closed, 0);
    EXPECT_TRUE (panel->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closed, 1);
}

TEST_F (SetupOverlay, ChoosingLoadsRoutesAndCancelTakesRoutesAndSizeBack)
{
    auto panel = openWithSynth();
    auto& p = harness.processor();
    // Slot 1 gets the first usable bus; the other nine show NONE; the unnamed mono bus has the host's name.
    EXPECT_EQ (p.getSession().getInstrumentControl().getSlotInstrumentOutput (0), 0);
    EXPECT_EQ (panel->slotRouteLists[0].getText(), "Main  /  STEREO");
    EXPECT_EQ (panel->slotRouteLists[1].getText(), "NONE");
    // NONE, Main, the silent Aux and the unnamed mono bus.
    ASSERT_EQ (panel->slotRouteLists[1].getNumItems(), 4);
    EXPECT_EQ (panel->slotRouteLists[1].getItemText (2), "Aux  /  STEREO");
    EXPECT_EQ (panel->slotRouteLists[1].getItemText (3), "OUTPUT 3  /  MONO");
    EXPECT_TRUE (panel->startButton.isEnabled());
    EXPECT_TRUE (panel->getStatusText().endsWith (" loaded"));

    // A second bus to slot 2, and a larger grid previewed on the empty matrix.
    pick (panel->slotRouteLists[1], 4);
    EXPECT_EQ (p.getSession().getInstrumentControl().getSlotInstrumentOutput (1), 2);
    panel->vvPlusButton.onClick();
    panel->rrMinusButton.onClick();
    EXPECT_EQ (p.getSession().getColumns(), 6);
    EXPECT_EQ (p.getSession().getRows(), 4);
    EXPECT_EQ (sizes.back(), std::make_pair (6, 4));
    panel->tick();
    EXPECT_EQ (panel->getStatusText(), "Vorel Test Synth  /  2 OUTPUTS ROUTED");

    // CANCEL: the routes and the matrix size the overlay opened with.
    const auto opening = panel->getOpeningOutputRoutes();
    panel->cancelButton.onClick();
    EXPECT_EQ (closed, 1);
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (p.getSession().getInstrumentControl().getSlotInstrumentOutput (slot), opening[(size_t) slot] >= 0 ? opening[(size_t) slot] : -1) << slot;
    EXPECT_EQ (p.getSession().getColumns(), 5);
    EXPECT_EQ (p.getSession().getRows(), 5);

    panel = nullptr;
    p.getSession().getInstrumentControl().unloadInstrument();
    vorel::settings::removeUiValue (vorel::settings::keys::selectedPlugin);
    expectNoChoiceYet();
}

TEST_F (SetupOverlay, DetectKeysDrivesInclusionAndStartGivesThePlannedCells)
{
    auto panel = openWithSynth();
    auto& p = harness.processor();
    pick (panel->slotRouteLists[1], 4);

    // DETECT KEYS: the caption turns to STOP while it runs, the found keys fill the keyboard and count as included.
    panel->detectKeysButton.onClick();
    panel->tick();
    EXPECT_EQ (panel->detectKeysButton.getButtonText(), "STOP");
    EXPECT_FALSE (panel->startButton.isEnabled());
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        p.getSession().getInstrumentControl().pollVirtualInstrumentTask();
        panel->tick();
        return ! p.getSession().getInstrumentControl().getKeyDetectionSnapshot().running && panel->detectKeysButton.getButtonText() == "DETECT KEYS";
    }, 120000));
    const auto& keyboard = panel->getKeyboard();
    for (const auto& k : vorel::testplugins::soundingKeys)
    {
        EXPECT_EQ (keyboard.getDetectionStates()[(size_t) k.key], 2) << k.key;
        EXPECT_TRUE (keyboard.isIncluded (k.key)) << k.key;
    }
    EXPECT_FALSE (keyboard.isIncluded (37));
    EXPECT_EQ (panel->inspectorStatusLabel.getText(), "8 INCLUDED  /  8 DETECTED  /  0 MANUAL  /  0 EXCLUDED");
    EXPECT_TRUE (panel->getStatusText().startsWith ("KEY DETECTION COMPLETE  /  8 NOTES PRODUCE AUDIO"));

    // Exclude a found key, include a silent one by hand; give key 60 its own map of 3 layers and 2 round robins.
    auto click = [&] (int note, juce::ModifierKeys mods = {}) { panel->getKeyboard().onKeyClicked (note, mods); };
    click (62);
    panel->excludeButton.onClick();
    EXPECT_FALSE (panel->getKeyboard().isIncluded (62));
    click (37);
    panel->includeButton.onClick();
    EXPECT_TRUE (panel->getKeyboard().isIncluded (37));
    EXPECT_EQ (panel->inspectorHintLabel.getText(), "MANUALLY INCLUDED WITHOUT DETECTED AUDIO");
    click (60);
    panel->getVelocityMap().setPointCount (3);
    panel->rrMinusButton.onClick();
    panel->rrMinusButton.onClick();
    panel->rrMinusButton.onClick();
    EXPECT_EQ (panel->inspectorStatusLabel.getText(), "INCLUDED BY DETECT  /  CUSTOM VV / RR");
    EXPECT_TRUE (panel->getKeyboard().hasOwnSettings (60));
    EXPECT_EQ (panel->selectionSummaryLabel.getText(), "C4 / 60  /  AUDIO DETECTED");

    // START with the offline render: exactly 3 x 2 cells of key 60, at the map's velocities.
    pick (panel->renderModeList, 2);
    panel->noteLengthSlider.setValue (50.0, juce::sendNotificationSync);
    panel->triggerIntervalSlider.setValue (300.0, juce::sendNotificationSync);
    panel->startButton.onClick();
    ASSERT_EQ (started.size(), 1u);
    const auto s = started[0];
    EXPECT_EQ (s.midiNote, 60);
    EXPECT_EQ (s.velocityLayers, 3);
    EXPECT_EQ (s.repetitions, 2);
    EXPECT_TRUE (s.customVelocityMap);
    EXPECT_EQ (s.renderMode, vorel::InstrumentRenderMode::offline);
    // What START stored is what the processor samples from now on.
    EXPECT_EQ (p.getSession().getSamplingPlan().notes[62].include, -1);
    EXPECT_EQ (p.getSession().getSamplingPlan().notes[37].include, 1);
    EXPECT_EQ (vorel::settings::getUiValue ("virtualInstrumentMidiNotes"), "60");
    EXPECT_EQ (vorel::settings::getUiValue ("virtualInstrumentRenderMode"), "2");

    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().getInstrumentControl().startOfflineRender (s), error)) << error;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        p.getSession().getInstrumentControl().pollVirtualInstrumentTask();
        return ! p.getSession().getInstrumentControl().getVirtualSamplingStatus().offlineRender;
    }, 120000));
    const auto status = p.getSession().getInstrumentControl().getVirtualSamplingStatus();
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    EXPECT_EQ (p.getSession().getColumns(), 3);
    EXPECT_EQ (p.getSession().getRows(), 2);
    EXPECT_EQ (p.getSession().copyCellRecords().size(), 6u);
    EXPECT_EQ (harness.session().countFilledPositions(), 6);
    expectCellsRiseWithVelocity ({ 1, 64, 127 }, 2, { 0, 1 });
}

TEST_F (SetupOverlay, MetersFollowTheRoutedSlotsWhileARealTimeRunFillsThePlannedCells)
{
    auto panel = openWithSynth();
    auto& p = harness.processor();
    pick (panel->slotRouteLists[1], 4);
    panel->noteLengthSlider.setValue (50.0, juce::sendNotificationSync);
    panel->triggerIntervalSlider.setValue (300.0, juce::sendNotificationSync);

    // Key 36 (it sounds from velocity 1): two layers from 40 to 127, two round robins, sampled in real time.
    panel->getKeyboard().onKeyClicked (36, {});
    panel->getVelocityMap().setPointCount (2);
    VirtualInstrumentSetupComponent::VelocityMapComponent::Points points {};
    points[0] = 40;
    points[1] = 127;
    panel->getVelocityMap().setState (true, 40, 127, 2, points);
    panel->getVelocityMap().onChange (true, 40, 127, 2, points);
    for (int i = 0; i < 3; ++i)
        panel->rrMinusButton.onClick();
    pick (panel->renderModeList, 3);
    panel->startButton.onClick();
    ASSERT_EQ (started.size(), 1u);
    ASSERT_EQ (started[0].renderMode, vorel::InstrumentRenderMode::realTime);
    ASSERT_EQ (started[0].velocityPoints[0], 40);
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().getInstrumentControl().startOfflineRender (started[0]), error)) << error;

    // The overlay stays open here: its timer reads the run's levels on the routed slots only.
    std::array<float, 10> highest;
    highest.fill (-100.0f);
    int blocks = 0;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        for (int i = 0; i < 8; ++i, ++blocks)
            harness.processOneBlock();
        p.getSession().getInstrumentControl().pollVirtualInstrumentTask();
        panel->tick();
        for (int slot = 0; slot < 10; ++slot)
            highest[(size_t) slot] = juce::jmax (highest[(size_t) slot], panel->getMeters().displayDb (slot));
        const auto status = p.getSession().getInstrumentControl().getVirtualSamplingStatus();
        return blocks > 40 && ! status.running && ! status.preRunActive && ! status.offlineRender;
    }, 60000));
    harness.waitForTakeCommits();
    const auto status = p.getSession().getInstrumentControl().getVirtualSamplingStatus();
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    // The loudest note (velocity 127, peak 0.8) reached both routed meters; the others stayed at the floor.
    for (int slot = 0; slot < 2; ++slot)
        EXPECT_NEAR (highest[(size_t) slot], juce::Decibels::gainToDecibels (vorel::testplugins::peakForVelocity (127)), 1.0) << slot;
    for (int slot = 2; slot < 10; ++slot)
        EXPECT_EQ (highest[(size_t) slot], OutputLevelMeters::floorDb) << slot;

    EXPECT_EQ (p.getSession().getColumns(), 2);
    EXPECT_EQ (p.getSession().getRows(), 2);
    EXPECT_EQ (harness.session().countFilledPositions(), 4);
    expectCellsRiseWithVelocity ({ 40, 127 }, 2, { 0, 1 });

    // Opened again after the run, the overlay shows no level of the run as if it were of now.
    panel = nullptr;
    panel = open();
    panel->tick();
    for (int slot = 0; slot < 10; ++slot)
        EXPECT_EQ (panel->getMeters().displayDb (slot), OutputLevelMeters::floorDb) << slot;
}

TEST_F (SetupOverlay, RefusedStartsAndAuditionsSayWhyInTheStatusLine)
{
    auto panel = openWithSynth();
    auto click = [&] (int note, juce::ModifierKeys mods = {}) { panel->getKeyboard().onKeyClicked (note, mods); };
    click (36);
    panel->excludeButton.onClick();
    panel->startButton.onClick();
    EXPECT_TRUE (started.empty());
    EXPECT_EQ (panel->getStatusText(), "CURRENT NOTE IS EXCLUDED / INCLUDE IT TO SAMPLE");
    EXPECT_TRUE (panel->isStatusWarning());
    pick (panel->modeList, 2);
    EXPECT_EQ (panel->keyLabel.getText(), "GLOBAL  /  DEFAULTS"); // ALTERNATE works in the global scope
    panel->startButton.onClick();
    EXPECT_EQ (panel->getStatusText(), "ALTERNATE SELECTION CONTAINS EXCLUDED KEYS");

    // An audition while the device does not run is refused with the processor's reason.
    harness.processor().releaseResources();
    panel->getKeyboard().onAuditionKey (40, 100);
    EXPECT_EQ (panel->getStatusText(), "AUDIO DEVICE IS UNAVAILABLE");
    EXPECT_TRUE (panel->isStatusWarning());
}

// The editor's answer to the size the panel reports: VELOCITY and ROUND ROBIN show it without a slider
// notification (which would run the editor's own resize of the matrix).
TEST_F (SetupOverlay, TheEditorShowsTheReportedSizeOnItsSlidersWithoutANotification)
{
    struct Changes : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider*) override { ++count; }
        int count = 0;
    } changes;
    know ({ synth });
    vorel::settings::setUiValue (vorel::settings::keys::selectedPlugin, synth.createIdentifierString());
    auto& session = harness.processor().getSession();
    VorelAudioProcessorEditor editor (harness.processor());
    ASSERT_TRUE (session.setSourceMode (vorel::SourceMode::virtualInstrument));
    editor.refreshControlsAndStatus();
    ASSERT_EQ (editor.velocitySlider.getValue(), 5.0);
    ASSERT_EQ (editor.roundRobinSlider.getValue(), 5.0);
    editor.openVirtualInstrumentSetup();
    auto* panel = dynamic_cast<VirtualInstrumentSetupComponent*> (editor.setupPanel.get());
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return session.getInstrumentControl().isInstrumentLoaded() && ! panel->isInstrumentBusy(); }, 20000)) << panel->getStatusText();

    editor.velocitySlider.addListener (&changes);
    editor.roundRobinSlider.addListener (&changes);
    for (int i = 0; i < 3; ++i)
        clickAndDeliver (panel->vvPlusButton);
    for (int i = 0; i < 2; ++i)
        clickAndDeliver (panel->rrMinusButton);
    EXPECT_EQ (session.getColumns(), 8);
    EXPECT_EQ (session.getRows(), 3);
    EXPECT_EQ (editor.velocitySlider.getValue(), 8.0);
    EXPECT_EQ (editor.roundRobinSlider.getValue(), 3.0);
    EXPECT_EQ (changes.count, 0) << "no slider change notification";
    pumpMessages (100); // the editor's refreshes keep what the panel reported
    EXPECT_EQ (editor.velocitySlider.getValue(), 8.0);
    EXPECT_EQ (editor.roundRobinSlider.getValue(), 3.0);
    editor.velocitySlider.removeListener (&changes);
    editor.roundRobinSlider.removeListener (&changes);
}
