// The live capture engine: pre-roll, trigger, take recording, end rule and the hand-over to the commit.
#include "processor/VorelAudioProcessor.h"

#include <cmath>
#include <thread>

namespace
{
// Half values go to the even neighbour, so 0.5 becomes 0; callers that need at least one sample
// clamp the result themselves.
int nearestInt (double value) noexcept { return (int) std::nearbyint (value); }
} // namespace

// Decides for each frame whether a hit may open a take: recording is armed, no take is running,
// there is somewhere to put the result, something is routed and the noise floor is ready.
bool VorelAudioProcessor::canStartTake (int filled, const CaptureRouting& routing) const
{
    if (! armed.load() || takeInProgress.load())
        return false;
    // A retake or punch mode 1 may record into a full matrix. Otherwise a free cell is needed:
    // with 4 columns and 3 rows, 11 filled cells allow a take and 12 do not.
    const bool target = retakeTarget.load() >= 0 || punchMode.load() == 1
                        || (! matrixComplete.load() && filled < matrixStore.getColumns() * matrixStore.getRows());
    return target && routing.totalChannels > 0 && isNoiseFloorReady();
}

// Stores one frame in the ring that startTake copies to the front of a take. Channels the frame
// does not supply are written as silence, so nothing from an earlier lap survives in them.
void VorelAudioProcessor::writePreRoll (const float* frame, int frameChannels) noexcept
{
    if (preRollSamples <= 0 || preRollBuffer.getNumSamples() < preRollSamples)
        return;
    const int channels = juce::jmin (captureChannelCount, preRollBuffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        preRollBuffer.setSample (c, preRollWritePosition, c < frameChannels ? frame[c] : 0.0f);
    // After the step the position points at the oldest frame, which is where startTake begins
    // reading.
    preRollWritePosition = (preRollWritePosition + 1) % preRollSamples;
}

// Runs the live recorder frame by frame. Each frame is gathered from the device channels and
// measured, then either appended to the running take or used for the trigger and stored in the
// pre-roll. Called from processBlock with captureStateMutex held.
void VorelAudioProcessor::captureLiveBlock (const juce::AudioBuffer<float>& buffer, int inputs)
{
    const int numSamples = buffer.getNumSamples();
    if (inputs <= 0 || numSamples <= 0)
        return;

    detectIdleHits (buffer, inputs);
    beginRequestedLearning();

    const auto routing = buildLiveCaptureRouting();
    if (routing.totalChannels <= 0)
    {
        // With no channel routed there is nothing to record, so recording disarms itself.
        armed.store (false);
        return;
    }
    captureChannelCount = juce::jmax (1, (int) routing.totalChannels);

    // Device channel of every capture channel, fixed for the block (-1 reads as silence).
    std::array<int, kMaxCaptureChannels> source {};
    source.fill (-1);
    // Learning has its own channel table because it covers every enabled slot, including those the
    // routing does not capture.
    std::array<std::array<int, 2>, kNumSlots> learnChannels {};
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        learnChannels[(size_t) slot] = { -1, -1 };
        const auto audio = slotAudioState (slot);
        if (audio.enabled && audio.inputChannel >= 0)
        {
            learnChannels[(size_t) slot][0] = deviceChannelFor (audio.inputChannel, inputs);
            if (audio.stereo)
                learnChannels[(size_t) slot][1] = deviceChannelFor (audio.inputChannel + 1, inputs);
        }
        if (! routing.isCaptured (slot))
            continue;
        const int first = routing.slotChannelStarts[(size_t) slot];
        for (int j = 0; j < routing.slotChannelCounts[(size_t) slot]; ++j)
            source[(size_t) (first + j)] = deviceChannelFor (audio.inputChannel + j, inputs);
    }

    const int lead = routing.leadSlot;
    const int selected = juce::jlimit (0, kNumSlots - 1, selectedSlot.load (std::memory_order_relaxed));
    const bool selectedCaptured = routing.isCaptured (selected);
    const int total = routing.totalChannels;

    std::array<float, kNumSlots> blockSlotLevels {};
    float blockLeadMax = 0.0f;
    std::array<float, kMaxCaptureChannels> frame {};

    // A running take keeps the loop going to the end of the block even if armed is cleared midway.
    for (int s = 0; s < numSamples && (armed.load (std::memory_order_relaxed) || capturing); ++s)
    {
        // A pause or a pending dynamics edit takes effect only between takes; a running take is
        // finished first, and finishTake then honours the pause.
        if ((pauseRequested.load() || dynamicsEditPending) && ! capturing)
        {
            rearmed.store (false);
            armed.store (false);
            pauseRequested.store (false);
            takePendingStop();
            break;
        }

        frame.fill (0.0f);
        std::array<float, kNumSlots> slotLevels {};
        for (int c = 0; c < total; ++c)
            if (source[(size_t) c] >= 0)
                frame[(size_t) c] = buffer.getSample (source[(size_t) c], s);
        const float frameLevel = measureCaptureFrame (routing, frame, slotLevels, blockSlotLevels);
        const float leadLevel = (lead >= 0 && lead < kNumSlots) ? slotLevels[(size_t) lead] : 0.0f;
        blockLeadMax = juce::jmax (blockLeadMax, leadLevel);

        if (noiseLearnRemaining.load (std::memory_order_relaxed) > 0)
        {
            const int mask = noiseLearnMask.load (std::memory_order_relaxed);
            for (int slot = 0; slot < kNumSlots; ++slot)
            {
                const auto& ch = learnChannels[(size_t) slot];
                // Bit n of the mask selects slot n: a mask of 5 learns slots 0 and 2.
                if (((mask >> slot) & 1) == 0 || (ch[0] < 0 && ch[1] < 0))
                    continue;
                float level = 0.0f;
                for (int d : ch)
                    if (d >= 0)
                        level = juce::jmax (level, std::abs (buffer.getSample (d, s)));
                accumulateLearningSample (slot, level);
            }
            // fetch_sub returns the value before the subtraction, so 1 means this was the last
            // frame to learn from.
            if (noiseLearnRemaining.fetch_sub (1) <= 1)
                finishNoiseFloorLearning();
        }

        // Frames of a running take skip both the trigger and the pre-roll; appendTakeSample
        // updates the level history for them.
        if (capturing)
        {
            appendTakeSample (frame.data(), total, leadLevel, frameLevel);
            continue;
        }

        if (selectedCaptured)
            updateLevelHistory (slotLevels[(size_t) selected], selected, false);
        else
            updateLevelHistory (leadLevel, lead, false);

        if (canStartTake (matrixStore.getFilledCellCount(), routing))
        {
            // The start index moves back by one for each frame waited: with a pre-roll of 2400 and
            // 100 frames of waiting it is 2300.
            if (triggerWaitFrames >= 0)
            {
                // A hit came while every take of the pool waited for its commit: its take starts as
                // soon as one is back, as long as the pre-roll still holds the triggering frame.
                if (startTake (preRollSamples - triggerWaitFrames, nullptr))
                {
                    triggerWaitFrames = -1;
                    appendTakeSample (frame.data(), total, leadLevel, frameLevel);
                    continue;
                }
                // After a full pre-roll length the ring no longer holds the hit, so it is counted
                // as missed.
                if (++triggerWaitFrames >= preRollSamples)
                {
                    triggerWaitFrames = -1;
                    missedTakeCount.fetch_add (1);
                }
            }
            else
            {
                // Two thresholds give hysteresis: the level must fall below 0.012 before 0.02 can
                // trigger again. A sound hovering at 0.015 does neither, so a ringing tail does
                // not retrigger.
                if (leadLevel < 0.012f)
                    rearmed.store (true);
                if (rearmed.load() && leadLevel >= 0.02f)
                {
                    rearmed.store (false);
                    if (startTake (-1, nullptr))
                    {
                        appendTakeSample (frame.data(), total, leadLevel, frameLevel);
                        continue;
                    }
                    // No pool slot was free. The hit is remembered and the frame still goes into
                    // the pre-roll below, so the take can be started late.
                    triggerWaitFrames = 0;
                }
            }
        }
        else
        {
            // Whenever no take may start, the trigger is disarmed as well, so the level has to
            // drop again before the next hit counts.
            rearmed.store (false);
            if (triggerWaitFrames >= 0)
            {
                triggerWaitFrames = -1;
                missedTakeCount.fetch_add (1);
            }
        }
        // Only frames outside a take get here, because every path that records a frame has already
        // continued.
        writePreRoll (frame.data(), total);
    }

    // Shared meters are raised once per block from the collected maxima, which avoids atomic
    // traffic on every sample.
    raiseMeter (overallPeak, blockLeadMax);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        raiseMeter (slotPeaks[(size_t) slot], blockSlotLevels[(size_t) slot]);
        raiseMeter (slotHeldPeaks[(size_t) slot], blockSlotLevels[(size_t) slot]);
        raiseMeter (overlaySlotPeaks[(size_t) slot], blockSlotLevels[(size_t) slot]);
    }
}

