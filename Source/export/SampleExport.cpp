#include "export/SampleExport.h"

#include "analysis/Resampler.h"
#include "export/ExclusiveFileStream.h"

#include <cstring>
#include "export/ExportNaming.h"
#include "platform/AtomicFile.h"

#include <cmath>

namespace vorel::exporting
{
namespace
{
juce::String twoDigits (int n)
{
    return juce::String (n).paddedLeft ('0', 2);
}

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
    const float threshold = std::pow (10.0f, -0.005f);
    return peak > threshold ? threshold / peak : 1.0f;
}

int audibleLength (const ExportCellSource& cell, int slot) noexcept
{
    const auto length = cell.audio.getNumSamples();
    const auto end = cell.slotAppliedEndSamples[(size_t) slot];
    return end >= 1 && end <= length ? end : length;
}

juce::AudioBuffer<float> renderMixBuffer (const ExportCellSource& cell)
{
    int outChannels = 0, outLength = 0;
    for (int s = 0; s < kNumSlots; ++s)
    {
        if (! cell.mixIncluded[(size_t) s] || ! slotFitsCell (cell, s))
            continue;
        outChannels = std::max (outChannels, cell.slotChannelCounts[(size_t) s] < 2 ? 1 : 2);
        outLength = std::max (outLength, audibleLength (cell, s));
    }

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
            const auto source = count == 1 ? start : start + std::min (k, count - 1);
            out.addFrom (k, 0, cell.audio, source, 0, length, gain);
        }
    }
    return out;
}

bool writeAudioFile (AudioWriterContext& context, const juce::File& target, const juce::AudioBuffer<float>& buffer,
                     double sampleRate)
{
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
        error = stream->errorNumber();
        noteCause();
        return false;
    }
    stream->reportFailureTo (&closeFailed);
    stream->reportErrorTo (&error);

    juce::AudioFormat& format = context.aiff ? static_cast<juce::AudioFormat&> (context.aiffFormat)
                                             : static_cast<juce::AudioFormat&> (context.wavFormat);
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

    for (int n = 2; state.usedKeys.contains (keyPath, true) || platform::pathExists (file); ++n)
    {
        fileName = baseName + "_" + twoDigits (n) + state.extension;
        keyPath = key + "/" + fileName;
        file = platform::childFile (folder, fileName);
    }

    state.usedKeys.add (keyPath);
    return file;
}

bool writeSampleFiles (const ExportSnapshot& snapshot,
                       const juce::File& jobFolder,
                       const juce::String& name,
                       const SampleExportSettings& settings,
                       const juce::String& namingTemplate,
                       juce::String& message,
                       ExportSummary* summary,
                       const CancelCheck& isCancelled)
{
    const bool aiff = settings.format == 1;

    AudioWriterContext writer;
    writer.aiff = aiff;
    writer.bitsPerSample = (settings.bitsPerSample == 16 || settings.bitsPerSample == 32) ? settings.bitsPerSample : 24;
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

    float mixGain = 1.0f;
    float mixReductionDb = 0.0f;
    if (settings.mixFiles)
    {
        float peak = 0.0f;
        for (const auto& cell : snapshot.cells)
        {
            const auto mix = renderMixBuffer (cell);
            if (mix.getNumSamples() == 0)
                continue;
            peak = std::max (peak, bufferPeak (resampleBuffer (mix, cell.sampleRate, targetRateFor (settings, cell))));
        }
        mixGain = sharedHeadroomGain (peak);
        mixReductionDb = mixGain < 1.0f ? juce::Decibels::gainToDecibels (mixGain, -100.0f) : 0.0f;
    }

    int attempted = 0, written = 0, slotWritten = 0, mixWritten = 0;

    for (const auto& cell : snapshot.cells)
    {
        if (isCancelled && isCancelled())
        {
            message = "Export cancelled.";
            return false;
        }

        const auto rate = targetRateFor (settings, cell);

        if (settings.slotFiles)
        {
            for (int j = 0; j < kNumSlots; ++j)
            {
                if (! snapshot.slots[(size_t) j].enabled || ! slotFitsCell (cell, j))
                    continue;

                const int index = ++attempted;
                const auto folder = platform::childFile (jobFolder, folderNames[(size_t) j]);
                if (! folder.createDirectory())
                    continue;

                const auto buffer = resampleBuffer (slotBuffer (cell, j), cell.sampleRate, rate);
                if (buffer.getNumSamples() == 0)
                    continue;  // the rate conversion was refused: nothing to write

                const auto baseName = expandNamingTokens (context, cell.velocityLayer, cell.roundRobin,
                                                          folderNames[(size_t) j], "SL" + juce::String (j + 1),
                                                          j == snapshot.leadSlot,
                                                          buffer.getNumChannels() > 1 ? "STEREO" : "MONO",
                                                          peakDb (buffer), index, rate);
                const auto file = makeUniqueExportPath (naming, folder, folderNames[(size_t) j], baseName);
                if (writeAudioFile (writer, file, buffer, rate))
                {
                    ++written;
                    ++slotWritten;
                }
            }
        }

        if (settings.mixFiles)
        {
            const auto mix = renderMixBuffer (cell);
            if (mix.getNumSamples() == 0)
                continue;

            const int index = ++attempted;
            auto buffer = resampleBuffer (mix, cell.sampleRate, rate);
            if (buffer.getNumSamples() == 0)
                continue;
            buffer.applyGain (mixGain);

            const auto folder = settings.mixInJobFolder ? jobFolder : jobFolder.getChildFile ("MIX");
            if (! folder.createDirectory())
                continue;

            const auto baseName = expandNamingTokens (context, cell.velocityLayer, cell.roundRobin, "MIX", "MIX", false,
                                                      buffer.getNumChannels() > 1 ? "STEREO" : "MONO", peakDb (buffer),
                                                      index, rate);
            const auto file = makeUniqueExportPath (naming, folder, "MIX", baseName);
            if (writeAudioFile (writer, file, buffer, rate))
            {
                ++written;
                ++mixWritten;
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

    message = attempted == 0 ? juce::String ("No active slots to export")
                             : "Exported " + juce::String (written) + " / " + juce::String (attempted) + " "
                                   + (aiff ? "AIFF" : "WAV") + " files";
    return attempted > 0 && written == attempted;
}
} // namespace vorel::exporting
