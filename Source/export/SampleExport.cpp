/*
 * Renders the cells of an export snapshot to WAV or AIFF files, one for each enabled slot that
 * fits and, when asked, one mix per cell. If mixes are wanted, a first pass renders them to find
 * one gain for the whole export. The cells then pass in batches through planning, rendering,
 * naming and writing. Rendering and writing run in parallel, each task on its own file, while
 * naming stays on the calling thread because it changes the used names and the attempted count.
 * Results are added up in export order after each batch.
 */
#include "export/SampleExport.h"

#include "analysis/Resampler.h"
#include "export/ExclusiveFileStream.h"

#include <cstring>
#include "export/ExportNaming.h"
#include "platform/AtomicFile.h"
#include "support/Parallel.h"

#include <algorithm>
#include <cmath>

namespace vorel::exporting
{
namespace
{
juce::String twoDigits (int n)
{
    return juce::String (n).paddedLeft ('0', 2);
}

// Slots are filtered with this before slotBuffer or the mix index their channels. In a cell of 6
// channels, start 4 with count 2 fits (4 + 2 <= 6), but start 5 with count 2 does not.
bool slotFitsCell (const ExportCellSource& cell, int slot) noexcept
{
    const auto start = cell.slotChannelStarts[(size_t) slot];
    const auto count = cell.slotChannelCounts[(size_t) slot];
    return start >= 0 && count >= 1 && start + count <= cell.audio.getNumChannels();
}

float peakDb (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() == 0)
        return -100.0f;
    return juce::Decibels::gainToDecibels (bufferPeak (buffer), -100.0f);
}

// Both the peak pass and the planning use this, so the mix gain is measured at the rate the file
// gets.
double targetRateFor (const SampleExportSettings& settings, const ExportCellSource& cell) noexcept
{
    return settings.sampleRate > 0.0 ? settings.sampleRate : cell.sampleRate;
}

juce::AudioBuffer<float> slotBuffer (const ExportCellSource& cell, int slot)
{
    const auto start = cell.slotChannelStarts[(size_t) slot];
    const auto count = cell.slotChannelCounts[(size_t) slot];
    const auto length = audibleLength (cell, slot);

    juce::AudioBuffer<float> out (count, length);
    // A new buffer's samples are undefined until set. Clearing also sets the flag that lets
    // bufferPeak skip its scan.
    if (cell.audio.hasBeenCleared())
    {
        out.clear();
        return out;
    }
    for (int c = 0; c < count; ++c)
        out.copyFrom (c, 0, cell.audio, start + c, 0, length);
    return out;
}

// Folder names of the ten slots: sanitised, defaulted and unique ignoring case.
std::array<juce::String, kNumSlots> slotFolderNames (const std::array<SlotSettings, kNumSlots>& slots)
{
    std::array<juce::String, kNumSlots> names;
    juce::StringArray taken;
    for (int j = 0; j < kNumSlots; ++j)
    {
        auto name = sanitiseFileName (slots[(size_t) j].name);
        if (name.isEmpty())
            name = defaultSlotName (j);

        // The plain name is tried first, then numbers from 2, and each candidate is checked again.
        // Slots named "Top", "top" and "TOP" become "Top", "top_02" and "TOP_03", so they stay
        // apart on file systems that ignore case.
        auto candidate = name;
        for (int n = 2; taken.contains (candidate, true); ++n)
            candidate = name + "_" + twoDigits (n);

        taken.add (candidate);
        names[(size_t) j] = candidate;
    }
    return names;
}
} // namespace

float bufferPeak (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* p = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (p[i]));
    }
    return peak;
}

float sharedHeadroomGain (float peak) noexcept
{
    // The threshold is -0.1 / 20 = -0.005 as a power of ten, about 0.9886. A peak of 2.0 gives a
    // gain of about 0.494, a peak of 0.9 gives 1.
    const float threshold = std::pow (10.0f, -0.005f);
    return peak > threshold ? threshold / peak : 1.0f;
}

int audibleLength (const ExportCellSource& cell, int slot) noexcept
{
    const auto length = cell.audio.getNumSamples();
    const auto end = cell.slotAppliedEndSamples[(size_t) slot];
    // An end outside 1 to the cell's length means the whole length. With 48000 samples, an end of
    // 12000 gives 12000, while 0 or 50000 gives 48000.
    return end >= 1 && end <= length ? end : length;
}

