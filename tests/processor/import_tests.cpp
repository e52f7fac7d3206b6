/*
 * Drives the stem importer from files to finished matrix on synthetic drum recordings whose hit
 * positions are known in advance. Stems are rendered to disk, analysed into a proposed layout of
 * velocity columns and round-robin rows, then imported either with that analysis, sometimes edited
 * first, or directly without one. The steps of a test share the fixture's session, its last
 * message and its progress log. Messages are compared word for word or by their opening, so
 * rewording one in the importer breaks tests here. Several failure tests import good stems first
 * and check that the matrix survives the refusal.
 */
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include "support/Said.h"

using namespace vorel::test;
using Analysis = vorel::Session::OfflineImportAnalysis;

namespace
{
constexpr double rate = 48000.0;

// Keeps the progress reports in order of arrival, so a test can check both the fractions and the
// step names afterwards.
struct ProgressLog
{
    std::vector<std::pair<float, juce::String>> reports;
    vorel::Session::ImportProgressCallback callback()
    {
        // The lambda holds a pointer to this log, so the log must stay in place and alive as long
        // as the callback may be called.
        return [this] (float f, const juce::String& t) { reports.emplace_back (f, t); };
    }
    // Equal neighbours are allowed. A log with no report or just one also passes, so a test that
    // needs reports must check for them separately.
    bool neverDecreases() const
    {
        for (size_t i = 1; i < reports.size(); ++i)
            if (reports[i].first < reports[i - 1].first)
                return false;
        return true;
    }
};

// Twelve hits in three groups of four, each group 6 dB softer, heard by three microphones.
StemSession groupedSession() { return groupedStemSession (3, 4, rate, -3.0f, -6.0f); }

// The noise floor is the same for all three stems. Passing -400 dB, a gain of 1e-20, puts it far
// below one 24-bit step.
std::vector<StemSpec> threeMonoStems (float noiseDb = -70.0f)
{
    auto specs = kickSnareRoomStems();
    for (auto& s : specs)
        s.noiseFloorDb = noiseDb;
    return specs;
}

juce::Array<juce::File> writeGroupedStems (const juce::String& folder, float noiseDb = -70.0f)
{
    return writeStems (freshFolder (folder), groupedSession(), threeMonoStems (noiseDb));
}

// Compares samples and gains exactly, without tolerance, since a refused import must not rebuild
// or touch a cell. Cell positions are not part of this; the position table has to be compared on
// its own.
bool sameCells (const std::vector<CellRecord>& a, const std::vector<CellRecord>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! sameSamples (a[i].audio, b[i].audio) || ! sameSamples (a[i].rawAudio, b[i].rawAudio) || a[i].sourceOrder != b[i].sourceOrder
            || a[i].peak != b[i].peak || a[i].slotNames != b[i].slotNames || a[i].layerNormalizationGain != b[i].layerNormalizationGain)
            return false;
    return true;
}

class StemImport : public ::testing::Test
{
protected:
    ProcessorHarness harness { rate, 512, 2 };
    // Refers into harness and must stay declared after it, because members are initialised in the
    // order of declaration.
    vorel::Session& processor = harness.session();
    juce::String message;
    ProgressLog log;

    // Fails the test without stopping it and returns whatever the analysis holds, so callers that
    // index into the hits should assert the size first. The importer's text stays in message for
    // the caller to compare.
    Analysis analyse (const juce::Array<juce::File>& files, unsigned int lead = 0)
    {
        Analysis analysis;
        EXPECT_TRUE (vorel::test::succeeded (processor.getStemImporter().analyzeStems (files, lead, analysis, log.callback()), message)) << message;
        return analysis;
    }
};
} // namespace

