// Re-rendering one cell or every cell from its raw take with per-cell edits.
#include "session/Session.h"
#include "processor/CellRequestedSettings.h"

#include <cmath>

namespace
{
// Accepts an empty callback and clamps the fraction to the range 0 to 1.
void report (const vorel::Session::JobProgressCallback& progress, double fraction, const juce::String& text)
{
    if (progress)
        progress ((float) juce::jlimit (0.0, 1.0, fraction), text);
}

// What rendering needs from one cell, copied under the matrix lock so that the render loop can run
// without it.
struct ProcessingJobSource
{
    // An index into the matrix's cells at the time of copying, good only while the matrix stays
    // unchanged.
    int cellIndex = -1;
    juce::AudioBuffer<float> rawAudio;
    CaptureRouting routing;
    ProcessingSettings settings;
    double sampleRate = 0.0;
    int liveSourceStartSearchSample = 0;
    int knownStart = -1;
    float layerNormalizationGain = 1.0f;
    bool preserveAutomaticTailToBoundary = false;
};

// One finished cell waiting to be stored. Results are gathered for the whole job first, so
// stopping halfway changes no cell.
struct ProcessingJobResult
{
    int cellIndex = -1;
    RenderedSample rendered;
    CellRecord measured; // the new sample with its meters and overviews, computed outside the lock
    ProcessingSettings settings;
};

// The settings a cell was last rendered with, on top of the applied set.
ProcessingSettings settingsFromCell (ProcessingSettings s, const CellRecord& cell)
{
    // The set arrives by value, so these overrides do not leak into the next cell. Fields not
    // named here keep the applied value.
    s.sampleStartOffsetMs = cell.requestedOffsetMs;
    s.autoEndThresholdDb = cell.requestedAutoEndThresholdDb;
    s.autoEndPadMs = cell.requestedAutoEndPadMs;
    for (int i = 0; i < kNumSlots; ++i)
    {
        auto& t = s.slots[(size_t) i];
        t.tailManual = cell.requestedManualEnd[(size_t) i];
        t.tailEndMs = cell.requestedEndMs[(size_t) i];
        t.fadeOutMs = cell.requestedSlotFadeOutMs[(size_t) i];
        t.fadeCurve = cell.requestedSlotFadeCurve[(size_t) i];
    }
    return s;
}

// Writes only the fields whose update flag is set. The rest keep what the cell was last rendered
// with, so one edit can go to all cells without levelling their other differences.
void applyEdit (ProcessingSettings& s, const CellProcessingEdit& edit)
{
    // Held to -50 to 20 ms: an edit of -80 becomes -50 and one of 35 becomes 20.
    if (edit.updateOffset)
        s.sampleStartOffsetMs = juce::jlimit (-50, 20, edit.editOffset);
    for (int i = 0; i < kNumSlots; ++i)
    {
        auto& t = s.slots[(size_t) i];
        if (edit.updateManual[(size_t) i])
            t.tailManual = edit.editManual[(size_t) i];
        // The end has a floor of 20 ms and the fade below one of 10 ms, so an edit of 5 gives 20
        // here and 10 there. Both stop at 5000.
        if (edit.updateEnd[(size_t) i])
            t.tailEndMs = juce::jlimit (20, 5000, edit.editEnd[(size_t) i]);
        if (edit.updateFade[(size_t) i])
            t.fadeOutMs = juce::jlimit (10, 5000, edit.editFade[(size_t) i]);
        if (edit.updateCurve[(size_t) i])
            t.fadeCurve = edit.editCurve[(size_t) i];
    }
}
} // namespace

// Takes the channel layout from the cell's own record and not from the session's present routing,
// so that it matches the raw audio stored with that cell.
CaptureRouting vorel::Session::routingFromCell (const CellRecord& cell)
{
    CaptureRouting routing;
    routing.sourceFormat = cell.sourceFormat;
    routing.slotChannelStarts = cell.slotChannelStarts;
    routing.slotChannelCounts = cell.slotChannelCounts;
    routing.totalChannels = cell.rawAudio.getNumChannels();

    // The stored lead is clamped to a real slot and then checked for channels. If it has none, the
    // first slot with channels leads: with counts of 0 and 2 in the first two slots, a stored lead
    // of 0 becomes 1. If no slot has channels, the clamped lead stays.
    int lead = juce::jlimit (0, kNumSlots - 1, (int) cell.sourceLeadSlot);
    if (cell.slotChannelStarts[(size_t) lead] < 0 || cell.slotChannelCounts[(size_t) lead] < 1)
        for (int s = 0; s < kNumSlots; ++s)
            if (cell.slotChannelCounts[(size_t) s] > 0)
            {
                lead = s;
                break;
            }
    routing.leadSlot = lead;
    routing.leadChannelStart = cell.slotChannelStarts[(size_t) lead];
    routing.leadChannelCount = cell.slotChannelCounts[(size_t) lead];
    return routing;
}

