/*
 * Runs the session from several threads at once and then checks that what it stored is still
 * whole. In each test one thread feeds rendered audio while the test's own thread calls setters
 * and getters, and two tests add a job thread that renames slots or imports stems. Atomic flags
 * tell the loops when to stop. The threads capture locals by reference, so they must be joined
 * before the test returns, and results are checked only after the join. An ASSERT between start
 * and join would return early and destroy a running thread, which ends the process.
 */
#include "ProcessorTestAccess.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "support/Said.h"

// The audio thread records a performance while the message thread drives the session. Run under the
// thread sanitizer build this proves the two sides share no unguarded state.
TEST (CaptureConcurrency, SessionCallsDuringTakes)
{
    constexpr double rate = 48000.0;
    vorel::test::ProcessorHarness h (rate, 256, 4);
    auto& p = h.session();
    p.setSlotInputChannel (0, 0, false);
    p.setSlotInputChannel (1, 1, false);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-70.0f);
    // 144 positions for 12 hits: the matrix cannot become complete, so capture is not disarmed
    // halfway through the performance.
    p.setMatrixSize (12, 12);

    vorel::test::Performance perf;
    perf.sampleRate = rate;
    perf.channels = 2;
    perf.channelDelays = { 0, 12 };
    perf.hits = vorel::test::risingHits (12, rate, 700.0, -30.0f, -6.0f, 50.0);
    for (auto& hit : perf.hits)
        hit.lengthMs = 400.0;
    perf.lengthSamples = (int) (rate * 9.0);
    const auto input = vorel::test::render (perf);

    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());

    std::atomic<bool> done { false };
    // Stands in for the audio thread. The flag is set only after the whole input has been fed, so
    // the loop below overlaps all the takes.
    std::thread audio ([&]
    {
        h.feed (input);
        done.store (true);
    });

    int calls = 0, resets = 0;
    while (! done.load())
    {
        // The slot changes with period 2 and the name with period 3, so within six calls both
        // slots have been given both names.
        p.setSlotName (calls % 2, calls % 3 == 0 ? "KICK IN" : "KICK OUT");
        p.setSelectedSlot (calls % 2);
        p.setRecordRange (0, 12, 0, 12);
        juce::ignoreUnused (p.getCellCount(), p.hasRecordedAudio(), p.isTakeInProgress(), p.getInputLevelDb (0),
                            p.getNoiseFloorLearningStatus (0), p.getChangeCounter(), p.hasCompleteMatrix());
        // Resets fall on calls 3999, 7999 and 11999, if the loop gets that far. How many happen
        // depends on the speed of the machine, so the check below uses the number counted, not 3.
        if (resets < 3 && calls % 4000 == 3999)
        {
            p.resetCaptureState();
            ++resets;
        }
        ++calls;
        std::this_thread::yield();
    }
    // No take can be committed after this, so the cells read below are final.
    audio.join();

    EXPECT_GT (calls, 0);
    const auto cells = ProcessorTestAccess::cells (p);
    // With three resets at least 12 - 3 = 9 cells must remain.
    EXPECT_GE ((int) cells.size(), 12 - resets) << "a reset discards at most the take it meets";
    EXPECT_LE ((int) cells.size(), 12);
    for (const auto& cell : cells)
    {
        // SLOT1 is the name the slot had before the loop renamed it; a take may have read it
        // before the first call.
        EXPECT_TRUE (cell.slotNames[0].startsWith ("KICK ") || cell.slotNames[0] == "SLOT1") << cell.slotNames[0];
        // The quietest hit is -30 dB, about 0.032, so a peak under 0.006 would mean a cell that
        // holds no hit.
        EXPECT_GT (cell.peak, 0.006f);
    }
    EXPECT_FALSE (p.isTakeInProgress());
}

