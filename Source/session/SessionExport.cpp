// Export of the matrix: the snapshot, sample files and packages, and the export job.
#include "session/Session.h"

#include "export/PackageContent.h"
#include "export/PackageExportJob.h"
#include "export/SampleExport.h"
#include "support/Parallel.h"

namespace
{
// Copies the matrix into a self-contained snapshot and hands it to the package or sample-file
// writer. exportSamples checks the request, calls takeExportSnapshot, creates the folder and then
// writes. The snapshot has the dynamics gain already multiplied into its audio, while slot gains
// and mutes travel beside it as mix values. It also carries the change counter of the matrix it
// came from, which decides after writing whether the session still counts as having unexported
// changes. Package jobs reach the same exportSamples through hooks bound to the session.
constexpr juce::int64 oneGiB = 1073741824;

// A cell of the matrix view and where it goes in the export.
struct SnapshotEntry
{
    int layer = 0;
    int roundRobin = 0;
    // Borrowed from the matrix snapshot, so that snapshot must stay alive while entries are in
    // use.
    const CellRecord* cell = nullptr;
};

// Gives exact silence at -100 dB and below; above that the usual conversion applies, so -20 dB
// gives 0.1 and 0 dB gives 1.
float linearGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (db, -1000.0f);
}
} // namespace

// The cells come from one matrix snapshot and the slot settings from one read, so the export sees
// one consistent matrix and copies its audio without holding the matrix lock.
vorel::Outcome<vorel::exporting::ExportSnapshot> vorel::Session::takeExportSnapshot (bool forPackage,
                                                                                   const std::function<bool()>& isCancelled)
{
    // Opens inside the Operation that exportSamples already holds, so Operation has to allow
    // nesting.
    const Operation operation (*this);
    vorel::exporting::ExportSnapshot snapshot;
    // An empty callback means the export cannot be cancelled; calling an empty std::function would
    // throw.
    auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };

    const auto view = matrixStore.snapshot();
    {
        const auto lock = matrixStore.read(); // the slot names
        for (int s = 0; s < kNumSlots; ++s)
            snapshot.slots[(size_t) s] = slotSettingsLocked (s);
    }
    snapshot.velocityLayers = std::max (1, view->columns);
    snapshot.roundRobins = std::max (1, view->rows);
    // Taken from the same view as the cells, not from the live store, so a later edit shows up as
    // a mismatch in exportSamples.
    snapshot.changeCounter = view->changeCounter;

    std::vector<SnapshotEntry> entries;
    juce::int64 totalBytes = 0;
    for (int layer = 0; layer < snapshot.velocityLayers; ++layer)
        for (int rr = 0; rr < snapshot.roundRobins; ++rr)
        {
            const auto* cell = view->cellAt (layer, rr);
            if (cell == nullptr)
                continue;
            if (forPackage)
            {
                // Four bytes per sample, widened to 64 bits before multiplying: 8 channels of
                // 480000 samples make 15360000 bytes.
                const auto bytes = (juce::int64) cell->audio.getNumChannels() * cell->audio.getNumSamples() * 4;
                // Checked before any copy is allocated. A total of exactly 1 GiB still passes, and
                // sample-file exports have no such limit.
                if (bytes > oneGiB || totalBytes + bytes > oneGiB)
                    return vorel::failure ("DKI render snapshot exceeds the supported memory limit.");
                totalBytes += bytes;
            }
            entries.push_back ({ layer, rr, cell });
        }

    snapshot.fileImportMode = captureMode.load() == CaptureMode::imported;
    snapshot.leadSlot = getEffectiveLeadSlot();
    const double deviceRate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : 44100.0;

    // The copies are allocated (and their pages touched) on the compute threads.
    snapshot.cells.resize (entries.size());
    // The cell list has its final size before this runs, and each index touches only its own
    // buffer, so the threads need no lock.
    vorel::support::parallelFor ((int) entries.size(), [&] (int i)
    {
        const auto& audio = entries[(size_t) i].cell->audio;
        auto& copy = snapshot.cells[(size_t) i].audio;
        copy.setSize (audio.getNumChannels(), audio.getNumSamples(), false, false, false);
        // The zeros also serve as the final audio for cells flagged as cleared, which the copy
        // loop skips.
        copy.clear();
    });

    for (size_t e = 0; e < entries.size(); ++e)
    {
        // Checked once per cell, so a cell whose copy has begun is finished first.
        if (cancelled())
            return vorel::failure ("DKI export cancelled.");

        const auto& entry = entries[e];
        const auto& cell = *entry.cell;
        auto& source = snapshot.cells[e];

        // Copied with the dynamics gain in one pass: the same products as a copy and a gain.
        const float gain = linearGain (cell.dynamicsGainDb);
        if (! cell.audio.hasBeenCleared())
            for (int c = 0; c < cell.audio.getNumChannels(); ++c)
                source.audio.copyFrom (c, 0, cell.audio.getReadPointer (c), cell.audio.getNumSamples(), gain);

        for (size_t s = 0; s < (size_t) kNumSlots; ++s)
        {
            source.slotChannelStarts[s] = cell.slotChannelStarts[s];
            source.slotChannelCounts[s] = cell.slotChannelCounts[s];
            source.slotAppliedEndSamples[s] = cell.slotAppliedEndSamples[s];
        }
        // Falls back from the cell's own rate to the device rate, and to 44100 when the device
        // reports none.
        source.sampleRate = cell.sampleRate > 0.0 ? cell.sampleRate : deviceRate;
        source.velocityLayer = entry.layer;
        source.roundRobin = entry.roundRobin;

        for (size_t s = 0; s < (size_t) kNumSlots; ++s)
        {
            const auto& slot = snapshot.slots[s];
            // A slot joins the mix only if the cell holds at least one channel for it and it is
            // enabled and not muted.
            source.mixIncluded[s] = source.slotChannelCounts[s] >= 1 && slot.enabled && ! slot.muted;
            // Polarity is folded into the sign: an inverted slot at -20 dB gets -0.1.
            source.mixGains[s] = (slot.polarityInverted ? -1.0f : 1.0f) * linearGain (slot.outputGainDb);
        }
    }

    return Outcome<vorel::exporting::ExportSnapshot>::ok (std::move (snapshot));
}

