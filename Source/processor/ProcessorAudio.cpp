// The audio side: prepareToPlay, releaseResources, processBlock and input monitoring.
#include "processor/VorelAudioProcessor.h"

#include <cmath>
#include <thread>

namespace
{
// Publishes the calling thread's id for as long as the object lives. resetCaptureState and
// requestAudioReset compare it with their own thread, so a reset raised inside the block runs
// directly instead of trying captureStateMutex again on the thread that holds it. The default id
// stored at the end matches no running thread.
struct ScopedCaptureOwner
{
    explicit ScopedCaptureOwner (std::atomic<std::thread::id>& o) : owner (o) { owner.store (std::this_thread::get_id()); }
    ~ScopedCaptureOwner() { owner.store (std::thread::id()); }
    std::atomic<std::thread::id>& owner;
};

// In the default rounding mode a tie goes to the even neighbour: 5 ms at 44100 Hz is 220.5 samples
// and becomes 220.
int nearestInt (double value) noexcept { return (int) std::nearbyint (value); }

// Converts a linear peak to decibels with a floor of -100: 1.0 gives 0 dB, 0.5 about -6 dB. The
// threshold keeps zero, and a NaN, away from the logarithm.
float levelDbOf (float peak) noexcept
{
    return peak > 1e-9f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f;
}
} // namespace

// Lock-free running maximum. A failed exchange reloads current, so the loop ends either when value
// is stored or when another thread has already stored something at least as high.
void VorelAudioProcessor::raiseMeter (std::atomic<float>& meter, float value) noexcept
{
    // Written as a negated comparison so that a NaN is rejected along with zero and negative
    // values.
    if (! (value > 0.0f))
        return;
    float current = meter.load (std::memory_order_relaxed);
    while (value > current && ! meter.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

bool VorelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const int outputs = layouts.getMainOutputChannels();
    const int inputs = layouts.getMainInputChannels();
    return outputs >= 0 && outputs <= 2 && inputs >= 1 && inputs <= kMaxInputChannels;
}

// Rebuilds everything that depends on the sample rate or block size, then puts the recorder into
// its idle state. The lengths are computed first because the pool and the pre-roll ring are sized
// from them.
void VorelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    captureSampleRate.store (rate);
    preparePreviewRate (rate);
    stopAllPreviews();

    // Monitoring starts silent and fades in over 5 ms once monitorInputs sets a target of 1.
    monitorGain.reset (rate, 0.005);
    monitorGain.setCurrentAndTargetValue (0.0f);

    captureChannelCount = juce::jmax (1, (int) buildLiveCaptureRouting().totalChannels);

    // At 48000 Hz this gives takes of at most 240000 samples, a pre-roll of 2400 and a minimum
    // take length of 1440.
    maxTakeSamples = nearestInt (rate * 5.0);
    preRollSamples = juce::jmax (1, nearestInt (rate * 50.0 / 1000.0));
    minTakeSamples = juce::jmax (1, nearestInt (rate * 0.03));
    // One-pole coefficient with a time constant of 18 ms. At 48000 Hz that is 864 samples, so the
    // coefficient is exp(-1/864), about 0.9988.
    snrSmoothingCoefficient = std::exp (-1.0f / ((float) rate * 0.018f));
    levelHistoryStep.store (juce::jmax (1, nearestInt (rate * 0.005)));
    levelHistoryCountdown.store (levelHistoryStep.load());
    playbackMeterLengthSamples.store (juce::jmax (1, nearestInt (rate * 0.18)));
    previewFadeInSamples.store (juce::jmax (1, nearestInt (rate * 0.005)));
    noiseLearnLengthSamples.store (juce::jmax (1, nearestInt (rate * 5.0)));
    noiseLearnWindowLength.store (juce::jmax (1, nearestInt (rate * 0.05)));

    // Every finished take is committed before the pool is prepared again; slots grow to the longest
    // take at the highest rate so far and are zeroed here, off the audio thread.
    settleTakeCommits();
    takePool.prepare (kMaxCaptureChannels, maxTakeSamples);
    // Any slot held before the pool was prepared is forgotten, so the next startTake acquires a
    // fresh one.
    takeSlot = -1;
    triggerWaitFrames = -1;
    // The ring is reallocated only when its size changes; a ring that is kept gets emptied at the
    // end of this method.
    if (preRollBuffer.getNumChannels() != kMaxCaptureChannels || preRollBuffer.getNumSamples() != preRollSamples)
    {
        preRollBuffer.setSize (kMaxCaptureChannels, preRollSamples);
        preRollBuffer.clear();
    }
    preRollWritePosition = 0;

    // processBlock renders the instrument only when this buffer holds the whole block, so its
    // length sets the longest block the instrument path accepts.
    instrumentRenderBuffer.setSize (kInstrumentRenderChannels, juce::jmax (1, maximumExpectedSamplesPerBlock));
    instrumentRenderBuffer.clear();
    instrumentMidi.ensureSize (4096);

    prepareInstrumentClock (rate);
    virtualInstrumentHost.prepareToPlay (rate, juce::jmax (1, maximumExpectedSamplesPerBlock));
    // Set only after the clock and the host are prepared, because processBlock takes this flag as
    // permission to render the instrument.
    audioPrepared.store (true);

    capturing = false;
    takeInProgress.store (false);
    rearmed.store (false);
    pauseRequested.store (false);
    takeLength = 0;
    releaseRemaining = 0;
    releaseStarted = false;
    takeStartIndex = 0;
    smoothedSignalToNoise = 0.0f;
    belowThresholdRun = 0;

    // A running playback meter keeps its level history; performCaptureReset follows the same rule.
    if (playbackMeterCountdown.load() <= 0)
        resetLevelHistory();

    if (! preRollBuffer.hasBeenCleared())
        preRollBuffer.clear();
}

