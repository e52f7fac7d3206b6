// Take commit and the cell store: placement by mode, overviews and the position table.
#include "session/Session.h"
#include "processor/CellRequestedSettings.h"

#include "analysis/Orderings.h"
#include "analysis/ProcessingChain.h"

#include <cmath>
#include <numeric>

namespace
{
// Renders takes, builds cells from them and places the cells in the matrix. Live takes and
// imported hits share one path: renderProcessedSample runs the processing chain, then
// commitTakeToCell builds the cell and places it under the write lock by punch, review,
// kept-assignment or free rules. The position table maps a position to an index in cells, or to -1
// when empty, and is either patched for one entry or rebuilt as a whole. Slot peaks must be
// computed before placement, because the punch rules compare them with neighbouring cells.
float cellSlotLevelDb (const CellRecord& cell, int slot) noexcept
{
    const float p = cell.slotPeaks[(size_t) slot];
    const float db = p > 0.0f ? juce::jmax (20.0f * std::log10 (p), -100.0f) : -100.0f;
    return db + cell.dynamicsGainDb;
}
} // namespace

// Copies the atomics into a plain struct, so one render works from one set of values. The loads
// are relaxed and separate, so values that change meanwhile may come from different moments.
vorel::chain::NoiseFloorSources vorel::Session::noiseFloorSources() const noexcept
{
    vorel::chain::NoiseFloorSources sources;
    sources.sourceMode = sourceMode.load (std::memory_order_relaxed);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = (size_t) slot;
        sources.noiseFloorDb[s] = noiseFloorDb[s].load (std::memory_order_relaxed);
        sources.slotInstrumentChannelCount[s] = instrumentControl.slotInstrumentChannelCount[s].load (std::memory_order_relaxed);
        sources.instrumentNoiseGain[s] = instrument.noiseGain[s].load (std::memory_order_relaxed);
    }
    return sources;
}

float vorel::Session::slotNoiseFloorGain (const ProcessingSettings& settings, const float* slotNoiseGains,
                                               int slot) const
{
    // Takes a new snapshot of the sources on each call, whereas renderProcessedSample uses one
    // snapshot for all slots.
    return vorel::chain::slotNoiseFloorGain (settings, slotNoiseGains, noiseFloorSources(), slot);
}

int vorel::Session::detectSampleStart (const juce::AudioBuffer<float>& rawTake, int length,
                                            int liveSourceStartSearchSample, const CaptureRouting& routing,
                                            double sampleRate, float leadNoiseFloorGain, bool noiselessSource) const
{
    return vorel::chain::detectSampleStart (rawTake, length, liveSourceStartSearchSample, routing, sampleRate,
                                            leadNoiseFloorGain, noiselessSource);
}

// Works out one noise-floor gain per slot, runs the chain and copies its result to the caller.
// peak and rms are written on each call, while a null pointer output is skipped. The slot arrays
// need room for kNumSlots values. Nothing is stored in a cell here, so callers can discard a
// render they do not want.
juce::AudioBuffer<float> vorel::Session::renderProcessedSample (
    const juce::AudioBuffer<float>& rawTake, int length, int liveSourceStartSearchSample, const CaptureRouting& routing,
    double sampleRate, float& peak, float& rms, const ProcessingSettings& settings, const float* slotNoiseGains,
    int* appliedOffsetSamples, int* slotAppliedEndSamples, int* slotAppliedFadeOutSamples,
    bool preserveAutomaticTailToBoundary, int* sourceZeroStartSample, int* slotDetectedEndSamples,
    bool noiselessSource, int knownSourceZeroStartSample) const
{
    const auto sources = noiseFloorSources();
    std::array<float, kNumSlots> gains {};
    for (int slot = 0; slot < kNumSlots; ++slot)
        gains[(size_t) slot] = vorel::chain::slotNoiseFloorGain (settings, slotNoiseGains, sources, slot);

    vorel::chain::RenderResult result;
    auto processed = vorel::chain::renderProcessedSample (rawTake, length, liveSourceStartSearchSample, routing,
                                                          sampleRate, settings, gains, preserveAutomaticTailToBoundary,
                                                          noiselessSource, knownSourceZeroStartSample, result);
    peak = result.peak;
    rms = result.rms;
    if (appliedOffsetSamples != nullptr)
        *appliedOffsetSamples = result.appliedOffsetSamples;
    if (sourceZeroStartSample != nullptr)
        *sourceZeroStartSample = result.sourceZeroStartSample;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = (size_t) slot;
        if (slotAppliedEndSamples != nullptr)
            slotAppliedEndSamples[s] = result.slotAppliedEndSamples[s];
        if (slotAppliedFadeOutSamples != nullptr)
            slotAppliedFadeOutSamples[s] = result.slotAppliedFadeOutSamples[s];
        if (slotDetectedEndSamples != nullptr)
            slotDetectedEndSamples[s] = result.slotDetectedEndSamples[s];
    }
    return processed;
}

