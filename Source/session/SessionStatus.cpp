// Snapshots of the session, the slots, the punch window and the cells for the user interface.
#include "session/Session.h"

#include <algorithm>
#include <cmath>

namespace
{
// Levels at or below 1e-9, including zero and NaN, skip the logarithm and give the floor of -100.
// Quiet levels above that are clamped to the same floor, so 0.5 gives about -6.02 and 1e-6, which
// would be -120, gives -100.
float toDb (float v) noexcept { return v > 1.0e-9f ? juce::jmax (20.0f * std::log10 (v), -100.0f) : -100.0f; }

// Sorts the caller's vector in place and needs at least one value, since an empty one would be
// indexed out of bounds. {3, 1, 2} gives 2 and {1, 2, 3, 4} gives 2.5.
float medianOfValues (std::vector<float>& v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return (n % 2) == 1 ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
}
} // namespace

// Taking the magnitude drops the sign of the capture gain, so an inverted slot reports the same dB
// value as an upright one. getPunchStatus adds this value to its levels.
float vorel::Session::leadGainDb (int lead) const
{
    return toDb (std::abs (getSlotCaptureGain (lead)));
}

// Fills the counters first, then works out where the next take will land. The position is decided
// by mode in a fixed order: reviewing, punch-in, preserved assignments, and last plain filling in
// sequence.
SessionStatus vorel::Session::getSessionStatus()
{
    SessionStatus s;
    s.armed = engine.isArmed();
    s.matrixComplete = matrixComplete.load();
    s.takeInProgress = isTakeInProgress();
    // The cells, the table and the size from one view of the matrix.
    const auto view = matrixStore.snapshot();
    s.columns = view->columns;
    s.rows = view->rows;
    s.capacity = s.columns * s.rows;
    s.refusedTakeCount = refusedTakeCount.load();
    // The cell of the take being recorded, or of the one being committed.
    if (engine.isRecording())
        resolveTakeTarget (s.takeColumn, s.takeRow);
    else
    {
        s.takeColumn = takeColumn.load();
        s.takeRow = takeRow.load();
    }
    s.inputPeakDb = toDb (engine.readOverallPeak());
    s.changeCounter = view->changeCounter; // the counter of the cells this status describes
    s.takeCommitCounter = takeCommitCounter.load();

    s.cellCount = (int) view->cells.size();
    s.filledPositions = view->countFilledPositions();
    s.noiseFloorsReady = isNoiseFloorReady();

    const auto routing = buildLiveCaptureRouting();
    const int capacity = s.columns * s.rows;
    // A next position exists for a pending retake, in punch-in mode, or while an incomplete matrix
    // still has room. With 8 columns and 4 rows, 32 filled positions rule out the last case.
    const bool target = retakeTarget.load() >= 0 || punchMode.load() == PunchMode::punchIn
                        || (! s.matrixComplete && s.filledPositions < capacity);
    s.nextTargetKnown = s.armed && ! s.takeInProgress && target && routing.totalChannels > 0 && s.noiseFloorsReady;
    // Returning here leaves nextColumn and nextRow at their defaults, so callers must check
    // nextTargetKnown before using them.
    if (! s.nextTargetKnown)
        return s;

    // At least 1, so that the division and remainder in setLinear stay defined for a matrix
    // without rows.
    const int R = juce::jmax (1, s.rows);
    // Positions run down the rows of one column before moving to the next. With 4 rows, index 13
    // is column 3, row 1.
    const auto setLinear = [&s, R] (int k) { s.nextColumn = k / R; s.nextRow = k % R; };
    const int t = retakeTarget.load();

    if (reviewing.load() && t >= 0)
    {
        // The number of filled positions is the fallback when no cell carries the retake's source
        // order. The loops do not stop at a match, so the last one in column order would win.
        int k = s.filledPositions;
        for (int col = 0; col < s.columns; ++col)
            for (int row = 0; row < s.rows; ++row)
                if (const auto* cell = view->cellAt (col, row); cell != nullptr && cell->sourceOrder == t)
                    k = col * R + row;
        setLinear (k);
    }
    else if (reviewing.load())
    {
        setLinear (s.filledPositions);
        if (preserveAssignments.load())
        {
            // A non-negative retake index takes precedence over searching the view for the first
            // gap.
            const int c = retakeNextIndex.load();
            if (c >= 0)
                setLinear (c);
            else
                view->findFirstEmptyPosition (s.nextColumn, s.nextRow);
        }
    }
    else if (punchMode.load() == PunchMode::punchIn)
    {
        s.nextColumn = captureCursorColumn.load();
        s.nextRow = captureCursorRow.load();
    }
    else if (preserveAssignments.load())
    {
        // With assignments preserved, gaps are filled wherever they lie, so a matrix without one
        // has no next target.
        if (! view->findFirstEmptyPosition (s.nextColumn, s.nextRow))
            s.nextTargetKnown = false;
    }
    else
    {
        // The count of filled positions serves as the next index. With 8 columns and 4 rows, a
        // count of 32 maps to column 8, which is past the end and is reported as -1, -1 and
        // unknown.
        setLinear (s.filledPositions);
        if (s.nextColumn >= s.columns)
        {
            s.nextColumn = s.nextRow = -1;
            s.nextTargetKnown = false;
        }
    }
    return s;
}

