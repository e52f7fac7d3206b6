// Preview playback: cells and imported hits prepared on the message thread, mixed on the audio thread.
#include "session/Session.h"

#include "analysis/Resampler.h"
#include "analysis/StemAnalysis.h"
#include "analysis/StemFile.h"
#include "platform/M4aAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// A cell's audio and the slot layout needed to mix it, copied from a matrix snapshot.
struct CellPreviewSource
{
    // An own copy of the audio, so that gain can be applied to it without altering the stored
    // cell.
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    float dynamicsGainDb = 0.0f;
    // First channel of each slot within the audio, paired with its channel count below. A count of
    // 0 means that the slot has nothing in this cell.
    std::array<juce::int32, kNumSlots> starts {};
    std::array<juce::int32, kNumSlots> counts {};
};
} // namespace

//==============================================================================
float vorel::Session::previewGainDbForCell (int column, int row, float storedGainDb) const
{
    // With the dynamics tab's PREVIEW on, a cell plays the gain of the pending dynamics settings.
    if (! dynamicsPreview.load())
        return storedGainDb;
    const auto evaluation = getDynamicsEvaluation();
    // The pending gains are used only from a finished evaluation that is neither blocked nor
    // clipping; otherwise the preview keeps the stored gain.
    if (! evaluation.complete || evaluation.blocked || evaluation.clipping)
        return storedGainDb;
    return evaluation.gains[(size_t) matrixPosition (column, row)];
}

//==============================================================================
// Audio thread: the commands, applied at the start of a block.
bool vorel::Session::previewCell (int column, int row, int slot)
{
    const Operation operation (*this);
    CellPreviewSource source;
    {
        // Checks against the largest possible grid, not the current one; a position without a cell
        // is caught by the null test below.
        if (column < 0 || column >= kMaxColumns || row < 0 || row >= kMaxRows)
            return false;
        const auto view = matrixStore.snapshot();
        const auto* found = view->cellAtPosition (matrixPosition (column, row));
        if (found == nullptr)
            return false;
        const auto& cell = *found;
        source.audio.makeCopyOf (cell.audio.get());
        source.sampleRate = cell.sampleRate;
        source.dynamicsGainDb = cell.dynamicsGainDb;
        for (int s = 0; s < kNumSlots; ++s)
        {
            source.starts[(size_t) s] = cell.slotChannelStarts[(size_t) s];
            source.counts[(size_t) s] = cell.slotChannelCounts[(size_t) s];
        }
    }

    // The dynamics gain applies to the whole cell, before the separate slot gains are added in the
    // mix.
    const float gainDb = previewGainDbForCell (column, row, source.dynamicsGainDb);
    source.audio.applyGain (gainFromDb (gainDb));

    const int length = source.audio.getNumSamples();
    const int channels = source.audio.getNumChannels();
    if (length < 1 || channels < 1)
        return false;

    // Two buffers are built side by side: a stereo mix to be heard, and a mono level signal for
    // the meter of one slot.
    juce::AudioBuffer<float> mix (2, length);
    juce::AudioBuffer<float> level (1, length);
    mix.clear();
    level.clear();

    int meterSlot = juce::jlimit (0, kNumSlots - 1, (slot >= 0 && slot < kNumSlots) ? slot : selectedSlot.load());

    // Also rejects a slot whose first channel lies outside the audio, which would make the reads
    // below run past the buffer.
    auto hasChannels = [&] (int s) {
        const int first = source.starts[(size_t) s];
        return first >= 0 && source.counts[(size_t) s] > 0 && first < channels;
    };

    // A solo counts only if its slot is enabled and present in this cell. Otherwise, soloing a
    // slot that the cell lacks would silence the whole preview.
    bool anySolo = false;
    for (int s = 0; s < kNumSlots; ++s)
        if (source.counts[(size_t) s] > 0 && slotAudioState (s).enabled && slotAudioState (s).solo)
            anySolo = true;

    // Mute beats solo: a slot that is both muted and soloed stays silent.
    auto audible = [&] (int s) {
        const auto settings = slotAudioState (s);
        return hasChannels (s) && settings.enabled && ! settings.muted && (settings.solo || ! anySolo);
    };

    // If the chosen slot cannot be heard, the meter moves to the first one that can, so that it
    // follows something audible.
    if (! audible (meterSlot))
        for (int s = 0; s < kNumSlots; ++s)
            if (audible (s))
            {
                meterSlot = s;
                break;
            }

    if (hasChannels (meterSlot))
    {
        const int first = source.starts[(size_t) meterSlot];
        const float g = getSlotCaptureGain (meterSlot);
        if (source.counts[(size_t) meterSlot] == 1)
            level.addFrom (0, 0, source.audio, first, 0, length, g);
        else
        {
            // Half of each channel gives the average of the pair, so a stereo slot does not read
            // higher than a mono one of the same level.
            level.addFrom (0, 0, source.audio, first, 0, length, g * 0.5f);
            level.addFrom (0, 0, source.audio, juce::jmin (first + 1, channels - 1), 0, length, g * 0.5f);
        }
    }

    bool anyAudible = false;
    for (int s = 0; s < kNumSlots; ++s)
    {
        if (! audible (s))
            continue;
        anyAudible = true;
        const int first = source.starts[(size_t) s];
        const float g = getSlotCaptureGain (s);
        // A mono slot feeds both sides from one channel. For a stereo slot the limit keeps the
        // right channel inside the buffer.
        const int right = source.counts[(size_t) s] == 1 ? first : juce::jmin (first + 1, channels - 1);
        mix.addFrom (0, 0, source.audio, first, 0, length, g);
        mix.addFrom (1, 0, source.audio, right, 0, length, g);
    }

    // With nothing to hear, previews that are already running are stopped as well.
    if (! anyAudible)
    {
        stopAllPreviews();
        return false;
    }

    const double rate = engine.getPreviewSampleRate();
    // Both buffers are converted in one call, from the cell's rate to the preview rate, so that
    // sound and meter stay in step.
    if (! resampleBufferPair (mix, level, source.sampleRate, rate))
        return false;

    return engine.startPlayback (std::move (mix), std::move (level), meterSlot, rate, true);
}

