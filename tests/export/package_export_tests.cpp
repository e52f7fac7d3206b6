/*
 * Exports small synthetic sample matrices as DKI and DKM packages, reads the files back with the
 * key used for writing and compares description and samples. The fixture installs a fresh key
 * around each test, and fill builds a complete matrix of cells with known peaks. A test then sets
 * up its slots, calls exportSamples with the settings from packageSettings, and checks the
 * returned message, the summary and the files on disk. A DKI holds the stereo mix, while a DKM
 * holds the microphones as separate channels with their settings beside them. The remaining tests
 * cover refusals, a missing key and cancelling, which must leave no files behind.
 */
#include "export/PackageContent.h"

#include "DkiTestReader.h"
#include "ExportTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
// Format 2 writes a DKI, 3 a DKM and 0 WAV files. A rate of 0.0 requests no conversion, so the
// sources must then agree on one rate.
SampleExportSettings packageSettings (int format, double rate = 0.0)
{
    SampleExportSettings s;
    s.format = format;
    s.sampleRate = rate;
    s.slotFiles = false;
    s.mixFiles = true;
    return s;
}

struct PackageFixture : ::testing::Test
{
    // The key is kept in the fixture because read has to open the package with the same key the
    // export used.
    void SetUp() override { key = installRandomPackageKey(); }
    // Runs after MissingKeyRefusesBeforeRendering too, which has already removed the key, so
    // removing it twice has to work.
    void TearDown() override { removePackageKey(); }

    DecodedPackage read (const juce::File& file) { return readPackage (file.getFullPathName().toStdString(), keyStoreWith (key)); }

    // A full matrix whose cells each hold the given slots; layer l gets (l + 1) / layers of `loudest`.
    void fill (ExportTestProcessor& p, int layers, int rrs, const std::vector<TestSlotAudio>& slots, float loudest,
               double rate = 48000.0, int samples = 4800)
    {
        // Cells are appended layer by layer, so cell (l, r) sits at l * rrs + r. The lookups into
        // the decoded package count on the same order.
        std::vector<CellRecord> cells;
        for (int l = 0; l < layers; ++l)
            for (int r = 0; r < rrs; ++r)
            {
                // Each cell gets its own copy of the slots. Changing the originals would add the
                // seed offsets up from cell to cell.
                auto layout = slots;
                for (auto& s : layout)
                {
                    // Three layers with a loudest peak of 1.5 get 0.5, 1.0 and 1.5. This
                    // overwrites the peak given in the slot list, which is why callers pass 0 or
                    // leave it out.
                    s.peak = loudest * (float) (l + 1) / (float) layers;
                    // Offsets by 31 per layer keep the seeds of one slot distinct across cells as
                    // long as there are at most 31 rr columns.
                    s.seed += (std::uint32_t) (l * 31 + r);
                }
                cells.push_back (makeTestCell (rate, samples, layout));
            }
        p.installFullMatrix (layers, rrs, std::move (cells));
    }

    talver::dki::WrappingKey key {};
};

// Gives the largest absolute sample over the whole package, as a fraction of 24-bit full scale
// (8388607 = 2^23 - 1). A package without samples gives 0.
float decodedPeak (const DecodedPackage& package)
{
    std::int32_t peak = 0;
    for (const auto& cell : package.cellSamples)
        for (auto v : cell)
            peak = std::max (peak, std::abs (v));
    return (float) peak / 8388607.0f;
}
} // namespace

