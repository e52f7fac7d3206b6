#include "InstrumentTestSupport.h"

#include "TestPluginKeys.h"
#include "processor/OfflineSchedule.h"
#include "support/ScopedEnv.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include <unistd.h>
#include "support/Said.h"

using namespace vorel;
using namespace vorel::test;

namespace
{
constexpr const char* noAudio = "Offline render returned no audio on one or more routed outputs";

// soxi's answer for one file (-b bits, -c channels, -r rate, -s samples).
juce::String soxi (const juce::File& file, const char* flag)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { "soxi", flag, file.getFullPathName() }))
        return "soxi did not start";
    const auto out = child.readAllProcessOutput().trim();
    child.waitForProcessToFinish (10000);
    return out;
}

// Everything of the matrix a render may replace, as one comparable text.
juce::String matrixDigest (vorel::Session& p)
{
    juce::String digest;
    digest << p.getColumns() << "x" << p.getRows() << ";";
    for (auto index : p.copyPositionTable())
        digest << (int) index << ",";
    const auto hashAudio = [] (const juce::AudioBuffer<float>& b) {
        juce::uint64 h = 1469598103934665603ull; // FNV-1a over the samples' bytes
        for (int c = 0; c < b.getNumChannels(); ++c)
        {
            const auto* bytes = reinterpret_cast<const juce::uint8*> (b.getReadPointer (c));
            for (size_t i = 0; i < sizeof (float) * (size_t) b.getNumSamples(); ++i)
                h = (h ^ bytes[i]) * 1099511628211ull;
        }
        return juce::String::toHexString ((juce::int64) h) + "#" + juce::String (b.getNumChannels()) + "x"
               + juce::String (b.getNumSamples());
    };
    for (const auto& cell : p.copyCellRecords())
        digest << ";" << hashAudio (cell.audio) << "/" << hashAudio (cell.rawAudio) << "/" << cell.peak << "/" << cell.sourceOrder;
    for (int slot = 0; slot < kNumSlots; ++slot)
        digest << ";" << p.getSlotStatus (slot).name << ":" << p.getInstrumentControl().getSlotInstrumentOutput (slot);
    return digest;
}

class OfflineRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE (loadTestSynth (harness.session(), synth));
    }

    static vorel::MidiSamplingSettings offline (int layers, int robins, vorel::InstrumentRenderMode mode = vorel::InstrumentRenderMode::offline) { return samplingSettings (layers, robins, mode); }

    // Collects the task as the editor's timer does, until the offline job is over.
    VirtualSamplingStatus waitUntilCollected (int timeoutMs = 180000)
    {
        auto& p = harness.session();
        EXPECT_TRUE (pumpMessagesUntil ([&] {
            p.getInstrumentControl().pollVirtualInstrumentTask();
            return ! p.getInstrumentControl().getVirtualSamplingStatus().offlineRender;
        }, timeoutMs));
        return p.getInstrumentControl().getVirtualSamplingStatus();
    }

    VirtualSamplingStatus render (const vorel::MidiSamplingSettings& s, int timeoutMs = 180000)
    {
        juce::String error;
        EXPECT_TRUE (vorel::test::succeeded (harness.session().getInstrumentControl().startOfflineRender (s), error)) << error;
        return waitUntilCollected (timeoutMs);
    }

    juce::StringArray bounceFolders() const
    {
        juce::StringArray names;
        for (const auto& f : temp.findChildFiles (juce::File::findDirectories, false, "Vorel-VX-Offline-Bounce*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File temp = freshFolder ("offline-temp");
    ScopedEnv tmpdir { "TMPDIR", temp.getFullPathName().toRawUTF8() };
    ProcessorHarness harness { 48000.0, 512, 2 };
    juce::PluginDescription synth;
};
} // namespace

TEST_F (OfflineRender, BouncesEveryRoutedSlotAndBuildsTheMatrixFromTheSchedule)
{
    auto& p = harness.session();
    p.setSlotName (0, "Kick");
    p.setSlotName (2, "Sub");
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0); // Main, stereo
    p.getInstrumentControl().setSlotInstrumentOutput (2, 2); // the mono bus
    VirtualSamplingStatus status;
    {
        // The audio callback runs beside the render; it must leave the instrument alone.
        AudioThread audio (harness);
        juce::String error;
        ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (offline (5, 5)), error)) << error;
        EXPECT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().offlineRender);
        EXPECT_TRUE (p.getInstrumentControl().getVirtualSamplingStatus().running);
        status = waitUntilCollected();
        EXPECT_GT (audio.blocks(), 0);
        EXPECT_EQ (audio.loudestOutput(), 0.0f); // no block played the instrument
    }
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    EXPECT_FALSE (status.running);
    EXPECT_TRUE (status.statusText.isEmpty());

    // One 24-bit file per routed slot, all of one length, each opening with 20 ms of silence.
    ASSERT_EQ (bounceFolders(), juce::StringArray ({ "Vorel-VX-Offline-Bounce" }));
    const auto folder = temp.getChildFile ("Vorel-VX-Offline-Bounce");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
    const auto sl1 = folder.getChildFile ("SL1.wav"), sl3 = folder.getChildFile ("SL3.wav");
    for (const auto& [file, channels] : { std::pair { sl1, "2" }, std::pair { sl3, "1" } })
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_EQ (soxi (file, "-b"), "24");
        EXPECT_EQ (soxi (file, "-r"), "48000");
        EXPECT_EQ (soxi (file, "-c"), channels);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> start ((int) reader->numChannels, 1024);
        reader->read (&start, 0, 1024, 0, true, true);
        EXPECT_EQ (start.getMagnitude (0, 960), 0.0f);     // round (0.02 x 48000) samples of silence
        EXPECT_GT (std::abs (start.getSample (0, 960)), 0.0f); // the first note-on, velocity 1
    }
    const auto samples = soxi (sl1, "-s");
    EXPECT_EQ (samples, soxi (sl3, "-s"));
    EXPECT_GT (samples.getLargeIntValue(), 25 * 300 * 48);

    // 25 cells: rows of a column are the same note at the same velocity, columns rise.
    const auto cells = p.copyCellRecords();
    const auto table = p.copyPositionTable();
    ASSERT_EQ (cells.size(), 25u);
    EXPECT_EQ (p.getColumns(), 5);
    EXPECT_EQ (p.getRows(), 5);
    float previous = 0.0f;
    for (int column = 0; column < 5; ++column)
    {
        float first = 0.0f;
        for (int row = 0; row < 5; ++row)
        {
            SCOPED_TRACE ("column " + std::to_string (column) + " row " + std::to_string (row));
            const int index = table[(size_t) matrixPosition (column, row)];
            ASSERT_GE (index, 0);
            const auto& cell = cells[(size_t) index];
            EXPECT_TRUE (cell.virtualInstrumentSource);
            EXPECT_EQ (cell.slotChannelCounts[0], 2);
            EXPECT_EQ (cell.slotChannelCounts[1], 1);
            if (row == 0)
                first = cell.peak;
            EXPECT_NEAR (db (cell.peak), db (first), 0.01f);
        }
        if (column > 0)
        {
            EXPECT_GT (db (first), db (previous) + 1.0f);
        }
        previous = first;
    }
    EXPECT_NEAR (db (previous) - db (cells[(size_t) table[(size_t) matrixPosition (0, 0)]].peak), db (127.0f), 0.5f);

    // The lead track became slot 1 and the other one slot 2: names, routes and noise floors moved with the audio.
    EXPECT_EQ (p.getSlotStatus (0).name, "Kick");
    EXPECT_EQ (p.getSlotStatus (1).name, "Sub");
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (0), 0);
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (1), 2);
    EXPECT_EQ (p.getInstrumentControl().getSlotInstrumentOutput (2), -1);
    EXPECT_EQ (p.getInstrumentControl().getInstrumentAudibleMask(), 0b11);
    EXPECT_TRUE (p.hasInstrumentNoiseFloor (0));
    EXPECT_TRUE (p.hasInstrumentNoiseFloor (1));
    EXPECT_FALSE (p.hasInstrumentNoiseFloor (2));
    EXPECT_NEAR (p.getInstrumentNoiseFloorDb (1), p.getImportedNoiseFloorDb (1), 0.01f);
    EXPECT_EQ (p.getSourceMode(), vorel::SourceMode::virtualInstrument);
    EXPECT_EQ (p.getCaptureMode(), vorel::CaptureMode::live);
    EXPECT_FALSE (p.isArmed());

    // AUTO OFFLINE takes the same path with its pre-run; the new folder replaces the previous one.
    status = render (offline (3, 2, vorel::InstrumentRenderMode::automaticOffline));
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    EXPECT_GT (status.measuredLengthMs, 300);
    EXPECT_EQ (status.intervalMs, juce::jmax (300, status.measuredLengthMs + 100));
    EXPECT_EQ (bounceFolders(), juce::StringArray ({ "Vorel-VX-Offline-Bounce(2)" }));
    const auto second = temp.getChildFile ("Vorel-VX-Offline-Bounce(2)");
    EXPECT_TRUE (second.getChildFile ("SL1.wav").existsAsFile());
    EXPECT_TRUE (second.getChildFile ("SL2.wav").existsAsFile());
    EXPECT_EQ (p.copyCellRecords().size(), 6u);
    EXPECT_EQ (p.getColumns(), 3);
    EXPECT_EQ (p.getRows(), 2);

    // A third run takes the first name again; shutting down removes the last folder.
    render (offline (1, 1));
    EXPECT_EQ (bounceFolders(), juce::StringArray ({ "Vorel-VX-Offline-Bounce" }));
    p.getInstrumentControl().shutdownVirtualInstrument();
    EXPECT_TRUE (bounceFolders().isEmpty());
}

