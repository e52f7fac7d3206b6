/*
 * Plays a sampling recipe as a row of single notes, one voice at a time and at most one new note
 * per block. A start call stores a sanitised copy, rewinds the counters and leaves a silencing
 * request; each later processBlock then counts down the distance to the next note-on and to the
 * open note-off, and reports what it sent. Control calls wait for the lock, whereas processBlock
 * and tryStartSampling give up when it is busy. Progress is copied into atomics, so readers need
 * no lock.
 */
#include "processor/MidiRenderClock.h"

#include <algorithm>
#include <cmath>
#include <array>

namespace vorel
{
namespace
{
// A single layer uses the factor 1 and so gets the maximum, which also avoids dividing by zero.
// With 1..127 over 5 layers, m = 1 gives 32.5 and rounds to 32, while m = 3 gives 95.5 and rounds
// to 96.
int evenPoint (int minimum, int maximum, int layers, int m)
{
    const double f = layers > 1 ? (double) m / (double) (layers - 1) : 1.0;
    const double v = std::nearbyint ((double) minimum + (double) (maximum - minimum) * f); // halves to even
    return juce::jlimit (1, 127, (int) v);
}
} // namespace

int velocityForPoint (const MidiSamplingSettings& settings, int layer)
{
    // The custom flag must be read from the sanitised copy: sanitising clears it when the points
    // do not fit the range, and the even map then applies.
    const auto s = sanitiseMidiSamplingSettings (settings);
    const int i = juce::jlimit (0, s.velocityLayers - 1, layer);
    if (s.customVelocityMap)
        return s.velocityPoints[i];
    if (s.velocityLayers == 1)
        return s.maximumVelocity;
    return evenPoint (s.minimumVelocity, s.maximumVelocity, s.velocityLayers, i);
}

int noteForRepetition (const MidiSamplingSettings& s, int roundRobin)
{
    // The clamp keeps the modulo from dividing by zero and the index inside the 12 entries. With
    // notes 36 and 38, round robins 0, 1, 2, 3 play 36, 38, 36, 38.
    const int count = juce::jlimit (1, 12, s.midiNoteCount);
    return juce::jlimit (0, 127, s.midiNotes[std::max (roundRobin, 0) % count]);
}

int nearestVelocityPoint (const MidiSamplingSettings& settings, int velocity)
{
    const auto s = sanitiseMidiSamplingSettings (settings);
    const int v = juce::jlimit (1, 127, velocity);
    int best = s.velocityPoints[0];
    // Points never fall from one layer to the next, so the strict comparison keeps the lower one
    // on a tie: velocity 48 between 32 and 64 stays at 32.
    for (int i = 1; i < s.velocityLayers; ++i)
        if (std::abs (s.velocityPoints[i] - v) < std::abs (best - v))
            best = s.velocityPoints[i];
    return best;
}
} // namespace vorel

//==============================================================================
void MidiRenderClock::setSampleRate (double rate)
{
    const juce::SpinLock::ScopedLockType g (lock);
    // A new rate affects only distances computed from now on; a countdown already running keeps
    // its sample count.
    sampleRate = rate > 0.0 ? rate : 44100.0;
}

void MidiRenderClock::start (const vorel::MidiSamplingSettings& s, Mode newMode, int triggers)
{
    const juce::SpinLock::ScopedLockType g (lock);
    startLocked (s, newMode, triggers);
}

bool MidiRenderClock::tryStartSampling (const vorel::MidiSamplingSettings& s)
{
    const juce::SpinLock::ScopedTryLockType g (lock);
    if (! g.isLocked())
        return false;
    startLocked (s, sampling, -1);
    return true;
}

