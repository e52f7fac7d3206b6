// The audio callback: settings and capture link, metering, monitoring and the instrument path.
#include "engine/AudioEngine.h"

#include "jobs/Jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vorel
{
namespace
{
// Publishes, for the length of a scope, which thread is working on the capture state. requestReset
// compares it with its own thread to see that it was called from inside the block's work, and
// trackInstrumentRenderBlock uses it to tell whether it may wait for a lock.
struct ScopedCaptureOwner
{
    explicit ScopedCaptureOwner (std::atomic<std::thread::id>& o) : owner (o) { owner.store (std::this_thread::get_id()); }
    // A default thread id equals that of no running thread, so no caller takes itself for the
    // owner after this.
    ~ScopedCaptureOwner() { owner.store (std::thread::id()); }
    std::atomic<std::thread::id>& owner;
};

// With the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int nearestInt (double value) noexcept { return (int) std::nearbyint (value); }
int nearestSamples (double seconds, double rate) noexcept { return (int) std::nearbyint (seconds * rate); }

constexpr float audibleLevel = 0.0000316228f; // -90 dBFS: a pre-run note sounds
constexpr float silentPeak = 0.00001f;        // -100 dBFS: a routed output gave nothing

// A peak of 0 or NaN fails the comparison and gives the floor of -100 dB, so log10 is not fed
// zero. A peak of 0.5 gives about -6 dB.
float levelDbOf (float peak) noexcept { return peak > 1e-9f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -100.0f; }

bool validSlot (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }
} // namespace

// `current` holds a default snapshot from the start, so process can dereference it before anything
// has been published.
AudioEngine::AudioEngine (InstrumentLink& link, Jobs& runner)
    : instrument (link), jobs (runner), current (new EngineSettings())
{
    for (auto& level : inputLevelsDb)
        level.store (-100.0f);
    resetLevelHistory();
}

AudioEngine::~AudioEngine()
{
    // No audio thread runs any more: what the engine holds is freed here.
    delete pending.exchange (nullptr);
    // Retired snapshots live in their own ring; `current` is in neither the ring nor `pending` and
    // needs its own delete.
    collectGarbage();
    delete current;

    // A start command still waiting in the ring owns its two buffers, since only
    // applyPreviewCommands would have taken them over.
    PreviewCommand command;
    while (previewCommands.pop (command))
    {
        delete command.mix;
        delete command.level;
    }
    // Buffers on their way back from the audio thread are freed here; those it still held are
    // deleted one by one below.
    freeReleasedPreviews();
    delete playbackBuffer;
    delete playbackLevelBuffer;
    for (auto& voice : previewVoices)
        delete voice.audio;
}

//==============================================================================
void AudioEngine::publish (const EngineSettings& settingsToUse)
{
    // Emptying the ring first also gives the audio thread room again: takeNewestSettings takes no
    // new snapshot while the ring is full.
    collectGarbage();
    // The audio thread takes the newest with an exchange; one it never took is ours to free.
    delete pending.exchange (new EngineSettings (settingsToUse));
}

// Frees the snapshots the audio thread has replaced. That thread only pushes pointers into the
// ring, so the memory is released on the caller's thread and not during a block.
void AudioEngine::collectGarbage()
{
    EngineSettings* old = nullptr;
    while (retired.pop (old))
        delete old;
}

void AudioEngine::takeNewestSettings() noexcept
{
    // The room is checked before the exchange, because once a new snapshot has been taken the old
    // one has to go somewhere. With a full ring the new one simply stays in `pending`.
    if (retired.size() >= retired.capacity())
        return; // the previous snapshot could not be retired: keep it one more block
    // The exchange passes ownership to the audio thread. Several publishes between two blocks
    // leave just the newest here, and null means there is nothing new.
    if (auto* fresh = pending.exchange (nullptr))
    {
        retired.push (current);
        current = fresh;
    }
}

//==============================================================================
void AudioEngine::requestArm (bool arm) noexcept
{
    // The request word carries the wanted state in bit 0 and a running number above it. Arming
    // twice therefore gives two different words, which lets the pause and disarm marks refer to
    // one particular request.
    auto request = armRequest.load();
    // From 5 (number 2, armed), a disarm gives ((2 + 1) << 1) | 0 = 6 and a following arm gives 9.
    // If another thread changed the word in between, the failed exchange reloads `request` and the
    // number is worked out again.
    while (! armRequest.compare_exchange_weak (request, (((request >> 1) + 1) << 1) | (arm ? 1u : 0u)))
    {
    }
}

// Answers for the newest request, even before a block has applied it. A disarm by the engine under
// that request wins; otherwise it counts as armed when bit 0 is set or when the engine armed
// itself under it, as the end of a pre-run does.
bool AudioEngine::isArmed() const noexcept
{
    const auto request = armRequest.load();
    if (disarmedRequest.load() == request)
        return false;
    return (request & 1u) != 0 || engineArmedRequest.load() == request;
}

// The pause is stored as the number of the request it is meant for, so a later arm is not stopped
// by an old pause.
void AudioEngine::requestPause() noexcept
{
    if (isArmed())
        pauseRequest.store (armRequest.load());
}

// A pause is outstanding until a block marks the same number as handled; a newer arm request or a
// disarm ends it too.
bool AudioEngine::isPauseRequested() const noexcept
{
    const auto request = armRequest.load();
    return isArmed() && pauseRequest.load() == request && pauseHandled.load() != request;
}

// Takes over the session's request once per number. Without the comparison with seenRequest, an
// unchanged "arm" word would switch the capture on again in the block after the engine had
// disarmed itself.
void AudioEngine::applyArmRequest() noexcept
{
    const auto request = armRequest.load();
    if (request == seenRequest)
        return;
    seenRequest = request;
    armed = (request & 1u) != 0;
    // Arming does not allow a trigger yet: captureLiveBlock first has to see the lead level below
    // 0.012, so a sound already ringing does not start a take.
    rearmed.store (false);
}

// The mark carries seenRequest and not the newest word. If the session has asked again meanwhile,
// that newer request stays valid and is applied at the next block.
void AudioEngine::disarm() noexcept
{
    armed = false;
    rearmed.store (false);
    disarmedRequest.store (seenRequest);
}

// Returns true once for each paused request. Comparing with seenRequest leaves a pause that
// belongs to a request not applied yet until applyArmRequest has run.
bool AudioEngine::consumePause() noexcept
{
    if (pauseRequest.load() != seenRequest || pauseHandled.load() == seenRequest)
        return false;
    pauseHandled.store (seenRequest);
    return true;
}

void AudioEngine::postEvent (const EngineEvent& event) noexcept
{
    events.push (event); // 64 pending events cover anything between two looks of the session
}

//==============================================================================
void AudioEngine::raiseMeter (std::atomic<float>& meter, float value) noexcept
{
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values.
    if (! (value > 0.0f))
        return;
    // A reader may take the meter and set it to zero at the same moment. A failed exchange reloads
    // `present`, and the loop ends when the value is stored or something at least as high is
    // already there.
    float present = meter.load (std::memory_order_relaxed);
    while (value > present && ! meter.compare_exchange_weak (present, value, std::memory_order_relaxed))
    {
    }
}

// Each peak goes to three meters because each has its own reader that clears it by reading; with
// one shared meter, one display would take the peaks from another. The slot is not checked here
// and must be in range.
void AudioEngine::raiseSlotMeters (int slot, float peak) noexcept
{
    raiseMeter (slotPeaks[(size_t) slot], peak);
    raiseMeter (slotHeldPeaks[(size_t) slot], peak);
    raiseMeter (overlaySlotPeaks[(size_t) slot], peak);
}

// Reading takes the value and leaves 0, so the result is the highest peak since the same function
// was last called for this slot. getSlotPeak looks without clearing.
float AudioEngine::readSlotPeak (int slot) noexcept { return validSlot (slot) ? slotPeaks[(size_t) slot].exchange (0.0f) : 0.0f; }
float AudioEngine::readSlotHoldPeak (int slot) noexcept { return validSlot (slot) ? slotHeldPeaks[(size_t) slot].exchange (0.0f) : 0.0f; }
float AudioEngine::readOverlaySlotPeak (int slot) noexcept { return validSlot (slot) ? overlaySlotPeaks[(size_t) slot].exchange (0.0f) : 0.0f; }
float AudioEngine::getSlotPeak (int slot) const noexcept { return validSlot (slot) ? slotPeaks[(size_t) slot].load() : 0.0f; }

float AudioEngine::getInputLevelDb (int channel) const noexcept
{
    return (channel >= 0 && channel < kMaxInputChannels) ? inputLevelsDb[(size_t) channel].load() : -100.0f;
}

bool AudioEngine::isNoteHeld (int note) const noexcept
{
    return note >= 0 && note < 128 && heldNotes[(size_t) note].load (std::memory_order_relaxed) != 0;
}

AudioEngine::Lengths AudioEngine::getLengths() const noexcept
{
    return { maxTakeSamples, preRollSamples, minTakeSamples, levelHistoryStep.load(), playbackMeterLengthSamples.load(),
             previewFadeInSamples.load(), noiseLearnLengthSamples.load(), noiseLearnWindowLength.load(),
             snrSmoothingCoefficient };
}

//==============================================================================
void AudioEngine::prepare (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    captureSampleRate.store (rate);
    previewSampleRate.store (rate);
    // The preview rate is already the new one here, so whatever was started for the old rate is
    // stopped, and a later start made for the old rate is turned away by startPlayback or
    // applyPreviewCommands.
    stopAllPreviews();

    // Monitoring fades over 5 ms and starts from silence, so switching it on or off does not
    // click.
    monitorGain.reset (rate, 0.005);
    monitorGain.setCurrentAndTargetValue (0.0f);

    captureChannelCount = juce::jmax (1, (int) buildLiveCaptureRouting (*current).totalChannels);

    // At 48000 Hz these three lengths are 240000 samples for the longest take, 2400 for the
    // pre-roll and 1440 for the shortest take that is not marked too short.
    maxTakeSamples = nearestInt (rate * 5.0);
    preRollSamples = juce::jmax (1, nearestInt (rate * 50.0 / 1000.0));
    minTakeSamples = juce::jmax (1, nearestInt (rate * 0.03));
    // Per-sample factor of a one-pole smoother with a time constant of 18 ms; at 48000 Hz it is
    // exp(-1/864), about 0.9988. appendTakeSample applies it to the squared ratio.
    snrSmoothingCoefficient = std::exp (-1.0f / ((float) rate * 0.018f));
    // One history entry stands for 5 ms, which is 240 samples at 48000 Hz. The countdown restarts
    // with it so that the first entry at the new rate has its full length.
    levelHistoryStep.store (juce::jmax (1, nearestInt (rate * 0.005)));
    levelHistoryCountdown.store (levelHistoryStep.load());
    playbackMeterLengthSamples.store (juce::jmax (1, nearestInt (rate * 0.18)));
    previewFadeInSamples.store (juce::jmax (1, nearestInt (rate * 0.005)));
    // Learning lasts 5 s in windows of 50 ms: at 48000 Hz that is 240000 frames, or 100 windows of
    // 2400 samples per slot.
    noiseLearnLengthSamples.store (juce::jmax (1, nearestInt (rate * 5.0)));
    noiseLearnWindowLength.store (juce::jmax (1, nearestInt (rate * 0.05)));

    // The caller has every finished take committed first; slots grow to the longest take at the
    // highest rate so far and are zeroed here, off the audio thread.
    takePool.prepare (kMaxCaptureChannels, maxTakeSamples);
    // The pool has just been prepared anew, so a slot index from before must not be used; the next
    // startTake acquires one.
    takeSlot = -1;
    triggerWaitFrames = -1;
    // The ring is replaced only when its shape changes, and then cleared because resizing does not
    // promise silence. performCaptureReset at the end clears a ring that was kept.
    if (preRollBuffer.getNumChannels() != kMaxCaptureChannels || preRollBuffer.getNumSamples() != preRollSamples)
    {
        preRollBuffer.setSize (kMaxCaptureChannels, preRollSamples);
        preRollBuffer.clear();
    }
    preRollWritePosition = 0;

    maximumBlockSize.store (juce::jmax (1, maximumExpectedSamplesPerBlock));
    // process compares each block's length with this buffer before it takes the instrument path.
    instrumentRenderBuffer.setSize (kInstrumentRenderChannels, juce::jmax (1, maximumExpectedSamplesPerBlock));
    instrumentRenderBuffer.clear();
    // Reserves the MIDI storage now, so that adding events during a block does not normally have
    // to allocate.
    instrumentMidi.ensureSize (4096);

    instrument.clock.setSampleRate (rate);
    instrument.host.prepareToPlay (rate, juce::jmax (1, maximumExpectedSamplesPerBlock));
    blockThread.store (std::thread::id()); // the device may call from a thread of its own now
    prepared.store (true);
    performCaptureReset();
}

// `prepared` is cleared first: the resetCapture below then carries the reset out on this thread,
// under the lock, instead of leaving it to a block that may not come.
void AudioEngine::release()
{
    prepared.store (false);
    instrument.host.releaseResources();
    resetCapture();
}

void AudioEngine::readHeldNotes (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        // A note-on with velocity 0 counts as a note-off, hence the two flags. Controllers 123
        // (all notes off) and 120 (all sound off) release all 128 notes at once.
        if (message.isNoteOn (false))
            heldNotes[(size_t) message.getNoteNumber()].store (1, std::memory_order_relaxed);
        else if (message.isNoteOff (true))
            heldNotes[(size_t) message.getNoteNumber()].store (0, std::memory_order_relaxed);
        else if (message.isController() && (message.getControllerNumber() == 123 || message.getControllerNumber() == 120))
            for (auto& note : heldNotes)
                note.store (0, std::memory_order_relaxed);
    }
}

