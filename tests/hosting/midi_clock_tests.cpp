/*
 * Checks how MIDI sampling settings are brought into range and how the render clock turns them
 * into timed notes. The settings tests pass out-of-range values through the sanitiser and the
 * velocity functions and compare the exact results. The clock tests set a sample rate, start one
 * of the modes (sampling, pre-run or test note) and then drive the clock block by block. A shared
 * helper puts the resulting messages on one absolute sample axis, so that spacing can be checked
 * across block borders. Progress and finish flags are read from the per-block results or from the
 * clock afterwards.
 */
#include "processor/MidiRenderClock.h"

#include <gtest/gtest.h>

#include <vector>

using vorel::MidiSamplingSettings;

namespace
{
// The count is passed apart from the list so that a test can make the two disagree, such as one
// note with a count of 0. midiNote keeps its default.
MidiSamplingSettings withNotes (std::initializer_list<int> notes, int count)
{
    MidiSamplingSettings s;
    int i = 0;
    for (int n : notes)
        s.midiNotes[i++] = n;
    s.midiNoteCount = count;
    return s;
}

struct Message
{
    juce::int64 sample; // absolute
    int status, data1, data2;
};

// Runs the clock for a number of blocks and collects every MIDI message at its absolute sample.
std::vector<Message> run (MidiRenderClock& clock, int blocks, int blockSize, bool allowTrigger,
                          std::vector<MidiRenderClock::BlockResult>* results = nullptr)
{
    std::vector<Message> out;
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // The buffer is reused, so it is emptied first; a message left from an earlier block would
        // be counted again at a later absolute sample.
        midi.clear();
        const auto r = clock.processBlock (blockSize, allowTrigger, midi);
        if (results != nullptr)
            results->push_back (r);
        for (const auto m : midi)
        {
            // Three bytes are read from every message, which fits note-on, note-off and controller
            // messages; a two-byte message such as a program change would not fit.
            const auto* d = m.data;
            // Samples count from the start of this call, not from the start of the clock: block 10
            // of 512 at offset 160 gives 5280. The cast comes before the product so that it is
            // computed in 64 bits.
            out.push_back ({ (juce::int64) b * blockSize + m.samplePosition, d[0], d[1], d[2] });
        }
    }
    return out;
}

// Masking off the low four bits ignores the channel, so 0x99 on channel 10 counts as a note-on
// just like 0x90.
std::vector<Message> noteOns (const std::vector<Message>& all)
{
    std::vector<Message> ons;
    for (const auto& m : all)
        if ((m.status & 0xf0) == 0x90)
            ons.push_back (m);
    return ons;
}
} // namespace

TEST (MidiSamplingSettings, SanitiserBringsEveryFieldIntoRange)
{
    {
        // 200 is held at 127, the second 40 is dropped and the rest is sorted, leaving 38, 40,
        // 127. The unused entry is zeroed and midiNote follows the first note.
        const auto s = vorel::sanitiseMidiSamplingSettings (withNotes ({ 40, 38, 40, 200 }, 4));
        EXPECT_EQ (s.midiNoteCount, 3);
        EXPECT_EQ (s.midiNotes[0], 38);
        EXPECT_EQ (s.midiNotes[1], 40);
        EXPECT_EQ (s.midiNotes[2], 127);
        EXPECT_EQ (s.midiNotes[3], 0);
        EXPECT_EQ (s.midiNote, 38);
    }
    {
        // With a count of 0 the list is ignored, and midiNote becomes the only entry.
        auto in = withNotes ({ 50 }, 0);
        in.midiNote = 61;
        const auto s = vorel::sanitiseMidiSamplingSettings (in);
        EXPECT_EQ (s.midiNoteCount, 1);
        EXPECT_EQ (s.midiNotes[0], 61);
    }
    {
        // Crossed limits are not swapped: the maximum is raised to the minimum.
        MidiSamplingSettings in;
        in.minimumVelocity = 100;
        in.maximumVelocity = 20;
        const auto s = vorel::sanitiseMidiSamplingSettings (in);
        EXPECT_EQ (s.minimumVelocity, 100);
        EXPECT_EQ (s.maximumVelocity, 100);
    }
    // The length is held to 10..5000 ms first, then the interval to at least 10 ms more than that
    // length and at most 10000. So 9000 and 100 become 5000 and 5010.
    struct TimeCase { int length, interval, wantLength, wantInterval; };
    for (const auto& c : { TimeCase { 3, 15, 10, 20 }, TimeCase { 100, 20000, 100, 10000 }, TimeCase { 9000, 100, 5000, 5010 } })
    {
        MidiSamplingSettings in;
        in.noteLengthMs = c.length;
        in.triggerIntervalMs = c.interval;
        const auto s = vorel::sanitiseMidiSamplingSettings (in);
        EXPECT_EQ (s.noteLengthMs, c.wantLength);
        EXPECT_EQ (s.triggerIntervalMs, c.wantInterval);
    }
    {
        // Five notes need at least five repetitions, so 3 becomes 5. The upper limit of 12 holds
        // even though it is no multiple of the five notes.
        auto in = withNotes ({ 30, 31, 32, 33, 34 }, 5);
        in.repetitions = 3;
        in.monitor = false;
        in.autoPreRun = false;
        in.renderMode = static_cast<vorel::InstrumentRenderMode> (7);
        in.midiChannel = 0;
        const auto s = vorel::sanitiseMidiSamplingSettings (in);
        EXPECT_EQ (s.repetitions, 5);
        EXPECT_TRUE (s.monitor);
        EXPECT_TRUE (s.autoPreRun);
        EXPECT_EQ (s.renderMode, vorel::InstrumentRenderMode::automaticOffline);
        EXPECT_EQ (s.midiChannel, 1);
        in.repetitions = 20;
        EXPECT_EQ (vorel::sanitiseMidiSamplingSettings (in).repetitions, 12);
    }
}

