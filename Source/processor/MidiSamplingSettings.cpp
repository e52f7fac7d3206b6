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

MidiSamplingSettings sanitiseMidiSamplingSettings (MidiSamplingSettings s)
{
    s.midiNote = juce::jlimit (0, 127, s.midiNote);

    int notes[12] {};
    int noteCount = 0;
    const int requested = juce::jlimit (0, 12, s.midiNoteCount);

    for (int i = 0; i < requested; ++i)
    {
        const int note = juce::jlimit (0, 127, s.midiNotes[i]);

        if (std::find (notes, notes + noteCount, note) == notes + noteCount)
            notes[noteCount++] = note;
    }

    if (noteCount == 0)
        notes[noteCount++] = s.midiNote;

    sortAscending (notes, noteCount);
    std::fill (std::begin (s.midiNotes), std::end (s.midiNotes), 0);
    std::copy (notes, notes + noteCount, s.midiNotes);
    s.midiNoteCount = noteCount;
    s.midiNote = notes[0];

    s.midiChannel = juce::jlimit (1, 16, s.midiChannel);
    s.minimumVelocity = juce::jlimit (1, 127, s.minimumVelocity);
    s.maximumVelocity = juce::jlimit (s.minimumVelocity, 127, s.maximumVelocity);
    s.velocityLayers = juce::jlimit (1, 12, s.velocityLayers);

    const int layers = s.velocityLayers;

    if (s.customVelocityMap)
    {
        int points[12] {};

        for (int i = 0; i < layers; ++i)
            points[i] = juce::jlimit (s.minimumVelocity, s.maximumVelocity, s.velocityPoints[i]);

        sortAscending (points, layers);

        for (int i = 1; i < layers; ++i)
            points[i] = std::max (points[i], points[i - 1] + 1);

        if (points[layers - 1] > s.maximumVelocity)
        {
            points[layers - 1] = s.maximumVelocity;

            for (int i = layers - 2; i >= 0; --i)
                points[i] = std::min (points[i], points[i + 1] - 1);
        }

        if (points[0] >= s.minimumVelocity && points[layers - 1] <= s.maximumVelocity)
        {
            std::copy (points, points + layers, s.velocityPoints);
            s.minimumVelocity = points[0];
            s.maximumVelocity = points[layers - 1];
        }
        else
        {
            s.customVelocityMap = false;
        }
    }

    if (! s.customVelocityMap)
    {
        for (int i = 0; i < layers; ++i)
        {
            const double v = layers == 1
                               ? (double) s.maximumVelocity
                               : s.minimumVelocity + (s.maximumVelocity - s.minimumVelocity) * (double) i / (double) (layers - 1);
            s.velocityPoints[i] = juce::jlimit (1, 127, (int) std::lround (v));
        }
    }

    for (int i = layers; i < 12; ++i)
        s.velocityPoints[i] = juce::jlimit (0, 127, s.velocityPoints[i]);

    s.repetitions = juce::jlimit (s.midiNoteCount, 12, s.repetitions);
    s.noteLengthMs = juce::jlimit (10, 5000, s.noteLengthMs);
    s.triggerIntervalMs = juce::jlimit (s.noteLengthMs + 10, 10000, s.triggerIntervalMs);
    s.monitor = true;
    s.autoPreRun = true;

    if (s.renderMode != 1 && s.renderMode != 2)
        s.renderMode = 0;

    return s;
}
} // namespace vorel
