/*
 * Exports the chosen formats so that either all files appear in the destination or the ones
 * already moved are taken back. runPackageExportJob checks the options and the key first, then
 * renders each job into a staging folder inside the destination. When all jobs have succeeded it
 * looks for name conflicts, and only then moves the files into place. StagingGuard accompanies the
 * run from the moment staging exists and settles the unexported-samples flag on the way out, so
 * markPublished must come after the last step that can fail.
 */
#include "export/PackageExportJob.h"

#include "export/ExportNaming.h"
#include "export/PackageKey.h"
#include "platform/AtomicFile.h"

#include <sodium.h>

namespace vorel::exporting
{
namespace
{
// Sets the unexported-samples flag and removes the staging folder on every way out. A change made
// while the job ran (the change counter moved) is not in what it published: it stays unexported.
class StagingGuard
{
public:
    // startCounter must call the member, since the parameter has been moved from by then. This
    // works because changeCounter is declared before startCounter, and members are initialised in
    // that order.
    StagingGuard (juce::File folder, std::atomic<bool>* flag, std::function<int()> counter)
        : staging (std::move (folder)), unexported (flag), remembered (flag != nullptr && flag->load()),
          changeCounter (std::move (counter)), startCounter (changeCounter ? changeCounter() : 0)
    {
    }

    ~StagingGuard()
    {
        if (unexported != nullptr)
        {
            const bool changedMeanwhile = changeCounter && changeCounter() != startCounter;
            // With no change meanwhile, a published job stores false and a failed one puts back
            // the value from the start. If the counter went from 5 to 6, true is stored in both
            // cases.
            unexported->store (changedMeanwhile || (! published && remembered));
        }
        // The argument keeps the deletion from following symbolic links out of the staging folder.
        staging.deleteRecursively (false);
    }