// A slot outside the valid range gets a default status. For the rest, a loaded virtual instrument
// with channels on this slot overrides the stereo, lead and input channel values of the ordinary
// audio state.
SlotStatus vorel::Session::getSlotStatus (int slot) const
{
    const Operation operation (*this);
    SlotStatus st;
    if (slot < 0 || slot >= kNumSlots)
        return st;

    const auto i = (size_t) slot;
    const auto audio = slotAudioState (slot);
    const int instrumentChannels = instrumentControl.slotInstrumentChannelCount[i].load();
    // All three conditions must hold. The channel count alone is not enough, because it is only
    // honoured in virtual instrument mode with an instrument loaded.
    const bool instrumentRouted = sourceMode.load() == SourceMode::virtualInstrument && instrumentChannels > 0
                                  && virtualInstrumentHost.isLoaded();

    // Any one of four origins counts: an input channel, the slot's bit in the import mask (slot 3
    // is bit value 8), the instrument, or audio already held.
    st.hasSource = audio.inputChannel >= 0 || (stemImporter.importedSlotMask.load() & (1 << slot)) != 0 || instrumentRouted
                   || slotHasAudio (slot);
    st.enabled = audio.enabled;
    st.active = st.hasSource && st.enabled;
    st.stereo = instrumentRouted ? instrumentChannels > 1 : audio.stereo;
    // The instrument routing determines its own lead, so the stored lead slot is only consulted
    // when the instrument does not feed this slot.
    st.isLead = instrumentRouted ? buildInstrumentCaptureRouting().leadSlot == slot : leadSlot.load() == slot;
    st.solo = audio.solo;
    st.muted = audio.muted;
    st.inputChannel = instrumentRouted ? -1 : audio.inputChannel;
    st.gainDb = loadShared (slots[i].gainDb);
    st.outputGainDb = audio.outputGainDb;
    st.levelDb = toDb (engine.getSlotPeak (slot));
    {
        // The name is read under the matrix store's read lock, and the braces release it before
        // the return.
        const auto lock = matrixStore.read();
        st.name = slots[i].name;
    }
    return st;
}

// An invalid slot returns -100, the same floor toDb uses, so callers see it as silence rather than
// as an error. The two readers below follow the same rule.
float vorel::Session::readSlotPeakDb (int slot)
{
    const Operation operation (*this);
    if (slot < 0 || slot >= kNumSlots)
        return -100.0f;
    return toDb (engine.readSlotPeak (slot));
}

float vorel::Session::readSlotHoldPeakDb (int slot)
{
    const Operation operation (*this);
    if (slot < 0 || slot >= kNumSlots)
        return -100.0f;
    return toDb (engine.readSlotHoldPeak (slot));
}

