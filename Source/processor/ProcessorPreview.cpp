// Preview playback: cells and imported hits prepared on the message thread, mixed on the audio thread.
#include "processor/VorelAudioProcessor.h"

#include "analysis/Resampler.h"
#include "analysis/StemAnalysis.h"
#include "analysis/StemFile.h"
#include "platform/M4aAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// A cell's audio and the slot layout needed to mix it, copied under the matrix mutex.
struct CellPreviewSource
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    float dynamicsGainDb = 0.0f;
    // First channel and channel count of each slot within the audio. Starts of 0 and 2 with counts
    // of 2 and 1 describe a stereo slot on channels 0 and 1 and a mono slot on channel 2.
    std::array<juce::int32, kNumSlots> starts {};
    std::array<juce::int32, kNumSlots> counts {};
};
} // namespace

//==============================================================================
float VorelAudioProcessor::previewGainDbForCell (int column, int row, float storedGainDb) const
{
    // With the dynamics tab's PREVIEW on, a cell plays the gain of the pending dynamics settings.
    if (! dynamicsPreview.load())
        return storedGainDb;
    const auto evaluation = getDynamicsEvaluation();
    // The pending gains are used only when the evaluation is complete, not blocked and free of
    // clipping. Otherwise the cell plays with its stored gain.
    if (! evaluation.complete || evaluation.blocked || evaluation.clipping)
        return storedGainDb;
    return evaluation.gains[(size_t) matrixPosition (column, row)];
}

void VorelAudioProcessor::preparePreviewRate (double rate)
{
    // A rate of zero or below becomes 44100, so the resampling of later previews has a positive
    // target rate.
    previewSampleRate.store (rate > 0.0 ? rate : 44100.0);
}

bool VorelAudioProcessor::isPreviewPlaying() const
{
    // A command the audio thread has not applied yet decides: a start plays, a stop does not.
    if (previewCommandsApplied.load() != previewCommandsSent.load())
        return previewLastCommandStarts.load();
    // Equal counters mean that the audio thread has caught up, so the state it published last is
    // the answer.
    return previewPlaying.load();
}

bool VorelAudioProcessor::sendPreviewCommand (const PreviewCommand& command)
{
    // Senders take turns, so one thread at a time pushes commands and takes back released buffers.
    const std::lock_guard<std::mutex> lock (previewCommandMutex);
    // Buffers the audio thread has finished with are deleted here, on the sending thread, because
    // freeing memory could stall audio processing. They wait in the ring until the next command is
    // sent.
    freeReleasedPreviews();
    if (! previewCommands.push (command))
        return false;
    // Stored before the counter goes up, so isPreviewPlaying finds this command's kind once it
    // sees the new count. A failed push changes neither, and the caller still owns the buffers in
    // the command.
    previewLastCommandStarts.store (command.kind == PreviewCommand::Kind::start);
    previewCommandsSent.fetch_add (1);
    return true;
}

void VorelAudioProcessor::freeReleasedPreviews()
{
    juce::AudioBuffer<float>* released = nullptr;
    while (previewReleased.pop (released))
        delete released;
}

void VorelAudioProcessor::stopAllPreviews()
{
    PreviewCommand stop;
    stop.kind = PreviewCommand::Kind::stopAll;
    sendPreviewCommand (stop);
}

bool VorelAudioProcessor::startPlayback (juce::AudioBuffer<float>&& mix, juce::AudioBuffer<float>&& level, int meterSlot,
                                         double expectedRate, bool keepRunningInVoice)
{
    // The buffers were resampled for expectedRate. If the device rate has changed since, they
    // would play at the wrong pitch and length, so the start is refused before anything is moved.
    if (previewSampleRate.load() != expectedRate)
        return false;
    PreviewCommand start;
    start.kind = PreviewCommand::Kind::start;
    // Ownership goes into raw pointers that the command can carry. After a successful send they
    // belong to the audio thread and come back through previewReleased; after a failed one they
    // are deleted here.
    start.mix = new juce::AudioBuffer<float> (std::move (mix));
    start.level = new juce::AudioBuffer<float> (std::move (level));
    start.meterSlot = meterSlot;
    start.expectedRate = expectedRate;
    start.keepRunningInVoice = keepRunningInVoice;
    if (sendPreviewCommand (start))
        return true;
    delete start.mix;
    delete start.level;
    return false;
}