TEST_F (StemImport, GroupedStemsAnalyseIntoThreeLayersOfFour)
{
    const auto files = writeGroupedStems ("grouped");
    ASSERT_EQ (files.size(), 3);
    const auto analysis = analyse (files);

    EXPECT_EQ (message, "Detected 12 hits, V3 x RR4, 0 extra (HIGH confidence)");
    EXPECT_EQ (analysis.velocityColumns, 3);
    EXPECT_EQ (analysis.roundRobinRows, 4);
    EXPECT_GE (analysis.layoutConfidence, 0.7f);
    EXPECT_EQ (analysis.rawCandidateCount, 12);
    EXPECT_EQ (analysis.sampleRate, rate);
    EXPECT_EQ (analysis.leadFileIndex, 0);
    ASSERT_EQ (analysis.sourceFiles.size(), 3);
    ASSERT_EQ (analysis.sourceFileSizes.size(), 3u);
    ASSERT_EQ (analysis.sourceModificationTimes.size(), 3u);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (analysis.sourceFileSizes[(size_t) k], files[k].getSize());
        // Times count milliseconds since 1970. A zero, or a time given in seconds, would fall far
        // below this bound.
        EXPECT_GT (analysis.sourceModificationTimes[(size_t) k], 1600000000000);
    }
    // Three stems went in, but only the lead gets an overview.
    ASSERT_EQ (analysis.stemOverviews.size(), 1u);
    EXPECT_EQ (analysis.stemOverviews[0].name, "Kick In");
    EXPECT_TRUE (analysis.stemOverviews[0].valid);

    const auto session = groupedSession();
    ASSERT_EQ (analysis.hits.size(), 12u);
    for (int k = 0; k < 12; ++k)
    {
        SCOPED_TRACE (k);
        const auto& hit = analysis.hits[(size_t) k];
        // A noise sample above the quiet level can end the quiet run a few milliseconds early.
        EXPECT_LE (hit.sourceSample, session.hits[(size_t) k].start + 2);
        // 240 samples are 5 ms at 48 kHz, while a late hit gets only 2 samples of slack.
        EXPECT_GE (hit.sourceSample, session.hits[(size_t) k].start - 240);
        EXPECT_TRUE (hit.included);
        // Hit 5, for example, is in the second group: column 2 - 5 / 4 = 1 and row 5 % 4 = 1.
        EXPECT_EQ (hit.velocityColumn, 2 - k / 4); // the loudest group first in time, the loudest layer last
        EXPECT_EQ (hit.roundRobinRow, k % 4);
        EXPECT_GE (hit.linkedPeakDb, hit.peakDb - 6.0f);
    }
    EXPECT_GE (analysis.automaticRetriggerMs, 20);
    EXPECT_LE (analysis.automaticRetriggerMs, 500);

    ASSERT_FALSE (log.reports.empty());
    EXPECT_TRUE (log.neverDecreases());
    EXPECT_EQ (log.reports.front().second, "LOADING FILES");
    EXPECT_EQ (log.reports.back().first, 1.0f);
    EXPECT_EQ (log.reports.back().second, "ANALYSIS READY");

    // The analysis leaves the matrix alone.
    EXPECT_TRUE (processor.copyCellRecords().empty());
    EXPECT_EQ (processor.getCaptureMode(), vorel::CaptureMode::live);
}

// A cancel asked for during any step of the analysis ends it at the next step, without a result.
TEST_F (StemImport, AnalysisStopsSoonAfterACancel)
{
    const auto files = writeGroupedStems ("cancelled");
    struct Case
    {
        const char* cancelAt; // the progress text after which the cancel is asked for
        const char* neverReached;
    };
    // One further report may still slip out after the cancel: asked for at noise step 1/3, the
    // analysis may yet report 2/3 but not 3/3. The last case covers the border between two phases,
    // where the next phase must not start at all.
    const Case cases[] = {
        { "ANALYZING NOISE 1/3", "ANALYZING NOISE 3/3" },
        { "REFINING ATTACKS", "MEASURING TAILS" },
        { "MEASURING TAILS 1/12", "MEASURING TAILS 3/12" },
        { "MEASURING TAILS 12/12", "BUILDING LEAD OVERVIEW" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cancelAt);
        bool cancel = false;
        juce::StringArray texts;
        const auto progress = [&] (float, const juce::String& text) {
            texts.add (text);
            // Once set, the flag stays set for the later reports. Raising it inside the callback
            // ties the cancel to a named step, so the test does not depend on how fast the machine
            // is.
            cancel = cancel || text.startsWith (c.cancelAt);
        };
        Analysis analysis;
        EXPECT_FALSE (vorel::test::succeeded (processor.getStemImporter().analyzeStems (files, 0, analysis, progress, [&] { return cancel; }), message));
        EXPECT_EQ (message, "Import cancelled");
        // Proves that the step named in cancelAt was reported; a renamed step would otherwise be
        // hard to tell from a broken cancel.
        EXPECT_TRUE (cancel);
        for (const auto& text : texts)
            EXPECT_FALSE (text.startsWith (c.neverReached)) << text;
        EXPECT_FALSE (texts.contains ("ANALYSIS READY"));
    }
    EXPECT_TRUE (processor.copyCellRecords().empty());
}

