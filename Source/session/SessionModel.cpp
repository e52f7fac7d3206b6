/*
 * Keeps the session's editable settings: slot routing and mix flags, processing settings, and the
 * cursors for stopping and retaking. Slot fields are read and written through shared load and
 * store helpers, while slot names are guarded by the matrix store's lock. Processing settings
 * exist twice: setters change the requested copy, and commitProcessingSettings carries it over to
 * the applied copy, so hasPendingProcessingChanges can compare the two. Changes to a slot's input
 * or enabled state pass through inputRoutingChanged, which drops the learned noise floor, resolves
 * the lead slot again and resets the capture state.
 */
#include "session/Session.h"


// Slots are counted from 0 in code but from 1 in names, so slot 0 is named "SLOT1".
juce::String defaultSlotName (int slot)
{
    return "SLOT" + juce::String (slot + 1);
}

// Ignores surrounding spaces and letter case, so " sl3 " matches slot 2 but not slot 3.
bool isLegacyDefaultSlotName (const juce::String& name, int slot)
{
    return name.trim().equalsIgnoreCase ("SL" + juce::String (slot + 1));
}

namespace
{
// Guards both array indexing and the bit shifts that use the slot number, since a negative shift
// count would be undefined.
bool validSlot (int slot) noexcept { return slot >= 0 && slot < kNumSlots; }
} // namespace

vorel::Session::Session (MatrixStore& store, AudioEngine& audioEngine, Jobs& jobRunner, InstrumentLink& link,
                         bool runsStandalone)
    : matrixStore (store),
      engine (audioEngine),
      jobs (jobRunner),
      instrument (link),
      virtualInstrumentHost (link.host),
      standalone (runsStandalone)
{
    // Starts with an identity map, where input i reads channel i, until setActiveInputChannels
    // supplies the real layout.
    for (int i = 0; i < kMaxInputChannels; ++i)
        inputMap[(size_t) i].store (i);
    activeInputCount.store (kMaxInputChannels);

    for (int i = 0; i < kNumSlots; ++i)
    {
        auto& s = slots[(size_t) i];
        s = SlotSettings {};
        s.name = defaultSlotName (i);
        // An input channel of -1 means no input. Slot 0 alone starts routed, to channel 0.
        s.inputChannel = i == 0 ? 0 : -1;
        noiseFloorDb[(size_t) i].store (-80.0f);
        noiseFloorLearned[(size_t) i].store (false);
        importNoiseFloorDb[(size_t) i] = -80.0f;
    }

    // The sampling defaults in the form a saved state reads back as, so that a reopened project saves to
    // the same bytes.
    samplingPlan = readSamplingPlan (SamplingPlan().writeXml().get());

    // Comes last so that the slots and the sampling plan already hold their defaults when the
    // engine settings are published.
    publishEngineSettings();
}

vorel::Session::~Session() = default;

// Expects a valid slot, because the index is used unchecked. The settings go through
// storeSlotSettings so that the name is written under the matrix lock.
void vorel::Session::resetSlotForNewSession (int i)
{
    SlotSettings s;
    s.name = defaultSlotName (i);
    s.inputChannel = i == 0 ? 0 : -1;
    storeSlotSettings (i, s);
    noiseFloorDb[(size_t) i].store (-80.0f);
    noiseFloorLearned[(size_t) i].store (false);
    // The returned peaks are dropped; these reads matter only for what they do inside the engine.
    engine.readSlotPeak (i);
    engine.readSlotHoldPeak (i);
    engine.readOverlaySlotPeak (i);
}

// Works in a fixed order: the requested processing settings are filled in first, then committed,
// so a new session starts with no pending changes. Slots, lead slot and selection follow.
void vorel::Session::newSession()
{
    resetSession();
    setMatrixSize (5, 5);
    retriggerMs.store (70);

    previewBpm = 120;
    previewDivision = 16;
    storeShared (requestedProcessing.sampleStartOffsetMs, -5);
    sampleFadeOutMs = 150;
    sampleFadeCurve = 0;
    // The values are, in order, manual tail off, tail end at 1000 ms, fade-out of 150 ms and curve
    // 0. The fade and curve match the session-wide values set just above.
    for (auto& t : requestedProcessing.slots)
        storeSharedTail (t, { false, 1000, 150, 0 });

    storeShared (requestedProcessing.manualNoiseFloorDb, -60.0f);
    storeShared (requestedProcessing.manualNoiseFloorEnabled, false);
    resetCaptureState();

    storeShared (requestedProcessing.autoEndThresholdDb, 6);
    storeShared (requestedProcessing.autoEndPadMs, 180);
    // Must follow the stores to requestedProcessing above; a value stored after it would show up
    // as a pending change.
    commitProcessingSettings();

    for (int i = 0; i < kNumSlots; ++i)
        resetSlotForNewSession (i);

    // The requested lead is the user-independent wish, and leadSlot is what it resolved to. Both
    // can be set to 0 directly here, as slot 0 is the one slot that was just given an input.
    requestedLeadSlot = 0;
    leadSlot.store (0);
    engine.readOverallPeak();
    selectedSlot = 0;

    resetLevelHistory();
    // Repeats the earlier reset because the slots and the lead slot have been rewritten since
    // then.
    resetCaptureState();
}

