#pragma once

#include <cstdint>
#include <vector>

// Minimum-cost assignment of a square cost matrix (row-major, n x n) by the Hungarian method
// with row and column potentials, O(n^3). Returns the column chosen for every row.
std::vector<int32_t> solveAssignment (const std::vector<std::vector<double>>& costs);