namespace
{
// Channels and length of a cell's mix: the widest and the longest of the slots that take part.
std::pair<int, int> mixShape (const ExportCellSource& cell) noexcept
{
    int outChannels = 0, outLength = 0;
    for (int s = 0; s < kNumSlots; ++s)
    {
        if (! cell.mixIncluded[(size_t) s] || ! slotFitsCell (cell, s))
            continue;
        // Width and length are found separately and may come from different slots. A mono slot of
        // 48000 samples and a stereo slot of 12000 make a stereo mix of 48000. Wider slots still
        // count as stereo.
        outChannels = std::max (outChannels, cell.slotChannelCounts[(size_t) s] < 2 ? 1 : 2);
        outLength = std::max (outLength, audibleLength (cell, s));
    }
    return { outChannels, outLength };
}

// Lets the planning step decide on a mix file without rendering the mix.
bool mixHasSamples (const ExportCellSource& cell) noexcept
{
    const auto [channels, length] = mixShape (cell);
    return channels > 0 && length > 0;
}
} // namespace

juce::AudioBuffer<float> renderMixBuffer (const ExportCellSource& cell)
{
    const auto [outChannels, outLength] = mixShape (cell);
    // With no slot taking part the result has no channels and no samples, which the callers test
    // through the sample count.
    if (outChannels == 0)
        return {};

    juce::AudioBuffer<float> out (outChannels, outLength);
    out.clear();
    if (cell.audio.hasBeenCleared())
        return out;

    for (int s = 0; s < kNumSlots; ++s)
    {
        if (! cell.mixIncluded[(size_t) s] || ! slotFitsCell (cell, s))
            continue;
        const auto start = cell.slotChannelStarts[(size_t) s];
        const auto count = cell.slotChannelCounts[(size_t) s];
        const auto length = audibleLength (cell, s);
        const auto gain = cell.mixGains[(size_t) s];

        for (int k = 0; k < outChannels; ++k)
        {
            // A mono slot feeds its one channel to both sides. A slot with start 2 and count 2
            // feeds channel 2 to the left and 3 to the right. As k stays below 2, a third channel
            // is not mixed in.
            const auto source = count == 1 ? start : start + std::min (k, count - 1);
            // Only the first length samples are added to, so a shorter slot leaves the rest of the
            // mix to the others. Sums may pass full scale here; the shared gain is applied later.
            out.addFrom (k, 0, cell.audio, source, 0, length, gain);
        }
    }
    return out;
}

bool writeAudioFile (AudioWriterContext& context, const juce::File& target, const juce::AudioBuffer<float>& buffer,
                     double sampleRate)
{
    // Both variables are declared before the stream, which holds their addresses and may still
    // write to them while it closes.
    bool closeFailed = false;
    int error = 0;
    const auto noteCause = [&context, &error]
    {
        if (context.firstFailureCause.isEmpty() && error != 0)
            context.firstFailureCause = juce::String::fromUTF8 (std::strerror (error));
    };
    auto stream = std::make_unique<ExclusiveFileStream> (target, 32768);
    if (! stream->openedOk())
    {
        // The target is not deleted on this path: an exclusive open also fails when a file is
        // already there, and that file is not ours.
        error = stream->errorNumber();
        noteCause();
        return false;
    }
    stream->reportFailureTo (&closeFailed);
    stream->reportErrorTo (&error);

    juce::AudioFormat& format = context.aiff ? static_cast<juce::AudioFormat&> (context.aiffFormat)
                                             : static_cast<juce::AudioFormat&> (context.wavFormat);
    // The writer takes over the stream only when it is created. If the format refuses the rate,
    // channels or bit depth, the unique_ptr still owns the stream and closes it below.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), context.bitsPerSample,
                                {}, 0));
    bool ok = writer != nullptr;
    if (ok)
    {
        stream.release();  // the writer owns it now

        if (buffer.getNumSamples() > 0)
        {
            juce::AudioBuffer<float> silent;
            const float* const* channels = buffer.getArrayOfReadPointers();
            // A buffer flagged as cleared is written from a zeroed one of the same shape, so the
            // file still gets its full length.
            if (buffer.hasBeenCleared())
            {
                silent.setSize (buffer.getNumChannels(), buffer.getNumSamples());
                silent.clear();
                channels = silent.getArrayOfReadPointers();
            }
            ok = writer->writeFromFloatArrays (channels, buffer.getNumChannels(), buffer.getNumSamples());
        }
        writer.reset();  // finishes the header and closes the file
    }
    stream.reset();
    // closeFailed is read only after both resets, because a failure while the last data is flushed
    // shows up no earlier than the close.
    ok = ok && ! closeFailed;

    // The file was created by this call, so an incomplete one is removed rather than left half written.
    if (! ok)
    {
        noteCause();
        target.deleteFile();
    }
    return ok;
}