// Opens a take and copies the pre-roll to its front, leaving the current frame for the caller to
// append. A negative startIndex places the start right after the pre-roll, on that next frame.
// Returns false, with no state changed, when the pool has no slot.
bool VorelAudioProcessor::startTake (int startIndex, const CaptureRouting* routing)
{
    // A take is written into a slot of the pool; while every slot waits for its commit the
    // trigger waits (see captureLiveBlock).
    const int slot = takeSlot >= 0 ? takeSlot : takePool.acquire();
    if (slot < 0)
        return false;
    // Remembered until finishTake posts it. A reset keeps it, and the next take then reuses it
    // without another acquire.
    takeSlot = slot;

    // Routing and settings are copied for the whole take, so edits made while it records do not
    // alter its channel layout or end rule.
    takeRouting = routing != nullptr ? *routing : buildLiveCaptureRouting();
    takeSettings = getProcessingSettings (false);
    // commitPooledTake compares this epoch with the current one and discards takes from before a
    // reset.
    recordingEpoch = captureEpoch.load();
    captureChannelCount = juce::jmax (1, (int) takeRouting.totalChannels);

    capturing = true;
    takeInProgress.store (true);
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
            // Reads the ring from its oldest frame: with 4 frames and the write position at 1 the
            // order is 1, 2, 3, 0.
            const int position = (preRollWritePosition + j) % juce::jmax (1, preRollSamples);
            for (int ch = 0; ch < ringChannels; ++ch)
                take.setSample (ch, takeLength, preRollBuffer.getSample (ch, position));
            ++takeLength;
        }
    }

    const int limit = juce::jmax (0, take.getNumSamples() - 1);
    takeStartIndex = juce::jlimit (0, limit, startIndex >= 0 ? startIndex : takeLength);
    return true;
}

