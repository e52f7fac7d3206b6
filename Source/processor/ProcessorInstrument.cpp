// The processor's control of the hosted instrument: scan, load, routing, audition, stop, the
// background task, the sampling status and the start of a sampling run.
#include "processor/VorelAudioProcessor.h"

#include <cmath>

namespace
{
constexpr const char* standaloneOnly = "Virtual Instrument hosting is available in Standalone only";

// Looks the manager up without creating one, so asking has no side effect. With no manager the
// answer is false.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

void VorelAudioProcessor::scanForInstruments (InstrumentCallback callback)
{
    // Outside the standalone build the callback runs before this method returns, so a caller must
    // be ready for an immediate failure.
    if (! isStandalone())
    {
        if (callback)
            callback (false, standaloneOnly);
        return;
    }
    virtualInstrumentHost.startScan (nullptr, std::move (callback));
}

void VorelAudioProcessor::loadInstrument (const juce::PluginDescription& description, InstrumentCallback callback)
{
    // The run is stopped and its background task waited for before the host swaps instruments, so
    // the task does not render with one that is being replaced.
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    virtualInstrumentHost.loadInstrument (description, [this, callback] (bool ok, juce::String message) {
        // Routes and key detection belong to the previous instrument, so they are reset once the
        // new one has loaded. A failed load leaves them as they were.
        if (ok)
        {
            resetInstrumentRouting();
            resetKeyDetection();
        }
        if (callback)
            callback (ok, message);
    });
}

// Returns each slot to the unrouted state: bus -1, first channel -1 and no channels. The audible
// mask and the note spacing were measured for the old routes, so they go too.
void VorelAudioProcessor::clearInstrumentRoutes() noexcept
{
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        instrumentRouteBus[(size_t) slot].store (-1);
        slotInstrumentChannel[(size_t) slot].store (-1);
        slotInstrumentChannelCount[(size_t) slot].store (0);
    }
    instrumentAudibleMask.store (0);
    instrumentSpacingMs.store (0);
}

void VorelAudioProcessor::unloadInstrument()
{
    // Same order as in loadInstrument: stop, wait, then touch the host. The routes are cleared
    // last, when no task is left to read them.
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    virtualInstrumentHost.unloadSlot (0);
    resetKeyDetection();
    clearInstrumentRoutes();
}

// Routes slot 0 to the first enabled bus that has channels and leaves the other slots unrouted.
// Without such a bus, no slot has a route.
void VorelAudioProcessor::resetInstrumentRouting()
{
    const auto buses = virtualInstrumentHost.getOutputBuses();
    clearInstrumentRoutes();
    for (const auto& bus : buses)
        if (bus.enabled && bus.numChannels > 0)
        {
            setSlotInstrumentOutput (0, bus.busIndex);
            break;
        }
}

// Resolves a bus index to the channel range the audio thread reads. A negative, unknown, disabled
// or empty bus unroutes the slot.
void VorelAudioProcessor::setSlotInstrumentOutput (int slot, int busIndex)
{
    if (slot < 0 || slot >= kNumSlots)
        return;
    int first = -1, channels = 0;
    if (busIndex >= 0)
        for (const auto& bus : virtualInstrumentHost.getOutputBuses())
            if (bus.busIndex == busIndex && bus.enabled && bus.numChannels > 0)
            {
                first = bus.firstChannel;
                // A slot takes at most two channels, and only those inside the render buffer. A
                // stereo bus that starts on the last render channel yields min(2, 1, 2) = 1, and
                // one that starts beyond it yields 0.
                channels = first < kInstrumentRenderChannels ? juce::jmin (bus.numChannels, kInstrumentRenderChannels - first, 2) : 0;
                break;
            }
    if (first < 0)
        channels = 0;
    slotInstrumentChannel[(size_t) slot].store (first);
    slotInstrumentChannelCount[(size_t) slot].store (channels);
    // The bus is recorded only when it supplies channels, so getSlotInstrumentOutput reports -1
    // for a route that could deliver no sound.
    instrumentRouteBus[(size_t) slot].store (first < 0 || channels == 0 ? -1 : busIndex);
    instrumentAudibleMask.store (0);
    instrumentSpacingMs.store (0);
}

