#pragma once

#include "matrix/CellRecord.h"

#include <memory>

// One step of a recording pass that can be undone. With a saved cell it undoes a replacement
// or a deletion (the cell as it was); without one it undoes the arrival of a new take.
struct RetakeUndoEntry
{
    juce::int32 sourceOrder = 0;
    std::unique_ptr<CellRecord> savedCell;
};