void MidiRenderClock::startLocked (const vorel::MidiSamplingSettings& s, Mode newMode, int triggers)
{
    settings = vorel::sanitiseMidiSamplingSettings (s);
    // Zero makes the first note due at offset 0 of the next block that may trigger.
    samplesToNextTrigger = 0;
    samplesToNoteOff = 0;
    // The old note is forgotten without a note-off of its own, so the next block sends the
    // silencing controllers before any new note.
    soundingNote = -1;
    allNotesOffPending = true;
    // A negative count asks for the full run, for example 5 repetitions * 5 layers = 25 notes.
    totalTriggers = triggers < 0 ? settings.repetitions * settings.velocityLayers : triggers;
    triggerIndex = 0;
    mode = newMode;
    modeSeen.store (mode);
    publishProgress (false);
}

void MidiRenderClock::startSampling (const vorel::MidiSamplingSettings& s) { start (s, sampling, -1); }
void MidiRenderClock::startTestNote (const vorel::MidiSamplingSettings& s) { start (s, testNote, 1); }
void MidiRenderClock::startPreRun (const vorel::MidiSamplingSettings& s) { start (s, preRun, 3); }

void MidiRenderClock::stop()
{
    const juce::SpinLock::ScopedLockType g (lock);
    // Unlike a start, this keeps soundingNote, so the next processBlock can still send its
    // note-off. Nothing goes out until that block runs.
    allNotesOffPending = true;
    mode = idle;
    modeSeen.store (idle);
    progress.sampling.store (false);
    progress.testNote.store (false);
    progress.preRun.store (false);
    progress.finished.store (false);
}

// Called with the lock held. The fields are stored one by one, so a reader may catch values from
// two neighbouring updates.
void MidiRenderClock::publishProgress (bool finished)
{
    progress.sampling.store (mode == sampling);
    progress.testNote.store (mode == testNote);
    progress.preRun.store (mode == preRun);
    progress.finished.store (finished);
    progress.triggerIndex.store (triggerIndex);
    progress.totalTriggers.store (totalTriggers);
    // triggerIndex already points past the last note sent, hence the step back; before the first
    // note it stays at 0.
    const int current = std::min (std::max (triggerIndex - 1, 0), std::max (totalTriggers - 1, 0));
    const int reps = settings.repetitions;
    const int layer = reps >= 1 ? current / reps : 0;
    progress.layer.store (layer);
    progress.roundRobin.store (reps >= 1 ? current % reps : 0);
    progress.velocity.store (vorel::velocityForPoint (settings, layer));
}

MidiRenderClock::Progress MidiRenderClock::getProgress() const noexcept
{
    Progress p;
    p.sampling = progress.sampling.load();
    p.testNote = progress.testNote.load();
    p.preRun = progress.preRun.load();
    p.finished = progress.finished.load();
    p.triggerIndex = progress.triggerIndex.load();
    p.totalTriggers = progress.totalTriggers.load();
    p.velocity = progress.velocity.load();
    p.layer = progress.layer.load();
    p.roundRobin = progress.roundRobin.load();
    return p;
}

int MidiRenderClock::channelNibble() const noexcept { return juce::jlimit (0, 15, settings.midiChannel - 1); }

