// Stem import: analysis of multichannel recordings into hits, and the build of cells from them.
#include "session/Session.h"
#include "processor/CellRequestedSettings.h"

#include "analysis/ImportLayout.h"
#include "analysis/ImportRefit.h"
#include "analysis/Orderings.h"
#include "analysis/StemAnalysis.h"
#include "analysis/StemFile.h"
#include "platform/AtomicFile.h"
#include "platform/M4aAudioFormat.h"
#include "support/Parallel.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace
{
// Stem i feeds slot i, so this count must not exceed the slots that the per-slot arrays provide.
constexpr int kMaximumStems = 10;
// One hit per matrix position at most.
constexpr int kMaximumImportHits = kMaxColumns * kMaxRows;
// Peak below which a hit is dropped when no review has chosen it; 0.006 is about -44 dB.
constexpr float kImportPeakGate = 0.006f;
// The much lower gate for hits of a reviewed import, about -120 dB, which drops little more than
// silence.
constexpr float kNoiselessPeakGate = 0.000001f;

void report (const vorel::StemImporter::ImportProgressCallback& progress, double fraction, const juce::String& text)
{
    if (progress)
        progress (juce::jlimit (0.0f, 1.0f, (float) fraction), text);
}

// A second reader of a stem already opened once; none when it cannot be opened again.
vorel::StemReader openReaderOrNone (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto reader = vorel::openStemReader (formats, file);
    return reader.wasOk() ? std::move (reader).value() : nullptr;
}

// dB of a linear value for the hit records: max(20 log10 x, -100), -100 at or below 0.
float hitDb (float linear)
{
    // Written as a negated comparison so that NaN also ends at -100 dB.
    if (! (linear > 0.0f))
        return -100.0f;
    return std::max (20.0f * std::log10 (linear), -100.0f);
}

// Both limits belong to the higher word: 0.7 is HIGH and 0.45 is MEDIUM.
juce::String confidenceWord (float confidence)
{
    if (confidence >= 0.7f)
        return "HIGH";
    if (confidence >= 0.45f)
        return "MEDIUM";
    return "LOW";
}

// Owns the reader of one source file. The hit phases keep plain pointers to these readers, so the
// records must stay in place until the import returns.
struct OpenedStem
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    int channels = 1;          // channels taken from the stem (1 or 2)
    juce::int64 length = 0;
    int sourceFormat = 0;      // bits per sample, negated for floating point
};

// Lets the hit phases read one stem from several threads at once. A reader that reads concurrently
// is shared; any other is lent to one read at a time, and another reader of the file is opened
// when every one is busy.
class StemReaders
{
public:
    // The first reader is borrowed and must outlive this object. It also goes into the idle pool,
    // so the pool has at least one reader to hand out and get back.
    StemReaders (juce::AudioFormatReader& first, std::function<std::unique_ptr<juce::AudioFormatReader>()> openAnother)
        : shared (vorel::platform::readsConcurrently (first) ? &first : nullptr), open (std::move (openAnother))
    {
        idle.push_back (&first);
    }

    // Reads a range into the buffer and may be called from several threads. A concurrent reader is
    // used directly; otherwise a thread borrows a reader from the pool, reads without the lock and
    // gives it back.
    bool read (juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples)
    {
        if (shared != nullptr)
            return readStemSamples (*shared, buffer, channels, start, numSamples);

        juce::AudioFormatReader* reader = nullptr;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // One thread at a time opens another reader. Threads that arrive meanwhile wait for
            // either that reader or a returned one, which keeps a burst of reads from opening the
            // file many times over.
            if (idle.empty() && ! opening)
            {
                opening = true;
                // Opening may decode a whole file, so the lock is released for it and other
                // threads can go on returning readers.
                lock.unlock();
                auto another = open();
                lock.lock();
                opening = false;
                // When the file cannot be opened again this thread simply waits below for a
                // borrowed reader to come back.
                if (another != nullptr)
                {
                    idle.push_back (another.get());
                    owned.push_back (std::move (another));
                }
                returned.notify_all();
            }
            // The condition is tested again on each wake-up, since another thread may have taken
            // the reader first.
            returned.wait (lock, [this] { return ! idle.empty(); });
            reader = idle.back();
            idle.pop_back();
        }
        // The reader is out of the pool here and belongs to this thread alone, so the slow read
        // needs no lock.
        const bool ok = readStemSamples (*reader, buffer, channels, start, numSamples);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            idle.push_back (reader);
        }
        returned.notify_one();
        return ok;
    }

private:
    // Null when the reader cannot serve several reads at once, which sends read() through the
    // pool.
    juce::AudioFormatReader* shared;
    std::function<std::unique_ptr<juce::AudioFormatReader>()> open;
    std::mutex mutex;
    std::condition_variable returned;
    // Readers free to be lent out. It holds plain pointers because the first one belongs to the
    // caller and the rest to owned.
    std::vector<juce::AudioFormatReader*> idle;
    std::vector<std::unique_ptr<juce::AudioFormatReader>> owned;
    bool opening = false;
};

juce::String hitsSummaryCount (int value)
{
    return juce::String (value);
}
} // namespace

// Carries the results of importStems into buildCellsFromStems. The reviewed pointer and the read
// functions inside stems refer to objects that live in the importStems call, so this must not be
// kept beyond it.
struct vorel::StemImporter::ImportBuildInput
{
    juce::Array<juce::File> files;
    int leadIndex = 0;
    int stemCount = 0;
    CaptureRouting routing;
    std::array<juce::String, kNumSlots> stemNames;
    std::array<float, kNumSlots> noiseGains {};
    ProcessingSettings settings;
    // Attack positions in lead samples, in ascending order; each hit ends at the next entry at the
    // latest.
    std::vector<juce::int64> attacks;
    // Runs parallel to attacks.
    std::vector<float> levels;
    double sampleRate = 0.0;
    juce::int64 leadLength = 0;
    int automaticRetriggerMs = 70;
    // Not final: buildCellsFromStems computes it anew when hits were dropped, and adjusts it when
    // the grid is too small.
    HitLayerAssignment layout;
    const OfflineImportAnalysis* reviewed = nullptr;
    std::vector<StemInput> stems; // in stem order
    std::function<bool()> isCancelled;
};