TEST_F (OfflineRender, CancellingDuringRenderOrAnalysisKeepsThePreviousMatrix)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    p.getInstrumentControl().setSlotInstrumentOutput (2, 2);
    auto status = render (offline (2, 2));
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    ASSERT_EQ (p.copyCellRecords().size(), 4u);
    // Default names stay defaults of the slots the tracks moved to.
    EXPECT_EQ (p.getSlotStatus (1).name, defaultSlotName (1));
    EXPECT_EQ (p.getSlotStatus (2).name, defaultSlotName (2));
    const auto before = matrixDigest (p);

    // Stops a run as soon as the status shows one of its phases, after a look at the run in that phase.
    const auto cancelWhen = [&] (const vorel::MidiSamplingSettings& s, const std::function<bool (const juce::String&)>& phase,
                                 const std::function<void()>& during) {
        juce::String error;
        EXPECT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (s), error)) << error;
        juce::String seen;
        const auto end = juce::Time::getMillisecondCounter() + 120000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            seen = p.getInstrumentControl().getVirtualSamplingStatus().statusText;
            if (phase (seen))
                break;
        }
        during();
        p.getInstrumentControl().stopVirtualInstrument();
        return seen;
    };

    // A slow instrument (half a millisecond a block) keeps the render phase long enough to be seen.
    juce::String error;
    auto& host = p.getInstrumentControl().getVirtualInstrumentHost();
    ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (synthStateWith (synth, { { "Slowness", 0.05f } })), error)) << error;
    // Opening a project meanwhile is refused: the run would go on into the opened session.
    const auto refusesToOpen = [&] {
        juce::String openError;
        EXPECT_FALSE (vorel::test::succeeded (p.getProjectFiles().readProject (temp.getChildFile ("any.vorel"), {}), openError));
        EXPECT_EQ (openError, "Pause capture before opening a project");
    };
    EXPECT_EQ (cancelWhen (offline (5, 5), [] (const juce::String& s) { return s == "OFFLINE RENDER"; }, refusesToOpen),
               "OFFLINE RENDER");
    status = waitUntilCollected();
    EXPECT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.statusText.isEmpty());
    EXPECT_FALSE (status.finished);
    EXPECT_EQ (matrixDigest (p), before);

    // Long stems keep the analysis going for a while.
    ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (synthStateWith (synth, {})), error)) << error;
    auto longRun = offline (5, 5);
    longRun.triggerIntervalMs = 1800;
    // Once the bounce is complete nothing records any more, whatever the audio callback sees meanwhile.
    const auto recordsNothing = [&] {
        EXPECT_FALSE (p.isArmed());
        refusesToOpen();
    };
    const auto analysing = cancelWhen (longRun, [] (const juce::String& s) { return s.isNotEmpty() && s != "OFFLINE RENDER"; },
                                       recordsNothing);
    EXPECT_NE (analysing, "COMPLETE");
    status = waitUntilCollected();
    EXPECT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.statusText.isEmpty());
    EXPECT_FALSE (status.finished);
    EXPECT_EQ (matrixDigest (p), before);
}