int vorel::Session::getCellCount() const
{
    const auto matrix = matrixStore.read();
    // Counts stored cells, which can be more than the filled positions when the grid is smaller
    // than the list.
    return (int) matrix->cells.size();
}

// Recomputes peak, RMS and the minimum and maximum waveform of each slot from the processed audio.
// The slot layout and applied ends must be set before the call. Everything is cleared first, so a
// slot without channels shows zeros and not values from earlier audio.
void vorel::Session::updateCellOverviews (CellRecord& cell)
{
    cell.slotPeaks.fill (0.0f);
    cell.slotRms.fill (0.0f);
    for (auto& a : cell.slotWaveformMinimum)
        a.fill (0.0f);
    for (auto& a : cell.slotWaveformMaximum)
        a.fill (0.0f);

    const int channels = cell.audio.getNumChannels();
    const int length = cell.audio.getNumSamples();

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = (size_t) slot;
        const int first = cell.slotChannelStarts[s];
        const int count = cell.slotChannelCounts[s];
        if (first < 0 || count <= 0)
            continue;
        // A layout that reaches past the buffer is cut at its last channel. If no channel remains,
        // the peak stays 0 and the slot counts as silent.
        const int end = juce::jmin (first + count, channels);

        float peak = 0.0f;
        // Squares are added in double, since a float sum would lose small contributions over a
        // long take.
        double sum = 0.0;
        long long values = 0;
        for (int c = first; c < end; ++c)
        {
            const float* data = cell.audio.getReadPointer (c);
            for (int i = 0; i < length; ++i)
            {
                peak = juce::jmax (peak, std::abs (data[i]));
                sum += (double) data[i] * (double) data[i];
            }
            values += length;
        }

        // A silent slot is marked as absent through a channel count of 0. The punch rules rely on
        // this when they look for a slot to measure and when they skip neighbours without signal
        // in it.
        if (peak <= 0.0000001f)
        {
            cell.slotChannelCounts[s] = 0;
            cell.slotAppliedEndSamples[s] = 0;
            cell.slotDetectedEndSamples[s] = 0;
            cell.slotAppliedFadeOutSamples[s] = 0;
            continue;
        }
        cell.slotPeaks[s] = peak;
        // All channels of the slot share one RMS: two channels of 100 samples are divided by 200.
        cell.slotRms[s] = values > 0 ? (float) std::sqrt (sum / (double) values) : 0.0f;

        const int appliedEnd = cell.slotAppliedEndSamples[s];
        // The waveform stops at the applied end if that lies within the audio; an end of 0 or past
        // the buffer means the full length.
        const long long span = (appliedEnd >= 1 && appliedEnd <= length) ? appliedEnd : length;
        auto& minimum = cell.slotWaveformMinimum[s];
        auto& maximum = cell.slotWaveformMaximum[s];
        for (int k = 0; k < kOverviewPoints; ++k)
        {
            // Each point covers an equal share of the span. The product is formed in 64 bits
            // because a long take times the point count could overflow an int.
            const long long from = span * k / kOverviewPoints;
            // At least one sample is read per point, even when there are fewer samples than
            // points. With half as many samples as points, points 0 and 1 both show sample 0.
            const long long to = juce::jmin (span, juce::jmax (from + 1, span * (k + 1) / kOverviewPoints));
            // Starting both at 0 keeps the zero line inside each range: samples between 0.2 and
            // 0.5 give 0 and 0.5.
            float lo = 0.0f, hi = 0.0f;
            for (int c = first; c < end; ++c)
            {
                const float* data = cell.audio.getReadPointer (c);
                for (long long i = from; i < to; ++i)
                {
                    lo = juce::jmin (lo, data[i]);
                    hi = juce::jmax (hi, data[i]);
                }
            }
            minimum[(size_t) k] = lo;
            maximum[(size_t) k] = hi;
        }
    }
}

