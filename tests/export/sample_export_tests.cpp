/*
 * Runs whole sample exports into temporary folders and checks the files that land there: names,
 * numbering, audio data, summary counts and the message. A test sets up slots on an
 * ExportTestProcessor, installs a matrix of generated cells, calls exportSamples on its session
 * and reads the results back as audio, through sox or as raw bytes. The later tests also cover
 * refusals, cancelling, a matrix that changes during the export, and the mix renderer called
 * directly on a hand-built cell. Comparisons of file lists do not depend on the order in which
 * files were written.
 */
#include "export/SampleExport.h"

#include "ExportTestSupport.h"
#include "support/Parallel.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
// Format 0 gives WAV and 1 gives AIFF. A rate of 0 leaves each cell at its own sample rate, so
// only tests that pass a rate get a conversion.
SampleExportSettings audioSettings (bool slotFiles, bool mixFiles, int format = 0, int bits = 24, double rate = 0.0)
{
    SampleExportSettings s;
    s.format = format;
    s.slotFiles = slotFiles;
    s.mixFiles = mixFiles;
    s.bitsPerSample = bits;
    s.sampleRate = rate;
    return s;
}

// Two enabled slots (1 and 3, mono and stereo) over a 3 x 2 matrix whose layers rise in level.
void fillTwoSlotMatrix (ExportTestProcessor& p, double rate = 48000.0)
{
    // The names are emptied so that files and folders fall back to the slot number, SLOT1 and
    // SLOT3.
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.name = ""; });
    p.editSlot (2, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (2, [] (SlotSettings& slot) { slot.name = ""; });
    std::vector<CellRecord> cells;
    // Cells are pushed layer by layer with the round robins inside, so the first is V1 RR1 and the
    // second V1 RR2. The levels are 0.1, 0.3 and 0.5 for slot 1 and 0.05, 0.15 and 0.25 for slot
    // 3. Even the loudest sum stays within 0.75, so the shared mix gain has nothing to reduce.
    for (int layer = 0; layer < 3; ++layer)
        for (int rr = 0; rr < 2; ++rr)
            cells.push_back (makeTestCell (rate, 4800,
                                           { { 0, 1, 0.1f + 0.2f * (float) layer, (std::uint32_t) (layer * 10 + rr) },
                                             { 2, 2, 0.05f + 0.1f * (float) layer, (std::uint32_t) (100 + layer) } }));
    p.installFullMatrix (3, 2, std::move (cells));
}
} // namespace

// Pins down the full result of a plain export. Six cells with two slot files and one mix each make
// 18 files, and the custom name pattern puts the running index, the layer, the round robin, the
// channel format and the MIDI velocity into every name.
TEST (SampleExport, SlotAndMixFilesOfATwoSlotMatrix)
{
    ExportTestProcessor p;
    fillTwoSlotMatrix (p);
    const auto folder = freshFolder ("two-slot");

    ExportSummary summary;
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, true), &summary,
                                  "{index:03}_{slot}_{velocity}_{rr}_{channel_format}_{midi_velocity}", {}), message))
        << message;

    EXPECT_EQ (message, "Exported 18 / 18 WAV files");
    EXPECT_EQ (summary.written, 18);
    EXPECT_EQ (summary.attempted, 18);
    EXPECT_EQ (summary.cellsRendered, 6);
    EXPECT_EQ (summary.slotFilesWritten, 12);
    EXPECT_EQ (summary.mixFilesWritten, 6);
    // A complete export marks the matrix as exported. The tests for refusals and cancelling check
    // that the mark is not set when an export stops early.
    EXPECT_FALSE (p.getSession().hasUnexportedSamples());

    // The index runs in export order: two slot files, then the mix, per cell, layer by layer.
    juce::StringArray expected;
    int index = 0;
    for (int layer = 1; layer <= 3; ++layer)
        for (int rr = 1; rr <= 2; ++rr)
        {
            const auto suffix = "_V" + juce::String (layer) + "_RR" + juce::String (rr);
            // The top MIDI velocity of the layer, rounded to the nearest whole number by adding
            // half the divisor first. For three layers this gives 128 / 3 = 42, 255 / 3 = 85 and
            // 382 / 3 = 127.
            const auto velocity = juce::String ((3 / 2 + layer * 127) / 3);
            expected.add ("SLOT1/" + juce::String (++index).paddedLeft ('0', 3) + "_SL1" + suffix + "_MONO_" + velocity + ".wav");
            expected.add ("SLOT3/" + juce::String (++index).paddedLeft ('0', 3) + "_SL3" + suffix + "_STEREO_" + velocity + ".wav");
            expected.add ("MIX/" + juce::String (++index).paddedLeft ('0', 3) + "_MIX" + suffix + "_STEREO_" + velocity + ".wav");
        }
    // The list was built in export order, which interleaves the folders, so it is sorted with case
    // respected before it is compared with the listing from disk.
    expected.sort (false);
    EXPECT_EQ (relativeFilesBelow (folder), expected);

    // Index 002 is the stereo slot of the first cell. Its 4800 samples show that the length passes
    // through unchanged when no rate is chosen.
    const auto info = soxInfo (folder.getChildFile ("SLOT3/002_SL3_V1_RR1_STEREO_42.wav"));
    EXPECT_EQ (info.rate, 48000);
    EXPECT_EQ (info.bits, 24);
    EXPECT_EQ (info.channels, 2);
    EXPECT_EQ (info.samples, 4800);
    EXPECT_EQ (soxInfo (folder.getChildFile ("SLOT1/001_SL1_V1_RR1_MONO_42.wav")).channels, 1);
}

