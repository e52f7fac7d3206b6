// The matrix grid: its geometry rule and hit test, cell colours and level texts, the slot-change sweep, the
// waveform ring, and the painted grid of a full matrix read from one view per refresh.
#include "EditorTestRig.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/SlotStripPanel.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace vorel::ui;
using vorel::test::EditorRig;

// The same geometry serves painting and hit testing, so each cell rectangle is fed back into the
// hit test and must return its own column and row.
TEST (MatrixGeometry, GapsCellsAndHitsFollowTheOneRule)
{
    struct Case
    {
        juce::Rectangle<int> grid;
        int columns, rows;
        float gap, cellWidth, cellHeight;
    };
    // The gap is the grid's width / 133, but not less than 1, and it is used between rows as well
    // as columns. A 100 x 100 grid with 3 columns and 2 rows would get 0.75 and so takes 1, which
    // leaves cells of 98 / 3 by 99 / 2. A single column or row has no gap to subtract.
    const Case cases[] = {
        { { 163, 76, 527, 463 }, 5, 5, 527.0f / 532.0f * 4.0f, (527.0f - 4.0f * (527.0f / 133.0f)) / 5.0f, (463.0f - 4.0f * (527.0f / 133.0f)) / 5.0f },
        { { 0, 0, 532, 400 }, 12, 12, 4.0f, (532.0f - 44.0f) / 12.0f, (400.0f - 44.0f) / 12.0f },
        { { 0, 0, 100, 100 }, 3, 2, 1.0f, (100.0f - 2.0f) / 3.0f, (100.0f - 1.0f) / 2.0f },
        { { 10, 20, 300, 200 }, 1, 1, 300.0f / 133.0f, 300.0f, 200.0f },
        { { 10, 20, 300, 200 }, 1, 4, 300.0f / 133.0f, 300.0f, (200.0f - 3.0f * 300.0f / 133.0f) / 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.columns) + " x " + juce::String (c.rows) + " in " + c.grid.toString());
        EXPECT_FLOAT_EQ (MatrixGeometry::gap ((float) c.grid.getWidth()), c.gap);
        const auto first = MatrixGeometry::cellBounds (c.grid, c.columns, c.rows, 0, 0);
        EXPECT_FLOAT_EQ (first.getX(), (float) c.grid.getX());
        EXPECT_FLOAT_EQ (first.getY(), (float) c.grid.getY());
        EXPECT_NEAR (first.getWidth(), c.cellWidth, 1e-3f);
        EXPECT_NEAR (first.getHeight(), c.cellHeight, 1e-3f);
        const auto last = MatrixGeometry::cellBounds (c.grid, c.columns, c.rows, c.columns - 1, c.rows - 1);
        EXPECT_NEAR (last.getRight(), (float) c.grid.getRight(), 1e-3f) << "the last column ends at the grid's edge";
        EXPECT_NEAR (last.getBottom(), (float) c.grid.getBottom(), 1e-3f);

        // The hit test reports through these two variables, which are reused for every probe
        // below.
        int col = -1, row = -1;
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.columns; ++k)
            {
                const auto b = MatrixGeometry::cellBounds (c.grid, c.columns, c.rows, k, r);
                // A cell includes its left and top edges but not its right and bottom ones, so no
                // point can belong to two cells.
                EXPECT_TRUE (MatrixGeometry::findCellAt (c.grid, c.columns, c.rows, b.getTopLeft(), col, row)) << "top-left corner inside";
                EXPECT_EQ (col, k);
                EXPECT_EQ (row, r);
                EXPECT_TRUE (MatrixGeometry::findCellAt (c.grid, c.columns, c.rows, b.getCentre(), col, row));
                // Only a hit on this same cell is a failure. The check leaves open whether the
                // point counts as gap or as the neighbour.
                EXPECT_FALSE (MatrixGeometry::findCellAt (c.grid, c.columns, c.rows, { b.getRight(), b.getCentreY() }, col, row)
                              && col == k && row == r)
                    << "the right edge belongs to the gap or the next cell";
                EXPECT_FALSE (MatrixGeometry::findCellAt (c.grid, c.columns, c.rows, { b.getCentreX(), b.getBottom() }, col, row)
                              && col == k && row == r);
            }
        // With a single column there is no gap to probe: the point would lie outside the grid.
        if (c.columns > 1)
        {
            const auto b = MatrixGeometry::cellBounds (c.grid, c.columns, c.rows, 0, 0);
            EXPECT_FALSE (MatrixGeometry::findCellAt (c.grid, c.columns, c.rows, { b.getRight() + c.gap * 0.5f, b.getCentreY() }, col, row))
                << "a point in a gap hits nothing";
            // A miss also resets the column to -1, so a caller cannot go on with the index of an
            // earlier hit.
            EXPECT_EQ (col, -1);
        }
    }
}

