#pragma once

// Editing a cell in the real application's window: where the cell panel's parts are at 100 %, read from an
// editor of the test's own process laid out as the application's, and its handles found in a screenshot.
#include "EditorTestRig.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"

#include <vector>

namespace vorel::test
{
struct CellPanelGeometry
{
    vorel::ui::EditorLayout layout;
    std::vector<juce::Rectangle<float>> cells; // column by column, before the panel is expanded
    juce::Rectangle<int> waveformTab;          // of the panel as it is first shown
    juce::Rectangle<int> expandCorner;         // of the panel as it is first shown
    juce::Rectangle<int> collapseCorner;       // of the expanded panel
    vorel::ui::WaveformHitAreas areas;         // of the expanded panel

    juce::Rectangle<float> cell (int column, int row) const { return cells[(size_t) (column * rows + row)]; }
    int rows = 1;
};

// A columns x rows matrix recorded through processBlock, the cell (column, row) selected and its panel
// expanded.
inline CellPanelGeometry readCellPanelGeometry (int columns, int rows, int column, int row)
{
    EditorRig rig;
    rig.harness.session().setMatrixSize (columns, rows);
    rig.harness.recordLiveHits (columns * rows, rows == 1);
    auto& e = *rig.editor;
    e.setUiScale (0, false);
    rig.block();
    CellPanelGeometry g;
    g.rows = rows;
    g.layout = e.getLayout();
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            g.cells.push_back (e.matrixGrid().getCellBounds (c, r));
    e.cellPanel().selectCell (column, row);
    rig.draw();
    g.waveformTab = e.cellPanel().tabAreas()[0];
    g.expandCorner = e.cellPanel().expandCorner();
    rig.click (g.expandCorner.getCentre().toFloat());
    rig.block();
    rig.draw();
    g.areas = e.cellPanel().waveformAreas();
    g.collapseCorner = e.cellPanel().expandCorner();
    return g;
}

// The x centres of the handle triangles near one row of the screenshot: short runs of the first slot's warm
// colour, taken from the row of rows y0..y1 that has the most of them.
inline std::vector<float> handleCentres (const juce::Image& image, juce::Rectangle<float> plot, int y0, int y1)
{
    std::vector<float> best;
    if (! image.isValid())
        return best;
    for (int y = y0; y <= y1; ++y)
    {
        std::vector<float> centres;
        int runStart = -1;
        for (int x = juce::roundToInt (plot.getX()) - 6; x <= juce::roundToInt (plot.getRight()) + 6; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const bool warm = c.getRed() > 110 && c.getRed() > 2 * c.getGreen() && c.getGreen() > 2 * c.getBlue();
            if (warm && runStart < 0)
                runStart = x;
            if (! warm && runStart >= 0)
            {
                if (x - runStart >= 3 && x - runStart <= 12)
                    centres.push_back ((float) (runStart + x - 1) / 2.0f);
                runStart = -1;
            }
        }
        if (centres.size() > best.size())
            best = centres;
    }
    return best;
}
} // namespace vorel::test
