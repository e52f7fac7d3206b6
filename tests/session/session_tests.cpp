#include "session/Session.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;

// A session with one mono slot on input 0 and a manual noise floor, ready to arm.
struct LiveRig
{
    LiveRig (int columns, int rows) : h (kRate, 512, 2)
    {
        auto& s = h.session();
        s.setManualNoiseFloorEnabled (true);
        s.setManualNoiseFloorDb (-70.0f);
        s.setMatrixSize (columns, rows);
    }
    ProcessorHarness h;
};

juce::AudioBuffer<float> hits (int count, float firstDb, float lastDb)
{
    vorel::test::Performance perf;
    perf.sampleRate = kRate;
    perf.channels = 1;
    perf.noiseFloorDb = -72.0f;
    perf.hits = vorel::test::risingHits (count, kRate, 900.0, firstDb, lastDb);
    perf.lengthSamples = (int) (kRate * (0.2 + 0.9 * count + 1.0));
    return vorel::test::render (perf);
}
} // namespace

TEST (SessionStatus, TakeCommitCounterCountsCommittedTakesOnly)
{
    LiveRig rig (3, 1);
    auto& s = rig.h.session();
    const auto before = s.getSessionStatus();
    EXPECT_EQ (before.takeCommitCounter, 0);

    s.setCaptureArmed (true);
    ASSERT_TRUE (s.isCaptureArmed());
    rig.h.feed (hits (3, -24.0f, -12.0f));

    const auto after = s.getSessionStatus();
    EXPECT_EQ (after.takeCommitCounter, 3);
    EXPECT_EQ (s.getTakeCommitCounter(), 3);
    EXPECT_EQ (after.cellCount, 3);
    EXPECT_EQ (after.changeCounter, s.getChangeCounter());
    EXPECT_GT (after.changeCounter, before.changeCounter);

    // Changes that are not takes move the change counter only.
    s.toggleSlotPolarity (0);
    s.clearMatrix();
    EXPECT_EQ (s.getTakeCommitCounter(), 3);
    EXPECT_GT (s.getChangeCounter(), after.changeCounter);

    // The matrix snapshot shows what the status counts.
    const auto view = rig.h.matrix().snapshot();
    EXPECT_TRUE (view->cells.empty());
    EXPECT_EQ (view->changeCounter, s.getChangeCounter());
}

TEST (SessionStatus, OverlayMetersAreReadApartFromTheEditorsMeters)
{
    LiveRig rig (3, 1);
    auto& s = rig.h.session();
    juce::AudioBuffer<float> loud (1, 4800);
    loud.clear();
    loud.setSample (0, 100, 0.5f);
    rig.h.feed (loud);

    // The editor's refresh reads and resets its meter first; the overlay still sees the peak.
    EXPECT_NEAR (s.readSlotPeakDb (0), -6.02f, 0.01f);
    EXPECT_FLOAT_EQ (s.readSlotPeakDb (0), -100.0f);
    EXPECT_NEAR (s.readOverlaySlotPeakDb (0), -6.02f, 0.01f);
    EXPECT_FLOAT_EQ (s.readOverlaySlotPeakDb (0), -100.0f);
    EXPECT_NEAR (s.readSlotHoldPeakDb (0), -6.02f, 0.01f);
    EXPECT_FLOAT_EQ (s.readOverlaySlotPeakDb (10), -100.0f);
}

// The status, cell and preview queries read the matrix snapshot: a writer holding the matrix lock
// does not hold them up, and they describe the matrix as it was before that write.
TEST (SessionStatus, CellQueriesReadTheSnapshotWhileAWriterHoldsTheMatrix)
{
    LiveRig rig (3, 1);
    auto& s = rig.h.session();
    s.setCaptureArmed (true);
    rig.h.feed (hits (3, -24.0f, -12.0f));
    s.setCaptureArmed (false);
    ASSERT_EQ (s.getSessionStatus().cellCount, 3);

    std::atomic<bool> holding { false }, done { false }, gaveUp { false };
    std::thread writer ([&]
    {
        auto matrix = rig.h.matrix().write();
        matrix->cells.clear();
        matrix->positionTable.fill (-1);
        holding.store (true);
        // Let go on its own if a query waits for the lock, so that the test fails instead of hanging.
        for (int i = 0; i < 5000 && ! done.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        gaveUp.store (! done.load());
    });
    while (! holding.load())
        std::this_thread::yield();

    const auto status = s.getSessionStatus();
    const auto info = s.getCellInfo (1, 0);
    const auto slotInfo = s.getCellSlotInfo (0, 2, 0);
    const auto waveforms = s.getSlotWaveforms (0);
    const auto snapshot = s.getCellSnapshot (0, 0, 0);
    CellProcessingRequest request;
    const bool hasRequest = s.getCellProcessingRequest (2, 0, request);
    const bool previewed = s.previewCell (0, 0, 0);
    done.store (true);
    writer.join();

    EXPECT_FALSE (gaveUp.load()) << "a query waited for the writer";
    EXPECT_EQ (status.cellCount, 3);
    EXPECT_EQ (status.filledPositions, 3);
    EXPECT_TRUE (info.hasSample);
    EXPECT_TRUE (slotInfo.hasSample);
    EXPECT_TRUE (waveforms[(size_t) matrixPosition (1, 0)].present);
    EXPECT_TRUE (snapshot.hasAudio);
    EXPECT_TRUE (hasRequest);
    EXPECT_TRUE (previewed);
    s.stopAllPreviews();

    // Once the write is finished, every query sees it.
    EXPECT_EQ (s.getSessionStatus().cellCount, 0);
    EXPECT_FALSE (s.getCellInfo (1, 0).hasSample);
    EXPECT_FALSE (s.getSlotWaveforms (0)[(size_t) matrixPosition (1, 0)].present);
}

TEST (SessionModes, SourceModesAreEnumsWithTheStoredValues)
{
    ProcessorHarness h;
    auto& s = h.session();
    EXPECT_EQ (s.getSourceMode(), vorel::SourceMode::liveInput);
    EXPECT_TRUE (s.setSourceMode (vorel::SourceMode::fileImport));
    EXPECT_EQ (s.getSourceMode(), vorel::SourceMode::fileImport);
    EXPECT_EQ (vorel::toInt (s.getSourceMode()), 1);
    EXPECT_EQ (vorel::sourceModeFromInt (7), vorel::SourceMode::liveInput);
    EXPECT_EQ (vorel::captureModeFromInt (3), vorel::CaptureMode::instrumentSampling);
    EXPECT_EQ (vorel::punchModeFromInt (1), vorel::PunchMode::punchIn);
}
