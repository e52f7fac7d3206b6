#pragma once

#include "export/ExportOptions.h"
#include "export/SampleExport.h"

#include <atomic>

namespace vorel::exporting
{
using ProgressCallback = std::function<void (float fraction, const juce::String& text)>;

// What the export job needs of the processor, and the move that publishes a staged file.
struct ExportJobHooks
{
    std::function<bool()> isMatrixComplete;
    std::function<Reported (const juce::File& jobFolder, const juce::String& name, const SampleExportSettings& settings,
                            ExportSummary* summary, const juce::String& namingTemplate, const CancelCheck& isCancelled)>
        exportSamples;
    std::atomic<bool>* unexportedSamples = nullptr;
    std::function<int()> changeCounter; // the matrix's change counter, when known
    std::function<bool (const juce::File& staged, const juce::File& target)> publish;  // never replaces a target
};

// One output of the job: a folder inside the staging folder and the call of exportSamples that fills it.
struct PackageExportJob
{
    juce::File folder;
    juce::String name;
    juce::String namingTemplate;
    SampleExportSettings settings;
};

// Renders every requested output into a staging folder inside the destination, then publishes all
// staged files without replacing anything, or none of them. Reports "Exported 3 files to ..." on success.
Reported runPackageExportJob (const juce::File& destination,
                              const Options& options,
                              const CancelCheck& isCancelled,
                              const ProgressCallback& progress,
                              const ExportJobHooks& hooks);
} // namespace vorel::exporting