// Fills the position table from scratch and sets the filled count; callers hold the write lock.
// While reviewing, cells are taken in source order, otherwise by level. Fixed positions are
// honoured only while reviewing with kept assignments; in the other cases the sorted cells simply
// fill column after column.
void vorel::Session::rebuildCellTable (MatrixStore::Contents& matrix)
{
    matrix.positionTable.fill (-1);
    const int count = (int) matrix.cells.size();
    if (count == 0)
    {
        matrixStore.setFilledCellCount (0);
        return;
    }

    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    const int capacity = c * r;
    std::vector<juce::int32> order ((size_t) count);
    // Starts as 0, 1, 2 and so on. The sorts arrange these indices and the table stores them, so
    // its entries point into cells.
    std::iota (order.begin(), order.end(), 0);

    if (reviewing.load())
    {
        stableSortCellsBySourceOrder (order, matrix.cells);
        if (preserveAssignments)
        {
            int placed = 0;
            // Cells with a valid fixed position claim it first. If two share one, the later in the
            // order gets it and the other stays unplaced.
            for (auto index : order)
            {
                const int p = matrix.cells[(size_t) index].fixedPosition;
                if (p >= 0 && p < kMatrixPositions)
                    matrix.positionTable[(size_t) p] = index;
            }
            // Must wait until all fixed positions are entered, or a cell without one could take a
            // position that belongs to another. The position found is written to the cell, so
            // later rebuilds keep it there. When the grid is full the remaining cells stay
            // unplaced.
            for (auto index : order)
            {
                auto& cell = matrix.cells[(size_t) index];
                if (cell.fixedPosition >= 0 && cell.fixedPosition < kMatrixPositions)
                    continue;
                int column = -1, row = -1;
                if (! findFirstEmptyPosition (matrix, column, row))
                    break;
                cell.fixedPosition = matrixPosition (column, row);
                matrix.positionTable[(size_t) cell.fixedPosition] = index;
            }
            for (auto index : order)
            {
                const int p = matrix.cells[(size_t) index].fixedPosition;
                // A cell counts only if the table points back to it, so two cells with the same
                // fixed position count once.
                if (p >= 0 && p < kMatrixPositions && matrix.positionTable[(size_t) p] == index)
                    ++placed;
            }
            matrixStore.setFilledCellCount (placed);
            return;
        }
    }
    else
    {
        stableSortCellsByLevel (order, matrix.cells);
    }

    // Cells beyond the capacity stay stored but get no position.
    const int placed = juce::jmin (count, capacity);
    // With 4 rows, index 5 of the order lands in column 1, row 1.
    for (int i = 0; i < placed; ++i)
        matrix.positionTable[(size_t) matrixPosition (i / r, i % r)] = order[(size_t) i];
    matrixStore.setFilledCellCount (placed);
}