int VorelAudioProcessor::getSlotInstrumentOutput (int slot) const
{
    return slot >= 0 && slot < kNumSlots ? instrumentRouteBus[(size_t) slot].load() : -1;
}

std::vector<vorel::VirtualInstrumentHost::OutputBus> VorelAudioProcessor::getInstrumentOutputs() const
{
    std::vector<vorel::VirtualInstrumentHost::OutputBus> kept;
    // Buses that start beyond the render channels are left out, because setSlotInstrumentOutput
    // would give them no channels.
    for (const auto& bus : virtualInstrumentHost.getOutputBuses())
        if (bus.firstChannel >= 0 && bus.firstChannel < kInstrumentRenderChannels)
            kept.push_back (bus);
    return kept;
}

void VorelAudioProcessor::hideInstrumentEditor() { virtualInstrumentHost.hideEditor(); }

bool VorelAudioProcessor::showInstrumentEditor (juce::String& error) { return virtualInstrumentHost.showEditor (error); }

vorel::MidiSamplingSettings VorelAudioProcessor::getMidiSamplingSettings() const
{
    const std::lock_guard<std::mutex> g (planMutex);
    return midiSamplingSettings;
}

void VorelAudioProcessor::setMidiSamplingSettings (const vorel::MidiSamplingSettings& settings)
{
    // Sanitised before the lock is taken, so planMutex is held just for the copy. The monitor flag
    // is mirrored in an atomic that can be read without that lock.
    const auto s = vorel::sanitiseMidiSamplingSettings (settings);
    const std::lock_guard<std::mutex> g (planMutex);
    midiSamplingSettings = s;
    instrumentMonitoring.store (s.monitor);
}

// The first check that fails supplies the error text, and a refusal changes neither the settings
// nor the source mode. On success the note plays with the sanitised settings, which also become
// the stored ones.
bool VorelAudioProcessor::auditionInstrumentNote (const vorel::MidiSamplingSettings& settings, juce::String& error)
{
    if (! isStandalone() || ! virtualInstrumentHost.isLoaded())
        error = "Load a VST3 instrument first";
    else if (! audioPrepared.load())
        error = "Audio device is unavailable";
    else if (instrumentBusy.load())
        error = "Stop the offline render before auditioning notes";
    else
    {
        const auto s = vorel::sanitiseMidiSamplingSettings (settings);
        setMidiSamplingSettings (s);
        sourceMode.store (2);
        instrumentMonitoring.store (s.monitor);
        instrumentClock.startTestNote (s);
        error.clear();
        return true;
    }
    return false;
}

// Asks for a stop but does not wait for the background task. Callers that need the task gone, such
// as unloadInstrument, call waitForVirtualInstrumentTask next.
void VorelAudioProcessor::stopVirtualInstrument()
{
    cancelRequested.store (true);
    instrumentClock.stop();
    instrumentSamplingActive.store (false);
    instrumentPreRunActive.store (false);
    instrumentSamplingFinished.store (false);
    // Mode 3 is the one prepareVirtualSampling sets; other capture modes are left running.
    if (captureMode.load() == 3)
        captureMode.store (0);
    armed.store (false);
    // While an offline task is busy the take state is left to it. Otherwise instrumentMutex guards
    // both the check and the reset.
    if (! instrumentBusy.load())
    {
        const std::lock_guard<std::mutex> g (instrumentMutex);
        if (isTakeInProgress())
            resetCaptureState();
    }
}

// Takes the future out under taskMutex but waits outside it, so pollVirtualInstrumentTask is not
// blocked meanwhile. On a thread other than the message thread the clean-up is left to a later
// poll.
void VorelAudioProcessor::waitForVirtualInstrumentTask()
{
    std::future<void> task;
    {
        const std::lock_guard<std::mutex> g (taskMutex);
        task = std::move (virtualTask);
    }
    if (task.valid())
        task.wait();
    if (onMessageThread())
        finishVirtualInstrumentTask();
}