void AudioEngine::meterInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int n = buffer.getNumSamples();
    const bool clear = buffer.hasBeenCleared();
    for (int i = 0; i < kMaxInputChannels; ++i)
    {
        // The meter index is the logical input and `d` the device channel mapped to it. An input
        // with no mapping, or one beyond the device's channels, shows -100 dB instead of keeping
        // its last value.
        const int d = current->inputMap[(size_t) i];
        float peak = 0.0f;
        if (d >= 0 && d < inputs && n > 0 && ! clear)
            peak = buffer.getMagnitude (d, 0, n);
        inputLevelsDb[(size_t) i].store (levelDbOf (peak), std::memory_order_relaxed);
    }
}

void AudioEngine::meterIdleInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int n = buffer.getNumSamples();
    if (n <= 0 || buffer.hasBeenCleared())
        return;

    // The overall meter starts from every device input, whether routed to a slot or not, so a
    // signal on an unassigned input still shows.
    float overall = 0.0f;
    for (int c = 0; c < inputs; ++c)
        overall = juce::jmax (overall, buffer.getMagnitude (c, 0, n));

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto& audio = current->slots[(size_t) slot];
        if (! audio.enabled || audio.inputChannel < 0)
            continue;
        float peak = 0.0f;
        for (int j = 0; j < (audio.stereo ? 2 : 1); ++j)
        {
            // The right side of a stereo slot is the next logical input. It is mapped on its own,
            // so the two device channels need not be neighbours.
            const int d = current->deviceChannelFor (audio.inputChannel + j, inputs);
            if (d >= 0)
                peak = juce::jmax (peak, buffer.getMagnitude (d, 0, n));
        }
        raiseSlotMeters (slot, peak);
        overall = juce::jmax (overall, peak);
    }
    raiseMeter (overallPeak, overall);
}

void AudioEngine::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int inputs, int outputs)
{
    juce::ScopedNoDenormals noDenormals;

    // The snapshot changes only here, at the top of the block, which is why the reference `s` and
    // every later use of `current` see the same settings until the block ends.
    takeNewestSettings();
    const auto& s = *current;
    readHeldNotes (midi);
    applyPreviewCommands();

    inputs = juce::jmin (inputs, buffer.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    // The inputs have to be measured before monitorInputs, which overwrites them in the same
    // buffer.
    meterInputs (buffer, inputs);

    // Output channels beyond the inputs carry no input signal and may hold leftovers, so they
    // start silent.
    for (int c = inputs; c < juce::jmin (outputs, buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, numSamples);

    const bool instrumentMode = s.sourceMode == SourceMode::virtualInstrument && s.standalone;
    std::unique_lock<std::mutex> instrumentLock (instrument.mutex, std::defer_lock);
    // The audio thread does not wait for the instrument. With `busy` set or the mutex taken, the
    // lock stays unowned and the instrument part of this block is left out.
    if (instrumentMode && ! instrument.busy.load (std::memory_order_relaxed))
        instrumentLock.try_lock();

    bool instrumentPathRan = false;
    bool rendered = false;

    // The capture state belongs to whoever holds this lock. Resets asked for by other threads are
    // carried out here: those asked for before the block at its start, those asked for while it runs
    // at its end, and the threads that asked wait for the block under way only.
    blockThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    blockSerial.fetch_add (1); // odd: a block runs
    // If another thread is just carrying out a reset, this block records nothing but still
    // monitors and plays previews.
    std::unique_lock<std::mutex> captureLock (captureStateMutex, std::try_to_lock);
    if (captureLock.owns_lock())
    {
        const ScopedCaptureOwner owner (captureStateOwner);
        // Resets come before the arm request, so the remains of an old take are gone before a new
        // armed state is applied.
        runPendingResets();
        applyArmRequest();

        if (instrumentMode && ! instrumentLock.owns_lock())
        {
            // The instrument is busy: nothing is rendered, captured, learned or metered in this block.
        }
        else if (instrumentMode && prepared.load() && instrumentRenderBuffer.getNumSamples() >= numSamples)
        {
            instrumentPathRan = true;
            rendered = runInstrumentPath (numSamples, midi);
        }
        else if (armed)
        {
            captureLiveBlock (buffer, inputs);
        }
        else
        {
            detectIdleHits (buffer, inputs);
            meterIdleInputs (buffer, inputs);
            // Reached when the session disarmed in the middle of a take: the unfinished take is
            // dropped, not committed, and its pool slot is kept for the next one.
            if (capturing)
                performCaptureReset();
            learnNoiseFloorBlock (buffer, inputs);
            updateLevelFromInputs (buffer, inputs);
        }
        // The counters are compared as well as the flags. A request sets its flag before it takes
        // its ticket, so a run between those two steps does the work but records an older ticket;
        // the second run brings resetsPerformed up to date.
        if (pendingResets.load() != 0 || resetsPerformed.load() != resetsRequested.load())
            runPendingResets();
    }
    if (captureLock.owns_lock())
        captureLock.unlock();
    blockSerial.fetch_add (1); // even: between blocks

    // Comes after the capture because it replaces the input samples in the buffer with the monitor
    // mix.
    monitorInputs (buffer, inputs, outputs);

    if (! s.outputMuted)
    {
        // The instrument is heard only when this block really rendered it and no pre-run is
        // measuring. At most the first two channels are added, on top of what monitoring left in
        // the buffer.
        if (instrumentPathRan && rendered && ! instrument.busy.load() && s.instrumentMonitoring
            && ! instrument.preRunActive.load() && ! instrumentRenderBuffer.hasBeenCleared())
        {
            for (int c = 0; c < juce::jmin (buffer.getNumChannels(), outputs, 2); ++c)
                buffer.addFrom (c, 0, instrumentRenderBuffer, c, 0, numSamples);
        }
        // Previews advance only while being mixed, so muting the output holds them at their
        // position.
        mixPreviewVoices (buffer, outputs);
    }
    publishPreviewState();
}

void AudioEngine::monitorInputs (juce::AudioBuffer<float>& buffer, int inputChannels, int outputChannels) noexcept
{
    const int n = juce::jmin (buffer.getNumChannels(), outputChannels);
    if (n < 1)
        return;
    const int numSamples = buffer.getNumSamples();
    const auto& s = *current;

    // A change of source or a muted output silences the monitor at once; the monitor switch itself
    // goes through the 5 ms ramp.
    if (s.sourceMode != SourceMode::liveInput || s.outputMuted)
        monitorGain.setCurrentAndTargetValue (0.0f);
    else
        monitorGain.setTargetValue (s.liveMonitorEnabled ? 1.0f : 0.0f);

    // Fully off and not fading: the buffer still holds the raw inputs, which would reach the
    // outputs if they were not cleared.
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
        const auto& audio = s.slots[(size_t) slot];
        if (! audio.enabled || audio.inputChannel < 0)
            continue;
        const int left = s.deviceChannelFor (audio.inputChannel, readable);
        // A mono slot uses the same device channel for both sides and so sits in the centre. If
        // either side has no device channel, the whole slot is left out of the mix.
        const int right = audio.stereo ? s.deviceChannelFor (audio.inputChannel + 1, readable) : left;
        if (left < 0 || right < 0)
            continue;
        // A muted slot stays in the list with gain 0. If it is also soloed it still counts for
        // anySolo, and the slots without solo fall silent.
        const float gain = audio.muted ? 0.0f : slotCaptureGain (s, slot);
        mixed[(size_t) mixedCount++] = { left, right, gain, audio.solo };
        anySolo = anySolo || audio.solo;
    }

    // These pointers read the same memory that out0 and out1 write. Both sums for a sample must
    // therefore be complete before either output is stored.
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
        // With a single output the two sides are averaged: 0.4 left and 0.2 right give 0.3 before
        // the monitor gain.
        if (n == 1)
        {
            out0[i] = (l + r) * 0.5f * g;
        }
        else
        {
            out0[i] = g * l;
            out1[i] = g * r;
        }
    }

    // Outputs from the third on still hold raw input and are not part of the stereo mix.
    for (int c = 2; c < n; ++c)
        buffer.clear (c, 0, numSamples);
}

