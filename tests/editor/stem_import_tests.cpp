#include "import_fixtures.h"
#include "processor/VorelAudioProcessor.h"
#include "analysis/ImportRefit.h"
#include "support/ProcessorHarness.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::test;

TEST (StemImportExplore, Analysis)
{
    ProcessorHarness harness;
    for (auto ext : { ".wav", ".flac" })
    {
        const auto files = writeImportTestStems (freshFolder ("stems"), ext);
        ASSERT_EQ (files.size(), 3);
        OfflineImportAnalysis analysis;
        juce::String message;
        const bool ok = harness.processor().analyzeStems (files, 0, analysis, message, {});
        std::cout << ext << " ok " << ok << " " << message << " layout " << analysis.velocityColumns << "x" << analysis.roundRobinRows
                  << " conf " << analysis.layoutConfidence << " hits " << analysis.hits.size() << "\n";
        for (size_t i = 0; i < analysis.hits.size(); ++i)
        {
            const auto& h = analysis.hits[i];
            std::cout << i << " t=" << h.timeSeconds << " peak=" << h.peakDb << " c=" << h.velocityColumn << " r=" << h.roundRobinRow
                      << " inc=" << h.included << " extra=" << h.automaticExtra << "\n";
        }
        analysis.hits[12].included = false; analysis.hits[12].excludedByUser = true;
        const bool refit = refitImportAnalysis (analysis);
        std::cout << "refit " << refit << " " << analysis.velocityColumns << "x" << analysis.roundRobinRows << " conf " << analysis.layoutConfidence << "\n";
        for (size_t i = 0; i < analysis.hits.size(); ++i)
        {
            const auto& h = analysis.hits[i];
            std::cout << i << " c=" << h.velocityColumn << " r=" << h.roundRobinRow << " inc=" << h.included << " extra=" << h.automaticExtra << "\n";
        }
        if (analysis.stemOverviews.size())
            std::cout << "overview " << analysis.stemOverviews[0].name << " n=" << analysis.stemOverviews[0].minima.size() << " d=" << analysis.stemOverviews[0].durationSeconds << "\n";
    }
}
