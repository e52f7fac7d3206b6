// Key detection: which keys of the hosted instrument sound on a channel, and the lowest velocity
// that sounds on each. Runs offline on the background task while it holds the instrument.
#include "session/Session.h"

#include <cmath>
#include <stdexcept>
#include <thread>

namespace
{
// Asks for the message manager without creating one, so the check itself has no side effect. With
// no manager the answer is false, and startKeyDetection then refuses to start.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Level statistics gathered over consecutive blocks, so a settle block, the baseline and a whole
// probe can be compared with each other.
struct NoiseStats
{
    float peak = 0.0f;
    double sumSquares = 0.0;
    juce::int64 samples = 0;

    void add (const juce::AudioBuffer<float>& buffer, int n)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            peak = juce::jmax (peak, buffer.getMagnitude (c, 0, n));
            const double rms = buffer.getRMSLevel (c, 0, n);
            // Weighting the squared RMS by n lets blocks of different lengths add up correctly,
            // such as the shorter last block of a probe.
            sumSquares += rms * rms * n;
        }
        // Counted once per block, not per channel, so rms() reflects the summed power of the
        // channels: two channels at 0.1 each give about 0.141. Noise and probe are measured the
        // same way, so their ratios hold.
        samples += n;
    }

    double rms() const { return samples > 0 ? std::sqrt (sumSquares / (double) samples) : 0.0; }
};

// At or below -100 dB the gain is exactly 0. The -104 and -112 passed in by the probes therefore
// add no absolute floor, and the measured noise alone sets the thresholds.
double floorGain (double db) { return db <= -100.0 ? 0.0 : std::pow (10.0, db / 20.0); }

// Must stay ascending and end at 127: velocityFloor takes the step before the first audible one as
// its lower bound.
constexpr int ladder[] = { 1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 127 };
} // namespace

// The run's working state on the task thread.
struct vorel::InstrumentControl::KeyProbeState
{
    // runKeyDetection fills this aggregate by position, so the order of the fields matters.
    vorel::Session& p;
    int channel;
    int block;
    double rate;
    juce::AudioBuffer<float> render;
    juce::MidiBuffer midi;
    // Noise of the instrument at rest, collected before the first key. Each probe compares against
    // the louder of this and its own settle block.
    NoiseStats baseline;
    // Once set it stays set, which makes stopped() end every later loop of the run.
    juce::String error;

    bool cancelled() const { return p.getInstrumentControl().cancelRequested.load(); }
    bool stopped() const { return cancelled() || error.isNotEmpty(); }

    // Renders one block with the queued MIDI and then empties the queue, so no event is played
    // twice. A null stats renders without measuring.
    bool renderProbeBlock (int n, NoiseStats* stats)
    {
        if (! p.virtualInstrumentHost.renderBlock (render, n, midi, true))
        {
            error = "The instrument stopped producing output during key detection";
            return false;
        }
        if (stats != nullptr)
            stats->add (render, n);
        midi.clear();
        return true;
    }