// Records what was asked for, in milliseconds and decibels, next to the applied results, which are
// kept in samples. Tail ends, fades and curves are limited on the way in, while the offset and the
// automatic end values are stored as given.
void storeRequestedSettings (CellRecord& cell, const ProcessingSettings& settings)
{
    cell.requestedOffsetMs = settings.sampleStartOffsetMs;
    cell.requestedAutoEndThresholdDb = settings.autoEndThresholdDb;
    cell.requestedAutoEndPadMs = settings.autoEndPadMs;
    for (size_t s = 0; s < (size_t) kNumSlots; ++s)
    {
        const auto& tail = settings.slots[s];
        cell.requestedManualEnd[s] = tail.tailManual;
        cell.requestedEndMs[s] = clampTailEndMs (tail.tailEndMs);
        cell.requestedSlotFadeOutMs[s] = clampFadeOutMs (tail.fadeOutMs);
        cell.requestedSlotFadeCurve[s] = sanitiseFadeCurve (tail.fadeCurve);
    }
    // The cell-wide fade values repeat those of slot 0.
    cell.requestedFadeOutMs = cell.requestedSlotFadeOutMs[0];
    cell.requestedFadeCurve = cell.requestedSlotFadeCurve[0];
}

// Replaces the processed audio and the values that came with it. Raw audio, names, source order
// and position are untouched, so the cell can be rebuilt again later. Slot peaks and waveforms
// still describe the old audio until updateCellOverviews runs.
void storeRenderedSample (CellRecord& cell, RenderedSample&& rendered, const ProcessingSettings& settings)
{
    cell.audio = std::move (rendered.audio);
    cell.peak = rendered.peak;
    cell.rms = rendered.rms;
    cell.appliedOffsetSamples = rendered.appliedOffsetSamples;
    cell.sourceZeroStartSample = rendered.sourceZeroStartSample;
    cell.slotAppliedEndSamples = rendered.slotAppliedEndSamples;
    cell.slotDetectedEndSamples = rendered.slotDetectedEndSamples;
    cell.slotAppliedFadeOutSamples = rendered.slotAppliedFadeOutSamples;
    // The cell-wide applied fade is that of the lead slot, clamped because it serves as an array
    // index.
    cell.appliedFadeOutSamples = rendered.slotAppliedFadeOutSamples[(size_t) juce::jlimit (0, kNumSlots - 1, (int) cell.sourceLeadSlot)];
    storeRequestedSettings (cell, settings);
}

// Builds a cell without touching the matrix, so it needs no lock. Both buffers are moved in. Slot
// names, source order and fixed position are left for the commit to set.
CellRecord makeRenderedCell (juce::AudioBuffer<float>&& processed, juce::AudioBuffer<float>&& raw, float peak, float rms,
                             double sampleRate, const CaptureRouting& routing, int appliedOffset,
                             const std::array<int, kNumSlots>& appliedEnds, const std::array<int, kNumSlots>& detectedEnds,
                             const std::array<int, kNumSlots>& appliedFades, const ProcessingSettings& settings,
                             int liveSourceStartSearchSample, int sourceZeroStartSample, bool virtualInstrumentSource)
{
    CellRecord cell;
    cell.virtualInstrumentSource = virtualInstrumentSource;
    cell.audio = std::move (processed);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = (size_t) slot;
        cell.sourceFormat[s] = routing.sourceFormat[s];
        cell.slotChannelStarts[s] = routing.slotChannelStarts[s];
        cell.slotChannelCounts[s] = routing.slotChannelCounts[s];
        // A captured slot with no file format of its own holds 32-bit float audio.
        if (routing.slotChannelCounts[s] > 0 && routing.sourceFormat[s] == 0)
            cell.sourceFormat[s] = -32;
        cell.slotAppliedEndSamples[s] = appliedEnds[s];
        cell.slotDetectedEndSamples[s] = detectedEnds[s];
        cell.slotAppliedFadeOutSamples[s] = appliedFades[s];
    }
    cell.peak = peak;
    cell.rms = rms;
    cell.sampleRate = sampleRate;
    cell.appliedOffsetSamples = appliedOffset;
    cell.appliedFadeOutSamples = appliedFades[(size_t) juce::jlimit (0, kNumSlots - 1, (int) routing.leadSlot)];
    storeRequestedSettings (cell, settings);
    cell.rawAudio = std::move (raw);
    cell.liveSourceStartSearchSample = liveSourceStartSearchSample;
    cell.sourceZeroStartSample = sourceZeroStartSample;
    cell.sourceLeadSlot = routing.leadSlot;
    cell.preserveAutomaticTailToBoundary = false;
    // Must come last, since it reads the audio, layout and applied ends, and resets the count,
    // ends and fade of silent slots.
    vorel::Session::updateCellOverviews (cell);
    return cell;
}