TEST (MidiSamplingSettings, VelocityMapsEvenAndCustom)
{
    struct Case
    {
        int minimum, maximum, layers;
        bool custom;
        std::vector<int> points, expected;
        bool customAfter;
        int minAfter, maxAfter;
    };
    // In turn: an even spread over five layers; a single layer, which takes the maximum; equal
    // custom points pushed apart by one; points stuck at 127 that cannot rise, so the map falls
    // back to the even one; and unsorted points that are clamped and sorted. A custom map that
    // survives also sets the minimum and maximum to its first and last point.
    const Case cases[] = {
        { 1, 127, 5, false, {}, { 1, 32, 64, 96, 127 }, false, 1, 127 }, // 32.5 and 95.5 round to even
        { 20, 90, 1, false, {}, { 90 }, false, 20, 90 },
        { 1, 127, 3, true, { 10, 10, 10 }, { 10, 11, 12 }, true, 10, 12 },
        { 1, 127, 3, true, { 127, 127, 127 }, { 1, 64, 127 }, false, 1, 127 },
        { 1, 127, 3, true, { 90, 5, 300 }, { 5, 90, 127 }, true, 5, 127 },
    };
    for (const auto& c : cases)
    {
        MidiSamplingSettings in;
        in.minimumVelocity = c.minimum;
        in.maximumVelocity = c.maximum;
        in.velocityLayers = c.layers;
        in.customVelocityMap = c.custom;
        for (size_t i = 0; i < c.points.size(); ++i)
            in.velocityPoints[i] = c.points[i];
        in.velocityPoints[11] = 99; // beyond the layers in use
        const auto s = vorel::sanitiseMidiSamplingSettings (in);
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (s.velocityPoints[i], c.expected[i]) << "layer " << i;
            // The raw settings go in here, so the lookup has to agree with the sanitised map
            // without being given sanitised input.
            EXPECT_EQ (vorel::velocityForPoint (in, (int) i), c.expected[i]);
        }
        EXPECT_EQ (s.velocityPoints[11], 0);
        EXPECT_EQ (s.customVelocityMap, c.customAfter);
        EXPECT_EQ (s.minimumVelocity, c.minAfter);
        EXPECT_EQ (s.maximumVelocity, c.maxAfter);
    }
    MidiSamplingSettings even;
    // Indexes outside the layers are held at the first or last layer.
    EXPECT_EQ (vorel::velocityForPoint (even, -3), 1);
    EXPECT_EQ (vorel::velocityForPoint (even, 40), 127);
    EXPECT_EQ (vorel::nearestVelocityPoint (even, 48), 32); // equal distance to 32 and 64: the lower wins
    EXPECT_EQ (vorel::nearestVelocityPoint (even, 49), 64);
    EXPECT_EQ (vorel::nearestVelocityPoint (even, 500), 127);
}