TEST_F (PackageFixture, DkiSamplesEqualThe24BitWavMix)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.outputGainDb = -3.0f; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.polarityInverted = true; });
    // Slot 0 is mono and slot 1 stereo. The top layer peaks at 1.5, above full scale, so the
    // export has to turn the mix down.
    fill (p, 3, 2, { { 0, 1, 0, 5 }, { 1, 2, 0, 9 } }, 1.5f);

    const auto folder = freshFolder ("dki-vs-wav");
    juce::String message;
    ExportSummary summary;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder.getChildFile ("DKI"), "Kit", packageSettings (2, 96000.0), &summary, {}, {}), message))
        << message;
    EXPECT_EQ (message, "Exported Kit.dki (3 VV x 2 RR)");
    EXPECT_EQ (summary.written, 1);
    EXPECT_EQ (summary.attempted, 1);
    EXPECT_EQ (summary.cellsRendered, 6);
    EXPECT_EQ (summary.mixFilesWritten, 1);
    EXPECT_LT (summary.mixGainReductionDb, 0.0f);

    // The WAV export uses the same rate and a depth of 24 bits, so that its samples can be
    // compared with the DKI one by one.
    auto wav = packageSettings (0, 96000.0);
    wav.bitsPerSample = 24;
    ExportSummary wavSummary;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder.getChildFile ("WAV"), "Kit", wav, &wavSummary, "{velocity}_{rr}", {}), message));
    // The level change has to be the same in both exports, otherwise the samples below could not
    // match.
    EXPECT_FLOAT_EQ (wavSummary.mixGainReductionDb, summary.mixGainReductionDb);

    const auto package = read (folder.getChildFile ("DKI/Kit.dki"));
    const auto& d = package.description;
    EXPECT_EQ (d.sampleRate, 96000u);
    EXPECT_EQ (d.channels, 2);
    EXPECT_EQ (d.text1, "Kit");
    EXPECT_EQ (d.text2, "Kit");
    // Three layers divide 127 into 42.33, 84.67 and 127, which round to 42, 85 and 127.
    EXPECT_EQ (d.velocityZones, (std::vector<std::uint8_t> { 42, 85, 127 }));
    EXPECT_TRUE (d.microphones.empty());
    EXPECT_EQ (d.pcmGain, 0u);
    ASSERT_EQ (d.cells.size(), 6u);

    // Loudest sample at -0.1 dBFS, the others in proportion.
    EXPECT_NEAR (decodedPeak (package), std::pow (10.0f, -0.005f), 2e-6f);

    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 2; ++r)
        {
            SCOPED_TRACE (juce::String (l) + "/" + juce::String (r));
            // The template "{velocity}_{rr}" numbers from 1, so cell (0, 0) is V1_RR1.wav in the
            // MIX folder.
            const auto file = folder.getChildFile ("WAV/MIX/V" + juce::String (l + 1) + "_RR" + juce::String (r + 1) + ".wav");
            const auto info = soxInfo (file);
            EXPECT_EQ (info.bits, 24);
            EXPECT_EQ (info.rate, 96000);
            const auto ints = readAudioFileInts (file);
            const auto& cell = package.cellSamples[(size_t) (l * 2 + r)];
            ASSERT_EQ (ints.size(), 2u);
            // The package interleaves left and right in one vector while the WAV reader returns
            // one vector per channel, hence twice the size.
            ASSERT_EQ (cell.size(), ints[0].size() * 2);
            EXPECT_EQ (d.cells[(size_t) (l * 2 + r)].frames, ints[0].size());
            // The WAV integers fill the upper 24 of 32 bits, so ">> 8" brings them to the
            // package's scale. Mismatches are counted, so a failure reports one number and not
            // thousands of lines.
            size_t differences = 0;
            for (size_t i = 0; i < ints[0].size(); ++i)
                for (size_t c = 0; c < 2; ++c)
                    differences += (ints[c][i] >> 8) != cell[i * 2 + c] ? 1 : 0;
            EXPECT_EQ (differences, 0u);
        }
}

TEST_F (PackageFixture, DkiGainRules)
{
    struct Case
    {
        float loudest;
        float expectedPeak;
    };
    // A mix peaking at 0.5 is left alone, since quiet material is not raised. One peaking at 1.5
    // is lowered to 10^-0.005, about 0.9886 or -0.1 dBFS.
    const Case cases[] = { { 0.5f, 0.5f }, { 1.5f, std::pow (10.0f, -0.005f) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.loudest);
        ExportTestProcessor p;
        p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
        fill (p, 2, 1, { { 0, 1 } }, c.loudest);
        const auto folder = freshFolder ("dki-gain");
        juce::String message;
        ExportSummary summary;
        ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (2), &summary, {}, {}), message)) << message;
        const auto package = read (folder.getChildFile ("Kit.dki"));
        EXPECT_NEAR (decodedPeak (package), c.expectedPeak, 2e-6f);
        EXPECT_EQ (package.description.pcmGain, 0u);
        // For 1.5 this is 20 * log10(0.9886 / 1.5), about -3.62 dB. The summary reports a
        // reduction as a negative number and no change as 0.
        const float expectedDb = c.loudest > 1.0f ? juce::Decibels::gainToDecibels (std::pow (10.0f, -0.005f) / c.loudest) : 0.0f;
        EXPECT_NEAR (summary.mixGainReductionDb, expectedDb, 1e-4f);
    }
}

