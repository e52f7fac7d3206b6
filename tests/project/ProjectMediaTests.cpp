/*
 * Checks that project audio survives being written to a WAV file and read back, and that bad input
 * is refused on both ways. Input files come from stageAudioAsWav itself, from JUCE's writer, from
 * the sox command, or byte by byte from small string builders that can state false lengths. Reader
 * failures are turned into text by readAudioError, so a test can compare messages, with an empty
 * text for a successful read. The hostile files are read twice: once in this process against the
 * clock, and once in a forked child with a capped address space. Each test works in its own
 * ScratchFolder, so the tests don't depend on their order.
 */
#include "ProjectTestUtils.h"

#include "project/ProjectMedia.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <cstring>
#include <limits>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vorel::project;
using namespace vorel::project::testing;

namespace
{
// Reads four bytes as a little-endian number; at + 3 must lie inside s. The step through unsigned
// char matters where char is signed: a byte of 0x80 would otherwise widen to 0xFFFFFF80 and spoil
// the upper bytes.
std::uint32_t u32At (const std::string& s, size_t at)
{
    return (std::uint32_t) (unsigned char) s[at] | ((std::uint32_t) (unsigned char) s[at + 1] << 8)
           | ((std::uint32_t) (unsigned char) s[at + 2] << 16) | ((std::uint32_t) (unsigned char) s[at + 3] << 24);
}

std::uint32_t u16At (const std::string& s, size_t at)
{
    return (std::uint32_t) (unsigned char) s[at] | ((std::uint32_t) (unsigned char) s[at + 1] << 8);
}

// Gives only the 44 header bytes, so the caller decides how much data really follows. waveHeader
// (3, 1, 32, 80) announces 80 bytes, which is 20 mono float frames.
std::string waveHeader (std::uint32_t format, std::uint32_t channels, std::uint32_t bits, std::uint64_t dataSize)
{
    std::string s = "RIFF";
    const auto put32 = [&] (std::uint32_t v) { for (int i = 0; i < 4; ++i) s.push_back ((char) (v >> (8 * i))); };
    const auto put16 = [&] (std::uint32_t v) { for (int i = 0; i < 2; ++i) s.push_back ((char) (v >> (8 * i))); };
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus the data.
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

// The audio itself is dropped; an empty result means that the file was read without an exception.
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
    // 44 header bytes and one 4-byte sample; the RIFF size below is therefore 48 - 8 = 40.
    ASSERT_EQ (bytes.size(), 48u);
    EXPECT_EQ (bytes.substr (0, 4), "RIFF");
    EXPECT_EQ (u32At (bytes, 4), 40u);
    EXPECT_EQ (bytes.substr (8, 8), "WAVEfmt ");
    EXPECT_EQ (u32At (bytes, 16), 16u);
    EXPECT_EQ (u16At (bytes, 20), 3u);
    EXPECT_EQ (u16At (bytes, 22), 1u);
    EXPECT_EQ (u32At (bytes, 24), 44100u);
    // Bytes per second: 44100 frames of one 4-byte sample.
    EXPECT_EQ (u32At (bytes, 28), 176400u);
    EXPECT_EQ (u16At (bytes, 32), 4u);
    EXPECT_EQ (u16At (bytes, 34), 32u);
    EXPECT_EQ (bytes.substr (36, 4), "data");
    EXPECT_EQ (u32At (bytes, 40), 4u);
    // The bit pattern of 0.5f, which shows that the sample is stored as a little-endian float and
    // not converted.
    EXPECT_EQ (u32At (bytes, 44), 0x3F000000u);

    // The header holds a whole number, so the rate is rounded to the nearest: cutting off would
    // give 47999.
    stageAudioAsWav (scratch / "b.wav", audio, 47999.6);
    EXPECT_EQ (u32At (readBytes (scratch / "b.wav"), 24), 48000u);
}

TEST (ProjectMedia, RoundTripIsBitExactAndReadableBySox)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> audio (5, 9001);
    // The fixed seed repeats the same samples on every run, so a failure can be reproduced.
    std::mt19937 random (7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Every bit pattern of usable audio (below 65536 in magnitude), denormals and negative zero included.
            std::uint32_t b;
            // Draws again while the exponent field is above 142. The largest one kept stands for
            // 2^15, so magnitudes stay below 2^16 = 65536; infinities and NaNs, with exponent 255,
            // are dropped too.
            do
                b = bits (random);
            while (((b >> 23) & 0xFF) > 127 + 15);
            float v;
            std::memcpy (&v, &b, 4);
            audio.setSample (c, i, v);
        }
    // Set by hand, since random bits would hardly ever give these two exact values.
    audio.setSample (0, 0, -0.0f);
    audio.setSample (1, 1, std::numeric_limits<float>::denorm_min());