void vorel::Session::endCaptureAfterCommit() noexcept
{
    // A take recorded after the one that ended the capture would not have been started: the new
    // epoch keeps it out of the matrix.
    armEngine (false);
    engine.newCaptureEpoch();
}

// Places one rendered take by the current mode and returns whether it was stored. The audio, and
// the raw audio if given, are moved from even when the take is then refused. A null rawAudio gives
// a cell with no raw audio, which applyProcessingSettings cannot rebuild.
bool vorel::Session::commitTakeToCell (juce::AudioBuffer<float>&& audio, float peak, float rms, double sampleRate,
                                            const CaptureRouting& routing, int appliedOffsetSamples,
                                            const std::array<int, kNumSlots>& slotAppliedEndSamples,
                                            const std::array<int, kNumSlots>& slotDetectedEndSamples,
                                            const std::array<int, kNumSlots>& slotAppliedFadeOutSamples,
                                            const ProcessingSettings& settings, juce::AudioBuffer<float>* rawAudio,
                                            int liveSourceStartSearchSample, int sourceZeroStartSample,
                                            bool virtualInstrumentSource)
{
    // Built before the lock is taken, so scanning the audio for the overviews does not hold up
    // readers of the matrix.
    auto cell = makeRenderedCell (std::move (audio), rawAudio != nullptr ? std::move (*rawAudio) : juce::AudioBuffer<float>(),
                                  peak, rms, sampleRate, routing, appliedOffsetSamples, slotAppliedEndSamples,
                                  slotDetectedEndSamples, slotAppliedFadeOutSamples, settings, liveSourceStartSearchSample,
                                  sourceZeroStartSample, virtualInstrumentSource);

    const auto matrix = matrixStore.write();

    // Names are copied here, under the mutex that renames take, never on the audio thread's own.
    for (int slot = 0; slot < kNumSlots; ++slot)
        cell.slotNames[(size_t) slot] = slots[(size_t) slot].name;

    const int c = matrixStore.getColumns(), r = matrixStore.getRows();
    const int capacity = c * r;
    // This limits the stored cells as such and is separate from capacity, the size of the current
    // grid.
    const bool storeFull = (int) matrix->cells.size() >= kMatrixPositions;

    if (punchMode.load() != PunchMode::none)
    {
        const auto range = clampedRecordRange();
        const int R = range.roundRobinEnd - range.roundRobinStart;
        const int n = (range.velocityEnd - range.velocityStart) * R;
        const int i = captureCursorIndex.load();
        if (R <= 0 || i < 0 || i >= n)
            return false;
        const int column = range.velocityStart + i / R;
        const int row = range.roundRobinStart + i % R;

        // The hit is measured on the lead slot or, if that is silent, on the first slot with
        // signal. With no such slot, levelSlot stays -1, the peak of the whole cell is used and
        // the neighbours are not compared.
        int levelSlot = juce::jlimit (0, kNumSlots - 1, (int) routing.leadSlot);
        if (cell.slotChannelCounts[(size_t) levelSlot] <= 0)
        {
            levelSlot = -1;
            for (int slot = 0; slot < kNumSlots && levelSlot < 0; ++slot)
                if (cell.slotChannelCounts[(size_t) slot] > 0)
                    levelSlot = slot;
        }
        const float level = levelSlot >= 0 ? cell.slotPeaks[(size_t) levelSlot] : cell.peak;
        // The lower bound of 1e-9 keeps the logarithm finite for a zero level, and the result
        // stops at -100 dB. A level of 0.5 gives about -6 dB.
        const float hitDb = juce::jmax (20.0f * std::log10 (juce::jmax (level, 1e-9f)), -100.0f);
        lastPunchHitDb.store (hitDb);
        ++punchHitCount;

        const bool punchIn = punchMode.load() == PunchMode::punchIn;
        if (punchIn)
        {
            // Without a target for this column the hit is rejected and the cursor stays, so the
            // next hit tries the same position.
            if (! punchColumnHasTarget.load())
            {
                ++punchRejectedCount;
                return false;
            }
            // The window starts from the stored limits and is narrowed by the neighbouring
            // columns, 0.1 dB above the loudest on the left and 0.1 dB below the quietest on the
            // right. With -20 dB on the left and -12 dB on the right, hits from -19.9 to -12.1 dB
            // pass if the stored limits are wider. If low ends up above high, no hit can pass.
            float low = punchLowDb.load(), high = punchHighDb.load();
            if (levelSlot >= 0)
            {
                for (int rr = 0; rr < kMaxRows; ++rr)
                {
                    if (column - 1 >= 0)
                    {
                        const int index = matrix->positionTable[(size_t) matrixPosition (column - 1, rr)];
                        if (index >= 0 && matrix->cells[(size_t) index].slotChannelCounts[(size_t) levelSlot] > 0)
                            low = juce::jmax (low, cellSlotLevelDb (matrix->cells[(size_t) index], levelSlot) + 0.1f);
                    }
                    if (column + 1 < kMaxColumns)
                    {
                        const int index = matrix->positionTable[(size_t) matrixPosition (column + 1, rr)];
                        if (index >= 0 && matrix->cells[(size_t) index].slotChannelCounts[(size_t) levelSlot] > 0)
                            high = juce::jmin (high, cellSlotLevelDb (matrix->cells[(size_t) index], levelSlot) - 0.1f);
                    }
                }
            }
            if (hitDb < low || hitDb > high)
            {
                // Verdict 2 is too quiet and 3 too loud; an accepted hit sets 1 further down.
                lastPunchVerdict.store (hitDb < low ? 2 : 3);
                ++punchRejectedCount;
                return false;
            }
        }

        cell.punchRecorded = punchIn;
        const int position = matrixPosition (column, row);
        const int existing = matrix->positionTable[(size_t) position];
        if (existing >= 0)
        {
            // Reusing the index keeps the position table valid and adds no cell, so a replacement
            // works even when the store is full.
            cell.sourceOrder = matrix->nextSourceOrder++;
            matrix->cells[(size_t) existing] = std::move (cell);
        }
        else
        {
            if (storeFull)
                return false;
            cell.sourceOrder = matrix->nextSourceOrder++;
            matrix->cells.push_back (std::move (cell));
            // Only this entry is patched. A full rebuild outside review sorts by level and could
            // move the punched cell away from its position.
            matrix->positionTable[(size_t) position] = (juce::int32) matrix->cells.size() - 1;
        }

        unexportedChanges.store (true);
        matrixStore.setFilledCellCount (countFilledPositions (*matrix));
        lastPunchVerdict.store (1);
        // The cursor advances for stored takes only, so a refused one is repeated at the same
        // position.
        captureCursorIndex.store (i + 1);
        if (i + 1 < n)
        {
            // With 4 round robins, storing i = 3 moves the cursor to the first row of the next
            // velocity column.
            captureCursorColumn.store (range.velocityStart + (i + 1) / R);
            captureCursorRow.store (range.roundRobinStart + (i + 1) % R);
            if (punchIn)
                setPunchColumn (captureCursorColumn.load());
        }
        else
        {
            if (punchIn)
            {
                // A finished punch-in also drops its target model and widens the record range to
                // the whole grid; other punch modes leave the range as it was.
                targetModelValid.store (false);
                setRecordRange (0, c, 0, r);
                punchColumnHasTarget.store (false);
            }
            punchMode.store (PunchMode::none);
            captureCursorColumn.store (-1);
            captureCursorRow.store (-1);
            endCaptureAfterCommit();
            if (punchIn)
                ++punchPassCount;
        }
        matrixComplete.store (countFilledPositions (*matrix) >= capacity);
    }
    else if (reviewing.load())
    {
        // Read and cleared in one step, so a target serves a single take even if that take is then
        // refused.
        const int target = retakeTarget.exchange (-1);
        if (target >= 0)
        {
            // The target is a source order and not an index, so the cell has to be searched for;
            // if it is gone, the take is dropped.
            auto old = std::find_if (matrix->cells.begin(), matrix->cells.end(),
                                     [target] (const CellRecord& x) { return x.sourceOrder == target; });
            if (old == matrix->cells.end())
                return false;
            cell.sourceOrder = target;
            // The new take inherits the order and position of the old one and so appears in the
            // same place. Both must be read before the old cell is moved to the undo stack.
            cell.fixedPosition = old->fixedPosition;
            pushRetakeUndo (target, std::move (*old));
            *old = std::move (cell);
        }
        else
        {
            if ((int) matrix->cells.size() >= capacity)
                return false;
            cell.sourceOrder = matrix->nextSourceOrder++;
            // Without a target both values are -1, which gives a negative position, and
            // rebuildCellTable then looks for an empty one.
            if (preserveAssignments)
                cell.fixedPosition = takeColumn.load() + kMaxColumns * takeRow.load();
            pushRetakeUndoForNewTake (cell.sourceOrder);
            matrix->cells.push_back (std::move (cell));
        }
        rebuildCellTable (*matrix);
        // A replaced cell can be anywhere in the list, so its target number is used; a new one was
        // pushed last.
        lastRecordingFlag.store ((target >= 0 ? target : matrix->cells.back().sourceOrder) + 1);
        matrixComplete.store (countFilledPositions (*matrix) >= capacity);

        const int next = retakeNextIndex.load();
        if (next >= 0)
        {
            const int advanced = next + 1;
            // The end index is exclusive. With a range from 3 up to 5, takes 3 and 4 are redone,
            // and the range is cleared and capture ended after the second.
            if (advanced >= retakeEndIndex.load())
            {
                clearRetakeRange();
                endCaptureAfterCommit();
            }
            else
            {
                retakeNextIndex.store (advanced);
                updateRetakeCursor (*matrix);
            }
        }
        else if (matrixComplete.load())
        {
            // Outside a range, capture also ends after a single retake in a grid that was already
            // full.
            endCaptureAfterCommit();
        }
        unexportedChanges.store (true);
    }
    else if (preserveAssignments)
    {
        int column = takeColumn.load(), row = takeRow.load();
        // The target was chosen before the render, without this lock, so it is checked again here.
        // If it is taken or outside the grid, the first empty position is used.
        const bool targetFree = column >= 0 && column < c && row >= 0 && row < r
                                && matrix->positionTable[(size_t) matrixPosition (column, row)] < 0;
        if (! targetFree && ! findFirstEmptyPosition (*matrix, column, row))
        {
            matrixComplete.store (true);
            endCaptureAfterCommit();
            return false;
        }
        if (storeFull)
        {
            // An empty position exists here but the store is at its limit, so the take is counted
            // as refused.
            ++refusedTakeCount;
            endCaptureAfterCommit();
            return false;
        }
        cell.sourceOrder = matrix->nextSourceOrder++;
        // Kept in the cell so that a later rebuild in review puts it back in the same position.
        cell.fixedPosition = matrixPosition (column, row);
        matrix->cells.push_back (std::move (cell));
        matrix->positionTable[(size_t) matrixPosition (column, row)] = (juce::int32) matrix->cells.size() - 1;
        unexportedChanges.store (true);
        matrixStore.setFilledCellCount (countFilledPositions (*matrix));
        matrixComplete.store (matrixStore.getFilledCellCount() >= capacity);
        if (matrixComplete.load())
            endCaptureAfterCommit();
    }
    else
    {
        if (storeFull)
        {
            ++refusedTakeCount;
            matrixComplete.store (true);
            endCaptureAfterCommit();
            return false;
        }
        cell.sourceOrder = matrix->nextSourceOrder++;
        matrix->cells.push_back (std::move (cell));
        unexportedChanges.store (true);
        // A new take can shift earlier ones, because the free mode orders all cells by level, so
        // patching one entry would not be enough.
        rebuildCellTable (*matrix);
        matrixComplete.store (countFilledPositions (*matrix) >= capacity);
        if (matrixComplete.load())
            endCaptureAfterCommit();
    }

    // Refused takes return earlier, so the counter moves only when a take was stored.
    matrixStore.raiseChangeCounter();
    return true;
}