// Separates what belongs to the recording from what belongs to the mixer. Dynamics gain reaches
// the slot files, while mute, polarity and output gain act only on the mix.
TEST (SampleExport, MuteAndPolarityShapeTheMixOnly)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.name = "Kick"; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.polarityInverted = true; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.outputGainDb = -6.0f; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.name = "Snare"; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.muted = true; });
    // The trailing -6.0f is the dynamics gain of the cell in dB, about 0.501 as a factor. The kick
    // file should therefore peak near 0.251 and the snare file near 0.200.
    p.installFullMatrix (1, 1, { makeTestCell (48000.0, 2400, { { 0, 1, 0.5f, 1 }, { 1, 1, 0.4f, 2 } }, -6.0f) });

    const auto folder = freshFolder ("mute-polarity");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, true, 0, 32), nullptr, {}, {}), message)) << message;

    const auto kick = readAudioFile (folder.getChildFile ("Kick/Kit_Kick_V01_RR01.wav"));
    const auto snare = readAudioFile (folder.getChildFile ("Snare/Kit_Snare_V01_RR01.wav"));
    const auto mix = readAudioFile (folder.getChildFile ("MIX/Kit_MIX_V01_RR01.wav"));
    // The only slot left in the mix is mono, so the mix is mono too. A muted slot adds no
    // channels.
    ASSERT_EQ (mix.getNumChannels(), 1);

    // Slot files: the processed audio with the dynamics gain, neither polarity nor output gain.
    const float dynamics = juce::Decibels::decibelsToGain (-6.0f);
    EXPECT_NEAR (peakOf (kick.getReadPointer (0), kick.getNumSamples()), 0.5f * dynamics, 1e-6f);
    EXPECT_NEAR (peakOf (snare.getReadPointer (0), snare.getNumSamples()), 0.4f * dynamics, 1e-6f);

    // The mix: the kick inverted and at -6 dB, the muted snare left out.
    const float gain = -juce::Decibels::decibelsToGain (-6.0f);
    float worst = 0.0f;
    for (int i = 0; i < mix.getNumSamples(); ++i)
        worst = std::max (worst, std::abs (mix.getSample (0, i) - gain * kick.getSample (0, i)));
    EXPECT_LT (worst, 1e-6f);
}

