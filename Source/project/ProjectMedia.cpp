/*
 * Turns a cell's audio into WAVE bytes and back. The writer works on any stream, with its size
 * known and bounded beforehand, and staging wraps it for a file. The reader believes no field of
 * the file: it walks the chunks within the real file size, accepts one sample format and tests
 * each sample. Both sides use isUsableSample, the writer to replace a bad sample with 0 and the
 * reader to refuse it, so the two must keep the same test.
 */
#include "ProjectMedia.h"

#include "analysis/SampleLimits.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vorel::project
{
namespace
{
[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

// Stores the low 16 bits, low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void putU16 (unsigned char* p, std::uint32_t v)
{
    p[0] = (unsigned char) v;
    p[1] = (unsigned char) (v >> 8);
}

void putU32 (unsigned char* p, std::uint32_t v)
{
    putU16 (p, v & 0xFFFFu);
    putU16 (p + 2, v >> 16);
}

std::uint32_t getU16 (const unsigned char* p) { return (std::uint32_t) (p[0] | (p[1] << 8)); }

std::uint32_t getU32 (const unsigned char* p) { return getU16 (p) | (getU16 (p + 2) << 16); }
} // namespace

std::uint64_t projectWavSize (const juce::AudioBuffer<float>& audio)
{
    const auto channels = (std::uint64_t) std::max (audio.getNumChannels(), 0);
    const auto frames = (std::uint64_t) std::max (audio.getNumSamples(), 0);
    const auto dataSize = frames * channels * 4u;
    // The product is 64-bit, so it is compared before it can be cut to 32 bits. The limit leaves
    // room for the 36 header bytes added to the RIFF length. Stereo with 48000 frames gives 384000
    // data bytes and a file of 384044.
    if (dataSize > 0xFFFFFEFFull)
        fail ("Audio object too large");
    return 44u + dataSize;
}

bool writeProjectWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto channels = (std::uint64_t) std::max (audio.getNumChannels(), 0);
    const auto frames = (std::uint64_t) std::max (audio.getNumSamples(), 0);
    // Throws for oversized audio before a byte reaches the stream.
    const auto dataSize = projectWavSize (audio) - 44u;
    // A rate that is not finite becomes 0 and others are clamped, so the conversion to 32 bits
    // stays in range.
    const auto rate = (std::uint32_t) std::llround (std::isfinite (sampleRate) ? std::clamp (sampleRate, 0.0, 4294967295.0) : 0.0);

    unsigned char header[44];
    std::memcpy (header, "RIFF", 4);
    // The RIFF length counts what follows its own field: the other 36 header bytes and the data.
    putU32 (header + 4, (std::uint32_t) dataSize + 36u);
    std::memcpy (header + 8, "WAVEfmt ", 8);
    putU32 (header + 16, 16);
    putU16 (header + 20, 3);
    putU16 (header + 22, (std::uint32_t) channels);
    putU32 (header + 24, rate);
    putU32 (header + 28, (std::uint32_t) (channels * rate * 4u));
    putU16 (header + 32, (std::uint32_t) (channels * 4u));
    putU16 (header + 34, 32);
    std::memcpy (header + 36, "data", 4);
    putU32 (header + 40, (std::uint32_t) dataSize);

    bool ok = out.write (header, sizeof (header));

    // Interleaved through a block; the bytes are the little-endian floats in frame order. Damage
    // (NaN, infinity, absurd values) is stored as silence, so that every saved project opens.
    const auto numChannels = (int) channels;
    // Without channels or frames the file is the header alone; leaving here also keeps the channel
    // count below from dividing by zero.
    if (numChannels == 0 || frames == 0)
        return ok;
    std::vector<std::uint32_t> block (16384);
    // Stereo gets 16384 / 2 = 8192 frames a block, so 20000 frames go out as 8192, 8192 and 3616.
    const auto framesPerBlock = std::max (1, (int) (block.size() / channels));
    const float* const* source = audio.getArrayOfReadPointers();
    for (int start = 0; ok && start < (int) frames; start += framesPerBlock)
    {
        const auto count = std::min (framesPerBlock, (int) frames - start);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* from = source[c] + start;
            std::uint32_t* to = block.data() + c;
            for (int f = 0; f < count; ++f)
            {
                const float sample = isUsableSample (from[f]) ? from[f] : 0.0f;
                std::uint32_t bits;
                std::memcpy (&bits, &sample, 4);
                // Channel c fills every numChannels-th word from c on: in stereo, frame 2 of
                // channel 1 lands in word 5.
                to[(size_t) f * (size_t) numChannels] = juce::ByteOrder::swapIfBigEndian (bits);
            }
        }
        ok = out.write (block.data(), (size_t) count * (size_t) numChannels * 4u);
    }
    return ok;
}

void stageAudioAsWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::FileOutputStream out (target, 16384);
    if (! out.openedOk())
        fail ("Cannot stage audio");
    // A JUCE file stream opens an existing file at its end, so old content has to be rewound and
    // cut off first.
    if (out.getPosition() > 0 && (! out.setPosition (0) || out.truncate().failed()))
        fail ("Cannot stage audio");

    const bool ok = writeProjectWav (out, audio, sampleRate);
    // Buffered bytes may fail only when they reach the disk, so the status is read after the
    // flush.
    out.flush();
    if (! ok || out.getStatus().failed())
        fail ("Cannot stage audio");
}

juce::AudioBuffer<float> readProjectAudio (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        fail ("Invalid project audio");
    const auto size = stream.getTotalLength();
    juce::BufferedInputStream in (stream, 65536);

    const auto readAt = [&in] (juce::int64 position, void* dest, int count)
    {
        return in.setPosition (position) && in.read (dest, count) == count;
    };

    unsigned char riff[12];
    if (size < 12 || ! readAt (0, riff, 12) || std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (riff + 8, "WAVE", 4) != 0)
        fail ("Invalid project audio");

    // Walk the chunks by their checked lengths up to the data; only "fmt " is looked into.
    int channels = 0;
    juce::int64 dataStart = -1, dataSize = 0;
    // Fewer than 8 bytes left cannot hold a chunk header and end the walk; if no data chunk was
    // found by then, the file is refused below.
    for (juce::int64 position = 12; position + 8 <= size;)
    {
        unsigned char header[8];
        if (! readAt (position, header, 8))
            fail ("Invalid project audio");
        const auto length = (juce::int64) getU32 (header + 4);
        const auto body = position + 8;
        // The loop condition keeps size - body at zero or more, and the 64-bit length cannot wrap,
        // so a chunk that passes lies wholly inside the file.
        if (length > size - body)
            fail ("Invalid project audio");

        if (std::memcmp (header, "fmt ", 4) == 0)
        {
            unsigned char f[40] = {};
            // A nonzero channel count means a format chunk was already read, so a second one is
            // refused. The zeroed buffer lets a 16-byte chunk be read without its extension.
            if (channels != 0 || length < 16 || ! readAt (body, f, (int) std::min<juce::int64> (length, 40)))
                fail ("Invalid project audio");
            const auto tag = getU16 (f);
            const auto count = getU16 (f + 2);
            static constexpr unsigned char floatGuidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
            // Float is named either by tag 3 directly or, in the extensible form, by a sub-format
            // of 3 at byte 24 followed by the fixed rest of its GUID.
            const bool isFloat = tag == 3
                                 || (tag == 0xFFFE && length >= 40 && getU16 (f + 24) == 3
                                     && std::memcmp (f + 26, floatGuidTail, sizeof (floatGuidTail)) == 0);
            if (! isFloat || getU16 (f + 14) != 32 || count < 1 || count > maxProjectAudioChannels
                || getU16 (f + 12) != count * 4)
                fail ("Invalid project audio");
            channels = count;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            // The format must come before the data, since the frame size depends on the channel
            // count.
            if (channels == 0)
                fail ("Invalid project audio");
            dataStart = body;
            dataSize = length;
            break;
        }
        // Chunks start at even offsets: a 5-byte body at 20 ends at 25 and the next header is at
        // 26.
        position = body + length + (length & 1);
    }

    if (dataStart < 0)
        fail ("Invalid project audio");
    // The division drops an incomplete last frame: 20 bytes of stereo make 2 frames and 4 bytes
    // are ignored. The upper bound also makes the cast to int below valid.
    const auto frames = dataSize / (channels * 4);
    if (frames < 1 || frames > maxProjectAudioFrames)
        fail ("Invalid project audio");

    juce::AudioBuffer<float> audio (channels, (int) frames);
    std::vector<float*> destinations ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        destinations[(size_t) c] = audio.getWritePointer (c);
    if (! in.setPosition (dataStart))
        fail ("Cannot decode project audio");

    std::vector<float> block (16384);
    // With at most 32 channels this is at least 16384 / 32 = 512 frames, so the loop always
    // advances.
    const auto framesPerBlock = (juce::int64) block.size() / channels;
    for (juce::int64 start = 0; start < frames; start += framesPerBlock)
    {
        const auto count = (int) std::min (framesPerBlock, frames - start);
        const auto bytes = count * channels * 4;
        if (in.read (block.data(), bytes) != bytes)
            fail ("Cannot decode project audio");
        for (int f = 0; f < count; ++f)
            for (int c = 0; c < channels; ++c)
            {
                std::uint32_t bits;
                // The block holds the file's raw little-endian bytes, so each value is reordered
                // as an integer before it is treated as a float.
                std::memcpy (&bits, &block[(size_t) (f * channels + c)], 4);
                bits = juce::ByteOrder::swapIfBigEndian (bits);
                float sample;
                std::memcpy (&sample, &bits, 4);
                if (! isUsableSample (sample))
                    fail ("Invalid project audio");
                destinations[(size_t) c][start + f] = sample;
            }
    }
    return audio;
}

} // namespace vorel::project