// Renders one hit of imported audio and commits it along the same path as a live take. Returns
// false when the render is empty or too quiet, or when the commit refuses it.
bool vorel::Session::commitImportedHit (const juce::AudioBuffer<float>& rawAudio, int length, int startIndex,
                                             double sampleRate, const CaptureRouting& routing,
                                             const float* slotNoiseGains, const ProcessingSettings& settings,
                                             bool noiselessSource, bool virtualInstrumentSource)
{
    float peak = 0.0f, rms = 0.0f;
    int appliedOffset = 0, zeroStart = -1;
    std::array<int, kNumSlots> appliedEnds {}, appliedFades {}, detectedEnds {};
    auto processed = renderProcessedSample (rawAudio, length, startIndex, routing, sampleRate, peak, rms, settings,
                                            slotNoiseGains, &appliedOffset, appliedEnds.data(), appliedFades.data(),
                                            false, &zeroStart, detectedEnds.data(), noiselessSource, -1);
    if (processed.getNumSamples() == 0 || processed.getNumChannels() == 0)
        return false;
    // A noiseless source may be as quiet as 0.000001, or -120 dB; any other needs a peak of about
    // -44 dB.
    if (peak < (noiselessSource ? 0.000001f : 0.006f))
        return false;
    // The commit moves its raw buffer away, and the caller's is const, so it gets a separate
    // buffer object.
    juce::AudioBuffer<float> raw (rawAudio);
    return commitTakeToCell (std::move (processed), peak, rms, sampleRate, routing, appliedOffset, appliedEnds,
                             detectedEnds, appliedFades, settings, &raw, startIndex, zeroStart, virtualInstrumentSource);
}