// Names that differ only in case would share one folder on a file system that ignores case, so the
// later one gets a number. The slot that comes first keeps its plain name.
TEST (SampleExport, FolderNamesAreUniqueIgnoringCase)
{
    ExportTestProcessor p;
    // Each entry has a role: two spellings of one name, a name held by a disabled slot, an empty
    // name that falls back to SLOT4, and two spellings that also clash with the name of the mix
    // files.
    const char* names[] = { "Kick", "kick", "Room", "", "Mix", "MIX" };
    for (int i = 0; i < 6; ++i)
    {
        p.editSlot (i, [&] (SlotSettings& slot) { slot.name = names[i]; });
        p.editSlot (i, [&] (SlotSettings& slot) { slot.enabled = i != 2; });  // the disabled "Room" still reserves its name
    }
    p.editSlot (6, [] (SlotSettings& slot) { slot.name = "room"; });
    p.editSlot (6, [] (SlotSettings& slot) { slot.enabled = true; });

    std::vector<TestSlotAudio> layout;
    // The disabled slot gets audio as well, so the missing Room file is due to the slot being
    // disabled and not to a lack of samples.
    for (int s : { 0, 1, 2, 3, 4, 5, 6 })
        layout.push_back ({ s, 1, 0.3f, (std::uint32_t) s });
    p.installFullMatrix (1, 1, { makeTestCell (48000.0, 1200, layout) });

    const auto folder = freshFolder ("folder-names");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, true), nullptr, "{slot_name}", {}), message))
        << message;

    // "Mix" (slot 5) and the mix files share one key space: the mix file becomes MIX_02.
    juce::StringArray expected ({ "Kick/Kick.wav", "kick_02/kick_02.wav", "SLOT4/SLOT4.wav", "Mix/Mix.wav",
                                  "MIX_02/MIX_02.wav", "room_02/room_02.wav", "MIX/MIX_02.wav" });
    expected.sort (false);
    EXPECT_EQ (relativeFilesBelow (folder), expected);
}

// An export never overwrites files that are already there. The second run writes its own 12 files
// next to the first 12, and each clashing name gets _02 at its end.
TEST (SampleExport, SecondExportIntoTheSameFolderGetsNumberedNames)
{
    ExportTestProcessor p;
    fillTwoSlotMatrix (p);
    const auto folder = freshFolder ("twice");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false), nullptr, {}, {}), message));
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false), nullptr, {}, {}), message));

    const auto files = relativeFilesBelow (folder);
    EXPECT_EQ (files.size(), 24);
    EXPECT_TRUE (files.contains ("SLOT1/Kit_SLOT1_V01_RR01.wav"));
    EXPECT_TRUE (files.contains ("SLOT1/Kit_SLOT1_V01_RR01_02.wav"));
}

// When the loudest mix would pass the ceiling of -0.1 dB, one gain is applied to all mix files.
// Scaling each file by itself would flatten the level steps between layers.
TEST (SampleExport, SharedMixGainKeepsLayersInProportion)
{
    struct Case
    {
        float loudest;
        float expectedGain;
        float expectedDb;
    };
    // The ceiling is 10^(-0.1 / 20), about 0.9886. A peak of 2.0 needs a gain of 0.4943, which is
    // -6.0206 - 0.1 = -6.1206 dB. A peak of 0.98 is already under the ceiling, so its gain stays 1
    // and the reported reduction is 0 dB.
    const Case cases[] = { { 2.0f, std::pow (10.0f, -0.005f) / 2.0f, -6.1206f }, { 0.98f, 1.0f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.loudest);
        ExportTestProcessor p;
        p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
        p.installFullMatrix (2, 1, { makeTestCell (48000.0, 2400, { { 0, 1, c.loudest / 4.0f, 1 } }),
                                     makeTestCell (48000.0, 2400, { { 0, 1, c.loudest, 2 } }) });

        const auto folder = freshFolder ("mix-gain");
        ExportSummary summary;
        juce::String message;
        ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (false, true, 0, 32), &summary, {}, {}), message));
        EXPECT_NEAR (summary.mixGainReductionDb, c.expectedDb, 0.001f);

        const auto quiet = folder.getChildFile ("MIX/Kit_MIX_V01_RR01.wav");
        const auto loud = folder.getChildFile ("MIX/Kit_MIX_V02_RR01.wav");
        EXPECT_NEAR (soxMaxAmplitude (loud), c.loudest * c.expectedGain, 1e-5);
        // In the first case the quiet layer peaks at 0.5 and would fit without any reduction, yet
        // it must come out near 0.247, still a quarter of the loud one.
        EXPECT_NEAR (soxMaxAmplitude (quiet), c.loudest / 4.0f * c.expectedGain, 1e-5);
    }
}