//==============================================================================
// Resets from other threads
void AudioEngine::resetCapture() { awaitReset (requestReset (kResetCapture)); }
// Unlike resetCapture this does not wait for a block under way; the ticket is dropped.
void AudioEngine::resetNoiseLearning() { requestReset (kResetNoiseLearning); }

juce::uint32 AudioEngine::requestReset (int what)
{
    // The flag has to be set before the ticket is counted. runPendingResets reads the count first
    // and the flags second, so every ticket it reports as done had its flag in place.
    pendingResets.fetch_or (what);
    const auto ticket = resetsRequested.fetch_add (1) + 1;
    const auto self = std::this_thread::get_id();
    // This thread already holds captureStateMutex, which is not recursive; taking it again below
    // would lock up.
    if (captureStateOwner.load() == self)
    {
        runPendingResets(); // from inside the block's own work
        return ticket;
    }
    const auto runner = blockThread.load();
    // The caller does the work itself when the engine is not prepared, when no block has run since
    // prepare, or when it is the block thread between two blocks.
    if (! prepared.load() || runner == std::thread::id() || runner == self)
    {
        // No other thread runs blocks: the lock is at most another such request's.
        const std::lock_guard<std::mutex> lock (captureStateMutex);
        runPendingResets();
        return ticket;
    }
    // The real reset is left to the block thread, but the values other threads read are set at
    // once, so they show the reset state without waiting for it.
    if ((what & kResetCapture) != 0)
        publishCaptureReset();
    if ((what & kResetNoiseLearning) != 0)
        publishNoiseLearningReset();
    return ticket;
}

void AudioEngine::awaitReset (juce::uint32 ticket) const
{
    // A block under way may still finish a take it recorded before its reset point, and carries the
    // reset out before it ends; a block that had not begun does it before it captures anything.
    const auto serial = blockSerial.load();
    // An even number means no block is running; the next one carries out the reset at its start.
    if ((serial & 1u) == 0)
        return;
    // The signed difference keeps working when the 32-bit counter wraps: 1 performed against
    // ticket 0xFFFFFFFF gives +2, which is done. A changed serial ends the wait too, so a block
    // that did not get the capture lock cannot hold the caller.
    while ((juce::int32) (resetsPerformed.load() - ticket) < 0 && blockSerial.load() == serial)
        std::this_thread::sleep_for (std::chrono::microseconds (50));
}

void AudioEngine::runPendingResets() noexcept
{
    // Every request ticketed so far has its flag in `pendingResets`, or a reset that ran after it
    // took the flag: either way it is carried out once this returns.
    const auto ticket = resetsRequested.load();
    // The exchange takes all flags at once; one set after it stays for the next run.
    const int what = pendingResets.exchange (0);
    if ((what & kResetNoiseLearning) != 0)
        performNoiseLearningReset();
    if ((what & kResetCapture) != 0)
        performCaptureReset();
    // Stored last, because awaitReset lets its caller go on as soon as this number reaches the
    // ticket.
    resetsPerformed.store (ticket);
}

// Touches the recorder's plain members, so it must run where no block can work on them at the same
// time. Parts other threads can read sit in publishCaptureReset.
void AudioEngine::performCaptureReset() noexcept
{
    capturing = false;
    triggerWaitFrames = -1; // the recorder keeps its pool slot (takeSlot) for the next take
    clearTakeTrackers();
    publishCaptureReset();
    // The take needs no clearing (see startTake); the pre-roll must not carry old audio.
    if (! preRollBuffer.hasBeenCleared())
        preRollBuffer.clear();
}

void AudioEngine::publishCaptureReset() noexcept
{
    // Marks an outstanding pause as handled, so that it does not stop a capture begun after the
    // reset.
    pauseHandled.store (pauseRequest.load());
    recording.store (false);
    rearmed.store (false);
    // While a preview feeds the level history it is left alone: resetLevelHistory also ends the
    // preview's metering.
    if (playbackMeterCountdown.load() <= 0)
        resetLevelHistory();
}

//==============================================================================
// Instrument path
bool AudioEngine::runInstrumentPath (int numSamples, juce::MidiBuffer& midi) noexcept
{
    // The clock writes its notes first, then the instrument renders them, and the rendered block
    // goes to exactly one of three users: the pre-run measurement, the take recorder or the idle
    // meters.
    instrumentMidi.clear();
    const auto report = renderInstrumentClock (numSamples, instrumentMidi);

    // Played notes reach the instrument only when neither a sampling run nor a take is active, so
    // they do not get mixed into a recorded note.
    if (! capturing && ! instrument.samplingActive.load() && current->instrumentMonitoring)
        instrumentMidi.addEvents (midi, 0, numSamples, 0);

    const bool rendered = instrument.host.renderBlock (instrumentRenderBuffer, numSamples, instrumentMidi, false);

    // A pre-run that ended while a lock was busy is tried again here in each block. When it
    // succeeds, preRunActive is already false and this same block goes on to the capture branch
    // below.
    if (preRunFinishPending && instrument.preRunActive.load())
        preRunFinishPending = ! finishInstrumentPreRun (false, *current);
    if (instrument.preRunActive.load())
        trackInstrumentRenderBlock (instrumentRenderBuffer, numSamples, report, *current);
    else if (instrument.samplingActive.load() || capturing)
        captureInstrumentBlock (instrumentRenderBuffer, numSamples, report);
    else
        meterIdleInstrument (numSamples, rendered);

    // The end of a pre-run is not the end of a sampling run and is dealt with by
    // finishInstrumentPreRun. The exchange makes sure that one run is reported once.
    if (report.runEnded && ! report.preRunFinished && instrument.samplingActive.exchange (false))
    {
        disarm();
        instrument.samplingFinished.store (true);
        EngineEvent ended;
        ended.kind = EngineEvent::Kind::instrumentRunEnded;
        postEvent (ended);
    }
    return rendered;
}

void AudioEngine::meterIdleInstrument (int numSamples, bool rendered) noexcept
{
    const auto routing = buildInstrumentCaptureRouting (*current);
    const int channels = instrumentRenderBuffer.getNumChannels();
    float overall = 0.0f;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const int first = current->slotInstrumentChannel[(size_t) slot];
        if (first < 0)
            continue;
        float peak = 0.0f;
        if (rendered)
            for (int c = first; c < first + routing.slotChannelCounts[(size_t) slot] && c < channels; ++c)
                peak = juce::jmax (peak, instrumentRenderBuffer.getMagnitude (c, 0, numSamples));
        raiseSlotMeters (slot, peak);
        overall = juce::jmax (overall, peak);
    }
    raiseMeter (overallPeak, overall);

    // The history follows the selected slot sample by sample. If nothing was rendered or the slot
    // has no instrument channel, zeros go in and the display keeps moving.
    const int selected = juce::jlimit (0, kNumSlots - 1, current->selectedSlot);
    const int first = current->slotInstrumentChannel[(size_t) selected];
    const int count = routing.slotChannelCounts[(size_t) selected];
    for (int i = 0; i < numSamples; ++i)
    {
        float level = 0.0f;
        if (rendered && first >= 0)
            for (int c = first; c < first + count && c < channels; ++c)
                level = juce::jmax (level, std::abs (instrumentRenderBuffer.getSample (c, i)));
        updateLevelHistory (level, selected, false);
    }
}

//==============================================================================
// Take recorder: pre-roll, trigger, end rule and the hand-over to the take-commit job
bool AudioEngine::canStartTake (const CaptureRouting& routing) const noexcept
{
    // `recording` is the atomic twin of `capturing` and is cleared by finishTake, so a new take
    // can start in the same block in which the last one ended.
    if (! armed || recording.load())
        return false;
    // Without a target, a routed channel or ready noise floors no take starts; captureLiveBlock
    // then also gives up a hit that was still waiting for a pool slot.
    return current->captureTargetAvailable && routing.totalChannels > 0 && current->noiseFloorsReady();
}

void AudioEngine::writePreRoll (const float* frame, int frameChannels) noexcept
{
    if (preRollSamples <= 0 || preRollBuffer.getNumSamples() < preRollSamples)
        return;
    const int channels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels());
    // Channels the frame does not have are written as silence, so no sample from an earlier turn
    // of the ring stays behind.
    for (int c = 0; c < channels; ++c)
        preRollBuffer.setSample (c, preRollWritePosition, c < frameChannels ? frame[c] : 0.0f);
    // After the step the write position points at the oldest frame, which is where startTake
    // begins to read.
    preRollWritePosition = (preRollWritePosition + 1) % preRollSamples;
}

