#include "ProjectMedia.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vorel::project
{
namespace
{
[[noreturn]] void fail (const char* message) { throw std::runtime_error (message); }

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
} // namespace

void stageAudioAsWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::FileOutputStream out (target, 16384);
    if (! out.openedOk())
        fail ("Cannot stage audio");
    if (out.getPosition() > 0 && (! out.setPosition (0) || out.truncate().failed()))
        fail ("Cannot stage audio");

    const auto channels = (std::uint64_t) std::max (audio.getNumChannels(), 0);
    const auto frames = (std::uint64_t) std::max (audio.getNumSamples(), 0);
    const auto dataSize = frames * channels * 4u;
    if (dataSize > 0xFFFFFEFFull)
        fail ("Audio object too large");

    const auto rate = (std::uint32_t) std::llround (std::isfinite (sampleRate) ? std::clamp (sampleRate, 0.0, 4294967295.0) : 0.0);

    unsigned char header[44];
    std::memcpy (header, "RIFF", 4);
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

    // Interleave through a small block; the bytes are the little-endian floats in frame order.
    std::vector<std::uint32_t> block (4096);
    const auto numChannels = (int) channels;
    const auto framesPerBlock = channels > 0 ? (int) (block.size() / channels) : 0;
    for (int start = 0; ok && numChannels > 0 && start < (int) frames; start += framesPerBlock)
    {
        const auto count = std::min (framesPerBlock, (int) frames - start);
        size_t k = 0;
        for (int f = 0; f < count; ++f)
            for (int c = 0; c < numChannels; ++c)
            {
                std::uint32_t bits;
                const float sample = audio.getReadPointer (c)[start + f];
                std::memcpy (&bits, &sample, 4);
                block[k++] = juce::ByteOrder::swapIfBigEndian (bits);
            }
        ok = out.write (block.data(), k * 4u);
    }

    out.flush();
    if (! ok || out.getStatus().failed())
        fail ("Cannot stage audio");
}

juce::AudioBuffer<float> readProjectAudio (const juce::File& file)
{
    const auto fileSize = file.getSize();
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        fail ("Invalid project audio");

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr || reader->bitsPerSample != 32 || ! reader->usesFloatingPointData
        || reader->numChannels < 1 || reader->numChannels > (unsigned) maxProjectAudioChannels
        || reader->lengthInSamples < 1 || reader->lengthInSamples > maxProjectAudioFrames
        || fileSize < (juce::int64) reader->numChannels * reader->lengthInSamples * 4)
        fail ("Invalid project audio");

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true))
        fail ("Cannot decode project audio");
    return audio;
}

} // namespace vorel::project
