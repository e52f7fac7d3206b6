// Documents written from real sessions: a matrix recorded through processBlock
// and a stem import, through the container and back, bit for bit.
#include "CellTestUtils.h"
#include "ProjectTestUtils.h"

#include "processor/VorelAudioProcessor.h"
#include "project/ProjectContainer.h"
#include "project/ProjectDocument.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/StemGenerator.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
constexpr double rate = 48000.0;

// The processor's cells and settings in a document; cells at positions in list order.
ProjectDocument documentOf (vorel::Session& p)
{
    ProjectDocument doc;
    doc.state = p.writeStateXml();
    doc.cells = p.copyCellRecords();
    for (size_t i = 0; i < doc.cells.size(); ++i)
        doc.positionTable[(size_t) ((int) i % p.getColumns() + kMaxColumns * ((int) i / p.getColumns()))] = (int) i;
    doc.nextSourceOrder = (int) doc.cells.size();
    doc.midi = p.getInstrumentControl().getMidiSamplingSettings();
    return doc;
}

// Stage, pack, verify, extract and read back.
ProjectDocument throughArchive (const ProjectDocument& doc, const ScratchFolder& scratch)
{
    const auto staging = std::make_shared<Directory>();
    stageProjectDocument (doc, staging->getFolder());
    const auto archive = scratch / "session.vorel";
    writeProjectArchive (staging->getFolder(), archive);
    readProjectArchive (archive, scratch.get(), true, {});

    const auto extracted = scratch / "extracted";
    extracted.createDirectory();
    readProjectArchive (archive, extracted, false, {});
    DocumentDefaults defaults;
    return loadProjectDocument (extracted, defaults, {});
}
} // namespace

TEST (ProjectSessionRoundTrip, RecordedMatrix)
{
    vorel::test::ProcessorHarness harness (rate, 512, 4);
    auto& p = harness.session();
    for (int s = 0; s < 3; ++s)
        p.setSlotInputChannel (s, s, false);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-70.0f);
    p.setMatrixSize (3, 2);

    p.setCaptureArmed (true);
    harness.feed (vorel::test::render (vorel::test::sixRisingHitsOnThreeMicrophones (rate)));
    ASSERT_EQ (p.getCellCount(), 6);

    ScratchFolder scratch;
    const auto doc = documentOf (p);
    const auto back = throughArchive (doc, scratch);
    ASSERT_EQ (back.cells.size(), doc.cells.size());
    for (size_t i = 0; i < doc.cells.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_GT (doc.cells[i].rawAudio.getNumSamples(), 0);
        expectSameCell (doc.cells[i], back.cells[i]);
    }
    EXPECT_EQ (back.positionTable, doc.positionTable);
    EXPECT_TRUE (back.state->isEquivalentTo (doc.state.get(), false));
    EXPECT_TRUE (back.midi == doc.midi);
}

TEST (ProjectSessionRoundTrip, StemImport)
{
    vorel::test::ProcessorHarness harness (rate, 512, 2);
    auto& p = harness.session();

    const auto session = vorel::test::groupedStemSession (2, 3, rate, -4.0f, -8.0f);
    auto specs = vorel::test::kickAndOverheadStems();
    specs[1].extension = ".aiff";
    const auto files = vorel::test::writeStems (vorel::test::freshFolder ("stems"), session, specs);
    ASSERT_EQ (files.size(), 2);

    juce::String message;
    OfflineImportAnalysis analysis;
    ASSERT_TRUE (vorel::test::succeeded (p.getStemImporter().analyzeStems (files, 0, analysis, {}), message)) << message;
    ASSERT_TRUE (vorel::test::succeeded (p.getStemImporter().importStems (files, 0, {}, nullptr, &analysis), message)) << message;
    auto doc = documentOf (p);
    ASSERT_EQ (doc.cells.size(), 6u);
    doc.analysis = p.getStemImporter().getImportAnalysis();
    if (doc.analysis.hits.empty())
        doc.analysis = analysis;
    ASSERT_FALSE (doc.analysis.hits.empty());
    doc.sourceFiles = files;
    doc.import.valid = true;
    doc.import.lead = 0;
    doc.sourceMode = vorel::SourceMode::fileImport;
    doc.captureMode = vorel::CaptureMode::imported;

    ScratchFolder scratch;
    const auto back = throughArchive (doc, scratch);
    ASSERT_EQ (back.cells.size(), 6u);
    for (size_t i = 0; i < doc.cells.size(); ++i)
    {
        SCOPED_TRACE (i);
        expectSameCell (doc.cells[i], back.cells[i]);
    }

    const auto& a = doc.analysis;
    const auto& b = back.analysis;
    ASSERT_EQ (a.hits.size(), b.hits.size());
    for (size_t h = 0; h < a.hits.size(); ++h)
    {
        EXPECT_EQ (a.hits[h].sourceSample, b.hits[h].sourceSample);
        EXPECT_TRUE (sameBits (a.hits[h].timeSeconds, b.hits[h].timeSeconds));
        EXPECT_TRUE (sameBits (a.hits[h].impactScore, b.hits[h].impactScore));
        EXPECT_TRUE (sameBits (a.hits[h].attackMass80Db, b.hits[h].attackMass80Db));
        EXPECT_EQ (a.hits[h].velocityColumn, b.hits[h].velocityColumn);
        EXPECT_EQ (a.hits[h].included, b.hits[h].included);
    }
    EXPECT_TRUE (sameBits (a.velocityImpactMinimum, b.velocityImpactMinimum));
    EXPECT_TRUE (sameBits (a.velocityNormalizationGainDb, b.velocityNormalizationGainDb));
    EXPECT_TRUE (sameBits (a.leadNoiseFloorGain, b.leadNoiseFloorGain));
    EXPECT_TRUE (sameBits (a.sampleRate, b.sampleRate));
    EXPECT_EQ (a.leadLengthSamples, b.leadLengthSamples);
    EXPECT_EQ (a.velocityColumns, b.velocityColumns);

    // The extracted copies are the imported files, byte for byte, named by position.
    ASSERT_EQ (back.sourceFiles.size(), 2);
    EXPECT_EQ (back.sourceFiles[0].getFileName(), "0.wav");
    EXPECT_EQ (back.sourceFiles[1].getFileName(), "1.aiff");
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ (readBytes (back.sourceFiles[k]), readBytes (files[k]));
}