//==============================================================================
SlotSettings vorel::Session::getSlotSettings (int slot) const
{
    const Operation operation (*this);
    // An out-of-range slot yields default settings, so callers get no error to tell the two cases
    // apart.
    if (! validSlot (slot))
        return {};
    const auto lock = matrixStore.read();
    return slotSettingsLocked (slot);
}

// The caller must hold the matrix lock, because the name is a string that storeSlotSettings
// replaces under the write lock. The slot must also be in range.
SlotSettings vorel::Session::slotSettingsLocked (int slot) const
{
    SlotSettings out;
    loadSharedSlotFields (slots[(size_t) slot], out);
    out.name = slots[(size_t) slot].name;
    return out;
}

void vorel::Session::setSlotSettings (int slot, const SlotSettings& settings)
{
    const Operation operation (*this);
    if (validSlot (slot))
        storeSlotSettings (slot, settings);
}

// Does no range check; setSlotSettings checks before calling and resetSlotForNewSession is called
// from a bounded loop. The lock is taken just for the name, as the other fields go through the
// shared store helper.
void vorel::Session::storeSlotSettings (int slot, const SlotSettings& settings)
{
    storeSharedSlotFields (slots[(size_t) slot], settings);
    const auto lock = matrixStore.write();
    slots[(size_t) slot].name = settings.name;
}

// A slot has a source if any one of four things holds: an input channel, imported material,
// instrument channels or audio already present. Enabled and muted flags play no part, so a
// disabled slot can be enabled again.
bool vorel::Session::slotHasSource (int slot) const
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return false;
    if (loadShared (slots[(size_t) slot].inputChannel) >= 0)
        return true;
    // The mask has one bit per slot, so slot 3 tests the value 8.
    if ((stemImporter.importedSlotMask.load() & (1 << slot)) != 0)
        return true;
    // Instrument channel counts matter solely in virtual instrument mode; in other modes a count
    // left in place is ignored.
    if (sourceMode.load() == SourceMode::virtualInstrument && instrumentControl.slotInstrumentChannelCount[(size_t) slot].load() > 0)
        return true;
    return slotHasAudio (slot);
}

// A learned noise floor describes the previous input, so the slot falls back to -80 dB and
// unlearned. The slot must be valid, since it is used as an index and a shift count.
void vorel::Session::inputRoutingChanged (int slot, bool checkLearning)
{
    noiseFloorDb[(size_t) slot].store (-80.0f);
    noiseFloorLearned[(size_t) slot].store (false);
    // If learning is running and includes this slot, its measurement mixes old and new input. Then
    // resetNoiseFloors clears all slots and disarms the engine, not just this slot.
    if (checkLearning && engine.getLearningState().remaining > 0 && ((engine.getLearningState().mask >> slot) & 1) != 0)
        resetNoiseFloors();
    leadSlot.store (resolveLeadSlot (requestedLeadSlot));
    resetCaptureState();
}

void vorel::Session::setSlotInputChannel (int slot, int channel, bool stereo)
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return;
    // Negative values collapse to -1, which also switches stereo off. A stereo slot uses its
    // channel and the next one, so its first channel stops at 30: a request for channel 40 in
    // stereo becomes 31, then 30, giving the pair 30 and 31.
    channel = channel < 0 ? -1 : juce::jmin (channel, 31);
    stereo = stereo && channel != -1;
    if (stereo)
        channel = juce::jmin (channel, 30);

    auto& s = slots[(size_t) slot];
    // Compares after clamping, so repeating the current routing keeps the learned noise floor and
    // the capture state.
    if (loadShared (s.inputChannel) == channel && loadShared (s.stereo) == stereo)
        return;
    storeShared (s.inputChannel, channel);
    storeShared (s.stereo, stereo);
    inputRoutingChanged (slot, true);
}

