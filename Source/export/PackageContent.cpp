/*
 * Renders the cells of a snapshot into one DKI or DKM package file. writePackageFile is the entry
 * and turns exceptions into a failure report, so the code below it refuses by throwing.
 * buildPackage checks the input, renders the cells once to learn their lengths, channel count and
 * peak, and then gives the writer a callback that renders them again as audio is requested. Both
 * passes use the same PackageLayout, because the frame counts written into the description must
 * match the audio delivered later. The default writer loads the wrapping key just for the write.
 */
#include "export/PackageContent.h"
#include "platform/AtomicFile.h"

#include "analysis/Resampler.h"
#include "export/ExportNaming.h"
#include "export/PackageKey.h"

#include <sodium.h>

#include <cmath>
#include <stdexcept>

namespace vorel::exporting
{
namespace
{
// Limit for the rendered audio at 4 bytes a sample, applied first to an estimate and then to the
// measured length.
constexpr std::uint64_t oneGiB = 1073741824ull;

[[noreturn]] void refuse (const char* message)
{
    throw std::runtime_error (message);
}

// Tells renderPackageCell how to lay out a cell. microphoneChannels is the sum of the channel
// counts of microphoneSlots, and the order of the slots matches the order of the microphones in
// the description.
struct PackageLayout
{
    bool multiMic = false;
    double rate = 48000.0;
    int microphoneChannels = 0;
    std::vector<int> microphoneSlots;
};

juce::AudioBuffer<float> renderPackageCell (const PackageLayout& layout, const ExportCellSource& cell)
{
    // DKI stores the mix of the cell; the code below keeps the microphones apart for DKM.
    if (! layout.multiMic)
        return resampleBuffer (renderMixBuffer (cell), cell.sampleRate, layout.rate);

    juce::AudioBuffer<float> out (layout.microphoneChannels, cell.audio.getNumSamples());
    // Slots may be shorter than the buffer, so what is not copied over must already be silence.
    out.clear();

    int next = 0;
    // Slots are placed one after another: a stereo and then a mono microphone take channels 0 to 1
    // and channel 2.
    for (const auto slot : layout.microphoneSlots)
    {
        const auto start = cell.slotChannelStarts[(size_t) slot];
        const auto count = cell.slotChannelCounts[(size_t) slot];
        // A slot that points outside the source buffer would make copyFrom read beyond its
        // channels.
        if (start < 0 || start + count > cell.audio.getNumChannels())
            refuse ("Invalid DKM source channels.");

        const auto length = audibleLength (cell, slot);
        for (int c = 0; c < count && next + c < out.getNumChannels(); ++c)
            if (! cell.audio.hasBeenCleared())
                out.copyFrom (next + c, 0, cell.audio, start + c, 0, length);
        next += count;
    }
    return resampleBuffer (out, cell.sampleRate, layout.rate);
}

bool isSupportedSourceRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= 8000.0 && rate <= 768000.0;
}

void checkCancelled (const CancelCheck& isCancelled)
{
    // An empty callback means the job cannot be cancelled.
    if (isCancelled && isCancelled())
        refuse ("DKI export cancelled.");
}

// Returns the text that reports the written file.
juce::String buildPackage (const ExportSnapshot& snapshot,
                           const juce::File& jobFolder,
                           const juce::String& name,
                           const SampleExportSettings& settings,
                           ExportSummary* summary,
                           const CancelCheck& isCancelled,
                           const PackageWriter& writer)
{
    checkCancelled (isCancelled);

    // The key is checked before anything is rendered.
    {
        // This copy of the key only proves that it can be loaded; the writer loads its own later.
        // It is wiped on the normal path and before the exception goes on, so the key bytes do not
        // stay in memory during the long render.
        talver::dki::WrappingKey key {};
        try
        {
            loadPackageWrappingKey (packageKeyId, key);
        }
        catch (...)
        {
            sodium_memzero (key.data(), key.size());
            throw;
        }
        sodium_memzero (key.data(), key.size());
    }

    const int layers = snapshot.velocityLayers, rrs = snapshot.roundRobins;
    // Four layers with two round robins need exactly 8 cells.
    if ((int) snapshot.cells.size() != layers * rrs)
        refuse ("DKI requires a complete VV x RR matrix.");

    // A name that loses all its characters in sanitising still needs a file name, hence the
    // fallback.
    auto packageName = sanitiseFileName (name);
    if (packageName.isEmpty())
        packageName = "articulation";

    talver::dki::InstrumentDescription d;
    d.identityA = talver::dki::randomBytes();
    d.identityB = talver::dki::randomBytes();
    d.text1 = d.text2 = packageName.toStdString();

    PackageLayout layout;
    layout.multiMic = settings.format == 3;
    // A setting of zero or less means keeping the source rate. The first cell supplies it, and the
    // measuring pass below refuses cells that differ.
    layout.rate = settings.sampleRate > 0.0 ? settings.sampleRate : snapshot.cells.front().sampleRate;
    const auto rate = layout.rate;
    // The description stores the rate as an integer, so a fractional rate such as 44100.5 is
    // refused instead of being cut.
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0 || rate != std::floor (rate))
        refuse ("Choose a supported export sample rate.");
    d.sampleRate = (std::uint32_t) rate;
    d.velocityLayers = (std::uint8_t) layers;
    d.roundRobins = (std::uint8_t) rrs;