// The instrument is stopped and its task waited for before the host gives up its resources, and
// audioPrepared drops first so that later blocks stay out of the instrument path.
void VorelAudioProcessor::releaseResources()
{
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    audioPrepared.store (false);
    virtualInstrumentHost.releaseResources();
    resetCaptureState();
}

// Tracks which MIDI notes are down, one flag per note number, without regard to channel.
void VorelAudioProcessor::readHeldNotes (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        // Passing false here and true to isNoteOff makes a note-on with velocity 0 count as a
        // release, as MIDI defines it. Controllers 123 (all notes off) and 120 (all sound off)
        // release every note.
        if (message.isNoteOn (false))
            heldNotes[(size_t) message.getNoteNumber()].store (1, std::memory_order_relaxed);
        else if (message.isNoteOff (true))
            heldNotes[(size_t) message.getNoteNumber()].store (0, std::memory_order_relaxed);
        else if (message.isController()
                 && (message.getControllerNumber() == 123 || message.getControllerNumber() == 120))
            for (auto& note : heldNotes)
                note.store (0, std::memory_order_relaxed);
    }
}

// Stores the level of the current block outright, unlike the raiseMeter meters, which hold their
// maximum. An input with no usable device channel reads -100 dB.
void VorelAudioProcessor::meterInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int n = buffer.getNumSamples();
    const bool clear = buffer.hasBeenCleared();
    for (int i = 0; i < kMaxInputChannels; ++i)
    {
        const int d = inputMap[(size_t) i].load (std::memory_order_relaxed);
        float peak = 0.0f;
        if (d >= 0 && d < inputs && n > 0 && ! clear)
            peak = buffer.getMagnitude (d, 0, n);
        inputLevelsDb[(size_t) i].store (levelDbOf (peak), std::memory_order_relaxed);
    }
}