    // Brings the instrument back to rest so that one key's tail does not count for the next.
    // Controllers 123 (all notes off) and 120 (all sound off) go into a first block that is not
    // measured; only the second block, without MIDI, feeds stats.
    bool resetAndSettle (NoiseStats* stats)
    {
        if (const auto reset = p.virtualInstrumentHost.resetInstrument(); reset.failed())
        {
            error = reset.getErrorMessage();
            return false;
        }
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 123, 0), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, 120, 0), 0);
        if (! renderProbeBlock (block, nullptr))
            return false;
        midi.clear();
        return renderProbeBlock (block, stats);
    }

    // Plays a key up to twice in one probe and tells whether it rose above the noise. A velocity2
    // of 0 leaves out the second hit. After a cancel or an error the result means nothing, so
    // callers must check stopped() before using it.
    bool probeNote (int key, int durationMs, int velocity1, int velocity2, double peakFactor, double rmsFactor, double floorDb)
    {
        NoiseStats local;
        if (! resetAndSettle (&local))
            return false;
        // At least one full block long. For example, 420 ms at 48000 Hz is 20160 samples: first
        // note off at 5040, second note on at 9072, second note off at 14112.
        const int length = juce::jmax (block, (int) std::lround (durationMs * juce::jmax (rate, 1.0) / 1000.0));
        const int off1 = juce::jmin (length - 1, (int) std::lround (0.25 * length));
        const int on2 = juce::jmin (length - 1, (int) std::lround (0.45 * length));
        const int off2 = juce::jmin (length - 1, (int) std::lround (0.7 * length));
        const int note = key & 0x7f;

        NoiseStats probe;
        for (int pos = 0; pos < length && ! cancelled();)
        {
            const int n = juce::jmin (block, length - pos);
            midi.clear();
            // An event belongs to the block that contains its position, and its offset is taken
            // from that block's start. With blocks of 512, the note off at 5040 falls in the block
            // starting at 4608, at offset 432.
            const auto inBlock = [pos, n] (int at) { return at >= pos && at < pos + n; };
            if (pos == 0)
                midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) juce::jlimit (1, 127, velocity1)), 0);
            if (inBlock (off1))
                midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), off1 - pos);
            if (velocity2 > 0)
            {
                if (inBlock (on2))
                    midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) juce::jmin (127, velocity2)), on2 - pos);
                if (inBlock (off2))
                    midi.addEvent (juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0), off2 - pos);
            }
            if (! renderProbeBlock (n, &probe))
                return false;
            pos += n;
        }

        const double peakThreshold = juce::jmax ((double) juce::jmax (local.peak, baseline.peak) * peakFactor, floorGain (floorDb));
        const double rmsThreshold = juce::jmax (juce::jmax (local.rms(), baseline.rms()) * rmsFactor, floorGain (floorDb - 8.0));
        // The peak must pass in any case; the RMS test may be replaced by a peak above three times
        // the threshold, which keeps short sounds with little energy. With a noise peak of 0.001
        // and a factor of 2.2 the threshold is 0.0022, and a peak above 0.0066 is enough by
        // itself. Both comparisons are strict, so pure silence never counts as sound.
        return probe.peak > peakThreshold && (probe.rms() > rmsThreshold || probe.peak > 3.0 * peakThreshold);
    }

    // One sweep from key 127 down to 0. The full pass starts the results afresh; with onlySilent
    // just the keys in state 1 are tried again, and audible keeps counting from the earlier pass.
    void runKeyPass (int durationMs, bool onlySilent, double peakFactor, double rmsFactor, double floorDb, int& audible)
    {
        {
            const std::lock_guard<std::mutex> g (p.getInstrumentControl().keyDetectionMutex);
            auto& k = p.getInstrumentControl().keyDetection;
            int count = 0;
            if (! onlySilent)
            {
                audible = 0;
                k.audibleCount = 0;
                // Key states: 0 is not probed yet, 1 is silent, 2 is audible.
                k.keyStates.fill (0);
                count = 128;
            }
            else
                for (auto st : k.keyStates)
                    count += st == 1 ? 1 : 0;
            k.progress = 0;
            k.total = count;
            k.currentKey = -1;
        }
        for (int key = 127; key >= 0; --key)
        {
            if (stopped())
                return;
            {
                // The lock is held only for these short accesses, never while rendering, so
                // getKeyDetectionSnapshot does not wait for a probe.
                const std::lock_guard<std::mutex> g (p.getInstrumentControl().keyDetectionMutex);
                if (onlySilent && p.getInstrumentControl().keyDetection.keyStates[(size_t) key] != 1)
                    continue;
                p.getInstrumentControl().keyDetection.currentKey = key;
            }
            const bool sounds = probeNote (key, durationMs, 127, 64, peakFactor, rmsFactor, floorDb);
            // Checked again because a cancelled probe returns a verdict on partial audio, which
            // must not be stored.
            if (stopped())
                return;
            if (sounds)
                ++audible;
            {
                const std::lock_guard<std::mutex> g (p.getInstrumentControl().keyDetectionMutex);
                p.getInstrumentControl().keyDetection.keyStates[(size_t) key] = (juce::uint8) (sounds ? 2 : 1);
                p.getInstrumentControl().keyDetection.progress += 1;
                p.getInstrumentControl().keyDetection.audibleCount = audible;
            }
            std::this_thread::yield();
        }
    }

    // The lowest audible velocity: a ladder up to the first audible step, then a binary search
    // above the last silent one. -1 when cancelled or failed.
    int velocityFloor (int key)
    {
        // The highest velocity known to be silent; 0 stands for none tried yet.
        int lo = 0;
        for (int hi : ladder)
        {
            const bool sounds = probeNote (key, 620, hi, hi, 1.25, 1.15, -112.0);
            if (stopped())
                return -1;
            if (! sounds)
            {
                lo = hi;
                continue;
            }
            // Everything from lo to hi is still open and hi is known to sound. If 16 is silent and
            // 24 sounds, the search covers 17 to 24: 20 sounds, 18 is silent, 19 sounds, so the
            // result is 19. This relies on a key that sounds at one velocity also sounding at
            // every higher one.
            lo += 1;
            while (lo < hi)
            {
                const int mid = lo + (hi - lo) / 2;
                const bool midSounds = probeNote (key, 620, mid, mid, 1.25, 1.15, -112.0);
                if (stopped())
                    return -1;
                if (midSounds)
                    hi = mid;
                else
                    lo = mid + 1;
            }
            return hi;
        }
        // No step sounded, although the key passed runKeyPass, so the highest velocity is
        // reported.
        return 127;
    }
};