TEST (MatrixPainting, CellColoursLevelsAndTheSweepFollowTheirRules)
{
    // The quietest layer is the slot colour 34 % toward white, the loudest 18 % toward black.
    const auto slot = VorelAudioProcessorEditor::getSlotColour (0);
    // The second argument is a level in dB and the third the place of the layer, from 0 for the
    // quietest to 1 for the loudest. At 0 dB only the layer shade is left, which is what these two
    // lines isolate.
    EXPECT_EQ (MatrixGridPanel::cellBaseColour (0, 0.0f, 0.0f), slot.interpolatedWith (juce::Colours::white, 0.34f));
    EXPECT_EQ (MatrixGridPanel::cellBaseColour (0, 0.0f, 1.0f), slot.interpolatedWith (juce::Colours::black, 0.18f));
    EXPECT_EQ (MatrixGridPanel::cellBaseColour (0, 6.0f, 1.0f), MatrixGridPanel::cellBaseColour (0, 0.0f, 1.0f)) << "only cuts darken";
    // The same slot and layer at 0 dB serves as reference, because the darkening for a cut is
    // applied on top of the layer shade. Below -68 dB nothing gets darker, so -200 dB gives the
    // same colour.
    const auto down = MatrixGridPanel::cellBaseColour (3, -68.0f, 0.5f), level = MatrixGridPanel::cellBaseColour (3, 0.0f, 0.5f);
    EXPECT_EQ (down, level.interpolatedWith (juce::Colours::black, 0.62f)) << "fully down is 62 % darker";
    EXPECT_EQ (MatrixGridPanel::cellBaseColour (3, -200.0f, 0.5f), down);

    // Linear gains are shown in dB with one decimal, held between -60 and +12, and only positive
    // values carry a sign. A gain of 100 is +40 dB and shows as +12.0; 0.00125 is -58.06 dB and
    // shows as -58.1. Zero has no finite level and takes the lower limit.
    const std::pair<float, const char*> levels[] = { { 1.0f, "0.0" },  { 2.0f, "+6.0" },   { 100.0f, "+12.0" }, { 0.5f, "-6.0" },
                                                     { 1e-7f, "-60.0" }, { 0.0f, "-60.0" }, { 0.001f, "-60.0" }, { 0.00125f, "-58.1" } };
    for (const auto& [linear, text] : levels)
        EXPECT_EQ (MatrixGridPanel::formatCellLevel (linear), juce::String (text)) << linear;

    // Cell 0 has crossed over after 150 ms, cell 143 starts at 280 ms and ends at 430 ms.
    EXPECT_FLOAT_EQ (MatrixGridPanel::sweepWeight (0, 0.0), 0.0f);
    EXPECT_FLOAT_EQ (MatrixGridPanel::sweepWeight (0, 75.0), 0.5f);
    EXPECT_FLOAT_EQ (MatrixGridPanel::sweepWeight (0, 150.0), 1.0f);
    EXPECT_FLOAT_EQ (MatrixGridPanel::sweepWeight (143, 280.0), 0.0f);
    // The later cell fades over the same 150 ms, only shifted by its start: (355 - 280) / 150 =
    // 0.5. Cell 143 is the last one of a 12 x 12 matrix.
    EXPECT_FLOAT_EQ (MatrixGridPanel::sweepWeight (143, 355.0), 0.5f);
    EXPECT_FLOAT_EQ (MatrixGridPanel::sweepWeight (143, 430.0), 1.0f);
}

