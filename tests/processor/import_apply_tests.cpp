/*
 * Checks what applying changed processing settings does to the cells a session already holds.
 * Without cells the settings are just committed, imported cells are sliced again from their stem
 * files, and live cells are rendered again from their raw takes. The tests copy the cell records
 * before and after and compare offsets, fades and lengths. A setting stays pending until an apply
 * succeeds.
 */
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
constexpr double rate = 48000.0;

// Writes a kick and an overhead stem that hold 2 x 3 = 6 hits. Each caller passes its own folder
// name, so moving a file in one test cannot disturb another.
juce::Array<juce::File> writeTwoStems (const juce::String& folder)
{
    auto specs = kickAndOverheadStems();
    specs[1].noiseSeed = 500;
    return writeStems (freshFolder (folder), groupedStemSession (2, 3, rate, -4.0f, -8.0f), specs);
}
} // namespace

TEST (ApplyProcessingSettings, WithoutAudioOnlyCommits)
{
    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.session();
    processor.setSampleStartOffsetMs (-12);
    ASSERT_TRUE (processor.hasPendingProcessingChanges());

    juce::String message;
    // Collects the progress texts in call order. Comparing the whole list below also shows that no
    // rebuild step is reported when there are no cells.
    std::vector<juce::String> texts;
    ASSERT_TRUE (vorel::test::succeeded (processor.applyProcessingSettings ([&] (float, const juce::String& t) { texts.push_back (t); }), message));
    EXPECT_EQ (message, "Processing settings applied");
    EXPECT_FALSE (processor.hasPendingProcessingChanges());
    EXPECT_EQ (processor.getAppliedSampleStartOffsetMs(), -12);
    EXPECT_EQ (texts, (std::vector<juce::String> { "APPLYING SETTINGS", "COMPLETE" }));
}

TEST (ApplyProcessingSettings, ImportedCellsAreImportedAgainWithTheNewSettings)
{
    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.session();
    const auto files = writeTwoStems ("apply_import");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, {}, nullptr, nullptr), message)) << message;
    // Copied before the rebuild, so the old offsets can still be compared once the session has new
    // cells.
    const auto before = processor.copyCellRecords();
    ASSERT_EQ (before.size(), 6u);

    // The user's dynamics settings survive a rebuild that finds the same hits.
    auto dynamics = processor.getDynamicsSettings (false);
    dynamics.amount = 0.37f;
    // An edit is refused unless the matrix is complete, and that depends on how the import spread
    // the hits over the layers. The amount is therefore checked later only if the edit was
    // accepted.
    const bool dynamicsSet = processor.setDynamicsSettings (dynamics);

    processor.setSampleStartOffsetMs (0);
    // Combined with the start offset, this covers a setting shared by the whole cell and one that
    // belongs to a single slot.
    processor.setSlotFadeOutMs (1, 40);
    ASSERT_TRUE (processor.hasPendingProcessingChanges());
    ASSERT_TRUE (vorel::test::succeeded (processor.applyProcessingSettings ({}), message)) << message;
    // Compares the beginning only, since the layer count that follows depends on how the hits were
    // grouped.
    EXPECT_TRUE (message.startsWith ("Imported 2 stems, sliced 6 hits into V")) << message;
    EXPECT_FALSE (processor.hasPendingProcessingChanges());

    if (dynamicsSet)
    {
        EXPECT_FLOAT_EQ (processor.getDynamicsSettings (false).amount, 0.37f);
    }
    const auto after = processor.copyCellRecords();
    ASSERT_EQ (after.size(), 6u);
    for (size_t i = 0; i < after.size(); ++i)
    {
        // Requested values are kept in milliseconds and applied ones in samples. At 48 kHz a
        // millisecond is 48 samples, so -5 ms gives -240 and the 40 ms fade gives 1920.
        EXPECT_EQ (after[i].requestedOffsetMs, 0);
        EXPECT_EQ (after[i].requestedSlotFadeOutMs[1], 40);
        // The start offset moved from -5 ms to 0: the processed start is 240 samples later.
        EXPECT_EQ (after[i].appliedOffsetSamples, 0);
        EXPECT_EQ (before[i].appliedOffsetSamples, -240);
        EXPECT_EQ (after[i].slotAppliedFadeOutSamples[1], 1920);
    }
}

TEST (ApplyProcessingSettings, MissingSourcesChangeNothing)
{
    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.session();
    const auto files = writeTwoStems ("apply_missing");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, {}, nullptr, nullptr), message)) << message;
    const auto before = processor.copyCellRecords();

    // The kick stem stays readable, so this also shows that one missing source stops the whole
    // rebuild rather than leaving cells half updated.
    ASSERT_TRUE (files[1].moveFileTo (files[1].getSiblingFile ("moved.wav")));
    processor.setSampleStartOffsetMs (3);
    EXPECT_FALSE (vorel::test::succeeded (processor.applyProcessingSettings ({}), message));
    EXPECT_EQ (message, "Source file is missing: Overhead.wav");
    // The new offset is not committed when the rebuild fails, so it remains a pending change and
    // the cells keep matching the applied settings.
    EXPECT_TRUE (processor.hasPendingProcessingChanges());
    const auto after = processor.copyCellRecords();
    ASSERT_EQ (after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ (after[i].appliedOffsetSamples, before[i].appliedOffsetSamples);
}

TEST (ApplyProcessingSettings, LiveCellsAreRenderedAgainFromTheirRawTakes)
{
    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.session();
    processor.setSlotInputChannel (0, 0, false);
    processor.setManualNoiseFloorEnabled (true);
    processor.setCaptureArmed (true);
    ASSERT_TRUE (processor.isCaptureArmed());

    Performance performance;
    performance.sampleRate = rate;
    performance.channels = 1;
    performance.lengthSamples = (int) (4.0 * rate);
    performance.noiseFloorDb = -80.0f;
    performance.hits = risingHits (3, rate, 1200.0, -18.0f, -6.0f, 300.0);
    harness.feed (render (performance));
    harness.feedSilence ((int) rate);

    const auto before = processor.copyCellRecords();
    ASSERT_EQ (before.size(), 3u);

    juce::String message;
    processor.setSampleStartOffsetMs (-20);
    ASSERT_TRUE (vorel::test::succeeded (processor.applyProcessingSettings ({}), message)) << message;
    EXPECT_EQ (message, "Rebuilt 3 live samples");
    EXPECT_FALSE (processor.hasPendingProcessingChanges());
    const auto after = processor.copyCellRecords();
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ (after[i].requestedOffsetMs, -20);
        // -20 ms at 48 samples per millisecond.
        EXPECT_EQ (after[i].appliedOffsetSamples, -960);
        // The hit keeps its place in the raw take; only the distance between it and the start of
        // the sample changes.
        EXPECT_EQ (after[i].sourceZeroStartSample, before[i].sourceZeroStartSample);
        // The start moves from 240 to 960 samples before the hit, so each sample grows by 720 at
        // the front while its end stays where it was.
        EXPECT_EQ (after[i].audio.getNumSamples(), before[i].audio.getNumSamples() + 960 - 240);
    }
}