// Records live input while armed. Each frame is measured and then goes either into the running
// take or into the pre-roll, and the lead slot's level decides when a take begins. A take can end
// and another begin within one block.
void AudioEngine::captureLiveBlock (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (inputs <= 0 || numSamples <= 0)
        return;
    const auto& s = *current;

    // The hit display keeps working while armed; this detector has its own state and does not
    // affect the trigger below.
    detectIdleHits (buffer, inputs);
    beginRequestedLearning (inputs);

    const auto routing = buildLiveCaptureRouting (s);
    if (routing.totalChannels <= 0)
    {
        // With no slot to capture there is nothing to wait for, so the engine disarms itself and
        // tells the session by an event.
        disarm();
        EngineEvent ended;
        postEvent (ended);
        return;
    }
    captureChannelCount = juce::jmax (1, (int) routing.totalChannels);

    // Device channel of every capture channel, fixed for the block (-1 reads as silence).
    std::array<int, kMaxCaptureChannels> source {};
    source.fill (-1);
    // The channels of all slots are looked up because learnNoiseFrame applies the mask itself, and
    // learning also covers routed slots that are not captured.
    const auto learnChannels = slotInputChannels (s, inputs, ~0);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto& audio = s.slots[(size_t) slot];
        if (! routing.isCaptured (slot))
            continue;
        const int first = routing.slotChannelStarts[(size_t) slot];
        for (int j = 0; j < routing.slotChannelCounts[(size_t) slot]; ++j)
            source[(size_t) (first + j)] = s.deviceChannelFor (audio.inputChannel + j, inputs);
    }

    const int lead = routing.leadSlot;
    const int selected = juce::jlimit (0, kNumSlots - 1, s.selectedSlot);
    const bool selectedCaptured = routing.isCaptured (selected);
    const int total = routing.totalChannels;

    std::array<float, kNumSlots> blockSlotLevels {};
    float blockLeadMax = 0.0f;
    std::array<float, kMaxCaptureChannels> frame {};

    // Leaves early once neither holds, for example when finishTake consumed a pause and disarmed.
    for (int i = 0; i < numSamples && (armed || capturing); ++i)
    {
        // Pauses and pending edits are looked at only between takes. A running take goes on to its
        // own end, where finishTake checks for a pause.
        if (! capturing && (s.dynamicsEditPending || consumePause()))
        {
            disarm();
            EngineEvent paused;
            postEvent (paused);
            break;
        }

        frame.fill (0.0f);
        std::array<float, kNumSlots> slotLevels {};
        for (int c = 0; c < total; ++c)
            if (source[(size_t) c] >= 0)
                frame[(size_t) c] = buffer.getSample (source[(size_t) c], i);
        const float frameLevel = measureCaptureFrame (routing, frame, slotLevels, blockSlotLevels);
        const float leadLevel = (lead >= 0 && lead < kNumSlots) ? slotLevels[(size_t) lead] : 0.0f;
        blockLeadMax = juce::jmax (blockLeadMax, leadLevel);

        // Learning reads the device buffer and not `frame`, since `frame` holds the captured
        // channels only.
        if (noiseLearnRemaining.load (std::memory_order_relaxed) > 0)
            learnNoiseFrame (buffer, i, learnChannels, noiseLearnMask.load (std::memory_order_relaxed));

        if (capturing)
        {
            // Frames of a running take go into the pool slot and not into the pre-roll.
            appendTakeSample (frame.data(), total, leadLevel, frameLevel);
            continue;
        }

        if (selectedCaptured)
            updateLevelHistory (slotLevels[(size_t) selected], selected, false);
        else
            updateLevelHistory (leadLevel, lead, false);

        if (canStartTake (routing))
        {
            // Waiting for a free pool slot: the start index moves back by the frames counted. With
            // a pre-roll of 2400 and 100 frames counted it is 2300, inside the part copied from
            // the pre-roll.
            if (triggerWaitFrames >= 0)
            {
                // A hit came while every take of the pool waited for its commit: its take starts as
                // soon as one is back, as long as the pre-roll still holds the triggering frame.
                if (startTake (preRollSamples - triggerWaitFrames, routing))
                {
                    triggerWaitFrames = -1;
                    appendTakeSample (frame.data(), total, leadLevel, frameLevel);
                    continue;
                }
                // After a full pre-roll length, 50 ms, the ring has overwritten the hit, so it is
                // counted as missed and the trigger is free again.
                if (++triggerWaitFrames >= preRollSamples)
                {
                    triggerWaitFrames = -1;
                    missedTakeCount.fetch_add (1);
                }
            }
            else
            {
                // Two thresholds keep one sound from triggering again and again. A level staying
                // at 0.015 does neither; it has to fall below 0.012 to rearm and then reach 0.02
                // to start a take.
                if (leadLevel < 0.012f)
                    rearmed.store (true);
                if (rearmed.load() && leadLevel >= 0.02f)
                {
                    rearmed.store (false);
                    if (startTake (-1, routing))
                    {
                        appendTakeSample (frame.data(), total, leadLevel, frameLevel);
                        continue;
                    }
                    // No slot was free. The wait begins at 0 and the triggering frame falls
                    // through to writePreRoll, so the later take can still contain it.
                    triggerWaitFrames = 0;
                }
            }
        }
        else
        {
            rearmed.store (false);
            if (triggerWaitFrames >= 0)
            {
                triggerWaitFrames = -1;
                missedTakeCount.fetch_add (1);
            }
        }
        writePreRoll (frame.data(), total);
    }

    raiseMeter (overallPeak, blockLeadMax);
    for (int slot = 0; slot < kNumSlots; ++slot)
        raiseSlotMeters (slot, blockSlotLevels[(size_t) slot]);
}

// Begins a take by copying the pre-roll to its front. Returns false, with nothing changed, when no
// pool slot is free. A startIndex of -1 puts the start right behind the pre-roll. A slot still
// held since a reset is used again.
bool AudioEngine::startTake (int startIndex, const CaptureRouting& routing) noexcept
{
    // A take is written into a slot of the pool; while every slot waits for its commit the trigger
    // waits (see captureLiveBlock).
    const int slot = takeSlot >= 0 ? takeSlot : takePool.acquire();
    if (slot < 0)
        return false;
    takeSlot = slot;

    // Routing and requested settings are copied, so that new settings published during the take do
    // not change its channels or its end rule.
    takeRouting = routing;
    takeSettings = current->requested;
    // Read at the start and passed on by finishTake, so the take carries the epoch in which it
    // began, not the one in which it ended.
    recordingEpoch = captureEpoch.load();
    captureChannelCount = juce::jmax (1, (int) takeRouting.totalChannels);

    capturing = true;
    recording.store (true);
    rearmed.store (false);
    clearTakeTrackers();
    resetLevelHistory();

    // Every sample a take keeps is written during the take (pre-roll, then each frame on every
    // capture channel), so the slot is never cleared here.
    auto& take = takePool.samples (slot);
    const int k = juce::jmin (preRollSamples, take.getNumSamples());
    const int ringChannels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels(), take.getNumChannels());
    if (preRollBuffer.getNumSamples() >= preRollSamples && preRollSamples > 0)
    {
        for (int j = 0; j < k; ++j)
        {
            // Reads the ring from oldest to newest. With 2400 frames and the write position at
            // 100, the copy takes 100 to 2399 and then 0 to 99.
            const int position = (preRollWritePosition + j) % juce::jmax (1, preRollSamples);
            for (int ch = 0; ch < ringChannels; ++ch)
                take.setSample (ch, takeLength, preRollBuffer.getSample (ch, position));
            ++takeLength;
        }
    }

    const int limit = juce::jmax (0, take.getNumSamples() - 1);
    // Here takeLength equals the pre-roll just copied, so by default the start index is that of
    // the first frame appended after it.
    takeStartIndex = juce::jlimit (0, limit, startIndex >= 0 ? startIndex : takeLength);
    return true;
}

// Clears the end rule's running values along with the length. startTake relies on it: the pre-roll
// is copied from length 0, and a release begun in the last take must not carry over.
void AudioEngine::clearTakeTrackers() noexcept
{
    takeLength = 0;
    releaseRemaining = 0;
    releaseStarted = false;
    takeStartIndex = 0;
    smoothedSignalToNoise = 0.0f;
    belowThresholdRun = 0;
}

void AudioEngine::appendTakeSample (const float* frame, int frameChannels, float leadLevel, float frameLevel) noexcept
{
    auto& take = takePool.samples (takeSlot);
    // No room left: the take is closed and this frame is not stored.
    if (takeLength + 1 > maxTakeSamples || takeLength + 1 > take.getNumSamples())
    {
        finishTake();
        return;
    }

    const int channels = juce::jmin (captureChannelCount, take.getNumChannels());
    // Every capture channel is written, as silence if need be, because the slot still holds
    // samples of an earlier take.
    for (int c = 0; c < channels; ++c)
        take.setSample (c, takeLength, c < frameChannels ? frame[c] : 0.0f);
    ++takeLength;

    // The display shows the selected slot if this take records it, and the lead slot otherwise.
    const int selected = juce::jlimit (0, kNumSlots - 1, current->selectedSlot);
    if (takeRouting.isCaptured (selected))
    {
        const int first = takeRouting.slotChannelStarts[(size_t) selected];
        float level = 0.0f;
        for (int j = 0; j < takeRouting.slotChannelCounts[(size_t) selected]; ++j)
            if (first + j < frameChannels)
                level = juce::jmax (level, std::abs (frame[first + j]));
        updateLevelHistory (level, selected, false);
    }
    else
    {
        updateLevelHistory (leadLevel, takeRouting.leadSlot, false);
    }

    const double rate = captureSampleRate.load (std::memory_order_relaxed);
    // The threshold is a ratio to the noise, given in dB from 0 to 36: 12 dB gives about 3.98, so
    // the take counts as faded when the smoothed ratio falls below that.
    const float endThreshold = std::pow (10.0f, (float) juce::jlimit (0, 36, takeSettings.autoEndThresholdDb) / 20.0f);

    float ratio = measureFrameSignalToNoise (frame, frameChannels, takeRouting, *current, takeSettings);
    // Where no usable ratio came back although there is signal, the level is compared with a fixed
    // 0.0001 (-80 dBFS): a level of 0.01 gives a ratio of 100.
    if (! (ratio > 0.0f) && frameLevel > 0.0f)
        ratio = frameLevel / 0.0001f;
    // Smoothing the squares gives a running RMS of the ratio over about 18 ms, so the zero
    // crossings of a waveform do not look like its end.
    smoothedSignalToNoise = std::sqrt (ratio * ratio * (1.0f - snrSmoothingCoefficient)
                                       + smoothedSignalToNoise * smoothedSignalToNoise * snrSmoothingCoefficient);

    // Counts consecutive samples under the threshold; a single one above it starts the count
    // again. Nothing is counted until the take is longer than the shortest length.
    if (takeLength > minTakeSamples && endThreshold > smoothedSignalToNoise)
        ++belowThresholdRun;
    else
        belowThresholdRun = 0;

    // 50 ms below the threshold, 2400 samples at 48000 Hz, starts the release. Once started it is
    // not taken back in this take, even if the level rises again.
    if (belowThresholdRun >= juce::jmax (1, nearestInt (0.05 * rate)) && ! releaseStarted)
    {
        // The release lasts as long as the longest need: the pad, at least 10 ms, or the longest
        // fade-out of a captured slot. A pad of 100 ms and a fade of 250 ms give 250 ms, 12000
        // samples at 48000 Hz, cut to the room left in the take.
        int releaseMs = juce::jmax (10, juce::jlimit (0, 1000, takeSettings.autoEndPadMs));
        for (int slot = 0; slot < kNumSlots; ++slot)
            if (takeRouting.isCaptured (slot))
                releaseMs = juce::jmax (releaseMs, takeSettings.slots[(size_t) slot].fadeOutMs);
        releaseStarted = true;
        releaseRemaining = juce::jmin (juce::jmax (1, nearestInt (releaseMs * rate / 1000.0)),
                                       juce::jmax (0, maxTakeSamples - takeLength));
    }

    if (releaseStarted && releaseRemaining > 0)
        --releaseRemaining;

    // Slots with a manual tail keep the take open until the longest of them is covered, measured
    // from the start index. At 48000 Hz, a tail of 2000 ms and a start at 2400 need 98400 samples.
    int manualTailMs = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (takeRouting.isCaptured (slot) && takeSettings.slots[(size_t) slot].tailManual)
            manualTailMs = juce::jmax (manualTailMs, takeSettings.slots[(size_t) slot].tailEndMs);
    const bool tailsSatisfied = manualTailMs == 0 || takeLength >= takeStartIndex + nearestInt (manualTailMs * rate / 1000.0);

    // The maximum length ends a take regardless of release and manual tails.
    if (takeLength >= maxTakeSamples || (releaseStarted && releaseRemaining == 0 && tailsSatisfied))
        finishTake();
}

void AudioEngine::finishTake() noexcept
{
    // Makes a second call harmless: without a running take there may be no valid takeSlot to post.
    if (! capturing)
        return;

    // The take goes to the commit job as it is; rendering and filing it happen there.
    auto& info = takePool.info (takeSlot);
    info.length = takeLength;
    info.startIndex = takeStartIndex;
    info.routing = takeRouting;
    info.settings = takeSettings;
    info.sampleRate = captureSampleRate.load (std::memory_order_relaxed);
    info.epoch = recordingEpoch;
    // A take that is too short is still posted, with this flag, so the commit job hears of each
    // take that ended.
    info.tooShort = takeLength <= minTakeSamples;
    info.instrumentTake = current->sourceMode == SourceMode::virtualInstrument;
    // The info must be complete before this call. Afterwards the slot belongs to the commit job,
    // so the recorder lets go of its index, and the bell rings last so that the job finds the
    // take.
    takePool.post (takeSlot);
    takeSlot = -1;
    jobs.ringTakeCommitDoorbell();

    capturing = false;
    clearTakeTrackers();
    recording.store (false); // the pending commit keeps the session's take in progress
    if (consumePause())
        disarm(); // the commit of this take ends the stop of a retake, when one was asked for
}