TEST_F (OfflineRender, TheRunIsFinishedOnlyOnceItsMatrixIsIn)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    p.getInstrumentControl().setSlotInstrumentOutput (2, 2);
    // A slow instrument (half a millisecond a block) keeps the tail after the last note long enough to be seen.
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (synthStateWith (synth, { { "Slowness", 0.05f } })), error))
        << error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (offline (2, 2)), error)) << error;
    // Whoever waits for "finished" (the editor, a script) may save or open right away: whenever the status
    // says so, the run is over and its cells are in.
    int early = 0, polls = 0;
    ASSERT_TRUE (pumpMessagesUntil ([&] {
        p.getInstrumentControl().pollVirtualInstrumentTask();
        const auto status = p.getInstrumentControl().getVirtualSamplingStatus();
        ++polls;
        if (status.finished && (status.offlineRender || status.running || p.copyCellRecords().size() != 4u))
            ++early;
        return ! status.offlineRender;
    }, 180000));
    EXPECT_EQ (early, 0) << "of " << polls << " looks, finished before the run was over";
    const auto status = p.getInstrumentControl().getVirtualSamplingStatus();
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    EXPECT_EQ (p.copyCellRecords().size(), 4u);
}

TEST_F (OfflineRender, ASilentOutputFoundByThePreRunEndsTheRun)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    p.getInstrumentControl().setSlotInstrumentOutput (1, 1); // Aux: the synth never plays on it
    const auto before = matrixDigest (p);
    const auto status = render (offline (2, 2), 30000); // ends by itself, without a stop
    EXPECT_EQ (status.errorText, noAudio);
    EXPECT_EQ (status.silentSlotMask, 0b10);
    EXPECT_EQ (status.silentSlotsText, "SL2 Aux");
    EXPECT_FALSE (status.running);
    EXPECT_FALSE (status.finished);
    EXPECT_EQ (p.getCaptureMode(), vorel::CaptureMode::live);
    EXPECT_EQ (matrixDigest (p), before);
}

TEST_F (OfflineRender, RefusedStartsKeepTheSession)
{
    auto& p = harness.session();
    p.setMatrixSize (7, 4);
    const auto range = p.getRecordRange();

    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        std::function<bool (juce::String&)> start;
        const char* message;
        std::function<void()> restore;
    };
    const auto startHere = [&] (juce::String& error) { return vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (offline (5, 5)), error); };
    const std::vector<Case> cases = {
        { "no routed slot", [&] { p.getInstrumentControl().setSlotInstrumentOutput (0, -1); }, startHere,
          "Route at least one instrument output to a Vorel slot", [&] { p.getInstrumentControl().setSlotInstrumentOutput (0, 0); } },
        { "another thread", [] {},
          [&] (juce::String& error) {
              bool started = true;
              std::thread other ([&] { started = vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (offline (5, 5)), error); });
              other.join();
              return started;
          },
          "Offline render must be started from the application thread", [] {} },
        { "no audio device", [&] { harness.processor().releaseResources(); }, startHere, "Audio device is unavailable",
          [&] { harness.processor().prepareToPlay (48000.0, 512); } },
        { "offline mode refused",
          [&] {
              juce::String e;
              EXPECT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (synthStateWith (synth, { { "Refuse offline", 1.0f } })), e));
          },
          startHere, "The instrument rejected offline processing mode",
          [&] {
              EXPECT_EQ (p.getInstrumentControl().getVirtualSamplingStatus().errorText, "The instrument rejected offline processing mode");
              juce::String e;
              EXPECT_TRUE (vorel::test::succeeded (p.getInstrumentControl().auditionInstrumentNote (offline (5, 5)), e)) << e; // the instrument is free again
              p.getInstrumentControl().stopVirtualInstrument();
          } },
        { "no instrument", [&] { p.getInstrumentControl().unloadInstrument(); }, startHere, "Load a VST3 instrument first", [] {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.arrange();
        const auto before = matrixDigest (p);
        juce::String error;
        EXPECT_FALSE (c.start (error));
        EXPECT_EQ (error, c.message);
        EXPECT_FALSE (p.getInstrumentControl().getVirtualSamplingStatus().running);
        EXPECT_EQ (matrixDigest (p), before);
        EXPECT_EQ (p.getRecordRange().velocityEnd, range.velocityEnd);
        EXPECT_EQ (p.getRecordRange().roundRobinEnd, range.roundRobinEnd);
        EXPECT_TRUE (bounceFolders().isEmpty());
        c.restore();
    }

    // Outside the standalone application there is no hosting at all.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    VorelAudioProcessor plugin;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::String error;
    EXPECT_FALSE (vorel::test::succeeded (plugin.getSession().getInstrumentControl().startOfflineRender (offline (5, 5)), error));
    EXPECT_EQ (error, "Virtual Instrument hosting is available in Standalone only");
}