// Chooses the matrix cell for a finished take at commit time, when earlier takes have already
// filled theirs. Column and row stay at -1 if neither the recording mode nor a review yields a
// cell.
void VorelAudioProcessor::resolveTakeTarget (int& column, int& row) const
{
    column = row = -1;
    const int filled = matrixStore.getFilledCellCount();
    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    if (punchMode.load() != 0)
    {
        const auto range = getRecordRange();
        const int rr = range.roundRobinEnd - range.roundRobinStart;
        const int n = (range.velocityEnd - range.velocityStart) * rr;
        const int i = captureCursorIndex.load();
        if (rr > 0 && i >= 0 && i < n)
        {
            // Round robins advance fastest. With velocities starting at 2, three round robins
            // starting at 0 and cursor 4, the cell is column 2 + 4 / 3 = 3 and row 4 % 3 = 1.
            column = range.velocityStart + i / rr;
            row = range.roundRobinStart + i % rr;
        }
    }
    else if (preserveAssignments)
    {
        // The read lock is held while the search walks the cells.
        const auto lock = matrixStore.read();
        findFirstEmptyPosition (column, row);
    }
    else if (filled < c * r)
    {
        // Cells fill column by column: with 3 rows and 7 filled cells the next one is column 2,
        // row 1.
        column = filled / r;
        row = filled % r;
    }

    // While reviewing, the choice made above is replaced.
    if (reviewing.load())
    {
        if (retakeTarget.load() >= 0)
        {
            // A position packs both coordinates as row * kMaxColumns + column, based on the
            // maximum column count and not the current one.
            const int position = retakePosition.load();
            column = position % kMaxColumns;
            row = position / kMaxColumns;
        }
        else
        {
            column = filled / r;
            row = filled % r;
            if (preserveAssignments)
            {
                const auto lock = matrixStore.read();
                if (retakeNextIndex.load() >= 0)
                {
                    const int position = retakePosition.load();
                    column = position % kMaxColumns;
                    row = position / kMaxColumns;
                }
                else
                {
                    findFirstEmptyPosition (column, row);
                }
            }
        }
    }
}