// Plays one detected hit straight from the lead file, running it through renderProcessedSample so
// that it is heard with processing. Failed checks return before stopAllPreviews, so a running
// preview carries on when the audition cannot be prepared.
bool vorel::Session::auditionImportHit (const OfflineImportAnalysis& analysis, int hitIndex)
{
    const Operation operation (*this);
    if (hitIndex < 0 || hitIndex >= (int) analysis.hits.size())
        return false;
    if (analysis.leadFileIndex < 0 || analysis.leadFileIndex >= analysis.sourceFiles.size())
        return false;
    const auto file = analysis.sourceFiles[analysis.leadFileIndex];
    if (! file.existsAsFile())
        return false;

    juce::AudioFormatManager formats;
    vorel::platform::registerStemFormats (formats);
    auto opened = vorel::openStemReader (formats, file);
    if (opened.failed())
        return false;
    const auto reader = std::move (opened).value();
    // Written as a negated comparison so that a rate that is not a number is refused too.
    if (! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1)
        return false;

    const double fileRate = reader->sampleRate;
    const juce::int64 fileLength = reader->lengthInSamples;
    // Keeps the hit inside the file, even if the analysis holds a position beyond its end.
    const juce::int64 p = juce::jlimit ((juce::int64) 0, fileLength - 1, (juce::int64) analysis.hits[(size_t) hitIndex].sourceSample);

    // The window ends at the nearest later hit. All hits are searched, so they need not be sorted,
    // and another hit at the same sample does not cut the window to nothing.
    juce::int64 windowEnd = fileLength;
    for (size_t i = 0; i < analysis.hits.size(); ++i)
    {
        const auto other = (juce::int64) analysis.hits[i].sourceSample;
        if ((int) i != hitIndex && other > p && other < windowEnd)
            windowEnd = other;
    }

    // Takes 50 ms before the hit and up to 5 seconds after it. At 48000 Hz, a hit at 96000 gives
    // 93600 to 336000, or less if the next hit or the file's end comes first.
    const juce::int64 start = juce::jmax ((juce::int64) 0, p - juce::jmax ((juce::int64) 1, (juce::int64) std::lrint (0.05 * fileRate)));
    const juce::int64 stop = juce::jmin (p + juce::jmax ((juce::int64) 1, (juce::int64) std::lrint (5.0 * fileRate)), windowEnd);
    const juce::int64 count = juce::jmin (stop, fileLength) - start;
    // The buffer takes an int length, so a larger count must be refused before the cast.
    if (count < 1 || count > std::numeric_limits<int>::max())
        return false;

    const int channels = juce::jlimit (1, 2, (int) reader->numChannels);
    juce::AudioBuffer<float> raw (channels, (int) count);
    raw.clear();
    if (! readStemSamples (*reader, raw, channels, start, (int) count))
        return false;

    const auto routing = leadOnlyRouting (channels);

    std::array<float, kNumSlots> noiseGains;
    // A gain of 1.0e-4 equals -80 dB, the same floor that unlearned slots use. The lead file plays
    // through slot 0, which gets its measured floor, kept above zero.
    noiseGains.fill (1.0e-4f);
    noiseGains[0] = juce::jmax (analysis.leadNoiseFloorGain, 1.0e-6f);

    // Uses the applied settings, except while imported samples are being rebuilt, when the
    // requested ones are taken.
    const auto settings = getProcessingSettings (! stemImporter.rebuildingImportedSamples.load());
    float peak = 0.0f, rms = 0.0f;
    // The hit position is passed relative to the start of the window: in the 48000 Hz example
    // above it is 2400.
    auto processed = renderProcessedSample (raw, (int) count, (int) (p - start), routing, fileRate, peak, rms, settings,
                                            noiseGains.data(), nullptr, nullptr, nullptr, false, nullptr, nullptr, false, -1);
    if (processed.getNumSamples() < 1 || processed.getNumChannels() < 1)
        return false;

    float layerGain = 1.0f;
    const int column = analysis.hits[(size_t) hitIndex].velocityColumn;
    // The column is checked against both the analysis and the gain list, so a hit without a valid
    // velocity layer plays with no layer gain.
    if (analysis.normalizeVelocityLayers && column >= 0 && column < analysis.velocityColumns
        && column < (int) analysis.velocityNormalizationGainDb.size())
        layerGain = gainFromDb (analysis.velocityNormalizationGainDb[(size_t) column]);
    const float P = getSlotCaptureGain (0) * layerGain;

    const int length = processed.getNumSamples();
    juce::AudioBuffer<float> mix (2, length);
    juce::AudioBuffer<float> level (1, length);
    // Mirrors previewCell: a stereo result is averaged for the meter, and a mono one is copied to
    // both sides at full gain.
    if (processed.getNumChannels() >= 2)
    {
        mix.copyFrom (0, 0, processed.getReadPointer (0), length, P);
        mix.copyFrom (1, 0, processed.getReadPointer (1), length, P);
        level.copyFrom (0, 0, processed.getReadPointer (0), length, P * 0.5f);
        level.addFrom (0, 0, processed, 1, 0, length, P * 0.5f);
    }
    else
    {
        mix.copyFrom (0, 0, processed.getReadPointer (0), length, P);
        mix.copyFrom (1, 0, processed.getReadPointer (0), length, P);
        level.copyFrom (0, 0, processed.getReadPointer (0), length, P);
    }

    const double rate = engine.getPreviewSampleRate();
    if (! resampleBufferPair (mix, level, fileRate, rate))
        return false;

    // An audition replaces every running preview instead of moving it to a voice.
    stopAllPreviews();
    // The meter follows slot 0, whose capture gain was applied above.
    return engine.startPlayback (std::move (mix), std::move (level), 0, rate, false);
}

//==============================================================================

void vorel::Session::stopAllPreviews()
{
    engine.stopAllPreviews();
}

bool vorel::Session::isPreviewPlaying() const
{
    return engine.isPreviewPlaying();
}
