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
    p.getSession().setMatrixSize (8, 8);
    p.getSession().setRetriggerMs (150);
    p.getSession().setSlotName (1, "OVERHEAD");
    p.getSession().setSampleStartOffsetMs (-12);
    p.getSession().setAutoEndPadMs (400);
    p.getSession().setSlotFadeOutMs (0, 333);
    p.getSession().commitProcessingSettings();
    return p.getSession().writeStateXml();
}
} // namespace

TEST (SettingsOnlyApply, RecordedCellsKeepTheirMatrixPositionsAndAppliedProcessing)
{
    vorel::test::ProcessorHarness h;
    auto& p = h.processor();
    recordHits (h, 3);
    ASSERT_EQ (p.getSession().getCellCount(), 3);
    const auto tableBefore = p.getSession().copyPositionTable();
    const auto appliedBefore = p.getSession().getProcessingSettings (true);
    const auto rangeBefore = p.getSession().getRecordRange();

    ASSERT_TRUE (p.getSession().applySettingsFromState (*otherPreset()));
    EXPECT_EQ (p.getSession().getColumnCount(), 5);
    EXPECT_EQ (p.getSession().getRowCount(), 5);
    EXPECT_EQ (p.getSession().copyPositionTable(), tableBefore) << "every cell at its position";
    EXPECT_EQ (p.getSession().getRecordRange().velocityEnd, rangeBefore.velocityEnd);
    EXPECT_EQ (p.getSession().getRecordRange().roundRobinEnd, rangeBefore.roundRobinEnd);
    EXPECT_EQ (p.getSession().getRetriggerMs(), 150);
    EXPECT_EQ (p.getSession().getSlotSettings (1).name, "OVERHEAD");

    // The requested values are the preset's, the applied ones those the cells were rendered with.
    const auto requested = p.getSession().getProcessingSettings (false), applied = p.getSession().getProcessingSettings (true);
    EXPECT_EQ (requested.sampleStartOffsetMs, -12);
    EXPECT_EQ (requested.autoEndPadMs, 400);
    EXPECT_EQ (requested.slots[0].fadeOutMs, 333);
    EXPECT_EQ (applied.sampleStartOffsetMs, appliedBefore.sampleStartOffsetMs);
    EXPECT_EQ (applied.autoEndPadMs, appliedBefore.autoEndPadMs);
    EXPECT_EQ (applied.manualNoiseFloorEnabled, appliedBefore.manualNoiseFloorEnabled);
    EXPECT_EQ (applied.slots[0].fadeOutMs, appliedBefore.slots[0].fadeOutMs);
    EXPECT_TRUE (p.getSession().hasPendingProcessingChanges());

    // The DEFAULT preset: every setting back to the reader's defaults, the cells kept.
    juce::XmlElement defaults ("VOREL_STATE");
    defaults.setAttribute ("schemaVersion", 5);
    ASSERT_TRUE (p.getSession().applySettingsFromState (defaults));
    EXPECT_EQ (p.getSession().getRetriggerMs(), 70);
    EXPECT_EQ (p.getSession().getSlotSettings (1).name, "SLOT2");
    EXPECT_EQ (p.getSession().getCellCount(), 3);
    EXPECT_EQ (p.getSession().copyPositionTable(), tableBefore);
    EXPECT_EQ (p.getSession().getColumnCount(), 5);
}

TEST (SettingsOnlyApply, WithoutAudioThePresetsMatrixIsTakenAndWhileArmedNothingChanges)
{
    vorel::test::ProcessorHarness h;
    auto& p = h.processor();
    const auto preset = otherPreset();

    p.getSession().setManualNoiseFloorEnabled (true);
    p.getSession().setCaptureArmed (true);
    ASSERT_TRUE (p.getSession().isCaptureArmed());
    EXPECT_FALSE (p.getSession().applySettingsFromState (*preset));
    EXPECT_EQ (p.getSession().getRetriggerMs(), 70);
    EXPECT_EQ (p.getSession().getColumnCount(), 5);
    p.getSession().setCaptureArmed (false);

    ASSERT_TRUE (p.getSession().applySettingsFromState (*preset));
    EXPECT_EQ (p.getSession().getColumnCount(), 8);
    EXPECT_EQ (p.getSession().getRowCount(), 8);
    EXPECT_EQ (p.getSession().getRecordRange().velocityEnd, 8);
    EXPECT_EQ (p.getSession().getProcessingSettings (true).sampleStartOffsetMs, -12) << "nothing recorded: the preset's applied values";
    EXPECT_FALSE (p.getSession().applySettingsFromState (juce::XmlElement ("NOT_A_STATE")));
}
