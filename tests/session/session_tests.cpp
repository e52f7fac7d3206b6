#include "session/Session.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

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