TEST_F (PackageFixture, DkmCarriesEveryMicrophoneSideBySide)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.name = "Overheads"; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.outputGainDb = -4.5f; });
    p.editSlot (0, [] (SlotSettings& slot) { slot.polarityInverted = true; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.name = ""; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.muted = true; });
    p.editSlot (2, [] (SlotSettings& slot) { slot.enabled = true; });  // enabled, but without audio in any cell: not a microphone
    // The peak of 1.5 belongs to the stored audio of both slots, before the slot gain of -4.5 dB.
    fill (p, 2, 2, { { 0, 2, 0, 3 }, { 1, 1, 0, 8 } }, 1.5f);

    const auto folder = freshFolder ("dkm");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (3), nullptr, {}, {}), message)) << message;
    EXPECT_EQ (message, "Exported Kit.dkm (2 VV x 2 RR)");

    const auto package = read (folder.getChildFile ("Kit.dkm"));
    const auto& d = package.description;
    // Two channels from the stereo slot 0 plus one from the mono slot 1.
    EXPECT_EQ (d.channels, 3);
    ASSERT_EQ (d.microphones.size(), 2u);
    // The record holds the slot gain in thousandths of a dB, so -4.5 dB is -4500. The last two
    // flags are polarity and mute.
    EXPECT_EQ (d.microphones[0], (talver::dki::Microphone { "Overheads", 2, -4500, 0, true, false }));
    // An empty slot name is replaced by "Mic" and the slot's one-based number. A muted microphone
    // is still exported, with its mute flag set.
    EXPECT_EQ (d.microphones[1], (talver::dki::Microphone { "Mic 2", 1, 0, 0, false, true }));
    // The shared reduction is stored as a positive number in millionths of a dB: from 1.5 down to
    // -0.1 dBFS is 3.521825 + 0.1 = 3.621825 dB.
    EXPECT_EQ (d.pcmGain, 3621825u);
    EXPECT_NEAR (decodedPeak (package), std::pow (10.0f, -0.005f), 2e-6f);

    // Channel 3 carries slot 2 unmixed and unmuted: it peaks as loud as slot 1, so at the shared level.
    std::int32_t slot2Peak = 0;
    // Frames have three interleaved channels, so starting at 2 and stepping by 3 visits the third
    // channel alone.
    for (const auto& cell : package.cellSamples)
        for (size_t i = 2; i < cell.size(); i += 3)
            slot2Peak = std::max (slot2Peak, std::abs (cell[i]));
    EXPECT_NEAR ((float) slot2Peak / 8388607.0f, std::pow (10.0f, -0.005f), 2e-6f);

    // Discarding the microphone settings writes neutral records.
    auto discard = packageSettings (3);
    discard.discardDkmMicSettings = true;
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", discard, nullptr, {}, {}), message)) << message;
    // Kit.dkm from the first export is still in the folder, so the second one gets a number
    // instead of overwriting it.
    EXPECT_EQ (message, "Exported Kit2.dkm (2 VV x 2 RR)");
    const auto neutral = read (folder.getChildFile ("Kit2.dkm"));
    // Gain, polarity and mute are reset, while name and channel count stay because they describe
    // the audio itself.
    EXPECT_EQ (neutral.description.microphones[0], (talver::dki::Microphone { "Overheads", 2, 0, 0, false, false }));
}

TEST_F (PackageFixture, MonoAndStereoCellsMakeAStereoDki)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    p.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
    // The first cell has just the mono slot and the second adds a stereo one. One stereo slot
    // anywhere makes the whole package stereo, and the cells may differ in length.
    p.installFullMatrix (2, 1, { makeTestCell (48000.0, 2000, { { 0, 1, 0.4f, 1 } }),
                                 makeTestCell (48000.0, 3000, { { 0, 1, 0.3f, 2 }, { 1, 2, 0.3f, 3 } }) });
    const auto folder = freshFolder ("mono-stereo");
    juce::String message;
    // An empty name falls back to "articulation".
    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "", packageSettings (2), nullptr, {}, {}), message)) << message;
    EXPECT_EQ (message, "Exported articulation.dki (2 VV x 1 RR)");

    const auto package = read (folder.getChildFile ("articulation.dki"));
    EXPECT_EQ (package.description.channels, 2);
    EXPECT_EQ (package.description.cells[0].frames, 2000u);
    EXPECT_EQ (package.description.cells[1].frames, 3000u);
    const auto& mono = package.cellSamples[0];
    // The mono cell must carry the same sample in both channels of a frame.
    bool same = true;
    for (size_t i = 0; i < mono.size(); i += 2)
        same = same && mono[i] == mono[i + 1];
    EXPECT_TRUE (same);
}