//==============================================================================
vorel::Reported vorel::StemImporter::analyzeStems (const juce::Array<juce::File>& files, unsigned int leadIndex,
                                                   OfflineImportAnalysis& analysis, const ImportProgressCallback& progress,
                                                   const std::function<bool()>& isCancelled)
{
    // importStems opens an operation of its own inside this one; the outer one also covers the
    // reset of the result.
    const Session::Operation operation (session);
    // Cleared first, so a failed or cancelled analysis does not leave the previous result
    // standing.
    analysis = OfflineImportAnalysis();
    return importStems (files, leadIndex, progress, &analysis, nullptr, isCancelled);
}

// Runs the shared path of analysis and import: open and check the stems, measure noise, check the
// lead, find the attacks, measure the hits and lay them out. An analysis then fills analysisOut
// and returns with the matrix untouched, while an import goes on to buildCellsFromStems. A
// reviewed import takes attacks and layout from the given analysis instead of detecting them.
vorel::Reported vorel::StemImporter::importStems (const juce::Array<juce::File>& files, unsigned int leadIndex,
                                                  const ImportProgressCallback& progress, OfflineImportAnalysis* analysisOut,
                                                  const OfflineImportAnalysis* reviewed, const std::function<bool()>& isCancelled)
{
    const Session::Operation operation (session);
    session.settleTakeCommits();
    // A reviewed analysis always means a reviewed import; the analysis output is then ignored.
    const bool reviewedImport = reviewed != nullptr;
    // With neither pointer given this is a direct import, which detects the hits and builds them
    // in one go.
    const bool analysisMode = analysisOut != nullptr && ! reviewedImport;
    // An empty function means that the import cannot be cancelled.
    const auto importCancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    constexpr const char* cancelledText = "Import cancelled";

    report (progress, 0.0, "LOADING FILES");

    const int n = files.size();
    if (n == 0 || n > kMaximumStems)
        return vorel::failure ("Choose from 1 to " + juce::String (kMaximumStems) + " audio stems");
    // A negative index converted by the caller arrives as a very large number and is refused here
    // too.
    if (leadIndex >= (unsigned int) n)
        return vorel::failure ("Choose a lead stem");

    // Must outlive the StemReaders below, whose open functions refer to it.
    juce::AudioFormatManager formats;
    vorel::platform::registerStemFormats (formats);

    // The files open on the compute threads (an M4A or MP3 stem is decoded as it opens); they are
    // then checked in their order.
    std::vector<OpenedStem> opened ((size_t) n);
    // Each thread writes its own element, so no lock is needed. The messages are kept until the
    // ordered check, so the first bad file in the user's order is reported whichever thread failed
    // first.
    std::vector<juce::String> unreadable ((size_t) n);
    vorel::support::parallelFor (n, [&] (int k)
    {
        opened[(size_t) k].file = files[k];
        if (auto reader = vorel::openStemReader (formats, files[k]); reader.wasOk())
            opened[(size_t) k].reader = std::move (reader).value();
        else
            unreadable[(size_t) k] = reader.getErrorMessage();
    });

    double sampleRate = 0.0;
    for (int k = 0; k < n; ++k)
    {
        auto& stem = opened[(size_t) k];
        if (stem.reader == nullptr)
            return vorel::failure (unreadable[(size_t) k]);
        if (stem.reader->numChannels < 1 || stem.reader->lengthInSamples < 1
            || ! std::isfinite (stem.reader->sampleRate) || stem.reader->sampleRate <= 0.0)
            return vorel::failure ("Cannot read " + stem.file.getFileName());

        // A stem with more than two channels is taken as stereo.
        stem.channels = juce::jlimit (1, 2, (int) stem.reader->numChannels);
        stem.length = stem.reader->lengthInSamples;
        // A 24-bit integer file gives 24 and a 32-bit float file gives -32.
        stem.sourceFormat = stem.reader->usesFloatingPointData ? -(int) stem.reader->bitsPerSample : (int) stem.reader->bitsPerSample;

        // The first file sets the rate, and the others may differ by up to 0.5 Hz.
        if (k == 0)
            sampleRate = stem.reader->sampleRate;
        else if (std::abs (stem.reader->sampleRate - sampleRate) > 0.5)
            return vorel::failure ("All stems must use the same sample rate");

        report (progress, 0.05 * (k + 1) / n, "LOADING FILES " + juce::String (k + 1) + "/" + juce::String (n));
    }

    // Capture is disarmed only after all files have passed, so a bad selection leaves it as it
    // was.
    session.setCaptureArmed (false);

    // Stem order: the lead first, then the others as given. Stem i feeds slot i.
    std::vector<OpenedStem*> order;
    // With files A, B, C and lead index 1 the order is B, A, C. The pointers stay valid because
    // opened is not resized after this.
    order.push_back (&opened[leadIndex]);
    for (int k = 0; k < n; ++k)
        if (k != (int) leadIndex)
            order.push_back (&opened[(size_t) k]);

    CaptureRouting routing;
    // Slots without a stem keep start -1 and count 0.
    routing.slotChannelStarts.fill (-1);
    routing.slotChannelCounts.fill (0);
    std::array<juce::String, kNumSlots> stemNames;
    int nextChannel = 0;
    for (int i = 0; i < n; ++i)
    {
        // The stems' channels are packed one after another: counts 2, 1, 2 give starts 0, 2, 3 and
        // 5 channels in total.
        routing.slotChannelStarts[(size_t) i] = nextChannel;
        routing.slotChannelCounts[(size_t) i] = order[(size_t) i]->channels;
        routing.sourceFormat[(size_t) i] = order[(size_t) i]->sourceFormat;
        stemNames[(size_t) i] = order[(size_t) i]->file.getFileNameWithoutExtension();
        nextChannel += order[(size_t) i]->channels;
    }
    routing.totalChannels = nextChannel;
    routing.leadSlot = 0;
    routing.leadChannelStart = 0;
    routing.leadChannelCount = order[0]->channels;

    std::array<float, kNumSlots> noiseGains;
    // Slots without a stem keep this -80 dB default; the measured values replace the first n
    // entries.
    noiseGains.fill (0.0001f);
    const ProcessingSettings requested = session.getProcessingSettings (false);

    // The lead's overview for the review is drawn beside the other passes, through a reader of its own.
    auto& lead = *order[0];
    // The reader and the overview are declared before the task that uses them, so on an early
    // return the task is destroyed first.
    std::unique_ptr<juce::AudioFormatReader> overviewReader;
    StemOverview leadOverview;
    std::unique_ptr<vorel::support::BackgroundTask> overviewTask;
    if (analysisMode)
    {
        // A reader that serves concurrent reads is shared with the other passes; otherwise the
        // file is opened a second time. If that fails, no task starts and the overview is drawn
        // after the measurements.
        overviewReader = vorel::platform::readsConcurrently (*lead.reader) ? nullptr : openReaderOrNone (formats, lead.file);
        auto* reader = overviewReader != nullptr ? overviewReader.get()
                                                 : (vorel::platform::readsConcurrently (*lead.reader) ? lead.reader.get() : nullptr);
        if (reader != nullptr)
            overviewTask = std::make_unique<vorel::support::BackgroundTask> (
                [&leadOverview, &lead, reader] { leadOverview = buildStemOverview (lead.file, *reader, lead.channels); });
    }

    // Noise: the stems are measured side by side, one per compute thread; "ANALYZING NOISE k/n"
    // follows the stems as they finish. The lead's pass also finds its peak for the lead check.
    std::vector<StemNoise> noise ((size_t) n);
    float leadPeak = 0.0f;
    const bool measured = vorel::support::parallelForReporting (
        n,
        [&] (int i)
        {
            auto& stem = *order[(size_t) i];
            // A manual floor replaces the measurement for all stems, but the lead is still scanned
            // because the lead check needs its peak.
            if (requested.manualNoiseFloorEnabled)
            {
                noise[(size_t) i].noiseRms = noise[(size_t) i].noisePeak = gainFromDb (requested.manualNoiseFloorDb);
                if (i == 0)
                    leadPeak = stemPeak (*stem.reader, stem.channels, stem.length, {});
            }
            else
            {
                // Only the lead passes a pointer to leadPeak, so no two threads write it.
                noise[(size_t) i] = analyzeNoise (sampleRate, *stem.reader, stem.channels, i, n, {}, i == 0 ? &leadPeak : nullptr);
            }
        },
        [&] (int k)
        {
            // This phase covers 0.05 to 0.30: with 2 of 4 stems done it reports 0.175. Returning
            // false asks for the remaining work to be given up.
            report (progress, 0.05 + 0.25 * k / n, "ANALYZING NOISE " + juce::String (k) + "/" + juce::String (n));
            return ! importCancelled();
        });
    if (! measured)
        return vorel::failure (cancelledText);
    for (int i = 0; i < n; ++i)
        noiseGains[(size_t) i] = noise[(size_t) i].noiseRms;

    // Lead stem.
    report (progress, 0.36, "SCANNING LEAD STEM");
    // Gives either a failure text or the threshold and rearm level that the hit detection below
    // works with.
    const auto leadCheck = checkLeadStem (leadPeak, noise[0]);
    if (leadCheck.failure.isNotEmpty())
        return vorel::failure (leadCheck.failure);
    if (importCancelled())
        return vorel::failure (cancelledText);
    const juce::int64 leadLength = lead.length;

    // Attacks.
    std::vector<juce::int64> attacks;
    int rawCandidateCount = 0;
    if (reviewedImport)
    {
        // Reviewed hits are stored as sample positions, so they mean something only in the very
        // files that were analysed, with the same lead, rate and length.
        bool unchanged = n == reviewed->sourceFiles.size() && reviewed->sourceFileSizes.size() == (size_t) n
                         && reviewed->sourceModificationTimes.size() == (size_t) n && (int) leadIndex == reviewed->leadFileIndex
                         && std::abs (sampleRate - reviewed->sampleRate) <= 0.5 && leadLength == reviewed->leadLengthSamples;
        // The loop runs only while everything has matched, which keeps k inside the stored lists
        // when their sizes differ.
        for (int k = 0; unchanged && k < n; ++k)
        {
            const auto& file = files[k];
            unchanged = file.getFullPathName() == reviewed->sourceFiles[k].getFullPathName()
                        && file.getSize() == reviewed->sourceFileSizes[(size_t) k]
                        && vorel::platform::modificationTimeMs (file) == reviewed->sourceModificationTimes[(size_t) k];
        }
        if (! unchanged)
            return vorel::failure ("Source files changed after analysis; analyze them again");

        const int layoutColumns = juce::jlimit (1, kMaxColumns, reviewed->velocityColumns);
        const int layoutRows = juce::jlimit (1, kMaxRows, reviewed->roundRobinRows);
        // One flag per cell of the reviewed grid, column by column: with 3 rows, column 2 row 1 is
        // entry 7.
        std::vector<char> taken ((size_t) (layoutColumns * layoutRows), 0);
        int includedCount = 0;
        for (const auto& hit : reviewed->hits)
        {
            if (! hit.included)
                continue;
            // Positions and assignments may have been edited since the analysis, so they are
            // checked before they index anything.
            if (hit.sourceSample < 0 || hit.sourceSample >= leadLength || hit.velocityColumn < 0 || hit.velocityColumn >= layoutColumns
                || hit.roundRobinRow < 0 || hit.roundRobinRow >= layoutRows)
                return vorel::failure ("Import analysis contains an invalid hit assignment; analyze again");
            auto& cell = taken[(size_t) (hit.velocityColumn * layoutRows + hit.roundRobinRow)];
            if (cell)
                return vorel::failure ("Import analysis assigns multiple hits to one cell");
            cell = 1;
            ++includedCount;
        }
        // Each included hit holds a different cell inside the grid, so reaching the cell count
        // proves that the grid is full.
        if (includedCount < layoutColumns * layoutRows)
            return vorel::failure ("Import analysis matrix is incomplete; choose a smaller matrix or refit");

        for (const auto& hit : reviewed->hits)
            if (hit.included && hit.sourceSample >= 0 && hit.sourceSample < leadLength)
                attacks.push_back (hit.sourceSample);
        // The hits may be listed in any order, but later steps take the next attack as the end of
        // a hit. Sorting ensures that, and hits at the same sample become one attack.
        std::vector<std::int64_t> positions (attacks.begin(), attacks.end());
        sortUniqueSamplePositions (positions);
        attacks.assign (positions.begin(), positions.end());
    }
    else
    {
        // Detection works in two steps: candidates come from the threshold and rearm level, then
        // refineAttacks settles their exact positions. The raw count before refinement is kept for
        // the analysis.
        const auto candidates = detectHitCandidates (*lead.reader, lead.channels, leadLength, sampleRate, leadCheck.threshold,
                                                     leadCheck.rearmLevel, 0.36f, 0.47f, "ANALYZING STRUCTURE", progress);
        rawCandidateCount = (int) candidates.size();
        if (importCancelled())
            return vorel::failure (cancelledText);
        attacks = refineAttacks (candidates, *lead.reader, lead.channels, leadLength, sampleRate, leadCheck.threshold, noise[0].noiseRms,
                                 0.47f, 0.48f, "REFINING ATTACKS", progress);
    }

    if (attacks.empty())
        return vorel::failure ("No hits detected in lead stem");
    // There would be more hits than matrix positions to hold them.
    if ((int) attacks.size() > kMaximumImportHits)
        return vorel::failure ("Detected more than " + juce::String (kMaximumImportHits) + " hits; reduce the source or import a selected range");

    // Measurement.
    const ProcessingSettings measureSettings = rebuildingImportedSamples.load() ? requested : session.getProcessingSettings (true);
    // The hit phases read the stems from several threads.
    std::vector<std::unique_ptr<StemReaders>> readers;
    // Follows the stem order, so entry 0 is the lead. The read functions borrow from readers,
    // which lives until this call returns, including the whole build.
    std::vector<StemInput> inputs;
    for (auto* stem : order)
    {
        // A copy for the open function, which may run later on a compute thread.
        const auto file = stem->file;
        readers.push_back (std::make_unique<StemReaders> (*stem->reader, [&formats, file]
        {
            return openReaderOrNone (formats, file);
        }));
        // Points at the object on the heap, so it stays valid when the readers vector grows.
        auto* shared = readers.back().get();
        inputs.push_back ({ stem->reader.get(), stem->channels, stem->length,
                            [shared] (juce::AudioBuffer<float>& buffer, int channels, juce::int64 start, int numSamples)
                            { return shared->read (buffer, channels, start, numSamples); } });
    }

    // Lets the measurement run the session's own processing on a hit, routed as lead only. It
    // returns the peak and the processed length; an empty result counts as peak 0.
    const StemHitRenderer render = [this, sampleRate] (const juce::AudioBuffer<float>& raw, int startSearch, const ProcessingSettings& settings,
                                                       const std::array<float, kNumSlots>& gains, juce::int64& processedLength)
    {
        float peak = 0.0f, rms = 0.0f;
        const auto processed = session.renderProcessedSample (raw, raw.getNumSamples(), startSearch, leadOnlyRouting (raw.getNumChannels()), sampleRate,
                                                      peak, rms, settings, gains.data());
        processedLength = processed.getNumSamples();
        return processed.getNumSamples() > 0 ? peak : 0.0f;
    };

    // The hits are measured on the compute threads, each into its own record.
    const int count = (int) attacks.size();
    // The linked measure is requested only for an analysis of more than one stem.
    const bool linked = analysisMode && n > 1;
    std::vector<ImportHitMeasures> measures ((size_t) count);
    if (importCancelled())
        return vorel::failure (cancelledText);
    const bool allMeasured = vorel::support::parallelForReporting (
        count,
        [&] (int k)
        {
            // A hit reaches to the next attack, and the last one to the end of the lead.
            const juce::int64 next = k + 1 < count ? attacks[(size_t) k + 1] : leadLength;
            measures[(size_t) k] = measureImportHit (attacks[(size_t) k], next, inputs, sampleRate, noiseGains, measureSettings, linked, render);
        },
        [&] (int k)
        {
            report (progress, 0.48 + 0.18 * k / count, "MEASURING TAILS " + juce::String (k) + "/" + juce::String (count));
            // At the last report all the work is done, so a cancel no longer discards it here.
            return k == count || ! importCancelled();
        });
    if (! allMeasured)
        return vorel::failure (cancelledText);
    // Finds the longest processed hit among those loud enough to pass the gate. It stays at -1 if
    // none passes, which means that nothing could be measured.
    juce::int64 retriggerLength = -1;
    for (const auto& m : measures)
        if (m.processedPeak >= kImportPeakGate)
            retriggerLength = std::max (retriggerLength, m.processedLength);

    if (retriggerLength < 0)
        return vorel::failure ("Detected hits could not be measured");
    // Rounded up so that the time covers the whole hit, then held to 20..500 ms: 12345 samples at
    // 48 kHz are 257.2 ms and give 258.
    const int automaticRetriggerMs = juce::jlimit (20, 500, (int) std::ceil ((double) retriggerLength * 1000.0 / sampleRate));

    // Layout.
    std::vector<float> levels ((size_t) count);
    for (int k = 0; k < count; ++k)
        levels[(size_t) k] = measures[(size_t) k].dynamicsLevel;
    // The automatic proposal from times and levels. A reviewed import replaces it below.
    HitLayerAssignment layout = assignHitsToLayers (attacks, levels, sampleRate);

    // The reviewed grid wins over the automatic layout, and the confidence shown is the one from
    // the analysis.
    if (reviewedImport)
    {
        layout = HitLayerAssignment();
        layout.columns = juce::jlimit (1, kMaxColumns, reviewed->velocityColumns);
        layout.rows = juce::jlimit (1, kMaxRows, reviewed->roundRobinRows);
        layout.confidence = reviewed->layoutConfidence;
        layout.hasColumnAssignment = true;
        for (const auto attack : attacks)
        {
            int column = 0, row = 0;
            // Attacks were sorted and the hits may not be, so they are matched by sample position;
            // the first included match decides.
            for (const auto& hit : reviewed->hits)
                if (hit.included && hit.sourceSample == attack)
                {
                    column = juce::jlimit (0, layout.columns - 1, hit.velocityColumn);
                    row = juce::jlimit (0, layout.rows - 1, hit.roundRobinRow);
                    break;
                }
            layout.columnOfHit.push_back (column);
            layout.rowOfHit.push_back (row);
        }
    }

    report (progress, 0.76, "CLASSIFYING DYNAMICS");

    // An analysis ends inside this block. It records the files' identity along with the hits, so
    // that a later reviewed import can tell whether the files have changed.
    if (analysisMode)
    {
        auto& analysis = *analysisOut;
        analysis.sourceFiles = files;
        analysis.sourceFileSizes.clear();
        analysis.sourceModificationTimes.clear();
        for (const auto& file : files)
        {
            const auto size = file.getSize();
            const auto modified = vorel::platform::modificationTimeMs (file);
            analysis.sourceFileSizes.push_back (size);
            analysis.sourceModificationTimes.push_back (modified < 0 ? 0 : modified);
        }
        analysis.leadFileIndex = (int) leadIndex;
        analysis.sampleRate = sampleRate;
        analysis.leadLengthSamples = leadLength;
        analysis.leadNoiseFloorGain = noiseGains[0];
        analysis.velocityColumns = juce::jlimit (1, kMaxColumns, layout.columns);
        analysis.roundRobinRows = juce::jlimit (1, kMaxRows, layout.rows);
        analysis.rawCandidateCount = rawCandidateCount;
        analysis.automaticRetriggerMs = automaticRetriggerMs;
        analysis.layoutConfidence = layout.confidence;

        analysis.hits.clear();
        // Counts the hits given to each column so far, which yields the row of the next one.
        std::vector<int> hitsInColumn ((size_t) kMaxColumns, 0);
        for (int j = 0; j < count; ++j)
        {
            const auto& m = measures[(size_t) j];
            ImportHit hit;
            hit.sourceSample = attacks[(size_t) j];
            hit.timeSeconds = (double) attacks[(size_t) j] / sampleRate;
            hit.peakDb = hitDb (m.rawPeak);
            hit.dynamicsDb = hitDb (m.dynamicsLevel);
            hit.linkedPeakDb = hitDb (m.linkedPeak);
            hit.attackMass80Db = m.attackMassDb;
            hit.impactScore = 0.0f;
            // Without a column from the layout, columns are filled one after another in time
            // order: with 4 rows, hit 9 goes to column 2. Hits past the grid collect in the last
            // column.
            if (layout.hasColumnAssignment && j < (int) layout.columnOfHit.size())
                hit.velocityColumn = juce::jlimit (0, analysis.velocityColumns - 1, (int) layout.columnOfHit[(size_t) j]);
            else
                hit.velocityColumn = std::min (analysis.velocityColumns - 1, j / std::max (analysis.roundRobinRows, 1));
            // Rows follow time order and may run past roundRobinRows at this point; the refit
            // below works on this first draft.
            hit.roundRobinRow = hitsInColumn[(size_t) hit.velocityColumn]++;
            hit.included = true;
            hit.excludedByUser = false;
            hit.automaticExtra = false;
            hit.manualAssignment = false;
            analysis.hits.push_back (hit);
        }

        refitImportAnalysis (analysis);
        if (importCancelled())
            return vorel::failure (cancelledText);

        analysis.stemOverviews.clear();
        // The task writes leadOverview, so it must finish before the result is moved out. Without
        // a task the lead's own reader is used, as the parallel passes are over.
        if (overviewTask != nullptr)
            overviewTask->wait();
        else
            leadOverview = buildStemOverview (lead.file, *lead.reader, lead.channels);
        analysis.stemOverviews.push_back (std::move (leadOverview));
        report (progress, 0.98, "BUILDING LEAD OVERVIEW");

        // Hits beyond the grid are reported as extra: 27 hits on a 5 x 5 grid give 2.
        const int layoutCells = analysis.velocityColumns * analysis.roundRobinRows;
        report (progress, 1.0, "ANALYSIS READY");
        return reported ("Detected " + hitsSummaryCount (count) + " hits, V" + juce::String (analysis.velocityColumns) + " x RR"
                         + juce::String (analysis.roundRobinRows) + ", " + juce::String (count - layoutCells) + " extra ("
                         + confidenceWord (analysis.layoutConfidence) + " confidence)");
    }

    // Reached by direct and reviewed imports; reviewed is null for a direct one, and the build
    // tells the two apart by that.
    ImportBuildInput build;
    build.files = files;
    build.leadIndex = (int) leadIndex;
    build.stemCount = n;
    build.routing = routing;
    build.stemNames = stemNames;
    build.noiseGains = noiseGains;
    build.settings = requested;
    build.attacks = attacks;
    build.levels = levels;
    build.sampleRate = sampleRate;
    build.leadLength = leadLength;
    build.automaticRetriggerMs = automaticRetriggerMs;
    build.layout = std::move (layout);
    build.reviewed = reviewed;
    build.isCancelled = isCancelled;
    // Copies of the inputs; their read functions still use the readers of this call.
    build.stems = inputs;
    return buildCellsFromStems (build, progress);
}