TEST_F (OfflineRender, FailuresOfTheRunAreReportedAndKeepTheMatrix)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    const auto before = matrixDigest (p);

    {
        // No folder can be made where the temporary folder is a file.
        const auto file = temp.getChildFile ("not-a-folder");
        ASSERT_TRUE (file.replaceWithText ("x"));
        ScopedEnv badTemp ("TMPDIR", file.getFullPathName().toRawUTF8());
        const auto status = render (offline (2, 2));
        EXPECT_EQ (status.errorText, "Could not create the offline bounce folder: Not a directory");
        EXPECT_FALSE (status.finished);
        EXPECT_EQ (matrixDigest (p), before);
    }

    // Key 40 sounds from velocity 40 on: the bottom layer (velocity 1) returns nothing.
    auto quiet = offline (3, 2);
    quiet.midiNote = 40;
    quiet.midiNotes[0] = 40;
    ASSERT_GT (testplugins::minimumVelocityForKey (40), 1);
    const auto status = render (quiet);
    EXPECT_EQ (status.errorText, "Could not build the matrix: The instrument returned usable audio for 4 / 6 MIDI triggers."
                                 " Try increasing VELOCITY MIN above 1 and run again");
    EXPECT_FALSE (status.finished);
    EXPECT_EQ (p.getCaptureMode(), vorel::CaptureMode::live);
    EXPECT_EQ (matrixDigest (p), before);
    EXPECT_EQ (bounceFolders().size(), 1); // the bounce stays for a look until the next render
}

// A bounce that runs out of disk space stops with its message and keeps the matrix. Needs root to mount
// a small tmpfs as the temporary folder; skipped elsewhere.
TEST_F (OfflineRender, AFullDiskStopsTheBounceAndKeepsTheMatrix)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const auto disk = temp.getChildFile ("small-disk");
    ASSERT_TRUE (disk.createDirectory());
    const auto quotedDisk = "'" + disk.getFullPathName().toStdString() + "'";
    if (std::system (("mount -t tmpfs -o size=256k tmpfs " + quotedDisk + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount
    {
        std::string dir;
        ~Unmount() { (void) std::system (("umount " + dir).c_str()); }
    } unmount { quotedDisk };

    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    const auto before = matrixDigest (p);
    ScopedEnv smallTemp ("TMPDIR", disk.getFullPathName().toRawUTF8());
    // 25 notes 300 ms apart in 24-bit stereo: about 2 MB, far beyond the disk.
    const auto status = render (offline (5, 5));
    EXPECT_EQ (status.errorText, "Disk write failed during offline bounce");
    EXPECT_FALSE (status.finished);
    EXPECT_EQ (p.getCaptureMode(), vorel::CaptureMode::live);
    EXPECT_EQ (matrixDigest (p), before);
}

TEST_F (OfflineRender, TheInstrumentFailingDuringTheRenderEndsTheRunWithItsMessage)
{
    auto& p = harness.session();
    auto& host = p.getInstrumentControl().getVirtualInstrumentHost();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    const auto before = matrixDigest (p);
    const auto expectFailed = [&] (const VirtualSamplingStatus& status, const juce::String& message) {
        EXPECT_EQ (status.errorText, message);
        EXPECT_FALSE (status.finished);
        EXPECT_FALSE (status.running);
        EXPECT_TRUE (status.statusText.isEmpty());
        EXPECT_EQ (p.getCaptureMode(), vorel::CaptureMode::live);
        EXPECT_FALSE (p.isArmed());
        EXPECT_EQ (matrixDigest (p), before);
    };

    // The synth throws on its first note-on: a standard exception, then anything else.
    const std::pair<float, const char*> throws[] = {
        { 0.5f, "Offline render failed: the test synth failed" },
        { 1.0f, "Offline render failed inside the instrument" },
    };
    for (const auto& [value, message] : throws)
    {
        SCOPED_TRACE (message);
        juce::String error;
        ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (synthStateWith (synth, { { "Throws", value } })), error)) << error;
        expectFailed (render (offline (2, 2)), message);
    }

    // The instrument goes away in the middle of the render.
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (synthStateWith (synth, { { "Slowness", 0.05f } })), error)) << error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (offline (5, 5)), error)) << error;
    ASSERT_TRUE (waitFor ([&] { return p.getInstrumentControl().getVirtualSamplingStatus().statusText == "OFFLINE RENDER"; }, 20000));
    host.unloadSlot (0);
    expectFailed (waitUntilCollected(), "The instrument stopped producing render blocks");
}