float vorel::Session::readOverlaySlotPeakDb (int slot)
{
    const Operation operation (*this);
    if (slot < 0 || slot >= kNumSlots)
        return -100.0f;
    return toDb (engine.readOverlaySlotPeak (slot));
}

// Collects the punch levels, shifts them by the lead slot's capture gain, and then, if a dynamics
// edit is pending, derives the window into which the current column may be moved. The order
// matters, because the edit checks compare against the already shifted target.
PunchStatus vorel::Session::getPunchStatus() const
{
    PunchStatus p;
    // Held until the method returns, since evaluateDynamics further down works on this same
    // matrix.
    const auto matrix = matrixStore.read();

    p.active = punchMode.load() == PunchMode::punchIn;
    p.column = captureCursorColumn.load();
    p.row = captureCursorRow.load();
    p.index = captureCursorIndex.load();
    const auto range = clampedRecordRange();
    // Both ranges exclude their end. Velocity 2 to 5 and round robin 0 to 4 give 3 * 4 = 12 cells.
    p.cellsInRange = (range.velocityEnd - range.velocityStart) * (range.roundRobinEnd - range.roundRobinStart);
    p.rejectedCount = punchRejectedCount.load();
    p.columnHasTarget = punchColumnHasTarget.load();
    p.targetDb = punchTargetDb.load();
    p.lowDb = punchLowDb.load();
    p.highDb = punchHighDb.load();
    p.lastHitDb = lastPunchHitDb.load();
    p.hitCount = punchHitCount.load();
    p.lastVerdict = lastPunchVerdict.load();

    const int c = p.column;
    const int C = matrixStore.getColumns();
    const bool modelValid = targetModelValid.load();
    // Checked against kMaxColumns rather than the current column count, because this guards the
    // indexing of the model's arrays.
    if (c >= 0 && c < kMaxColumns)
    {
        const auto col = (size_t) c;
        p.lowerBound = targetModel.lowerBound[col];
        p.upperBound = targetModel.upperBound[col];
        p.current = targetModel.current[col];
        p.suggestion = targetModel.suggestion[col];
        p.editable = targetModel.editable[col];
        p.suggested = targetModel.suggested[col];
        p.uncertain = targetModel.uncertain[col];
        // A column is only called invalid when the model as a whole is valid. Without a model
        // there is no verdict to show.
        p.invalidWindow = modelValid && ! targetModel.valid[col];
        p.edgeColumn = c == 0 || c == C - 1;
    }

    // A negative lead slot from the routing is replaced by slot 0, so the gain lookup below gets a
    // non-negative index.
    p.leadSlot = juce::jmax (0, (int) buildLiveCaptureRouting().leadSlot);
    // One offset moves all levels onto the same scale, so their distances stay as they were. With
    // a gain of -3 dB, a target of -20 is reported as -23.
    const float g = leadGainDb (p.leadSlot);
    p.current += g;
    p.suggestion += g;
    p.targetDb += g;
    p.lowDb += g;
    p.highDb += g;
    p.lowerBound += g;
    p.upperBound += g;
    // Values at or below -99 are left alone, so a floor value of -100 is not shifted into
    // something that looks like a measured hit.
    if (p.lastHitDb > -99.0f)
        p.lastHitDb += g;

    p.dynamicsEditPending = dynamicsEditPending.load();
    // The edit fields keep their defaults unless an edit is pending, the model is valid, and the
    // evaluation below is complete and covers this column.
    if (p.dynamicsEditPending && modelValid && c >= 0)
    {
        const auto e = evaluateDynamics (*matrix, nullptr);
        if (e.complete && c < e.columns)
        {
            std::vector<float> slopes;
            int previous = -1;
            // Measures the rise per column between neighbouring medians while leaving out the
            // edited column, whose own level must not influence its window. The gap is bridged by
            // dividing by the distance: with column 2 skipped, medians of -24 in column 1 and -14
            // in column 3 give a slope of 5.
            for (int j = 0; j < e.columns; ++j)
            {
                if (j == c)
                    continue;
                if (previous >= 0)
                {
                    const float slope = (e.newMedian[(size_t) j] - e.newMedian[(size_t) previous]) / (float) (j - previous);
                    // Flat or falling steps are dropped, so the typical step is always positive
                    // when one is found.
                    if (slope > 0.0f)
                        slopes.push_back (slope);
                }
                previous = j;
            }
            // The median keeps a single unusual step from setting the width. Without any rising
            // step, twice the round robin spread stands in.
            const float s = slopes.empty() ? 2.0f * e.rrSpread : medianOfValues (slopes);
            const auto col = (size_t) c;
            // The window lies between the loudest hit of the column below and the quietest of the
            // column above, with a margin of 0.1 dB on each side. The first and last columns lack
            // a neighbour on one side and use their own median minus or plus one typical step
            // there.
            float low = c > 0 ? e.newMax[col - 1] + 0.1f : e.newMedian[col] - s;
            float high = c + 1 < e.columns ? e.newMin[col + 1] - 0.1f : e.newMedian[col] + s;
            // The limits apply to the level before the lead slot's output gain. With G at 6, both
            // bounds are held between -94 and 30.
            const float G = slotAudioState (e.leadSlot).outputGainDb;
            low = G + juce::jlimit (-100.0f, 24.0f, low - G);
            high = G + juce::jlimit (-100.0f, 24.0f, high - G);
            p.editLowDb = low;
            p.editHighDb = high;
            p.editWindowValid = high > low + 0.01f;
            if (p.editWindowValid)
            {
                // Never more than half the window, which keeps the two limits of the next line in
                // order. For a window from -30 to -20, a spread of 2 limits the target to -28 to
                // -22, while a spread of 8 is cut to 5 and forces the target to -25.
                p.editHalfWidth = juce::jmin ((high - low) / 2.0f, e.rrSpread);
                p.editTargetDb = juce::jlimit (low + p.editHalfWidth, high - p.editHalfWidth, e.newMedian[col]);
                // Tests the current punch target, not the edit target just computed. The 0.001
                // tolerance keeps rounding from flagging a target that sits exactly on the limit.
                p.editTargetOutside = p.targetDb < low + p.editHalfWidth - 0.001f || p.targetDb > high - p.editHalfWidth + 0.001f;
            }
            else
            {
                // Without a usable window the column's own median is shown unclamped, and the
                // target counts as outside.
                p.editHalfWidth = 0.0f;
                p.editTargetDb = e.newMedian[col];
                p.editTargetOutside = true;
            }
        }
    }

    // Number and level are unpacked from one read of the word, so they belong to the same hit. A
    // zero word means no hit and gives event number 0.
    const auto word = engine.getLastHitWord();
    const auto event = unpackHitEvent (word);
    p.eventNumber = word == 0 ? 0 : event.hitNumber;
    p.eventLevelDb = (word == 0 ? -100.0f : event.levelDb) + g;
    return p;
}