// Feeds the slot meters from the live inputs while nothing is armed; captureLiveBlock raises the
// same meters itself when recording is armed.
void VorelAudioProcessor::meterIdleInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.hasBeenCleared())
        return;

    // The overall level starts from every device input, so a signal shows even on a channel that
    // no slot uses.
    float overall = 0.0f;
    for (int c = 0; c < inputs; ++c)
        overall = juce::jmax (overall, buffer.getMagnitude (c, 0, n));

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto audio = slotAudioState (slot);
        if (! audio.enabled || audio.inputChannel < 0)
            continue;
        float peak = 0.0f;
        for (int j = 0; j < (audio.stereo ? 2 : 1); ++j)
        {
            const int d = deviceChannelFor (audio.inputChannel + j, inputs);
            if (d >= 0)
                peak = juce::jmax (peak, buffer.getMagnitude (d, 0, n));
        }
        raiseMeter (slotPeaks[(size_t) slot], peak);
        raiseMeter (slotHeldPeaks[(size_t) slot], peak);
        raiseMeter (overlaySlotPeaks[(size_t) slot], peak);
        overall = juce::jmax (overall, peak);
    }
    raiseMeter (overallPeak, overall);
}

// Translates a logical input into a device channel through inputMap. The result is -1 when either
// side is out of range: an input mapped to device channel 5 gives -1 on a device with 4 inputs.
// Callers treat -1 as silence or skip the channel.
int VorelAudioProcessor::deviceChannelFor (int slotChannel, int inputs) const noexcept
{
    if (slotChannel < 0 || slotChannel >= kMaxInputChannels)
        return -1;
    const int d = inputMap[(size_t) slotChannel].load (std::memory_order_relaxed);
    return (d >= 0 && d < inputs) ? d : -1;
}