//==============================================================================
// Idle hit detector
void AudioEngine::resetHitMeter (int slot) noexcept
{
    hitMeter = HitMeterState {};
    // A whole second since the last trigger is more than the 50 ms gap asked for, so the first hit
    // after a reset can trigger at once.
    hitMeter.sinceTrigger = (int) captureSampleRate.load (std::memory_order_relaxed);
    hitMeter.meterSlot = slot;
}

// Publishing the current number again raises the level of the hit already shown; the next number
// announces a new hit.
void AudioEngine::publishHitEvent (int hitNumber, float level) noexcept
{
    const float db = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;
    lastHitNumber.store (hitNumber);
    hitEvents.publish (hitNumber, db);
}

// Finds hits on the lead slot in windows of 1 ms. A hit begins when a window's RMS reaches the
// threshold, is updated while its peak still grows, and ends after 80 ms of quiet. The state in
// hitMeter carries over from block to block.
void AudioEngine::detectIdleHits (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const auto& settings = *current;
    if (! settings.targetModelValid || settings.sourceMode != SourceMode::liveInput)
    {
        resetHitMeter (-1);
        return;
    }

    const auto routing = buildLiveCaptureRouting (settings);
    const double rate = captureSampleRate.load (std::memory_order_relaxed);
    const int lead = routing.leadSlot;
    if (lead < 0 || lead >= kNumSlots || ! (rate > 0.0))
        return;
    // Envelope and peaks of one slot say nothing about another, so a change of lead slot starts
    // afresh.
    if (lead != hitMeter.meterSlot)
        resetHitMeter (lead);

    // At 48000 Hz the window W is 48 samples, the shortest distance between hits H is 2400 and the
    // quiet time Q is 3840.
    const int W = juce::jmax (1, nearestSamples (0.001, rate));
    const int H = juce::jmax (1, nearestSamples (0.05, rate));
    const int Q = juce::jmax (1, nearestSamples (0.08, rate));
    // A hit must reach four times the slot's noise reference, about 12 dB above it, with a lower
    // limit for very quiet inputs.
    const float T = juce::jmax (4.0f * slotNoiseReferenceGain (settings, lead), 0.00003f);
    // Decay of the envelope per window for a time constant of 40 ms: with windows of 1 ms it is
    // exp(-0.025), about 0.975.
    const float D = (float) std::exp (-(double) W / (0.04 * rate));

    const auto& audio = settings.slots[(size_t) lead];
    const int ch0 = audio.inputChannel >= 0 ? settings.deviceChannelFor (audio.inputChannel, inputs) : -1;
    const int ch1 = audio.inputChannel >= 0 && audio.stereo ? settings.deviceChannelFor (audio.inputChannel + 1, inputs) : -1;
    const float* in0 = ch0 >= 0 && ch0 < buffer.getNumChannels() ? buffer.getReadPointer (ch0) : nullptr;
    const float* in1 = ch1 >= 0 && ch1 < buffer.getNumChannels() ? buffer.getReadPointer (ch1) : nullptr;

    auto& m = hitMeter;
    const int numSamples = buffer.getNumSamples();
    for (int s = 0; s < numSamples; ++s)
    {
        float x = 0.0f;
        if (in0 != nullptr)
            x = std::abs (in0[s]);
        if (in1 != nullptr)
            x = juce::jmax (x, std::abs (in1[s]));

        m.windowSumSquares += (double) x * (double) x;
        m.windowPeak = juce::jmax (m.windowPeak, x);
        // The count lives in the state, so a window may begin in one block and be completed in the
        // next, whatever the block size.
        if (++m.windowCount < W)
            continue;

        const float r = (float) std::sqrt (m.windowSumSquares / (double) W);
        // Both counters stop at their limits. They still pass the comparisons below and cannot
        // overflow during long silence.
        m.sinceTrigger = juce::jmin (m.sinceTrigger + W, H);
        m.quietCount = r < T ? juce::jmin (m.quietCount + W, Q) : 0;
        // Lets a new hit start inside the ring of the last one. With a highest RMS of 0.4 and an
        // envelope decayed to 0.2, a window of 0.26 passes both tests (0.26 > 0.25 and 0.3 > 0.2),
        // provided its peak is above 3 % of the hit's peak.
        const bool rise = r > 1.25f * m.envelope && 0.75f * m.hitMaxRms > m.envelope && m.windowPeak > 0.03f * m.hitPeak;
        const bool trigger = r >= T && m.sinceTrigger >= H && (! m.inHit || rise);
        if (m.quietCount >= Q)
            m.inHit = false;

        if (trigger)
        {
            // A higher peak of the previous hit not published yet goes out under its own number
            // before the new hit takes over.
            if (m.updatePending)
                publishHitEvent (lastHitNumber.load(), m.hitPeak);
            m.hitPeak = m.windowPeak;
            m.hitMaxRms = r;
            m.sinceTrigger = 0;
            m.inHit = true;
            publishHitEvent (lastHitNumber.load() + 1, m.hitPeak);
            m.updatePending = false;
        }
        else if (m.inHit && m.windowPeak > m.hitPeak)
        {
            // Only noted here and published after the loop, so a rising attack costs one event per
            // block and not one per window.
            m.hitPeak = m.windowPeak;
            m.updatePending = true;
        }

        if (m.inHit)
            m.hitMaxRms = juce::jmax (m.hitMaxRms, r);
        // The envelope jumps up with the level and only falls slowly, which is what the rise test
        // is measured against.
        m.envelope = juce::jmax (D * m.envelope, r);
        m.windowSumSquares = 0.0;
        m.windowPeak = 0.0f;
        m.windowCount = 0;
    }

    // Looks into the window still open at the end of the block, so a higher peak is shown now and
    // not a block later. The window itself goes on.
    if (m.inHit && m.windowPeak > m.hitPeak)
    {
        m.hitPeak = m.windowPeak;
        publishHitEvent (lastHitNumber.load(), m.hitPeak);
        m.updatePending = false;
    }
    else if (m.updatePending)
    {
        publishHitEvent (lastHitNumber.load(), m.hitPeak);
        m.updatePending = false;
    }
}

//==============================================================================
// Noise-floor learning
void AudioEngine::performNoiseLearningReset() noexcept
{
    // The published values are atomics that any thread may set; the accumulators belong to the
    // thread working on the capture state, which is why requestReset calls only the first part
    // from outside.
    publishNoiseLearningReset();
    clearLearningAccumulators();
}

void AudioEngine::publishNoiseLearningReset() noexcept
{
    noiseLearnRequest.store (-1);
    noiseLearnSlot.store (-1);
    noiseLearnMask.store (0);
    noiseLearnRemaining.store (0);
}

void AudioEngine::clearLearningAccumulators() noexcept
{
    noiseLearnSumSquares.fill (0.0);
    noiseLearnWindowSamples.fill (0);
    noiseLearnWindowCount.fill (0);
    for (auto& levels : noiseLearnWindowLevels)
        levels.fill (0.0f);
}

// Builds a bit mask of the slots whose inputs all lead to an active device channel: slots 0 and 2
// give 5. A stereo slot with just one side connected is left out.
int AudioEngine::routedSlotMask (int) const noexcept
{
    const auto& s = *current;
    int mask = 0;
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto& slot = s.slots[(size_t) i];
        if (! slot.enabled || slot.inputChannel < 0)
            continue;
        bool ok = true;
        for (int c = 0; c < (slot.stereo ? 2 : 1); ++c)
        {
            const int ch = slot.inputChannel + c;
            // The limit of 31 is checked before the lookup, so a larger channel number does not
            // index the map.
            const int mapped = ch <= 31 ? s.inputMap[(size_t) ch] : -1;
            ok = ok && ch <= 31 && mapped >= 0 && mapped < s.activeInputCount;
        }
        if (ok)
            mask |= 1 << i;
    }
    return mask;
}

void AudioEngine::beginRequestedLearning (int inputs) noexcept
{
    // The exchange takes the request once. If no slot turns out to be routed, it is dropped and
    // not kept for later.
    const int request = noiseLearnRequest.exchange (-1);
    if (! validSlot (request))
        return;
    // Learning covers all routed slots at the same time, not only the requested one, which is
    // merely remembered in noiseLearnSlot.
    const int mask = routedSlotMask (inputs);
    if (mask == 0)
        return;
    // The remaining count is the switch for learning: it goes to 0 before anything changes and is
    // set last, when slot, mask and accumulators are ready.
    noiseLearnRemaining.store (0);
    noiseLearnSlot.store (request);
    noiseLearnMask.store (mask);
    clearLearningAccumulators();
    noiseLearnRemaining.store (noiseLearnLengthSamples.load());
}

void AudioEngine::accumulateLearningSample (int slot, float level) noexcept
{
    if (noiseLearnRemaining.load (std::memory_order_relaxed) <= 0 || ! validSlot (slot))
        return;
    const auto s = (size_t) slot;
    const double v = juce::jlimit (0.0f, 1.0f, level);
    noiseLearnSumSquares[s] += v * v;
    // A full window is stored as one RMS value and the sums start again, so a short noise affects
    // a few windows and not the whole result.
    if (++noiseLearnWindowSamples[s] >= noiseLearnWindowLength.load (std::memory_order_relaxed))
    {
        storeLearningWindow (slot);
        noiseLearnSumSquares[s] = 0.0;
        noiseLearnWindowSamples[s] = 0;
    }
}

void AudioEngine::storeLearningWindow (int slot) noexcept
{
    const auto s = (size_t) slot;
    // Windows beyond the array's size are dropped, and an empty one is skipped, which also avoids
    // dividing by zero.
    if (noiseLearnWindowCount[s] < kNoiseLearnMaxWindows && noiseLearnWindowSamples[s] > 0)
        noiseLearnWindowLevels[s][(size_t) noiseLearnWindowCount[s]++]
            = (float) std::sqrt (noiseLearnSumSquares[s] / noiseLearnWindowSamples[s]);
}

