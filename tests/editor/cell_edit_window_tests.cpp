// Editing a recorded cell as its user does: the real application on a JACK server (dummy backend) on a
// display of the test's own, driven by real X input. Three hits are recorded into a 3 x 1 matrix; the middle
// cell is selected, its start, tail end and fade handles are dragged and APPLY CELL renders it; AUTO TRIM
// moves the start back to the onset and UNDO brings the applied cell back. Every step is checked in what
// Vorel plays when the cell is clicked, recorded by our own JACK client.
#include "CellPanelDriving.h"
#include "WindowDriving.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vorel::test;

namespace
{
constexpr double rate = JackServer::sampleRate;
constexpr int columns = 3;

// The lag (samples) at which b matches a over `window` samples from 4 ms after b's start (past the short
// ramp a start gets), and how well (normalised).
double bestLag (const Played& a, const Played& b, int maxLag, int window, int& lag)
{
    double best = -1.0;
    lag = 0;
    const int skip = (int) (0.004 * rate);
    for (int l = 0; l <= maxLag; ++l)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int k = skip; k < skip + window && l + k < a.length() && k < b.length(); ++k)
        {
            ab += (double) a.samples[(size_t) (l + k)] * b.samples[(size_t) k];
            aa += (double) a.samples[(size_t) (l + k)] * a.samples[(size_t) (l + k)];
            bb += (double) b.samples[(size_t) k] * b.samples[(size_t) k];
        }
        if (aa > 0.0 && bb > 0.0 && ab / std::sqrt (aa * bb) > best)
        {
            best = ab / std::sqrt (aa * bb);
            lag = l;
        }
    }
    return best;
}

double rms (const Played& p, int from, int count)
{
    double sum = 0.0;
    int n = 0;
    for (int i = juce::jmax (0, from); i < from + count && i < p.length(); ++i, ++n)
        sum += (double) p.samples[(size_t) i] * p.samples[(size_t) i];
    return n > 0 ? std::sqrt (sum / n) : 0.0;
}
// Starts the application, makes the matrix 3 x 1 (VELOCITY down twice, ROUND ROBIN down four times; the
// first press is sent again until the window takes it), learns the noise floor, arms and plays three hits
// until the matrix shows them; what went wrong, empty when all is well. `lost` counts the cycles a client
// lost while the hits played.
juce::String recordThreeHits (LiveWindow& live, const CellPanelGeometry& geometry, int& lost)
{
    if (const auto failure = live.start(); failure.isNotEmpty())
        return failure;
    const auto& w = *live.driver;
    const auto& l = geometry.layout;
    const auto minus = [] (juce::Rectangle<int> box) { return juce::Point<float> ((float) box.getX() + 4.0f, (float) box.getCentreY()); };
    const auto gridBefore = w.shot ("cell-edit-start").getClippedImage (l.grid);
    bool taken = false;
    for (int attempt = 0; attempt < 5 && ! taken; ++attempt)
    {
        w.click (minus (l.velocityBox));
        taken = waitFor ([&] {
            const auto now = w.shot ("cell-edit-v4").getClippedImage (l.grid);
            return now.isValid() && now.getPixelAt (now.getWidth() / 2, now.getHeight() / 2) != gridBefore.getPixelAt (gridBefore.getWidth() / 2, gridBefore.getHeight() / 2);
        }, 3000);
    }
    if (! taken)
        return "the VELOCITY box never answered";
    w.click (minus (l.velocityBox));
    for (int i = 0; i < 4; ++i)
        w.click (minus (l.roundRobinBox));

    if (! live.learnNoiseFloor (l.learnButton.toFloat().getCentre()))
        return "the quiet floor for LEARN never finished playing";
    w.click (l.transportButton.toFloat().getCentre());
    Performance perf;
    perf.sampleRate = rate;
    perf.noiseFloorDb = -72.0f;
    for (int i = 0; i < columns; ++i)
    {
        DrumHit h;
        h.start = (int) ((0.4 + 0.9 * i) * rate);
        h.peak = juce::Decibels::decibelsToGain (-18.0f + 5.0f * (float) i);
        h.decayMs = 60.0;
        h.lengthMs = 500.0;
        h.seed = 41u + (std::uint32_t) i;
        perf.hits.push_back (h);
    }
    perf.lengthSamples = (int) ((0.4 + 0.9 * columns + 1.0) * rate);
    const int lostBefore = live.lostCycles();
    live.player->play (render (perf));
    if (! live.player->waitUntilPlayed (30000))
        return "the hits never finished playing";
    lost = live.lostCycles() - lostBefore;
    const bool filled = waitFor ([&] {
        const auto full = w.shot ("cell-edit-recorded");
        return std::all_of (geometry.cells.begin(), geometry.cells.end(), [&] (auto cell) { return showsALevel (full, cell); });
    }, 10000);
    return filled ? juce::String() : "the three takes did not fill the matrix";
}
} // namespace