// Runs the block in a fixed order: metering and capture read the inputs first, then monitorInputs
// overwrites the same buffer with the monitor mix, and instrument and preview audio are added on
// top. Both mutexes are only tried, so a busy lock costs a skipped step and not a wait.
void VorelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    readHeldNotes (midi);
    applyPreviewCommands();

    const int inputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    const int outputs = getTotalNumOutputChannels();
    const int numSamples = buffer.getNumSamples();

    meterInputs (buffer, inputs);

    // Output channels without a matching input may arrive holding leftover data, so they are
    // silenced before anything reads or mixes them.
    for (int c = inputs; c < juce::jmin (outputs, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    const bool instrumentMode = sourceMode.load (std::memory_order_relaxed) == 2 && isStandalone();
    // Declared at function level so that the lock, once taken, is held until the rendered audio
    // has been mixed into the output.
    std::unique_lock<std::mutex> instrumentLock (instrumentMutex, std::defer_lock);
    if (instrumentMode && ! instrumentBusy.load (std::memory_order_relaxed))
        instrumentLock.try_lock();

    bool instrumentPathRan = false;
    bool rendered = false;

    // The capture engine's state belongs to whoever holds this lock; a reset from another thread
    // that finds it taken is carried out here at the next block.
    std::unique_lock<std::mutex> captureLock (captureStateMutex, std::try_to_lock);
    if (captureLock.owns_lock())
    {
        const ScopedCaptureOwner owner (captureStateOwner);
        runPendingResets();

        if (instrumentMode && ! instrumentLock.owns_lock())
        {
            // The instrument is busy: nothing is rendered, captured, learned or metered in this block.
        }
        else if (instrumentMode && audioPrepared.load() && instrumentRenderBuffer.getNumSamples() >= numSamples)
        {
            // Reached only with the instrument lock held, the host prepared and a render buffer
            // long enough for this block.
            instrumentPathRan = true;
            rendered = runInstrumentPath (numSamples, midi);
        }
        else if (armed.load())
        {
            captureLiveBlock (buffer, inputs);
        }
        else
        {
            detectIdleHits (buffer, inputs);
            meterIdleInputs (buffer, inputs);
            // A take still open after recording was disarmed is dropped here, not committed.
            if (capturing)
                performCaptureReset();
            learnNoiseFloorBlock (buffer, inputs);
            updateLevelFromInputs (buffer, inputs);
        }
    }

    // Must follow the capture step, since it replaces the input samples in place.
    monitorInputs (buffer, inputs, outputs);

    if (! outputMuted.load (std::memory_order_relaxed))
    {
        // monitorInputs has silenced the output channels in this source mode, so adding the
        // rendered block yields the instrument alone. Pre-run audio is not made audible.
        if (instrumentPathRan && rendered && ! instrumentBusy.load() && instrumentMonitoring.load()
            && ! instrumentPreRunActive.load() && ! instrumentRenderBuffer.hasBeenCleared())
        {
            for (int c = 0; c < juce::jmin (buffer.getNumChannels(), outputs, 2); ++c)
                buffer.addFrom (c, 0, instrumentRenderBuffer, c, 0, numSamples);
        }
        mixPreviewVoices (buffer, outputs);
    }
    publishPreviewState();
}

// Renders one block of the hosted instrument and passes it to exactly one consumer: the pre-run
// tracker, the capture or the idle meters. Returns whether the host rendered, which decides if
// processBlock mixes the buffer.
bool VorelAudioProcessor::runInstrumentPath (int numSamples, juce::MidiBuffer& midi)
{
    instrumentMidi.clear();
    const auto report = renderInstrumentClock (numSamples, instrumentMidi);

    // Played notes reach the instrument only while nothing is being sampled, so they cannot sound
    // in a recorded take.
    if (! capturing && ! instrumentSamplingActive.load() && instrumentMonitoring.load())
        instrumentMidi.addEvents (midi, 0, numSamples, 0);

    const bool rendered = virtualInstrumentHost.renderBlock (instrumentRenderBuffer, numSamples, instrumentMidi, false);

    // Finishing the pre-run is retried each block until finishInstrumentPreRun reports success.
    if (preRunFinishPending && instrumentPreRunActive.load())
        preRunFinishPending = ! finishInstrumentPreRun (false);
    if (instrumentPreRunActive.load())
        trackInstrumentRenderBlock (instrumentRenderBuffer, numSamples, report);
    else if (instrumentSamplingActive.load() || capturing)
        captureInstrumentBlock (instrumentRenderBuffer, numSamples, report);
    else
        meterIdleInstrument (numSamples, rendered);

    if (report.runEnded && ! report.preRunFinished)
    {
        // The exchange lets the shutdown below run once per sampling run, even if the end is
        // reported again.
        if (instrumentSamplingActive.exchange (false))
        {
            armed.store (false);
            punchMode.store (0);
            // Only mode 3 is set back to 0; a mode chosen elsewhere in the meantime stays as it
            // is.
            int sampling = 3;
            captureMode.compare_exchange_strong (sampling, 0);
            instrumentSamplingFinished.store (true);
        }
    }
    return rendered;
}

// Instrument counterpart of meterIdleInputs, which also advances the level history of the selected
// slot.
void VorelAudioProcessor::meterIdleInstrument (int numSamples, bool rendered) noexcept
{
    const auto routing = buildInstrumentCaptureRouting();
    const int channels = instrumentRenderBuffer.getNumChannels();
    float overall = 0.0f;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int first = slotInstrumentChannel[(size_t) slot].load (std::memory_order_relaxed);
        if (first < 0)
            continue;
        float peak = 0.0f;
        if (rendered)
            for (int c = first; c < first + routing.slotChannelCounts[(size_t) slot] && c < channels; ++c)
                peak = juce::jmax (peak, instrumentRenderBuffer.getMagnitude (c, 0, numSamples));
        raiseMeter (slotPeaks[(size_t) slot], peak);
        raiseMeter (slotHeldPeaks[(size_t) slot], peak);
        raiseMeter (overlaySlotPeaks[(size_t) slot], peak);
        overall = juce::jmax (overall, peak);
    }
    raiseMeter (overallPeak, overall);

    const int selected = juce::jlimit (0, kNumSlots - 1, selectedSlot.load (std::memory_order_relaxed));
    const int first = slotInstrumentChannel[(size_t) selected].load (std::memory_order_relaxed);
    const int count = routing.slotChannelCounts[(size_t) selected];
    // The history advances by one step per sample even when nothing was rendered; such a block
    // enters it as silence.
    for (int i = 0; i < numSamples; ++i)
    {
        float level = 0.0f;
        if (rendered && first >= 0)
            for (int c = first; c < first + count && c < channels; ++c)
                level = juce::jmax (level, std::abs (instrumentRenderBuffer.getSample (c, i)));
        updateLevelHistory (level, selected, false);
    }
}