// Renders one cell per hit outside the matrix, settles the grid, and then replaces the session's
// cells, position table, slots and noise floors. It finally stores what rebuildImportedSamples
// needs to repeat the import. Failures and cancels up to the swap leave the previous matrix in
// place.
vorel::Reported vorel::StemImporter::buildCellsFromStems (ImportBuildInput& in, const ImportProgressCallback& progress)
{
    const bool reviewedImport = in.reviewed != nullptr;
    const bool midiSchedule = reviewedImport && in.reviewed->midiScheduleAuthoritative;
    const double rate = in.sampleRate;
    const int count = (int) in.attacks.size();
    const int n = in.stemCount;

    // The new cells are built aside; the matrix changes only once all of them are there.
    std::vector<CellRecord> built;
    built.reserve ((size_t) count);
    std::vector<juce::int64> builtAttacks;
    std::vector<float> builtLevels;

    // Each hit's cell is built on the compute threads into its own place; the cells that pass the
    // level gate are then numbered in time order.
    const auto cancelled = [&in] { return in.isCancelled && in.isCancelled(); };
    if (cancelled())
        return vorel::failure ("Import cancelled");
    // An empty entry marks a hit that gave no usable cell. Each thread writes only its own hit's
    // entry.
    std::vector<std::optional<CellRecord>> cellOfHit ((size_t) count);
    const bool allBuilt = vorel::support::parallelForReporting (
        count,
        [&] (int k)
        {
            const juce::int64 a = in.attacks[(size_t) k];
            const juce::int64 next = k + 1 < count ? in.attacks[(size_t) k + 1] : in.leadLength;
            // The window starts 50 ms before the attack, but not before the file. At 48 kHz an
            // attack at 96000 starts at 93600, and one at 1000 starts at 0.
            const juce::int64 s = std::max<juce::int64> (0, a - secondsToSamples (rate, 50.0 / 1000.0));
            // The window ends at the next attack, after 5 s or at the end of the lead, whichever
            // comes first. With attacks at 96000 and 120000 the first window is 93600 to 120000,
            // or 26400 samples.
            const juce::int64 e = std::min ({ a + secondsToSamples (rate, 5.0), next, in.leadLength });
            const int length = (int) (e - s);
            if (length < 1)
                return;

            // One buffer takes the channels of all stems side by side. It is cleared because a
            // stem shorter than the lead fills only part of it, and the rest must be silence.
            juce::AudioBuffer<float> raw (in.routing.totalChannels, length);
            raw.clear();
            juce::AudioBuffer<float> stemWindow;
            for (int i = 0; i < n; ++i)
            {
                const auto& stem = in.stems[(size_t) i];
                // Zero or negative when the stem ends before this window starts, in which case its
                // channels stay silent.
                const juce::int64 available = std::min<juce::int64> (length, stem.length - s);
                if (available > 0)
                {
                    // Contents are not kept and the memory is reused where it suffices, since the
                    // next read overwrites it.
                    stemWindow.setSize (stem.channels, (int) available, false, false, true);
                    readStemWindow (stem, stemWindow, stem.channels, s, (int) available);
                    for (int c = 0; c < stem.channels; ++c)
                        raw.copyFrom (in.routing.slotChannelStarts[(size_t) i] + c, 0, stemWindow, c, 0, (int) available);
                }
            }

            float peak = 0.0f, rms = 0.0f;
            int appliedOffset = 0, zeroStart = -1;
            std::array<int, kNumSlots> appliedEnds {}, appliedFades {}, detectedEnds {};
            // Where the attack lies inside the window: 2400 samples at 48 kHz, or fewer for a hit
            // close to the start of the file.
            const int startIndex = (int) (a - s);
            auto processed = session.renderProcessedSample (raw, length, startIndex, in.routing, rate, peak, rms, in.settings, in.noiseGains.data(),
                                                    &appliedOffset, appliedEnds.data(), appliedFades.data(), false, &zeroStart,
                                                    detectedEnds.data(), reviewedImport, -1);
            // Hits included in a review are kept down to almost nothing, while automatically
            // detected ones must reach the import gate.
            if (processed.getNumSamples() == 0 || processed.getNumChannels() == 0
                || peak < (reviewedImport ? kNoiselessPeakGate : kImportPeakGate))
                return;

            // Both buffers are moved into the cell, so neither may be used after this line.
            auto cell = makeRenderedCell (std::move (processed), std::move (raw), peak, rms, rate, in.routing, appliedOffset,
                                          appliedEnds, detectedEnds, appliedFades, in.settings, startIndex, zeroStart, midiSchedule);
            cell.slotNames = in.stemNames;
            cellOfHit[(size_t) k] = std::move (cell);
        },
        [&] (int k)
        {
            report (progress, 0.76 + 0.22 * k / count, "BUILDING SAMPLES " + juce::String (k) + "/" + juce::String (count));
            return k == count || ! cancelled();
        });
    if (! allBuilt)
        return vorel::failure ("Import cancelled");

    // Runs on one thread after all cells are built, which makes the numbering independent of the
    // order in which threads finished.
    for (int k = 0; k < count; ++k)
    {
        auto& cell = cellOfHit[(size_t) k];
        if (! cell.has_value() || built.size() >= (size_t) kMaximumImportHits)
            continue;
        // Dropped hits leave no gaps: if hits 0, 1 and 3 pass, they are numbered 0, 1 and 2. The
        // attacks and levels are collected alongside, so they stay parallel to built.
        cell->sourceOrder = (int) built.size();
        built.push_back (std::move (*cell));
        cell.reset();
        builtAttacks.push_back (in.attacks[(size_t) k]);
        builtLevels.push_back (in.levels[(size_t) k]);
    }

    const int builtCount = (int) built.size();
    if (builtCount == 0)
        return vorel::failure ("Detected hits could not be sliced");
    // A reviewed layout assigns a cell to each hit by its index, so one missing hit would shift
    // the ones after it. The import fails instead.
    if (reviewedImport && builtCount < count)
    {
        if (midiSchedule)
            return vorel::failure ("The instrument returned usable audio for " + juce::String (builtCount) + " / " + juce::String (count)
                                      + " MIDI triggers");
        return vorel::failure ("Could only build " + juce::String (builtCount) + " / " + juce::String (count) + " reviewed audio hits");
    }

    report (progress, 0.98, "FINALIZING LIBRARY");

    auto& layout = in.layout;
    // The old layout was indexed by all detected hits. With some dropped, it is worked out again
    // from those that remain.
    if (! reviewedImport && builtCount < count)
        layout = assignHitsToLayers (builtAttacks, builtLevels, rate);
    int layoutColumns = juce::jlimit (1, kMaxColumns, (int) layout.columns);
    int layoutRows = juce::jlimit (1, kMaxRows, (int) layout.rows);
    // When the grid cannot hold all cells it is widened to as many columns as allowed, and the
    // rows are rounded up: 30 hits over 12 columns give (30 + 11) / 12 = 3. The layout is then a
    // plain fallback, so its confidence drops to 0 and reads LOW.
    if (layoutColumns * layoutRows < builtCount)
    {
        layoutColumns = std::min (builtCount, kMaxColumns);
        layoutRows = juce::jlimit (1, kMaxRows, (builtCount + layoutColumns - 1) / layoutColumns);
        layout.scheduleDetected = false;
        layout.confidence = 0.0f;
    }

    // The last point at which a cancel keeps the previous matrix.
    if (cancelled())
        return vorel::failure ("Import cancelled");

    // Swap the new cells in.
    session.clearMatrix();
    {
        // The lock covers just this block and is released before the session methods below are
        // called.
        const auto matrix = session.matrixStore.write();
        // Moved in one by one: the store keeps the capacity reserved for the audio thread.
        matrix->cells.clear();
        for (auto& cell : built)
            matrix->cells.push_back (std::move (cell));
        // The imported cells use 0 to builtCount - 1, so a cell added later continues from here.
        matrix->nextSourceOrder = builtCount;
        // Gives a default placement, which stays in force if the layout below does not fit the
        // cells.
        session.rebuildCellTable (*matrix);
    }
    session.unexportedChanges.store (true);
    session.matrixStore.raiseChangeCounter();
    session.setMatrixSize (layoutColumns, layoutRows);
    session.setRecordRange (0, layoutColumns, 0, layoutRows);

    // The layout's own columns are used only if there is one for each built cell.
    if (layout.hasColumnAssignment && (int) layout.columnOfHit.size() == builtCount)
    {
        const auto matrix = session.matrixStore.write();
        // Becomes a list of cell indices sorted by sourceOrder, so that entry l is the cell of hit
        // l wherever it is stored in the vector.
        std::vector<juce::int32> byOrder ((size_t) matrix->cells.size());
        for (size_t i = 0; i < byOrder.size(); ++i)
            byOrder[i] = (juce::int32) i;
        stableSortCellsBySourceOrder (byOrder, matrix->cells);

        // The lock was released in between, so the number of cells is checked again before hits
        // are matched to them.
        if ((int) matrix->cells.size() == builtCount)
        {
            matrix->positionTable.fill (-1);
            const bool haveRows = (int) layout.rowOfHit.size() == builtCount;
            // Next row per column, used when the layout gives columns but no rows. It advances
            // even for a hit that is then not placed.
            std::vector<int> perColumn ((size_t) kMaxColumns, 0);
            std::vector<char> taken ((size_t) kMatrixPositions, 0);
            int placed = 0;
            for (int l = 0; l < builtCount; ++l)
            {
                const int c = layout.columnOfHit[(size_t) l];
                if (c < 0 || c >= layoutColumns)
                    continue;
                const int r = haveRows ? (int) layout.rowOfHit[(size_t) l] : perColumn[(size_t) c];
                ++perColumn[(size_t) c];
                // The row is clamped only so that the position can index taken. A row outside the
                // grid is still rejected by the next test.
                const int position = matrixPosition (c, juce::jlimit (0, kMaxRows - 1, r));
                // The first hit to claim a position keeps it. A later one stays in cells but gets
                // no place in the table.
                if (r < 0 || r >= layoutRows || taken[(size_t) position])
                    continue;
                matrix->positionTable[(size_t) position] = byOrder[(size_t) l];
                taken[(size_t) position] = 1;
                ++placed;
            }
            // Counts placed cells, not built ones, so hits left without a position do not make the
            // matrix look complete.
            session.matrixStore.setFilledCellCount (placed);
            session.matrixComplete.store (placed >= layoutColumns * layoutRows);
            session.matrixStore.raiseChangeCounter();
        }
    }

    // Layer normalisation comes with the reviewed analysis and has no counterpart in a direct
    // import.
    const bool normalise = reviewedImport && in.reviewed->normalizeVelocityLayers;
    if (normalise)
    {
        const auto matrix = session.matrixStore.write();
        for (int c = 0; c < layoutColumns; ++c)
        {
            const float db = in.reviewed->velocityNormalizationGainDb[(size_t) c];
            const float gain = gainFromDb (db);
            for (int r = 0; r < layoutRows; ++r)
            {
                const int index = matrix->positionTable[(size_t) matrixPosition (c, r)];
                if (index < 0 || index >= (int) matrix->cells.size())
                    continue;
                auto& cell = matrix->cells[(size_t) index];
                cell.layerNormalizationGain = gain;
                // The gain goes into the processed audio while the raw audio stays as read. It is
                // noted in the cell so that the change remains known.
                cell.audio.applyGain (gain);
                // Peak and RMS scale with the gain, so they need not be measured again: -6 dB is
                // about 0.501 and turns a peak of 0.8 into 0.401. The absolute value keeps them
                // non-negative.
                cell.peak *= std::abs (gain);
                cell.rms *= std::abs (gain);
                // Redrawn after the gain, as the overviews would otherwise show the old level.
                session.updateCellOverviews (cell);
            }
        }
        session.matrixStore.raiseChangeCounter();
    }

    // Slots become the stems. Names are written under the matrix mutex, as commits read them there.
    {
        const auto lock = session.matrixStore.write();
        // Slots beyond the number of stems keep their settings and names.
        for (int j = 0; j < n && j < kNumSlots; ++j)
        {
            auto& slot = session.slots[(size_t) j];
            storeShared (slot.enabled, true);
            storeShared (slot.stereo, in.routing.slotChannelCounts[(size_t) j] == 2);
            slot.name = in.stemNames[(size_t) j];
        }
    }

    int noiseMask = 0;
    for (int j = 0; j < kNumSlots; ++j)
    {
        if (j < n)
        {
            const float g = in.noiseGains[(size_t) j];
            // Converted to dB and held to -96..-6, so 0.001 gives -60. Values at or near zero skip
            // the logarithm and go straight to -96.
            session.importNoiseFloorDb[(size_t) j] = g <= 1e-9f ? -96.0f : juce::jlimit (-96.0f, -6.0f, 20.0f * std::log10 (g));
            noiseMask |= 1 << j;
        }
        else
        {
            session.importNoiseFloorDb[(size_t) j] = -80.0f;
        }
    }
    // Has one bit per slot with a stem, so three stems give 7.
    session.importNoiseMask = noiseMask;
    importedSlotMask.store ((1 << n) - 1);
    importRetriggerMs = in.automaticRetriggerMs;
    session.captureMode.store (CaptureMode::imported);
    session.sourceMode.store (SourceMode::fileImport);
    // The lead was put first in the stem order, so it always sits in slot 0, whatever its index
    // among the files.
    session.requestedLeadSlot = 0;
    session.leadSlot.store (0);

    {
        // Remembers the sources and settings of this import for a later rebuild. The lead index
        // kept here counts in the user's file order, not in slots.
        std::lock_guard<std::mutex> lock (importAnalysisMutex);
        importSourceFiles = in.files;
        importLeadIndex = in.leadIndex;
        importOffsetMs = in.settings.sampleStartOffsetMs;
        importFadeMs = in.settings.slots[0].fadeOutMs;
        importFadeCurve = in.settings.slots[0].fadeCurve;
        importNoiseEnabled = in.settings.manualNoiseFloorEnabled;
        importNoiseDb = in.settings.manualNoiseFloorDb;
        importProcessingValid = true;
        // Decides how a rebuild runs: with the stored analysis when true, with a fresh detection
        // when false.
        importAnalysisValid = reviewedImport;
        if (reviewedImport)
        {
            importAnalysis = *in.reviewed;
            // The stored copy goes without the waveform overviews, which the rebuild does not use.
            importAnalysis.stemOverviews.clear();
        }
        else
        {
            importAnalysis = OfflineImportAnalysis();
        }
    }

    juce::String normalisation;
    if (normalise)
    {
        const double target = (double) in.reviewed->normalizationTargetDb;
        // Rounds to one decimal with halves away from zero, so -12.25 becomes -12.3.
        const double rounded = (target < 0.0 ? -1.0 : 1.0) * std::floor (std::abs (target) * 10.0 + 0.5) / 10.0;
        normalisation = ", layers normalized to " + juce::String (rounded, 1) + " dBFS at "
                        + juce::String ((int) std::nearbyint (in.reviewed->normalizationAmount * 100.0f)) + "%";
    }
    const auto summary = "Imported " + juce::String (n) + " stems, sliced " + juce::String (builtCount) + " hits into V" + juce::String (layoutColumns) + " x RR"
                         + juce::String (layoutRows) + normalisation + " (" + confidenceWord (layout.confidence) + " layout confidence, AUTO retrigger "
                         + juce::String (in.automaticRetriggerMs) + " ms)";

    session.commitProcessingSettings();
    report (progress, 1.0, "COMPLETE");
    return reported (summary);
}

