// The trigger schedule of an offline render and the hit list it places.
#include "processor/OfflineSchedule.h"

#include <algorithm>
#include <cmath>

namespace vorel::offline
{
int64_t scheduleTolerance (int triggerIntervalMs, double sampleRate)
{
    // The factor turns milliseconds into a fifth of the interval in seconds: 500 ms gives 0.1 s,
    // or 4800 samples at 48000 Hz, while 1800 ms gives 0.36 s and is capped at 0.25 s.
    const double seconds = juce::jlimit (0.03, 0.25, (double) triggerIntervalMs * 0.0002);
    return std::max<int64_t> (1, (int64_t) std::llround (seconds * sampleRate));
}

std::vector<ImportHit> rebuildHitsFromSchedule (const std::vector<ImportHit>& detected,
                                                const std::vector<ScheduledTrigger>& schedule, int triggerIntervalMs,
                                                int latencySamples, double sampleRate, int64_t leadLength)
{
    const int64_t latency = std::max (latencySamples, 0);
    const int64_t tolerance = scheduleTolerance (triggerIntervalMs, sampleRate);
    // An empty lead gives 0, which keeps the limits of the clamp below in order.
    const int64_t last = std::max<int64_t> (leadLength - 1, 0);
    // Marks detected hits already taken, so that no hit serves two triggers; an earlier trigger in
    // the schedule chooses first.
    std::vector<char> used (detected.size(), 0);
    std::vector<ImportHit> hits;
    hits.reserve (schedule.size());

    for (const auto& trigger : schedule)
    {
        // The instrument's sound arrives later than its note-on by the latency, so the search
        // centres there.
        const int64_t expected = juce::jlimit<int64_t> (0, last, trigger.position + latency);
        int best = -1;
        int64_t bestDistance = 0;
        for (size_t i = 0; i < detected.size(); ++i)
        {
            if (used[i] || detected[i].excludedByUser)
                continue;
            const int64_t distance = std::llabs (detected[i].sourceSample - expected);
            // The strict comparison keeps the earlier list entry when two hits are equally far
            // away.
            if (distance <= tolerance && (best < 0 || distance < bestDistance))
            {
                best = (int) i;
                bestDistance = distance;
            }
        }

        ImportHit hit;
        if (best >= 0)
        {
            hit = detected[(size_t) best];
            used[(size_t) best] = 1;
        }
        else
        {
            // Velocity 127 gives 0 dB and 64 about -6 dB. Zero has no logarithm and takes the -100
            // dB floor.
            const float db = trigger.velocity > 0
                                 ? std::max (-100.0f, 20.0f * std::log10 ((float) trigger.velocity / 127.0f))
                                 : -100.0f;
            hit.sourceSample = expected;
            hit.timeSeconds = sampleRate > 0.0 ? (double) expected / sampleRate : 0.0;
            hit.peakDb = hit.dynamicsDb = hit.linkedPeakDb = hit.attackMass80Db = db;
            hit.impactScore = 0.0f;
        }
        // These values replace whatever a matched hit carried over from detection; its position
        // and levels stay as detected.
        hit.velocityColumn = trigger.layer;
        hit.roundRobinRow = trigger.roundRobin;
        hit.included = true;
        hit.excludedByUser = false;
        hit.automaticExtra = false;
        hit.manualAssignment = true;
        hits.push_back (hit);
    }
    return hits;
}

juce::String checkScheduleCount (size_t count, int layers, int repetitions)
{
    // Widened before multiplying, so the product cannot overflow an int.
    const int64_t expected = (int64_t) repetitions * (int64_t) layers;
    if ((int64_t) count == expected)
        return {};
    return "Offline MIDI schedule produced " + juce::String ((juce::int64) count) + " / " + juce::String ((juce::int64) expected)
           + " triggers";
}
} // namespace vorel::offline