// Follows one analysis through the import and checks it hit by hit. The lead is the second file,
// so that file order, slot order and lead index differ and a mix-up between them shows.
TEST_F (StemImport, ReviewedImportFilesEveryHitWhereTheAnalysisPutIt)
{
    const auto files = writeGroupedStems ("reviewed");
    auto analysis = analyse (files, 1); // the snare leads
    // The proposed matrix must have exactly one cell for each of the 12 hits, as a reviewed import
    // with empty cells is refused.
    ASSERT_EQ (analysis.velocityColumns * analysis.roundRobinRows, 12);
    analysis.normalizeVelocityLayers = true;
    // Stands in for the review: the gains are brought up to date after the flag is switched on and
    // before the analysis is handed to the import.
    analysis.updateNormalizationGains();
    // The analysis ended its reports at 1.0. Left in the log, that would make the import's lower
    // first fractions look like a decrease.
    log.reports.clear();

    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (analysis.sourceFiles, (unsigned int) analysis.leadFileIndex, log.callback(), nullptr, &analysis), message))
        << message;
    EXPECT_TRUE (message.startsWith ("Imported 3 stems, sliced 12 hits into V3 x RR4, layers normalized to -1.0 dBFS at 100% (HIGH layout "
                                     "confidence, AUTO retrigger "))
        << message;
    EXPECT_TRUE (log.neverDecreases());
    EXPECT_EQ (log.reports.back().second, "COMPLETE");

    EXPECT_EQ (processor.getColumns(), 3);
    EXPECT_EQ (processor.getRows(), 4);
    EXPECT_EQ (processor.getCaptureMode(), vorel::CaptureMode::imported);
    EXPECT_EQ (processor.getSourceMode(), vorel::SourceMode::fileImport);
    // One bit for each of the three slots.
    EXPECT_EQ (processor.getImportNoiseMask(), 0b111);
    EXPECT_EQ (processor.getStemImporter().getImportedSlotMask(), 0b111);
    EXPECT_FALSE (processor.hasPendingProcessingChanges());
    EXPECT_TRUE (processor.getStemImporter().hasImportAnalysis());
    // The analysis is kept after the import, but without its overviews.
    EXPECT_TRUE (processor.getStemImporter().getImportAnalysis().stemOverviews.empty());
    // The source list keeps the order the files were given in, although the slots below put the
    // lead first.
    EXPECT_EQ (processor.getStemImporter().getImportSourceFiles(), files);

    // Slot 0 is the lead stem, then the others in their given order.
    EXPECT_EQ (processor.getSlotSettings (0).name, "Snare Top");
    EXPECT_EQ (processor.getSlotSettings (1).name, "Kick In");
    EXPECT_EQ (processor.getSlotSettings (2).name, "Room");
    EXPECT_FALSE (processor.getSlotSettings (0).stereo);

    const auto cells = processor.copyCellRecords();
    const auto table = processor.copyPositionTable();
    ASSERT_EQ (cells.size(), 12u);
    for (const auto& hit : analysis.hits)
    {
        // The table turns a matrix position into an index into cells. A negative entry means no
        // cell there, hence the check before it is used.
        const int index = table[(size_t) matrixPosition (hit.velocityColumn, hit.roundRobinRow)];
        ASSERT_GE (index, 0);
        const auto& cell = cells[(size_t) index];
        // Cells are built in time order: the cell's take number is the hit's rank in time.
        const auto rank = (int) std::count_if (analysis.hits.begin(), analysis.hits.end(),
                                               [&] (const auto& other) { return other.sourceSample < hit.sourceSample; });
        EXPECT_EQ (cell.sourceOrder, rank);
        // Three mono stems take one channel each, so slot 2 starts at channel 2.
        EXPECT_EQ (cell.audio.getNumChannels(), 3);
        EXPECT_EQ (cell.slotChannelStarts[0], 0);
        EXPECT_EQ (cell.slotChannelStarts[2], 2);
        EXPECT_EQ (cell.slotNames[0], "Snare Top");
        EXPECT_EQ (cell.sourceFormat[0], 24);
        // The analysis stores the gain in decibels and the cell as a factor: 6 dB gives 10^(6/20),
        // about 1.995.
        const float expectedGain = std::pow (10.0f, analysis.velocityNormalizationGainDb[(size_t) hit.velocityColumn] / 20.0f);
        EXPECT_FLOAT_EQ (cell.layerNormalizationGain, expectedGain);
    }
    // Every layer's loudest processed peak over all stems (the kick here) reaches about -1 dBFS.
    for (int c = 0; c < 3; ++c)
    {
        float loudest = 0.0f;
        for (int r = 0; r < 4; ++r)
        {
            const auto& cell = cells[(size_t) table[(size_t) matrixPosition (c, r)]];
            // Takes the highest peak among the slots of a cell, then the highest of the column's
            // four cells. The lead alone would not do, since the snare leads here and the kick is
            // louder.
            loudest = std::max (loudest, *std::max_element (cell.slotPeaks.begin(), cell.slotPeaks.end()));
        }
        // The tolerance accepts peaks from -2.5 to +0.5 dBFS.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (loudest), -1.0f, 1.5f) << "column " << c;
    }
}