void vorel::Session::toggleSlotEnabled (int slot)
{
    const Operation operation (*this);
    // Also serves as the range check, because slotHasSource returns false for an invalid slot.
    if (! slotHasSource (slot))
        return;
    auto& enabled = slots[(size_t) slot].enabled;
    storeShared (enabled, ! loadShared (enabled));
    // Passing false leaves a learning run in progress alone, since the slot's input channel is
    // unchanged. The slot's own learned floor is still dropped.
    inputRoutingChanged (slot, false);
}

// Without additive, the other solos are cleared first. With slots 1 and 2 soloed, a plain toggle
// of slot 1 therefore leaves no solo at all, while an additive one leaves slot 2 soloed.
void vorel::Session::toggleSlotSolo (int slot, bool additive)
{
    const Operation operation (*this);
    if (! slotHasSource (slot))
        return;
    // Must be read before the loop below, which clears this slot's flag too; read afterwards, the
    // toggle could not switch a solo off.
    const bool wasSolo = loadShared (slots[(size_t) slot].solo);
    if (! additive)
        for (auto& s : slots)
            storeShared (s.solo, false);
    storeShared (slots[(size_t) slot].solo, ! wasSolo);
}

// Changes nothing but the flag: unlike toggleSlotEnabled, muting keeps the noise floor, lead slot
// and capture state.
void vorel::Session::toggleSlotMute (int slot)
{
    const Operation operation (*this);
    if (! slotHasSource (slot))
        return;
    auto& muted = slots[(size_t) slot].muted;
    storeShared (muted, ! loadShared (muted));
}

void vorel::Session::toggleSlotPolarity (int slot)
{
    const Operation operation (*this);
    // Runs before the flag changes, so that takes awaiting commit are dealt with under the old
    // polarity.
    settleTakeCommits();
    if (! validSlot (slot))
        return;
    auto& inverted = slots[(size_t) slot].polarityInverted;
    storeShared (inverted, ! loadShared (inverted));
    // Polarity affects audio that is already recorded, so existing material counts as changed
    // since the last export.
    if (hasRecordedAudio())
        unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
}

bool vorel::Session::isSlotPolarityInverted (int slot) const
{
    const Operation operation (*this);
    return validSlot (slot) && loadShared (slots[(size_t) slot].polarityInverted);
}

// Builds a mask of enabled slots whose inputs are all open. A stereo slot 2 on channel 4 needs
// valid map entries for channels 4 and 5, and then contributes bit value 4.
int vorel::Session::getRoutedSlotMask() const
{
    const int total = activeInputCount.load();
    int mask = 0;
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto s = slotAudioState (i);
        if (! s.enabled || s.inputChannel < 0)
            continue;
        bool ok = true;
        for (int c = 0; c < (s.stereo ? 2 : 1); ++c)
        {
            const int ch = s.inputChannel + c;
            // The bound is tested before indexing, because the second channel of a stereo slot may
            // lie past the end of the map.
            const int mapped = ch <= 31 ? inputMap[(size_t) ch].load() : -1;
            ok = ok && ch <= 31 && mapped >= 0 && mapped < total;
        }
        if (ok)
            mask |= 1 << i;
    }
    return mask;
}

void vorel::Session::setActiveInputChannels (const juce::BigInteger& active)
{
    const Operation operation (*this);
    bool changed = false;
    int count = 0;
    for (int i = 0; i < kMaxInputChannels; ++i)
    {
        // Active inputs are numbered without gaps. If inputs 0, 2 and 3 are active, the map reads
        // 0, -1, 1, 2, then -1 for the rest, and the count is 3.
        const int entry = active[i] ? count++ : -1;
        if (inputMap[(size_t) i].exchange (entry) != entry)
            changed = true;
    }
    activeInputCount.store (count);
    // An unchanged layout skips this step, which matters because resetNoiseFloors also disarms the
    // engine and discards all learned floors.
    if (changed)
        resetNoiseFloors();
}

//==============================================================================
void vorel::Session::setSampleFadeOutMs (int ms)
{
    const Operation operation (*this);
    // The session-wide fade overwrites the requested fade of all slots, including ones set
    // individually. The applied copy keeps its values until the next commit.
    const int v = clampFadeOutMs (ms);
    sampleFadeOutMs = v;
    for (auto& t : requestedProcessing.slots)
        storeShared (t.fadeOutMs, v);
}

void vorel::Session::setSampleFadeCurve (int curve)
{
    const Operation operation (*this);
    const int v = sanitiseFadeCurve (curve);
    sampleFadeCurve = v;
    for (auto& t : requestedProcessing.slots)
        storeShared (t.fadeCurve, v);
}