void AudioEngine::finishNoiseFloorLearning() noexcept
{
    // The floors go to the session, which publishes them with the next settings.
    EngineEvent learned;
    learned.kind = EngineEvent::Kind::noiseFloorsLearned;
    const int mask = noiseLearnMask.load();
    learned.mask = mask;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (((mask >> slot) & 1) == 0)
            continue;
        const auto s = (size_t) slot;
        // A last window that was only partly filled still counts; its RMS is divided by the
        // samples it really has.
        if (noiseLearnWindowSamples[s] > 0)
            storeLearningWindow (slot);

        const int n = noiseLearnWindowCount[s];
        float floorDb = -80.0f;
        if (n > 0)
        {
            auto& levels = noiseLearnWindowLevels[s];
            std::sort (levels.begin(), levels.begin() + n);
            // Takes the level at 80 % of the sorted windows. With 100 windows that is index 79 (99
            // × 0.8 = 79.2), so the 20 louder ones, a cough or a knock, do not raise the floor.
            const int k = juce::jlimit (0, n - 1, (int) std::nearbyint ((float) (n - 1) * 0.8f));
            const float level = levels[(size_t) k];
            floorDb = level > 1e-9f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -80.0f;
        }
        // The result stays between -96 and -30 dB. A slot without windows passes on the default of
        // -80 dB and is marked as not learned.
        learned.floorDb[s] = juce::jlimit (-96.0f, -30.0f, floorDb);
        learned.learned[s] = n > 0;
    }
    postEvent (learned);
    noiseLearnRemaining.store (0);
    noiseLearnMask.store (0);
    clearLearningAccumulators();
}

void AudioEngine::learnNoiseFloorBlock (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (inputs <= 0 || numSamples <= 0)
        return;
    beginRequestedLearning (inputs);
    const int mask = noiseLearnMask.load();
    if (noiseLearnRemaining.load() <= 0 || mask == 0)
        return;

    // Device channels of every slot being learned, fixed for the block.
    const auto channels = slotInputChannels (*current, inputs, mask);
    for (int i = 0; i < numSamples && noiseLearnRemaining.load (std::memory_order_relaxed) > 0; ++i)
        learnNoiseFrame (buffer, i, channels, mask);
}

// Looks up the device channels of each slot in the mask. -1 stands for no channel: both entries
// for a slot left out, the second one for a mono slot.
AudioEngine::SlotChannels AudioEngine::slotInputChannels (const EngineSettings& settings, int inputs, int mask) noexcept
{
    SlotChannels channels {};
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        channels[(size_t) slot] = { -1, -1 };
        const auto& audio = settings.slots[(size_t) slot];
        if (((mask >> slot) & 1) == 0 || ! audio.enabled || audio.inputChannel < 0)
            continue;
        channels[(size_t) slot][0] = settings.deviceChannelFor (audio.inputChannel, inputs);
        if (audio.stereo)
            channels[(size_t) slot][1] = settings.deviceChannelFor (audio.inputChannel + 1, inputs);
    }
    return channels;
}

void AudioEngine::learnNoiseFrame (const juce::AudioBuffer<float>& buffer, int sample, const SlotChannels& channels, int mask) noexcept
{
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto& ch = channels[(size_t) slot];
        // A slot with no device channel collects no windows, so finishNoiseFloorLearning reports
        // it as not learned and does not take silence for its floor.
        if (((mask >> slot) & 1) == 0 || (ch[0] < 0 && ch[1] < 0))
            continue;
        float level = 0.0f;
        for (int d : ch)
            if (d >= 0)
                level = juce::jmax (level, std::abs (buffer.getSample (d, sample)));
        accumulateLearningSample (slot, level);
    }
    // Counts frames, once for all slots together. fetch_sub returns the value before the
    // subtraction, so 1 means this was the last frame.
    if (noiseLearnRemaining.fetch_sub (1) <= 1)
        finishNoiseFloorLearning();
}


//==============================================================================
// Level history
void AudioEngine::updateLevelHistory (float level, int slot, bool fromPlayback) noexcept
{
    // The history has one writer at a time. While the preview countdown runs, levels from inputs
    // and takes are ignored; outside it, those from playback are.
    const bool playbackMetered = playbackMeterCountdown.load (std::memory_order_relaxed) > 0;
    if (fromPlayback != playbackMetered)
        return;

    const float v = juce::jlimit (0.0f, 1.0f, level);
    levelHistoryActive.store (true, std::memory_order_relaxed);
    levelHistoryFromPlayback.store (fromPlayback, std::memory_order_relaxed);
    levelHistorySlot.store (juce::jlimit (0, kNumSlots - 1, slot), std::memory_order_relaxed);

    // An entry holds the highest level of its step, so a peak between two entries is not lost.
    const float runningMax = juce::jmax (levelHistoryRunningMax.load (std::memory_order_relaxed), v);
    levelHistoryRunningMax.store (runningMax, std::memory_order_relaxed);
    const int countdown = levelHistoryCountdown.load (std::memory_order_relaxed) - 1;
    levelHistoryCountdown.store (countdown, std::memory_order_relaxed);
    if (countdown > 0)
        return;

    // The level is stored before lastIndex names it, and the count stops at the ring's size, after
    // which the oldest entry is overwritten.
    const int write = levelHistoryWriteIndex.load (std::memory_order_relaxed);
    levelHistory[(size_t) write].store (runningMax, std::memory_order_relaxed);
    levelHistoryLastIndex.store (write, std::memory_order_relaxed);
    levelHistoryCount.store (juce::jmin (levelHistoryCount.load (std::memory_order_relaxed) + 1, kLevelHistorySize),
                             std::memory_order_relaxed);
    levelHistoryWriteIndex.store ((write + 1) % kLevelHistorySize, std::memory_order_relaxed);
    levelHistoryRunningMax.store (0.0f, std::memory_order_relaxed);
    levelHistoryCountdown.store (juce::jmax (1, levelHistoryStep.load (std::memory_order_relaxed)),
                                 std::memory_order_relaxed);
}

void AudioEngine::updateLevelFromInputs (const juce::AudioBuffer<float>& buffer, int inputs) noexcept
{
    const int numSamples = buffer.getNumSamples();
    // During a preview's metering updateLevelHistory would reject each sample, so the scan is
    // skipped.
    if (inputs <= 0 || numSamples <= 0 || playbackMeterCountdown.load (std::memory_order_relaxed) > 0)
        return;

    const int s = juce::jlimit (0, kNumSlots - 1, current->selectedSlot);
    const auto& audio = current->slots[(size_t) s];
    std::array<int, 2> ch { -1, -1 };
    if (audio.enabled && audio.inputChannel >= 0)
    {
        ch[0] = current->deviceChannelFor (audio.inputChannel, inputs);
        if (audio.stereo)
            ch[1] = current->deviceChannelFor (audio.inputChannel + 1, inputs);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float level = 0.0f;
        for (int d : ch)
            if (d >= 0)
                level = juce::jmax (level, std::abs (buffer.getSample (d, i)));
        // When the selected slot is silent or has no input, the loudest of all device inputs is
        // shown instead, decided anew for each sample.
        if (level <= 0.0f)
            for (int c = 0; c < inputs; ++c)
                level = juce::jmax (level, std::abs (buffer.getSample (c, i)));
        updateLevelHistory (level, s, false);
    }
}

void AudioEngine::resetLevelHistory() noexcept
{
    for (auto& v : levelHistory)
        v.store (0.0f, std::memory_order_relaxed);
    levelHistoryWriteIndex.store (0);
    levelHistoryLastIndex.store (-1);
    levelHistoryCount.store (0);
    levelHistoryActive.store (false);
    levelHistoryFromPlayback.store (false);
    // Clearing the countdown gives the history back to the inputs, even if a preview is still
    // playing.
    playbackMeterCountdown.store (0);
    levelHistoryRunningMax.store (0.0f);
    levelHistoryCountdown.store (juce::jmax (1, levelHistoryStep.load()));
}

LevelHistory AudioEngine::getLevelHistory() const noexcept
{
    LevelHistory h;
    for (int i = 0; i < LevelHistory::size; ++i)
        h.levels[(size_t) i] = levelHistory[(size_t) i].load (std::memory_order_relaxed);
    // The levels are copied in ring order, not in order of time: lastIndex marks the newest, with
    // -1 for none, and count says how many are valid.
    h.lastIndex = levelHistoryLastIndex.load();
    h.count = levelHistoryCount.load();
    h.slot = levelHistorySlot.load();
    h.hasData = levelHistoryActive.load();
    h.fromPlayback = levelHistoryFromPlayback.load();
    return h;
}

AudioEngine::LearningState AudioEngine::getLearningState() const noexcept
{
    return { noiseLearnRequest.load(), noiseLearnSlot.load(), noiseLearnMask.load(), noiseLearnRemaining.load(),
             noiseLearnLengthSamples.load() };
}

//==============================================================================
// Previews: the message thread's side
bool AudioEngine::isPreviewPlaying() const
{
    // A command the audio thread has not applied yet decides: a start plays, a stop does not.
    if (previewCommandsApplied.load() != previewCommandsSent.load())
        return previewLastCommandStarts.load();
    return previewPlaying.load();
}

// Queues a command for the audio thread. The mutex orders the senders among themselves and the
// audio thread does not take it. On false the ring was full and the buffers in the command still
// belong to the caller.
bool AudioEngine::sendPreviewCommand (const PreviewCommand& command)
{
    const std::lock_guard<std::mutex> lock (previewCommandMutex);
    // Frees what the audio thread has given back. This matters for progress too, since
    // applyPreviewCommands takes no command while that ring lacks room.
    freeReleasedPreviews();
    if (! previewCommands.push (command))
        return false;
    // Set before the count goes up, so that isPreviewPlaying, on seeing a command outstanding,
    // finds the answer that belongs to it.
    previewLastCommandStarts.store (command.kind == PreviewCommand::Kind::start);
    previewCommandsSent.fetch_add (1);
    return true;
}

void AudioEngine::freeReleasedPreviews()
{
    juce::AudioBuffer<float>* released = nullptr;
    while (previewReleased.pop (released))
        delete released;
}

void AudioEngine::stopAllPreviews()
{
    PreviewCommand stop;
    stop.kind = PreviewCommand::Kind::stopAll;
    sendPreviewCommand (stop);
}

bool AudioEngine::startPlayback (juce::AudioBuffer<float>&& mix, juce::AudioBuffer<float>&& level, int meterSlot,
                                         double expectedRate, bool keepRunningInVoice)
{
    // Audio prepared for another rate is refused before the buffers are moved, so the caller still
    // has them.
    if (previewSampleRate.load() != expectedRate)
        return false;
    PreviewCommand start;
    start.kind = PreviewCommand::Kind::start;
    // From here on plain pointers carry the ownership through the ring, and the audio thread gets
    // the samples without copying or allocating.
    start.mix = new juce::AudioBuffer<float> (std::move (mix));
    start.level = new juce::AudioBuffer<float> (std::move (level));
    start.meterSlot = meterSlot;
    start.expectedRate = expectedRate;
    start.keepRunningInVoice = keepRunningInVoice;
    if (sendPreviewCommand (start))
        return true;
    // The command was not queued, so nobody else will free these two.
    delete start.mix;
    delete start.level;
    return false;
}