//==============================================================================
// Audio thread: the commands, applied at the start of a block.
void VorelAudioProcessor::releasePreviewBuffer (juce::AudioBuffer<float>*& buffer) noexcept
{
    // Takes the pointer by reference and clears it only once the ring has accepted the buffer, so
    // a buffer is never both in use here and waiting to be deleted.
    if (buffer != nullptr && previewReleased.push (buffer))
        buffer = nullptr;
    // A full ring keeps the buffer where it is; applyPreviewCommands waits until there is room.
}

void VorelAudioProcessor::applyPreviewCommands() noexcept
{
    // Room for everything one command can release (every voice, the main playback and its level).
    constexpr size_t worstRelease = kPreviewVoiceCount + 4;
    PreviewCommand command;
    // The room is checked before the pop, because a command that has been taken must be carried
    // out in full. If there is too little room, the commands stay queued for a later block.
    while (previewReleased.capacity() - previewReleased.size() >= worstRelease && previewCommands.pop (command))
    {
        if (command.kind == PreviewCommand::Kind::stopAll)
        {
            releasePreviewBuffer (playbackBuffer);
            releasePreviewBuffer (playbackLevelBuffer);
            playbackPosition.store (-1);
            playbackSlot.store (-1);
            for (auto& voice : previewVoices)
            {
                releasePreviewBuffer (voice.audio);
                voice.position = -1;
            }
            // Ending the playback meter at once lets updateLevelHistory accept input levels again.
            levelHistoryActive.store (false);
            levelHistoryFromPlayback.store (false);
            playbackMeterCountdown.store (0);
        }
        else if (previewSampleRate.load (std::memory_order_relaxed) != command.expectedRate)
        {
            // The device rate changed since the preview was prepared for it.
            releasePreviewBuffer (command.mix);
            releasePreviewBuffer (command.level);
        }
        else
        {
            // Finished voices give up their buffers first, so a voice chosen below because it is
            // idle has none left to lose.
            for (auto& voice : previewVoices)
                if (! voice.isRunning())
                {
                    releasePreviewBuffer (voice.audio);
                    voice.position = -1;
                }

            const int position = playbackPosition.load (std::memory_order_relaxed);
            const bool mainRunning = playbackBuffer != nullptr && position >= 0 && position < playbackBuffer->getNumSamples();
            // The running main playback moves into a voice with its position, so it sounds on
            // without a jump while the new preview starts. Only the pointer moves, and
            // playbackBuffer is then cleared so that the buffer has one owner.
            if (command.keepRunningInVoice && mainRunning)
            {
                PreviewVoice* target = nullptr;
                for (auto& voice : previewVoices)
                    if (! voice.isRunning())
                    {
                        target = &voice;
                        break;
                    }
                if (target == nullptr)
                {
                    // All running: the one that has played longest is replaced.
                    target = &previewVoices[0];
                    // The largest position has played longest. With positions 1200, 48000 and 300,
                    // the second voice is replaced.
                    for (auto& voice : previewVoices)
                        if (voice.position > target->position)
                            target = &voice;
                }
                releasePreviewBuffer (target->audio);
                target->audio = playbackBuffer;
                target->position = position;
                playbackBuffer = nullptr;
            }
            else
            {
                releasePreviewBuffer (playbackBuffer);
            }

            // The level buffer is not handed to the voice, since only the main playback drives the
            // meters and the history.
            releasePreviewBuffer (playbackLevelBuffer);
            playbackBuffer = command.mix;
            playbackLevelBuffer = command.level;
            playbackSlot.store (command.meterSlot);
            playbackPosition.store (0);

            levelHistoryActive.store (true);
            levelHistoryFromPlayback.store (true);
            levelHistorySlot.store (juce::jlimit (0, kNumSlots - 1, (int) command.meterSlot));
            // For this many samples the history follows the preview, and updateLevelHistory turns
            // input levels away.
            playbackMeterCountdown.store (playbackMeterLengthSamples.load());
        }
        // A start dropped for its rate is counted too. Otherwise the counters would stay apart and
        // isPreviewPlaying would keep reporting a start that will not play.
        previewCommandsApplied.fetch_add (1);
    }
}

