// Export of the matrix: the snapshot, sample files and packages, and the export job.
#include "session/Session.h"

#include "export/PackageContent.h"
#include "export/PackageExportJob.h"
#include "export/SampleExport.h"
#include "support/Parallel.h"

#include <chrono>
#include <thread>

namespace
{
constexpr juce::int64 oneGiB = 1073741824;

// Where a cell of the snapshot comes from, checked again each time the matrix lock is taken.
struct SnapshotEntry
{
    int layer = 0;
    int roundRobin = 0;
    int position = 0;
    int cellIndex = -1;
    juce::int32 sourceOrder = 0;
    int channels = 0;
    int samples = 0;
};

float linearGain (float db) noexcept
{
    return db <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (db, -1000.0f);
}
} // namespace

// The matrix lock is taken once for the layout and then once per cell, so that the audio thread
// never waits for more than one cell's copy. Every lock checks that the matrix is still the one
// the layout described; if it changed, the copy starts again.
vorel::Outcome<vorel::exporting::ExportSnapshot> vorel::Session::takeExportSnapshot (bool forPackage,
                                                                                   const std::function<bool()>& isCancelled)
{
    const Operation operation (*this);
    vorel::exporting::ExportSnapshot snapshot;
    auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        std::vector<SnapshotEntry> entries;
        int counterAtStart = 0;
        size_t cellCount = 0;
        {
            const auto matrix = matrixStore.read();
            for (int s = 0; s < kNumSlots; ++s)
                snapshot.slots[(size_t) s] = slotSettingsLocked (s);
            snapshot.velocityLayers = std::max (1, matrixStore.getColumns());
            snapshot.roundRobins = std::max (1, matrixStore.getRows());
            counterAtStart = matrixStore.getChangeCounter();
            cellCount = matrix->cells.size();

            juce::int64 totalBytes = 0;
            for (int layer = 0; layer < snapshot.velocityLayers; ++layer)
                for (int rr = 0; rr < snapshot.roundRobins; ++rr)
                {
                    const int position = matrixPosition (layer, rr);
                    if (position < 0 || position >= kMatrixPositions)
                        continue;
                    const int index = matrix->positionTable[(size_t) position];
                    if (index < 0 || index >= (int) matrix->cells.size())
                        continue;

                    const auto& cell = matrix->cells[(size_t) index];
                    if (forPackage)
                    {
                        const auto bytes = (juce::int64) cell.audio.getNumChannels() * cell.audio.getNumSamples() * 4;
                        if (bytes > oneGiB || totalBytes + bytes > oneGiB)
                        {
                            return vorel::failure ("DKI render snapshot exceeds the supported memory limit.");
                        }
                        totalBytes += bytes;
                    }
                    entries.push_back ({ layer, rr, position, index, cell.sourceOrder, cell.audio.getNumChannels(),
                                         cell.audio.getNumSamples() });
                }
        }

        snapshot.fileImportMode = captureMode.load() == CaptureMode::imported;
        snapshot.leadSlot = getEffectiveLeadSlot();
        const double deviceRate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : 44100.0;

        // The copies are allocated (and their pages touched) on the compute threads, outside the lock.
        snapshot.cells.clear();
        snapshot.cells.resize (entries.size());
        vorel::support::parallelFor ((int) entries.size(), [&] (int i)
        {
            auto& audio = snapshot.cells[(size_t) i].audio;
            audio.setSize (entries[(size_t) i].channels, entries[(size_t) i].samples, false, false, false);
            audio.clear();
        });
        bool changed = false;

        for (size_t e = 0; e < entries.size(); ++e)
        {
            const auto& entry = entries[e];
            if (cancelled())
            {
                return vorel::failure ("DKI export cancelled.");
            }

            auto& source = snapshot.cells[e];
            {
                const auto matrix = matrixStore.read();
                const bool same = matrixStore.getChangeCounter() == counterAtStart && matrix->cells.size() == cellCount
                               && matrix->positionTable[(size_t) entry.position] == entry.cellIndex;
                const CellRecord* cell = same ? &matrix->cells[(size_t) entry.cellIndex] : nullptr;
                if (cell == nullptr || cell->sourceOrder != entry.sourceOrder
                    || cell->audio.getNumChannels() != entry.channels || cell->audio.getNumSamples() != entry.samples)
                {
                    changed = true;
                    break;
                }

                // Copied with the dynamics gain in one pass: the same products as a copy and a gain.
                const float gain = linearGain (cell->dynamicsGainDb);
                if (cell->audio.hasBeenCleared())
                    source.audio.clear();
                else
                    for (int c = 0; c < entry.channels; ++c)
                        source.audio.copyFrom (c, 0, cell->audio.getReadPointer (c), entry.samples, gain);

                for (size_t s = 0; s < (size_t) kNumSlots; ++s)
                {
                    source.slotChannelStarts[s] = cell->slotChannelStarts[s];
                    source.slotChannelCounts[s] = cell->slotChannelCounts[s];
                    source.slotAppliedEndSamples[s] = cell->slotAppliedEndSamples[s];
                }
                source.sampleRate = cell->sampleRate > 0.0 ? cell->sampleRate : deviceRate;
            }

            source.velocityLayer = entry.layer;
            source.roundRobin = entry.roundRobin;

            for (size_t s = 0; s < (size_t) kNumSlots; ++s)
            {
                const auto& slot = snapshot.slots[s];
                source.mixIncluded[s] = source.slotChannelCounts[s] >= 1 && slot.enabled && ! slot.muted;
                source.mixGains[s] = (slot.polarityInverted ? -1.0f : 1.0f) * linearGain (slot.outputGainDb);
            }

            // std::mutex is not fair: without a pause the next cell's lock would usually win over a
            // thread that has been waiting since this one.
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        if (! changed)
            return Outcome<vorel::exporting::ExportSnapshot>::ok (std::move (snapshot));
    }

    return vorel::failure ("The matrix changed while it was being exported. Export again.");
}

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

    if (! jobFolder.createDirectory())
    {
        return vorel::failure ("Cannot create output folder");
    }

    auto written = package ? vorel::exporting::writePackageFile (snapshot, jobFolder, name, settings, summary, isCancelled)
                           : vorel::exporting::writeSampleFiles (snapshot, jobFolder, name, settings, namingTemplate,
                                                                  summary, isCancelled);
    if (written.wasOk())
        unexportedChanges.store (false);
    return written;
}

vorel::exporting::ExportJobHooks vorel::Session::makeExportJobHooks()
{
    vorel::exporting::ExportJobHooks hooks;
    hooks.isMatrixComplete = [this] { return isMatrixComplete(); };
    hooks.exportSamples = [this] (const juce::File& folder, const juce::String& name, const SampleExportSettings& settings,
                                  ExportSummary* summary, const juce::String& namingTemplate,
                                  const std::function<bool()>& isCancelled)
    { return exportSamples (folder, name, settings, summary, namingTemplate, isCancelled); };
    hooks.unexportedSamples = &unexportedChanges;
    return hooks;
}

vorel::Reported vorel::Session::runPackageExportJob (const juce::File& destination, const vorel::exporting::Options& options,
                                                    std::function<bool()> isCancelled,
                                                    std::function<void (float, const juce::String&)> progress)
{
    const Operation operation (*this);
    return vorel::exporting::runPackageExportJob (destination, options, isCancelled, progress, makeExportJobHooks());
}
