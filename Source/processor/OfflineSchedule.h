#pragma once

#include "analysis/ImportRecords.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// One sampled note of an offline render: where its note-on went in the bounce files.
struct ScheduledTrigger
{
    int64_t position = 0; // sample in the bounce files at which the note-on was sent
    int layer = 0;
    int roundRobin = 0;
    int velocity = 0;
};

namespace vorel::offline
{
// Samples within which a detected hit is taken for a trigger: 20 % of the interval, 30..250 ms.
int64_t scheduleTolerance (int triggerIntervalMs, double sampleRate);

// One hit per trigger in schedule order: the nearest unused detected hit within the tolerance,
// else a hit at the expected onset with levels from the trigger's velocity. Every hit is placed
// at its trigger's layer and round robin.
std::vector<ImportHit> rebuildHitsFromSchedule (const std::vector<ImportHit>& detected,
                                                const std::vector<ScheduledTrigger>& schedule, int triggerIntervalMs,
                                                int latencySamples, double sampleRate, int64_t leadLength);

// Empty when the schedule holds the expected number of triggers, else the failure text.
juce::String checkScheduleCount (size_t count, int layers, int repetitions);
} // namespace vorel::offline