    void markPublished() noexcept { published = true; }

private:
    juce::File staging;
    std::atomic<bool>* unexported;
    bool remembered;
    std::function<int()> changeCounter;
    int startCounter;
    bool published = false;
};

// Lists the work in a fixed order: WAV, AIFF, DKI, DKM, with RAW before MIX. With everything
// selected that is six jobs. Each one has a folder of its own under staging, and these relative
// paths become the final paths in the destination.
std::vector<PackageExportJob> buildJobs (const juce::File& staging, const Options& o, const juce::String& instrument,
                                         const juce::String& dkiName, const juce::String& dkmName)
{
    // Sanitised after the expansion, because the instrument or mix name may itself contain
    // characters unfit for a folder name.
    const auto mixFolder = sanitiseFileName (expandPackageNameTemplate ("{instrument}_{mix}", o.instrument, o.mix));
    const auto rawTemplate = expandPackageNameTemplate (o.rawTemplate, instrument, o.mix);
    const auto mixTemplate = expandPackageNameTemplate (o.mixTemplate, instrument, o.mix);

    // Fills in what all jobs share; format is 0 for WAV, 1 for AIFF, 2 for DKI and 3 for DKM.
    auto settings = [&o] (int format, bool slotFiles, bool mixFiles, bool mixInJobFolder)
    {
        SampleExportSettings s;
        s.sampleRate = o.rate;
        s.bitsPerSample = o.bits;
        s.format = format;
        s.slotFiles = slotFiles;
        s.mixFiles = mixFiles;
        s.mixInJobFolder = mixInJobFolder;
        s.discardDkmMicSettings = o.discardDkm;
        return s;
    };

    std::vector<PackageExportJob> jobs;
    const std::pair<Options::FormatBits, const char*> audioFormats[] = { { Options::wavBit, "WAV" },
                                                                         { Options::aiffBit, "AIFF" } };
    for (const auto& [bit, folderName] : audioFormats)
    {
        if (! o.has (bit))
            continue;
        const int format = bit == Options::wavBit ? 0 : 1;
        if (o.raw)
            jobs.push_back ({ staging.getChildFile (folderName).getChildFile ("RAW"), instrument, rawTemplate,
                              settings (format, true, false, false) });
        if (o.mixed)
            jobs.push_back ({ platform::childFile (staging.getChildFile (folderName).getChildFile ("MIX"), mixFolder), instrument,
                              mixTemplate, settings (format, false, true, true) });
    }
    // Packages pass an empty naming template, as their file name is already complete in dkiName or
    // dkmName.
    if (o.has (Options::dkiBit))
        jobs.push_back ({ staging.getChildFile ("DKI"), dkiName, {}, settings (2, false, true, false) });
    if (o.has (Options::dkmBit))
        jobs.push_back ({ staging.getChildFile ("DKM"), dkmName, {}, settings (3, false, true, false) });
    return jobs;
}

// Counts the files that are missing: 8 attempted and 2 written reads "6 of 8". The cause is added
// in brackets when there is one.
juce::String describeUnwrittenFiles (const ExportSummary& summary, const char* format)
{
    return "Nothing was exported: " + juce::String (summary.attempted - summary.written) + " of "
           + juce::String (summary.attempted) + " " + format + " files could not be written"
           + (summary.failureCause.isNotEmpty() ? " (" + summary.failureCause + ")" : juce::String())
           + ". Existing files were preserved.";
}

bool isUsablePackageName (const juce::String& name)
{
    // A brace that survives the expansion means that the template holds something other than the
    // tokens filled in there, such as "{rr}", which has no meaning for a single package file.
    return name.isNotEmpty() && ! name.containsChar ('{') && ! name.containsChar ('}');
}
} // namespace

Reported runPackageExportJob (const juce::File& destination,
                              const Options& options,
                              const CancelCheck& isCancelled,
                              const ProgressCallback& progress,
                              const ExportJobHooks& hooks)
{
    const auto instrument = sanitiseFileName (options.instrument);
    // Tests the sanitised name, since a name made up of unusable characters can end up empty.
    if (instrument.isEmpty() || destination.getFullPathName().isEmpty())
    {
        return failure ("Choose an instrument name and destination folder.");
    }

    const bool audio = options.has (Options::wavBit) || options.has (Options::aiffBit);
    const bool packages = options.has (Options::dkiBit) || options.has (Options::dkmBit);
    // Audio formats also need RAW or MIX, because without either of them buildJobs would add no
    // audio job. Packages do not depend on that choice.
    if ((options.formats & 15) == 0 || (audio && ! options.raw && ! options.mixed))
    {
        return failure ("Select formats and RAW or MIX for audio files.");
    }

    // A missing hook counts as an incomplete matrix.
    if (packages && ! (hooks.isMatrixComplete && hooks.isMatrixComplete()))
    {
        return failure ("DKI/DKM require a complete matrix. Select audio-only export to continue.");
    }

    const auto dkiName = sanitiseFileName (expandPackageNameTemplate (options.dkiTemplate, instrument, options.mix));
    const auto dkmName = sanitiseFileName (expandPackageNameTemplate (options.dkmTemplate, instrument, options.mix));
    // Only the name of a selected format is checked, so a bad DKM template does not stop a DKI
    // export.
    if ((options.has (Options::dkiBit) && ! isUsablePackageName (dkiName))
        || (options.has (Options::dkmBit) && ! isUsablePackageName (dkmName)))
    {
        return failure ("DKI/DKM names support {instrument} and {mix}.");
    }

    if (audio && ((options.raw && options.rawTemplate.trim().isEmpty()) || (options.mixed && options.mixTemplate.trim().isEmpty())))
    {
        return failure ("Audio naming templates cannot be empty.");
    }

    // Packages need the wrapping key: refuse before any folder is made or anything rendered.
    if (packages)
    {
        // The key is loaded just to see whether that works, and wiped on both paths; rendering
        // does not use this copy.
        talver::dki::WrappingKey key {};
        try
        {
            loadPackageWrappingKey (packageKeyId, key);
        }
        catch (const std::exception& e)
        {
            sodium_memzero (key.data(), key.size());
            return failure (e.what());
        }
        sodium_memzero (key.data(), key.size());
    }

    if (! destination.createDirectory())
    {
        return failure ("Cannot create destination folder.");
    }

    const auto staging = platform::createExclusiveFolder (destination, ".vorel-export-");
    if (staging == juce::File())
    {
        return failure ("Cannot create export staging folder.");
    }

    // From here on every return removes the staging folder. The returns above leave the flag as it
    // was.
    StagingGuard guard (staging, hooks.unexportedSamples, hooks.changeCounter);

    const auto jobs = buildJobs (staging, options, instrument, dkiName, dkmName);
    const auto n = (int) jobs.size();

    for (int k = 0; k < n; ++k)
    {
        if (isCancelled && isCancelled())
        {
            return failure ("Export cancelled. No files were published.");
        }
        // Divides by n + 1 so that rendering never reports completion: three jobs show 0, 0.25 and
        // 0.5, and 1.0 is kept for the published result.
        if (progress)
            progress ((float) k / (float) (n + 1), "RENDERING " + juce::String (k + 1) + " / " + juce::String (n));

        const auto& job = jobs[(size_t) k];
        ExportSummary summary;
        // Needs exportSamples to be set; the other hooks may be left empty. The summary is new for
        // each job, so its counts describe this job alone.
        const auto exported = hooks.exportSamples (job.folder, job.name, job.settings, &summary, job.namingTemplate, isCancelled);
        if (exported.failed())
        {
            // "Exported 2 / 8 WAV files" would read as a partial success: nothing is published.
            if (summary.attempted > 0 && summary.written < summary.attempted)
                return failure (describeUnwrittenFiles (summary, job.settings.format == 1 ? "AIFF" : "WAV"));
            // Covers failures where no file count explains the problem, so the exporter's own
            // message is passed on.
            return exported;
        }
    }

    const auto staged = staging.findChildFiles (juce::File::findFiles, true, "*");
    // Jobs can succeed without writing a file, which would otherwise be reported as an export of 0
    // files.
    if (staged.isEmpty())
    {
        return failure ("No enabled slots contain exportable audio.");
    }

    // All targets are checked before the first move, so a conflict on the last file leaves the
    // destination files untouched. A staged "WAV/RAW/a.wav" goes to the same relative path in the
    // destination.
    std::vector<std::pair<juce::File, juce::File>> moves;
    for (const auto& file : staged)
    {
        const auto target = platform::childFile (destination, file.getRelativePathFrom (staging));
        if (platform::pathExists (target))
        {
            return failure ("Nothing exported: a file already exists:\n" + target.getFullPathName()
                            + "\nChange the name or destination, or uncheck formats/RAW already exported. Existing files were preserved.");
        }
        moves.emplace_back (file, target);
    }

    // Each destination folder is synced once, after the last file went into it.
    const auto publish = hooks.publish ? hooks.publish
                                       : [] (const juce::File& from, const juce::File& to)
                                         { return platform::publishWithoutReplacing (from, to, false).wasOk(); };

    // Holds only files this run has moved, so taking them back cannot delete a file that was there
    // before.
    std::vector<juce::File> published;
    bool complete = true;
    for (const auto& [from, to] : moves)
    {
        // Evaluated from left to right: a cancel stops before another folder is made, and the
        // folder must exist before the file can move into it.
        if ((isCancelled && isCancelled()) || ! to.getParentDirectory().createDirectory() || ! publish (from, to))
        {
            complete = false;
            break;
        }
        published.push_back (to);
    }

    if (! complete)
    {
        for (const auto& file : published)
            file.deleteFile();
        return failure ("Package was not completed; existing files were preserved. ");
    }

    // Many files share a folder, so the paths are reduced to one entry each before syncing.
    juce::StringArray folders;
    for (const auto& file : published)
        folders.addIfNotAlreadyThere (file.getParentDirectory().getFullPathName());
    for (const auto& folder : folders)
        platform::syncPath (juce::File (folder));

    // Nothing after this can turn the run into a failure, so the guard may now clear the flag,
    // unless samples changed meanwhile.
    guard.markPublished();
    if (progress)
        progress (1.0f, "EXPORT COMPLETE");
    return reported ("Exported " + juce::String ((int) published.size()) + " files to " + destination.getFullPathName());
}
} // namespace vorel::exporting