// With no analysis passed in, the importer finds the hits and the layout itself. It reaches the
// same matrix as the reviewed path but keeps no analysis afterwards.
TEST_F (StemImport, DirectImportFitsTheProposedLayout)
{
    const auto files = writeGroupedStems ("direct");
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, log.callback(), nullptr, nullptr), message)) << message;
    EXPECT_TRUE (message.startsWith ("Imported 3 stems, sliced 12 hits into V3 x RR4 (")) << message;
    EXPECT_EQ (processor.copyCellRecords().size(), 12u);
    EXPECT_FALSE (processor.getStemImporter().hasImportAnalysis());
    EXPECT_EQ (processor.getStemImporter().getImportAnalysis().hits.size(), 0u);
    EXPECT_EQ (processor.getCaptureMode(), vorel::CaptureMode::imported);
}

TEST_F (StemImport, StereoStemsMakeStereoSlots)
{
    auto specs = threeMonoStems();
    specs[1].channels = 2;
    specs[2].channels = 4; // contributes its first two channels
    const auto files = writeStems (freshFolder ("stereo"), groupedSession(), specs);
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, {}, nullptr, nullptr), message)) << message;
    EXPECT_FALSE (processor.getSlotSettings (0).stereo);
    EXPECT_TRUE (processor.getSlotSettings (1).stereo);
    const auto cells = processor.copyCellRecords();
    ASSERT_FALSE (cells.empty());
    EXPECT_TRUE (processor.getSlotSettings (2).stereo);
    // One mono and two stereo slots make 1 + 2 + 2 = 5 channels, starting at 0, 1 and 3.
    EXPECT_EQ (cells[0].audio.getNumChannels(), 5);
    EXPECT_EQ (cells[0].slotChannelCounts[1], 2);
    EXPECT_EQ (cells[0].slotChannelStarts[2], 3);
    EXPECT_EQ (cells[0].slotChannelCounts[2], 2);
    // Index 5 lies past the three slots and the five channels in use, and reads -80 dB instead of
    // the -70 dB the stems were made with.
    EXPECT_EQ (processor.getImportedNoiseFloorDb (5), -80.0f);
}