TEST_F (OfflineRender, TheInstrumentRecoversFromAFailedRun)
{
    auto& p = harness.session();
    auto& host = p.getInstrumentControl().getVirtualInstrumentHost();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (synthStateWith (synth, { { "Throws", 0.5f } })), error)) << error;
    EXPECT_FALSE (render (offline (2, 2)).errorText.isEmpty());
    ASSERT_TRUE (vorel::test::succeeded (host.restoreInstrumentState (synthStateWith (synth, {})), error)) << error;
    const auto status = render (offline (2, 2));
    EXPECT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    EXPECT_EQ (p.copyCellRecords().size(), 4u);
}

TEST_F (OfflineRender, ABounceFolderRemovedFromOutsideIsNotTakenForThePrevious)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    auto status = render (offline (1, 1));
    ASSERT_TRUE (status.errorText.isEmpty()) << status.errorText;
    const auto folder = temp.getChildFile ("Vorel-VX-Offline-Bounce");
    ASSERT_TRUE (folder.deleteRecursively());

    // The next render gets the same name again; the previous folder is gone, its own stays.
    status = render (offline (1, 1));
    EXPECT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_TRUE (status.finished);
    EXPECT_TRUE (folder.getChildFile ("SL1.wav").existsAsFile());
    EXPECT_EQ (p.copyCellRecords().size(), 1u);
}

TEST_F (OfflineRender, DestroyingTheProcessorDuringTheRenderEndsItAndRemovesTheBounce)
{
    for (const bool slow : { true, false })
    {
        SCOPED_TRACE (slow ? "rendering" : "analysing");
        {
            ProcessorHarness other { 48000.0, 512, 2 };
            auto& p = other.session();
            ASSERT_TRUE (loadInstrumentAndWait (p, synth));
            juce::String error;
            ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (
                synthStateWith (synth, { { "Slowness", slow ? 0.05f : 0.0f } })), error)) << error;
            auto s = offline (5, 5);
            s.triggerIntervalMs = slow ? 300 : 1800;
            ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (s), error)) << error;
            EXPECT_TRUE (waitFor ([&] {
                const auto text = p.getInstrumentControl().getVirtualSamplingStatus().statusText;
                return slow ? text == "OFFLINE RENDER" : text.isNotEmpty() && text != "OFFLINE RENDER";
            }, 60000));
            ASSERT_EQ (bounceFolders().size(), 1);
        }
        EXPECT_TRUE (bounceFolders().isEmpty());
    }
}

// The audio device may stop from its own thread (a JACK server going away): that stop waits for the
// run, and the editor's timer must still be able to end the job afterwards.
TEST_F (OfflineRender, ARunWaitedForOnAnotherThreadIsStillCollected)
{
    auto& p = harness.session();
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    const auto before = matrixDigest (p);
    juce::String error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (synthStateWith (synth, { { "Slowness", 0.05f } })), error))
        << error;
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().startOfflineRender (offline (5, 5)), error)) << error;
    ASSERT_TRUE (waitFor ([&] { return p.getInstrumentControl().getVirtualSamplingStatus().statusText == "OFFLINE RENDER"; }, 20000));
    std::thread device ([&] { harness.processor().releaseResources(); });
    device.join();

    const auto status = waitUntilCollected (20000);
    EXPECT_FALSE (status.offlineRender);
    EXPECT_FALSE (status.running);
    EXPECT_TRUE (status.errorText.isEmpty()) << status.errorText;
    EXPECT_EQ (matrixDigest (p), before);
    harness.processor().prepareToPlay (48000.0, 512);
    EXPECT_TRUE (vorel::test::succeeded (p.getInstrumentControl().auditionInstrumentNote (offline (5, 5)), error)) << error; // the instrument is free again
    p.getInstrumentControl().stopVirtualInstrument();
}

