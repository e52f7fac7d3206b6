// Applying the requested processing settings to every stored sample.
#include "session/Session.h"
#include "processor/CellRequestedSettings.h"

#include <map>

namespace
{
// Re-renders stored live takes from their kept raw audio with the requested settings. With nothing
// recorded it just commits the settings, and in imported mode the stem importer does the work.
// Otherwise the renders collect in a list under the matrix write lock and move into the cells once
// all have succeeded, so a failed render leaves the matrix unchanged. Two further methods copy the
// dynamics state and put it back under the same lock.
void report (const vorel::Session::ImportProgressCallback& progress, double fraction, const juce::String& text)
{
    if (progress)
        progress (juce::jlimit (0.0f, 1.0f, (float) fraction), text);
}

// The routing a cell was captured with, from its per-slot layout.
CaptureRouting routingOfCell (const CellRecord& cell)
{
    CaptureRouting routing;
    // -1 and 0 mark a slot as absent; a slot needs both a valid start and a positive count to
    // replace them.
    routing.slotChannelStarts.fill (-1);
    routing.slotChannelCounts.fill (0);
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto s = (size_t) slot;
        routing.sourceFormat[s] = cell.sourceFormat[s];
        if (cell.slotChannelStarts[s] >= 0 && cell.slotChannelCounts[s] > 0)
        {
            routing.slotChannelStarts[s] = cell.slotChannelStarts[s];
            routing.slotChannelCounts[s] = cell.slotChannelCounts[s];
        }
    }
    routing.totalChannels = cell.rawAudio.getNumChannels();
    const int lead = juce::jlimit (0, kNumSlots - 1, (int) cell.sourceLeadSlot);
    routing.leadSlot = lead;
    // A lead slot without channels still yields one channel starting at 0.
    routing.leadChannelStart = std::max (0, (int) cell.slotChannelStarts[(size_t) lead]);
    routing.leadChannelCount = std::max (1, (int) cell.slotChannelCounts[(size_t) lead]);
    return routing;
}

struct LiveRebuildItem
{
    int cellIndex = -1;
    RenderedSample rendered;
};
} // namespace

vorel::Reported vorel::Session::applyProcessingSettings (const ImportProgressCallback& progress)
{
    const Operation operation (*this);
    // Pending takes are settled before the check, so they are rebuilt too. This must happen
    // outside the matrix lock, which a commit needs to finish.
    settleTakeCommits();
    if (! hasRecordedAudio())
    {
        report (progress, 0.0, "APPLYING SETTINGS");
        commitProcessingSettings();
        matrixStore.raiseChangeCounter();
        report (progress, 1.0, "COMPLETE");
        return reported ("Processing settings applied");
    }

    if (captureMode.load() == CaptureMode::imported)
        return stemImporter.rebuildImportedSamples (progress);

    stopAllPreviews();
    report (progress, 0.0, "REBUILDING LIVE SAMPLES");
    // One copy serves all renders and is also recorded in the cells, so a pass cannot mix two
    // states of the settings.
    const ProcessingSettings settings = getProcessingSettings (false);
    int rebuilt = 0;
    {
        // Held for the whole rebuild, rendering included.
        const auto matrix = matrixStore.write();
        std::vector<LiveRebuildItem> items;
        items.reserve (matrix->cells.size());
        const int count = (int) matrix->cells.size();

        for (int i = 0; i < count; ++i)
        {
            const auto& cell = matrix->cells[(size_t) i];
            // Returning here drops the whole list, including the renders already finished in this
            // pass.
            if (cell.rawAudio.getNumSamples() == 0 || cell.rawAudio.getNumChannels() == 0)
            {
                return vorel::failure ("Original live capture is not available");
            }

            LiveRebuildItem item;
            item.cellIndex = i;
            auto& r = item.rendered;
            // Unlike a fresh take, which passes -1, a rebuild hands over the zero start kept in
            // the cell.
            r.audio = renderProcessedSample (cell.rawAudio, cell.rawAudio.getNumSamples(), cell.liveSourceStartSearchSample,
                                             routingOfCell (cell), cell.sampleRate, r.peak, r.rms, settings, nullptr,
                                             &r.appliedOffsetSamples, r.slotAppliedEndSamples.data(),
                                             r.slotAppliedFadeOutSamples.data(), false, &r.sourceZeroStartSample,
                                             r.slotDetectedEndSamples.data(), false, cell.autoTrimZeroStartSample);
            if (r.audio.getNumSamples() == 0 || r.audio.getNumChannels() == 0)
            {
                return vorel::failure ("Live sample could not be rebuilt");
            }
            items.push_back (std::move (item));
            // Rendering fills the first 92 percent of the progress: with 4 cells, the second
            // reports 2 * 0.92 / 4 = 0.46.
            report (progress, (i + 1) * 0.92 / count, "REBUILDING LIVE SAMPLES " + juce::String (i + 1) + "/" + juce::String (count));
        }

        report (progress, 0.96, "FINALIZING LIBRARY");
        for (auto& item : items)
        {
            auto& cell = matrix->cells[(size_t) item.cellIndex];
            storeRenderedSample (cell, std::move (item.rendered), settings);
            // Must follow the store, because it reads the new audio and applied ends.
            updateCellOverviews (cell);
        }
        rebuilt = (int) items.size();
    }

    // The failure returns above skip this, so settings that could not be applied stay uncommitted.
    commitProcessingSettings();
    unexportedChanges.store (true);
    matrixStore.raiseChangeCounter();
    const auto text = "Rebuilt " + juce::String (rebuilt) + " live samples";
    report (progress, 1.0, "COMPLETE");
    return rebuilt > 0 ? reported (text) : vorel::failure (text);
}


vorel::Session::RebuildDynamicsCopy vorel::Session::keepDynamicsForRebuild() const
{
    const auto lock = matrixStore.read();
    RebuildDynamicsCopy copy;
    copy.current = dynamicsSettings;
    copy.applied = appliedDynamicsSettings;
    copy.editPending = dynamicsEditPending.load();
    copy.initialised = dynamicsInitialised();
    return copy;
}

void vorel::Session::restoreDynamicsAfterRebuild (const RebuildDynamicsCopy& copy)
{
    // The initialised flag in the copy is not applied here.
    const auto lock = matrixStore.write();
    dynamicsSettings = copy.current;
    appliedDynamicsSettings = copy.applied;
    dynamicsEditPending.store (copy.editPending);
}