// Resets the per-take counters only. The capturing flag and the pool slot stay with the callers,
// which handle them differently.
void VorelAudioProcessor::clearTakeTrackers() noexcept
{
    takeLength = 0;
    releaseRemaining = 0;
    releaseStarted = false;
    takeStartIndex = 0;
    smoothedSignalToNoise = 0.0f;
    belowThresholdRun = 0;
}

// Writes one frame into the running take and applies the end rule. The take ends when it is full,
// or when the signal has stayed low long enough, the release has run out and every manual tail is
// covered. It may call finishTake, after which takeSlot is no longer valid.
void VorelAudioProcessor::appendTakeSample (const float* frame, int frameChannels, float leadLevel, float frameLevel)
{
    auto& take = takePool.samples (takeSlot);
    // A full take is closed and this frame is not stored.
    if (takeLength + 1 > maxTakeSamples || takeLength + 1 > take.getNumSamples())
    {
        finishTake();
        return;
    }

    // Every capture channel gets a value, with silence for those the frame lacks, because the pool
    // slot may still hold an older take.
    const int channels = juce::jmin (captureChannelCount, take.getNumChannels());
    for (int c = 0; c < channels; ++c)
        take.setSample (c, takeLength, c < frameChannels ? frame[c] : 0.0f);
    ++takeLength;

    const int selected = juce::jlimit (0, kNumSlots - 1, selectedSlot.load (std::memory_order_relaxed));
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
    // Turns decibels into a linear ratio after limiting them to 0 to 36: 6 dB gives about 2, 20 dB
    // gives 10.
    const float endThreshold = std::pow (10.0f, (float) juce::jlimit (0, 36, takeSettings.autoEndThresholdDb) / 20.0f);

    // Without a usable ratio the frame level is compared with a fixed floor of 0.0001 instead, so
    // a level of 0.01 counts as a ratio of 100. The negated test also catches a NaN.
    float ratio = measureFrameSignalToNoise (frame, frameChannels, takeRouting);
    if (! (ratio > 0.0f) && frameLevel > 0.0f)
        ratio = frameLevel / 0.0001f;
    // Smooths the squares and takes the root, an RMS-like average that does not collapse when the
    // waveform crosses zero.
    smoothedSignalToNoise = std::sqrt (ratio * ratio * (1.0f - snrSmoothingCoefficient)
                                       + smoothedSignalToNoise * smoothedSignalToNoise * snrSmoothingCoefficient);

    // Counts consecutive frames only; one frame at or above the threshold starts the count again.
    if (takeLength > minTakeSamples && endThreshold > smoothedSignalToNoise)
        ++belowThresholdRun;
    else
        belowThresholdRun = 0;

    // The signal must stay below the threshold for 50 ms, 2400 frames at 48000 Hz. Once the
    // release has started, a louder signal no longer cancels it.
    if (belowThresholdRun >= juce::jmax (1, nearestInt (0.05 * rate)) && ! releaseStarted)
    {
        // The release lasts for the end pad or the longest fade-out of a captured slot, whichever
        // is longer, and at least 10 ms. A pad of 40 ms with fades of 20 and 120 ms gives 120 ms,
        // or 5760 frames at 48000 Hz.
        int releaseMs = juce::jmax (10, juce::jlimit (0, 1000, takeSettings.autoEndPadMs));
        for (int slot = 0; slot < kNumSlots; ++slot)
            if (takeRouting.isCaptured (slot))
                releaseMs = juce::jmax (releaseMs, takeSettings.slots[(size_t) slot].fadeOutMs);
        releaseStarted = true;
        // Limited to the room left in the take, so the release never runs past the maximum length.
        releaseRemaining = juce::jmin (juce::jmax (1, nearestInt (releaseMs * rate / 1000.0)),
                                       juce::jmax (0, maxTakeSamples - takeLength));
    }

    // The frame that starts the release already counts towards it.
    if (releaseStarted && releaseRemaining > 0)
        --releaseRemaining;

    int manualTailMs = 0;
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (takeRouting.isCaptured (slot) && takeSettings.slots[(size_t) slot].tailManual)
            manualTailMs = juce::jmax (manualTailMs, takeSettings.slots[(size_t) slot].tailEndMs);
    // A manual tail is measured from the start index, not from the pre-roll: 300 ms at 48000 Hz
    // with a start at 2400 holds the take open until 16800 samples.
    const bool tailsSatisfied = manualTailMs == 0
                                || takeLength >= takeStartIndex + nearestInt (manualTailMs * rate / 1000.0);

    if (takeLength >= maxTakeSamples || (releaseStarted && releaseRemaining == 0 && tailsSatisfied))
        finishTake();
}