// Completes an ended task on the message thread. If taskDone is set but the future is not ready
// yet, nothing is consumed and a later poll tries again.
void VorelAudioProcessor::pollVirtualInstrumentTask()
{
    if (! taskDone.load() || ! onMessageThread())
        return;
    std::future<void> task;
    bool waitedElsewhere = false;
    {
        const std::lock_guard<std::mutex> g (taskMutex);
        if (virtualTask.valid() && virtualTask.wait_for (std::chrono::seconds (0)) == std::future_status::ready)
            task = std::move (virtualTask);
        // A wait on another thread took the ended task but could not finish it there.
        waitedElsewhere = ! virtualTask.valid() && ! task.valid();
    }
    if (task.valid())
        task.get();
    else if (! waitedElsewhere)
        return;
    finishVirtualInstrumentTask();
}

// Undoes what a task left behind: offline mode first, then the saved instrument state, and the
// busy flag last. Each exchange clears its flag as it reads it, so a second call does not repeat
// that step.
void VorelAudioProcessor::finishVirtualInstrumentTask()
{
    if (! onMessageThread())
        return;
    const bool pending = restoreStatePending.exchange (false);
    if (offlineModeEntered.exchange (false))
    {
        try
        {
            virtualInstrumentHost.endOffline();
        }
        catch (...)
        {
            // The exception stops here so that the state restore and the release of instrumentBusy
            // below still happen.
            setVirtualInstrumentError ("The instrument could not return to realtime mode");
        }
    }
    if (pending)
    {
        // A failed restore is reported through the key detection message. The saved state is
        // dropped either way, so it cannot be applied again later.
        if (instrumentStateSaved.load())
        {
            juce::String error;
            if (! virtualInstrumentHost.restoreInstrumentState (savedInstrumentState, error))
            {
                const std::lock_guard<std::mutex> g (keyDetectionMutex);
                keyDetection.message = error;
            }
        }
        savedInstrumentState.reset();
        instrumentStateSaved.store (false);
        keyDetectionRunning.store (false);
        const std::lock_guard<std::mutex> g (keyDetectionMutex);
        keyDetection.running = false;
    }
    taskDone.store (false);
    instrumentBusy.store (false);
}

void VorelAudioProcessor::setVirtualInstrumentError (const juce::String& text)
{
    const std::lock_guard<std::mutex> g (statusMutex);
    virtualInstrumentError = text;
}

void VorelAudioProcessor::setVirtualInstrumentStatus (const juce::String& text)
{
    const std::lock_guard<std::mutex> g (statusMutex);
    virtualInstrumentStatus = text;
}