TEST_F (OfflineRender, TheTailLimitFollowsThisRunsMeasuredNoteLength)
{
    auto& p = harness.session();
    juce::String error;
    // Ticks at -40 dBFS keep the output from ever falling quiet, so the tail runs to its limit.
    ASSERT_TRUE (vorel::test::succeeded (p.getInstrumentControl().getVirtualInstrumentHost().restoreInstrumentState (synthStateWith (synth, { { "Ticks", 0.01f } })), error))
        << error;
    p.getInstrumentControl().setSlotInstrumentOutput (0, 0);
    auto s = offline (1, 1);
    s.triggerIntervalMs = 9000; // the pre-run hears every tick between its notes: about 9 s of "note"
    render (s);

    const juce::int64 length = p.getInstrumentControl().getInstrumentLongestNoteSamples();
    const juce::int64 limit = length + 3 * 48000;
    ASSERT_GT (limit, 10 * 48000); // above the lower bound of the limit, so the measured length decides
    const auto folder = temp.getChildFile ("Vorel-VX-Offline-Bounce");
    const juce::int64 samples = soxi (folder.getChildFile ("SL1.wav"), "-s").getLargeIntValue();
    // Lead-in, the note's blocks up to its note-off, then the tail in whole blocks up to the limit.
    const juce::int64 expected = 960 + 5 * 512 + (limit + 511) / 512 * 512;
    EXPECT_NEAR ((double) samples, (double) expected, 2 * 512.0);
}

TEST (OfflineSchedule, PlacesOneHitPerTriggerAndCountsTheTriggers)
{
    using namespace vorel::offline;
    EXPECT_EQ (scheduleTolerance (1800, 48000.0), 12000); // 250 ms
    EXPECT_EQ (scheduleTolerance (100, 48000.0), 1440);   // 30 ms
    EXPECT_EQ (scheduleTolerance (500, 48000.0), 4800);   // 20 % of the interval

    EXPECT_EQ (checkScheduleCount (25, 5, 5), "");
    EXPECT_EQ (checkScheduleCount (24, 5, 5), "Offline MIDI schedule produced 24 / 25 triggers");

    std::vector<ImportHit> detected (4);
    detected[0].sourceSample = 1000;  // near trigger 0, but excluded by the user
    detected[0].excludedByUser = true;
    detected[1].sourceSample = 1300;  // the nearest one left for trigger 0
    detected[1].peakDb = -3.0f;
    detected[2].sourceSample = 1400;  // also near trigger 0, left unused
    detected[3].sourceSample = 50000; // nothing near trigger 1
    const std::vector<ScheduledTrigger> schedule = { { 960, 0, 0, 127 }, { 20000, 1, 0, 64 }, { 30000, 1, 1, 127 } };
    const auto hits = rebuildHitsFromSchedule (detected, schedule, 100, 240, 48000.0, 40000);
    ASSERT_EQ (hits.size(), 3u);
    EXPECT_EQ (hits[0].sourceSample, 1300); // expected onset 1200, within 30 ms
    EXPECT_FLOAT_EQ (hits[0].peakDb, -3.0f);
    EXPECT_EQ (hits[1].sourceSample, 20240); // made at the expected onset
    EXPECT_NEAR (hits[1].peakDb, -5.95f, 0.01f);
    EXPECT_FLOAT_EQ (hits[1].dynamicsDb, hits[1].peakDb);
    EXPECT_NEAR (hits[1].timeSeconds, 20240.0 / 48000.0, 1e-9);
    EXPECT_EQ (hits[2].sourceSample, 30240);
    EXPECT_FLOAT_EQ (hits[2].peakDb, 0.0f);
    for (size_t i = 0; i < hits.size(); ++i)
    {
        EXPECT_EQ (hits[i].velocityColumn, schedule[i].layer);
        EXPECT_EQ (hits[i].roundRobinRow, schedule[i].roundRobin);
        EXPECT_TRUE (hits[i].included && hits[i].manualAssignment);
        EXPECT_FALSE (hits[i].excludedByUser || hits[i].automaticExtra);
    }

    // An onset past the end of the lead is held at its last sample.
    const auto late = rebuildHitsFromSchedule ({}, { { 45000, 0, 0, 0 } }, 1800, 0, 48000.0, 40000);
    EXPECT_EQ (late[0].sourceSample, 39999);
    EXPECT_FLOAT_EQ (late[0].peakDb, -100.0f);
}
