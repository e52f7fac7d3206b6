#pragma once

#include "processor/MidiSamplingSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace vorel
{
// Velocity (1..127) of a layer; sanitises a copy first.
int velocityForPoint (const MidiSamplingSettings& settings, int layer);
// Note (0..127) played by a round robin: the notes take turns.
int noteForRepetition (const MidiSamplingSettings& sanitised, int roundRobin);
// The velocity point nearest to a velocity; the lower point wins a tie.
int nearestVelocityPoint (const MidiSamplingSettings& settings, int velocity);
} // namespace vorel

// Turns sampling settings into sample-accurate note-ons and note-offs, block by block, for a
// sampling run, an audition note or the three-note pre-run.
class MidiRenderClock
{
public:
    enum Mode
    {
        idle = 0,
        sampling = 1,
        testNote = 2,
        preRun = 3
    };

    struct Progress
    {
        bool sampling = false, testNote = false, preRun = false, finished = false;
        int triggerIndex = 0, totalTriggers = 0, velocity = 0, layer = 0, roundRobin = 0;
    };

    struct TriggerEvent
    {
        int sampleOffset = 0;
        int triggerIndex = 0;
        int layer = 0;
        int roundRobin = 0;
        int velocity = 1;
        bool testNote = false;
        bool preRun = false;
    };

    struct BlockResult
    {
        TriggerEvent events[2];
        int eventCount = 0;
        bool allNotesOffSent = false;
        bool finished = false;
        bool preRunFinished = false;
    };

    void setSampleRate (double rate);
    void startSampling (const vorel::MidiSamplingSettings& settings);
    // As startSampling, without waiting: false when the clock's lock is busy (the audio thread).
    bool tryStartSampling (const vorel::MidiSamplingSettings& settings);
    void startTestNote (const vorel::MidiSamplingSettings& settings);
    void startPreRun (const vorel::MidiSamplingSettings& settings);
    void stop();

    // Audio thread or offline task: only tries the lock; a busy lock gives an empty report.
    BlockResult processBlock (int numSamples, bool allowTrigger, juce::MidiBuffer& midi);

    Progress getProgress() const noexcept;
    int getMode() const noexcept { return modeSeen.load (std::memory_order_relaxed); }

private:
    void start (const vorel::MidiSamplingSettings& settings, Mode newMode, int triggers);
    void startLocked (const vorel::MidiSamplingSettings& settings, Mode newMode, int triggers); // under the lock
    void publishProgress (bool finished);
    int channelNibble() const noexcept;

    juce::SpinLock lock;
    vorel::MidiSamplingSettings settings;
    Mode mode = idle;
    double sampleRate = 44100.0;
    int triggerIndex = 0;
    int totalTriggers = 0;
    juce::int64 samplesToNextTrigger = 0;
    juce::int64 samplesToNoteOff = 0;
    int soundingNote = -1;
    bool allNotesOffPending = false;

    // Read by the status query without the lock; each field is atomic so a read is never torn.
    struct AtomicProgress
    {
        std::atomic<bool> sampling { false }, testNote { false }, preRun { false }, finished { false };
        std::atomic<int> triggerIndex { 0 }, totalTriggers { 0 }, velocity { 0 }, layer { 0 }, roundRobin { 0 };
    } progress;
    std::atomic<int> modeSeen { idle };
};
