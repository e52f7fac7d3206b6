#pragma once

#include "analysis/ImportRecords.h"
#include "support/Outcome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace vorel
{
class Session;

// Stem import: the analysis of a set of stems, the import that builds the matrix from it, the
// rebuild of imported cells with new processing settings, and what the last import leaves behind
// (its source files, its reviewed analysis, the imported slots). Session owns it and hands it out.
class StemImporter
{
public:
    explicit StemImporter (Session& owner) : session (owner) {}

    bool hasAutoImportRetrigger() const;
    int getImportRetriggerMs() const noexcept { return importRetriggerMs; }
    // Stem import: analysis records and the layout refit (analysis/ImportRecords.h, analysis/ImportRefit.h)
    using OfflineImportAnalysis = ::OfflineImportAnalysis;
    using ImportHit = ::ImportHit;
    using StemOverview = ::StemOverview;
    static bool fitImportStructure (OfflineImportAnalysis& analysis, int columns, int rows);
    static bool refitImportAnalysis (OfflineImportAnalysis& analysis);

    //==============================================================================
    // Stem import jobs; run off the message thread. Both report a summary of what they found or built.
    using ImportProgressCallback = std::function<void (float, const juce::String&)>;
    Reported analyzeStems (const juce::Array<juce::File>& files, unsigned int leadIndex, OfflineImportAnalysis& analysis,
                           const ImportProgressCallback& progress, const std::function<bool()>& isCancelled = {});
    // isCancelled, when given, is asked between the steps of the work and before the matrix is replaced:
    // true ends the job with "Import cancelled" and leaves the matrix as it was.
    Reported importStems (const juce::Array<juce::File>& files, unsigned int leadIndex,
                          const ImportProgressCallback& progress, OfflineImportAnalysis* analysisOut, const OfflineImportAnalysis* reviewed,
                          const std::function<bool()>& isCancelled = {});
    bool hasImportAnalysis() const;
    OfflineImportAnalysis getImportAnalysis() const;
    juce::Array<juce::File> getImportSourceFiles() const;
    int getImportedSlotMask() const noexcept { return importedSlotMask.load(); }

private:
    friend class Session;
    friend class ProjectFiles; // stores and restores this state with the project
    Session& session;

    // Import slots
    std::atomic<int> importedSlotMask { 0 };
    std::atomic<int> importRetriggerMs { 0 };
    void resetImportAnalysis();
    // Stem import: the snapshot of the last import and the held reviewed analysis, guarded by
    // importAnalysisMutex; rebuildingImportedSamples is set while imported cells are rebuilt
    mutable std::mutex importAnalysisMutex;
    juce::Array<juce::File> importSourceFiles;
    int importLeadIndex = -1;
    int importOffsetMs = -5;
    int importFadeMs = 150;
    int importFadeCurve = 0;
    bool importNoiseEnabled = false;
    float importNoiseDb = -60.0f;
    bool importProcessingValid = false;
    OfflineImportAnalysis importAnalysis;
    bool importAnalysisValid = false;
    std::atomic<bool> rebuildingImportedSamples { false };
    struct ImportBuildInput;
    Reported buildCellsFromStems (ImportBuildInput& input, const ImportProgressCallback& progress);
    Reported rebuildImportedSamples (const ImportProgressCallback& progress);

    JUCE_DECLARE_NON_COPYABLE (StemImporter)
};
} // namespace vorel
