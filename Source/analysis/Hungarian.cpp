/*
 * Finds the cheapest one-to-one pairing of rows and columns by adding one row at a time. For each
 * new row it grows a tree of columns along the lowest reduced costs until it meets a free column,
 * then shifts earlier rows along that path to make room. The potentials u and v persist between
 * rows, so each search builds on the ones before it.
 */
#include "analysis/Hungarian.h"

#include <algorithm>
#include <cstddef>
#include <limits>

std::vector<int32_t> solveAssignment (const std::vector<std::vector<double>>& costs)
{
    const int n = (int) costs.size();
    if (n == 0)
        return {};

    const double infinity = std::numeric_limits<double>::infinity();
    // 1-based potentials; index 0 is the virtual start column.
    std::vector<double> u ((std::size_t) n + 1, 0.0), v ((std::size_t) n + 1, 0.0), minimum ((std::size_t) n + 1);
    std::vector<int> rowOfColumn ((std::size_t) n + 1, 0), way ((std::size_t) n + 1, 0);
    std::vector<char> used ((std::size_t) n + 1);

    for (int row = 1; row <= n; ++row)
    {
        rowOfColumn[0] = row;
        int column = 0;
        std::fill (minimum.begin(), minimum.end(), infinity);
        std::fill (used.begin(), used.end(), 0);

        do
        {
            used[(std::size_t) column] = 1;
            const int currentRow = rowOfColumn[(std::size_t) column];
            double delta = infinity;
            int next = 0;

            for (int j = 1; j <= n; ++j)
            {
                if (used[(std::size_t) j])
                    continue;

                const double reduced = costs[(std::size_t) currentRow - 1][(std::size_t) j - 1] - u[(std::size_t) currentRow] - v[(std::size_t) j];
                if (reduced < minimum[(std::size_t) j])
                {
                    minimum[(std::size_t) j] = reduced;
                    way[(std::size_t) j] = column;
                }
                if (minimum[(std::size_t) j] < delta)
                {
                    delta = minimum[(std::size_t) j];
                    next = j;
                }
            }

            if (next == 0) // only non-finite costs left: take the first free column
                for (int j = 1; j <= n && next == 0; ++j)
                    if (! used[(std::size_t) j])
                    {
                        next = j;
                        way[(std::size_t) j] = column;
                        delta = 0.0;
                    }

            // Shifting the potentials by delta keeps the tree's edges at reduced cost zero. The
            // minima of the other columns drop by the same amount, so they need no recomputing.
            for (int j = 0; j <= n; ++j)
            {
                if (used[(std::size_t) j])
                {
                    u[(std::size_t) rowOfColumn[(std::size_t) j]] += delta;
                    v[(std::size_t) j] -= delta;
                }
                else
                {
                    minimum[(std::size_t) j] -= delta;
                }
            }

            column = next;
        } while (rowOfColumn[(std::size_t) column] != 0);

        // Walks back to column 0, handing each column the row of its predecessor. For costs {1, 2}
        // and {1, 5}, row 2 wants column 1, so row 1 moves to column 2 and the total is 3.
        do
        {
            const int previous = way[(std::size_t) column];
            rowOfColumn[(std::size_t) column] = rowOfColumn[(std::size_t) previous];
            column = previous;
        } while (column != 0);
    }

    // Each column holds one row by now, so every -1 is overwritten.
    std::vector<int32_t> result ((std::size_t) n, -1);
    for (int j = 1; j <= n; ++j)
        result[(std::size_t) rowOfColumn[(std::size_t) j] - 1] = j - 1;
    return result;
}
