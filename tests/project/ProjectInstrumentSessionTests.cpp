// A session sampled in real time from the hosted test synth, saved and opened again:
// the cells, the settings, the routes, the instrument and its own state come back.
#include "CellTestUtils.h"
#include "ProjectTestUtils.h"

#include "hosting/InstrumentTestSupport.h"
#include "hosting/PluginListCache.h"
#include "processor/VorelAudioProcessor.h"
#include "project/InstrumentState.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "support/Said.h"

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
constexpr double rate = 48000.0;

// Sets the synth's two parameters away from their defaults, so its state is not what a fresh load gives.
void setSynthParameters (vorel::Session& p, const juce::PluginDescription& synth)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (synth, rate, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    for (auto* parameter : instance->getParameters())
    {
        if (parameter->getName (32) == "Latency")
            parameter->setValueNotifyingHost (240.0f / 48000.0f);
        if (parameter->getName (32) == "Level")
            parameter->setValueNotifyingHost (0.375f);
    }
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (state), error)) << error;
}

juce::MemoryBlock synthState (vorel::Session& p)
{
    juce::MemoryBlock state;
    juce::String error;
    EXPECT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().saveInstrumentState(), state, error)) << error;
    return state;
}

// A realtime run with the given settings, to the end.
void sampleInRealtime (vorel::test::ProcessorHarness& harness, const vorel::MidiSamplingSettings& settings)
{
    auto& p = harness.session();
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (settings), error)) << error;
    vorel::test::AudioThread audio (harness);
    const auto end = juce::Time::getMillisecondCounter() + 120000u;
    while (! p.getInstrumentControl().getVirtualSamplingStatus().finished && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (5);
    ASSERT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().finished) << p.getInstrumentControl().getVirtualSamplingStatus().silentSlotsText;
}

std::string member (const juce::File& archive, const std::string& name)
{
    std::string out;
    EXPECT_EQ (runCommand ("unzip -p " + quoted (archive) + " " + name, &out), 0) << out;
    return out;
}

void expectSameCells (const std::vector<CellRecord>& a, const std::vector<CellRecord>& b)
{
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        SCOPED_TRACE ("cell " + std::to_string (i));
        expectSameCell (a[i], b[i]);
    }
}

// Every cell of a run captured slot index 0 in stereo and slot index 2 in mono, both sounding.
void expectCapturedOnTheRoutedSlots (const std::vector<CellRecord>& cells)
{
    ASSERT_EQ (cells.size(), 4u);
    for (const auto& cell : cells)
    {
        EXPECT_TRUE (cell.virtualInstrumentSource);
        EXPECT_EQ (cell.slotChannelCounts[0], 2);
        EXPECT_EQ (cell.slotChannelCounts[2], 1);
        EXPECT_GT (cell.slotPeaks[0], 0.0f);
        EXPECT_GT (cell.slotPeaks[2], 0.0f);
    }
}

class InstrumentSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing here shows a window (an unset DISPLAY would mean ":0.0", maybe another test's Xvfb, whose end
        // would end this test too).
        ::setenv ("DISPLAY", ":-1", 1);
        synth = vorel::test::describeBundle (vorel::test::testSynthBundle());
        ASSERT_TRUE (synth.isInstrument);
        // The synth is known as a scan would have left it in the cache.
        juce::KnownPluginList list;
        list.addType (synth);
        ASSERT_TRUE (vorel::hosting::storePluginListCache (list));

        // Record: two layers by two round robins, slot 1 on Main, slot 3 on the mono bus.
        auto& p = recorder.session();
        p.getInstrumentControl().getVirtualInstrumentHost().loadCache();
        ASSERT_TRUE (vorel::test::loadInstrumentAndWait (p, synth));
        setSynthParameters (p, synth);
        p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
        p.getInstrumentControl().setSlotInstrumentOutput (2, 2);
        settings.velocityLayers = 2;
        settings.repetitions = 2;
        settings.noteLengthMs = 50;
        settings.triggerIntervalMs = 300;
        settings.minimumVelocity = 20;
        settings.renderMode = vorel::InstrumentRenderMode::realTime;
        sampleInRealtime (recorder, settings);
        expectCapturedOnTheRoutedSlots (p.copyCellRecords());

        juce::XmlElement editor ("EDITOR");
        editor.setAttribute ("selectedColumn", 1);
        editor.addChildElement (saveInstrumentState (p).release());
        juce::String error;
        ASSERT_TRUE (vorel::test::succeeded (p.getProjectFiles().writeProject (target, editor), error)) << error;
    }

    juce::PluginDescription synth;
    vorel::MidiSamplingSettings settings;
    vorel::test::ProcessorHarness recorder { rate, 512, 2 };
    ScratchFolder scratch;
    juce::File target = scratch / "synth.vorel";
};
} // namespace