TEST_F (PackageFixture, RatesAndConversion)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    // Both cells last 0.1 s, 4410 frames at 44100 Hz and 9600 at 96000 Hz, so at 48000 Hz both
    // must come out as 4800 frames.
    p.installFullMatrix (2, 1, { makeTestCell (44100.0, 4410, { { 0, 1, 0.4f, 1 } }),
                                 makeTestCell (96000.0, 9600, { { 0, 1, 0.4f, 2 } }) });
    const auto folder = freshFolder ("rates");
    juce::String message;

    EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (2), nullptr, {}, {}), message));
    EXPECT_EQ (message, "Sources have different rates. Choose one DKI export sample rate.");

    ASSERT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (2, 48000.0), nullptr, {}, {}), message)) << message;
    const auto package = read (folder.getChildFile ("Kit.dki"));
    EXPECT_EQ (package.description.sampleRate, 48000u);
    EXPECT_EQ (package.description.cells[0].frames, 4800u);
    EXPECT_EQ (package.description.cells[1].frames, 4800u);

    ExportTestProcessor slow;
    // The source rate is checked as well as the export rate: 4000 Hz is refused although 48000 is
    // a valid target.
    slow.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    slow.installFullMatrix (1, 1, { makeTestCell (4000.0, 500, { { 0, 1, 0.3f, 1 } }) });
    EXPECT_FALSE (vorel::test::succeeded (slow.getSession().exportSamples (folder, "Kit", packageSettings (2, 48000.0), nullptr, {}, {}), message));
    EXPECT_EQ (message, "Unsupported source sample rate.");

    // 7999 is too low, 384001 too high, and 44100.5 lies in range but is not a whole number.
    for (double bad : { 7999.0, 384001.0, 44100.5 })
    {
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (2, bad), nullptr, {}, {}), message));
        EXPECT_EQ (message, "Choose a supported export sample rate.");
    }
}