//==============================================================================
// Previews: the audio thread's side, commands applied at the start of a block
void AudioEngine::releasePreviewBuffer (juce::AudioBuffer<float>*& buffer) noexcept
{
    // The pointer is cleared only if the ring took the buffer; otherwise the owner keeps it and it
    // is neither lost nor freed on the audio thread.
    if (buffer != nullptr && previewReleased.push (buffer))
        buffer = nullptr;
    // A full ring keeps the buffer where it is; applyPreviewCommands waits until there is room.
}

void AudioEngine::applyPreviewCommands() noexcept
{
    // Room for everything one command can release (every voice, the main playback and its level).
    constexpr size_t worstRelease = kPreviewVoiceCount + 4;
    PreviewCommand command;
    // A command is taken only when everything it might release fits into the ring. Otherwise it
    // stays queued, in order, for a later block.
    while (previewReleased.capacity() - previewReleased.size() >= worstRelease && previewCommands.pop (command))
    {
        if (command.kind == PreviewCommand::Kind::stopAll)
        {
            releasePreviewBuffer (playbackBuffer);
            releasePreviewBuffer (playbackLevelBuffer);
            playbackPosition.store (-1);
            playbackSlot.store (-1);
            for (auto& voice : previewVoices)
            {
                releasePreviewBuffer (voice.audio);
                voice.position = -1;
            }
            // The preview gives up the level history, so inputs and takes can write to it again in
            // this same block.
            levelHistoryActive.store (false);
            levelHistoryFromPlayback.store (false);
            playbackMeterCountdown.store (0);
        }
        else if (previewSampleRate.load (std::memory_order_relaxed) != command.expectedRate)
        {
            // The device rate changed since the preview was prepared for it.
            releasePreviewBuffer (command.mix);
            releasePreviewBuffer (command.level);
        }
        else
        {
            // Finished voices are emptied first, so that one of them can take the running playback
            // below.
            for (auto& voice : previewVoices)
                if (! voice.isRunning())
                {
                    releasePreviewBuffer (voice.audio);
                    voice.position = -1;
                }

            const int position = playbackPosition.load (std::memory_order_relaxed);
            const bool mainRunning = playbackBuffer != nullptr && position >= 0 && position < playbackBuffer->getNumSamples();
            // The playback that is running moves into a voice with its position and sounds on
            // without a break, while the new one starts from 0. Without the flag it is cut off.
            if (command.keepRunningInVoice && mainRunning)
            {
                PreviewVoice* target = nullptr;
                for (auto& voice : previewVoices)
                    if (! voice.isRunning())
                    {
                        target = &voice;
                        break;
                    }
                if (target == nullptr)
                {
                    // All running: the one that has played longest is replaced.
                    target = &previewVoices[0];
                    // Position counts samples played, so the highest one belongs to the voice that
                    // has sounded longest.
                    for (auto& voice : previewVoices)
                        if (voice.position > target->position)
                            target = &voice;
                }
                releasePreviewBuffer (target->audio);
                target->audio = playbackBuffer;
                target->position = position;
                // The buffer now belongs to the voice; the pointer is dropped so that it is not
                // released here as well.
                playbackBuffer = nullptr;
            }
            else
            {
                releasePreviewBuffer (playbackBuffer);
            }

            // Voices are not metered, so the old level buffer goes back even when its audio plays
            // on in a voice.
            releasePreviewBuffer (playbackLevelBuffer);
            playbackBuffer = command.mix;
            playbackLevelBuffer = command.level;
            playbackSlot.store (command.meterSlot);
            playbackPosition.store (0);

            levelHistoryActive.store (true);
            levelHistoryFromPlayback.store (true);
            levelHistorySlot.store (juce::jlimit (0, kNumSlots - 1, (int) command.meterSlot));
            // Reserves the history for the preview for 180 ms of playback, 8640 samples at 48000
            // Hz.
            playbackMeterCountdown.store (playbackMeterLengthSamples.load());
        }
        previewCommandsApplied.fetch_add (1);
    }
}

// Runs at the end of the block, after mixing, and copies the audio thread's positions into atomics
// for other threads. If the ring is full, a finished voice keeps its buffer and is tried again
// next block.
void AudioEngine::publishPreviewState() noexcept
{
    bool playing = false;
    for (auto& voice : previewVoices)
    {
        const bool running = voice.isRunning();
        if (! running && voice.audio != nullptr)
        {
            releasePreviewBuffer (voice.audio); // finished: its samples go back
            voice.position = -1;
        }
        voice.publishedLength.store (running ? voice.audio->getNumSamples() : 0, std::memory_order_relaxed);
        voice.publishedPosition.store (running ? voice.position : -1, std::memory_order_relaxed);
        playing = playing || running;
    }
    const int position = playbackPosition.load (std::memory_order_relaxed);
    // A main playback that has finished keeps its buffer until the next start or stop, so its
    // length still shows while its position is -1.
    const int length = playbackBuffer != nullptr ? playbackBuffer->getNumSamples() : 0;
    playbackLength.store (length, std::memory_order_relaxed);
    previewPlaying.store (playing || (position >= 0 && position < length));
}

void AudioEngine::mixPreviewVoices (juce::AudioBuffer<float>& buffer, int outputs) noexcept
{
    if (outputs <= 0)
        return;

    const int mainPosition = playbackPosition.load (std::memory_order_relaxed);
    const bool mainRunning = mainPosition >= 0 && playbackBuffer != nullptr && playbackBuffer->getNumSamples() > 0;
    bool anyVoice = false;
    for (const auto& voice : previewVoices)
        anyVoice = anyVoice || voice.isRunning();
    if (! mainRunning && ! anyVoice)
        return;

    const int numSamples = buffer.getNumSamples();
    const int n = juce::jmin (buffer.getNumChannels(), outputs);
    const int fadeIn = juce::jmax (1, previewFadeInSamples.load (std::memory_order_relaxed));

    // Linear fade over the first 5 ms. With 240 samples, position 0 has gain 1/240 and position
    // 239 reaches 1. It depends on the position alone, so a playback moved into a voice does not
    // fade in again.
    auto fadeAt = [fadeIn] (int position) noexcept {
        return position < fadeIn ? (float) (position + 1) / (float) fadeIn : 1.0f;
    };

    // Voices first, then the main playback: the same order of additions for every output sample.
    for (auto& voice : previewVoices)
    {
        if (! voice.isRunning())
            continue;
        const auto& audio = *voice.audio;
        const int audioChannels = audio.getNumChannels();
        const int length = audio.getNumSamples();
        int position = voice.position;
        if (audioChannels < 1)
        {
            voice.position = -1;
            continue;
        }

        for (int i = 0; i < numSamples && position < length; ++i, ++position)
        {
            const float g = kPreviewOutputGain * fadeAt (position);
            // Outputs beyond the preview's channels repeat its last channel, so a mono preview
            // plays on every output.
            for (int k = 0; k < n; ++k)
                buffer.getWritePointer (k)[i] += audio.getReadPointer (juce::jmin (k, audioChannels - 1))[position] * g;
        }
        // -1 marks the voice as ended; publishPreviewState hands its buffer back at the end of the
        // block.
        voice.position = position >= length ? -1 : position;
    }

    if (! mainRunning)
        return;

    const auto& main = *playbackBuffer;
    const int length = main.getNumSamples();
    const int audioChannels = main.getNumChannels();
    // The level buffer is used only if it covers the whole playback, so the index below stays
    // inside it. Without it the meters read 0 and the sound is unaffected.
    const bool levelAvailable = playbackLevelBuffer != nullptr && playbackLevelBuffer->getNumChannels() > 0
                                && playbackLevelBuffer->getNumSamples() >= length;
    const float* levelData = levelAvailable ? playbackLevelBuffer->getReadPointer (0) : nullptr;
    const int meterSlotSetting = playbackSlot.load (std::memory_order_relaxed);
    // A negative meter slot means that no slot's peak meter moves; the history is then shown under
    // the selected slot.
    const int historySlot = meterSlotSetting >= 0 ? meterSlotSetting : current->selectedSlot;
    int position = mainPosition;
    float blockPeak = 0.0f;

    for (int i = 0; i < numSamples && position >= 0; ++i)
    {
        if (position < length)
        {
            const float levelValue = levelData != nullptr ? std::abs (levelData[position]) : 0.0f;
            const float fade = fadeAt (position);
            const float g = kPreviewOutputGain * fade;
            if (audioChannels > 0)
                for (int k = 0; k < n; ++k)
                    buffer.getWritePointer (k)[i] += main.getReadPointer (juce::jmin (k, audioChannels - 1))[position] * g;

            if (playbackMeterCountdown.load (std::memory_order_relaxed) > 0)
            {
                updateLevelHistory (levelValue, historySlot, true);
                // The old value 1 means this was the last metered sample. From here the history
                // belongs to the inputs again, although the preview may play on.
                if (playbackMeterCountdown.fetch_sub (1, std::memory_order_relaxed) <= 1)
                {
                    playbackMeterCountdown.store (0, std::memory_order_relaxed);
                    levelHistoryFromPlayback.store (false, std::memory_order_relaxed);
                }
            }
            ++position;
            blockPeak = juce::jmax (blockPeak, levelValue * g);
        }

        // Tested after the step, so a playback ending exactly with the block is marked finished
        // now; -1 also ends the loop.
        if (position >= length)
        {
            position = -1;
            levelHistoryActive.store (false, std::memory_order_relaxed);
            levelHistoryFromPlayback.store (false, std::memory_order_relaxed);
            playbackMeterCountdown.store (0, std::memory_order_relaxed);
        }
    }
    playbackPosition.store (position, std::memory_order_relaxed);

    if (meterSlotSetting >= 0 && meterSlotSetting < kNumSlots)
    {
        raiseSlotMeters (meterSlotSetting, blockPeak);
    }
}

AudioEngine::PreviewState AudioEngine::getPreviewState() const
{
    PreviewState state;
    state.position = playbackPosition.load();
    state.slot = playbackSlot.load();
    state.length = playbackLength.load();
    for (const auto& voice : previewVoices)
        if (voice.publishedLength.load() > 0)
        {
            state.voiceLengths.push_back (voice.publishedLength.load());
            state.voicePositions.push_back (voice.publishedPosition.load());
        }
    // The positions come back in ascending order, whichever voices they belong to.
    std::sort (state.voicePositions.begin(), state.voicePositions.end());
    return state;
}

//==============================================================================
// Instrument capture and pre-run
AudioEngine::InstrumentClockReport AudioEngine::renderInstrumentClock (int numSamples, juce::MidiBuffer& out) noexcept
{
    InstrumentClockReport report;
    // The next note waits while the take before it records, and while no take of the pool is free.
    const bool ready = ! capturing && (takeSlot >= 0 || takePool.hasFreeSlot());
    report.clock = instrument.clock.processBlock (numSamples, ready, out);
    report.allNotesOff = report.clock.allNotesOffSent;
    report.runEnded = report.clock.finished;
    report.preRunFinished = report.clock.preRunFinished;
    return report;
}