// Checks how a requested depth maps to the one written. WAV takes 16, 24 and 32 bits, an
// unsupported 20 becomes 24, and AIFF turns 32 into 24.
TEST (SampleExport, BitDepthsAndRates)
{
    struct Case
    {
        int format;
        int bits;
        double rate;
        int expectedBits;
        const char* extension;
    };
    const Case cases[] = {
        { 0, 16, 0.0, 16, ".wav" }, { 0, 24, 0.0, 24, ".wav" },  { 0, 32, 0.0, 32, ".wav" },
        { 0, 20, 0.0, 24, ".wav" }, { 1, 32, 0.0, 24, ".aiff" }, { 1, 16, 96000.0, 16, ".aiff" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + "/" + juce::String (c.bits));
        ExportTestProcessor p;
        p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
        p.editSlot (0, [] (SlotSettings& slot) { slot.name = "Top"; });
        // The two cells have different rates but both last 0.1 seconds: 4410 samples at 44.1 kHz
        // and 4800 at 48 kHz. Converted to 96 kHz, both must have 9600 samples.
        p.installFullMatrix (2, 1, { makeTestCell (44100.0, 4410, { { 0, 1, 0.5f, 1 } }),
                                     makeTestCell (48000.0, 4800, { { 0, 1, 0.5f, 2 } }) });
        const auto folder = freshFolder ("depths");
        juce::String message;
        ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false, c.format, c.bits, c.rate),
                                      nullptr, "{sample_rate}_{velocity}", {}), message))
            << message;
        EXPECT_EQ (message, juce::String ("Exported 2 / 2 ") + (c.format == 1 ? "AIFF" : "WAV") + " files");

        // Rate 0 keeps every cell's own rate; a chosen rate converts all of them.
        const auto first = folder.getChildFile ("Top").getChildFile ((c.rate > 0 ? "96kHz_V1" : "44.1kHz_V1") + juce::String (c.extension));
        const auto second = folder.getChildFile ("Top").getChildFile ((c.rate > 0 ? "96kHz_V2" : "48kHz_V2") + juce::String (c.extension));
        ASSERT_TRUE (first.existsAsFile());
        ASSERT_TRUE (second.existsAsFile());
        const auto a = soxInfo (first), b = soxInfo (second);
        EXPECT_EQ (a.bits, c.expectedBits);
        EXPECT_EQ (b.bits, c.expectedBits);
        EXPECT_EQ (a.rate, c.rate > 0 ? 96000 : 44100);
        EXPECT_EQ (b.rate, c.rate > 0 ? 96000 : 48000);
        EXPECT_EQ (a.samples, c.rate > 0 ? 9600 : 4410);
        EXPECT_EQ (b.samples, c.rate > 0 ? 9600 : 4800);
    }
}

// Only two of the six positions hold a cell. Empty positions give no file and use up no index, so
// the files are numbered 1 and 2 while their names keep the true layer and round robin.
TEST (SampleExport, EmptyPositionsAndAppliedEnds)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.name = "Top"; });
    std::vector<std::pair<int, CellRecord>> placed;
    // The fifth value of the slot audio is its applied end in samples. 1000 cuts the file there,
    // and 0 in the other cell means no cut, so all 4800 samples are written.
    placed.emplace_back (matrixPosition (0, 1), makeTestCell (48000.0, 4800, { { 0, 1, 0.5f, 1, 1000 } }));
    placed.emplace_back (matrixPosition (2, 0), makeTestCell (48000.0, 4800, { { 0, 1, 0.5f, 2, 0 } }));
    p.installCells (3, 2, std::move (placed));

    const auto folder = freshFolder ("sparse");
    juce::String message;
    ExportSummary summary;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false), &summary, "{index}_{velocity}_{rr}", {}), message));
    EXPECT_EQ (summary.cellsRendered, 2);
    EXPECT_EQ (relativeFilesBelow (folder), juce::StringArray ({ "Top/1_V1_RR2.wav", "Top/2_V3_RR1.wav" }));
    EXPECT_EQ (soxInfo (folder.getChildFile ("Top/1_V1_RR2.wav")).samples, 1000);
    EXPECT_EQ (soxInfo (folder.getChildFile ("Top/2_V3_RR1.wav")).samples, 4800);
}