void VorelAudioProcessor::publishPreviewState() noexcept
{
    bool playing = false;
    for (auto& voice : previewVoices)
    {
        const bool running = voice.isRunning();
        // If the ring is full, the voice keeps its buffer and the release is tried again on the
        // next call, because the pointer is still set.
        if (! running && voice.audio != nullptr)
        {
            releasePreviewBuffer (voice.audio); // finished: its samples go back
            voice.position = -1;
        }
        // Other code can read these copies without touching the voice itself. An idle voice shows
        // length 0 and position -1.
        voice.publishedLength.store (running ? voice.audio->getNumSamples() : 0, std::memory_order_relaxed);
        voice.publishedPosition.store (running ? voice.position : -1, std::memory_order_relaxed);
        playing = playing || running;
    }
    const int position = playbackPosition.load (std::memory_order_relaxed);
    const int length = playbackBuffer != nullptr ? playbackBuffer->getNumSamples() : 0;
    playbackLength.store (length, std::memory_order_relaxed);
    previewPlaying.store (playing || (position >= 0 && position < length));
}

bool VorelAudioProcessor::previewCell (int column, int row, int slot)
{
    CellPreviewSource source;
    {
        // The lock covers only the lookup and the copy. Gain, mixing and resampling work on the
        // copy afterwards, so matrix writers do not wait for them.
        const auto lock = matrixStore.read();
        if (column < 0 || column >= kMaxColumns || row < 0 || row >= kMaxRows)
            return false;
        // The table maps a grid position to an index into cells. A negative or too large index
        // means there is no cell to play.
        const int index = positionTable[(size_t) matrixPosition (column, row)];
        if (index < 0 || index >= (int) cells.size())
            return false;
        const auto& cell = cells[(size_t) index];
        source.audio.makeCopyOf (cell.audio.get());
        source.sampleRate = cell.sampleRate;
        source.dynamicsGainDb = cell.dynamicsGainDb;
        for (int s = 0; s < kNumSlots; ++s)
        {
            source.starts[(size_t) s] = cell.slotChannelStarts[(size_t) s];
            source.counts[(size_t) s] = cell.slotChannelCounts[(size_t) s];
        }
    }

    const float gainDb = previewGainDbForCell (column, row, source.dynamicsGainDb);
    source.audio.applyGain (gainFromDb (gainDb));

    const int length = source.audio.getNumSamples();
    const int channels = source.audio.getNumChannels();
    if (length < 1 || channels < 1)
        return false;

    juce::AudioBuffer<float> mix (2, length);
    juce::AudioBuffer<float> level (1, length);
    mix.clear();
    level.clear();

    int meterSlot = juce::jlimit (0, kNumSlots - 1, (slot >= 0 && slot < kNumSlots) ? slot : selectedSlot.load());

    auto hasChannels = [&] (int s) {
        const int first = source.starts[(size_t) s];
        return first >= 0 && source.counts[(size_t) s] > 0 && first < channels;
    };

    // A solo counts only when its slot is enabled and has channels in this cell. Soloing a slot
    // that the cell does not contain therefore leaves the other slots audible.
    bool anySolo = false;
    for (int s = 0; s < kNumSlots; ++s)
        if (source.counts[(size_t) s] > 0 && slotAudioState (s).enabled && slotAudioState (s).solo)
            anySolo = true;

    auto audible = [&] (int s) {
        const auto settings = slotAudioState (s);
        return hasChannels (s) && settings.enabled && ! settings.muted && (settings.solo || ! anySolo);
    };

    // A muted or missing slot would leave the meter without a matching sound, so the first audible
    // slot takes over. If none is audible, the choice stays and the preview ends further down.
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
            // Two channels are averaged into the mono level signal. With a gain of 1, samples of
            // 0.8 and 0.4 give 0.6. The second index is clamped in case the audio has fewer
            // channels than the count says.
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
        // A mono slot goes to both sides by using its one channel twice. All audible slots are
        // summed into the same stereo mix, each with its own capture gain.
        const int right = source.counts[(size_t) s] == 1 ? first : juce::jmin (first + 1, channels - 1);
        mix.addFrom (0, 0, source.audio, first, 0, length, g);
        mix.addFrom (1, 0, source.audio, right, 0, length, g);
    }

    if (! anyAudible)
    {
        // Asking for a cell without audible slots also silences the previews that are running,
        // instead of letting older sound continue.
        stopAllPreviews();
        return false;
    }

    // The rate is read once and used for both resampling and the start, so startPlayback can
    // notice a change in between.
    const double rate = previewSampleRate.load();
    if (! resampleBufferPair (mix, level, source.sampleRate, rate))
        return false;

    return startPlayback (std::move (mix), std::move (level), meterSlot, rate, true);
}

