// A preset's state applied as settings only: recorded cells keep their matrix, their positions and the
// processing they were rendered with.
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

namespace
{
// `count` hits into the first cells of the 5 x 5 matrix, the pass accepted.
void recordHits (vorel::test::ProcessorHarness& h, int count) { h.recordLiveHits (count); }

// A preset as another session saved it: 8 x 8, retrigger 150, slot 2 renamed, other processing values.
std::unique_ptr<juce::XmlElement> otherPreset()
{
    vorel::test::ProcessorHarness other;
    auto& p = other.processor();
    p.setMatrixSize (8, 8);
    p.setRetriggerMs (150);
    p.setSlotName (1, "OVERHEAD");
    p.setSampleStartOffsetMs (-12);
    p.setAutoEndPadMs (400);
    p.setSlotFadeOutMs (0, 333);
    p.commitProcessingSettings();
    return p.writeStateXml();
}
} // namespace

TEST (SettingsOnlyApply, RecordedCellsKeepTheirMatrixPositionsAndAppliedProcessing)
{
    vorel::test::ProcessorHarness h;
    auto& p = h.processor();
    recordHits (h, 3);
    ASSERT_EQ (p.getCellCount(), 3);
    const auto tableBefore = p.copyPositionTable();
    const auto appliedBefore = p.getProcessingSettings (true);
    const auto rangeBefore = p.getRecordRange();

    ASSERT_TRUE (p.applySettingsFromState (*otherPreset()));
    EXPECT_EQ (p.getColumnCount(), 5);
    EXPECT_EQ (p.getRowCount(), 5);
    EXPECT_EQ (p.copyPositionTable(), tableBefore) << "every cell at its position";
    EXPECT_EQ (p.getRecordRange().velocityEnd, rangeBefore.velocityEnd);
    EXPECT_EQ (p.getRecordRange().roundRobinEnd, rangeBefore.roundRobinEnd);
    EXPECT_EQ (p.getRetriggerMs(), 150);
    EXPECT_EQ (p.getSlotSettings (1).name, "OVERHEAD");

    // The requested values are the preset's, the applied ones those the cells were rendered with.
    const auto requested = p.getProcessingSettings (false), applied = p.getProcessingSettings (true);
    EXPECT_EQ (requested.sampleStartOffsetMs, -12);
    EXPECT_EQ (requested.autoEndPadMs, 400);
    EXPECT_EQ (requested.slots[0].fadeOutMs, 333);
    EXPECT_EQ (applied.sampleStartOffsetMs, appliedBefore.sampleStartOffsetMs);
    EXPECT_EQ (applied.autoEndPadMs, appliedBefore.autoEndPadMs);
    EXPECT_EQ (applied.manualNoiseFloorEnabled, appliedBefore.manualNoiseFloorEnabled);
    EXPECT_EQ (applied.slots[0].fadeOutMs, appliedBefore.slots[0].fadeOutMs);
    EXPECT_TRUE (p.hasPendingProcessingChanges());

    // The DEFAULT preset: every setting back to the reader's defaults, the cells kept.
    juce::XmlElement defaults ("VOREL_STATE");
    defaults.setAttribute ("schemaVersion", 5);
    ASSERT_TRUE (p.applySettingsFromState (defaults));
    EXPECT_EQ (p.getRetriggerMs(), 70);
    EXPECT_EQ (p.getSlotSettings (1).name, "SLOT2");
    EXPECT_EQ (p.getCellCount(), 3);
    EXPECT_EQ (p.copyPositionTable(), tableBefore);
    EXPECT_EQ (p.getColumnCount(), 5);
}

TEST (SettingsOnlyApply, WithoutAudioThePresetsMatrixIsTakenAndWhileArmedNothingChanges)
{
    vorel::test::ProcessorHarness h;
    auto& p = h.processor();
    const auto preset = otherPreset();

    p.setManualNoiseFloorEnabled (true);
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    EXPECT_FALSE (p.applySettingsFromState (*preset));
    EXPECT_EQ (p.getRetriggerMs(), 70);
    EXPECT_EQ (p.getColumnCount(), 5);
    p.setCaptureArmed (false);

    ASSERT_TRUE (p.applySettingsFromState (*preset));
    EXPECT_EQ (p.getColumnCount(), 8);
    EXPECT_EQ (p.getRowCount(), 8);
    EXPECT_EQ (p.getRecordRange().velocityEnd, 8);
    EXPECT_EQ (p.getProcessingSettings (true).sampleStartOffsetMs, -12) << "nothing recorded: the preset's applied values";
    EXPECT_FALSE (p.applySettingsFromState (juce::XmlElement ("NOT_A_STATE")));
}