SlotTailSettings vorel::Session::getSlotTailSettings (int slot, bool applied) const
{
    const Operation operation (*this);
    // Unlike the setters, an out-of-range slot is moved to the nearest valid one. The values are
    // clamped on the way out, so callers see them in range whatever is stored.
    const auto t = loadSharedTail ((applied ? appliedProcessing : requestedProcessing).slots[(size_t) juce::jlimit (0, kNumSlots - 1, slot)]);
    return { t.tailManual, clampTailEndMs (t.tailEndMs), clampFadeOutMs (t.fadeOutMs), sanitiseFadeCurve (t.fadeCurve) };
}

void vorel::Session::setSlotTailManual (int slot, bool manual)
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return;
    auto t = loadSharedTail (requestedProcessing.slots[(size_t) slot]);
    const bool switchingOn = manual && ! t.tailManual;
    t.tailManual = manual;
    // A manual tail must not end before its fade does. With a tail end of 100 ms and a fade of 150
    // ms, switching on shortens the fade to 100 ms, with 10 ms as the lowest result. Switching off
    // again does not restore the old fade.
    if (switchingOn && t.tailEndMs < t.fadeOutMs)
        t.fadeOutMs = juce::jmax (t.tailEndMs, 10);
    storeSharedTail (requestedProcessing.slots[(size_t) slot], t);
}

void vorel::Session::setSlotTailEndMs (int slot, int ms)
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return;
    auto t = loadSharedTail (requestedProcessing.slots[(size_t) slot]);
    t.tailEndMs = clampTailEndMs (ms);
    // With an automatic tail the fade is left alone; setSlotTailManual brings it into line when
    // the manual tail is switched on.
    if (t.tailManual && t.tailEndMs < t.fadeOutMs)
        t.fadeOutMs = t.tailEndMs;
    storeSharedTail (requestedProcessing.slots[(size_t) slot], t);
}

void vorel::Session::setSlotFadeOutMs (int slot, int ms)
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return;
    auto t = loadSharedTail (requestedProcessing.slots[(size_t) slot]);
    // The fade ranges from 10 to 5000 ms, and a manual tail end lowers the upper limit: with a
    // tail end of 400 ms, a request for 900 gives 400.
    const int limit = t.tailManual ? juce::jmin (t.tailEndMs, 5000) : 5000;
    t.fadeOutMs = ms < 10 ? 10 : juce::jmin (ms, juce::jmax (limit, 10));
    storeShared (requestedProcessing.slots[(size_t) slot].fadeOutMs, t.fadeOutMs);
    // Slot 0 also stands for the session-wide value, so sampleFadeOutMs follows it.
    if (slot == 0)
        sampleFadeOutMs = t.fadeOutMs;
}

void vorel::Session::setSlotFadeCurve (int slot, int curve)
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return;
    const int v = sanitiseFadeCurve (curve);
    storeShared (requestedProcessing.slots[(size_t) slot].fadeCurve, v);
    if (slot == 0)
        sampleFadeCurve = v;
}

// Shows where the tail really ends when the slot has processed audio, and the requested setting
// otherwise. An invalid slot gives 1000, the same value a new session starts with.
int vorel::Session::getSlotTailEndDisplayMs (int slot) const
{
    const Operation operation (*this);
    if (! validSlot (slot))
        return 1000;
    {
        const auto matrix = matrixStore.read();
        for (const auto& cell : matrix->cells)
        {
            if (cell.slotChannelCounts[(size_t) slot] <= 0 || cell.audio.getNumSamples() <= 0)
                continue;
            const auto end = cell.slotAppliedEndSamples[(size_t) slot];
            // The end is shifted by the cell's zero start and turned into milliseconds. At 44100
            // Hz, an end of 44100 and a zero start of 441 make 44541 samples, or 1010 ms before
            // clamping.
            if (cell.sampleRate > 0.0 && end > 0)
                return clampTailEndMs ((int) std::lround ((end + juce::jmax (0, cell.sourceZeroStartSample)) * 1000.0 / cell.sampleRate));
            // The first cell holding audio for this slot decides; if it has no usable end, later
            // cells are not searched.
            break;
        }
    }
    return clampTailEndMs (loadShared (requestedProcessing.slots[(size_t) slot].tailEndMs));
}

void vorel::Session::setManualNoiseFloorEnabled (bool enabled)
{
    const Operation operation (*this);
    storeShared (requestedProcessing.manualNoiseFloorEnabled, enabled);
    resetCaptureState();
}

