/*
 * Decodes a whole compressed file with libavformat and libavcodec when its reader is created, and
 * serves later reads from the decoded floats. createReaderFor() builds a LibavReader, whose
 * decode() first asks DecodedCache for the file's identity and otherwise runs a Decoder, which
 * pulls bytes through the stream callbacks and appends samples to a SampleStore. The finished
 * stream is shared as const between the cache and its readers, so it outlives its removal from the
 * cache. decode() must have succeeded before readSamples() is called. The same code registers
 * these formats beside JUCE's own.
 */
#include "platform/M4aAudioFormat.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SecureRandom.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/samplefmt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <cmath>
#include <limits>
#include <vector>

namespace vorel::platform
{
namespace
{
constexpr int ioBufferSize = 1 << 16;

// libavformat expects an error code, not 0, at the end of the data. A failed read is reported the
// same way, so it ends the stream there.
int readPacket (void* opaque, uint8_t* buffer, int size)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    const int read = stream->read (buffer, size);
    return read > 0 ? read : AVERROR_EOF;
}

int64_t seekStream (void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    // AVSEEK_SIZE asks for the length of the stream and must not move its position.
    if ((whence & AVSEEK_SIZE) != 0)
        return stream->getTotalLength();
    // AVSEEK_FORCE is an extra flag bit; it has to go before whence can be compared with SEEK_CUR
    // and SEEK_END.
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

// Reads at an explicit offset and leaves the descriptor's own position alone, so it disturbs
// neither the appending writes nor other readers. A file that ends before the range is filled
// counts as failure.
bool readAllAt (int fd, void* data, size_t size, off_t offset)
{
    auto* p = static_cast<char*> (data);
    while (size > 0)
    {
        const auto n = ::pread (fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t) n;
        offset += n;
    }
    return true;
}

// The decoded samples, interleaved: in an unlinked temporary file, or in memory when no such file
// can be written (a full or read-only temporary folder).
class SampleStore
{
public:
    SampleStore()
    {
        const auto folder = temporaryFolder().getFullPathName();
        // O_TMPFILE creates a file that has no name, so nothing is left behind even after a crash.
        // Not every file system supports it, hence the named file below.
        fd = ::open (folder.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            const auto name = folder + "/vorel-decoded-" + juce::String (randomHex (16));
            fd = createExclusive (juce::File (name), 0600);
            // The open descriptor keeps the data alive after the name is gone; closing it frees
            // the space.
            if (fd >= 0)
                ::unlink (name.toRawUTF8());
        }
    }

    ~SampleStore()
    {
        if (fd >= 0)
            ::close (fd);
    }

    SampleStore (const SampleStore&) = delete;
    SampleStore& operator= (const SampleStore&) = delete;

    void append (const float* values, size_t count)
    {
        // A failed write may leave part of this block at the end of the file. stored counts
        // completed appends alone, so that tail is not copied, and the block is added whole to the
        // memory below.
        if (fd >= 0 && ! writeAll (fd, values, count * sizeof (float)))
        {
            // Move what the file holds into memory and go on there.
            std::vector<float> held (stored);
            if (stored > 0 && ! readAllAt (fd, held.data(), stored * sizeof (float), 0))
                held.assign (stored, 0.0f);
            ::close (fd);
            fd = -1;
            memory = std::move (held);
        }
        if (fd < 0)
            memory.insert (memory.end(), values, values + count);
        stored += count;
    }

    // Copies values [first, first + count) into out; false when they cannot be read back.
    bool read (size_t first, size_t count, float* out) const
    {
        // first and count are values, not frames: frame 100 of a stereo stream starts at value
        // 200, which is byte 800. The range is not checked here, so callers must stay within
        // size().
        if (fd >= 0)
            return readAllAt (fd, out, count * sizeof (float), (off_t) (first * sizeof (float)));
        std::copy_n (memory.data() + first, count, out);
        return true;
    }

    size_t size() const noexcept { return stored; }
    bool inTemporaryFile() const noexcept { return fd >= 0; }

private:
    int fd = -1;
    std::vector<float> memory;
    size_t stored = 0;
};

// Decodes the audio stream of a container from start to end into a SampleStore. libavcodec drops
// the samples that the packets' skip data names (the MP3 encoder delay and padding of the LAME tag,
// the priming of an MP4 edit list); the end of the last packet ends the stream, which trims the
// padding of an MP4's last frame.
class Decoder
{
public:
    explicit Decoder (juce::InputStream& source) : input (source) {}
    ~Decoder() { close(); }

    // Meant to run once per Decoder: open() sets up the handles without releasing earlier ones,
    // and the destructor frees them.
    bool decodeAll (const char* demuxerName, SampleStore& store)
    {
        if (! open (demuxerName))
            return false;

        const int c = channels();
        const auto timeBase = format->streams[streamIndex]->time_base;
        int64_t firstPts = AV_NOPTS_VALUE, endPts = AV_NOPTS_VALUE, firstSkip = 0;
        juce::int64 decoded = 0;
        std::vector<float> interleaved;

        // Takes every frame the decoder has ready. EAGAIN (it wants another packet) and EOF (it is
        // flushed) are the normal ends; other codes are failures. A frame that convertFrame()
        // refuses is neither stored nor counted, which keeps decoded in step with the store.
        const auto drainFrames = [&]
        {
            for (;;)
            {
                const int received = avcodec_receive_frame (context, frame);
                if (received != 0)
                    return received == AVERROR (EAGAIN) || received == AVERROR_EOF;
                if (frame->nb_samples > 0 && convertFrame (interleaved, c))
                {
                    store.append (interleaved.data(), interleaved.size());
                    decoded += frame->nb_samples;
                }
                av_frame_unref (frame);
            }
        };

        for (;;)
        {
            // The end of the file and a read error both end the loop, so a truncated file still
            // yields what was decoded up to there.
            const int read = av_read_frame (format, packet);
            if (read < 0)
                break;
            if (packet->stream_index == streamIndex)
            {
                if (packet->pts != AV_NOPTS_VALUE)
                {
                    if (firstPts == AV_NOPTS_VALUE)
                    {
                        firstPts = packet->pts;
                        size_t sideSize = 0;
                        // The first four bytes of this side data are the number of samples to drop
                        // at the start, in little-endian order. The decoder drops them itself; the
                        // number is needed for the length below.
                        if (const auto* skip = av_packet_get_side_data (packet, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
                            skip != nullptr && sideSize >= 4)
                            firstSkip = (int64_t) AV_RL32 (skip);
                    }
                    // The maximum keeps the furthest end seen, even if a later packet ends earlier
                    // on the time line.
                    if (packet->duration > 0)
                        endPts = std::max (endPts == AV_NOPTS_VALUE ? packet->pts : endPts, packet->pts + packet->duration);
                }
                const int sent = avcodec_send_packet (context, packet);
                av_packet_unref (packet);
                // AVERROR_INVALIDDATA is let through, so that one damaged packet does not lose the
                // rest of the file. Draining after each packet makes room for the next.
                if (sent < 0 && sent != AVERROR (EAGAIN) && sent != AVERROR_INVALIDDATA)
                    return false;
                if (! drainFrames())
                    return false;
            }
            else
            {
                av_packet_unref (packet);
            }
        }
        // A null packet flushes the decoder, which then hands out the frames it was still holding
        // back.
        avcodec_send_packet (context, nullptr);
        if (! drainFrames())
            return false;

        length = decoded;
        if (firstPts != AV_NOPTS_VALUE && endPts != AV_NOPTS_VALUE)
        {
            // The packets' time line, from the first sample kept to the end of the last packet.
            const auto span = av_rescale_q (endPts - firstPts, timeBase, AVRational { 1, sampleRate() }) - firstSkip;
            // The span can only shorten the stream. Say 44 packets of 1024 samples at 44100 Hz,
            // time base 1/44100, the last with a duration of 968, and a skip of 1024: 44032
            // samples are decoded, the time line runs from 0 to 45000, and the span is 45000 -
            // 1024 = 43976. The last 56 samples stay in the store but lie beyond length.
            if (span > 0 && span < length)
                length = span;
        }
        return length > 0;
    }

    int sampleRate() const { return context != nullptr ? context->sample_rate : 0; }
    int channels() const { return context != nullptr ? context->ch_layout.nb_channels : 0; }
    juce::int64 decodedLength() const { return length; }

private:
    // May return halfway with some handles set; close() tests each one, so the destructor cleans
    // up after any failure.
    bool open (const char* demuxerName)
    {
        // The stream may have been read before it came here, and the demuxer has to start at the
        // first byte.
        if (! input.setPosition (0))
            return false;
        auto* buffer = static_cast<uint8_t*> (av_malloc (ioBufferSize));
        if (buffer == nullptr)
            return false;
        io = avio_alloc_context (buffer, ioBufferSize, 0, &input, readPacket, nullptr, seekStream);
        if (io == nullptr)
        {
            // Until the context exists the buffer belongs to nobody else. Afterwards it is reached
            // through io->buffer.
            av_free (buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (format == nullptr)
            return false;
        format->pb = io;
        // With this flag avformat_close_input() leaves the I/O context alone, so close() has to
        // free it.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input (&format, nullptr, av_find_input_format (demuxerName), nullptr) < 0)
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
        // Packets carry times in the stream's time base. The decoder needs it to correct the times
        // of frames from which it drops samples.
        context->pkt_timebase = format->streams[streamIndex]->time_base;
        if (avcodec_open2 (context, codec, nullptr) < 0)
            return false;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        // Later code relies on both being positive: the rate is a denominator in decodeAll(), and
        // the channel count is the stride of the interleaved samples.
        return packet != nullptr && frame != nullptr && sampleRate() > 0 && channels() > 0;
    }

    // The frame as interleaved floats; values that are not finite become 0.
    bool convertFrame (std::vector<float>& out, int c) const
    {
        const int n = frame->nb_samples;
        // The channel count is fixed when the file is opened. A frame with another count would
        // shift every later sample to the wrong channel, so it is refused.
        if (frame->ch_layout.nb_channels != c || n <= 0)
            return false;
        out.resize ((size_t) n * (size_t) c);
        const auto fmt = (AVSampleFormat) frame->format;
        const bool planar = av_sample_fmt_is_planar (fmt) != 0;
        const auto packed = av_get_packed_sample_fmt (fmt);

        for (int ch = 0; ch < c; ++ch)
        {
            // Planar formats have one array per channel, packed ones a single interleaved array.
            // extended_data also reaches channels beyond the eight that data can hold.
            const uint8_t* data = frame->extended_data[planar ? ch : 0];
            const int first = planar ? 0 : ch;
            const int step = planar ? 1 : c;
            float* o = out.data() + ch;
            for (int i = 0; i < n; ++i)
            {
                // Sample 5 of the right channel is at index 1 + 5 * 2 = 11 of a packed stereo
                // frame, and at index 5 of plane 1 in a planar one.
                const int index = first + i * step;
                float value = 0.0f;
                // packed names the number type without the layout, so planar formats take the same
                // branches. Integers are scaled to -1 up to just below 1: a 16-bit -16384 becomes
                // -0.5. Other types refuse the frame, and a stream made of nothing else fails with
                // length 0.
                if (packed == AV_SAMPLE_FMT_FLT)
                    value = reinterpret_cast<const float*> (data)[index];
                else if (packed == AV_SAMPLE_FMT_DBL)
                    value = (float) reinterpret_cast<const double*> (data)[index];
                else if (packed == AV_SAMPLE_FMT_S16)
                    value = (float) (reinterpret_cast<const int16_t*> (data)[index] / 32768.0);
                else if (packed == AV_SAMPLE_FMT_S32)
                    value = (float) (reinterpret_cast<const int32_t*> (data)[index] / 2147483648.0);
                else
                    return false;
                o[(size_t) i * (size_t) c] = std::isfinite (value) ? value : 0.0f;
            }
        }
        return true;
    }

    // The demuxer is closed before the I/O context it reads through.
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
            // Frees the buffer the context holds now, since libavformat may have replaced the one
            // allocated in open(). avio_context_free() does not free it.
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
    // Counted in frames, that is samples per channel, while SampleStore counts single values.
    juce::int64 length = 0;
};

// A decoded stream: its samples and what the reader reports of them.
struct DecodedStream
{
    SampleStore store;
    double sampleRate = 0.0;
    unsigned int channels = 0;
    juce::int64 length = 0;
};

// The streams decoded last, by the identity of their file (device, inode, size, modification
// time): an import reads the files that its analysis decoded moments before, and decodes them no
// second time. Only streams kept in a temporary file are kept, at most a session's worth of stems.
class DecodedCache
{
public:
    static DecodedCache& instance()
    {
        static DecodedCache cache;
        return cache;
    }

    std::shared_ptr<const DecodedStream> find (const std::string& key)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first == key)
            {
                // Moves the entry to the front without copying it, so the list stays ordered by
                // last use and the back is the one to drop.
                entries.splice (entries.begin(), entries, it);
                return entries.front().second;
            }
        return {};
    }

    void keep (const std::string& key, std::shared_ptr<const DecodedStream> stream)
    {
        // Streams held in memory are refused, so the cache ties up descriptors and disk space
        // rather than their samples' worth of memory.
        if (key.empty() || ! stream->store.inTemporaryFile())
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        // Two readers that decode the same file at once can both add an entry under one key.
        // find() returns the one nearer the front, and the other drifts to the back.
        entries.emplace_front (key, std::move (stream));
        // Dropping an entry releases the cache's share alone; a reader that still uses the stream
        // keeps its store open.
        while (entries.size() > maximumEntries)
            entries.pop_back();
    }

private:
    static constexpr size_t maximumEntries = 10;
    std::mutex mutex;
    std::list<std::pair<std::string, std::shared_ptr<const DecodedStream>>> entries;
};

// The identity of the file a stream reads, or empty when it is not a plain file.
std::string fileIdentity (juce::InputStream& stream)
{
    auto* file = dynamic_cast<juce::FileInputStream*> (&stream);
    struct stat info {};
    if (file == nullptr || ::stat (file->getFile().getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    // A file replaced by another usually differs in inode, and one rewritten in place in its
    // modification time, where the nanoseconds tell apart two writes within the same second.
    return std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino) + ":" + std::to_string (info.st_size) + ":"
           + std::to_string (info.st_mtim.tv_sec) + "." + std::to_string (info.st_mtim.tv_nsec);
}

class LibavReader : public juce::AudioFormatReader
{
public:
    // The base class takes ownership of the stream and deletes it with the reader, unless input is
    // set to null first.
    LibavReader (juce::InputStream* in, const juce::String& name) : juce::AudioFormatReader (in, name) {}

    bool decode (const char* demuxerName)
    {
        const auto key = fileIdentity (*input);
        // The demuxer name is part of the key, because the same file opened through another format
        // may decode differently. An empty identity bypasses the cache.
        auto stream = key.empty() ? nullptr : DecodedCache::instance().find (key + ":" + demuxerName);
        if (stream == nullptr)
        {
            auto decoded = std::make_shared<DecodedStream>();
            Decoder decoder (*input);
            if (! decoder.decodeAll (demuxerName, decoded->store))
                return false;
            decoded->sampleRate = decoder.sampleRate();
            decoded->channels = (unsigned int) decoder.channels();
            decoded->length = decoder.decodedLength();
            // readSamples() limits its range by length alone, so the store must hold length *
            // channels values. It may hold more, when the end was trimmed.
            if (decoded->store.size() < (size_t) decoded->length * decoded->channels)
                return false;
            stream = decoded;
            if (! key.empty())
                DecodedCache::instance().keep (key + ":" + demuxerName, stream);
        }
        decodedStream = stream;
        sampleRate = stream->sampleRate;
        numChannels = stream->channels;
        bitsPerSample = 32;
        // Tells JUCE that the int buffers given to readSamples() really hold floats, which is what
        // the cast there depends on.
        usesFloatingPointData = true;
        lengthInSamples = stream->length;
        return true;
    }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        auto* const* destinations = reinterpret_cast<float* const*> (destSamples);
        // Clearing first gives silence for whatever the copy below does not reach: positions
        // before 0 or past the end, and channels the file does not have. Null destinations are
        // channels the caller does not want.
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destinations[ch] != nullptr)
                std::fill (destinations[ch] + startOffsetInDestBuffer, destinations[ch] + startOffsetInDestBuffer + numSamples, 0.0f);

        const auto from = std::max<juce::int64> (startSampleInFile, 0);
        const auto to = std::min<juce::int64> (startSampleInFile + numSamples, lengthInSamples);
        // Reads share nothing but the store's descriptor (pread), so threads may read at once.
        const auto c = (size_t) numChannels;
        // Bounds the scratch buffer whatever the request: 16384 stereo frames take 32768 floats,
        // or 128 KiB.
        constexpr juce::int64 chunk = 16384;
        std::vector<float> scratch;
        for (auto position = from; position < to; position += chunk)
        {
            const auto count = (size_t) std::min (chunk, to - position);
            scratch.resize (count * c);
            if (! decodedStream->store.read ((size_t) position * c, count * c, scratch.data()))
                return false;
            // A read of 512 samples from -100 has from = 0 and to = 412, so the first stored
            // sample lands 100 places after the start offset.
            const auto offset = (size_t) (startOffsetInDestBuffer + (position - startSampleInFile));
            for (int ch = 0; ch < numDestChannels && ch < (int) c; ++ch)
                if (destinations[ch] != nullptr)
                    for (size_t i = 0; i < count; ++i)
                        destinations[ch][offset + i] = scratch[i * c + (size_t) ch];
        }
        return true;
    }

private:
    std::shared_ptr<const DecodedStream> decodedStream;
};
} // namespace

LibavAudioFormat::LibavAudioFormat (const juce::String& name, const juce::String& extensions, const char* demuxerName)
    : juce::AudioFormat (name, juce::StringArray::fromTokens (extensions, false)), demuxer (demuxerName)
{
}

juce::AudioFormatReader* LibavAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    // The reader owns the stream from here on, so a failed decode deletes it together with the
    // reader unless it is detached below. All the decoding happens in this call, which can take a
    // while for a long file.
    auto reader = std::make_unique<LibavReader> (sourceStream, getFormatName());
    if (reader->decode (demuxer))
        return reader.release();
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps its stream
    return nullptr;
}

// True for LibavReader alone, whose reads share no stream position: each has its own scratch
// buffer and reads the store at explicit offsets.
bool readsConcurrently (const juce::AudioFormatReader& reader)
{
    return dynamic_cast<const LibavReader*> (&reader) != nullptr;
}

// libavformat lists its MP4 demuxer under several names separated by commas, and "mp4" matches one
// of them.
M4aAudioFormat::M4aAudioFormat() : LibavAudioFormat ("M4A file", ".m4a .mp4", "mp4") {}

Mp3AudioFormat::Mp3AudioFormat() : LibavAudioFormat ("MP3 file", ".mp3", "mp3") {}

// The manager takes ownership of each format. The true makes WAV its default format.
void registerStemFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new M4aAudioFormat(), false);
    formats.registerFormat (new Mp3AudioFormat(), false);
}
} // namespace vorel::platform