TEST (CellEditWindow, DragTheHandlesApplyAutoTrimAndUndoAsHeardOnTheOutputs)
{
    const auto geometry = readCellPanelGeometry (columns, 1, 1, 0);
    const auto& a = geometry.areas;
    ASSERT_FALSE (a.plot.isEmpty());
    ASSERT_FALSE (a.handles[1].isEmpty()) << "the END handle";
    for (int b : { (int) vorel::ui::applyCellButton, (int) vorel::ui::autoTrimButton, (int) vorel::ui::undoButton })
        ASSERT_FALSE (a.buttons[(size_t) b].isEmpty()) << b;

    // Hits during which a client lost cycles (on a loaded machine) reached Vorel damaged: they are played
    // again in a fresh application, up to three times.
    std::unique_ptr<LiveWindow> session;
    int lost = 0;
    for (int attempt = 0; attempt < 3 && (session == nullptr || lost > 0); ++attempt)
    {
        if (session != nullptr)
            session->app.quitWithoutSaving();
        session.reset();
        session = std::make_unique<LiveWindow> (1400, 1000);
        const auto failure = recordThreeHits (*session, geometry, lost);
        ASSERT_TRUE (failure.isEmpty()) << failure;
    }
    auto& live = *session;
    auto& app = live.app;
    const auto& w = *live.driver;
    const auto& l = geometry.layout;

    // The full pass is in review; the transport accepts it (and trims it automatically). Until that job
    // has finished a click on a cell is not taken; then it plays the cell.
    const auto middle = geometry.cells[1].getCentre().withY (geometry.cells[1].getY() + geometry.cells[1].getHeight() / 4.0f);
    w.click (l.transportButton.toFloat().getCentre());
    const auto before = live.hear (middle);
    ASSERT_GT (before.ms(), 100.0) << "the accepted middle cell plays";

    // Expand the selected cell's panel and find its handles.
    w.click (geometry.expandCorner.getCentre().toFloat());
    juce::Image panel;
    std::vector<float> bottom, top;
    const int bottomY = a.handles[1].getCentreY(), topY = juce::roundToInt (a.plot.getY()) + 1;
    const auto bottomHandles = [&] (const juce::Image& image) { return handleCentres (image, a.plot, bottomY, a.handles[1].getBottom()); };
    const auto fadeHandles = [&] (const juce::Image& image) { return handleCentres (image, a.plot, topY, topY + 3); };
    ASSERT_TRUE (waitFor ([&] {
        panel = w.shot ("cell-edit-expanded");
        bottom = bottomHandles (panel);
        top = fadeHandles (panel);
        return bottom.size() >= 2 && top.size() >= 1;
    }, 8000)) << "plot " << a.plot.toString() << ", END handle " << a.handles[1].toString() << ": start and END handles below the plot (" << bottom.size() << "), the fade handle above it (" << top.size() << ")";
    const float startX = bottom.front(), endX = bottom.back(), fadeX = top.back();
    ASSERT_GT (endX - startX, 100.0f);
    // The view shows the applied cell from its start to its end: its played length spans the two handles.
    const double msPerPixel = before.ms() / (endX - startX);

    // Start 6 ms later, the end at 60 % of the cell, the fade 30 ms long.
    const float newStart = startX + juce::roundToInt (6.0 / msPerPixel);
    const float newEnd = startX + 0.6f * (endX - startX);
    const float newFade = newEnd - (float) (30.0 / msPerPixel);
    ASSERT_LT (fadeX, endX);
    // The fade keeps its length while the END moves: its handle moves with it.
    w.drag ({ endX, (float) bottomY }, { newEnd, (float) bottomY });
    const auto afterEnd = w.shot ("cell-edit-end-dragged");
    const auto fades = fadeHandles (afterEnd);
    ASSERT_FALSE (fades.empty());
    w.drag ({ fades.back(), (float) topY + 1.0f }, { newFade, (float) topY + 1.0f });
    w.drag ({ startX, (float) bottomY }, { newStart, (float) bottomY });
    w.shot ("cell-edit-pending");

    // APPLY CELL: what plays is the same take from the new start to the new end, faded out over its last 30 ms.
    w.click (a.buttons[vorel::ui::applyCellButton].toFloat().getCentre(), 0);
    w.shot ("cell-edit-applying"); // the job's overlay, when the grab is quicker than the job
    const auto applied = live.hear (middle);
    ASSERT_GT (applied.length(), 0);
    w.shot ("cell-edit-applied");
    int lag = 0;
    const double match = bestLag (before, applied, (int) (0.02 * rate), (int) (0.05 * rate), lag);
    EXPECT_GT (match, 0.999) << "the applied cell is the same take";
    EXPECT_NEAR (lag * 1000.0 / rate, 6.0, 2.0 * msPerPixel + 0.5) << "it starts 6 ms later";
    const double expectedMs = (newEnd - newStart) * msPerPixel;
    EXPECT_NEAR (applied.ms(), expectedMs, 2.0 * msPerPixel + 1.0) << "it ends at the dragged END (" << live.lostCycles() << " cycles lost in all)";
    const int fadeSamples = (int) (0.030 * rate), n = applied.length();
    const auto ratio = [&] (int from, int count) { return rms (applied, from, count) / rms (before, from + lag, count); };
    EXPECT_NEAR (ratio (n - fadeSamples - (int) (0.03 * rate), (int) (0.02 * rate)), 1.0, 0.02) << "untouched before the fade";
    EXPECT_LT (ratio (n - fadeSamples / 4, fadeSamples / 4), 0.5) << "faded out at the end";
    EXPECT_GT (ratio (n - fadeSamples, fadeSamples / 4), ratio (n - fadeSamples / 2, fadeSamples / 4)) << "the fade falls";

    // AUTO TRIM finds the onset again: the cell starts where it started before the drag.
    w.click (a.buttons[vorel::ui::autoTrimButton].toFloat().getCentre());
    w.shot ("cell-edit-auto-trim");
    const auto trimmed = live.hear (middle);
    ASSERT_GT (trimmed.length(), 0);
    int trimLag = 0;
    EXPECT_GT (bestLag (before, trimmed, (int) (0.02 * rate), (int) (0.05 * rate), trimLag), 0.999);
    EXPECT_LT (trimLag, lag - (int) (0.003 * rate)) << "the start moved back towards the onset";

    // UNDO restores the applied cell sample for sample.
    w.click (a.buttons[vorel::ui::undoButton].toFloat().getCentre());
    const auto undone = live.hear (middle);
    w.shot ("cell-edit-undone");
    ASSERT_EQ (undone.length(), applied.length()) << live.lostCycles() << " cycles lost in all";
    float worst = 0.0f;
    for (int i = 0; i < undone.length(); ++i)
        worst = std::max (worst, std::abs (undone.samples[(size_t) i] - applied.samples[(size_t) i]));
    EXPECT_EQ (worst, 0.0f) << "the cell is the applied one again";

    EXPECT_EQ (app.quitWithoutSaving(), 0);
}