juce::File makeUniqueExportPath (ExportNamingState& state, const juce::File& folder, const juce::String& key,
                                 const juce::String& baseName)
{
    auto fileName = baseName + state.extension;
    auto keyPath = key + "/" + fileName;
    auto file = platform::childFile (folder, fileName);

    // Both tests are needed. A whole batch is named before it is written, so names just given are
    // not on disk yet, and files from earlier exports are not in usedKeys. A taken "Snare.wav"
    // leads to "Snare_02.wav", then "Snare_03.wav". The key keeps equal names in different slot
    // folders apart.
    for (int n = 2; state.usedKeys.contains (keyPath, true) || platform::pathExists (file); ++n)
    {
        fileName = baseName + "_" + twoDigits (n) + state.extension;
        keyPath = key + "/" + fileName;
        file = platform::childFile (folder, fileName);
    }

    state.usedKeys.add (keyPath);
    return file;
}

namespace
{
// One file of the export, from its plan to its result. Files are planned, rendered, named and
// written cell by cell in export order; rendering and writing run on the compute threads, naming
// (which looks at what is on disk and at the names taken before) on the calling thread.
struct ExportFile
{
    // Points into the snapshot, which must outlive the batch.
    const ExportCellSource* cell = nullptr;
    int slot = -1;           // -1: the mix file
    int index = 0;           // the attempted count when this file was attempted
    double rate = 0.0;
    juce::AudioBuffer<float> buffer;
    float peakDb = -100.0f;
    juce::File target;       // empty: not written (folder or conversion failed)
    bool written = false;
    juce::String failureCause;
};

bool rateUnchanged (double from, double to) noexcept
{
    // A rate that is not finite or lies outside the resampler's limits never counts as unchanged,
    // so it goes to resampleBuffer instead of passing through. From 44100 to 44100.4 the buffer is
    // kept; to 44101 it is converted.
    const auto accepted = [] (double r) { return std::isfinite (r) && r >= resamplerMinimumRate && r <= resamplerMaximumRate; };
    return accepted (from) && accepted (to) && std::abs (from - to) < 0.5;
}

// The audio at the file's rate: the buffer itself when the rate stays (resampleBuffer would copy it).
juce::AudioBuffer<float> atRate (juce::AudioBuffer<float>&& buffer, double from, double to)
{
    if (rateUnchanged (from, to))
        return std::move (buffer);
    return resampleBuffer (buffer, from, to);
}

void renderExportFile (ExportFile& file, float mixGain)
{
    const auto& cell = *file.cell;
    if (file.slot >= 0)
    {
        file.buffer = atRate (slotBuffer (cell, file.slot), cell.sampleRate, file.rate);
    }
    else
    {
        file.buffer = atRate (renderMixBuffer (cell), cell.sampleRate, file.rate);
        // The gain follows the conversion because the peaks were measured on converted audio, and
        // resampling can raise a peak.
        if (file.buffer.getNumSamples() > 0)
            file.buffer.applyGain (mixGain);
    }
    // An empty buffer keeps the default of -100 dB and is passed over in the naming step.
    if (file.buffer.getNumSamples() > 0)
        file.peakDb = peakDb (file.buffer);
}

// Cells rendered at once: enough work for every thread while the rendered audio stays small.
int cellsPerBatch()
{
    return std::max (4, 2 * support::computeThreads());
}
} // namespace