TEST_F (InstrumentSession, OpensWholeAndTheInstrumentComesBackWithItsState)
{
    auto& recorded = recorder.session();
    vorel::test::ProcessorHarness opener (rate, 512, 2);
    auto& p = opener.session();
    p.getInstrumentControl().getVirtualInstrumentHost().loadCache();
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getProjectFiles().readProject (target, {}), error)) << error;
    EXPECT_FALSE (p.getInstrumentControl().getVirtualInstrumentHost().isLoaded());

    expectSameCells (recorded.copyCellRecords(), p.copyCellRecords());
    EXPECT_EQ (p.copyPositionTable(), recorded.copyPositionTable());
    EXPECT_TRUE (p.getInstrumentControl().getMidiSamplingSettings() == recorded.getInstrumentControl().getMidiSamplingSettings());
    EXPECT_EQ (p.getInstrumentControl().getMidiSamplingSettings().minimumVelocity, 20);
    EXPECT_EQ (p.getSourceMode(), recorded.getSourceMode());
    EXPECT_EQ (p.getCaptureMode(), recorded.getCaptureMode());
    for (int slot = 0; slot < kNumSlots; ++slot)
        EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (slot), slot == 0 ? 0 : (slot == 2 ? 2 : -1)) << slot;

    // Every setting: the opened session saves the same document and the same media again.
    const auto again = scratch / "again.vorel";
    const auto editor = juce::parseXML (p.getProjectFiles().getEditorStateText());
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (vorel::test::succeeded (p.getProjectFiles().writeProject (again, *editor), error)) << error;
    // The sampling plan comes back as its reader reads it (a default plan selects its current note).
    const auto first = juce::parseXML (member (target, "project.xml"));
    const auto second = juce::parseXML (member (again, "project.xml"));
    ASSERT_TRUE (first != nullptr && second != nullptr);
    auto* plan = first->getChildByName ("VOREL_STATE")->getChildByName ("SAMPLING_PLAN");
    ASSERT_NE (plan, nullptr);
    EXPECT_TRUE (p.getSamplingPlan() == readSamplingPlan (plan));
    first->getChildByName ("VOREL_STATE")->removeChildElement (plan, true);
    second->getChildByName ("VOREL_STATE")->removeChildElement (second->getChildByName ("VOREL_STATE")->getChildByName ("SAMPLING_PLAN"), true);
    EXPECT_EQ (second->toString(), first->toString());
    for (int i = 0; i < 4; ++i)
    {
        const auto name = "media/" + std::to_string (i) + "-raw.wav";
        EXPECT_EQ (member (again, name), member (target, name)) << name;
    }

    // The instrument named in the editor state loads with the recorder's state bytes.
    const auto* instrument = editor->getChildByName ("INSTRUMENT");
    ASSERT_NE (instrument, nullptr);
    EXPECT_EQ (instrument->getStringAttribute ("name"), "Vorel Test Synth");
    bool done = false;
    juce::String message = "unset";
    restoreInstrumentState (p, *instrument, [&] (const juce::String& m) {
        done = true;
        message = m;
    });
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return done; }, 20000));
    EXPECT_EQ (message, "");
    EXPECT_EQ (p.getInstrumentControl().getVirtualInstrumentHost().getLoadedIdentifier(), recorded.getInstrumentControl().getVirtualInstrumentHost().getLoadedIdentifier());
    const auto restored = synthState (p);
    EXPECT_GT (restored.getSize(), 0u);
    EXPECT_EQ (restored, synthState (recorded));
    for (int slot = 0; slot < kNumSlots; ++slot)
        EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (slot), slot == 0 ? 0 : (slot == 2 ? 2 : -1)) << slot;

    // The same sound: sampling again with the opened settings gives the recorded takes.
    const auto recordedCells = p.copyCellRecords();
    sampleInRealtime (opener, p.getInstrumentControl().getMidiSamplingSettings());
    const auto resampled = p.copyCellRecords();
    expectCapturedOnTheRoutedSlots (resampled);
    ASSERT_EQ (resampled.size(), recordedCells.size());
    for (size_t i = 0; i < resampled.size(); ++i)
        EXPECT_FLOAT_EQ (resampled[i].slotPeaks[0], recordedCells[i].slotPeaks[0]) << i;
}