TEST (MidiRenderClock, NoteOffLandsSampleAccuratelyAcrossBlocks)
{
    MidiRenderClock clock;
    clock.setSampleRate (48000.0);
    MidiSamplingSettings s;
    s.velocityLayers = 1;
    s.repetitions = 2;
    s.noteLengthMs = 100;
    s.triggerIntervalMs = 200;
    clock.startSampling (s);

    // A first block in which no trigger is allowed (a take in progress).
    juce::MidiBuffer midi;
    // This block is not part of the axis used below, because the helper starts counting at its own
    // first block.
    auto first = clock.processBlock (100, false, midi); // no trigger allowed yet: only the all-notes-off
    EXPECT_TRUE (first.allNotesOffSent);
    EXPECT_EQ (first.eventCount, 0);

    const auto messages = run (clock, 40, 512, true);
    const auto ons = noteOns (messages);
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].sample, 0);
    // -1 means none seen yet, so only the first note-off is kept; the second note has one too.
    juce::int64 off = -1;
    for (const auto& m : messages)
        if ((m.status & 0xf0) == 0x80 && off < 0)
            off = m.sample;
    EXPECT_EQ (off - ons[0].sample, 4800);
    EXPECT_EQ (ons[1].sample - ons[0].sample, 9600); // a held-back trigger moves the schedule with it
}

TEST (MidiRenderClock, TriggersInsideABlockAndReleasesNineBlocksLater)
{
    MidiRenderClock clock;
    clock.setSampleRate (48000.0);
    MidiSamplingSettings s;
    s.velocityLayers = 1;
    s.repetitions = 2;
    s.noteLengthMs = 100;
    s.triggerIntervalMs = 110; // 5280 samples: the second note lands at offset 160 of block 10
    clock.startSampling (s);

    std::vector<MidiRenderClock::BlockResult> results;
    const auto messages = run (clock, 30, 512, true, &results);
    // The assertion has to come before the event is read: 5280 = 10 x 512 + 160.
    ASSERT_EQ (results[10].eventCount, 1);
    EXPECT_EQ (results[10].events[0].sampleOffset, 160);
    EXPECT_EQ (results[10].events[0].roundRobin, 1);
    std::vector<juce::int64> offs;
    for (const auto& m : messages)
        if ((m.status & 0xf0) == 0x80)
            offs.push_back (m.sample);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0], 4800);
    EXPECT_EQ (offs[1], 5280 + 4800); // block 19, offset 352
    EXPECT_EQ (offs[1] / 512, 19);
    EXPECT_EQ (offs[1] % 512, 352);
}

TEST (MidiRenderClock, TestNotePlaysTheTopLayerAndEndsAtItsNoteOff)
{
    MidiRenderClock clock;
    clock.setSampleRate (48000.0);
    MidiSamplingSettings s;
    s.midiNote = 42;
    s.midiNotes[0] = 42;
    s.minimumVelocity = 10;
    s.maximumVelocity = 90;
    clock.startTestNote (s);
    std::vector<MidiRenderClock::BlockResult> results;
    // Triggers are not allowed here, yet the note must sound: a test note does not wait for
    // permission as sampling does.
    const auto messages = run (clock, 20, 512, false, &results);
    const auto ons = noteOns (messages);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].data1, 42);
    EXPECT_EQ (ons[0].data2, 90);
    ASSERT_EQ (results[0].eventCount, 1);
    EXPECT_TRUE (results[0].events[0].testNote);
    int finished = -1;
    // The last block with the flag wins, so a finish reported again after block 9 would fail the
    // test as well.
    for (size_t b = 0; b < results.size(); ++b)
        if (results[b].finished)
            finished = (int) b;
    EXPECT_EQ (finished, 4800 / 512); // the block that holds the note-off
    EXPECT_EQ (clock.getMode(), MidiRenderClock::idle);
}

