/*
 * Brings a sampling recipe into its valid form and compares recipes field by field. Sanitising
 * works on a copy in order of dependence: notes, velocity range, layer points inside that range,
 * then repetitions, which need the note count, and the interval, which needs the note length.
 * Unused array entries become zero, so leftovers in them cannot make two sanitised recipes differ.
 */
#include "processor/MidiSamplingSettings.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace vorel
{
namespace
{
// Insertion sort for the short note and velocity lists (at most 12 entries).
void sortAscending (int* values, int count) noexcept
{
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && values[j - 1] > values[j]; --j)
            std::swap (values[j - 1], values[j]);
}

// Even map point m of `layers` over minimum..maximum, rounded to nearest with halves to even.
int evenPoint (int minimum, int maximum, int layers, int m)
{
    const double f = layers > 1 ? (double) m / (double) (layers - 1) : 1.0;
    const double v = std::nearbyint ((double) minimum + (double) (maximum - minimum) * f);
    return juce::jlimit (1, 127, (int) v);
}
} // namespace

bool operator== (const MidiSamplingSettings& a, const MidiSamplingSettings& b) noexcept
{
    return a.midiNote == b.midiNote
        && std::equal (std::begin (a.midiNotes), std::end (a.midiNotes), std::begin (b.midiNotes))
        && a.midiNoteCount == b.midiNoteCount
        && a.midiChannel == b.midiChannel
        && a.minimumVelocity == b.minimumVelocity
        && a.maximumVelocity == b.maximumVelocity
        && a.velocityLayers == b.velocityLayers
        && a.customVelocityMap == b.customVelocityMap
        && std::equal (std::begin (a.velocityPoints), std::end (a.velocityPoints), std::begin (b.velocityPoints))
        && a.repetitions == b.repetitions
        && a.noteLengthMs == b.noteLengthMs
        && a.triggerIntervalMs == b.triggerIntervalMs
        && a.monitor == b.monitor
        && a.autoPreRun == b.autoPreRun
        && a.renderMode == b.renderMode;
}

// Sorted distinct notes, ordered velocities, strictly rising custom points inside the range (or
// an even map), at least one repetition per note, note and interval limits.
MidiSamplingSettings sanitiseMidiSamplingSettings (MidiSamplingSettings s)
{
    s.midiNote = juce::jlimit (0, 127, s.midiNote);

    // Fixed arrays only: the audio thread sanitises copies too.
    int notes[12] {};
    int kept = 0;
    const int count = juce::jlimit (0, 12, s.midiNoteCount);
    for (int i = 0; i < count; ++i)
    {
        const int n = juce::jlimit (0, 127, s.midiNotes[i]);
        // Duplicates are dropped before sorting: 38, 36, 38 becomes 36, 38 with a count of 2.
        if (std::find (notes, notes + kept, n) == notes + kept)
            notes[kept++] = n;
    }
    // An empty list falls back to the single note, so the count is at least 1 from here on.
    if (kept == 0)
        notes[kept++] = s.midiNote;
    sortAscending (notes, kept);
    for (int i = 0; i < 12; ++i)
        s.midiNotes[i] = i < kept ? notes[i] : 0;
    s.midiNoteCount = kept;
    // The single note follows the list and becomes its lowest note.
    s.midiNote = notes[0];

    s.midiChannel = juce::jlimit (1, 16, s.midiChannel);
    s.minimumVelocity = juce::jlimit (1, 127, s.minimumVelocity);
    // The minimum wins over a smaller maximum: 100..50 becomes 100..100.
    s.maximumVelocity = juce::jlimit (s.minimumVelocity, 127, s.maximumVelocity);
    s.velocityLayers = juce::jlimit (1, 12, s.velocityLayers);

    if (s.customVelocityMap)
    {
        const int layers = s.velocityLayers;
        int p[12] {};
        for (int i = 0; i < layers; ++i)
            p[i] = juce::jlimit (s.minimumVelocity, s.maximumVelocity, s.velocityPoints[i]);
        sortAscending (p, layers);
        // Equal points are pushed upwards until they rise strictly: 60, 60, 61 becomes 60, 61, 62.
        for (int i = 1; i < layers; ++i)
            p[i] = std::max (p[i], p[i - 1] + 1);
        for (int i = layers - 2; i >= 0; --i)
            p[i] = std::min (p[i], p[i + 1] - 1);
        // Pushing can run out of room: 126, 127, 127 becomes 126, 127, 128, which exceeds 127, so
        // the custom map is given up for an even one.
        if (p[0] < s.minimumVelocity || p[layers - 1] > s.maximumVelocity)
            s.customVelocityMap = false;
        else
        {
            for (int i = 0; i < 12; ++i)
                s.velocityPoints[i] = i < layers ? p[i] : 0;
            // The range shrinks to the outer points, so 20, 60, 100 inside 1..127 leaves 20..100,
            // and sanitising again changes nothing.
            s.minimumVelocity = p[0];
            s.maximumVelocity = p[layers - 1];
        }
    }
    // Tested afresh rather than as an else, since the block above may just have cleared the flag.
    // A range narrower than the layer count gives repeated points here.
    if (! s.customVelocityMap)
        for (int m = 0; m < 12; ++m)
            s.velocityPoints[m] = m < s.velocityLayers ? evenPoint (s.minimumVelocity, s.maximumVelocity, s.velocityLayers, m) : 0;

    // The lower limit lets each note sound at least once per layer: 3 notes with 1 repetition
    // become 3 repetitions.
    s.repetitions = juce::jlimit (s.midiNoteCount, 12, s.repetitions);
    s.noteLengthMs = juce::jlimit (10, 5000, s.noteLengthMs);
    // Keeps at least 10 ms between a note-off and the next note-on. The longest note, 5000 ms,
    // needs 5010 ms, still below the upper limit.
    s.triggerIntervalMs = juce::jlimit (s.noteLengthMs + 10, 10000, s.triggerIntervalMs);
    s.monitor = true;
    s.autoPreRun = true;
    s.renderMode = instrumentRenderModeFromInt (toInt (s.renderMode));
    return s;
}
} // namespace vorel