// Three outcomes are told apart: outside the matrix, inside but empty, and filled. Fields not
// reached keep their defaults.
CellInfo vorel::Session::getCellInfo (int column, int row) const
{
    const Operation operation (*this);
    CellInfo info;
    const auto view = matrixStore.snapshot();
    info.inMatrix = column >= 0 && column < view->columns && row >= 0 && row < view->rows;
    if (! info.inMatrix)
        return info;

    const auto* cell = view->cellAt (column, row);
    if (cell == nullptr)
        return info;
    info.hasSample = true;
    // Source orders count from 0, while take numbers shown to the user count from 1.
    info.takeNumber = cell->sourceOrder + 1;
    info.punchRecorded = cell->punchRecorded;
    info.dynamicsGainDb = cell->dynamicsGainDb;
    // The stored peak and RMS are linear and exclude the dynamics gain, so it is multiplied in
    // here. At -6 dB a peak of 0.8 is reported as about 0.4.
    const float g = gainFromDb (cell->dynamicsGainDb);
    info.peak = g * cell->peak;
    info.rms = g * cell->rms;
    info.sampleRate = cell->sampleRate;
    info.lengthSamples = cell->audio.getNumSamples();
    // A sample rate of zero gives a length of 0 seconds instead of a division by zero. 24000
    // samples at 48000 Hz give 0.5.
    info.lengthSeconds = info.sampleRate > 0.0 ? info.lengthSamples / info.sampleRate : 0.0;
    return info;
}