//==============================================================================
bool vorel::StemImporter::fitImportStructure (OfflineImportAnalysis& analysis, int columns, int rows)
{
    // The leading :: selects the free function; without it this method would call itself.
    return ::fitImportStructure (analysis, columns, rows);
}

bool vorel::StemImporter::refitImportAnalysis (OfflineImportAnalysis& analysis)
{
    // Forwards to the free function in the same way, and the analysis step of importStems reaches
    // it through this method.
    return ::refitImportAnalysis (analysis);
}

bool vorel::StemImporter::hasImportAnalysis() const
{
    std::lock_guard<std::mutex> lock (importAnalysisMutex);
    return importAnalysisValid;
}

// Returns a copy made under the mutex, so the caller may edit it without touching the stored
// analysis.
vorel::Session::OfflineImportAnalysis vorel::StemImporter::getImportAnalysis() const
{
    std::lock_guard<std::mutex> lock (importAnalysisMutex);
    return importAnalysis;
}

juce::Array<juce::File> vorel::StemImporter::getImportSourceFiles() const
{
    std::lock_guard<std::mutex> lock (importAnalysisMutex);
    return importSourceFiles;
}




void vorel::StemImporter::resetImportAnalysis()
{
    // A new session keeps nothing of the last import: no stems to copy, no analysis to review.
    const std::lock_guard<std::mutex> lock (importAnalysisMutex);
    importSourceFiles.clear();
    // An index of -1, like the empty file list, makes rebuildImportedSamples refuse to run.
    importLeadIndex = -1;
    importAnalysis = OfflineImportAnalysis {};
    importAnalysisValid = false;
    importProcessingValid = false;
}