TEST_F (InstrumentSession, OpeningBesideTheLoadedInstrumentRoutesItsOutputs)
{
    vorel::test::ProcessorHarness opener (rate, 512, 2);
    auto& p = opener.session();
    ASSERT_TRUE (vorel::test::loadInstrumentAndWait (p, synth));
    p.getInstrumentControl().setSlotInstrumentOutput (5, 2); // routed by hand before the open; the project has none there
    juce::String error;

    // While a run measures the instrument nothing is armed yet, and still the open waits for it.
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (settings), error)) << error;
    ASSERT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().preRunActive);
    EXPECT_FALSE (vorel::test::succeeded (p.getProjectFiles().readProject (target, {}), error));
    EXPECT_EQ (error, "Pause capture before opening a project");
    EXPECT_EQ (p.getProjectFiles().getProjectFile(), juce::File());
    p.getInstrumentControl().stopVirtualInstrument();
    p.getInstrumentControl().setSlotInstrumentOutput (5, 2);
    ASSERT_TRUE (vorel::test::succeeded (p.getProjectFiles().readProject (target, {}), error)) << error;
    for (int slot = 0; slot < kNumSlots; ++slot)
        EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (slot), slot == 0 ? 0 : (slot == 2 ? 2 : -1)) << slot;

    // Without any routing by hand, the opened session samples on its routed slots.
    sampleInRealtime (opener, p.getInstrumentControl().getMidiSamplingSettings());
    expectCapturedOnTheRoutedSlots (p.copyCellRecords());
    EXPECT_EQ (p.getInstrumentControl().getInstrumentAudibleMask(), 0b101);

    // An instrument that cannot be found unloads the synth: the routes stay, their channels go.
    juce::XmlElement missing ("INSTRUMENT");
    missing.setAttribute ("identifier", "VST3-Elsewhere-1-2");
    missing.setAttribute ("name", "Elsewhere");
    juce::String message;
    restoreInstrumentState (p, missing, [&] (const juce::String& m) { message = m; });
    EXPECT_TRUE (message.startsWith ("Instrument unavailable: Elsewhere.")) << message;
    EXPECT_FALSE (p.getInstrumentControl().getVirtualInstrumentHost().isLoaded());
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (0), 0);
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (2), 2);
    EXPECT_EQ (p.buildInstrumentCaptureRouting().totalChannels, 0);
}

TEST_F (InstrumentSession, AnInstrumentFoundElsewhereAfterARescanIsFoundByItsId)
{
    // The synth now lives at another path: its identifier string differs from the saved one.
    const auto installed = vorel::test::installBundles ({ vorel::test::testSynthBundle() });
    ASSERT_EQ (installed.size(), 1);
    const auto moved = vorel::test::describeBundle (juce::File (installed[0]));
    ASSERT_TRUE (moved.isInstrument);
    ASSERT_NE (moved.createIdentifierString(), synth.createIdentifierString());
    juce::KnownPluginList list;
    list.addType (moved);
    ASSERT_TRUE (vorel::hosting::storePluginListCache (list));

    vorel::test::ProcessorHarness opener (rate, 512, 2);
    auto& p = opener.session();
    p.getInstrumentControl().getVirtualInstrumentHost().loadCache();
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getProjectFiles().readProject (target, {}), error)) << error;
    const auto editor = juce::parseXML (p.getProjectFiles().getEditorStateText());
    ASSERT_NE (editor, nullptr);
    auto* instrument = editor->getChildByName ("INSTRUMENT");
    ASSERT_NE (instrument, nullptr);

    // Without a unique id only the identifier string counts.
    juce::XmlElement withoutId (*instrument);
    withoutId.getChildByName ("PLUGIN")->setAttribute ("uniqueId", "0");
    juce::String message = "unset";
    restoreInstrumentState (p, withoutId, [&] (const juce::String& m) { message = m; });
    EXPECT_EQ (message, "Instrument unavailable: Vorel Test Synth. Recorded audio is available; instrument state is "
                        "retained in the project.");
    EXPECT_FALSE (p.getInstrumentControl().getVirtualInstrumentHost().isLoaded());
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (2), 2) << "the project's routes stay for a later restore";

    // With it, the moved bundle is loaded with the saved state and the project's routes.
    bool done = false;
    message = "unset";
    restoreInstrumentState (p, *instrument, [&] (const juce::String& m) {
        done = true;
        message = m;
    });
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] { return done; }, 20000));
    EXPECT_EQ (message, "");
    EXPECT_EQ (p.getInstrumentControl().getVirtualInstrumentHost().getLoadedIdentifier(), moved.createIdentifierString());
    EXPECT_EQ (synthState (p), synthState (recorder.session()));
    for (int slot = 0; slot < kNumSlots; ++slot)
        EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (slot), slot == 0 ? 0 : (slot == 2 ? 2 : -1)) << slot;
}