// Narrows getCellInfo to one slot: levels come from that slot and include its capture gain, and
// the length respects its own tail end.
CellInfo vorel::Session::getCellSlotInfo (int slot, int column, int row) const
{
    const Operation operation (*this);
    CellInfo info;
    const auto view = matrixStore.snapshot();
    info.inMatrix = column >= 0 && column < view->columns && row >= 0 && row < view->rows;
    if (! info.inMatrix || slot < 0 || slot >= kNumSlots)
        return info;

    const auto* cell = view->cellAt (column, row);
    if (cell == nullptr)
        return info;
    const auto s = (size_t) slot;
    info.takeNumber = cell->sourceOrder + 1;
    info.punchRecorded = cell->punchRecorded;
    info.dynamicsGainDb = cell->dynamicsGainDb;
    // The take number, punch flag and dynamics gain are already set at this point, so a cell
    // recorded without this slot still reports them with hasSample false.
    if (cell->slotChannelCounts[s] <= 0)
        return info;

    info.hasSample = true;
    // Peak and RMS are magnitudes, so only the size of the capture gain counts and not its sign.
    const float g = gainFromDb (cell->dynamicsGainDb) * std::abs (getSlotCaptureGain (slot));
    info.peak = g * cell->slotPeaks[s];
    info.rms = g * cell->slotRms[s];
    info.sampleRate = cell->sampleRate;
    const int length = cell->audio.getNumSamples();
    const int end = cell->slotAppliedEndSamples[s];
    // An end of 0 or one beyond the audio means the full length. With 48000 samples, an end of
    // 30000 gives 30000, and 0 gives 48000.
    info.lengthSamples = end > 0 && end <= length ? end : length;
    info.lengthSeconds = info.sampleRate > 0.0 ? info.lengthSamples / info.sampleRate : 0.0;
    return info;
}

// The result has kMatrixPositions entries whatever the matrix size or slot, so callers can index
// it by position. Entries without audio for the slot keep their default values.
std::vector<WaveformOverview> vorel::Session::getSlotWaveforms (int slot) const
{
    const Operation operation (*this);
    std::vector<WaveformOverview> overviews (kMatrixPositions);
    if (slot < 0 || slot >= kNumSlots)
        return overviews;

    const auto s = (size_t) slot;
    const auto view = matrixStore.snapshot();
    for (int p = 0; p < kMatrixPositions; ++p)
    {
        const auto* cell = view->cellAtPosition (p);
        if (cell == nullptr || cell->slotChannelCounts[s] <= 0)
            continue;
        auto& o = overviews[(size_t) p];
        o.minimum = cell->slotWaveformMinimum[s];
        o.maximum = cell->slotWaveformMaximum[s];
        o.present = true;
    }
    return overviews;
}

LevelHistory vorel::Session::getLevelHistory() const
{
    const Operation operation (*this);
    return engine.getLevelHistory();
}