bool VorelAudioProcessor::auditionImportHit (const OfflineImportAnalysis& analysis, int hitIndex)
{
    if (hitIndex < 0 || hitIndex >= (int) analysis.hits.size())
        return false;
    if (analysis.leadFileIndex < 0 || analysis.leadFileIndex >= analysis.sourceFiles.size())
        return false;
    const auto file = analysis.sourceFiles[analysis.leadFileIndex];
    if (! file.existsAsFile())
        return false;

    juce::AudioFormatManager formats;
    vorel::platform::registerStemFormats (formats);
    juce::String unreadable;
    const auto reader = vorel::openStemReader (formats, file, unreadable);
    // Written as a negated comparison so that a rate that is not a number is refused as well.
    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 1)
        return false;

    const double fileRate = reader->sampleRate;
    const juce::int64 fileLength = reader->lengthInSamples;
    const juce::int64 p = juce::jlimit ((juce::int64) 0, fileLength - 1, (juce::int64) analysis.hits[(size_t) hitIndex].sourceSample);

    // Playback ends at the nearest later hit, so the next one is not heard. Hits at the same
    // sample or before it do not shorten the window.
    juce::int64 windowEnd = fileLength;
    for (size_t i = 0; i < analysis.hits.size(); ++i)
    {
        const auto other = (juce::int64) analysis.hits[i].sourceSample;
        if ((int) i != hitIndex && other > p && other < windowEnd)
            windowEnd = other;
    }

    // The window opens 50 ms before the hit and closes at most 5 s after it. For a hit at sample
    // 96000 at 48 kHz with the next one at 144000, it runs from 93600 to 144000, which is 50400
    // samples.
    const juce::int64 start = juce::jmax ((juce::int64) 0, p - juce::jmax ((juce::int64) 1, (juce::int64) std::lrint (0.05 * fileRate)));
    const juce::int64 stop = juce::jmin (p + juce::jmax ((juce::int64) 1, (juce::int64) std::lrint (5.0 * fileRate)), windowEnd);
    const juce::int64 count = juce::jmin (stop, fileLength) - start;
    // An AudioBuffer takes its length as an int, so a longer window is refused before the cast.
    if (count < 1 || count > std::numeric_limits<int>::max())
        return false;

    const int channels = juce::jlimit (1, 2, (int) reader->numChannels);
    juce::AudioBuffer<float> raw (channels, (int) count);
    raw.clear();
    if (! readStemSamples (*reader, raw, channels, start, (int) count))
        return false;

    const auto routing = leadOnlyRouting (channels);

    std::array<float, kNumSlots> noiseGains;
    // Slots other than 0 get a floor gain of 1.0e-4, which is -80 dB. Slot 0 carries the lead
    // file's floor, held at 1.0e-6 or more so that it does not become zero.
    noiseGains.fill (1.0e-4f);
    noiseGains[0] = juce::jmax (analysis.leadNoiseFloorGain, 1.0e-6f);

    const auto settings = getProcessingSettings (! rebuildingImportedSamples.load());
    float peak = 0.0f, rms = 0.0f;
    // The hit position is passed relative to the window. It is usually the 50 ms lead-in, but less
    // near the start of the file: a hit at sample 1000 gives a start of 0 and an offset of 1000.
    auto processed = renderProcessedSample (raw, (int) count, (int) (p - start), routing, fileRate, peak, rms, settings,
                                            noiseGains.data(), nullptr, nullptr, nullptr, false, nullptr, nullptr, false, -1);
    if (processed.getNumSamples() < 1 || processed.getNumChannels() < 1)
        return false;

    float layerGain = 1.0f;
    const int column = analysis.hits[(size_t) hitIndex].velocityColumn;
    // The column is checked against both the layer count and the gain list, because it is used as
    // an index. A hit without a valid column plays without a layer gain.
    if (analysis.normalizeVelocityLayers && column >= 0 && column < analysis.velocityColumns
        && column < (int) analysis.velocityNormalizationGainDb.size())
        layerGain = gainFromDb (analysis.velocityNormalizationGainDb[(size_t) column]);
    const float P = getSlotCaptureGain (0) * layerGain;

    const int length = processed.getNumSamples();
    juce::AudioBuffer<float> mix (2, length);
    juce::AudioBuffer<float> level (1, length);
    if (processed.getNumChannels() >= 2)
    {
        mix.copyFrom (0, 0, processed.getReadPointer (0), length, P);
        mix.copyFrom (1, 0, processed.getReadPointer (1), length, P);
        // The first copy overwrites the uninitialised buffer and the second channel is then added,
        // so the order matters and no clear is needed.
        level.copyFrom (0, 0, processed.getReadPointer (0), length, P * 0.5f);
        level.addFrom (0, 0, processed, 1, 0, length, P * 0.5f);
    }
    else
    {
        mix.copyFrom (0, 0, processed.getReadPointer (0), length, P);
        mix.copyFrom (1, 0, processed.getReadPointer (0), length, P);
        level.copyFrom (0, 0, processed.getReadPointer (0), length, P);
    }

    const double rate = previewSampleRate.load();
    // Resampling comes before the running previews are stopped, so a failure here leaves them
    // playing.
    if (! resampleBufferPair (mix, level, fileRate, rate))
        return false;

    // An audition replaces every running preview instead of moving it to a voice.
    stopAllPreviews();
    return startPlayback (std::move (mix), std::move (level), 0, rate, false);
}