TEST_F (StemImport, EveryRefusalIsWordedAndLeavesThePreviousMatrixAlone)
{
    // A previous import that every failure below must leave bit-identical.
    const auto files = writeGroupedStems ("previous");
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, {}, nullptr, nullptr), message)) << message;
    const auto before = processor.copyCellRecords();
    const auto tableBefore = processor.copyPositionTable();
    ASSERT_EQ (before.size(), 12u);

    const auto folder = freshFolder ("refusals");
    // Writes into this test's own folder and returns the file, so the case table below can create
    // its inputs in place.
    auto writeMono = [&] (const juce::String& name, const juce::AudioBuffer<float>& audio, double fileRate = rate, int bits = 24)
    {
        const auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeAudioFile (file, audio, fileRate, bits));
        return file;
    };
    const int second = (int) rate;

    juce::AudioBuffer<float> silence (1, second);
    silence.clear();
    juce::AudioBuffer<float> spike (1, second);
    spike.clear();
    // A single sample at about -50 dBFS: enough not to count as silence, too little to be detected
    // as a hit.
    spike.setSample (0, 1000, 0.003f);
    // A session without hits renders to noise alone, here at -30 dB.
    StemSession noiseOnly;
    noiseOnly.lengthSeconds = 1.0;
    StemSpec loudNoise;
    loudNoise.noiseFloorDb = -30.0f;

    StemSession many;
    // One hit more than the limit of 144. The last starts at 0.1 + 144 * 0.2 = 28.9 s, inside the
    // 30 s file, and each lasts 60 ms of its 200 ms slot, so no two run together.
    for (int k = 0; k < 145; ++k)
    {
        DrumHit hit;
        hit.start = (int) (0.1 * rate) + k * (int) (0.2 * rate);
        hit.decayMs = 8.0;
        hit.lengthMs = 60.0;
        hit.peak = 0.5f;
        many.hits.push_back (hit);
    }
    many.lengthSeconds = 30.0;
    StemSpec quietFloor;
    quietFloor.noiseFloorDb = -90.0f;

    StemSession faint;
    faint.lengthSeconds = 3.0;
    for (int k = 0; k < 3; ++k)
    {
        DrumHit hit;
        hit.start = (int) (0.5 * rate) + k * (int) (0.8 * rate);
        // About -46 dBFS over digital silence: the hits are found, yet all are too weak to be
        // measured, which is a different refusal from finding none.
        hit.peak = 0.005f;
        hit.bodyMix = 0.0f;
        faint.hits.push_back (hit);
    }
    StemSpec digitalSilence;
    digitalSilence.noiseFloorDb = -400.0f;

    const auto text = folder.getChildFile ("notes.wav");
    // The name promises a WAV and the content is plain text, so opening it must fail on the
    // content.
    text.replaceWithText ("not audio");

    juce::Array<juce::File> eleven;
    // The same file repeated is enough, as only the count matters: one above the limit of ten.
    for (int k = 0; k < 11; ++k)
        eleven.add (files[0]);

    struct Case
    {
        const char* expected;
        juce::Array<juce::File> files;
        unsigned int lead;
    };
    // The cases run from the checks on the file list, through reading and sample rates, to the
    // signal itself. Lead index 3 is one past the end of three files.
    const std::vector<Case> cases = {
        { "Choose from 1 to 10 audio stems", {}, 0 },
        { "Choose from 1 to 10 audio stems", eleven, 0 },
        { "Choose a lead stem", files, 3 },
        { "Cannot read notes.wav", { files[0], text }, 0 },
        { "Cannot read missing.flac", { folder.getChildFile ("missing.flac") }, 0 },
        { "Cannot read take.m4a", { writeMono ("take.m4a", spike) }, 0 },
        { "All stems must use the same sample rate", { writeMono ("a.wav", spike, 44100.0), writeMono ("b.wav", spike, 44101.0) }, 0 },
        { "No detectable audio in lead stem", { writeMono ("silent.wav", silence) }, 0 },
        { "Lead stem signal is too close to its noise floor", { writeMono ("noise.wav", renderStem (noiseOnly, loudNoise)) }, 0 },
        { "No hits detected in lead stem", { writeMono ("spike.wav", spike) }, 0 },
        { "Detected more than 144 hits; reduce the source or import a selected range", { writeMono ("many.wav", renderStem (many, quietFloor)) }, 0 },
        { "Detected hits could not be measured", { writeMono ("faint.wav", renderStem (faint, digitalSilence)) }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // Each input goes through the analysis and through the direct import, which must refuse it
        // in the same words.
        for (const bool analysis : { true, false })
        {
            // A text left from the previous round could otherwise satisfy the comparison.
            message.clear();
            Analysis out;
            const bool ok = analysis ? vorel::test::succeeded (processor.getStemImporter().analyzeStems (c.files, c.lead, out, {}), message)
                                     : vorel::test::succeeded (processor.getStemImporter().importStems (c.files, c.lead, {}, nullptr, nullptr), message);
            EXPECT_FALSE (ok);
            EXPECT_EQ (message, c.expected);
            if (analysis)
                EXPECT_TRUE (out.hits.empty());
        }
        EXPECT_TRUE (sameCells (processor.copyCellRecords(), before));
        EXPECT_EQ (processor.copyPositionTable(), tableBefore);
    }

    // Two rates within half a hertz load together.
    juce::String ok;
    Analysis close;
    // Unequal rates are refused before hits are looked for, as a.wav and b.wav show above. Getting
    // as far as the missing hits therefore proves that the rates were accepted.
    vorel::test::succeeded (processor.getStemImporter().analyzeStems ({ writeMono ("c.wav", spike, 44100.0), writeMono ("d.wav", spike, 44100.4) }, 0, close, {}), ok);
    EXPECT_EQ (ok, "No hits detected in lead stem");
}