Reported writeSampleFiles (const ExportSnapshot& snapshot,
                           const juce::File& jobFolder,
                           const juce::String& name,
                           const SampleExportSettings& settings,
                           const juce::String& namingTemplate,
                           ExportSummary* summary,
                           const CancelCheck& isCancelled)
{
    const bool aiff = settings.format == 1;

    AudioWriterContext writer;
    writer.aiff = aiff;
    writer.bitsPerSample = (settings.bitsPerSample == 16 || settings.bitsPerSample == 32) ? settings.bitsPerSample : 24;
    // AIFF output is limited to 24 bits here, so a request for 32 falls back.
    if (aiff && writer.bitsPerSample == 32)
        writer.bitsPerSample = 24;

    ExportNamingState naming;
    naming.extension = aiff ? ".aiff" : ".wav";

    NamingContext context;
    context.layerCount = std::max (1, snapshot.velocityLayers);
    context.instrument = sanitiseFileName (name);
    if (context.instrument.isEmpty())
        context.instrument = "autosample";
    context.namingTemplate = namingTemplate.trim().isNotEmpty() ? namingTemplate
                                                                : juce::String ("{instrument}_{slot_name}_{velocity:02}_{rr:02}");
    context.mode = snapshot.fileImportMode ? "OFFLINE" : "LIVE";
    context.date = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");

    const auto folderNames = slotFolderNames (snapshot.slots);
    const auto& cells = snapshot.cells;

    // One gain for all mixes keeps the loudness steps between velocity layers and round robins; a
    // gain per cell would level them out.
    float mixGain = 1.0f;
    float mixReductionDb = 0.0f;
    if (settings.mixFiles)
    {
        // Each task writes only its own element, so no lock is needed. A cell without a mix keeps
        // 0 and cannot raise the maximum.
        std::vector<float> peaks (cells.size(), 0.0f);
        support::parallelFor ((int) cells.size(), [&] (int i)
        {
            const auto& cell = cells[(size_t) i];
            const auto mix = renderMixBuffer (cell);
            if (mix.getNumSamples() > 0)
                peaks[(size_t) i] = bufferPeak (resampleBuffer (mix, cell.sampleRate, targetRateFor (settings, cell)));
        });
        mixGain = sharedHeadroomGain (*std::max_element (peaks.begin(), peaks.end()));
        // A loudest peak of 1.2 gives a gain of about 0.824, reported as about -1.68 dB.
        mixReductionDb = mixGain < 1.0f ? juce::Decibels::gainToDecibels (mixGain, -100.0f) : 0.0f;
    }

    int attempted = 0, written = 0, slotWritten = 0, mixWritten = 0;

    // The files and their audio live only for one pass of this loop, which bounds the memory a
    // large matrix needs.
    for (size_t batchStart = 0; batchStart < cells.size(); batchStart += (size_t) cellsPerBatch())
    {
        const auto batchEnd = std::min (cells.size(), batchStart + (size_t) cellsPerBatch());

        // Plan: the files of each cell in order, each counted as attempted.
        std::vector<ExportFile> files;
        std::vector<size_t> firstFileOfCell;
        for (auto c = batchStart; c < batchEnd; ++c)
        {
            const auto& cell = cells[c];
            firstFileOfCell.push_back (files.size());
            const auto rate = targetRateFor (settings, cell);
            const auto plan = [&files, &cell, rate] (int slot)
            {
                ExportFile file;
                file.cell = &cell;
                file.slot = slot;
                file.rate = rate;
                files.push_back (std::move (file));
            };
            // Slot files come before the mix of the same cell; this order also decides the index
            // numbers in the names.
            if (settings.slotFiles)
                for (int j = 0; j < kNumSlots; ++j)
                    if (snapshot.slots[(size_t) j].enabled && slotFitsCell (cell, j))
                        plan (j);
            if (settings.mixFiles && mixHasSamples (cell))
                plan (-1);
        }
        // The extra last entry lets each cell's files be read as a range. Cells with 3, 0 and 2
        // files give 0, 3, 3, 5.
        firstFileOfCell.push_back (files.size());

        support::parallelFor ((int) files.size(), [&] (int i) { renderExportFile (files[(size_t) i], mixGain); });

        // Names, cell by cell as the files would be written one after the other. A cancel keeps the
        // cells before it: their files are still written.
        bool cancelled = false;
        auto namedEnd = batchEnd;
        for (auto c = batchStart; c < batchEnd; ++c)
        {
            // Asked once per cell, so a cell's files are named together or not at all.
            if (isCancelled && isCancelled())
            {
                cancelled = true;
                namedEnd = c;
                break;
            }
            const auto& cell = cells[c];
            for (auto f = firstFileOfCell[c - batchStart]; f < firstFileOfCell[c - batchStart + 1]; ++f)
            {
                auto& file = files[f];
                // Counted before the checks below, so a file that is skipped still uses up its
                // number and makes the export a failure.
                file.index = ++attempted;
                const bool mix = file.slot < 0;
                const auto folder = mix ? (settings.mixInJobFolder ? jobFolder : jobFolder.getChildFile ("MIX"))
                                        : platform::childFile (jobFolder, folderNames[(size_t) file.slot]);
                // A slot file's folder is made before its audio is converted, a mix file's after.
                if (! mix && ! folder.createDirectory())
                    continue;
                if (file.buffer.getNumSamples() == 0)
                    continue; // the rate conversion was refused: nothing to write
                if (mix && ! folder.createDirectory())
                    continue;

                const auto channelFormat = file.buffer.getNumChannels() > 1 ? "STEREO" : "MONO";
                const auto baseName = mix ? expandNamingTokens (context, cell.velocityLayer, cell.roundRobin, "MIX", "MIX", false,
                                                                channelFormat, file.peakDb, file.index, file.rate)
                                          : expandNamingTokens (context, cell.velocityLayer, cell.roundRobin,
                                                                folderNames[(size_t) file.slot], "SL" + juce::String (file.slot + 1),
                                                                file.slot == snapshot.leadSlot, channelFormat, file.peakDb, file.index,
                                                                file.rate);
                file.target = makeUniqueExportPath (naming, folder, mix ? juce::String ("MIX") : folderNames[(size_t) file.slot], baseName);
            }
        }

        // The entry at namedEnd is the number of files in the named cells. With starts 0, 3, 3, 5
        // and a cancel before the third cell, the first 3 files are written.
        support::parallelFor ((int) firstFileOfCell[namedEnd - batchStart], [&] (int i)
        {
            auto& file = files[(size_t) i];
            if (file.target == juce::File())
                return;
            // Each task has its own format objects and failure cause, so the threads share no
            // writer state.
            AudioWriterContext own;
            own.aiff = writer.aiff;
            own.bitsPerSample = writer.bitsPerSample;
            file.written = writeAudioFile (own, file.target, file.buffer, file.rate);
            file.failureCause = own.firstFailureCause;
            file.buffer = {}; // its memory goes back as soon as it is on disk
        });

        // Files already written stay in place, and the summary is left as the caller passed it.
        if (cancelled)
        {
            return failure ("Export cancelled.");
        }

        // Counting after the parallel loop lets plain integers do and keeps the order of failure
        // causes fixed.
        for (const auto& file : files)
        {
            if (file.written)
            {
                ++written;
                ++(file.slot < 0 ? mixWritten : slotWritten);
            }
            else if (writer.firstFailureCause.isEmpty())
            {
                writer.firstFailureCause = file.failureCause; // the first in export order that gave one
            }
        }
    }

    if (summary != nullptr)
    {
        summary->written = written;
        summary->attempted = attempted;
        summary->cellsRendered = (int) snapshot.cells.size();
        summary->slotFilesWritten = slotWritten;
        summary->mixFilesWritten = mixWritten;
        summary->mixGainReductionDb = mixReductionDb;
        summary->failureCause = writer.firstFailureCause;
    }

    const auto text = attempted == 0 ? juce::String ("No active slots to export")
                                     : "Exported " + juce::String (written) + " / " + juce::String (attempted) + " "
                                           + (aiff ? "AIFF" : "WAV") + " files";
    // Success needs at least one file and no gaps: 7 of 8 returns the same kind of text, but as a
    // failure.
    return attempted > 0 && written == attempted ? reported (text) : failure (text);
}
} // namespace vorel::exporting
