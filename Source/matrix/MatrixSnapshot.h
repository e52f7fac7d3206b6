#pragma once

#include "matrix/CellRecord.h"

#include <array>
#include <vector>

namespace vorel
{
// The positions of a position table that hold a cell.
inline int countFilledPositions (const std::array<juce::int32, kMatrixPositions>& positionTable) noexcept
{
    int n = 0;
    for (auto entry : positionTable)
        n += entry >= 0 ? 1 : 0;
    return n;
}

// The first empty position of a position table in column order within a size; -1, -1 and false
// when there is none.
inline bool findFirstEmptyPosition (const std::array<juce::int32, kMatrixPositions>& positionTable, int columns,
                                    int rows, int& column, int& row) noexcept
{
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
            if (positionTable[(size_t) matrixPosition (c, r)] < 0)
            {
                column = c;
                row = r;
                return true;
            }
    column = row = -1;
    return false;
}

// One consistent, unchanging view of the matrix: cells, the table from position to cell and the
// size, as they were at one moment. Readers (status queries, painting, saving, export, previews,
// jobs) keep it as long as they like and take no lock while they read; its cells share their
// audio with the store.
struct MatrixSnapshot
{
    std::vector<CellRecord> cells;
    std::array<juce::int32, kMatrixPositions> positionTable {};
    int columns = 5;
    int rows = 5;
    int filledCellCount = 0;
    int nextSourceOrder = 0;
    int changeCounter = 0;

    MatrixSnapshot() { positionTable.fill (-1); }

    // The cell shown at (column, row), or null outside the matrix or at an empty position.
    const CellRecord* cellAt (int column, int row) const noexcept
    {
        if (column < 0 || column >= columns || row < 0 || row >= rows)
            return nullptr;
        return cellAtPosition (matrixPosition (column, row));
    }

    // The cell at a position 0..143 whatever the size, or null.
    const CellRecord* cellAtPosition (int position) const noexcept
    {
        if (position < 0 || position >= kMatrixPositions)
            return nullptr;
        const int index = positionTable[(size_t) position];
        return index >= 0 && index < (int) cells.size() ? &cells[(size_t) index] : nullptr;
    }

    int countFilledPositions() const noexcept { return vorel::countFilledPositions (positionTable); }

    bool findFirstEmptyPosition (int& column, int& row) const noexcept
    {
        return vorel::findFirstEmptyPosition (positionTable, columns, rows, column, row);
    }

    int capacity() const noexcept { return columns * rows; }
};
} // namespace vorel
