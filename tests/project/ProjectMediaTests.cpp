#include "ProjectTestUtils.h"

#include "project/ProjectMedia.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <unistd.h>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
std::uint32_t u32At (const std::string& s, size_t at)
{
    return (std::uint32_t) (unsigned char) s[at] | ((std::uint32_t) (unsigned char) s[at + 1] << 8)
           | ((std::uint32_t) (unsigned char) s[at + 2] << 16) | ((std::uint32_t) (unsigned char) s[at + 3] << 24);
}

std::uint32_t u16At (const std::string& s, size_t at)
{
    return (std::uint32_t) (unsigned char) s[at] | ((std::uint32_t) (unsigned char) s[at + 1] << 8);
}

std::string waveHeader (std::uint32_t format, std::uint32_t channels, std::uint32_t bits, std::uint64_t dataSize)
{
    std::string s = "RIFF";
    const auto put32 = [&] (std::uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back ((char) (v >> (8 * i))); };
    const auto put16 = [&] (std::uint32_t v) { for (int i = 0; i < 2; ++i) s.push_back ((char) (v >> (8 * i))); };
    put32 ((std::uint32_t) (dataSize + 36));
    s += "WAVEfmt ";
    put32 (16);
    put16 (format);
    put16 (channels);
    put32 (48000);
    put32 (48000 * channels * bits / 8);
    put16 (channels * bits / 8);
    put16 (bits);
    s += "data";
    put32 ((std::uint32_t) dataSize);
    return s;
}

std::string readAudioError (const juce::File& f)
{
    return thrownMessage ([&] { readProjectAudio (f); });
}
} // namespace

TEST (ProjectMedia, SingleFrameHeader)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> audio (1, 1);
    audio.setSample (0, 0, 0.5f);
    stageAudioAsWav (scratch / "a.wav", audio, 44100.0);

    const auto bytes = readBytes (scratch / "a.wav");
    ASSERT_EQ (bytes.size(), 48u);
    EXPECT_EQ (bytes.substr (0, 4), "RIFF");
    EXPECT_EQ (u32At (bytes, 4), 40u);
    EXPECT_EQ (bytes.substr (8, 8), "WAVEfmt ");
    EXPECT_EQ (u32At (bytes, 16), 16u);
    EXPECT_EQ (u16At (bytes, 20), 3u);
    EXPECT_EQ (u16At (bytes, 22), 1u);
    EXPECT_EQ (u32At (bytes, 24), 44100u);
    EXPECT_EQ (u32At (bytes, 28), 176400u);
    EXPECT_EQ (u16At (bytes, 32), 4u);
    EXPECT_EQ (u16At (bytes, 34), 32u);
    EXPECT_EQ (bytes.substr (36, 4), "data");
    EXPECT_EQ (u32At (bytes, 40), 4u);
    EXPECT_EQ (u32At (bytes, 44), 0x3F000000u);

    stageAudioAsWav (scratch / "b.wav", audio, 47999.6);
    EXPECT_EQ (u32At (readBytes (scratch / "b.wav"), 24), 48000u);
}

TEST (ProjectMedia, RoundTripIsBitExactAndReadableBySox)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> audio (5, 9001);
    std::mt19937 random (7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Every finite bit pattern, denormals and negative zero included.
            std::uint32_t b;
            do
                b = bits (random);
            while (((b >> 23) & 0xFF) == 0xFF);
            float v;
            std::memcpy (&v, &b, 4);
            audio.setSample (c, i, v);
        }
    audio.setSample (0, 0, -0.0f);
    audio.setSample (1, 1, std::numeric_limits<float>::denorm_min());

    const auto file = scratch / "take.wav";
    stageAudioAsWav (file, audio, 96000.0);
    EXPECT_EQ (file.getSize(), 44 + 5 * 9001 * 4);

    const auto back = readProjectAudio (file);
    ASSERT_EQ (back.getNumChannels(), 5);
    ASSERT_EQ (back.getNumSamples(), 9001);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ (std::memcmp (back.getReadPointer (c), audio.getReadPointer (c), 9001 * sizeof (float)), 0) << c;

    std::string output;
    ASSERT_EQ (runCommand ("soxi " + quoted (file), &output), 0) << output;
    EXPECT_NE (output.find ("Channels       : 5"), std::string::npos) << output;
    EXPECT_NE (output.find ("Sample Rate    : 96000"), std::string::npos) << output;
    EXPECT_NE (output.find ("32-bit Floating Point PCM"), std::string::npos) << output;
}

TEST (ProjectMedia, StagingFailures)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> audio (1, 4);
    audio.clear();
    EXPECT_EQ (thrownMessage ([&] { stageAudioAsWav (scratch / "no/such/folder/a.wav", audio, 48000.0); }),
               "Cannot stage audio");
    EXPECT_EQ (thrownMessage ([&] { stageAudioAsWav (scratch.get(), audio, 48000.0); }), "Cannot stage audio");

    // The size check comes before any sample is read, so the channels can share one value.
    float one = 0.0f;
    std::vector<float*> channels (32, &one);
    juce::AudioBuffer<float> huge (channels.data(), 32, 33554432);
    EXPECT_EQ (thrownMessage ([&] { stageAudioAsWav (scratch / "huge.wav", huge, 48000.0); }), "Audio object too large");
}

TEST (ProjectMedia, ReaderRefusals)
{
    ScratchFolder scratch;

    // Through JUCE's own writer: 16-bit integer and 64-bit float data.
    const auto writeWith = [&] (const juce::File& f, int bits)
    {
        juce::WavAudioFormat format;
        juce::AudioBuffer<float> audio (1, 100);
        audio.clear();
        auto* stream = new juce::FileOutputStream (f);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, 48000.0, 1, bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, 100);
    };
    writeWith (scratch / "int16.wav", 16);

    std::string output;
    ASSERT_EQ (runCommand ("sox -n -r 48000 -c 1 -e floating-point -b 64 " + quoted (scratch / "float64.wav")
                               + " trim 0 100s",
                           &output),
               0)
        << output;

    juce::AudioBuffer<float> wide (33, 10);
    wide.clear();
    stageAudioAsWav (scratch / "33ch.wav", wide, 48000.0);
    juce::AudioBuffer<float> empty (2, 0);
    stageAudioAsWav (scratch / "empty.wav", empty, 48000.0);

    // Claims 20 frames, holds 2.
    writeBytes (scratch / "short.wav", waveHeader (3, 1, 32, 80) + std::string (8, '\0'));
    writeBytes (scratch / "garbage.wav", "not a wave file at all, not at all");

    // 100,000,001 frames in a sparse file: the size test passes, the frame limit does not.
    const auto tooLong = scratch / "toolong.wav";
    writeBytes (tooLong, waveHeader (3, 1, 32, 400000004ull));
    ASSERT_EQ (::truncate (tooLong.getFullPathName().toRawUTF8(), 44 + 400000004), 0);

    for (const auto* name : { "int16.wav", "float64.wav", "33ch.wav", "empty.wav", "short.wav", "garbage.wav",
                              "toolong.wav", "absent.wav" })
        EXPECT_EQ (readAudioError (scratch / name), "Invalid project audio") << name;
}