// The order within a block matters: silence old notes, end the open note, start a new one, count
// down, then test for the end.
MidiRenderClock::BlockResult MidiRenderClock::processBlock (int n, bool allowTrigger, juce::MidiBuffer& midi)
{
    BlockResult result;
    if (n < 1)
        return result;
    const juce::SpinLock::ScopedTryLockType g (lock);
    // A missed lock leaves the countdowns untouched, so the remaining schedule moves back by this
    // block's length.
    if (! g.isLocked())
        return result;

    const auto ch = (juce::uint8) channelNibble();
    const auto add3 = [&midi] (juce::uint8 a, int b, int c, int offset) {
        const juce::uint8 bytes[3] = { a, (juce::uint8) (b & 0x7f), (juce::uint8) (c & 0x7f) };
        midi.addEvent (bytes, 3, offset);
    };

    // This runs in idle mode too, which is how a stop takes effect. Controller 123 is all notes
    // off and 120 is all sound off.
    if (allNotesOffPending)
    {
        if (soundingNote >= 0)
            add3 ((juce::uint8) (0x80 | ch), soundingNote, 0, 0);
        add3 ((juce::uint8) (0xb0 | ch), 123, 0, 0);
        add3 ((juce::uint8) (0xb0 | ch), 120, 0, 0);
        soundingNote = -1;
        samplesToNoteOff = 0;
        allNotesOffPending = false;
        result.allNotesOffSent = true;
    }

    if (soundingNote >= 0)
    {
        // A distance equal to n belongs to offset 0 of the next block.
        if (samplesToNoteOff < n)
        {
            add3 ((juce::uint8) (0x80 | ch), soundingNote, 0, (int) juce::jlimit<juce::int64> (0, n - 1, samplesToNoteOff));
            soundingNote = -1;
            samplesToNoteOff = 0;
        }
        else
            samplesToNoteOff -= n;
    }

    // While allowTrigger holds a sampling note back, its distance keeps falling below zero, so the
    // note starts at offset 0 of the first block that allows it.
    if (mode != idle && soundingNote < 0 && triggerIndex < totalTriggers && samplesToNextTrigger < n
        && (mode == testNote || mode == preRun || (mode == sampling && allowTrigger)))
    {
        const int offset = (int) juce::jlimit<juce::int64> (0, n - 1, std::max<juce::int64> (samplesToNextTrigger, 0));
        int layer = 0, roundRobin = 0, note = 0;
        if (mode == sampling)
        {
            const int reps = std::max (settings.repetitions, 1);
            // All round robins of a layer play before the next layer: with 5 repetitions, trigger
            // 7 is layer 1, round robin 2.
            layer = triggerIndex / reps;
            roundRobin = triggerIndex % reps;
            note = vorel::noteForRepetition (settings, roundRobin);
        }
        else
        {
            // Test note and pre-run use the top layer, so they play at the highest velocity of the
            // recipe.
            layer = std::max (settings.velocityLayers - 1, 0);
            roundRobin = triggerIndex;
            note = mode == testNote ? settings.midiNote : vorel::noteForRepetition (settings, triggerIndex);
        }
        const int velocity = vorel::velocityForPoint (settings, layer);
        add3 ((juce::uint8) (0x90 | ch), note, velocity, offset);
        soundingNote = note;

        // Counted from the start of this block: 100 ms at 48000 Hz is 4800 samples, so a note-on
        // at offset 100 ends at 4900. With n = 512, 4388 samples remain afterwards.
        const juce::int64 off = std::llrint ((double) settings.noteLengthMs * sampleRate / 1000.0) + offset;
        if (off < n)
        {
            add3 ((juce::uint8) (0x80 | ch), note, 0, (int) juce::jlimit<juce::int64> (offset, n - 1, off));
            soundingNote = -1;
        }
        else
            samplesToNoteOff = off - n;
        // The interval runs from the actual note-on, so a delayed note shifts the later ones
        // instead of crowding them. The block length is taken off below.
        samplesToNextTrigger = std::llrint ((double) settings.triggerIntervalMs * sampleRate / 1000.0) + offset;

        auto& e = result.events[result.eventCount++];
        e = TriggerEvent { offset, triggerIndex, layer, roundRobin, velocity, mode == testNote, mode == preRun };
        // Must advance before publishing, because publishProgress reports the note before
        // triggerIndex.
        ++triggerIndex;
        publishProgress (false);
    }

    samplesToNextTrigger -= n;

    const bool allDone = triggerIndex >= totalTriggers && soundingNote < 0;
    bool ended = false;
    // A test note ends with its note-off. The pre-run also waits out the interval after its last
    // note, and a sampling run waits until triggering is allowed again.
    if (mode == testNote)
        ended = allDone;
    else if (mode == preRun)
        ended = allDone && samplesToNextTrigger <= 0;
    else if (mode == sampling)
        ended = allDone && allowTrigger;
    if (ended)
    {
        if (mode == preRun)
            result.preRunFinished = true;
        mode = idle;
        modeSeen.store (idle);
        result.finished = true;
        // The mode is idle by now, so this clears the three mode flags and raises finished, while
        // the counters keep describing the last note.
        publishProgress (true);
    }
    return result;
}
