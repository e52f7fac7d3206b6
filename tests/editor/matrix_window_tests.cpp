// The matrix as its user meets it: the real application on a JACK server (dummy backend) on a display of the
// test's own, driven by real X input. LEARN over a quiet floor, arm with the transport, play a 5 x 5
// performance in a scrambled order of levels; the 25 takes fill the matrix in the order they were played.
// Once the matrix is full the pass is in review: the takes lie in the order they were played, column by
// column. Clicking a cell plays that cell's take: what Vorel puts on its outputs is the hit filed there.
#include "WindowDriving.h"
#include "editor/EditorLayout.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorel::test;

namespace
{
constexpr double rate = JackServer::sampleRate;
constexpr int hitCount = 25;
constexpr double spacingMs = 650.0;

// The hit of a level rank: quietest -28 dB, one dB apart, each a short burst of its own noise.
DrumHit hitOfRank (int rank)
{
    DrumHit h;
    h.peak = juce::Decibels::decibelsToGain (-28.0f + (float) rank);
    h.decayMs = 30.0;
    h.lengthMs = 360.0;
    h.bodyHz = 0.0;
    h.bodyMix = 0.0f;
    h.seed = 101u + (std::uint32_t) rank;
    return h;
}

// The 25 hits of the performance in the order they are played: the i-th has level rank (i x 7) mod 25.
std::vector<DrumHit> performanceHits (double startMs)
{
    std::vector<DrumHit> hits;
    for (int i = 0; i < hitCount; ++i)
    {
        auto h = hitOfRank ((i * 7) % hitCount);
        h.start = (int) std::lround ((startMs + i * spacingMs) * rate / 1000.0);
        hits.push_back (h);
    }
    return hits;
}

// A cell of the 5 x 5 grid at 100 %.
juce::Rectangle<float> cellBounds (int column, int row)
{
    return vorel::ui::MatrixGeometry::cellBounds (vorel::ui::EditorLayout::compute ({}).grid, 5, 5, column, row);
}

bool cellShowsALevel (const juce::Image& window, int column, int row) { return showsALevel (window, cellBounds (column, row)); }

} // namespace

TEST (MatrixWindow, LearnArmRecordAFiveByFiveMatrixAndAuditionItsCells)
{
    const auto folder = screenshotFolder();
    const auto layout = vorel::ui::EditorLayout::compute ({});
    const auto levelsShown = [] (const juce::Image& image)
    {
        int shown = 0;
        for (int c = 0; c < 5; ++c)
            for (int r = 0; r < 5; ++r)
                shown += image.isValid() && cellShowsALevel (image, c, r) ? 1 : 0;
        return shown;
    };

    // A performance during which a client lost cycles (on a loaded machine) reached Vorel damaged: it is
    // played again in a fresh application, up to three times.
    std::unique_ptr<LiveWindow> live;
    int cyclesLost = 0;
    for (int attempt = 0; attempt < 3 && (live == nullptr || cyclesLost > 0); ++attempt)
    {
        if (live != nullptr)
            live->app.quitWithoutSaving();
        live.reset();
        live = std::make_unique<LiveWindow> (1920, 1300);
        ASSERT_EQ (live->start(), "");
        const auto empty = live->app.grabWindow (folder.getChildFile ("matrix-empty.png"));
        ASSERT_TRUE (empty.isValid());
        EXPECT_EQ (levelsShown (empty), 0) << "the matrix starts empty";
        ASSERT_TRUE (live->learnNoiseFloor (layout.learnButton.toFloat().getCentre()));

        // Arm, then play the performance.
        live->driver->click (layout.transportButton.toFloat().getCentre());
        Performance perf;
        perf.sampleRate = rate;
        perf.noiseFloorDb = -72.0f;
        perf.hits = performanceHits (300.0);
        perf.lengthSamples = (int) ((300.0 + hitCount * spacingMs + 1500.0) * rate / 1000.0);
        const int lostBefore = live->lostCycles();
        live->player->play (render (perf));
        // Takes appear while the performance plays.
        int shownWhilePlaying = 0;
        EXPECT_TRUE (waitFor ([&] {
            shownWhilePlaying = levelsShown (live->app.grabWindow (folder.getChildFile ("matrix-recording.png")));
            return shownWhilePlaying > 5 || ! live->player->isPlaying();
        }, 30000) && live->player->isPlaying()) << "only " << shownWhilePlaying << " takes were shown before the performance ended";
        EXPECT_LT (shownWhilePlaying, 25);
        ASSERT_TRUE (live->player->waitUntilPlayed (30000));
        cyclesLost = live->lostCycles() - lostBefore;
    }

    int filled = 0;
    waitFor ([&] { return (filled = levelsShown (live->app.grabWindow (folder.getChildFile ("matrix-full.png")))) == 25; }, 10000);
    EXPECT_EQ (filled, 25) << "every take has its cell (" << cyclesLost << " cycles lost during the performance)";

    // Each take lies where the placement of a recording pass under review puts it: the k-th take at column
    // k / 5, row k % 5. A click on the cell plays it: the output is that hit and no other, at its level.
    std::vector<std::vector<float>> templates;
    for (int rank = 0; rank < hitCount; ++rank)
        templates.push_back (hitTemplate (hitOfRank (rank), rate));
    const std::pair<int, int> auditioned[] = { { 0, 0 }, { 4, 4 }, { 2, 1 }, { 1, 3 }, { 3, 0 } };
    for (const auto& [column, row] : auditioned)
    {
        SCOPED_TRACE ("cell " + std::to_string (column) + ", " + std::to_string (row));
        const auto cell = cellBounds (column, row);
        const auto out = live->hear ({ cell.getCentreX(), cell.getY() + cell.getHeight() / 4.0f });
        ASSERT_GT (out.length(), 0) << "the click played nothing, or never the same twice";
        const int expected = ((column * 5 + row) * 7) % hitCount; // the level rank of the hit played k-th
        int onset = -1;
        const double match = matchAtOnset (out.samples.data(), out.length(), templates[(size_t) expected], onset);
        ASSERT_GE (onset, 0) << "the click played nothing";
        EXPECT_GT (match, 0.9) << "the output is the hit filed here";
        int bestRank = -1;
        double best = 0.0;
        for (int rank = 0; rank < hitCount; ++rank)
        {
            int other = -1;
            if (const double m = matchAtOnset (out.samples.data(), out.length(), templates[(size_t) rank], other); m > best)
            {
                best = m;
                bestRank = rank;
            }
        }
        EXPECT_EQ (bestRank, expected) << "the hit of level rank " << bestRank << " plays here (" << best << "; " << cyclesLost
                                       << " cycles lost during the performance)";
        const float peak = out.peak();
        const auto& own = templates[(size_t) expected];
        float hitPeak = 0.0f;
        for (auto v : own)
            hitPeak = std::max (hitPeak, std::abs (v));
        // Previews play at the preview voices' gain of 0.85 (-1.4 dB).
        EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), juce::Decibels::gainToDecibels (0.85f * hitPeak), 0.5f)
            << "played at its own level";
        EXPECT_LT (out.channelDifference, 0.01f) << "both outputs play it";
    }
    EXPECT_EQ (live->app.quitWithoutSaving(), 0);
}