void vorel::InstrumentControl::resetKeyDetection()
{
    const std::lock_guard<std::mutex> g (keyDetectionMutex);
    keyDetection = KeyDetectionSnapshot();
}

KeyDetectionSnapshot vorel::InstrumentControl::getKeyDetectionSnapshot() const
{
    const std::lock_guard<std::mutex> g (keyDetectionMutex);
    return keyDetection;
}

// Only raises the flag; the task notices it between blocks and clears the results itself. The
// running check matters because an offline render reads the same flag and would be cancelled too.
bool vorel::InstrumentControl::cancelKeyDetection()
{
    if (! keyDetectionRunning.load())
        return false;
    cancelRequested.store (true);
    return true;
}

// A failed precondition returns before anything is touched, so an earlier snapshot survives. After
// that the snapshot is reset, the instrument state is saved, offline mode is entered and the task
// is launched, in this order.
juce::Result vorel::InstrumentControl::startKeyDetection (int midiChannel)
{
    const Session::Operation operation (session);
    juce::String error;
    if (! session.isStandalone())
        error = "Virtual Instrument hosting is available in Standalone only";
    else if (! session.engine.isPrepared())
        error = "Audio device is unavailable";
    else if (! virtualInstrumentHost.isLoaded())
        error = "Load a VST3 instrument first";
    else if (! onMessageThread())
        error = "Key detection must be started from the application thread";
    else
    {
        stopVirtualInstrument();
        // The previous task must be over before the flags below are reset, since it writes some of
        // them at its end.
        waitForVirtualInstrumentTask();
        const int channel = juce::jlimit (1, 16, midiChannel);
        {
            const std::lock_guard<std::mutex> g (keyDetectionMutex);
            keyDetection = KeyDetectionSnapshot();
            keyDetection.running = true;
            keyDetection.channel = channel;
        }
        keyDetectionRunning.store (true);
        restoreStatePending.store (false);
        // A cancel left over from an earlier run would end this one at its first check.
        cancelRequested.store (false);
        taskDone.store (false);
        instrument.busy.store (true);
        instrument.clock.stop();

        savedInstrumentState.reset();
        // Taken before the probes reset the instrument. A failed save does not stop the detection;
        // it leaves the block empty and instrumentStateSaved false.
        if (auto saved = virtualInstrumentHost.saveInstrumentState(); saved.wasOk())
            savedInstrumentState = std::move (saved).value();
        instrumentStateSaved.store (savedInstrumentState.getSize() > 0);

        bool ok = false;
        try
        {
            const auto began = virtualInstrumentHost.beginOffline();
            ok = began.wasOk();
            error = began.getErrorMessage();
        }
        catch (...)
        {
            error = "The instrument rejected offline key detection";
            ok = false;
        }
        // Undoes the preparation when offline mode was not entered. It captures error by
        // reference, so it publishes the text set by then.
        const auto failStart = [this, &error] {
            instrument.busy.store (false);
            keyDetectionRunning.store (false);
            savedInstrumentState.reset();
            instrumentStateSaved.store (false);
            const std::lock_guard<std::mutex> g (keyDetectionMutex);
            keyDetection.running = false;
            keyDetection.message = error;
        };
        if (! ok)
        {
            failStart();
            return juce::Result::fail (error);
        }
        offlineModeEntered.store (true);
        try
        {
            // The guard lies inside the try, so taskMutex is already released when the catch block
            // calls finishVirtualInstrumentTask.
            const std::lock_guard<std::mutex> g (taskMutex);
            virtualTask = std::async (std::launch::async, [this, channel] { runKeyDetection (channel); });
        }
        catch (...)
        {
            error = "Could not start offline key detection";
            {
                const std::lock_guard<std::mutex> g (keyDetectionMutex);
                keyDetection.running = false;
                keyDetection.message = error;
            }
            keyDetectionRunning.store (false);
            // Offline mode has been entered by now, so this path ends through the normal finish
            // instead of failStart.
            finishVirtualInstrumentTask();
            savedInstrumentState.reset();
            instrumentStateSaved.store (false);
            return juce::Result::fail (error);
        }
        return juce::Result::ok();
    }
    return juce::Result::fail (error);
}