// Spoils a good analysis in one way at a time and expects the matching refusal, with the matrix of
// the first import left as it was. Each variant is a fresh copy, so the faults do not add up.
TEST_F (StemImport, ReviewedImportRefusesChangedOrBrokenAnalyses)
{
    const auto files = writeGroupedStems ("broken");
    const auto analysis = analyse (files);
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, {}, nullptr, &analysis), message)) << message;
    const auto before = processor.copyCellRecords();

    // A lead of -1 means the analysis's own lead; any other value plays a caller whose lead no
    // longer matches the analysis.
    auto expectRefused = [&] (const Analysis& reviewed, const juce::String& expected, int lead = -1)
    {
        message.clear();
        const auto leadIndex = (unsigned int) (lead >= 0 ? lead : reviewed.leadFileIndex);
        EXPECT_FALSE (vorel::test::succeeded (processor.getStemImporter().importStems (reviewed.sourceFiles, leadIndex, {}, nullptr, &reviewed), message));
        EXPECT_EQ (message, expected);
        EXPECT_TRUE (sameCells (processor.copyCellRecords(), before));
    };

    auto invalid = analysis;
    // The layout has columns 0 to 2, so 5 lies outside it.
    invalid.hits[3].velocityColumn = 5;
    expectRefused (invalid, "Import analysis contains an invalid hit assignment; analyze again");

    auto outside = analysis;
    // Sample numbers start at 0, so the length itself is the first position past the end.
    outside.hits[0].sourceSample = analysis.leadLengthSamples;
    expectRefused (outside, "Import analysis contains an invalid hit assignment; analyze again");

    auto doubled = analysis;
    // Hit 1 moves into the cell of hit 0, which also leaves its own cell empty. The double
    // assignment is the one reported.
    doubled.hits[1].velocityColumn = doubled.hits[0].velocityColumn;
    doubled.hits[1].roundRobinRow = doubled.hits[0].roundRobinRow;
    expectRefused (doubled, "Import analysis assigns multiple hits to one cell");

    auto incomplete = analysis;
    incomplete.hits[7].included = false;
    expectRefused (incomplete, "Import analysis matrix is incomplete; choose a smaller matrix or refit");

    // Nothing on disk has changed yet. A different lead, a length off by one sample or another
    // rate are all taken as signs that the files are not the analysed ones.
    expectRefused (analysis, "Source files changed after analysis; analyze them again", 1);
    auto shorter = analysis;
    shorter.leadLengthSamples -= 1;
    expectRefused (shorter, "Source files changed after analysis; analyze them again");
    auto otherRate = analysis;
    otherRate.sampleRate = 44100.0;
    expectRefused (otherRate, "Source files changed after analysis; analyze them again");

    // A hit moved into a silent gap cannot be built.
    auto silentSpecs = threeMonoStems (-400.0f);
    const auto silentFiles = writeStems (freshFolder ("gaps"), groupedSession(), silentSpecs);
    auto gapped = analyse (silentFiles);
    gapped.hits[0].sourceSample += (juce::int64) (0.55 * rate); // after the hit's 500 ms, before the next one
    expectRefused (gapped, "Could only build 11 / 12 reviewed audio hits");
    // The same gap, but with the hit times declared to come from a MIDI schedule: only the wording
    // changes, to speak of triggers and the instrument.
    gapped.midiScheduleAuthoritative = true;
    expectRefused (gapped, "The instrument returned usable audio for 11 / 12 MIDI triggers");

    // Saved again with the same size: only the modification time differs.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (files[2].loadFileAsData (bytes));
    ASSERT_TRUE (files[2].replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_EQ (files[2].getSize(), analysis.sourceFileSizes[2]);
    // Must come last: the rewrite outdates the analysis for good, and any later check with these
    // files would meet this refusal first.
    expectRefused (analysis, "Source files changed after analysis; analyze them again");
}

