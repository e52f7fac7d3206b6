/*
 * Takes a session from recorded or imported audio through the export job and reads the published
 * files back. Both tests fill the matrix first, call runPackageExportJob with an Options value,
 * then compare the file count, names, audio properties and samples on disk. WAV files are read
 * through sox and an audio reader, packages through readPackage with the key the fixture
 * installed. In the live test the order matters: a pass still in review has to be accepted before
 * the job takes it.
 */
#include "export/ExportOptions.h"

#include "DkiTestReader.h"
#include "ExportTestSupport.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;
using vorel::exporting::Options;

namespace
{
constexpr double kRate = 48000.0;

// The key is installed before each test and removed after it, also when an ASSERT ends the test
// early. The copy in key goes to readPackage later, to open what the job wrote.
struct EndToEnd : ::testing::Test
{
    void SetUp() override { key = installRandomPackageKey(); }
    void TearDown() override { removePackageKey(); }
    talver::dki::WrappingKey key {};
};
} // namespace

TEST_F (EndToEnd, LiveTakesExportAsWavAndDkiWithTheSameSamples)
{
    ProcessorHarness h (kRate, 512, 4);
    h.recordTwoMicrophonePass(); // live hits through processBlock into a 2 x 2 matrix
    auto& p = h.session();
    ASSERT_TRUE (p.hasCompleteMatrix());
    ASSERT_TRUE (p.hasUnexportedSamples());

    // A recording pass in review is not exported until it is accepted.
    Options audioOnly;
    audioOnly.instrument = "Live Kit";
    juce::String refusal;
    ASSERT_TRUE (p.isReviewing());
    const auto reviewFolder = freshFolder ("in-review");
    // The review is what stops this job: it gives its reason, writes no file and leaves the
    // unexported flag set, so the same takes can still be exported after acceptReview.
    EXPECT_FALSE (vorel::test::succeeded (p.runPackageExportJob (reviewFolder, audioOnly, {}, {}), refusal));
    EXPECT_EQ (refusal, "Accept and distribute the live recordings before exporting.");
    EXPECT_TRUE (relativeFilesBelow (reviewFolder).isEmpty());
    EXPECT_TRUE (p.hasUnexportedSamples());
    ASSERT_TRUE (p.acceptReview());

    Options o;
    o.instrument = "Live Kit";
    o.mix = "Close";
    o.formats = Options::wavBit | Options::dkiBit;
    o.raw = true;
    o.mixed = true;
    o.rate = 96000.0;
    o.bits = 24;
    // {velocity:02} and {rr:02} pad to two digits and {sample_rate} is written in kHz, so the
    // first cell of slot 1 becomes Live Kit_SLOT1_V01_RR01_LIVE_96kHz.
    o.rawTemplate = "{instrument}_{slot_name}_{velocity:02}_{rr:02}_{mode}_{sample_rate}";
    const auto destination = freshFolder ("live-export");
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.runPackageExportJob (destination, o, {}, {}), message)) << message;
    // Two slots with four cells each give 8 raw files, the mix adds 4 and the DKI is one more: 13.
    EXPECT_EQ (message, "Exported 13 files to " + destination.getFullPathName());
    EXPECT_FALSE (p.hasUnexportedSamples());

    const auto files = relativeFilesBelow (destination);
    EXPECT_TRUE (files.contains ("WAV/RAW/SLOT1/Live Kit_SLOT1_V01_RR01_LIVE_96kHz.wav")) << files.joinIntoString ("\n");
    EXPECT_TRUE (files.contains ("WAV/RAW/SLOT2/Live Kit_SLOT2_V02_RR02_LIVE_96kHz.wav"));
    EXPECT_TRUE (files.contains ("DKI/Live Kit_Close.dki"));

    // Every file at 96 kHz and 24 bits, mono slots and mono mixes.
    for (const auto& name : files)
    {
        if (! name.endsWith (".wav"))
            continue;
        const auto info = soxInfo (destination.getChildFile (name));
        EXPECT_EQ (info.rate, 96000) << name;
        EXPECT_EQ (info.bits, 24) << name;
        EXPECT_EQ (info.channels, 1) << name;
    }

    // The loudest mix is brought to -0.1 dBFS; the mix of the two microphones would clip without it.
    double loudest = 0.0;
    for (int l = 1; l <= 2; ++l)
        for (int r = 1; r <= 2; ++r)
            loudest = std::max (loudest, soxMaxAmplitude (destination.getChildFile (
                                             "WAV/MIX/Live Kit_Close/Live Kit_Close_V0" + juce::String (l) + "_RR0" + juce::String (r) + ".wav")));
    // -0.1 dB is a factor of 10^(-0.1 / 20) = 10^(-0.005), about 0.98855.
    EXPECT_NEAR (loudest, std::pow (10.0, -0.005), 2e-4);

    // The 24-bit WAV mix equals the decoded DKI samples exactly.
    const auto package = readPackage (destination.getChildFile ("DKI/Live Kit_Close.dki").getFullPathName().toStdString(),
                                      keyStoreWith (key));
    ASSERT_EQ (package.description.cells.size(), 4u);
    EXPECT_EQ (package.description.sampleRate, 96000u);
    EXPECT_EQ (package.description.channels, 1);
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 2; ++r)
        {
            const auto wav = readAudioFileInts (destination.getChildFile (
                "WAV/MIX/Live Kit_Close/Live Kit_Close_V0" + juce::String (l + 1) + "_RR0" + juce::String (r + 1) + ".wav"));
            // Cells are stored layer by layer: l = 1 and r = 0 give index 2, which belongs to the
            // file named V02_RR01.
            const auto& cell = package.cellSamples[(size_t) (l * 2 + r)];
            ASSERT_EQ (wav.size(), 1u);
            // The loop below indexes both sides by i, so unequal lengths have to end the test
            // here.
            ASSERT_EQ (wav[0].size(), cell.size());
            size_t differences = 0;
            // The WAV integers carry their 24 bits at the top of 32, so the shift by 8 brings them
            // to the package's scale: 0x12345600 becomes 0x123456. Counting the differences gives
            // one failure for a bad cell instead of one for each sample.
            for (size_t i = 0; i < cell.size(); ++i)
                differences += (wav[0][i] >> 8) != cell[i] ? 1 : 0;
            EXPECT_EQ (differences, 0u) << l << "/" << r;
        }

    // Exporting again into the same folder publishes nothing and keeps the flag as it was.
    EXPECT_FALSE (vorel::test::succeeded (p.runPackageExportJob (destination, o, {}, {}), message));
    EXPECT_TRUE (message.startsWith ("Nothing exported: a file already exists:\n")) << message;
    EXPECT_EQ (relativeFilesBelow (destination), files);
}