TEST (MatrixPainting, TheRingNeedsRoomAndSignalAndGetsFinerInSmallerMatrices)
{
    // The ring is drawn from the lowest and highest sample value per overview point. Both arrays
    // start at zero, which stands for silence.
    std::array<float, kOverviewPoints> lo {}, hi {};
    const juce::Rectangle<float> cell (0, 0, 60, 50);
    EXPECT_TRUE (MatrixGridPanel::waveformRingPath (cell, lo, hi, 5, 5).isEmpty()) << "silence";
    hi[100] = 0.0001f;
    EXPECT_TRUE (MatrixGridPanel::waveformRingPath (cell, lo, hi, 5, 5).isEmpty()) << "0.0001 or less draws nothing";
    hi[100] = 0.5f;
    lo[300] = -0.25f;
    // The shorter side less 2 is 15.9 here, just under the limit of 16, although the signal is now
    // loud enough.
    EXPECT_TRUE (MatrixGridPanel::waveformRingPath ({ 0, 0, 60, 17.9f }, lo, hi, 5, 5).isEmpty()) << "shorter side - 2 below 16";
    const auto ring = MatrixGridPanel::waveformRingPath (cell, lo, hi, 5, 5);
    ASSERT_FALSE (ring.isEmpty());
    const auto bounds = ring.getBounds();
    // m is the shorter side less 2, so 50 - 2 = 48 for this cell. At rest the ring has a radius of
    // 0.33 x 48 = 15.84, and at full amplitude it reaches 24, still inside the cell.
    const float m = 48.0f, centreX = 30.0f, centreY = 25.0f;
    EXPECT_LE (bounds.getRight(), centreX + 0.5f * m + 0.01f) << "the ring stays within base 0.33 m + amplitude 0.17 m";
    EXPECT_GE (bounds.getY(), centreY - 0.5f * m - 0.01f);
    EXPECT_NEAR (bounds.getY(), centreY - 0.33f * m, 0.01f) << "the ring starts at the top at rest";

    // Points per ring: round(sqrt(144 / (C R)) x 2 m), 36 .. 512: the smaller the matrix, the finer the ring.
    EXPECT_EQ (MatrixGridPanel::ringPointCount (48.0f, 12, 12), 96);
    // Worked through: sqrt(144 / 36) x 96 = 192. For 1 x 1 the rule gives 12 x 96 = 1152, cut to
    // 512, and for m = 16 in a 12 x 12 matrix it gives 32, raised to 36.
    EXPECT_EQ (MatrixGridPanel::ringPointCount (48.0f, 6, 6), 192);
    EXPECT_EQ (MatrixGridPanel::ringPointCount (48.0f, 1, 1), 512);
    EXPECT_EQ (MatrixGridPanel::ringPointCount (16.0f, 12, 12), 36);
}