// The order matters: the input and the noise floor are set up first, as arming depends on them,
// and the armed state is asserted so that the final check cannot pass by default.
TEST_F (StemImport, AnalysisDisarmsCaptureEvenWhenItFailsLater)
{
    processor.setSlotInputChannel (0, 0, false);
    processor.setManualNoiseFloorEnabled (true); // arming needs a noise floor
    processor.setCaptureArmed (true);
    ASSERT_TRUE (processor.isCaptureArmed());

    juce::AudioBuffer<float> silence (1, 48000);
    // Silence is readable audio, so the analysis gets past loading the file before it gives up.
    silence.clear();
    const auto file = freshFolder ("disarm").getChildFile ("silent.wav");
    ASSERT_TRUE (writeAudioFile (file, silence, rate, 24));
    Analysis out;
    EXPECT_FALSE (vorel::test::succeeded (processor.getStemImporter().analyzeStems ({ file }, 0, out, {}), message));
    EXPECT_EQ (message, "No detectable audio in lead stem");
    EXPECT_FALSE (processor.isCaptureArmed());
}

TEST_F (StemImport, HitsThatRenderTooQuietAreLeftOutAndTheLayoutFitsTheRest)
{
    // Measured with the applied settings (-5 ms offset), built with the requested ones (+20 ms):
    // hits that decay within 20 ms stay below the gate when built.
    StemSession session;
    session.sampleRate = rate;
    for (int k = 0; k < 20; ++k)
    {
        DrumHit hit;
        hit.start = (int) (0.3 * rate) + k * (int) (0.7 * rate);
        // The peaks cycle through -6, -12, -18 and -24 dB.
        hit.peak = juce::Decibels::decibelsToGain (-6.0f - (float) (k % 4) * 6.0f);
        // Hits 5 and 13 die away within a few milliseconds, so 18 of the 20 should remain. Both
        // peak at -12 dB, well above the softest hits that are kept, so it is their short decay
        // that drops them.
        const bool fast = k == 5 || k == 13;
        hit.decayMs = fast ? 1.5 : 80.0;
        hit.lengthMs = fast ? 30.0 : 500.0;
        hit.seed = 90u + (std::uint32_t) k;
        session.hits.push_back (hit);
    }
    session.lengthSeconds = sessionLengthFor (session.hits, rate);
    StemSpec spec;
    spec.name = "Tom";
    spec.noiseFloorDb = -80.0f;
    const auto files = writeStems (freshFolder ("quiet_hits"), session, { spec });

    // Only requested here, not committed, so that measuring and building use different offsets.
    processor.setSampleStartOffsetMs (20);
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (files, 0, {}, nullptr, nullptr), message)) << message;
    EXPECT_TRUE (message.startsWith ("Imported 1 stems, sliced 18 hits into V")) << message;
    const auto cells = processor.copyCellRecords();
    EXPECT_EQ (cells.size(), 18u);
    // The fitted matrix may have more cells than hits, but never fewer.
    EXPECT_GE (processor.getColumns() * processor.getRows(), 18);
    EXPECT_EQ (processor.getAppliedSampleStartOffsetMs(), 20); // built with, and now applied

    // When no hit survives, nothing is built and the matrix keeps what it had.
    for (auto& hit : session.hits)
    {
        hit.decayMs = 1.5;
        hit.lengthMs = 30.0;
    }
    const auto fastFiles = writeStems (freshFolder ("all_fast"), session, { spec });
    processor.setSampleStartOffsetMs (-5);
    // The import above left +20 ms applied. Committing -5 ms and then requesting +20 ms again
    // restores the mismatch that lets the hits be measured but not built.
    processor.commitProcessingSettings();
    processor.setSampleStartOffsetMs (20);
    EXPECT_FALSE (vorel::test::succeeded (processor.getStemImporter().importStems (fastFiles, 0, {}, nullptr, nullptr), message));
    EXPECT_EQ (message, "Detected hits could not be sliced");
    EXPECT_TRUE (sameCells (processor.copyCellRecords(), cells));
}