// Every refusal must come with its own message and leave no file behind. The cases share one
// processor, so each puts back what would make the next one stop for a different reason.
TEST (SampleExport, RefusalsAndCancel)
{
    const auto folder = freshFolder ("refusals");
    juce::String message;

    {
        ExportTestProcessor p;
        fillTwoSlotMatrix (p);
        p.setReviewing (true);
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, true), nullptr, {}, {}), message));
        EXPECT_EQ (message, "Accept and distribute the live recordings before exporting.");
        p.setReviewing (false);

        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (false, false), nullptr, {}, {}), message));
        EXPECT_EQ (message, "Select Active Slots or Mix");

        // A cancel on the very first poll stops the export before any cell is rendered, and it has
        // a different message from a cancel during writing.
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false), nullptr, {}, [] { return true; }), message));
        EXPECT_EQ (message, "DKI export cancelled.");

        const auto blocker = folder.getChildFile ("file");
        // A plain file stands where the parent folder would have to be, so the job folder below it
        // cannot be created. It is deleted afterwards because the check at the end expects an
        // empty folder.
        blocker.replaceWithText ("x");
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (blocker.getChildFile ("job"), "Kit", audioSettings (true, false), nullptr, {}, {}), message));
        EXPECT_EQ (message, "Cannot create output folder");
        blocker.deleteFile();

        for (int s = 0; s < kNumSlots; ++s)
            p.editSlot (s, [] (SlotSettings& slot) { slot.enabled = false; });
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false), nullptr, {}, {}), message));
        EXPECT_EQ (message, "No active slots to export");
        EXPECT_TRUE (p.getSession().hasUnexportedSamples());
    }
    {
        ExportTestProcessor empty;
        EXPECT_FALSE (vorel::test::succeeded (empty.getSession().exportSamples (folder, "Kit", audioSettings (true, false), nullptr, {}, {}), message));
        EXPECT_EQ (message, "No samples to export");
    }
    EXPECT_TRUE (relativeFilesBelow (folder).isEmpty());

    // Cancelled between cells: the files written so far stay.
    ExportTestProcessor p;
    fillTwoSlotMatrix (p);
    int polls = 0;
    EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", audioSettings (true, false), nullptr, {},
                                   [&] { return ++polls > 9; }), message));  // 1 + 6 snapshot polls, then cells
    EXPECT_EQ (message, "Export cancelled.");
    EXPECT_EQ (relativeFilesBelow (folder).size(), 4);
    EXPECT_TRUE (p.getSession().hasUnexportedSamples());
}

// The export works from a copy of the matrix. An edit made during copying must neither leak into
// the files nor be marked as exported.
TEST (SampleExport, AChangeWhileTheCellsAreCopiedLeavesTheExportAsTheMatrixWas)
{
    ExportTestProcessor p;
    fillTwoSlotMatrix (p);
    juce::String message;
    const auto mixPeak = [] (const juce::File& folder)
    {
        const auto mix = readAudioFile (folder.getChildFile ("MIX/Kit_MIX_V01_RR01.wav"));
        return peakOf (mix.getReadPointer (0), mix.getNumSamples());
    };

    const auto before = freshFolder ("unchanged");
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (before, "Kit", audioSettings (false, true), nullptr, {}, {}), message)) << message;
    const float peak = mixPeak (before);
    ASSERT_GT (peak, 0.0f);
    EXPECT_FALSE (p.getSession().hasUnexportedSamples());

    // A change while the cells are copied: the export writes one consistent matrix, the one it
    // began with, and the change stays to be exported.
    const auto during = freshFolder ("changing");
    ExportSummary summary;
    int polls = 0;
    auto cancel = [&]
    {
        // The cancel callback serves as a hook into the copying phase. It edits the first cell on
        // the third poll and returns false, so the export runs on to its end.
        if (++polls == 3)
            p.withMatrix ([] (auto& cells, auto&) { cells[0].audio.applyGain (0.5f); });
        return false;
    };
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (during, "Kit", audioSettings (false, true), &summary, {}, cancel), message)) << message;
    EXPECT_GE (polls, 3);
    EXPECT_EQ (summary.written, 6);
    // Exact equality is intended: the same samples pass through the same steps, so even a tiny
    // difference would mean that the edit got in.
    EXPECT_EQ (mixPeak (during), peak);
    EXPECT_TRUE (p.getSession().hasUnexportedSamples());

    const auto after = freshFolder ("changed");
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (after, "Kit", audioSettings (false, true), nullptr, {}, {}), message)) << message;
    // The next export picks up the edit. The mix gain is 1 at these levels, so halving the cell
    // halves the peak of its mix file.
    EXPECT_NEAR (mixPeak (after), 0.5f * peak, 1.0e-6f);
    EXPECT_FALSE (p.getSession().hasUnexportedSamples());
}