// Takes commit on the audio thread while the message thread changes slot and processing settings and a
// job renames slots and reads them back. The thread sanitizer build shows any unguarded access; here
// every name read is one of the names written, whole.
TEST (CaptureConcurrency, SettingsAndNamesChangeDuringTakes)
{
    constexpr double rate = 48000.0;
    vorel::test::ProcessorHarness h (rate, 256, 4);
    auto& p = h.session();
    p.setSlotInputChannel (0, 0, false);
    p.setSlotInputChannel (1, 1, false);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-70.0f);
    p.setMatrixSize (12, 12);

    vorel::test::Performance perf;
    perf.sampleRate = rate;
    perf.channels = 2;
    perf.hits = vorel::test::risingHits (10, rate, 700.0, -30.0f, -6.0f, 50.0);
    for (auto& hit : perf.hits)
        hit.lengthMs = 400.0;
    perf.lengthSamples = (int) (rate * 7.5);
    const auto input = vorel::test::render (perf);

    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        h.feed (input);
        done.store (true);
    });

    const juce::StringArray names { "SLOT2", "ROOM L", "ROOM R", "ROOM L_2" };
    // The job only counts bad names; the total is checked once, after both threads have been
    // joined.
    std::atomic<int> badNames { 0 };
    // The only thread that writes names here. It reads them back through two getters, while the
    // audio thread copies them into cells as takes commit.
    std::thread job ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            p.setSlotName (1, i % 2 == 0 ? "ROOM L" : "ROOM R");
            for (const auto& name : { p.getSlotStatus (1).name, p.getSlotSettings (1).name })
                if (! names.contains (name))
                    badNames.fetch_add (1);
            juce::ignoreUnused (p.getDynamicsEvaluation()); // reads the names under the matrix mutex
            // Saving the state reads the session as a whole, so it runs against both the commits
            // and the setters called below.
            juce::MemoryBlock state;
            h.processor().getStateInformation (state);
            std::this_thread::yield();
        }
    });

    int calls = 0;
    while (! done.load())
    {
        // Flips between two sets of values, so successive passes write different settings, and a
        // take may meet either set or a change between them.
        const bool odd = (calls & 1) != 0;
        p.toggleSlotMute (1);
        p.toggleSlotSolo (1, false);
        p.setSlotOutputGain (1, odd ? -3.0f : 0.0f);
        p.setSampleStartOffsetMs (odd ? -3 : -5);
        p.setSampleFadeOutMs (odd ? 200 : 150);
        p.setSampleFadeCurve (odd ? 1 : 0);
        p.setSlotTailManual (1, odd);
        p.setSlotTailEndMs (1, odd ? 800 : 1000);
        p.setSlotFadeOutMs (1, odd ? 120 : 150);
        p.setSlotFadeCurve (1, odd ? 2 : 0);
        p.setAutoEndPadMs (odd ? 200 : 180);
        p.setAutoEndThresholdDb (odd ? 7 : 6);
        p.setManualNoiseFloorDb (odd ? -72.0f : -70.0f);
        juce::ignoreUnused (p.getProcessingSettings (true), p.hasPendingProcessingChanges(),
                            p.getSlotTailSettings (1, true), p.getRoutedSlotMask(), p.slotHasSource (1));
        ++calls;
        std::this_thread::yield();
    }
    // Both threads stop on the same flag: the audio thread sets it as its last act, and the job
    // sees it at its next pass.
    audio.join();
    job.join();

    EXPECT_GT (calls, 0);
    EXPECT_EQ (badNames.load(), 0);
    const auto cells = ProcessorTestAccess::cells (p);
    // Only some takes are required, not an exact number, because the tail, end and noise floor
    // settings change while takes are running.
    EXPECT_GT ((int) cells.size(), 0);
    for (const auto& cell : cells)
        EXPECT_TRUE (names.contains (cell.slotNames[1])) << cell.slotNames[1];
}