TEST_F (EndToEnd, ImportedStemsExportAsDkmAndOfflineSlotFiles)
{
    const auto session = groupedStemSession (3, 4, kRate, -3.0f, -6.0f);

    auto specs = kickSnareRoomStems(); // with stereo overheads in the snare's place
    specs[1].name = "Overheads";
    // A stereo stem makes the channel count differ from the microphone count: 1 + 2 + 1 = 4
    // channels from 3 microphones.
    specs[1].channels = 2;
    specs[1].delaySamples = 40;
    const auto stems = writeStems (freshFolder ("stems"), session, specs);

    ProcessorHarness h (kRate, 512, 4);
    auto& p = h.session();
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (p.getStemImporter().importStems (stems, 0, {}, nullptr, nullptr), message)) << message;
    ASSERT_EQ (p.getColumns() * p.getRows(), 12);

    Options o;
    o.instrument = "Stem Kit";
    o.formats = Options::wavBit | Options::dkmBit;
    o.rawTemplate = "{slot_name}_{velocity}_{rr}_{mode}";
    o.bits = 16;
    const auto destination = freshFolder ("stem-export");
    ASSERT_TRUE (vorel::test::succeeded (p.runPackageExportJob (destination, o, {}, {}), message)) << message;
    // Three slots times 12 cells are 36 WAV files, plus the DKM. The options leave RAW and MIX at
    // their defaults, so this count also shows that RAW starts on and MIX off.
    EXPECT_EQ (message, "Exported 37 files to " + destination.getFullPathName());

    const auto files = relativeFilesBelow (destination);
    EXPECT_TRUE (files.contains ("WAV/RAW/Kick In/Kick In_V1_RR1_OFFLINE.wav")) << files.joinIntoString ("\n");
    EXPECT_TRUE (files.contains ("WAV/RAW/Overheads/Overheads_V3_RR4_OFFLINE.wav"));
    EXPECT_TRUE (files.contains ("DKM/Stem Kit.dkm"));
    const auto overheads = soxInfo (destination.getChildFile ("WAV/RAW/Overheads/Overheads_V3_RR4_OFFLINE.wav"));
    EXPECT_EQ (overheads.channels, 2);
    EXPECT_EQ (overheads.bits, 16);
    EXPECT_EQ (overheads.rate, 48000);

    const auto package = readPackage (destination.getChildFile ("DKM/Stem Kit.dkm").getFullPathName().toStdString(),
                                      keyStoreWith (key));
    const auto& d = package.description;
    EXPECT_EQ (d.channels, 4);
    ASSERT_EQ (d.microphones.size(), 3u);
    EXPECT_EQ (d.microphones[0].name, "Kick In");
    EXPECT_EQ (d.microphones[1].name, "Overheads");
    EXPECT_EQ (d.microphones[1].channels, 2);
    EXPECT_EQ (d.microphones[2].name, "Room");
    EXPECT_EQ (d.velocityLayers, 3);
    EXPECT_EQ (d.roundRobins, 4);
    // Each value is the top velocity of its layer, 127 split in three and rounded: 42.3 to 42,
    // 84.7 to 85, and 127.
    EXPECT_EQ (d.velocityZones, (std::vector<std::uint8_t> { 42, 85, 127 }));

    // The kick channel of the DKM equals the 16-bit slot file within the 16-bit step.
    const auto kick = readAudioFile (destination.getChildFile ("WAV/RAW/Kick In/Kick In_V1_RR1_OFFLINE.wav"));
    const auto& cell = package.cellSamples[0];
    // Package samples are interleaved over four channels. The kick comes first, so its frame i is
    // at cell[i * 4].
    ASSERT_EQ ((size_t) kick.getNumSamples() * 4, cell.size());
    // pcmGain counts millionths of a decibel of attenuation, and 0 means unchanged. A value of
    // 6000000 is 6 dB: 10^(-6000000 / 20000000) = 10^(-0.3), about 0.501. The slot file lacks this
    // gain, so it is applied before comparing.
    const float gain = d.pcmGain == 0 ? 1.0f : std::pow (10.0f, -(float) d.pcmGain / 20000000.0f);
    float worst = 0.0f;
    for (int i = 0; i < kick.getNumSamples(); ++i)
        worst = std::max (worst, std::abs ((float) cell[(size_t) i * 4] / 8388608.0f - kick.getSample (0, i) * gain));
    // 1/16384 is two steps of a 16-bit sample, which leaves room for the rounding of the slot
    // file.
    EXPECT_LT (worst, 1.0f / 16384.0f);
}