TEST (MidiRenderClock, SamplingPlaysLayerByLayerWithAlternatingNotes)
{
    MidiRenderClock clock;
    // At this rate the interval is 200 samples, longer than a block of 64, which is why no block
    // may hold more than one trigger.
    clock.setSampleRate (10000.0);
    auto s = withNotes ({ 36, 38 }, 2);
    s.velocityLayers = 3;
    s.repetitions = 2;
    s.noteLengthMs = 10;
    s.triggerIntervalMs = 20;
    clock.startSampling (s);
    std::vector<MidiRenderClock::BlockResult> results;
    const auto ons = noteOns (run (clock, 40, 64, true, &results));
    ASSERT_EQ (ons.size(), 6u);
    // The note follows the round robin, 36 for the first and 38 for the second, and the velocity
    // changes only after both have played.
    const int expectedNotes[] = { 36, 38, 36, 38, 36, 38 };
    const int expectedVelocities[] = { 1, 1, 64, 64, 127, 127 };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ (ons[i].data1, expectedNotes[i]);
        EXPECT_EQ (ons[i].data2, expectedVelocities[i]);
    }
    std::vector<std::pair<int, int>> layerAndRobin;
    int finishedAt = -1;
    for (size_t b = 0; b < results.size(); ++b)
    {
        for (int e = 0; e < results[b].eventCount; ++e)
            layerAndRobin.emplace_back (results[b].events[e].layer, results[b].events[e].roundRobin);
        if (results[b].finished && finishedAt < 0)
            finishedAt = (int) b;
        EXPECT_LE (results[b].eventCount, 1);
    }
    const std::vector<std::pair<int, int>> expected { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 2, 0 }, { 2, 1 } };
    EXPECT_EQ (layerAndRobin, expected);
    EXPECT_GE (finishedAt, 0);
    // After the end the index counts all six triggers, while layer, round robin and velocity stay
    // at those of the last note.
    const auto p = clock.getProgress();
    EXPECT_TRUE (p.finished);
    EXPECT_EQ (p.triggerIndex, 6);
    EXPECT_EQ (p.layer, 2);
    EXPECT_EQ (p.roundRobin, 1);
    EXPECT_EQ (p.velocity, 127);
}

TEST (MidiRenderClock, SamplingWaitsForPermissionAndStopSilencesAtOnce)
{
    MidiRenderClock clock;
    clock.setSampleRate (48000.0);
    MidiSamplingSettings s;
    s.midiChannel = 10;
    // One second is 48000 samples, so the note is still held when the clock is stopped a block
    // later.
    s.noteLengthMs = 1000;
    clock.startSampling (s);
    EXPECT_TRUE (noteOns (run (clock, 10, 512, false)).empty()); // a take in progress holds triggers back
    const auto started = run (clock, 1, 512, true);
    ASSERT_EQ (noteOns (started).size(), 1u);
    EXPECT_EQ (started.back().status, 0x99); // channel 10

    clock.stop();
    juce::MidiBuffer midi;
    // The stop shows up in the next block: even with triggers allowed, it brings no new note.
    const auto r = clock.processBlock (512, true, midi);
    EXPECT_TRUE (r.allNotesOffSent);
    std::vector<std::array<int, 3>> seen;
    for (const auto m : midi)
    {
        EXPECT_EQ (m.samplePosition, 0);
        seen.push_back ({ m.data[0], m.data[1], m.data[2] });
    }
    // The order matters: first the note-off for the held note, then controller 123 (all notes off)
    // and controller 120 (all sound off), all on channel 10.
    const std::vector<std::array<int, 3>> expected { { 0x89, 36, 0 }, { 0xb9, 123, 0 }, { 0xb9, 120, 0 } };
    EXPECT_EQ (seen, expected);
    EXPECT_FALSE (clock.getProgress().sampling);

    // A block of no samples changes nothing.
    midi.clear();
    const auto none = clock.processBlock (0, true, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_FALSE (none.allNotesOffSent);
}

TEST (MidiRenderClock, PreRunPlaysThreeTopLayerNotesAndFinishesAnIntervalLater)
{
    MidiRenderClock clock;
    // One sample is one millisecond here, so a block of 10 covers 10 ms and the notes fall at 0,
    // 100 and 200.
    clock.setSampleRate (1000.0);
    auto s = withNotes ({ 40, 41 }, 2);
    s.noteLengthMs = 10;
    s.triggerIntervalMs = 100;
    clock.startPreRun (s);
    std::vector<MidiRenderClock::BlockResult> results;
    const auto messages = run (clock, 40, 10, false, &results);
    const auto ons = noteOns (messages);
    ASSERT_EQ (ons.size(), 3u);
    // Three notes are played from a list of two, so the third wraps round to the first.
    EXPECT_EQ (ons[0].data1, 40);
    EXPECT_EQ (ons[1].data1, 41);
    EXPECT_EQ (ons[2].data1, 40);
    for (const auto& on : ons)
        EXPECT_EQ (on.data2, 127);
    int finishedBlock = -1;
    for (size_t b = 0; b < results.size(); ++b)
    {
        for (int e = 0; e < results[b].eventCount; ++e)
            EXPECT_TRUE (results[b].events[e].preRun);
        // The pre-run flag and the general finish flag must come in the same block.
        if (results[b].preRunFinished)
        {
            EXPECT_TRUE (results[b].finished);
            finishedBlock = (int) b;
            break;
        }
    }
    // Third note at 200 ms; the run ends once its interval has passed (block 29 covers 290..299).
    EXPECT_EQ (finishedBlock, 29);
}