// Closes the running take and hands it to the commit job. The slot's info must be complete before
// post, since commitPooledTake works from it, and the doorbell rings only once the take is posted.
void VorelAudioProcessor::finishTake()
{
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
    info.tooShort = takeLength <= minTakeSamples;
    takePool.post (takeSlot);
    takeSlot = -1;
    jobs.ringTakeCommitDoorbell();

    capturing = false;
    clearTakeTrackers();
    takeInProgress.store (false); // the pending commit keeps isTakeInProgress() true
    // The exchange consumes a pause requested during the take, which disarms recording now that
    // the take is complete.
    if (pauseRequested.exchange (false))
    {
        rearmed.store (false);
        armed.store (false);
    }
}

// Empties the whole queue on each call, so several takes posted close together are all handled in
// one pass.
void VorelAudioProcessor::drainTakeCommits()
{
    int slot = -1;
    while (takePool.nextReady (slot))
        commitPooledTake (slot);
}

// Files one finished take or discards it if it is too short or from an older epoch. Either way the
// slot is released, the take is marked as handled and a pending stop gets its chance.
void VorelAudioProcessor::commitPooledTake (int slot)
{
    // Copied because the slot is released before rendering, and the recorder may then overwrite
    // its info.
    const auto take = takePool.info (slot);
    const bool current = take.epoch == captureEpoch.load();

    // The first take of an empty matrix makes its processing settings the applied ones.
    if (current && matrixStore.getFilledCellCount() == 0)
        storeSharedSettings (appliedProcessing, take.settings);

    bool committed = false;
    if (current && ! take.tooShort)
    {
        const int channels = juce::jmax (1, (int) take.routing.totalChannels);
        const auto& samples = takePool.samples (slot);
        // A private copy of the audio, cut to the recorded length, lets the slot go back to the
        // pool before the slower rendering starts.
        juce::AudioBuffer<float> raw (channels, take.length);
        for (int c = 0; c < channels; ++c)
        {
            if (c < samples.getNumChannels())
                raw.copyFrom (c, 0, samples, c, 0, take.length);
            else
                raw.clear (c, 0, take.length);
        }
        takePool.release (slot); // the recorder may fill it again while this take renders

        int column = -1, row = -1;
        // Published in takeColumn and takeRow for the duration of the rendering, then set back to
        // -1.
        resolveTakeTarget (column, row);
        takeColumn.store (column);
        takeRow.store (row);
        committed = renderAndCommitTake (raw, take);
    }
    else
    {
        takePool.release (slot);
    }

    takeColumn.store (-1);
    takeRow.store (-1);
    if (committed)
        takeCommitCounter.fetch_add (1);
    // Done for discarded takes too, and only after the commit, since isTakeInProgress relies on
    // the pool's pending count.
    takePool.markHandled();
    takePendingStop();
}

// Waits until the posted takes are committed. The commit thread itself must not wait here, because
// it would be waiting for its own work.
void VorelAudioProcessor::settleTakeCommits()
{
    if (takePool.pendingCommits() > 0 && ! jobs.isTakeCommitThread())
        jobs.waitForTakeCommits();
}

