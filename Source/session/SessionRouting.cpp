// Capture routing and gains as the session sees them, the engine's settings it publishes and the
// events the engine sends back.
#include "session/Session.h"

#include <cmath>

namespace vorel
{
namespace
{
// Keeps the session and its engine in step. Opening the outermost operation pops the engine's
// events and applies them to the session's state; closing it builds fresh settings from that state
// and publishes them when they differ from the last ones sent. A command therefore acts on what
// the engine has already reported, and its changes reach the engine when it ends. The routing and
// gain queries read the same per-slot state and return fixed values for a slot out of range.
constexpr float kMinimumNoiseGain = 0.000001f;
} // namespace

// Every public operation of the session: the outermost one on a thread first takes what the engine
// reported, and at its end publishes the engine's settings when they changed.
thread_local int Session::Operation::depth = 0;

Session::Operation::Operation (const Session& s) : session (const_cast<Session&> (s))
{
    // The depth is raised before the events are taken, so an operation opened while an event is
    // applied counts as nested and does not take events again.
    if (depth++ == 0)
        session.takeEngineEvents();
}

Session::Operation::~Operation()
{
    if (--depth == 0)
        session.publishEngineSettings();
}

EngineSettings Session::makeEngineSettings() const
{
    EngineSettings e;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto audio = slotAudioState (slot);
        auto& out = e.slots[(size_t) slot];
        out.enabled = audio.enabled;
        out.solo = audio.solo;
        out.muted = audio.muted;
        out.stereo = audio.stereo;
        out.polarityInverted = audio.polarityInverted;
        out.inputChannel = audio.inputChannel;
        out.outputGainDb = audio.outputGainDb;
        e.noiseFloorDb[(size_t) slot] = noiseFloorDb[(size_t) slot].load();
        e.noiseFloorLearned[(size_t) slot] = noiseFloorLearned[(size_t) slot].load();
        e.slotInstrumentChannel[(size_t) slot] = instrumentControl.slotInstrumentChannel[(size_t) slot].load();
        e.slotInstrumentChannelCount[(size_t) slot] = instrumentControl.slotInstrumentChannelCount[(size_t) slot].load();
    }
    for (int i = 0; i < kMaxInputChannels; ++i)
        e.inputMap[(size_t) i] = inputMap[(size_t) i].load();
    e.activeInputCount = activeInputCount.load();
    e.leadSlot = leadSlot.load();
    e.requestedLeadSlot = requestedLeadSlot.load();
    e.selectedSlot = selectedSlot.load();
    e.requested = getProcessingSettings (false);
    e.applied = getProcessingSettings (true);
    e.sourceMode = sourceMode.load();
    e.punchMode = punchMode.load();
    e.standalone = standalone;
    e.outputMuted = outputMuted.load();
    e.liveMonitorEnabled = liveMonitorEnabled.load();
    e.dynamicsEditPending = dynamicsEditPending.load();
    e.targetModelValid = targetModelValid.load();
    // A take has somewhere to go when a retake is set, a punch-in is on or the matrix has room: 24
    // filled cells of 5 by 5 give true, 25 give false unless one of the other two holds.
    e.captureTargetAvailable = retakeTarget.load() >= 0 || punchMode.load() == PunchMode::punchIn
                               || (! matrixComplete.load()
                                   && matrixStore.getFilledCellCount() < matrixStore.getColumns() * matrixStore.getRows());
    e.instrumentMonitoring = instrumentControl.instrumentMonitoring.load();
    return e;
}

void Session::publishEngineSettings()
{
    // The queries that make the settings are operations themselves: inside this one they do nothing.
    ++Operation::depth;
    const struct Leave { ~Leave() { --Operation::depth; } } leave;
    // Held over building, comparing and sending, so two threads that end operations together
    // cannot leave the remembered settings different from those the engine got last.
    const std::lock_guard<std::mutex> lock (publishMutex);
    // Stands before the comparison, so it runs even when the settings turn out unchanged.
    engine.collectGarbage();
    auto fresh = std::make_unique<EngineSettings> (makeEngineSettings());
    if (published != nullptr && *published == *fresh)
        return;
    engine.publish (*fresh);
    published = std::move (fresh);
}