    if (layout.multiMic)
    {
        for (int s = 0; s < kNumSlots; ++s)
        {
            const auto& slot = snapshot.slots[(size_t) s];
            if (! slot.enabled)
                continue;

            // An enabled slot without audio in any cell is left out. As soon as one cell has audio
            // for it, all cells must have it with the same channel count, because the description
            // holds one channel count for each microphone.
            bool anyAudio = false;
            for (const auto& cell : snapshot.cells)
                anyAudio = anyAudio || cell.slotChannelCounts[(size_t) s] >= 1;
            if (! anyAudio)
                continue;

            const int channels = snapshot.cells.front().slotChannelCounts[(size_t) s];
            if (channels < 1)
                refuse ("DKM requires every enabled microphone in every cell.");
            if (channels > 2)
                refuse ("DKM microphones must be mono or stereo.");
            for (const auto& cell : snapshot.cells)
                if (cell.slotChannelCounts[(size_t) s] != channels)
                    refuse ("DKM requires identical microphone layouts in every cell.");

            talver::dki::Microphone mic;
            mic.name = slot.name.isNotEmpty() ? slot.name.toStdString() : "Mic " + std::to_string (s + 1);
            mic.channels = (std::uint8_t) channels;
            if (! settings.discardDkmMicSettings)
            {
                // The gain is stored in thousandths: -6.5 dB becomes -6500. With
                // discardDkmMicSettings the microphone keeps the defaults of its struct.
                mic.gain = (std::int32_t) std::lround (slot.outputGainDb * 1000.0);
                mic.polarityInverted = slot.polarityInverted;
                mic.muted = slot.muted;
            }
            d.microphones.push_back (mic);
            layout.microphoneSlots.push_back (s);
            layout.microphoneChannels += channels;
        }
        if (d.microphones.empty())
            refuse ("DKM requires at least one enabled microphone.");
    }

    d.velocityZones.clear();
    // Upper ends of equal velocity zones, with layers / 2 added to round to the nearest value.
    // Four layers give 32, 64, 95 and 127; the last one is always 127.
    for (int i = 1; i <= layers; ++i)
        d.velocityZones.push_back ((std::uint8_t) ((layers / 2 + i * 127) / layers));

    std::uint64_t estimatedFrames = 0;
    for (const auto& cell : snapshot.cells)
    {
        // Must come before the division below, which needs a finite rate above zero.
        if (! isSupportedSourceRate (cell.sampleRate))
            refuse ("Unsupported source sample rate.");
        estimatedFrames += (std::uint64_t) std::max (1.0, std::round (cell.audio.getNumSamples() * rate / cell.sampleRate));
    }
    // The channel count of a mix is not known before rendering, so the estimate assumes stereo.
    // This refuses oversized jobs before any rendering time is spent; the exact check follows the
    // measuring pass.
    const auto estimateChannels = (std::uint64_t) (layout.multiMic ? layout.microphoneChannels : 2);
    if (estimatedFrames * estimateChannels * 4 > oneGiB)
        refuse ("DKI exceeds the supported rendered memory limit.");