// Records rendered instrument audio. Here the clock's note starts a take and not a level: a
// note-on during a sampling run opens one at its exact sample, and frames outside a take fill the
// pre-roll.
void AudioEngine::captureInstrumentBlock (juce::AudioBuffer<float>& buffer, int numSamples,
                                          const InstrumentClockReport& report) noexcept
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    if (buffer.getNumChannels() == 0 || n == 0)
        return;
    const auto routing = buildInstrumentCaptureRouting (*current);
    const int total = routing.totalChannels;
    if (total <= 0)
        return;
    // The pre-roll must be written with the same number of channels that the take will copy from
    // it.
    captureChannelCount = total;

    // Which instrument channel feeds each capture channel.
    std::array<int, kMaxCaptureChannels> source;
    source.fill (-1);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        const int first = current->slotInstrumentChannel[(size_t) slot];
        if (first < 0)
            continue;
        for (int j = 0; j < routing.slotChannelCounts[(size_t) slot]; ++j)
            if (first + j < buffer.getNumChannels())
                source[(size_t) (routing.slotChannelStarts[(size_t) slot] + j)] = first + j;
    }

    const double rate = captureSampleRate.load (std::memory_order_relaxed);
    // The start index follows the delay measured in the pre-run, less 5 ms. At 48000 Hz with an
    // onset of 960 it is 2400 + 960 - 240 = 3120; an onset under 240 leaves it at 2400.
    const int searchStart = preRollSamples + juce::jmax (0, instrument.onsetSamples.load() - nearestSamples (0.005, rate));
    const int lead = routing.leadSlot;
    std::array<float, kNumSlots> blockSlotLevels {};
    float blockFrameMax = 0.0f;
    std::array<float, kMaxCaptureChannels> frame {};
    int nextEvent = 0;

    for (int s = 0; s < n; ++s)
    {
        frame.fill (0.0f);
        for (int c = 0; c < total; ++c)
            if (source[(size_t) c] >= 0)
                frame[(size_t) c] = buffer.getSample (source[(size_t) c], s);
        std::array<float, kNumSlots> slotLevels {};
        const float frameLevel = measureCaptureFrame (routing, frame, slotLevels, blockSlotLevels);
        blockFrameMax = juce::jmax (blockFrameMax, frameLevel);
        const float leadLevel = (lead >= 0 && lead < kNumSlots) ? slotLevels[(size_t) lead] : 0.0f;

        bool noteOn = false;
        // Walks through the events in step with the samples, so they have to be in order of
        // offset. Test notes are passed over and start no take.
        for (; nextEvent < report.clock.eventCount && report.clock.events[nextEvent].sampleOffset <= s; ++nextEvent)
            if (report.clock.events[nextEvent].sampleOffset == s && ! report.clock.events[nextEvent].testNote)
                noteOn = true;
        // Started before the append below, so the note-on frame is the first one after the
        // pre-roll.
        if (noteOn && instrument.samplingActive.load (std::memory_order_relaxed) && ! capturing)
            startTake (searchStart, routing);

        if (capturing)
            appendTakeSample (frame.data(), total, leadLevel, frameLevel);
        else
        {
            writePreRoll (frame.data(), total);
            updateLevelHistory (leadLevel, lead, false);
        }
    }

    raiseMeter (overallPeak, blockFrameMax);
    for (int slot = 0; slot < kNumSlots; ++slot)
        raiseSlotMeters (slot, blockSlotLevels[(size_t) slot]);
}

//==============================================================================
void AudioEngine::resetPreRunMeasurement() noexcept
{
    // Minima start at their highest value and maxima at zero. maxTakeSamples as the earliest start
    // and 1.0 as the lowest RMS later mean that nothing was measured.
    preRunNoteActive = false;
    preRunFinishPending = false;
    preRunNoteSample = 0;
    preRunFirstAudible = -1;
    preRunLastAudible = -1;
    preRunEarliestStart = maxTakeSamples;
    preRunLongestNote = 0;
    preRunMinRms.fill (1.0f);
    preRunMaxPeak.fill (0.0f);
}

// Adds the note just ended to the results if it was heard at all. Audible from sample 300 to 1299
// gives an earliest start of at most 300 and a length of at least 1000.
void AudioEngine::closePreRunNote() noexcept
{
    if (preRunNoteActive && preRunFirstAudible >= 0 && preRunLastAudible >= preRunFirstAudible)
    {
        preRunEarliestStart = juce::jmin (preRunEarliestStart, preRunFirstAudible);
        preRunLongestNote = juce::jmax (preRunLongestNote, preRunLastAudible - preRunFirstAudible + 1);
    }
    preRunNoteActive = false;
}

void AudioEngine::trackInstrumentRenderBlock (juce::AudioBuffer<float>& buffer, int numSamples,
                                              const InstrumentClockReport& report, const EngineSettings& settings)
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const auto routing = buildInstrumentCaptureRouting (settings);
    if (routing.totalChannels <= 0)
        return;

    struct Span
    {
        int first = -1, count = 0;
    };
    std::array<Span, kNumSlots> spans {};
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        const int first = settings.slotInstrumentChannel[(size_t) slot];
        const int count = juce::jmin (routing.slotChannelCounts[(size_t) slot], buffer.getNumChannels() - first);
        // The count above may be computed from a first channel of -1, but such a slot is dropped
        // here before its samples are read.
        if (first < 0 || count <= 0)
            continue;
        spans[(size_t) slot] = { first, count };
        float rms = 0.0f, peak = 0.0f;
        for (int c = first; c < first + count && n > 0; ++c)
        {
            rms = juce::jmax (rms, buffer.getRMSLevel (c, 0, n));
            peak = juce::jmax (peak, buffer.getMagnitude (c, 0, n));
        }
        // The quietest block while a note is active serves as the slot's noise level. Blocks
        // before the first note do not count, nor does the one in which it starts, as the flag is
        // set further down.
        if (preRunNoteActive)
            preRunMinRms[(size_t) slot] = juce::jmin (preRunMinRms[(size_t) slot], rms);
        preRunMaxPeak[(size_t) slot] = juce::jmax (preRunMaxPeak[(size_t) slot], peak);
    }

    int nextEvent = 0;
    for (int s = 0; s < n; ++s)
    {
        // A new pre-run note closes the one before it, even if that one was still sounding.
        for (; nextEvent < report.clock.eventCount && report.clock.events[nextEvent].sampleOffset <= s; ++nextEvent)
            if (report.clock.events[nextEvent].preRun)
            {
                closePreRunNote();
                preRunNoteActive = true;
                preRunNoteSample = 0;
                preRunFirstAudible = -1;
                preRunLastAudible = -1;
            }
        if (! preRunNoteActive)
            continue;
        float level = 0.0f;
        for (const auto& span : spans)
            for (int c = span.first; c < span.first + span.count; ++c)
                level = juce::jmax (level, std::abs (buffer.getSample (c, s)));
        if (level >= audibleLevel)
        {
            if (preRunFirstAudible < 0)
                preRunFirstAudible = preRunNoteSample;
            // Moves on with each audible sample, so a silent gap within a note does not end it.
            preRunLastAudible = preRunNoteSample;
        }
        ++preRunNoteSample;
    }

    if (report.preRunFinished)
    {
        closePreRunNote();
        // The audio thread never waits for the clock's lock: a busy lock finishes the pre-run in
        // the next block instead.
        const bool audioThread = captureStateOwner.load() == std::this_thread::get_id();
        preRunFinishPending = ! finishInstrumentPreRun (! audioThread, settings);
    }
}

// Turns the measurements into settings and starts the sampling run, or reports the silent slots.
// Returns false, with no result stored, if a lock was busy and mayWait is not set, so the same
// call can simply be repeated.
bool AudioEngine::finishInstrumentPreRun (bool mayWait, const EngineSettings& engineSettings) noexcept
{
    vorel::MidiSamplingSettings settings;
    if (mayWait)
    {
        const juce::SpinLock::ScopedLockType g (instrument.settingsLock);
        settings = instrument.settings;
    }
    else
    {
        const juce::SpinLock::ScopedTryLockType g (instrument.settingsLock);
        if (! g.isLocked())
            return false;
        settings = instrument.settings;
    }

    const double rate = juce::jmax (captureSampleRate.load(), 1.0);
    // The notes are spaced at least 100 ms beyond the longest sound. 96000 samples at 48000 Hz are
    // 2000 ms, so a set interval of 1500 ms becomes 2100 ms; with a note length of 500 ms that
    // stands.
    const int lengthMs = (int) std::nearbyint ((double) preRunLongestNote * 1000.0 / rate);
    const int spacing = juce::jmax (settings.triggerIntervalMs, lengthMs + 100);
    const int interval = spacing >= settings.noteLengthMs + 10 ? juce::jmin (spacing, 10000) : settings.noteLengthMs + 10;
    settings.triggerIntervalMs = interval;

    const auto routing = buildInstrumentCaptureRouting (engineSettings);
    // A captured slot whose peak stayed below -100 dBFS counts as silent, and a single one is
    // enough to keep the sampling run from starting.
    int silent = 0, audible = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (! routing.isCaptured (slot))
            continue;
        if (preRunMaxPeak[(size_t) slot] < silentPeak)
            silent |= 1 << slot;
        else
            audible |= 1 << slot;
    }
    // The clock is started before any result is stored: if it is busy, everything can be tried
    // again in the next block.
    if (silent == 0)
    {
        if (mayWait)
            instrument.clock.startSampling (settings);
        else if (! instrument.clock.tryStartSampling (settings))
            return false;
    }

    instrument.onsetSamples.store (preRunEarliestStart < maxTakeSamples ? preRunEarliestStart : 0);
    instrument.longestNoteSamples.store (preRunLongestNote);
    instrument.spacingMs.store (interval);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const float rms = preRunMinRms[(size_t) slot];
        // An RMS of 1.0 is the starting value and means not measured. That and anything below
        // 0.000001 give 0.000001; a measured level is limited to 0.1.
        instrument.noiseGain[(size_t) slot].store (rms >= 0.000001f && rms < 1.0f ? juce::jmin (rms, 0.1f) : 0.000001f);
    }
    instrument.silentMask.store (silent);
    instrument.audibleMask.store (audible);
    // Cleared after the results are stored, so whoever sees the pre-run ended finds them complete.
    instrument.preRunActive.store (false);

    if (silent != 0)
    {
        instrument.samplingActive.store (false);
        // Only the audio thread reports by event. Here the mask names the silent slots, which
        // tells this event from the one posted when the run starts.
        if (! mayWait)
        {
            disarm();
            EngineEvent ended;
            ended.kind = EngineEvent::Kind::preRunEnded;
            ended.mask = silent;
            postEvent (ended);
        }
        return true;
    }
    instrument.samplingActive.store (true);
    if (! mayWait)
    {
        // The sampling run arms the capture under the session's request of this moment.
        armed = true;
        // isArmed now answers yes although bit 0 of that request may be clear, and the next
        // applyArmRequest leaves `armed` alone because the number has not changed.
        engineArmedRequest.store (seenRequest);
        EngineEvent started;
        started.kind = EngineEvent::Kind::preRunEnded;
        postEvent (started);
    }
    return true;
}

} // namespace vorel