void Session::takeEngineEvents()
{
    // The take-commit lane never waits for itself; the events it would see wait for the next look.
    if (jobs.isTakeCommitThread())
        return;
    // One thread drains the queue at a time, which keeps the events applied in the order they were
    // popped.
    const std::lock_guard<std::mutex> lock (engineEventMutex);
    EngineEvent event;
    while (engine.popEvent (event))
    {
        // What the engine did comes after the takes it handed over before: those are filed first.
        settleTakeCommits();
        applyEngineEvent (event);
    }
}

void Session::applyEngineEvent (const EngineEvent& event)
{
    switch (event.kind)
    {
        case EngineEvent::Kind::disarmed:
            takePendingStop();
            break;
        case EngineEvent::Kind::noiseFloorsLearned:
            // Bit n of the mask stands for slot n: a mask of 5 updates slots 0 and 2 and leaves
            // the other floors alone.
            for (int slot = 0; slot < kNumSlots; ++slot)
                if (((event.mask >> slot) & 1) != 0)
                {
                    noiseFloorDb[(size_t) slot].store (event.floorDb[(size_t) slot]);
                    noiseFloorLearned[(size_t) slot].store (event.learned[(size_t) slot]);
                }
            break;
        case EngineEvent::Kind::instrumentRunEnded:
        {
            punchMode.store (PunchMode::none);
            // Live mode returns only if instrument sampling is still the mode, so a mode stored in
            // the meantime survives. The expected value must be a variable because a failed
            // exchange writes the mode it found into it.
            auto sampling = CaptureMode::instrumentSampling;
            captureMode.compare_exchange_strong (sampling, CaptureMode::live);
            break;
        }
        case EngineEvent::Kind::preRunEnded:
            // Here the mask is only a yes or no: zero leaves both modes as they are.
            if (event.mask != 0)
            {
                punchMode.store (PunchMode::none);
                captureMode.store (CaptureMode::live);
            }
            break;
    }
}

//==============================================================================
CaptureRouting Session::buildLiveCaptureRouting() const { return vorel::buildLiveCaptureRouting (makeEngineSettings()); }
// The namespace prefix reaches the free function; the bare name would find this member, which
// takes no arguments.
CaptureRouting Session::buildInstrumentCaptureRouting() const { return vorel::buildInstrumentCaptureRouting (makeEngineSettings()); }

float Session::getSlotCaptureGain (int slot) const
{
    if (slot < 0 || slot >= kNumSlots)
        return 1.0f;
    const auto audio = slotAudioState (slot);
    const float gain = gainFromDb (audio.outputGainDb);
    // The sign carries the polarity: an inverted slot at 0 dB gives -1, so one multiplication
    // applies both.
    return audio.polarityInverted ? -gain : gain;
}

float Session::getSlotNoiseReferenceGain (int slot) const
{
    if (slot < 0 || slot >= kNumSlots)
        return 0.0001f;
    if (sourceMode.load (std::memory_order_relaxed) == SourceMode::virtualInstrument
        && instrumentControl.slotInstrumentChannelCount[(size_t) slot].load (std::memory_order_relaxed) > 0)
    {
        const float g = instrument.noiseGain[(size_t) slot].load (std::memory_order_relaxed);
        // Written so that a NaN fails the comparison and also gives the minimum; the result is
        // thus above zero.
        return g >= kMinimumNoiseGain ? g : kMinimumNoiseGain;
    }
    return slotNoiseReferenceGain (makeEngineSettings(), slot);
}

Session::SlotAudioState Session::slotAudioState (int slot) const noexcept
{
    SlotAudioState state;
    if (slot < 0 || slot >= kNumSlots)
        return state;
    const auto& s = slots[(size_t) slot];
    state.enabled = loadShared (s.enabled);
    state.solo = loadShared (s.solo);
    state.muted = loadShared (s.muted);
    state.stereo = loadShared (s.stereo);
    state.polarityInverted = loadShared (s.polarityInverted);
    state.inputChannel = loadShared (s.inputChannel);
    state.outputGainDb = loadShared (s.outputGainDb);
    return state;
}

Session::ManualNoiseFloor Session::processingNoiseFloor (bool applied) const noexcept
{
    const auto& settings = applied ? appliedProcessing : requestedProcessing;
    return { loadShared (settings.manualNoiseFloorEnabled), loadShared (settings.manualNoiseFloorDb) };
}
} // namespace vorel