    int channels = 1;
    float peak = 0.0f;
    std::uint64_t totalFrames = 0;
    const auto firstRate = snapshot.cells.front().sampleRate;

    // First pass: each cell is rendered, measured and dropped, so memory holds one rendered cell
    // at a time.
    for (const auto& cell : snapshot.cells)
    {
        checkCancelled (isCancelled);
        if (settings.sampleRate <= 0.0 && cell.sampleRate != firstRate)
            refuse ("Sources have different rates. Choose one DKI export sample rate.");

        const auto rendered = renderPackageCell (layout, cell);
        if (rendered.getNumSamples() == 0 || rendered.getNumChannels() == 0)
            refuse ("Every DKI cell needs an audible slot selected for MIX.");

        // The package gets the channel count of its widest cell; narrower cells are filled up in
        // the source callback.
        channels = std::max (channels, rendered.getNumChannels());
        // A buffer marked as cleared holds only zeros, so there is nothing to scan.
        if (! rendered.hasBeenCleared())
            for (int c = 0; c < rendered.getNumChannels(); ++c)
            {
                const auto* p = rendered.getReadPointer (c);
                for (int i = 0; i < rendered.getNumSamples(); ++i)
                    if (! std::isfinite (p[i]))
                        refuse ("MIX contains non-finite audio.");
            }
        peak = std::max (peak, bufferPeak (rendered));

        // Cells enter the description in snapshot order, which lets the source callback use the
        // cell index directly on snapshot.cells.
        d.cells.push_back ({ (std::uint8_t) cell.velocityLayer, (std::uint8_t) cell.roundRobin,
                             (std::uint64_t) rendered.getNumSamples(), 0 });
        totalFrames += (std::uint64_t) rendered.getNumSamples();
    }

    if (totalFrames * (std::uint64_t) channels * 4 > oneGiB)
        refuse ("DKI exceeds the supported decoded memory limit.");

    d.channels = (std::uint8_t) channels;
    // One gain from the highest peak of all cells, so that the level differences between layers
    // and microphones survive.
    const float gain = sharedHeadroomGain (peak);

    if (layout.multiMic && gain < 1.0f)
    {
        // Records the reduction in millionths of a dB: a gain of 0.5 is 6.0206 dB and gives
        // 6020600. The clamp at 96 dB keeps the conversion to an integer in range, and a gain
        // below that limit is refused right after.
        const auto reduction = std::round (-20.0 * std::log10 ((double) gain) * 1000000.0);
        d.pcmGain = (std::uint32_t) juce::jlimit (0.0, 96000000.0, reduction);
        if (gain < std::pow (10.0f, -4.8f))
            refuse ("DKM source exceeds supported PCM headroom.");
    }

    // A free name as juce::File::getNonexistentChildFile gives it, joined as text (a name may start with "~").
    const juce::String extension (layout.multiMic ? ".dkm" : ".dki");
    auto target = platform::childFile (jobFolder, packageName + extension);
    // Numbers start at 2. "Kick" becomes "Kick2", while "Kick1" becomes "Kick1_2" so that the
    // number does not run into the existing digit.
    for (int number = 2; platform::pathExists (target); ++number)
        target = platform::childFile (jobFolder, packageName + (juce::CharacterFunctions::isDigit (packageName.getLastCharacter()) ? "_" : "")
                                                     + juce::String (number) + extension);

    // Cells are rendered again while writing; only the current one is held.
    std::uint64_t cachedCell = std::numeric_limits<std::uint64_t>::max();
    // Lives outside the callback so that several requests for the same cell share one render. The
    // starting index matches no cell, which makes the first request render.
    juce::AudioBuffer<float> cache;
    const auto descriptionChannels = (int) d.channels;

