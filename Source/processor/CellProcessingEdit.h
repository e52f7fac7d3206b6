#pragma once

#include "processor/SlotSettings.h"

#include <array>

// The user's pending edits of one cell; a value counts only when its update flag is set.
struct CellProcessingEdit
{
    bool updateOffset = false;
    int editOffset = 0;
    std::array<bool, kNumSlots> updateManual {};
    std::array<bool, kNumSlots> editManual {};
    std::array<bool, kNumSlots> updateEnd {};
    std::array<int, kNumSlots> editEnd {};
    std::array<bool, kNumSlots> updateFade {};
    std::array<int, kNumSlots> editFade {};
    std::array<bool, kNumSlots> updateCurve {};
    std::array<int, kNumSlots> editCurve {};

    bool hasAnyUpdate() const noexcept
    {
        if (updateOffset)
            return true;
        for (int i = 0; i < kNumSlots; ++i)
            if (updateManual[(size_t) i] || updateEnd[(size_t) i] || updateFade[(size_t) i] || updateCurve[(size_t) i])
                return true;
        return false;
    }
};
