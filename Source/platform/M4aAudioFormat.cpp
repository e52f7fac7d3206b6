#include "platform/M4aAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <vector>

namespace vorel::platform
{
namespace
{
constexpr int ioBufferSize = 1 << 16;

int readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    const int read = stream->read (buffer, size);
    return read > 0 ? read : AVERROR_EOF;
}

int64_t seekStream (void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    if ((whence & AVSEEK_SIZE) != 0)
        return stream->getTotalLength();
    whence &= ~AVSEEK_FORCE;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = stream->getPosition() + offset;
    else if (whence == SEEK_END)
        target = stream->getTotalLength() + offset;
    if (target < 0 || ! stream->setPosition (target))
        return -1;
    return target;
}

// One decoding pass over the audio stream of an MP4 container.
class Decoder
{
public:
    explicit Decoder (juce::InputStream& source) : input (source) {}
    ~Decoder() { close(); }

    bool open()
    {
        close();
        if (! input.setPosition (0))
            return false;
        auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferSize));
        if (buffer == nullptr)
            return false;
        io = avio_alloc_context (buffer, ioBufferSize, 0, &input, readPacket, nullptr, seekStream);
        if (io == nullptr)
        {
            av_free (buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (format == nullptr)
            return false;
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input (&format, nullptr, av_find_input_format ("mp4"), nullptr) < 0)
        {
            format = nullptr; // freed by avformat_open_input on failure
            return false;
        }
        if (avformat_find_stream_info (format, nullptr) < 0)
            return false;

        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || codec == nullptr)
            return false;
        context = avcodec_alloc_context3 (codec);
        if (context == nullptr || avcodec_parameters_to_context (context, format->streams[streamIndex]->codecpar) < 0)
            return false;
        if (avcodec_open2 (context, codec, nullptr) < 0)
            return false;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        position = 0;
        ended = false;
        pending.clear();
        pendingOffset = 0;
        return packet != nullptr && frame != nullptr;
    }

    int sampleRate() const { return context != nullptr ? context->sample_rate : 0; }
    int channels() const { return context != nullptr ? context->ch_layout.nb_channels : 0; }
    juce::int64 decodedPosition() const { return position; }

    // Decodes the next frame into `pending` (interleaved float); false at the end of the stream.
    bool nextFrame()
    {
        pending.clear();
        pendingOffset = 0;
        while (! ended)
        {
            const int received = avcodec_receive_frame (context, frame);
            if (received == 0)
            {
                convertFrame();
                av_frame_unref (frame);
                if (! pending.empty())
                    return true;
                continue;
            }
            if (received == AVERROR_EOF)
            {
                ended = true;
                break;
            }
            if (received != AVERROR (EAGAIN))
            {
                ended = true;
                break;
            }

            const int read = av_read_frame (format, packet);
            if (read < 0)
            {
                avcodec_send_packet (context, nullptr); // drain
                continue;
            }
            if (packet->stream_index == streamIndex)
                avcodec_send_packet (context, packet);
            av_packet_unref (packet);
        }
        return false;
    }

    // Copies up to numSamples frames from the decoded stream; returns how many were available.
    int take (float* const* destinations, int numDestinations, int destinationOffset, int numSamples)
    {
        const int c = channels();
        int done = 0;
        while (done < numSamples)
        {
            if (pendingOffset >= pending.size() && ! nextFrame())
                break;
            const int available = (int) ((pending.size() - pendingOffset) / (size_t) c);
            const int n = std::min (available, numSamples - done);
            for (int ch = 0; ch < numDestinations; ++ch)
                if (destinations[ch] != nullptr)
                    for (int i = 0; i < n; ++i)
                        destinations[ch][destinationOffset + done + i] = ch < c ? pending[pendingOffset + (size_t) (i * c + ch)] : 0.0f;
            pendingOffset += (size_t) (n * c);
            done += n;
            position += n;
        }
        return done;
    }

    juce::int64 skip (juce::int64 numSamples)
    {
        juce::int64 skipped = 0;
        while (skipped < numSamples)
        {
            if (pendingOffset >= pending.size() && ! nextFrame())
                break;
            const auto available = (juce::int64) ((pending.size() - pendingOffset) / (size_t) channels());
            const auto n = std::min (available, numSamples - skipped);
            pendingOffset += (size_t) n * (size_t) channels();
            skipped += n;
            position += n;
        }
        return skipped;
    }