// Gathers one cell's audio and edit settings. A valid position is looked up exactly and an empty
// result is returned if the slot has nothing there; a position outside the matrix instead asks for
// a search for any cell with this slot. The start search and the gain are left until the view has
// been released.
CellSlotSnapshot vorel::Session::getCellSnapshot (int slot, int column, int row) const
{
    const Operation operation (*this);
    CellSlotSnapshot snap;
    // An invalid slot is moved to the nearest valid one rather than rejected, so the indexing
    // below stays in range.
    slot = juce::jlimit (0, kNumSlots - 1, slot);
    const auto s = (size_t) slot;

    // What the start search needs, gathered from the view and run after it.
    CaptureRouting routing;
    int searchStart = 0;
    float noiseGate = 0.0f;
    bool searchStartNeeded = false;
    float gain = 1.0f;
    {
        const auto view = matrixStore.snapshot();
        const int C = view->columns, R = view->rows;
        const CellRecord* found = nullptr;
        // Accepts a null cell, so empty positions can be passed in directly.
        const auto hasSlot = [s] (const CellRecord* c) { return c != nullptr && c->slotChannelCounts[s] > 0; };

        if (column >= 0 && column < C && row >= 0 && row < R)
        {
            if (hasSlot (view->cellAt (column, row)))
                found = view->cellAt (column, row);
        }
        else
        {
            // Starts at the last column and goes down, taking the lowest row that has the slot.
            // The position found replaces the arguments, so the snapshot reports the real cell.
            for (int col = C - 1; col >= 0 && found == nullptr; --col)
                for (int r = 0; r < R && found == nullptr; ++r)
                    if (hasSlot (view->cellAt (col, r)))
                    {
                        found = view->cellAt (col, r);
                        column = col;
                        row = r;
                    }
        }
        if (found == nullptr)
            return snap;

        const auto& cell = *found;
        snap.column = column;
        snap.row = row;
        for (int i = 0; i < kNumSlots; ++i)
        {
            const auto k = (size_t) i;
            snap.sourceFormats[k] = cell.sourceFormat[k];
            snap.channelStart[k] = cell.slotChannelStarts[k];
            snap.channelCount[k] = cell.slotChannelCounts[k];
            snap.appliedEnds[k] = cell.slotAppliedEndSamples[k];
            snap.detectedEnds[k] = cell.slotDetectedEndSamples[k];
            snap.appliedFadeOuts[k] = cell.slotAppliedFadeOutSamples[k];
            snap.requestedCurves[k] = cell.requestedSlotFadeCurve[k];
        }
        snap.hasRaw = cell.rawAudio.getNumSamples() > 0;
        // The raw recording is preferred and the processed audio is used only when there is none.
        // The end and offset fields below depend on this choice.
        snap.audio = snap.hasRaw ? cell.rawAudio : cell.audio;
        // The layer normalization is added for raw audio only, whereas the dynamics gain applies
        // in both cases. The gain is only collected here and applied at the end.
        if (snap.hasRaw && std::abs (cell.layerNormalizationGain - 1.0f) > 1.0e-6f)
            gain = cell.layerNormalizationGain;
        gain *= gainFromDb (cell.dynamicsGainDb);
        snap.sampleRate = cell.sampleRate;
        snap.appliedOffsetSamples = cell.appliedOffsetSamples;
        snap.slotFadeOut = cell.slotAppliedFadeOutSamples[s];
        snap.requestedOffsetMs = cell.requestedOffsetMs;
        snap.manualEnd = cell.requestedManualEnd[s];
        snap.requestedEndMs = cell.requestedEndMs[s];
        snap.requestedFadeMs = cell.requestedSlotFadeOutMs[s];
        snap.requestedCurve = cell.requestedSlotFadeCurve[s];
        snap.autoEndThresholdDb = cell.requestedAutoEndThresholdDb;
        snap.autoEndPadMs = cell.requestedAutoEndPadMs;
        // An end of 0 stands for the whole buffer, so the audio must be chosen before this line.
        // The detected end in turn falls back to this value.
        snap.slotEnd = cell.slotAppliedEndSamples[s] > 0 ? cell.slotAppliedEndSamples[s] : snap.audio.getNumSamples();
        snap.slotDetectedEnd = cell.slotDetectedEndSamples[s] > 0 ? cell.slotDetectedEndSamples[s] : snap.slotEnd;

        // Processed audio takes the applied offset as it is. For raw audio the offset is the
        // negated start sample, so a start at 480 gives -480, and a negative stored start means it
        // must be searched for.
        if (! snap.hasRaw)
            snap.rawStartOffset = cell.appliedOffsetSamples;
        else if (cell.sourceZeroStartSample >= 0)
            snap.rawStartOffset = -cell.sourceZeroStartSample;
        else
        {
            searchStartNeeded = true;
            searchStart = cell.liveSourceStartSearchSample;
            int lead = juce::jlimit (0, kNumSlots - 1, (int) cell.sourceLeadSlot);
            // If the recorded lead has no channels in this cell, the first slot that has some
            // takes over, so the search has real channels to listen to.
            if (cell.slotChannelCounts[(size_t) lead] <= 0)
                for (int i = 0; i < kNumSlots; ++i)
                    if (cell.slotChannelCounts[(size_t) i] > 0)
                    {
                        lead = i;
                        break;
                    }
            // Rebuilds the routing from the cell's own channel layout rather than the live one.
            // The total is the highest channel end: a slot starting at channel 2 with 2 channels
            // makes it 4. Slots without channels get a start of -1.
            int total = 0;
            for (int i = 0; i < kNumSlots; ++i)
            {
                const auto k = (size_t) i;
                routing.slotChannelStarts[k] = cell.slotChannelCounts[k] > 0 ? cell.slotChannelStarts[k] : -1;
                routing.slotChannelCounts[k] = juce::jmax (0, (int) cell.slotChannelCounts[k]);
                routing.sourceFormat[k] = cell.sourceFormat[k];
                if (cell.slotChannelCounts[k] > 0)
                    total = juce::jmax (total, cell.slotChannelStarts[k] + cell.slotChannelCounts[k]);
            }
            routing.totalChannels = total;
            routing.leadSlot = lead;
            routing.leadChannelStart = juce::jmax (0, (int) cell.slotChannelStarts[(size_t) lead]);
            routing.leadChannelCount = juce::jmax (1, (int) cell.slotChannelCounts[(size_t) lead]);
            // Converts the lead's noise floor to a linear gate, so -60 dB becomes 0.001. A floor
            // of -100 or lower gives 0.
            const float floorDb = importNoiseFloorDb[(size_t) lead];
            noiseGate = floorDb > -100.0f ? std::pow (10.0f, floorDb / 20.0f) : 0.0f;
        }
    }

    if (searchStartNeeded)
    {
        // Runs before the gain is applied, so the noise gate is compared with the audio at its
        // stored level.
        const int start = detectSampleStart (snap.audio, snap.audio.getNumSamples(), searchStart, routing,
                                             snap.sampleRate, noiseGate, false);
        // A negative result from the search leaves the offset at 0.
        snap.rawStartOffset = start >= 0 ? -start : 0;
    }
    if (gain != 1.0f)
        snap.audio.applyGain (gain);
    snap.hasAudio = snap.audio.getNumSamples() > 0;
    return snap;
}