bool VorelAudioProcessor::isTakeInProgress() const noexcept
{
    return takeInProgress.load() || takePool.pendingCommits() > 0;
}

// Renders the raw take with the settings it was recorded under and stores the result in its cell.
// Returns false for an empty or too quiet result, which leaves takeCommitCounter unchanged.
bool VorelAudioProcessor::renderAndCommitTake (juce::AudioBuffer<float>& rawTake, const vorel::TakeInfo& take)
{
    float peak = 0.0f, rms = 0.0f;
    int appliedOffset = 0, zeroStart = -1;
    std::array<int, kNumSlots> appliedEnds {}, appliedFades {}, detectedEnds {};
    const int length = take.length, startIndex = take.startIndex;
    auto processed = renderProcessedSample (rawTake, length, startIndex, take.routing, take.sampleRate, peak, rms,
                                            take.settings, nullptr, &appliedOffset, appliedEnds.data(),
                                            appliedFades.data(), false, &zeroStart, detectedEnds.data(), false, -1);

    // The normal limit of 0.006 is about -44 dBFS. Punch mode 3 lowers it to 0.00001, or -100
    // dBFS, so very quiet takes are kept there.
    const float keepLevel = punchMode.load() == 3 ? 0.00001f : 0.006f;
    if (processed.getNumChannels() == 0 || processed.getNumSamples() == 0 || peak < keepLevel)
        return false;

    return commitTakeToCell (std::move (processed), peak, rms, take.sampleRate, take.routing, appliedOffset, appliedEnds,
                             detectedEnds, appliedFades, take.settings, &rawTake, startIndex, zeroStart,
                             sourceMode.load() == 2);
}

void VorelAudioProcessor::resetCaptureState()
{
    // Takes finished before the reset are committed first; anything recorded after belongs to a
    // new capture epoch, so a take that closes while the reset is under way is discarded.
    if (captureStateOwner.load() != std::this_thread::get_id())
    {
        // Settling has to come before the epoch changes, otherwise the waiting takes would count
        // as outdated and be thrown away. From inside the audio block both steps are skipped, so
        // the block never waits for a commit.
        settleTakeCommits();
        captureEpoch.fetch_add (1);
    }
    requestAudioReset (kResetCapture);
}

// Runs a reset now if the capture state can be had, or leaves it for the next block. It never
// blocks the caller.
void VorelAudioProcessor::requestAudioReset (int what)
{
    // The request is recorded before the lock is tried, so it is not lost when the lock is taken.
    // Bits from several callers accumulate.
    pendingAudioResets.fetch_or (what);
    if (captureStateOwner.load() == std::this_thread::get_id())
    {
        runPendingResets(); // called from inside the audio thread's own block
        return;
    }
    std::unique_lock<std::mutex> lock (captureStateMutex, std::try_to_lock);
    if (lock.owns_lock())
        runPendingResets();
    // Otherwise the audio thread holds the capture state and carries the reset out at its next block.
}

// Requires ownership of the capture state. The exchange takes all requested bits at once, so a
// request is carried out once no matter which thread gets here first.
void VorelAudioProcessor::runPendingResets() noexcept
{
    const int what = pendingAudioResets.exchange (0);
    if ((what & kResetNoiseLearning) != 0)
        performNoiseLearningReset();
    if ((what & kResetCapture) != 0)
        performCaptureReset();
}

// Returns the recorder to idle and abandons any open take: its samples were never posted, so
// nothing is committed. In all its uses here the caller's thread holds captureStateMutex.
void VorelAudioProcessor::performCaptureReset() noexcept
{
    capturing = false;
    triggerWaitFrames = -1; // the recorder keeps its pool slot (takeSlot) for the next take
    pauseRequested.store (false);
    takeInProgress.store (false);
    rearmed.store (false);
    clearTakeTrackers();
    if (playbackMeterCountdown.load() <= 0)
        resetLevelHistory();
    // Short: while another thread runs this under captureStateMutex the audio thread captures nothing.
    // The take buffer needs no clearing (see startTake); the pre-roll must not carry old audio.
    if (! preRollBuffer.hasBeenCleared())
        preRollBuffer.clear();
}