// Gathers a snapshot from the clock, the atomics and the host. The values are read one after
// another, so they may stem from slightly different moments.
VirtualSamplingStatus VorelAudioProcessor::getVirtualSamplingStatus() const
{
    VirtualSamplingStatus st;
    const auto progress = instrumentClock.getProgress();
    st.standalone = isStandalone();
    st.instrumentLoaded = virtualInstrumentHost.isLoaded();
    st.scanning = virtualInstrumentHost.isScanning();
    st.preRunActive = progress.preRun || instrumentPreRunActive.load();
    // instrumentBusy can also be set during key detection, which must not be shown as an offline
    // render.
    st.offlineRender = instrumentBusy.load() && ! keyDetectionRunning.load();
    st.running = progress.sampling || progress.preRun || instrumentSamplingActive.load() || instrumentPreRunActive.load()
              || st.offlineRender;
    st.testNoteActive = progress.testNote;
    // A run has finished once its last take is in the matrix.
    st.finished = (instrumentSamplingFinished.load() || progress.finished) && ! isTakeInProgress();
    st.triggerIndex = progress.triggerIndex;
    st.totalTriggers = progress.totalTriggers;
    st.velocity = progress.velocity;
    st.layer = progress.layer;
    st.roundRobin = progress.roundRobin;
    // The lower limit of 1 keeps the divisions below defined before a rate is known. An onset of
    // 480 samples at 48000 Hz becomes 10 ms.
    const double rate = juce::jmax (captureSampleRate.load(), 1.0);
    st.latencyMs = juce::roundToInt ((double) instrumentOnsetSamples.load() * 1000.0 / rate);
    st.measuredLengthMs = juce::roundToInt ((double) instrumentLongestNoteSamples.load() * 1000.0 / rate);
    st.intervalMs = instrumentSpacingMs.load();
    const int lead = juce::jlimit (0, kNumSlots - 1, leadSlot.load());
    const float floor = instrumentNoiseGain[(size_t) lead].load();
    // The gain is raised to at least 0.000001 because the logarithm of zero is not finite. A gain
    // of 0.001 shows as -60 dB, and anything under -96 dB shows as -96.
    st.leadNoiseFloorDb = juce::jlimit (-96.0f, 0.0f, 20.0f * std::log10 (juce::jmax (floor, 1.0e-6f)));
    st.silentSlotMask = instrumentSilentMask.load();
    if (st.silentSlotMask != 0)
    {
        const auto buses = virtualInstrumentHost.getOutputBuses();
        juce::StringArray entries;
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            // Bit 0 stands for slot 0, which is shown as SL1. A mask of 5 therefore lists SL1 and
            // SL3, each followed by its bus name if the bus is still found.
            if (((st.silentSlotMask >> slot) & 1) == 0)
                continue;
            juce::String entry = "SL" + juce::String (slot + 1);
            for (const auto& bus : buses)
                if (bus.busIndex == instrumentRouteBus[(size_t) slot].load())
                {
                    entry << " " << bus.name;
                    break;
                }
            entries.add (entry);
        }
        st.silentSlotsText = entries.joinIntoString (", ");
    }
    {
        const std::lock_guard<std::mutex> g (statusMutex);
        st.errorText = virtualInstrumentError;
        st.statusText = virtualInstrumentStatus;
    }
    st.instrumentName = virtualInstrumentHost.getLoadedName();
    st.scanStatus = virtualInstrumentHost.getScanStatus();
    return st;
}

void VorelAudioProcessor::shutdownVirtualInstrument()
{
    // The task must have ended before the host shuts down and before the bounce folder is deleted.
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    hideInstrumentEditor();
    virtualInstrumentHost.shutdown();
    const std::lock_guard<std::mutex> g (bounceMutex);
    if (bounceFolder.isNotEmpty())
    {
        const juce::File folder (bounceFolder);
        if (folder.isDirectory())
            folder.deleteRecursively();
        // Clearing the path makes a second shutdown skip the deletion.
        bounceFolder.clear();
    }
}

//==============================================================================
bool VorelAudioProcessor::startOfflineRender (const vorel::MidiSamplingSettings& settings, juce::String& error)
{
    // Every check that can refuse comes before anything is stopped or reset, so a refused start
    // keeps the session as it was.
    if (! isStandalone())
        error = standaloneOnly;
    else if (! audioPrepared.load())
        error = "Audio device is unavailable";
    else if (! virtualInstrumentHost.isLoaded())
        error = "Load a VST3 instrument first";
    else if (buildInstrumentCaptureRouting().totalChannels <= 0)
        error = "Route at least one instrument output to a Vorel slot";
    else if (vorel::sanitiseMidiSamplingSettings (settings).renderMode != 2 && ! onMessageThread())
        error = "Offline render must be started from the application thread";
    else
    {
        // stopVirtualInstrument sets cancelRequested, so the flag may be cleared only after the
        // old task has been waited for. Clearing it sooner could let that task run on.
        stopVirtualInstrument();
        waitForVirtualInstrumentTask();
        const auto s = vorel::sanitiseMidiSamplingSettings (settings);
        // Mode 2 renders in real time and needs no background task; the other modes go through the
        // host's offline mode.
        const bool offline = s.renderMode != 2;
        setVirtualInstrumentError ({});
        cancelRequested.store (false);
        taskDone.store (false);
        setVirtualInstrumentStatus ({});
        // Set before instrumentMutex is taken below, since the audio thread has to see it to stay
        // out of the offline render.
        instrumentBusy.store (offline);

        if (! offline)
        {
            const std::lock_guard<std::mutex> g (instrumentMutex);
            prepareVirtualSampling (s);
            error.clear();
            return true;
        }

        bool entered = false;
        {
            // Taken once the audio thread has seen instrumentBusy, so it stays out from here on.
            const std::lock_guard<std::mutex> g (instrumentMutex);
            try
            {
                entered = virtualInstrumentHost.beginOffline (error);
            }
            catch (const std::exception& e)
            {
                error = "Could not initialise offline rendering: " + juce::String (e.what());
            }
            catch (...)
            {
                error = "The instrument rejected offline rendering";
            }
            if (entered)
            {
                // Remembers that offline mode must be left again; finishVirtualInstrumentTask
                // reads this flag before it calls endOffline.
                offlineModeEntered.store (true);
                prepareVirtualSampling (s);
            }
        }
        if (! entered)
        {
            // Cleared before stopVirtualInstrument, which skips the take reset while the flag is
            // set. Offline mode was not entered, so it need not be ended.
            instrumentBusy.store (false);
            setVirtualInstrumentError (error);
            stopVirtualInstrument();
            return false;
        }
        if (startOfflineRenderTask (s, s.renderMode == 0, error))
        {
            error.clear();
            return true;
        }
        // Offline mode is already on here although no task started, so the usual clean-up runs to
        // return the host to real time.
        finishVirtualInstrumentTask();
        instrumentBusy.store (false);
        stopVirtualInstrument();
    }
    return false;
}

