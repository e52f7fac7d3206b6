#pragma once

#include <juce_core/juce_core.h>

// The half-open rectangle of the matrix that range recording and punch-in fill.
struct RecordRange
{
    int velocityStart = 0;
    int velocityEnd = 5;
    int roundRobinStart = 0;
    int roundRobinEnd = 5;

    bool operator== (const RecordRange& other) const noexcept
    {
        return velocityStart == other.velocityStart && velocityEnd == other.velocityEnd
               && roundRobinStart == other.roundRobinStart && roundRobinEnd == other.roundRobinEnd;
    }
};

// Clamps a range into a matrix of the given size: starts inside it, ends after the start.
inline RecordRange clampRecordRange (RecordRange range, int columns, int rows) noexcept
{
    RecordRange r;
    r.velocityStart = juce::jlimit (0, juce::jmax (0, columns - 1), range.velocityStart);
    r.velocityEnd = range.velocityEnd < r.velocityStart + 1 ? r.velocityStart + 1 : juce::jmin (columns, range.velocityEnd);
    r.roundRobinStart = juce::jlimit (0, juce::jmax (0, rows - 1), range.roundRobinStart);
    r.roundRobinEnd = range.roundRobinEnd < r.roundRobinStart + 1 ? r.roundRobinStart + 1 : juce::jmin (rows, range.roundRobinEnd);
    return r;
}