TEST_F (PackageFixture, Refusals)
{
    struct Case
    {
        const char* what;
        std::function<void (ExportTestProcessor&)> setUp;
        int format;
        const char* message;
    };

    // A valid 2 x 2 matrix with one mono slot. The cases using it then break one thing, so the
    // expected message can have just one cause.
    auto fullMono = [this] (ExportTestProcessor& p)
    {
        p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
        fill (p, 2, 2, { { 0, 1 } }, 0.5f);
    };

    const Case cases[] = {
        { "incomplete", [] (ExportTestProcessor& p)
          {
              p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
              // Installs 11 of the 12 cells and leaves a hole at layer 2, rr 1. Installing
              // positions singly makes this possible, where installFullMatrix takes a complete
              // set.
              std::vector<std::pair<int, CellRecord>> placed;
              for (int c = 0; c < 4; ++c)
                  for (int r = 0; r < 3; ++r)
                      if (c != 2 || r != 1)
                          placed.emplace_back (matrixPosition (c, r), makeTestCell (48000.0, 500, { { 0, 1, 0.3f, 1 } }));
              p.installCells (4, 3, std::move (placed));
          },
          2, "DKI requires a complete VV x RR matrix." },
        { "no audible mix", [fullMono] (ExportTestProcessor& p) { fullMono (p); p.editSlot (0, [] (SlotSettings& slot) { slot.muted = true; }); }, 2,
          "Every DKI cell needs an audible slot selected for MIX." },
        { "no microphone", [fullMono] (ExportTestProcessor& p) { fullMono (p); p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = false; }); }, 3,
          "DKM requires at least one enabled microphone." },
        { "layout differs", [] (ExportTestProcessor& p)
          {
              p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
              p.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
              // Slot 1 is present in the first cell and missing from the second.
              p.installFullMatrix (2, 1, { makeTestCell (48000.0, 500, { { 0, 1, 0.3f, 1 }, { 1, 1, 0.3f, 2 } }),
                                           makeTestCell (48000.0, 500, { { 0, 1, 0.3f, 1 } }) });
          },
          3, "DKM requires identical microphone layouts in every cell." },
        { "missing in first cell", [] (ExportTestProcessor& p)
          {
              p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
              p.editSlot (1, [] (SlotSettings& slot) { slot.enabled = true; });
              // The same gap the other way round, with slot 1 missing from the first cell. It is
              // reported with a different message.
              p.installFullMatrix (2, 1, { makeTestCell (48000.0, 500, { { 0, 1, 0.3f, 1 } }),
                                           makeTestCell (48000.0, 500, { { 0, 1, 0.3f, 1 }, { 1, 1, 0.3f, 2 } }) });
          },
          3, "DKM requires every enabled microphone in every cell." },
        { "non-finite", [fullMono] (ExportTestProcessor& p)
          {
              fullMono (p);
              // The NaN goes in after the matrix is built and in the second cell, so the check has
              // to look beyond the first.
              p.withMatrix ([] (auto& cells, auto&) { cells[1].audio.setSample (0, 100, std::numeric_limits<float>::quiet_NaN()); });
          },
          2, "MIX contains non-finite audio." },
        { "headroom", [fullMono] (ExportTestProcessor& p)
          {
              fullMono (p);
              // 1.0e5 is a finite value 100 dB above full scale, so it passes as a number and is
              // refused for its level.
              p.withMatrix ([] (auto& cells, auto&) { cells[0].audio.setSample (0, 100, 1.0e5f); });
          },
          3, "DKM source exceeds supported PCM headroom." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ExportTestProcessor p;
        c.setUp (p);
        const auto folder = freshFolder ("refusal");
        juce::String message;
        ExportSummary summary;
        // Starting from 99 shows that a refused export resets the summary rather than leaving it
        // untouched.
        summary.written = 99;
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (c.format), &summary, {}, {}), message));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (summary.written, 0);
        // A refusal must not mark the recordings as exported, and it must leave nothing in the
        // target folder.
        EXPECT_TRUE (p.getSession().hasUnexportedSamples());
        EXPECT_TRUE (relativeFilesBelow (folder).isEmpty());
    }
}

TEST_F (PackageFixture, MissingKeyRefusesBeforeRendering)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    // The matrix has exactly one cell because the poll count below includes one poll per snapshot
    // cell.
    fill (p, 1, 1, { { 0, 1 } }, 0.5f);
    removePackageKey();

    const auto folder = freshFolder ("no-key");
    juce::String message;
    for (int format : { 2, 3 })
    {
        // The callback counts its calls and returns false, so the export ends because of the key
        // and not through cancelling.
        int polls = 0;
        EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (format), nullptr, {},
                                       [&] { ++polls; return false; }), message));
        EXPECT_EQ (message, "DKI wrapping key is uninitialized");
        EXPECT_EQ (polls, 1 + 1 + 1);  // start, the one snapshot cell, the branch's first check: no render poll
    }
    EXPECT_TRUE (relativeFilesBelow (folder).isEmpty());

    // Audio formats need no key.
    auto wav = packageSettings (0);
    EXPECT_TRUE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", wav, nullptr, {}, {}), message)) << message;
}

TEST_F (PackageFixture, CancelInsideTheWriterLeavesNoFile)
{
    ExportTestProcessor p;
    p.editSlot (0, [] (SlotSettings& slot) { slot.enabled = true; });
    // The long cells of 40000 samples give the export enough work to be polled more than 14 times.
    fill (p, 2, 2, { { 0, 1 } }, 0.5f, 48000.0, 40000);
    const auto folder = freshFolder ("cancel-writer");
    juce::String message;

    int polls = 0;
    // Polls 1 to 14 let the export continue, and from the 15th on the callback asks to cancel.
    // Either message is accepted, since the stop may be noticed by the export or by the package
    // writer.
    EXPECT_FALSE (vorel::test::succeeded (p.getSession().exportSamples (folder, "Kit", packageSettings (2), nullptr, {}, [&] { return ++polls > 14; }), message));
    EXPECT_TRUE (message == "DKI export cancelled." || message == "DKI operation cancelled") << message;
    // Whatever had been written by then has to be removed again.
    EXPECT_TRUE (relativeFilesBelow (folder).isEmpty());
}