// Sets up either a pre-run or the sampling itself. startOfflineRender calls it with
// instrumentMutex held, and the clock starts last so that its first note finds the flags, settings
// and take state ready.
void VorelAudioProcessor::prepareVirtualSampling (const vorel::MidiSamplingSettings& settings)
{
    const auto s = vorel::sanitiseMidiSamplingSettings (settings);
    setMidiSamplingSettings (s);
    if (s.renderMode == 2)
    {
        // Realtime takes land in the matrix one by one; an offline render replaces the matrix only
        // when its import succeeds, so a failed or cancelled render keeps it.
        resetSession();
        setMatrixSize (s.velocityLayers, s.repetitions);
        // The range is limited to the size the matrix really has after the request, and keeps at
        // least one column and one row.
        const int width = matrixStore.getColumns(), height = matrixStore.getRows();
        setRecordRange (0, juce::jmax (1, juce::jmin (s.velocityLayers, width)), 0, juce::jmax (1, juce::jmin (s.repetitions, height)));
        clearCaptureCursorFields();
    }
    sourceMode.store (2);
    captureMode.store (3);
    instrumentMonitoring.store (s.monitor);
    instrumentSamplingFinished.store (false);
    instrumentSilentMask.store (0);
    instrumentAudibleMask.store (0);
    // With a pre-run the spacing is not known yet and stays 0 until finishInstrumentPreRun stores
    // the measured one.
    instrumentSpacingMs.store (s.autoPreRun ? 0 : s.triggerIntervalMs);
    instrumentSamplingActive.store (! s.autoPreRun);
    instrumentPreRunActive.store (s.autoPreRun);
    resetCaptureState();
    armed.store (! s.autoPreRun);
    {
        // finishInstrumentPreRun reads this copy later, possibly on the audio thread, hence the
        // spin lock.
        const juce::SpinLock::ScopedLockType g (renderSettingsLock);
        renderSettings = s;
    }
    if (s.autoPreRun)
    {
        resetPreRunMeasurement();
        auto preRun = s;
        // Notes are at least five seconds apart here so that long tails can be measured: 1500 ms
        // becomes 5000, while 8000 stays. The change is made on a copy, so renderSettings keeps
        // the requested interval.
        preRun.triggerIntervalMs = juce::jmax (s.triggerIntervalMs, 5000);
        instrumentClock.startPreRun (preRun);
    }
    else
    {
        // Nothing was measured, so figures from an earlier pre-run must not shift the onset search
        // of these takes.
        instrumentOnsetSamples.store (0);
        instrumentLongestNoteSamples.store (0);
        instrumentClock.startSampling (s);
    }
}