// Runs the given edit under the write lock and then brings the counts into line with it. With
// placeByRules the table is rebuilt from the cells; without it the edit must leave valid table
// entries itself, because they are only counted.
void vorel::Session::editMatrix (const std::function<void (MatrixStore::Contents&)>& edit, bool placeByRules)
{
    const Operation operation (*this);
    // Must come before the lock: a pending commit needs the write lock to finish, so waiting while
    // holding it would never end.
    settleTakeCommits();
    {
        auto matrix = matrixStore.write();
        edit (*matrix);
        if (placeByRules)
            rebuildCellTable (*matrix);
        else
            matrixStore.setFilledCellCount (countFilledPositions (*matrix));
        matrixComplete.store (countFilledPositions (*matrix) >= matrixStore.getColumns() * matrixStore.getRows());
    }
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
}

void vorel::Session::restoreReviewState (bool review, CaptureMode mode)
{
    const Operation operation (*this);
    reviewing.store (review);
    captureMode.store (mode);
}

int vorel::Session::getRetakeUndoDepth() const
{
    // Commits push to this stack while they hold the write lock, so even its size is read under
    // the lock.
    const auto lock = matrixStore.read();
    return (int) retakeUndoStack.size();
}

int vorel::Session::getDynamicsUndoDepth() const
{
    const auto lock = matrixStore.read();
    return (int) dynamicsGainUndo.size();
}