//==============================================================================
void VorelAudioProcessor::mixPreviewVoices (juce::AudioBuffer<float>& buffer, int outputs)
{
    if (outputs <= 0)
        return;

    const int mainPosition = playbackPosition.load (std::memory_order_relaxed);
    const bool mainRunning = mainPosition >= 0 && playbackBuffer != nullptr && playbackBuffer->getNumSamples() > 0;
    bool anyVoice = false;
    for (const auto& voice : previewVoices)
        anyVoice = anyVoice || voice.isRunning();
    if (! mainRunning && ! anyVoice)
        return;

    const int numSamples = buffer.getNumSamples();
    const int n = juce::jmin (buffer.getNumChannels(), outputs);
    // At least 1, since fadeAt divides by it. With a fade of 4 samples the gains are 0.25, 0.5,
    // 0.75 and 1.0. The fade depends on the playback position, so a preview moved to a voice
    // mid-fade continues it smoothly.
    const int fadeIn = juce::jmax (1, previewFadeInSamples.load (std::memory_order_relaxed));

    auto fadeAt = [fadeIn] (int position) noexcept {
        return position < fadeIn ? (float) (position + 1) / (float) fadeIn : 1.0f;
    };

    // Voices first, then the main playback: the same order of additions for every output sample.
    for (auto& voice : previewVoices)
    {
        if (! voice.isRunning())
            continue;
        const auto& audio = *voice.audio;
        const int audioChannels = audio.getNumChannels();
        const int length = audio.getNumSamples();
        int position = voice.position;
        if (audioChannels < 1)
        {
            voice.position = -1;
            continue;
        }

        for (int i = 0; i < numSamples && position < length; ++i, ++position)
        {
            const float g = kPreviewOutputGain * fadeAt (position);
            // Samples are added to what the buffer already holds. Outputs beyond the preview's
            // channels repeat its last one, so a mono preview reaches every output.
            for (int k = 0; k < n; ++k)
                buffer.getWritePointer (k)[i] += audio.getReadPointer (juce::jmin (k, audioChannels - 1))[position] * g;
        }
        // A finished voice is only marked here. Its buffer is handed back later, by
        // publishPreviewState or before the next start.
        voice.position = position >= length ? -1 : position;
    }

    if (! mainRunning)
        return;

    const auto& main = *playbackBuffer;
    const int length = main.getNumSamples();
    const int audioChannels = main.getNumChannels();
    // The level signal is used only if it covers the whole main buffer, so the loop can index it
    // with the same position. Without it the preview still plays, but its level reads as zero.
    const bool levelAvailable = playbackLevelBuffer != nullptr && playbackLevelBuffer->getNumChannels() > 0
                                && playbackLevelBuffer->getNumSamples() >= length;
    const float* levelData = levelAvailable ? playbackLevelBuffer->getReadPointer (0) : nullptr;
    const int meterSlotSetting = playbackSlot.load (std::memory_order_relaxed);
    // The history falls back to the selected slot when no meter slot is set. The slot meters at
    // the end have no such fallback and are left alone.
    const int historySlot = meterSlotSetting >= 0 ? meterSlotSetting : selectedSlot.load (std::memory_order_relaxed);
    int position = mainPosition;
    float blockPeak = 0.0f;

    for (int i = 0; i < numSamples && position >= 0; ++i)
    {
        if (position < length)
        {
            const float levelValue = levelData != nullptr ? std::abs (levelData[position]) : 0.0f;
            const float fade = fadeAt (position);
            const float g = kPreviewOutputGain * fade;
            if (audioChannels > 0)
                for (int k = 0; k < n; ++k)
                    buffer.getWritePointer (k)[i] += main.getReadPointer (juce::jmin (k, audioChannels - 1))[position] * g;

            if (playbackMeterCountdown.load (std::memory_order_relaxed) > 0)
            {
                // This must come before the countdown is reduced, because updateLevelHistory
                // rejects playback samples once it reaches zero. When it runs out during a long
                // preview, the sound continues and the history returns to the inputs.
                updateLevelHistory (levelValue, historySlot, true);
                if (playbackMeterCountdown.fetch_sub (1, std::memory_order_relaxed) <= 1)
                {
                    playbackMeterCountdown.store (0, std::memory_order_relaxed);
                    levelHistoryFromPlayback.store (false, std::memory_order_relaxed);
                }
            }
            ++position;
            // The slot meters show the level with fade and output gain applied, while the history
            // above receives it without either.
            blockPeak = juce::jmax (blockPeak, levelValue * g);
        }

        if (position >= length)
        {
            // A position of -1 ends the loop and marks the playback as finished. The buffer stays
            // in playbackBuffer until a later command releases it or a new start replaces it.
            position = -1;
            levelHistoryActive.store (false, std::memory_order_relaxed);
            levelHistoryFromPlayback.store (false, std::memory_order_relaxed);
            playbackMeterCountdown.store (0, std::memory_order_relaxed);
        }
    }
    playbackPosition.store (position, std::memory_order_relaxed);

    if (meterSlotSetting >= 0 && meterSlotSetting < kNumSlots)
    {
        // The meters are raised once per block with the block's peak, after the position has been
        // stored for the next block.
        raiseMeter (slotPeaks[(size_t) meterSlotSetting], blockPeak);
        raiseMeter (slotHeldPeaks[(size_t) meterSlotSetting], blockPeak);
        raiseMeter (overlaySlotPeaks[(size_t) meterSlotSetting], blockPeak);
    }
}
