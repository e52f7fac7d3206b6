#pragma once

#include "analysis/ImportRecords.h"

struct TimeGroupingScore
{
    float score = 0.0f;
    bool loudFirst = false;
};

// Fits the hits the user kept to columns x rows cells. False (analysis untouched) when there are
// fewer such hits than cells.
bool fitImportStructure (OfflineImportAnalysis& analysis, int32_t columns, int32_t rows);

// Searches the admissible layouts and keeps the best; files equal time groups by their schedule.
// False (analysis untouched) when no layout fits.
bool refitImportAnalysis (OfflineImportAnalysis& analysis);

// How well columns x rows consecutive groups of the time-ordered hits explain their peak levels.
TimeGroupingScore scoreTimeGrouping (int32_t columns, int32_t rows, const std::vector<const ImportHit*>& hitsInTimeOrder);
