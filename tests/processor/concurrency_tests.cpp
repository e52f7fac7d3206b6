#include "ProcessorTestAccess.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The audio thread records a performance while the message thread drives the session. Run under the
// thread sanitizer build this proves the two sides share no unguarded state.
TEST (CaptureConcurrency, SessionCallsDuringTakes)
{
    constexpr double rate = 48000.0;
    vorel::test::ProcessorHarness h (rate, 256, 4);
    auto& p = h.processor();
    p.setSlotInputChannel (0, 0, false);
    p.setSlotInputChannel (1, 1, false);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-70.0f);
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
    std::thread audio ([&]
    {
        h.feed (input);
        done.store (true);
    });

    int calls = 0, resets = 0;
    while (! done.load())
    {
        p.setSlotName (calls % 2, calls % 3 == 0 ? "KICK IN" : "KICK OUT");
        p.setSelectedSlot (calls % 2);
        p.setRecordRange (0, 12, 0, 12);
        juce::ignoreUnused (p.getCellCount(), p.hasRecordedAudio(), p.isTakeInProgress(), p.getInputLevelDb (0),
                            p.getNoiseFloorLearningStatus (0), p.getChangeCounter(), p.hasCompleteMatrix());
        if (resets < 3 && calls % 4000 == 3999)
        {
            p.resetCaptureState();
            ++resets;
        }
        ++calls;
        std::this_thread::yield();
    }
    audio.join();

    EXPECT_GT (calls, 0);
    const auto cells = ProcessorTestAccess::cells (p);
    EXPECT_GE ((int) cells.size(), 12 - resets) << "a reset discards at most the take it meets";
    EXPECT_LE ((int) cells.size(), 12);
    for (const auto& cell : cells)
    {
        EXPECT_TRUE (cell.slotNames[0].startsWith ("KICK ") || cell.slotNames[0] == "SLOT1") << cell.slotNames[0];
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
    auto& p = h.processor();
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
    std::atomic<int> badNames { 0 };
    std::thread job ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            p.setSlotName (1, i % 2 == 0 ? "ROOM L" : "ROOM R");
            for (const auto& name : { p.getSlotStatus (1).name, p.getSlotSettings (1).name })
                if (! names.contains (name))
                    badNames.fetch_add (1);
            juce::ignoreUnused (p.getDynamicsEvaluation()); // reads the names under the matrix mutex
            juce::MemoryBlock state;
            p.getStateInformation (state);
            std::this_thread::yield();
        }
    });

    int calls = 0;
    while (! done.load())
    {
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
    audio.join();
    job.join();

    EXPECT_GT (calls, 0);
    EXPECT_EQ (badNames.load(), 0);
    const auto cells = ProcessorTestAccess::cells (p);
    EXPECT_GT ((int) cells.size(), 0);
    for (const auto& cell : cells)
        EXPECT_TRUE (names.contains (cell.slotNames[1])) << cell.slotNames[1];
}
