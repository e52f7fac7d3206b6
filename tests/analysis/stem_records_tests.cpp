/*
 * Checks the offline import analysis record as a plain value. The first test reads a
 * default-constructed record field by field, so a changed default shows up at once. The second
 * fills one record and sends it through copy construction, assignment and a move. It edits only
 * the copy, then reads the original back, so storage shared between the two would show as a
 * changed original.
 */
#include "processor/VorelAudioProcessor.h"

#include <gtest/gtest.h>

using Analysis = vorel::Session::OfflineImportAnalysis;

TEST (ImportRecords, DefaultAnalysisHoldsTheDocumentedValues)
{
    const Analysis a;
    EXPECT_TRUE (a.sourceFiles.isEmpty());
    EXPECT_TRUE (a.sourceFileSizes.empty());
    EXPECT_TRUE (a.sourceModificationTimes.empty());
    EXPECT_TRUE (a.stemOverviews.empty());
    EXPECT_TRUE (a.hits.empty());
    EXPECT_EQ (a.leadFileIndex, 0);
    EXPECT_EQ (a.velocityColumns, 1);
    EXPECT_EQ (a.roundRobinRows, 1);
    EXPECT_EQ (a.rawCandidateCount, 0);
    EXPECT_EQ (a.automaticRetriggerMs, 70);
    EXPECT_EQ (a.layoutConfidence, 0.0f);
    // Checks indices 0 to 11 of the three velocity arrays. The bound is written out here, so it
    // has to change together with the arrays' length.
    for (int c = 0; c < 12; ++c)
    {
        EXPECT_EQ (a.velocityImpactMinimum[(size_t) c], 0.0f);
        EXPECT_EQ (a.velocityImpactMaximum[(size_t) c], 0.0f);
        EXPECT_EQ (a.velocityNormalizationGainDb[(size_t) c], 0.0f);
    }
    EXPECT_FALSE (a.normalizeVelocityLayers);
    EXPECT_FALSE (a.midiScheduleAuthoritative);
    // Target and amount are non-zero although normalisation is off by default, so these values are
    // already in place when the flag is switched on.
    EXPECT_EQ (a.normalizationTargetDb, -1.0f);
    EXPECT_EQ (a.normalizationAmount, 1.0f);
    EXPECT_EQ (a.leadNoiseFloorGain, 0.0001f);
    EXPECT_EQ (a.sampleRate, 0.0);
    EXPECT_EQ (a.leadLengthSamples, 0);

    const vorel::Session::StemOverview overview;
    EXPECT_FALSE (overview.valid);
    EXPECT_TRUE (overview.minima.empty());
}

TEST (ImportRecords, CopiesAreDeepAndMovesCarryEverything)
{
    Analysis original;
    original.sourceFiles.add (juce::File ("/tmp/kick.wav"));
    original.sourceFileSizes.push_back (1234);
    // Too large for 32 bits, so the comparison after the move would fail if the value were
    // narrowed anywhere on the way.
    original.sourceModificationTimes.push_back (1700000000123);
    vorel::Session::StemOverview overview;
    overview.name = "kick";
    overview.minima = { -1.0f, -0.5f };
    overview.maxima = { 1.0f, 0.5f };
    overview.valid = true;
    original.stemOverviews.push_back (overview);
    vorel::Session::ImportHit hit;
    hit.sourceSample = 4800;
    hit.peakDb = -6.0f;
    original.hits.push_back (hit);
    original.velocityNormalizationGainDb[3] = 4.5f;

    // The copy is then changed at several depths: the file list, a vector inside a vector element,
    // a hit and a fixed array. With shared storage, the original's first minimum would read 0.25
    // instead of -1.
    Analysis copy (original);
    copy.sourceFiles.set (0, juce::File ("/tmp/snare.wav"));
    copy.stemOverviews[0].minima[0] = 0.25f;
    copy.hits[0].peakDb = -1.0f;
    copy.velocityNormalizationGainDb[3] = 0.0f;

    EXPECT_EQ (original.sourceFiles[0].getFileName(), "kick.wav");
    EXPECT_EQ (original.stemOverviews[0].minima[0], -1.0f);
    EXPECT_EQ (original.hits[0].peakDb, -6.0f);
    EXPECT_EQ (original.velocityNormalizationGainDb[3], 4.5f);

    Analysis assigned;
    assigned = original;
    EXPECT_EQ (assigned.hits.size(), 1u);
    EXPECT_EQ (assigned.stemOverviews[0].name, "kick");

    // The record moved from is not read again; only the new one is checked.
    Analysis moved (std::move (assigned));
    EXPECT_EQ (moved.hits[0].sourceSample, 4800);
    EXPECT_EQ (moved.sourceModificationTimes[0], 1700000000123);
}