ProcessingSettings vorel::Session::getProcessingSettings (bool applied) const
{
    const Operation operation (*this);
    auto s = loadSharedSettings (applied ? appliedProcessing : requestedProcessing);
    // Cleans the returned copy, not the stored values.
    for (auto& t : s.slots)
        t = { t.tailManual, clampTailEndMs (t.tailEndMs), clampFadeOutMs (t.fadeOutMs), sanitiseFadeCurve (t.fadeCurve) };
    return s;
}

// Stores the clamped form, which is why hasPendingProcessingChanges clamps both sides: otherwise
// an out-of-range request would still look pending after a commit.
void vorel::Session::commitProcessingSettings()
{
    storeSharedSettings (appliedProcessing, getProcessingSettings (false));
}

bool vorel::Session::hasPendingProcessingChanges() const
{
    const auto r = loadSharedSettings (requestedProcessing);
    const auto a = loadSharedSettings (appliedProcessing);
    // The decibel value is compared with a tolerance of 0.001, so tiny floating-point differences
    // do not count as a change.
    if (r.sampleStartOffsetMs != a.sampleStartOffsetMs || r.manualNoiseFloorEnabled != a.manualNoiseFloorEnabled
        || std::abs (r.manualNoiseFloorDb - a.manualNoiseFloorDb) > 0.001f || r.autoEndThresholdDb != a.autoEndThresholdDb
        || r.autoEndPadMs != a.autoEndPadMs)
        return true;
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto& rs = r.slots[(size_t) i];
        const auto& as = a.slots[(size_t) i];
        if (rs.tailManual != as.tailManual || clampFadeOutMs (rs.fadeOutMs) != clampFadeOutMs (as.fadeOutMs)
            || sanitiseFadeCurve (rs.fadeCurve) != sanitiseFadeCurve (as.fadeCurve))
            return true;
        // The tail end has an effect only with a manual tail. If both copies are automatic, ends
        // of 1000 and 2000 ms are no pending change; a switch of mode was caught above.
        if (rs.tailManual && as.tailManual && clampTailEndMs (rs.tailEndMs) != clampTailEndMs (as.tailEndMs))
            return true;
    }
    return false;
}

//==============================================================================
int vorel::Session::countFilledPositions() const
{
    return matrixStore.snapshot()->countFilledPositions();
}

int vorel::Session::countFilledPositions (const MatrixStore::Contents& matrix) noexcept
{
    return vorel::countFilledPositions (matrix.positionTable);
}

bool vorel::Session::findFirstEmptyPosition (int& column, int& row) const
{
    return matrixStore.snapshot()->findFirstEmptyPosition (column, row);
}

// The table comes from the given matrix, but the grid size is read from the store, so the matrix
// should belong to the store's current size.
bool vorel::Session::findFirstEmptyPosition (const MatrixStore::Contents& matrix, int& column, int& row) const
{
    return vorel::findFirstEmptyPosition (matrix.positionTable, matrixStore.getColumns(), matrixStore.getRows(), column,
                                          row);
}

// Ignored unless reviewing. The request is recorded before the engine is asked to pause, so if the
// engine is still armed or a take is running, it stays pending for a later takePendingStop call.
void vorel::Session::requestStop()
{
    if (! reviewing.load())
        return;
    stopRequested.store (true);
    if (engine.isArmed())
        engine.requestPause();
    takePendingStop();
}

void vorel::Session::takePendingStop()
{
    if (engine.isArmed() || isTakeInProgress())
        return;
    // The exchange consumes the request in one step, so two callers cannot both act on the same
    // stop.
    if (stopRequested.exchange (false))
    {
        clearRetakeRange();
        stoppedFlag.store (true);
    }
}

// In these fields -1 means none; updateRetakeCursor returns at once while the next index is
// negative.
void vorel::Session::clearRetakeRange()
{
    retakeTarget.store (-1);
    retakeStartIndex.store (-1);
    retakeNextIndex.store (-1);
    retakeEndIndex.store (-1);
}

void vorel::Session::updateRetakeCursor (const MatrixStore::Contents& matrix)
{
    const int next = retakeNextIndex.load();
    if (next < 0)
        return;
    // Indices run down a column before moving to the next: with 5 rows, index 7 is column 1, row
    // 2. The minimum of 1 avoids dividing by zero.
    const int r = juce::jmax (1, matrixStore.getRows());
    const int position = matrixPosition (next / r, next % r);
    retakePosition.store (position);
    const int index = position < kMatrixPositions ? matrix.positionTable[(size_t) position] : -1;
    // The target is the cell's source order, not its index in the list. An empty position gives
    // -1, while retakePosition still points at it.
    retakeTarget.store (index >= 0 && index < (int) matrix.cells.size() ? matrix.cells[(size_t) index].sourceOrder : -1);
}