private:
    void convertFrame()
    {
        const int c = channels();
        const int n = frame->nb_samples;
        if (c <= 0 || n <= 0)
            return;
        pending.assign ((size_t) n * (size_t) c, 0.0f);
        const auto fmt = (AVSampleFormat) frame->format;
        const bool planar = av_sample_fmt_is_planar (fmt) != 0;
        const auto packed = av_get_packed_sample_fmt (fmt);

        auto sampleAt = [&] (int ch, int i) -> double
        {
            const uint8_t* data = frame->extended_data[planar ? ch : 0];
            const int index = planar ? i : i * c + ch;
            if (packed == AV_SAMPLE_FMT_FLT)
                return reinterpret_cast<const float*> (data)[index];
            if (packed == AV_SAMPLE_FMT_DBL)
                return reinterpret_cast<const double*> (data)[index];
            if (packed == AV_SAMPLE_FMT_S16)
                return reinterpret_cast<const int16_t*> (data)[index] / 32768.0;
            if (packed == AV_SAMPLE_FMT_S32)
                return reinterpret_cast<const int32_t*> (data)[index] / 2147483648.0;
            return 0.0;
        };

        for (int ch = 0; ch < c; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto value = (float) sampleAt (ch, i);
                pending[(size_t) (i * c + ch)] = std::isfinite (value) ? value : 0.0f;
            }
    }

    void close()
    {
        if (frame != nullptr)
            av_frame_free (&frame);
        if (packet != nullptr)
            av_packet_free (&packet);
        if (context != nullptr)
            avcodec_free_context (&context);
        if (format != nullptr)
            avformat_close_input (&format);
        if (io != nullptr)
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
        streamIndex = -1;
    }

    juce::InputStream& input;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool ended = false;
    juce::int64 position = 0;
    std::vector<float> pending;
    size_t pendingOffset = 0;
};

class M4aReader : public juce::AudioFormatReader
{
public:
    M4aReader (juce::InputStream* in) : juce::AudioFormatReader (in, "M4A"), decoder (*in) {}

    bool openAndMeasure()
    {
        if (! decoder.open() || decoder.sampleRate() <= 0 || decoder.channels() <= 0)
            return false;
        sampleRate = decoder.sampleRate();
        numChannels = (unsigned int) decoder.channels();
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = decoder.skip (std::numeric_limits<juce::int64>::max());
        return lengthInSamples > 0 && decoder.open();
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        auto* const* destinations = reinterpret_cast<float* const*> (destSamples);
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destinations[ch] != nullptr)
                std::fill (destinations[ch] + startOffsetInDestBuffer, destinations[ch] + startOffsetInDestBuffer + numSamples, 0.0f);

        if (startSampleInFile < decoder.decodedPosition() && ! decoder.open())
            return false;
        if (decoder.skip (startSampleInFile - decoder.decodedPosition()) < startSampleInFile - decoder.decodedPosition())
            return true; // beyond the end: silence
        decoder.take (destinations, numDestChannels, startOffsetInDestBuffer, numSamples);
        return true;
    }

private:
    Decoder decoder;
};
} // namespace

M4aAudioFormat::M4aAudioFormat() : juce::AudioFormat ("M4A file", ".m4a .mp4") {}

juce::AudioFormatReader* M4aAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    auto reader = std::make_unique<M4aReader> (sourceStream);
    if (reader->openAndMeasure())
        return reader.release();
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps its stream
    return nullptr;
}
} // namespace vorel::platform