    // The writer pulls audio through this: it writes count frames from frame first of one cell,
    // interleaved, so out needs room for count times the channel count. Exceptions thrown here
    // pass through the writer to writePackageFile.
    talver::dki::AudioSource source = [&] (std::uint64_t cellIndex, std::uint64_t first, std::uint32_t count,
                                           std::int32_t* out)
    {
        checkCancelled (isCancelled);
        if (cellIndex != cachedCell)
        {
            cache = renderPackageCell (layout, snapshot.cells.at ((size_t) cellIndex));
            // Applied once per render, together with the caching; doing it per request would lower
            // the level again each time.
            cache.applyGain (gain);
            cachedCell = cellIndex;
        }
        const int bufferChannels = cache.getNumChannels();
        std::array<const float*, 256> channelData {};
        // A cell with fewer channels repeats its last one, so a mono cell in a stereo package
        // sounds on both sides. The array of 256 covers any count that fits the 8-bit channel
        // field.
        for (int j = 0; j < descriptionChannels; ++j)
            channelData[(size_t) j] = cache.getReadPointer (std::min (j, bufferChannels - 1));
        if (first + count > (std::uint64_t) cache.getNumSamples())
            refuse ("Invalid DKM source channels.");
        for (std::uint32_t i = 0; i < count; ++i)
            for (int j = 0; j < descriptionChannels; ++j)
                *out++ = floatToPcm24 (channelData[(size_t) j][first + i]);
    };

    writer (target, d, source, {}, isCancelled);

    // Reached only when the writer has returned without throwing.
    if (summary != nullptr)
    {
        summary->written = 1;
        summary->attempted = 1;
        summary->cellsRendered = (int) snapshot.cells.size();
        summary->slotFilesWritten = 0;
        summary->mixFilesWritten = 1;
        summary->mixGainReductionDb = gain < 1.0f ? juce::Decibels::gainToDecibels (gain, -100.0f) : 0.0f;
    }

    return "Exported " + target.getFileName() + " (" + juce::String (layers) + " VV x " + juce::String (rrs) + " RR)";
}
} // namespace

std::int32_t floatToPcm24 (float sample) noexcept
{
    // Works in double because a float cannot hold 2147483647 exactly. 0.5 scales to 1073741823.5,
    // rounds to 1073741824 and shifts to 4194304; the clipped ends give -8388608 and 8388607. The
    // sample must not be NaN, which buildPackage refuses in its measuring pass.
    const double x = sample;
    std::int32_t v;
    if (x <= -1.0)
        v = std::numeric_limits<std::int32_t>::min();
    else if (x >= 1.0)
        v = std::numeric_limits<std::int32_t>::max();
    else
        v = juce::roundToInt (x * 2147483647.0);
    return v >> 8;
}

void writeInstrumentPackage (const juce::File& target,
                             const talver::dki::InstrumentDescription& description,
                             const talver::dki::AudioSource& source,
                             const talver::dki::Limits& limits,
                             const CancelCheck& isCancelled)
{
    // The destructor wipes the key on a normal return and also when loading or writing throws, for
    // example after a cancel.
    struct KeyHolder
    {
        talver::dki::WrappingKey key {};
        ~KeyHolder() { sodium_memzero (key.data(), key.size()); }
    } holder;

    loadPackageWrappingKey (packageKeyId, holder.key);
    talver::dki::writeInstrumentFile (target.getFullPathName().toStdString(), description, source, packageKeyId,
                                      holder.key, limits, isCancelled);
}

Reported writePackageFile (const ExportSnapshot& snapshot,
                           const juce::File& jobFolder,
                           const juce::String& name,
                           const SampleExportSettings& settings,
                           ExportSummary* summary,
                           const CancelCheck& isCancelled,
                           const PackageWriter& writer)
{
    try
    {
        return reported (buildPackage (snapshot, jobFolder, name, settings, summary, isCancelled, writer));
    }
    catch (const std::exception& e)
    {
        // Clears the counts so that a caller does not read numbers from a job that failed.
        if (summary != nullptr)
            *summary = ExportSummary {};
        return failure (e.what());
    }
}
} // namespace vorel::exporting
