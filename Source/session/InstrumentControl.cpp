// The processor's control of the hosted instrument: scan, load, routing, audition, stop, the
// background task, the sampling status and the start of a sampling run.
#include "session/Session.h"

#include <cmath>

namespace
{
constexpr const char* standaloneOnly = "Virtual Instrument hosting is available in Standalone only";

bool onMessageThread()
{
    // Asking must not create a message manager. When none exists the answer is false, and work
    // reserved for the message thread is left alone.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

vorel::InstrumentControl::InstrumentControl (Session& owner, InstrumentLink& link)
    : session (owner), instrument (link), virtualInstrumentHost (link.host)
{
    // No channels, first channel -1 and bus -1 together mean an unrouted slot, the state
    // clearInstrumentRoutes also sets.
    for (int i = 0; i < kNumSlots; ++i)
    {
        slotInstrumentChannelCount[(size_t) i].store (0);
        slotInstrumentChannel[(size_t) i].store (-1);
        instrumentRouteBus[(size_t) i].store (-1);
    }
    midiSamplingSettings = vorel::sanitiseMidiSamplingSettings (midiSamplingSettings);
}

// The owner ends the jobs and the take commits first; what is left of the instrument goes here.
vorel::InstrumentControl::~InstrumentControl() { shutdownVirtualInstrument(); }

void vorel::InstrumentControl::scanForInstruments (InstrumentCallback callback)
{
    const Session::Operation operation (session);
    if (! session.isStandalone())
    {
        // A refusal is reported through the callback at once, before this method returns.
        if (callback)
            callback (false, standaloneOnly);
        return;
    }
    virtualInstrumentHost.startScan (nullptr, std::move (callback));
}

void vorel::InstrumentControl::loadInstrument (const juce::PluginDescription& description, InstrumentCallback callback)
{
    const Session::Operation operation (session);
    // Stopping only requests the end of the background task; the wait then makes sure it has ended
    // before the instrument it may be using is replaced.
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    // The lambda holds this, so it must not run after the control is destroyed. Routing is reset
    // before the caller's callback, which therefore sees the new instrument's default route. A
    // failed load changes neither routing nor key detection.
    virtualInstrumentHost.loadInstrument (description, [this, callback] (bool ok, juce::String message) {
        if (ok)
        {
            resetInstrumentRouting();
            resetKeyDetection();
        }
        if (callback)
            callback (ok, message);
    });
}

// The audible mask and the spacing go as well, because they belong to the routes being dropped.
void vorel::InstrumentControl::clearInstrumentRoutes() noexcept
{
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        instrumentRouteBus[(size_t) slot].store (-1);
        slotInstrumentChannel[(size_t) slot].store (-1);
        slotInstrumentChannelCount[(size_t) slot].store (0);
    }
    instrument.audibleMask.store (0);
    instrument.spacingMs.store (0);
}

void vorel::InstrumentControl::unloadInstrument()
{
    // The same stop and wait as in loadInstrument, so the slot is not emptied under a running
    // task.
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    virtualInstrumentHost.unloadSlot (0);
    resetKeyDetection();
    clearInstrumentRoutes();
}

void vorel::InstrumentControl::resetInstrumentRouting()
{
    // Slot 0 gets the first enabled bus that has channels and the other slots stay unrouted. With
    // no such bus, slot 0 stays unrouted too.
    const auto buses = virtualInstrumentHost.getOutputBuses();
    clearInstrumentRoutes();
    for (const auto& bus : buses)
        if (bus.enabled && bus.numChannels > 0)
        {
            setSlotInstrumentOutput (0, bus.busIndex);
            break;
        }
}

void vorel::InstrumentControl::setSlotInstrumentOutput (int slot, int busIndex)
{
    const Session::Operation operation (session);
    if (slot < 0 || slot >= kNumSlots)
        return;
    // These values stay as they are for a negative bus index or a bus that is absent, disabled or
    // without channels, and the slot ends up unrouted.
    int first = -1, channels = 0;
    if (busIndex >= 0)
        for (const auto& bus : virtualInstrumentHost.getOutputBuses())
            if (bus.busIndex == busIndex && bus.enabled && bus.numChannels > 0)
            {
                first = bus.firstChannel;
                // A slot takes at most two channels, cut to what lies inside the rendered range. A
                // six-channel bus gives 2, one that starts on the last rendered channel gives 1,
                // and one that starts beyond the range gives 0.
                channels = first < kInstrumentRenderChannels ? juce::jmin (bus.numChannels, kInstrumentRenderChannels - first, 2) : 0;
                break;
            }
    if (first < 0)
        channels = 0;
    slotInstrumentChannel[(size_t) slot].store (first);
    slotInstrumentChannelCount[(size_t) slot].store (channels);
    // The bus is recorded only when it yields channels, so getSlotInstrumentOutput reports -1 for
    // a bus outside the rendered range.
    instrumentRouteBus[(size_t) slot].store (first < 0 || channels == 0 ? -1 : busIndex);
    // Values gathered under the old route no longer apply, so any route change, even to the same
    // bus, sets them back to zero.
    instrument.audibleMask.store (0);
    instrument.spacingMs.store (0);
}

int vorel::InstrumentControl::getSlotInstrumentOutput (int slot) const
{
    const Session::Operation operation (session);
    return slot >= 0 && slot < kNumSlots ? instrumentRouteBus[(size_t) slot].load() : -1;
}

std::vector<vorel::VirtualInstrumentHost::OutputBus> vorel::InstrumentControl::getInstrumentOutputs() const
{
    std::vector<vorel::VirtualInstrumentHost::OutputBus> kept;
    // Only the first channel is tested: a bus that runs past the rendered range is kept, since
    // routing trims it, and disabled buses are kept as well.
    for (const auto& bus : virtualInstrumentHost.getOutputBuses())
        if (bus.firstChannel >= 0 && bus.firstChannel < kInstrumentRenderChannels)
            kept.push_back (bus);
    return kept;
}

void vorel::InstrumentControl::hideInstrumentEditor() { virtualInstrumentHost.hideEditor(); }

juce::Result vorel::InstrumentControl::showInstrumentEditor() { return virtualInstrumentHost.showEditor(); }

vorel::MidiSamplingSettings vorel::InstrumentControl::getMidiSamplingSettings() const
{
    const std::lock_guard<std::mutex> g (planMutex);
    return midiSamplingSettings;
}

void vorel::InstrumentControl::setMidiSamplingSettings (const vorel::MidiSamplingSettings& settings)
{
    const Session::Operation operation (session);
    // Settings are sanitised before they are stored, so getMidiSamplingSettings returns values
    // already within their limits. The monitor switch is also held in an atomic, which can be read
    // without planMutex.
    const auto s = vorel::sanitiseMidiSamplingSettings (settings);
    const std::lock_guard<std::mutex> g (planMutex);
    midiSamplingSettings = s;
    instrumentMonitoring.store (s.monitor);
}

juce::Result vorel::InstrumentControl::auditionInstrumentNote (const vorel::MidiSamplingSettings& settings)
{
    const Session::Operation operation (session);
    // The refusals come before any change, so a failed audition leaves the settings and the source
    // mode alone.
    if (! session.isStandalone() || ! virtualInstrumentHost.isLoaded())
        return juce::Result::fail ("Load a VST3 instrument first");
    if (! session.engine.isPrepared())
        return juce::Result::fail ("Audio device is unavailable");
    if (instrument.busy.load())
        return juce::Result::fail ("Stop the offline render before auditioning notes");

    const auto s = vorel::sanitiseMidiSamplingSettings (settings);
    // The audition's settings become the stored ones. The clock starts last, once the source mode
    // and monitoring are in place.
    setMidiSamplingSettings (s);
    session.sourceMode.store (SourceMode::virtualInstrument);
    instrumentMonitoring.store (s.monitor);
    instrument.clock.startTestNote (s);
    return juce::Result::ok();
}

// Signals the stop without waiting for the background task; callers that need it ended call
// waitForVirtualInstrumentTask afterwards. The cancel request stays set until startOfflineRender
// clears it for a new run.
void vorel::InstrumentControl::stopVirtualInstrument()
{
    cancelRequested.store (true);
    instrument.clock.stop();
    instrument.samplingActive.store (false);
    instrument.preRunActive.store (false);
    // Cleared so that a stopped run is not reported as finished.
    instrument.samplingFinished.store (false);
    // Only instrument sampling falls back to live capture; another capture mode is left as it is.
    if (session.captureMode.load() == CaptureMode::instrumentSampling)
        session.captureMode.store (CaptureMode::live);
    session.armEngine (false);
    // While busy is set the background task may still be working on the take, so the mutex is not
    // taken and the take is left alone. Callers that want the reset must clear busy first.
    if (! instrument.busy.load())
    {
        const std::lock_guard<std::mutex> g (instrument.mutex);
        if (session.isTakeInProgress())
            session.resetCaptureState();
    }
}

void vorel::InstrumentControl::waitForVirtualInstrumentTask()
{
    // The future is moved out under the lock and waited for outside it, so taskMutex is not held
    // for the length of the task.
    std::future<void> task;
    {
        const std::lock_guard<std::mutex> g (taskMutex);
        task = std::move (virtualTask);
    }
    // wait, unlike get, does not rethrow an exception the task ended with.
    if (task.valid())
        task.wait();
    // Finishing belongs to the message thread. After a wait on another thread taskDone is left
    // set, and pollVirtualInstrumentTask does the rest.
    if (onMessageThread())
        finishVirtualInstrumentTask();
}

void vorel::InstrumentControl::pollVirtualInstrumentTask()
{
    if (! taskDone.load() || ! onMessageThread())
        return;
    std::future<void> task;
    bool waitedElsewhere = false;
    {
        const std::lock_guard<std::mutex> g (taskMutex);
        // A zero timeout tests the future without blocking. If it is not ready yet, the method
        // returns below with taskDone still set, and the next poll tries again.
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

// Returns the instrument to normal use after a background task: realtime mode first, then the
// saved state, and the busy flag last.
void vorel::InstrumentControl::finishVirtualInstrumentTask()
{
    if (! onMessageThread())
        return;
    // exchange takes each flag once, so a second call does not repeat the restore or the return to
    // realtime mode.
    const bool pending = restoreStatePending.exchange (false);
    if (offlineModeEntered.exchange (false))
    {
        // An exception becomes an error text here so that the remaining steps, above all the
        // release of busy, still run.
        try
        {
            virtualInstrumentHost.endOffline();
        }
        catch (...)
        {
            setVirtualInstrumentError ("The instrument could not return to realtime mode");
        }
    }
    if (pending)
    {
        if (instrumentStateSaved.load())
        {
            if (const auto restored = virtualInstrumentHost.restoreInstrumentState (savedInstrumentState); restored.failed())
            {
                const std::lock_guard<std::mutex> g (keyDetectionMutex);
                keyDetection.message = restored.getErrorMessage();
            }
        }
        // The saved state is dropped whether or not the restore worked; a failure survives only as
        // the key detection message.
        savedInstrumentState.reset();
        instrumentStateSaved.store (false);
        keyDetectionRunning.store (false);
        const std::lock_guard<std::mutex> g (keyDetectionMutex);
        keyDetection.running = false;
    }
    // busy goes last, so other code does not see the instrument as free while it is still offline
    // or being restored.
    taskDone.store (false);
    instrument.busy.store (false);
}

void vorel::InstrumentControl::setVirtualInstrumentError (const juce::String& text)
{
    const Session::Operation operation (session);
    const std::lock_guard<std::mutex> g (statusMutex);
    virtualInstrumentError = text;
}

void vorel::InstrumentControl::setVirtualInstrumentStatus (const juce::String& text)
{
    const Session::Operation operation (session);
    const std::lock_guard<std::mutex> g (statusMutex);
    virtualInstrumentStatus = text;
}

// Collects a snapshot from the clock, the host, the atomics and the guarded texts. The sources are
// read one after another, not under a common lock.
VirtualSamplingStatus vorel::InstrumentControl::getVirtualSamplingStatus() const
{
    VirtualSamplingStatus st;
    const auto progress = instrument.clock.getProgress();
    st.standalone = session.isStandalone();
    st.instrumentLoaded = virtualInstrumentHost.isLoaded();
    st.scanning = virtualInstrumentHost.isScanning();
    st.preRunActive = progress.preRun || instrument.preRunActive.load();
    // Key detection also holds busy, so it is excluded to leave only a real offline render.
    st.offlineRender = instrument.busy.load() && ! keyDetectionRunning.load();
    st.running = progress.sampling || progress.preRun || instrument.samplingActive.load() || instrument.preRunActive.load()
              || st.offlineRender;
    st.testNoteActive = progress.testNote;
    // A run has finished once the engine has ended it (disarmed, or the offline import done), its last take
    // is in the matrix and nothing of it still runs (read above, so a status never says both). The clock's
    // own end is not enough: it also ends the pre-run, before the engine hands over to the sampling, and it
    // ends an offline run before its import.
    st.finished = ! st.running && instrument.samplingFinished.load() && ! session.isTakeInProgress();
    st.triggerIndex = progress.triggerIndex;
    st.totalTriggers = progress.totalTriggers;
    st.velocity = progress.velocity;
    st.layer = progress.layer;
    st.roundRobin = progress.roundRobin;
    // The floor of 1 avoids dividing by zero when the engine reports no rate. At 48000 Hz, 480
    // samples come out as 10 ms.
    const double rate = juce::jmax (session.engine.getSampleRate(), 1.0);
    st.latencyMs = juce::roundToInt ((double) instrument.onsetSamples.load() * 1000.0 / rate);
    st.measuredLengthMs = juce::roundToInt ((double) instrument.longestNoteSamples.load() * 1000.0 / rate);
    st.intervalMs = instrument.spacingMs.load();
    const int lead = juce::jlimit (0, kNumSlots - 1, session.leadSlot.load());
    const float floor = instrument.noiseGain[(size_t) lead].load();
    // The gain floor keeps log10 away from zero. A gain of 0.01 shows as -40 dB; silence would
    // give -120 dB and is shown as -96.
    st.leadNoiseFloorDb = juce::jlimit (-96.0f, 0.0f, 20.0f * std::log10 (juce::jmax (floor, 1.0e-6f)));
    st.silentSlotMask = instrument.silentMask.load();
    if (st.silentSlotMask != 0)
    {
        const auto buses = virtualInstrumentHost.getOutputBuses();
        juce::StringArray entries;
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            // Bit n stands for slot n and labels count from 1, so a mask of 5 lists SL1 and SL3.
            if (((st.silentSlotMask >> slot) & 1) == 0)
                continue;
            juce::String entry = "SL" + juce::String (slot + 1);
            // The bus name is added when the slot's recorded bus is among the outputs; otherwise
            // the slot label stands alone.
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

// The order matters: the task must have ended before the editor and the host go, and before the
// bounce folder is deleted.
void vorel::InstrumentControl::shutdownVirtualInstrument()
{
    stopVirtualInstrument();
    waitForVirtualInstrumentTask();
    hideInstrumentEditor();
    virtualInstrumentHost.shutdown();
    const std::lock_guard<std::mutex> g (bounceMutex);
    // The path is tested before the recursive delete and cleared after it, so a second shutdown
    // finds nothing to remove.
    if (bounceFolder.isNotEmpty())
    {
        const juce::File folder (bounceFolder);
        if (folder.isDirectory())
            folder.deleteRecursively();
        bounceFolder.clear();
    }
}

//==============================================================================
juce::Result vorel::InstrumentControl::startOfflineRender (const vorel::MidiSamplingSettings& settings)
{
    const Session::Operation operation (session);
    // Filled by the first check that fails and returned at the end; the branches that start a run
    // return on their own.
    juce::String error;
    // Every check that can refuse comes before anything is stopped or reset, so a refused start
    // keeps the session as it was.
    if (! session.isStandalone())
        error = standaloneOnly;
    else if (! session.engine.isPrepared())
        error = "Audio device is unavailable";
    else if (! virtualInstrumentHost.isLoaded())
        error = "Load a VST3 instrument first";
    else if (session.buildInstrumentCaptureRouting().totalChannels <= 0)
        error = "Route at least one instrument output to a Vorel slot";
    else if (vorel::sanitiseMidiSamplingSettings (settings).renderMode != InstrumentRenderMode::realTime && ! onMessageThread())
        error = "Offline render must be started from the application thread";
    else
    {
        stopVirtualInstrument();
        waitForVirtualInstrumentTask();
        const auto s = vorel::sanitiseMidiSamplingSettings (settings);
        const bool offline = s.renderMode != InstrumentRenderMode::realTime;
        setVirtualInstrumentError ({});
        // Has to follow the stop above, which sets the cancel request; left set, it would cancel
        // the new run as well.
        cancelRequested.store (false);
        // Cleared so that the end of an earlier task is not taken for the end of this one.
        taskDone.store (false);
        setVirtualInstrumentStatus ({});
        instrument.busy.store (offline);

        // A realtime run has no background task: once the clock has been started the method
        // reports success and the run goes on by itself.
        if (! offline)
        {
            const std::lock_guard<std::mutex> g (instrument.mutex);
            prepareVirtualSampling (s);
            return juce::Result::ok();
        }

        bool entered = false;
        {
            // Taken once the audio thread has seen instrument.busy, so it stays out from here on.
            const std::lock_guard<std::mutex> g (instrument.mutex);
            // The instrument's own code may throw while changing mode. Catching it here leads to
            // the failure branch below, which releases busy.
            try
            {
                const auto began = virtualInstrumentHost.beginOffline();
                entered = began.wasOk();
                error = began.getErrorMessage();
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
                // Set only when offline mode was really entered, as it tells
                // finishVirtualInstrumentTask to leave that mode again.
                offlineModeEntered.store (true);
                prepareVirtualSampling (s);
            }
        }
        if (! entered)
        {
            // busy is released before stopVirtualInstrument, which resets a take in progress only
            // when busy is clear.
            instrument.busy.store (false);
            setVirtualInstrumentError (error);
            stopVirtualInstrument();
            return juce::Result::fail (error);
        }
        const auto started = startOfflineRenderTask (s, s.renderMode == InstrumentRenderMode::automaticOffline);
        if (started.wasOk())
            return started;
        // With no task running, nothing else would end offline mode, so the finishing step is
        // called directly. It must precede the stop for the same reason as above.
        finishVirtualInstrumentTask();
        instrument.busy.store (false);
        stopVirtualInstrument();
        return started;
    }
    return juce::Result::fail (error);
}

// Both callers in startOfflineRender hold instrument.mutex here. The method sets modes, flags and
// settings first and starts the clock last, so the first trigger finds them ready.
void vorel::InstrumentControl::prepareVirtualSampling (const vorel::MidiSamplingSettings& settings)
{
    const Session::Operation operation (session);
    const auto s = vorel::sanitiseMidiSamplingSettings (settings);
    setMidiSamplingSettings (s);
    if (s.renderMode == InstrumentRenderMode::realTime)
    {
        // Realtime takes land in the matrix one by one; an offline render replaces the matrix only
        // when its import succeeds, so a failed or cancelled render keeps it.
        session.resetSession();
        session.setMatrixSize (s.velocityLayers, s.repetitions);
        // The size is read back from the store and the range is clamped to it. Velocity layers run
        // along columns and repetitions along rows: 4 layers and 3 repetitions in a matrix that
        // holds them give the range 0, 4, 0, 3.
        const int width = session.matrixStore.getColumns(), height = session.matrixStore.getRows();
        session.setRecordRange (0, juce::jmax (1, juce::jmin (s.velocityLayers, width)), 0, juce::jmax (1, juce::jmin (s.repetitions, height)));
        session.clearCaptureCursorFields();
    }
    session.sourceMode.store (SourceMode::virtualInstrument);
    session.captureMode.store (CaptureMode::instrumentSampling);
    instrumentMonitoring.store (s.monitor);
    instrument.samplingFinished.store (false);
    instrument.silentMask.store (0);
    instrument.audibleMask.store (0);
    // With a pre-run the spacing starts at 0, meaning not yet known; otherwise the configured
    // interval applies at once.
    instrument.spacingMs.store (s.autoPreRun ? 0 : s.triggerIntervalMs);
    // Exactly one of the two active flags is set, and the engine is armed only when sampling
    // starts without a pre-run.
    instrument.samplingActive.store (! s.autoPreRun);
    instrument.preRunActive.store (s.autoPreRun);
    session.resetCaptureState();
    session.armEngine (! s.autoPreRun);
    {
        // The spin lock is held only for the copy, which keeps the wait short for another thread
        // that wants the settings.
        const juce::SpinLock::ScopedLockType g (instrument.settingsLock);
        instrument.settings = s;
    }
    if (s.autoPreRun)
    {
        session.engine.resetPreRunMeasurement();
        // Only this copy gets the longer interval: 800 ms becomes 5000, while 7000 stays. The
        // stored settings keep the user's value.
        auto preRun = s;
        preRun.triggerIntervalMs = juce::jmax (s.triggerIntervalMs, 5000);
        instrument.clock.startPreRun (preRun);
    }
    else
    {
        // No measurement precedes this run, so values from an earlier one are cleared and do not
        // appear in its status.
        instrument.onsetSamples.store (0);
        instrument.longestNoteSamples.store (0);
        instrument.clock.startSampling (s);
    }
}

void vorel::InstrumentControl::restoreInstrumentRoutes (const std::array<int, kNumSlots>& buses)
{
    const Session::Operation operation (session);
    for (int s = 0; s < kNumSlots; ++s)
    {
        const auto bus = buses[(size_t) s];
        setSlotInstrumentOutput (s, bus);
        // setSlotInstrumentOutput records -1 when the bus is not usable at present. The wanted
        // index is put back so that the saved choice is not lost, while the channel count stays 0.
        if (bus >= 0 && instrumentRouteBus[(size_t) s].load() < 0)
            instrumentRouteBus[(size_t) s].store (bus);
    }
}

// False while a pre-run has yet to supply a spacing, and after a route change, which sets the
// spacing to zero.
bool vorel::InstrumentControl::hasAutoInstrumentSpacing() const
{
    return session.sourceMode.load() == SourceMode::virtualInstrument && instrument.spacingMs.load() > 0;
}