TEST_F (StemImport, ANewSessionForgetsTheLastImportSoTheNextSaveHoldsNoStems)
{
    const auto files = writeGroupedStems ("forgotten");
    auto analysis = analyse (files);
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (analysis.sourceFiles, (unsigned int) analysis.leadFileIndex, log.callback(), nullptr, &analysis), message))
        << message;
    // Without an import on record, the checks after the reset would prove nothing.
    ASSERT_TRUE (processor.getStemImporter().hasImportAnalysis());

    processor.resetSession();
    EXPECT_FALSE (processor.getStemImporter().hasImportAnalysis());
    EXPECT_TRUE (processor.getStemImporter().getImportSourceFiles().isEmpty());
    EXPECT_TRUE (processor.getStemImporter().getImportAnalysis().hits.empty());
    EXPECT_EQ (processor.getCellCount(), 0);

    // The empty session saves, and its archive carries none of the stems of the import before it.
    const auto target = freshFolder ("forgotten-save").getChildFile ("Empty.vorel");
    juce::String error;
    // The write must succeed with no cells at all; an empty session is a valid project.
    ASSERT_TRUE (vorel::test::succeeded (processor.getProjectFiles().writeProject (target, juce::XmlElement ("EDITOR")), error)) << error;
    juce::ChildProcess unzip;
    // -Z1 lists the entry names only, one to a line. The unzip command has to be installed, or the
    // test fails here.
    ASSERT_TRUE (unzip.start (juce::StringArray { "unzip", "-Z1", target.getFullPathName() }));
    const auto entries = unzip.readAllProcessOutput();
    // An empty listing would contain no stem names either, and the loop below would pass without
    // having looked at anything.
    ASSERT_TRUE (entries.isNotEmpty());
    // Names are compared without their extension, so a stem stored in another format would be
    // found too.
    for (const auto& file : files)
        EXPECT_FALSE (entries.contains (file.getFileNameWithoutExtension())) << entries;
}