// The audio thread keeps running (idle metering, hit detection, previews) while a job imports stems and
// applies new processing settings and the message thread previews, reads and changes the session.
TEST (CaptureConcurrency, ImportJobAndSessionCallsWhileAudioRuns)
{
    constexpr double rate = 48000.0;
    vorel::test::ProcessorHarness h (rate, 256, 2);
    auto& p = h.session();

    vorel::test::StemSession session;
    session.sampleRate = rate;
    session.hits = vorel::test::groupedHits (2, 3, rate, -6.0f, -6.0f);
    session.lengthSeconds = vorel::test::sessionLengthFor (session.hits, rate);
    std::vector<vorel::test::StemSpec> specs (2);
    specs[0].name = "Kick In";
    specs[1].name = "Room";
    specs[1].gain = 0.4f;
    // 90 samples at 48 kHz is 1.875 ms. The second stem is also quieter, so the two differ in
    // level and timing.
    specs[1].delaySamples = 90;
    specs[1].noiseSeed = 300;
    const auto files = vorel::test::writeStems (vorel::test::freshFolder ("concurrent_import"), session, specs);
    // Has to come before the threads start, because a failed ASSERT returns from the test.
    ASSERT_EQ (files.size(), 2);

    vorel::test::Performance perf;
    perf.sampleRate = rate;
    perf.channels = 2;
    perf.hits = vorel::test::risingHits (4, rate, 500.0, -30.0f, -12.0f, 50.0);
    perf.lengthSamples = (int) (rate * 2.5);
    const auto input = vorel::test::render (perf);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        // Feeds the 2.5 s performance again and again, so audio is running however long the job
        // takes. The flag is looked at only between two feeds, so a feed in hand is finished
        // first.
        while (! stop.load())
            h.feed (input);
    });

    std::atomic<bool> jobDone { false };
    // Plain variables are enough here: only the job writes them, and they are read after
    // job.join(), which orders the writes before the reads.
    bool imported = false, applied = false;
    juce::String importMessage, applyMessage;
    std::thread job ([&]
    {
        imported = vorel::test::succeeded (p.getStemImporter().importStems (files, 0, {}, nullptr, nullptr), importMessage);
        // The new settings are only requested by the setters; applyProcessingSettings then works
        // on the cells the import has left.
        p.setSampleFadeOutMs (90);
        p.setSampleStartOffsetMs (-2);
        applied = vorel::test::succeeded (p.applyProcessingSettings(), applyMessage);
        jobDone.store (true);
    });

    int calls = 0;
    // At least 200 passes are made even if the job finishes early, so previews also run against
    // the imported cells.
    while (! jobDone.load() || calls < 200)
    {
        // The cell may not exist yet while the import is running, so these calls also cover
        // previews of empty positions.
        p.previewCell (calls % 3, 0, -1);
        if (calls % 7 == 0)
            p.stopAllPreviews();
        p.setSlotOutputGain (0, (calls & 1) != 0 ? -2.0f : 0.0f);
        p.setSelectedSlot (calls % 2);
        juce::MemoryBlock state;
        h.processor().getStateInformation (state);
        juce::ignoreUnused (p.getSessionStatus(), p.getSlotStatus (1), p.getLevelHistory(), p.isPreviewPlaying(),
                            p.getSlotWaveforms (0), p.getCellInfo (0, 0), p.getDynamicsEvaluation(),
                            p.getNoiseFloorLearningStatus (0), p.getImportedNoiseFloorDb (1), p.getStemImporter().hasAutoImportRetrigger(),
                            p.getProcessingSettings (true), p.getSampleFadeOutMs());
        ++calls;
        std::this_thread::yield();
    }
    // The job must be finished before the session is emptied, so that newSession does not run
    // alongside an import.
    job.join();

    // The session changes shape while the audio thread still runs.
    p.stopAllPreviews();
    p.newSession();
    p.setMatrixSize (3, 2);
    // BigInteger (1) has only bit 0 set, which leaves input channel 0 as the one active channel.
    // Slot 1 is then routed to that channel.
    p.setActiveInputChannels (juce::BigInteger (1));
    p.setSlotInputChannel (1, 0, false);
    p.requestNoiseFloorLearning (0);
    for (int i = 0; i < 100; ++i)
        juce::ignoreUnused (p.getSessionStatus(), p.getNoiseFloorLearningStatus (0));
    // Stops the audio only now, so that the new session, the resize and the rerouting all happened
    // while it was running.
    stop.store (true);
    audio.join();

    EXPECT_TRUE (imported) << importMessage;
    EXPECT_TRUE (applied) << applyMessage;
    EXPECT_EQ (p.getColumns(), 3);
    // Slot 0 must be back at its default name after newSession, whatever the import did to it.
    EXPECT_EQ (p.getSlotSettings (0).name, defaultSlotName (0));
}