// Hands back the requested settings, not the applied ones, so that an editor can start from them.
// On false, out is left untouched.
bool vorel::Session::getCellProcessingRequest (int column, int row, CellProcessingRequest& out) const
{
    const Operation operation (*this);
    const auto view = matrixStore.snapshot();
    const auto* cell = view->cellAt (column, row);
    if (cell == nullptr)
        return false;
    out.requestedOffsetMs = cell->requestedOffsetMs;
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto k = (size_t) i;
        out.slots[k].tailManual = cell->requestedManualEnd[k];
        out.slots[k].tailEndMs = cell->requestedEndMs[k];
        out.slots[k].fadeOutMs = cell->requestedSlotFadeOutMs[k];
        out.slots[k].fadeCurve = cell->requestedSlotFadeCurve[k];
    }
    return true;
}

// Shares applyCellProcessing with the method below; the false flag limits the edit to the given
// cell.
vorel::Reported vorel::Session::applyCellProcessingToCell (int column, int row, const CellProcessingEdit& edit,
                                                          const JobProgressCallback& progress)
{
    const Operation operation (*this);
    return applyCellProcessing (column, row, false, edit, progress);
}

// The true flag selects all cells, and -1, -1 fills the position arguments because no single cell
// is meant.
vorel::Reported vorel::Session::applyCellProcessingToAll (const CellProcessingEdit& edit, const JobProgressCallback& progress)
{
    const Operation operation (*this);
    return applyCellProcessing (-1, -1, true, edit, progress);
}