// Copies the cells under the matrix lock, renders the copies without it, then takes it again to
// store the results. It is all or nothing: a failure or cancellation before the final store leaves
// the matrix cells as they were. Column and row are ignored when allCells is set.
vorel::Reported vorel::Session::applyCellProcessing (int column, int row, bool allCells, const CellProcessingEdit& edit,
                                                    const JobProgressCallback& progress,
                                                    const std::function<bool()>& isCancelled)
{
    const Operation operation (*this);
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    const juce::String cancelledText ("Apply cancelled. No cells were changed.");
    // Done before the counter is read, so that what it changes is not mistaken for a change made
    // during rendering.
    settleTakeCommits();
    if (! edit.hasAnyUpdate())
    {
        return vorel::failure ("No cell processing changes to apply");
    }

    const auto applied = getProcessingSettings (true);
    // Read before the cells are copied. A change in between then makes the job stale, whereas a
    // counter read after the copy could miss it.
    const int startCounter = matrixStore.getChangeCounter();
    std::vector<ProcessingJobSource> sources;

    {
        const auto matrix = matrixStore.write();
        std::vector<int> indices;
        if (allCells)
        {
            for (int i = 0; i < (int) matrix->cells.size(); ++i)
                indices.push_back (i);
        }
        else
        {
            // The cast folds the negative check into the upper one: -1 becomes a huge unsigned
            // number that no column or row count exceeds.
            if ((unsigned int) column >= (unsigned int) matrixStore.getColumns() || (unsigned int) row >= (unsigned int) matrixStore.getRows())
            {
                return vorel::failure ("Selected matrix cell is not available");
            }
            // The table maps a position to an index in cells; a negative entry marks an empty
            // position.
            const int index = matrix->positionTable[(size_t) matrixPosition (column, row)];
            if (index < 0 || index >= (int) matrix->cells.size())
            {
                return vorel::failure ("Selected matrix cell is empty");
            }
            indices.push_back (index);
        }

        sources.reserve (indices.size());
        for (const int index : indices)
        {
            const auto& cell = matrix->cells[(size_t) index];
            // With allCells, a single cell without raw audio refuses the whole job before anything
            // is rendered.
            if (cell.rawAudio.getNumSamples() < 1)
            {
                return vorel::failure ("Original source audio is not available for this cell");
            }
            ProcessingJobSource source;
            source.cellIndex = index;
            // A deep copy, since the cell may move or vanish once the lock is released.
            source.rawAudio.makeCopyOf (cell.rawAudio.get());
            source.routing = routingFromCell (cell);
            // Three layers, the later winning: the applied set, the cell's last settings, the new
            // edit. Swapping the last two would let the stored values undo the edit.
            source.settings = settingsFromCell (applied, cell);
            applyEdit (source.settings, edit);
            source.sampleRate = cell.sampleRate;
            source.liveSourceStartSearchSample = cell.liveSourceStartSearchSample;
            // A negative start counts as unset: 480 is used as it is, while -1 falls back to the
            // auto trim start.
            source.knownStart = cell.sourceZeroStartSample >= 0 ? cell.sourceZeroStartSample : cell.autoTrimZeroStartSample;
            source.layerNormalizationGain = cell.layerNormalizationGain;
            source.preserveAutomaticTailToBoundary = cell.preserveAutomaticTailToBoundary;
            sources.push_back (std::move (source));
        }
    }
    if (sources.empty())
    {
        return vorel::failure ("There are no matrix cells to process");
    }

    stopAllPreviews();
    const juce::String phase = allCells ? "APPLYING TO ALL CELLS" : "APPLYING TO CELL";
    report (progress, 0.0, phase);

    std::array<float, kNumSlots> noiseGains {};
    const bool useNoiseGains = captureMode.load() == CaptureMode::imported;
    // Floors at or below -100 dB become a gain of 0, while -60 dB becomes 0.001. For material that
    // was not imported the renderer gets a null pointer instead.
    if (useNoiseGains)
        for (int s = 0; s < kNumSlots; ++s)
            noiseGains[(size_t) s] = juce::Decibels::decibelsToGain (importNoiseFloorDb[(size_t) s].load(), -100.0f);
    const bool noiseless = useNoiseGains && sourceMode.load() == SourceMode::virtualInstrument;

    std::vector<ProcessingJobResult> results;
    results.reserve (sources.size());
    const int count = (int) sources.size();

    for (int i = 0; i < count; ++i)
    {
        // Checked between cells, so a cell already being rendered is finished first.
        if (cancelled())
            return vorel::failure (cancelledText);
        auto& source = sources[(size_t) i];
        ProcessingJobResult result;
        result.cellIndex = source.cellIndex;
        result.settings = source.settings;
        auto& r = result.rendered;
        r.audio = renderProcessedSample (source.rawAudio, source.rawAudio.getNumSamples(),
                                         source.liveSourceStartSearchSample, source.routing, source.sampleRate,
                                         r.peak, r.rms, source.settings,
                                         useNoiseGains ? noiseGains.data() : nullptr, &r.appliedOffsetSamples,
                                         r.slotAppliedEndSamples.data(), r.slotAppliedFadeOutSamples.data(),
                                         source.preserveAutomaticTailToBoundary, &r.sourceZeroStartSample,
                                         r.slotDetectedEndSamples.data(), noiseless, source.knownStart);
        if (r.audio.getNumSamples() < 1 || r.audio.getNumChannels() < 1)
        {
            return vorel::failure ("A matrix cell could not be rebuilt");
        }
        // The renderer is not given this gain, so it is applied again after each render and the
        // meters are scaled to match. A negative gain flips the polarity but not a level: -0.5
        // turns a peak of 0.8 into 0.4.
        r.audio.applyGain (source.layerNormalizationGain);
        r.peak *= std::abs (source.layerNormalizationGain);
        r.rms *= std::abs (source.layerNormalizationGain);

        auto& m = result.measured;
        m.slotChannelStarts = source.routing.slotChannelStarts;
        m.slotChannelCounts = source.routing.slotChannelCounts;
        m.slotAppliedEndSamples = r.slotAppliedEndSamples;
        m.slotDetectedEndSamples = r.slotDetectedEndSamples;
        m.slotAppliedFadeOutSamples = r.slotAppliedFadeOutSamples;
        // The audio is lent to the temporary record for measuring and moved back afterwards, which
        // avoids a copy. The slot layout has to be filled in beforehand.
        m.audio = std::move (r.audio);
        updateCellOverviews (m);
        r.audio = std::move (m.audio);
        results.push_back (std::move (result));
        // Lets go of the raw copy at once, so that raw and rendered audio of a large matrix do not
        // pile up together.
        source.rawAudio.setSize (0, 0);
        // Rendering covers the range up to 0.92: the second of four cells reports 0.46.
        report (progress, (i + 1) * 0.92 / count, phase + " " + juce::String (i + 1) + "/" + juce::String (count));
    }

    // The last point at which a cancel counts. Storing runs to its end, so the matrix never holds
    // a mix of old and new cells.
    if (cancelled())
        return vorel::failure (cancelledText);
    report (progress, 0.96, "FINALIZING LIBRARY");
    {
        const auto matrix = matrixStore.write();
        // Tested under the same lock that covers the store. After a change an index could name a
        // different cell or none.
        bool stale = matrixStore.getChangeCounter() != startCounter;
        for (const auto& r : results)
            stale = stale || r.cellIndex < 0 || r.cellIndex >= (int) matrix->cells.size();
        if (stale)
        {
            return vorel::failure ("The sample library changed while processing");
        }

        for (auto& r : results)
        {
            auto& cell = matrix->cells[(size_t) r.cellIndex];
            const auto& m = r.measured;
            // Only r.rendered is moved from; m refers to r.measured and stays valid. The measured
            // fields are assigned after this call so that they have the last word.
            storeRenderedSample (cell, std::move (r.rendered), r.settings);
            // Measuring zeroes the layout of a slot that rendered silent.
            cell.slotChannelCounts = m.slotChannelCounts;
            cell.slotAppliedEndSamples = m.slotAppliedEndSamples;
            cell.slotDetectedEndSamples = m.slotDetectedEndSamples;
            cell.slotAppliedFadeOutSamples = m.slotAppliedFadeOutSamples;
            cell.slotPeaks = m.slotPeaks;
            cell.slotRms = m.slotRms;
            cell.slotWaveformMinimum = m.slotWaveformMinimum;
            cell.slotWaveformMaximum = m.slotWaveformMaximum;
        }
    }
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();

    report (progress, 1.0, "COMPLETE");
    return reported (allCells ? "Applied processing changes to " + juce::String ((int) results.size()) + " cells"
                              : juce::String ("Applied processing changes to selected cell"));
}