    const auto file = scratch / "take.wav";
    stageAudioAsWav (file, audio, 96000.0);
    EXPECT_EQ (file.getSize(), 44 + 5 * 9001 * 4);

    const auto back = readProjectAudio (file);
    ASSERT_EQ (back.getNumChannels(), 5);
    ASSERT_EQ (back.getNumSamples(), 9001);
    // Compares bytes and not values, because -0.0f == 0.0f would hide a lost sign.
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ (std::memcmp (back.getReadPointer (c), audio.getReadPointer (c), 9001 * sizeof (float)), 0) << c;

    // A reader independent of this project must agree on the header; this needs soxi on the path.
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
    // Here the target is an existing folder, which can't be replaced by a file.
    EXPECT_EQ (thrownMessage ([&] { stageAudioAsWav (scratch.get(), audio, 48000.0); }), "Cannot stage audio");

    // The size check comes before any sample is read, so the channels can share one value.
    float one = 0.0f;
    std::vector<float*> channels (32, &one);
    // 32 channels of 2^25 frames at 4 bytes are 2^32 bytes, one more than a 32-bit chunk length
    // can hold. The buffer only refers to the given pointers and allocates no samples.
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
        // The writer takes over the stream. Both are destroyed when the lambda ends, which
        // completes the header and closes the file before it is read.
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

    // Staging accepts 33 channels and zero frames without throwing; it is the reader that refuses
    // both files below.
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
    // Extends the file to the length its header states, so that it can't be refused merely for
    // being cut short.
    ASSERT_EQ (::truncate (tooLong.getFullPathName().toRawUTF8(), 44 + 400000004), 0);

    // The last name is never created: a missing file gives the same message as a malformed one.
    for (const auto* name : { "int16.wav", "float64.wav", "33ch.wav", "empty.wav", "short.wav", "garbage.wav",
                              "toolong.wav", "absent.wav" })
        EXPECT_EQ (readAudioError (scratch / name), "Invalid project audio") << name;
}

namespace
{
void put32 (std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back ((char) (v >> (8 * i)));
}

void put16 (std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 2; ++i)
        s.push_back ((char) (v >> (8 * i)));
}

// A chunk whose declared length may lie: `declared` < 0 means the body's true length.
std::string chunk (const std::string& id, const std::string& body, std::int64_t declared = -1)
{
    std::string s = id;
    // The 64-bit parameter lets a claim of 0xFFFFFFFF stay distinct from the default -1.
    put32 (s, (std::uint32_t) (declared >= 0 ? declared : (std::int64_t) body.size()));
    s += body;
    // RIFF chunks start at even offsets, so an honest odd body gets a pad byte that its length
    // doesn't count: "abc" states 3 and occupies 4. A chunk with a declared length is left exactly
    // as given.
    if (declared < 0 && (body.size() & 1) != 0)
        s.push_back ('\0');
    return s;
}