bool vorel::StemImporter::hasAutoImportRetrigger() const
{
    // The retrigger time outlasts the import, so the capture mode must also still say that the
    // cells are imported.
    return session.captureMode.load() == CaptureMode::imported && importRetriggerMs > 0;
}

// Runs the last import again from its source files, so that the cells are rendered with the
// current settings. The dynamics are carried over if the new cells match the old ones, and dropped
// with a note otherwise.
vorel::Reported vorel::StemImporter::rebuildImportedSamples (const ImportProgressCallback& progress)
{
    juce::Array<juce::File> files;
    int leadIndex = -1;
    bool haveAnalysis = false;
    OfflineImportAnalysis reviewed;
    {
        // Everything needed is copied and the mutex released before the import starts, because the
        // import locks this same non-recursive mutex at its end.
        std::lock_guard<std::mutex> lock (importAnalysisMutex);
        files = importSourceFiles;
        leadIndex = importLeadIndex;
        haveAnalysis = importAnalysisValid;
        if (haveAnalysis)
            reviewed = importAnalysis;
    }

    if (files.isEmpty() || leadIndex < 0 || leadIndex >= files.size())
    {
        return vorel::failure ("Original source files are not available");
    }
    // All files are looked for first, so a missing one is reported before the import begins.
    for (const auto& file : files)
        if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        {
            return vorel::failure ("Source file is missing: " + file.getFileName());
        }

    // The import replaces the cells, so their dynamics gains are kept by sourceOrder, the number
    // that a repeated import gives out again in time order.
    std::map<int, float> gainsByOrder;
    size_t notedCount = 0;
    {
        const auto matrix = session.matrixStore.write();
        notedCount = matrix->cells.size();
        for (const auto& cell : matrix->cells)
            gainsByOrder[cell.sourceOrder] = cell.dynamicsGainDb;
    }
    // Taken before the import clears the matrix and the dynamics with it.
    const auto keptDynamics = session.keepDynamicsForRebuild();

    Reported imported = vorel::failure ({});
    // While this is set, importStems measures the hits with the requested settings instead of the
    // applied ones.
    rebuildingImportedSamples.store (true);
    try
    {
        if (haveAnalysis)
            imported = importStems (reviewed.sourceFiles, (unsigned int) std::max (0, reviewed.leadFileIndex), progress, nullptr, &reviewed);
        else
            imported = importStems (files, (unsigned int) leadIndex, progress, nullptr, nullptr);
    }
    catch (...)
    {
        // The flag must be cleared on an exception too, or later ordinary imports would measure as
        // if they were rebuilds.
        rebuildingImportedSamples.store (false);
        throw;
    }
    rebuildingImportedSamples.store (false);

    // The stored gains are not written back after a failure.
    if (imported.failed())
        return imported;
    auto message = imported.value();

    bool unchanged = false;
    {
        const auto matrix = session.matrixStore.write();
        // The mapping counts as unchanged when the cell count is equal and each new number was
        // known before. Going from 25 hits to 24 fails this, as a gain could then land on a
        // different hit.
        unchanged = matrix->cells.size() == notedCount
                    && std::all_of (matrix->cells.begin(), matrix->cells.end(), [&] (const CellRecord& c) { return gainsByOrder.count (c.sourceOrder) > 0; });
        if (unchanged)
            for (auto& cell : matrix->cells)
                cell.dynamicsGainDb = gainsByOrder[cell.sourceOrder];
    }
    if (unchanged)
    {
        // Comes after the gains are back in the cells and outside the lock block above.
        session.restoreDynamicsAfterRebuild (keptDynamics);
        session.matrixStore.raiseChangeCounter();
    }
    else if (keptDynamics.initialised)
    {
        // Mentioned only if there were dynamics to lose.
        message << "; Dynamics reset: source hit mapping changed";
    }

    session.commitProcessingSettings();
    const auto applied = session.getProcessingSettings (true);
    {
        // buildCellsFromStems stored the values requested at its start. They are replaced by those
        // now applied, with fade length and curve brought into their valid ranges.
        std::lock_guard<std::mutex> lock (importAnalysisMutex);
        importOffsetMs = applied.sampleStartOffsetMs;
        importFadeMs = clampFadeOutMs (applied.slots[0].fadeOutMs);
        importFadeCurve = sanitiseFadeCurve (applied.slots[0].fadeCurve);
        importNoiseEnabled = applied.manualNoiseFloorEnabled;
        importNoiseDb = applied.manualNoiseFloorDb;
    }
    return reported (message);
}