TEST (MatrixPainting, AFullMatrixPaintsFromItsViewWithoutTheMatrixLock)
{
    EditorRig rig;
    auto& p = rig.harness.session();
    vorel::test::fillDrumMatrix (p, 12, 12, 10);
    rig.editor->setUiScale (2, false); // the largest scale the display allows
    rig.editor->cellPanel().selectCell (3, 2);
    rig.block();
    rig.editor->state().cellFlash[(size_t) matrixPosition (7, 7)] = 1.0f;
    rig.draw(); // the cell panel reads the selected take once

    juce::Image image;
    {
        // While another thread holds the matrix lock the paint finishes at once: it reads only its view.
        std::promise<void> locked;
        // Lets the test end the lock early, so a passing run does not sit out the writer's full
        // wait.
        std::atomic<bool> release { false };
        // The writer keeps the lock for up to 300 x 10 ms, about 3 s. That is well over the limit
        // of 1000 ms below, so a paint that waits for the lock fails the test, yet it cannot hang
        // for good.
        std::thread writer ([&] {
            auto held = rig.harness.matrix().write();
            locked.set_value();
            for (int i = 0; i < 300 && ! release.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        });
        // The clock may start only once the lock is really held; otherwise the paint could finish
        // before the writer got there and prove nothing.
        locked.get_future().wait();
        const auto start = std::chrono::steady_clock::now();
        image = rig.draw();
        const double waitedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        release = true;
        // The thread uses the promise and the flag by reference and must be joined before this
        // scope ends. Destroying a thread that is still joinable terminates the program.
        writer.join();
        EXPECT_LT (waitedMs, 1000.0) << "the paint waited for the matrix lock";
    }
    vorel::test::savePng (image, vorel::test::screenshotFolder().getChildFile ("matrix-full-12x12.png"));

    // Cells at rest come from their cached pictures: the same pixels as drawn live (a flash too faint to
    // show makes every cell draw live).
    auto& flashes = rig.editor->state().cellFlash;
    // The visible flash is kept and put back after the loop, so that both pictures show cell 7, 7
    // with the same strength and differ only in how the cells were drawn.
    const float flashing = flashes[(size_t) matrixPosition (7, 7)];
    for (auto& flash : flashes)
        flash = 0.0015f;
    flashes[(size_t) matrixPosition (7, 7)] = flashing;
    const auto live = rig.draw();
    vorel::test::savePng (live, vorel::test::screenshotFolder().getChildFile ("matrix-full-12x12-live.png"));
    // The layout is in design units and the image in pixels, so the grid is scaled and widened to
    // whole pixels before the comparison.
    const auto gridPixels = (rig.editor->getLayout().grid.toFloat() * rig.editor->getScaleFactor()).getSmallestIntegerContainer();
    int differing = 0;
    for (int y = gridPixels.getY(); y < gridPixels.getBottom(); ++y)
        for (int x = gridPixels.getX(); x < gridPixels.getRight(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = live.getPixelAt (x, y);
            // A difference of up to 2 steps per colour channel counts as equal, which leaves room
            // for rounding when a cached picture is drawn.
            if (std::abs (a.getRed() - b.getRed()) > 2 || std::abs (a.getGreen() - b.getGreen()) > 2 || std::abs (a.getBlue() - b.getBlue()) > 2)
                ++differing;
        }
    EXPECT_LT (differing, 40) << "cached and live cells look alike";

    // Quieter layers are lighter; the ring shows in every cell (pixels well above the cell's fill).
    const auto& grid = rig.editor->getLayout().grid;
    const float k = rig.editor->getScaleFactor();
    // Counts bright pixels in the top 30 % of a cell, inset by 2 pixels. The ring's top passes
    // there: at 100 % a cell is about 35 high and m about 33, so the ring at rest starts near 6.6,
    // above the strip's end at 10.5.
    auto brightPixels = [&] (int c, int r)
    {
        const auto b = MatrixGeometry::cellBounds (grid, 12, 12, c, r) * k;
        int n = 0;
        for (int y = juce::roundToInt (b.getY() + 2); y < juce::roundToInt (b.getY() + b.getHeight() * 0.3f); ++y)
            for (int x = juce::roundToInt (b.getX() + 2); x < juce::roundToInt (b.getRight() - 2); ++x)
                n += image.getPixelAt (x, y).getBrightness() > 0.35f ? 1 : 0;
        return n;
    };
    for (int c = 0; c < 12; ++c)
        for (int r = 0; r < 12; ++r)
            EXPECT_GT (brightPixels (c, r), 3) << "ring of " << c << ", " << r;
    // The pixel 3 in from the cell's corner lies outside the ring and shows the plain fill. Column
    // 0 must be lighter than column 11, as the layer shading demands.
    const auto corner = [&] (int c) { const auto b = MatrixGeometry::cellBounds (grid, 12, 12, c, 0) * k;
                                      return image.getPixelAt (juce::roundToInt (b.getX() + 3), juce::roundToInt (b.getY() + 3)); };
    EXPECT_GT (corner (0).getBrightness(), corner (11).getBrightness());
}