// Calls the renderer without a session. Each channel holds a constant, 1, 2 or 3, so any output
// sample shows which channels went into it and with what gain.
TEST (SampleExport, RenderMixBufferLayout)
{
    ExportCellSource cell;
    cell.audio.setSize (3, 100);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 100; ++i)
            cell.audio.setSample (c, i, (float) (c + 1));
    // Slots without audio in this cell have -1 as their first channel.
    cell.slotChannelStarts.fill (-1);
    cell.slotChannelStarts[0] = 0;  // mono
    cell.slotChannelCounts[0] = 1;
    // The mono slot stops at sample 50, halfway through. The stereo slot has no end set and runs
    // through all 100 samples.
    cell.slotAppliedEndSamples[0] = 50;
    cell.slotChannelStarts[1] = 1;  // stereo
    cell.slotChannelCounts[1] = 2;
    cell.mixIncluded[0] = cell.mixIncluded[1] = true;
    cell.mixGains[0] = 1.0f;
    cell.mixGains[1] = -0.5f;

    const auto mix = vorel::exporting::renderMixBuffer (cell);
    ASSERT_EQ (mix.getNumChannels(), 2);
    ASSERT_EQ (mix.getNumSamples(), 100);
    EXPECT_FLOAT_EQ (mix.getSample (0, 0), 1.0f - 1.0f);   // mono + left of stereo
    EXPECT_FLOAT_EQ (mix.getSample (1, 0), 1.0f - 1.5f);   // mono + right of stereo
    EXPECT_FLOAT_EQ (mix.getSample (0, 60), -1.0f);        // the mono slot ends at 50
    EXPECT_FLOAT_EQ (mix.getSample (1, 99), -1.5f);

    // A slot whose channels pass the buffer is not counted; none counted gives an empty mix.
    cell.slotChannelCounts[1] = 3;
    EXPECT_EQ (vorel::exporting::renderMixBuffer (cell).getNumChannels(), 1);
    cell.mixIncluded[0] = false;
    EXPECT_EQ (vorel::exporting::renderMixBuffer (cell).getNumSamples(), 0);
}

// The export renders and writes on the compute threads; names, numbering and every byte of every
// file are the same whatever the number of threads, with and without a rate change.
TEST (SampleExport, SameFilesWhateverTheThreadCount)
{
    ExportTestProcessor p;
    fillTwoSlotMatrix (p);
    juce::String message;

    for (const double rate : { 0.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        std::vector<juce::File> folders;
        // The run with one thread comes first and is the reference for the other two.
        for (const int threads : { 1, 3, 0 })
        {
            vorel::support::setComputeThreadLimit (threads);
            folders.push_back (freshFolder ("threads"));
            ExportSummary summary;
            ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folders.back(), "Kit", audioSettings (true, true, 0, 24, rate), &summary, {}, {}), message))
                << message;
            EXPECT_EQ (summary.written, 18);
        }
        // The limit outlasts this loop, so it is set back to 0 before anything else runs.
        vorel::support::setComputeThreadLimit (0);

        const auto names = relativeFilesBelow (folders[0]);
        ASSERT_EQ (names.size(), 18);
        for (size_t f = 1; f < folders.size(); ++f)
        {
            // The names are compared first, so the byte comparison below always has a file of the
            // same name on both sides.
            ASSERT_EQ (relativeFilesBelow (folders[f]), names);
            for (const auto& name : names)
            {
                juce::MemoryBlock a, b;
                ASSERT_TRUE (folders[0].getChildFile (name).loadFileAsData (a));
                ASSERT_TRUE (folders[f].getChildFile (name).loadFileAsData (b));
                EXPECT_TRUE (a == b) << name;
            }
        }
    }
}