// The summary is emptied before any check, so a refused export does not leave earlier results in
// it. Failures come back as messages, and unexportedChanges is cleared only after a successful
// write with an unchanged counter.
vorel::Reported vorel::Session::exportSamples (const juce::File& jobFolder, const juce::String& name,
                                              const SampleExportSettings& settings, ExportSummary* summary,
                                              const juce::String& namingTemplate, std::function<bool()> isCancelled)
{
    const Operation operation (*this);
    if (summary != nullptr)
        *summary = ExportSummary {};

    if (reviewing.load())
    {
        return vorel::failure ("Accept and distribute the live recordings before exporting.");
    }

    const bool package = settings.format == 2 || settings.format == 3;
    // Packages skip this check; only sample-file exports need slot files or mix files chosen.
    if (! package && ! settings.slotFiles && ! settings.mixFiles)
    {
        return vorel::failure ("Select Active Slots or Mix");
    }

    if (isCancelled && isCancelled())
    {
        return vorel::failure ("DKI export cancelled.");
    }

    auto taken = takeExportSnapshot (package, isCancelled);
    if (taken.failed())
        return vorel::failure (taken.getErrorMessage());
    const auto& snapshot = taken.value();

    if (snapshot.cells.empty())
    {
        return vorel::failure ("No samples to export");
    }

    // Created only once there is a snapshot with cells, so a refused, cancelled or empty export
    // leaves no new folder behind.
    if (! jobFolder.createDirectory())
    {
        return vorel::failure ("Cannot create output folder");
    }

    auto written = package ? vorel::exporting::writePackageFile (snapshot, jobFolder, name, settings, summary, isCancelled)
                           : vorel::exporting::writeSampleFiles (snapshot, jobFolder, name, settings, namingTemplate,
                                                                  summary, isCancelled);
    // A change made while the export ran is not in its files: it stays to be exported.
    if (written.wasOk() && matrixStore.getChangeCounter() == snapshot.changeCounter)
        unexportedChanges.store (false);
    return written;
}

// The hooks capture this session and point at its flag, so the session must outlive them.
vorel::exporting::ExportJobHooks vorel::Session::makeExportJobHooks()
{
    vorel::exporting::ExportJobHooks hooks;
    hooks.isMatrixComplete = [this] { return isMatrixComplete(); };
    hooks.exportSamples = [this] (const juce::File& folder, const juce::String& name, const SampleExportSettings& settings,
                                  ExportSummary* summary, const juce::String& namingTemplate,
                                  const std::function<bool()>& isCancelled)
    { return exportSamples (folder, name, settings, summary, namingTemplate, isCancelled); };
    // The address of the live flag, not a copy, so the job sees changes made while it runs.
    hooks.unexportedSamples = &unexportedChanges;
    hooks.changeCounter = [this] { return matrixStore.getChangeCounter(); };
    return hooks;
}

// Holds one Operation for the whole job, around those opened by the exportSamples hook.
vorel::Reported vorel::Session::runPackageExportJob (const juce::File& destination, const vorel::exporting::Options& options,
                                                    std::function<bool()> isCancelled,
                                                    std::function<void (float, const juce::String&)> progress)
{
    const Operation operation (*this);
    return vorel::exporting::runPackageExportJob (destination, options, isCancelled, progress, makeExportJobHooks());
}