// Gives 16 bytes, or 40 when extensible. Some cases patch single bytes, so the offsets matter: 12
// is the frame size in bytes, 24 the sample type inside the extension.
std::string floatFormat (std::uint32_t channels, bool extensible = false, std::uint32_t mask = 0)
{
    std::string f;
    put16 (f, extensible ? 0xFFFE : 3);
    put16 (f, channels);
    put32 (f, 48000);
    put32 (f, 48000 * 4 * channels);
    put16 (f, 4 * channels);
    put16 (f, 32);
    if (extensible)
    {
        put16 (f, 22);
        put16 (f, 32);
        put32 (f, mask);
        put16 (f, 3);
        // The explicit length is needed because the text contains zero bytes, the first of which
        // would end it.
        f += std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    return f;
}

// Copies the bits unchanged, so NaN and negative zero reach the file. Values are in file order:
// for two channels, four values make two frames.
std::string samples (std::initializer_list<float> values)
{
    std::string s;
    for (auto v : values)
    {
        std::uint32_t b;
        std::memcpy (&b, &v, 4);
        put32 (s, b);
    }
    return s;
}

// The outer size is always true here, so only the chunks inside can lie.
std::string riff (const std::string& chunks)
{
    std::string s = "RIFF";
    put32 (s, (std::uint32_t) (chunks.size() + 4));
    return s + "WAVE" + chunks;
}

// Runs fn in a child process whose address space may grow by at most `limit` bytes; true when fn
// returned true there. A reader that tried to allocate more would fail inside it.
bool passesWithinMemory (std::size_t limit, const std::function<bool()>& fn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory makes an address-space limit meaningless: only the result is checked.
    juce::ignoreUnused (limit);
    return fn();
#endif
    // RLIMIT_AS caps the whole address space, not its growth, so what is already mapped must be
    // added. /proc gives VmSize in kB.
    std::size_t current = 0;
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmSize:", 0) == 0)
                current = (std::size_t) std::stoull (line.substr (7)) * 1024;
    }
    // The limit is set in a child because it would otherwise stay on the test process. The child
    // has a copy of the memory, so fn can use its captures, but only the exit code comes back.
    const auto child = ::fork();
    if (child == 0)
    {
        const rlimit cap { current + limit, current + limit };
        ::setrlimit (RLIMIT_AS, &cap);
        bool ok = false;
        // No exception may leave the child, or it would carry on as a second test runner. A failed
        // allocation therefore leaves ok false.
        try
        {
            ok = fn();
        }
        catch (...)
        {
        }
        ::_exit (ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid (child, &status, 0);
    // A child killed by a signal counts as a failure too.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

// Lying chunk lengths are caught by our own reader before anything is allocated; unknown chunks are
// skipped by their checked length, and the channel mask of an extensible header is never looked at.
TEST (ProjectMedia, HostileChunksAreRefusedQuicklyInLittleMemory)
{
    // The limit holds: a 200 MB allocation fails inside it.
#if ! (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
    EXPECT_FALSE (passesWithinMemory (100u << 20, [] { std::vector<char> big (200u << 20, 1); return big[5] == 1; }));
#endif

    ScratchFolder scratch;
    const auto fmt = chunk ("fmt ", floatFormat (1));
    const auto data = chunk ("data", samples ({ 0.25f, -0.5f }));
    const auto padding = std::string (3 * 1024 * 1024, '\0');  // a 3 MB file, as the reports had

    struct Case
    {
        const char* label;
        std::string bytes;
        std::string message;  // empty: reads, two frames
    };
    // The same false length is refused ahead of the data chunk but accepted after it. A claim of
    // 0xFFFFFFFF is also odd: adding its pad byte in 32 bits would wrap to 0.
    const std::vector<Case> cases {
        { "smpl claims 2 GiB", riff (fmt + chunk ("smpl", padding, 0x7FFFFFF0) + data), "Invalid project audio" },
        { "cue claims 2 GiB", riff (fmt + chunk ("cue ", padding, 0x7FFFFFF0) + data), "Invalid project audio" },
        { "bext claims 4 GiB", riff (fmt + chunk ("bext", "x", 0xFFFFFFFF) + data), "Invalid project audio" },
        { "smpl after data claims 4 GiB", riff (fmt + data + chunk ("smpl", "", 0xFFFFFFFF)), "" },
        { "LIST claims 4 GiB", riff (fmt + chunk ("LIST", "adtl", 0xFFFFFFFE) + data), "Invalid project audio" },
        { "data claims more than it holds", riff (fmt + chunk ("data", samples ({ 0.5f }), 4000)), "Invalid project audio" },
        { "data before fmt", riff (data + fmt), "Invalid project audio" },
        { "no data", riff (fmt), "Invalid project audio" },
        { "short fmt", riff (chunk ("fmt ", floatFormat (1).substr (0, 12)) + data), "Invalid project audio" },
        { "two fmt", riff (fmt + fmt + data), "Invalid project audio" },
        { "fmt says 8 bytes per frame", riff (chunk ("fmt ", [] { auto f = floatFormat (1); f[12] = 8; return f; }()) + data), "Invalid project audio" },
        { "extensible float, hostile mask", riff (chunk ("fmt ", floatFormat (1, true, 0x80000000)) + data), "" },
        { "extensible PCM", riff (chunk ("fmt ", [] { auto f = floatFormat (1, true); f[24] = 1; return f; }()) + data), "Invalid project audio" },
        { "unknown chunks skipped", riff (chunk ("junk", "abc") + fmt + chunk ("LIST", padding.substr (0, 4096)) + data), "" },
        { "tiny chunks", riff (fmt + [] { std::string s; for (int i = 0; i < 100000; ++i) s += chunk ("pad ", ""); return s; }() + data), "" },
        { "odd chunk without its pad byte at the end", riff (fmt + data) + "x", "" },
        { "not RIFF", "RIFX" + riff (fmt + data).substr (4), "Invalid project audio" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = scratch / "hostile.wav";
        writeBytes (file, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (readAudioError (file), c.message);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
        EXPECT_TRUE (passesWithinMemory (100u << 20, [&]
        {
            try
            {
                // Checking the second frame shows that the data was found at the right offset
                // after the skipped chunks.
                const auto audio = readProjectAudio (file);
                return c.message.empty() && audio.getNumSamples() == 2 && audio.getSample (0, 1) == -0.5f;
            }
            catch (const std::exception& e)
            {
                return c.message == e.what();
            }
        }));
        // Reading writes nothing.
        EXPECT_EQ (listTree (scratch.get()), std::vector<std::string> { "hostile.wav" });
    }
}

// Samples that are not audio are refused on open; a save stores them as silence, so that it opens.
TEST (ProjectMedia, SamplesThatAreNotAudio)
{
    ScratchFolder scratch;
    const auto fmt = chunk ("fmt ", floatFormat (2));
    const auto file = scratch / "a.wav";
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3.0e38f, -70000.0f })
    {
        SCOPED_TRACE (bad);
        writeBytes (file, riff (fmt + chunk ("data", samples ({ 0.1f, 0.2f, 0.3f, bad }))));
        EXPECT_EQ (readAudioError (file), "Invalid project audio");
    }
    // The limit itself is allowed, with either sign; -70000 above lies beyond it.
    writeBytes (file, riff (fmt + chunk ("data", samples ({ 0.1f, 65536.0f, -65536.0f, -0.0f }))));
    EXPECT_EQ (readAudioError (file), "");

    juce::AudioBuffer<float> audio (2, 3);
    audio.clear();
    audio.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 1, 3.0e38f);
    audio.setSample (0, 2, 0.75f);
    stageAudioAsWav (file, audio, 48000.0);
    const auto back = readProjectAudio (file);
    // Only the bad samples become zero; the good one in the same buffer keeps its value.
    EXPECT_EQ (back.getSample (0, 0), 0.0f);
    EXPECT_EQ (back.getSample (1, 1), 0.0f);
    EXPECT_EQ (back.getSample (0, 2), 0.75f);
}