// Task body: measures the noise, sweeps all keys, retries the silent ones, then finds the velocity
// floor of each audible key. Errors and exceptions end up in the snapshot's message and do not
// leave the task.
void vorel::InstrumentControl::runKeyDetection (int channel)
{
    // Held for the whole run, as runOfflineRender does, so the two cannot use the instrument at
    // once.
    const std::lock_guard<std::mutex> job (instrument.mutex);
    KeyProbeState run { session, channel, session.engine.getMaximumBlockSize(),
                        session.engine.getSampleRate(), {}, {}, {}, {} };
    run.render.setSize (kInstrumentRenderChannels, run.block);
    run.midi.ensureSize (1024);
    int audible = 0;

    try
    {
        for (int i = 0; i < 4 && ! run.cancelled(); ++i)
            if (! run.resetAndSettle (&run.baseline))
                break;
        if (! run.stopped())
            run.runKeyPass (420, false, 2.2, 1.6, -104.0, audible);
        if (! run.stopped())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            // The retry gives silent keys more time and lower thresholds: a noise peak of 0.001
            // needs more than 0.0013 here, against 0.0022 in the first pass.
            run.runKeyPass (900, true, 1.3, 1.18, -112.0, audible);
        }
        if (! run.stopped())
        {
            std::vector<int> keys;
            {
                // The keys are copied out so that the long velocity search runs without the lock.
                // Progress restarts and now counts audible keys.
                const std::lock_guard<std::mutex> g (keyDetectionMutex);
                for (int key = 127; key >= 0; --key)
                    if (keyDetection.keyStates[(size_t) key] == 2)
                        keys.push_back (key);
                keyDetection.velocityPhase = true;
                keyDetection.progress = 0;
                keyDetection.total = (int) keys.size();
                keyDetection.currentKey = -1;
                keyDetection.velocityFloors.fill (0);
            }
            for (int key : keys)
            {
                if (run.stopped())
                    break;
                {
                    const std::lock_guard<std::mutex> g (keyDetectionMutex);
                    keyDetection.currentKey = key;
                }
                const int floor = run.velocityFloor (key);
                if (floor < 0 || run.stopped())
                    break;
                {
                    const std::lock_guard<std::mutex> g (keyDetectionMutex);
                    keyDetection.velocityFloors[(size_t) key] = floor;
                    keyDetection.progress += 1;
                }
                std::this_thread::yield();
            }
            const std::lock_guard<std::mutex> g (keyDetectionMutex);
            keyDetection.velocityPhase = false;
        }
        // Also done after a cancel, which may have stopped a probe between note on and note off.
        // It is skipped after an error, and a failure here still marks the run as incomplete.
        if (run.error.isEmpty())
            run.resetAndSettle (nullptr);
    }
    catch (const std::exception& e)
    {
        run.error = "Key detection failed: " + juce::String (e.what());
    }
    catch (...)
    {
        run.error = "Key detection failed inside the instrument";
    }

    {
        const std::lock_guard<std::mutex> g (keyDetectionMutex);
        auto& k = keyDetection;
        const bool cancelled = run.cancelled();
        k.currentKey = -1;
        k.velocityPhase = false;
        k.complete = ! cancelled && run.error.isEmpty();
        // A cancel discards all results, whereas an error keeps the keys found so far and adds its
        // message.
        if (cancelled)
        {
            k.keyStates.fill (0);
            k.progress = 0;
            k.audibleCount = 0;
            k.velocityFloors.fill (0);
            k.message.clear();
        }
        else
        {
            k.audibleCount = audible;
            if (run.error.isEmpty())
            {
                k.total = 128;
                k.progress = 128;
            }
            k.message = run.error;
        }
    }
    // Set before taskDone, so whoever sees the task as done also sees the pending restore and the
    // final snapshot.
    restoreStatePending.store (true);
    taskDone.store (true);
}