// Replaces the buffer's output channels with a mix of the enabled slots, scaled by slot gain, solo
// state and the smoothed monitor gain.
void VorelAudioProcessor::monitorInputs (juce::AudioBuffer<float>& buffer, int inputChannels, int outputChannels)
{
    const int n = juce::jmin (buffer.getNumChannels(), outputChannels);
    if (n < 1)
        return;
    const int numSamples = buffer.getNumSamples();

    // Another source or a muted output cuts the gain at once, while switching monitoring on or off
    // ramps it.
    if (sourceMode.load (std::memory_order_relaxed) != 0 || outputMuted.load (std::memory_order_relaxed))
        monitorGain.setCurrentAndTargetValue (0.0f);
    else
        monitorGain.setTargetValue (liveMonitorEnabled.load (std::memory_order_relaxed) ? 1.0f : 0.0f);

    // Fully faded out, so the mix is skipped. The channels still have to be cleared, otherwise the
    // raw input would pass through to the output.
    if (monitorGain.getCurrentValue() == 0.0f && ! monitorGain.isSmoothing())
    {
        for (int c = 0; c < n; ++c)
            buffer.clear (c, 0, numSamples);
        return;
    }

    struct Mixed
    {
        int left, right;
        float gain;
        bool solo;
    };
    std::array<Mixed, kNumSlots> mixed {};
    int mixedCount = 0;
    bool anySolo = false;
    const int readable = juce::jmin (buffer.getNumChannels(), inputChannels);

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto audio = slotAudioState (slot);
        if (! audio.enabled || audio.inputChannel < 0)
            continue;
        const int left = deviceChannelFor (audio.inputChannel, readable);
        // A mono slot feeds both sides from one channel. A stereo slot with either side
        // unavailable is left out altogether.
        const int right = audio.stereo ? deviceChannelFor (audio.inputChannel + 1, readable) : left;
        if (left < 0 || right < 0)
            continue;
        // A muted slot stays in the list with gain 0, so its solo flag still silences the slots
        // that are not soloed.
        const float gain = audio.muted ? 0.0f : getSlotCaptureGain (slot);
        mixed[(size_t) mixedCount++] = { left, right, gain, audio.solo };
        anySolo = anySolo || audio.solo;
    }

    // These read and write pointers share memory. That works because all channels of sample i are
    // summed before sample i is written.
    const float* const* in = buffer.getArrayOfReadPointers();
    float* out0 = buffer.getWritePointer (0);
    float* out1 = n > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        float l = 0.0f, r = 0.0f;
        for (int k = 0; k < mixedCount; ++k)
        {
            const auto& m = mixed[(size_t) k];
            if (anySolo && ! m.solo)
                continue;
            l += m.gain * in[m.left][i];
            r += m.gain * in[m.right][i];
        }
        const float g = monitorGain.getNextValue();
        if (n == 1)
        {
            // Averaging keeps the level of a mono slot: 0.4 on both sides gives (0.4 + 0.4) * 0.5
            // = 0.4.
            out0[i] = (l + r) * 0.5f * g;
        }
        else
        {
            out0[i] = g * l;
            out1[i] = g * r;
        }
    }

    for (int c = 2; c < n; ++c)
        buffer.clear (c, 0, numSamples);
}
