// Stems whose headers claim more than the file holds are refused at once, with the file named;
// plausible files of every format still open.
#include "analysis/StemFile.h"
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> hitsAudio (double seconds, int channels = 1)
{
    StemSession session;
    session.sampleRate = rate;
    session.lengthSeconds = seconds;
    session.hits = groupedHits (2, 3, rate, -6.0f, -6.0f, 300.0, 500.0, 100.0);
    StemSpec spec;
    spec.channels = channels;
    spec.bitsPerSample = 16;
    return renderStem (session, spec);
}

std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void save (const juce::File& f, const std::string& bytes)
{
    f.deleteFile();
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

// Overwrites four bytes in place, lowest first, so 0x12345678 becomes 78 56 34 12; at + 3 must lie
// inside the string. WAV sizes use this order, while the AIFF and FLAC fields patched below use
// the reverse.
void put32le (std::string& s, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + (size_t) i] = (char) (v >> (8 * i));
}

void put32be (std::string& s, size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + (size_t) i] = (char) (v >> (24 - 8 * i));
}

std::string le32 (std::uint32_t v) { std::string s (4, '\0'); put32le (s, 0, v); return s; }
std::string le64 (std::uint64_t v) { return le32 ((std::uint32_t) v) + le32 ((std::uint32_t) (v >> 32)); }

// The byte offset of a chunk's header, or npos.
size_t chunkAt (const std::string& file, const char* id) { return file.find (id, 12); }

std::string writtenWith (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // FileOutputStream would append to an existing file, so an older one has to go first.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, (unsigned) audio.getNumChannels(), 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    // createWriterFor takes over the stream only when it succeeds; after a failure it is still
    // ours to delete.
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    // Destroying the writer completes the header and closes the stream, so the bytes may be read
    // only after this.
    writer.reset();
    return bytesOf (file);
}

// A 16-bit mono RF64 file: ds64 claims `dataBytes`, the file holds `held` bytes of samples.
std::string rf64 (std::uint64_t dataBytes, const std::string& held)
{
    std::string fmt = "fmt " + le32 (16);
    // The fields are PCM, one channel, 48000 Hz, 48000 * 2 = 96000 bytes a second, two bytes a
    // frame and 16 bits. The explicit lengths keep the zero bytes, at which a plain literal would
    // end.
    fmt += std::string ("\x01\x00\x01\x00", 4) + le32 (48000) + le32 (96000) + std::string ("\x02\x00\x10\x00", 4);
    // 0xFFFFFFFF in a 32-bit size field sends the reader to the 64-bit sizes in ds64. A frame
    // takes two bytes, hence dataBytes / 2 as the frame count.
    return "RF64" + le32 (0xFFFFFFFF) + "WAVE" + "ds64" + le32 (28) + le64 (dataBytes + 36 + 36 + held.size())
           + le64 (dataBytes) + le64 (dataBytes / 2) + le32 (0) + fmt + "data" + le32 (0xFFFFFFFF) + held;
}

struct Opened
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String message;
};

Opened open (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Opened o;
    auto opened = vorel::openStemReader (formats, file);
    o.message = opened.getErrorMessage();
    // The reader has a single owner, so it is moved out of the result; on failure it stays null
    // and only the message tells why.
    if (opened.wasOk())
        o.reader = std::move (opened).value();
    return o;
}
} // namespace

TEST (StemFile, LyingHeadersAreRefusedAtOnceWithTheFileNamed)
{
    const auto folder = freshFolder ("stem_file");
    const auto audio = hitsAudio (3.0);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto wave = writtenWith (wav, folder.getChildFile ("w.wav"), audio);
    const auto aif = writtenWith (aiff, folder.getChildFile ("a.aiff"), audio);
    const auto fla = writtenWith (flac, folder.getChildFile ("f.flac"), audio);
    ASSERT_FALSE (wave.empty() || aif.empty() || fla.empty());
    const auto data = chunkAt (wave, "data");
    const auto ssnd = chunkAt (aif, "SSND");
    const auto comm = chunkAt (aif, "COMM");
    ASSERT_NE (data, std::string::npos);
    ASSERT_NE (ssnd, std::string::npos);
    ASSERT_NE (comm, std::string::npos);

    // The string comes in by value, so each change works on a copy and the written files stay
    // intact for the next case.
    const auto patched = [] (std::string s, const std::function<void (std::string&)>& change) { change (s); return s; };
    // The fmt chunk turned into an extensible PCM one with the given channel mask.
    const auto extensible = [] (std::string s, std::uint32_t mask)
    {
        const auto fmt = chunkAt (s, "fmt ");
        // The 14 bytes from fmt + 10 are the channels, rates, block size and bit depth, carried
        // over behind the new format tag. The body comes to 2 + 14 + 4 + 4 + 16 = 40 bytes, as its
        // header says.
        const auto ext = "fmt " + le32 (40) + std::string ("\xFE\xFF", 2) + s.substr (fmt + 10, 14) + std::string ("\x16\x00\x10\x00", 4)
                         + le32 (mask) + std::string ("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
        s.replace (fmt, 24, ext);
        // The chunk has grown from 24 to 48 bytes, so the RIFF size, which does not count its own
        // first 8 bytes, is written anew. Otherwise the file would differ in more than the channel
        // mask.
        put32le (s, 4, (std::uint32_t) s.size() - 8);
        return s;
    };
    const std::string samples (4000, '\x11');

    using L = vorel::StemLayout;
    struct Case
    {
        const char* name;
        std::string bytes;
        L layout;
    };
    // The refused files each break one claim: a chunk size, the SSND offset, the frame count at
    // comm + 10, the channel mask, the total length, or simply a file cut in half. Unusual files
    // that hold what they claim must still open, such as a FLAC behind an ID3 tag, or one whose
    // sample count is 0, which in FLAC means unknown.
    const std::vector<Case> cases {
        { "plain.wav", wave, L::plausible },
        { "frames4g.wav", patched (wave, [&] (std::string& s) { put32le (s, data + 4, 0xFFFFFFF0u); }), L::truncated },
        { "half.wav", wave.substr (0, wave.size() / 2), L::truncated },
        { "smpl2g.wav", patched (wave, [&] (std::string& s) { s.insert (data, "smpl" + le32 (0x7FFFFFF0u) + std::string (64, '\0')); }), L::truncated },
        { "extensible.wav", extensible (wave, 4), L::plausible },
        { "mask.wav", extensible (wave, 0x80000000u), L::damaged },
        { "rf64.wav", rf64 (samples.size(), samples), L::plausible },
        { "rf64-1e12.wav", rf64 (2000000000000ull, samples), L::truncated },
        { "plain.aiff", aif, L::plausible },
        { "ssnd4g.aiff", patched (aif, [&] (std::string& s) { put32be (s, ssnd + 4, 0xFFFFFFF0u); }), L::truncated },
        { "offset.aiff", patched (aif, [&] (std::string& s) { put32be (s, ssnd + 8, 0x7FFFFFF0u); }), L::truncated },
        { "commframes.aiff", patched (aif, [&] (std::string& s) { put32be (s, comm + 10, 0x7FFFFFF0u); }), L::truncated },
        { "half.aiff", aif.substr (0, aif.size() / 2), L::truncated },
        { "plain.flac", fla, L::plausible },
        { "id3.flac", std::string ("ID3\x04\x00\x00\x00\x00\x00\x0A", 10) + std::string (10, '\0') + fla, L::plausible },
        { "half.flac", fla.substr (0, fla.size() / 2), L::truncated },
        { "1e11.flac", patched (fla, [] (std::string& s) {
              // 36-bit sample count in STREAMINFO: 10^11.
              const std::uint64_t total = 100000000000ull;
              s[8 + 13] = (char) ((s[8 + 13] & 0xF0) | (int) ((total >> 32) & 0x0F));
              put32be (s, 8 + 14, (std::uint32_t) total);
          }), L::truncated },
        { "unknown-length.flac", patched (fla, [] (std::string& s) { s[8 + 13] = (char) (s[8 + 13] & 0xF0); put32be (s, 8 + 14, 0); }), L::plausible },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        save (file, c.bytes);
        const auto start = std::chrono::steady_clock::now();
        const auto opened = open (file);
        // The limit holds even for the header that claims two terabytes, so the claimed length
        // cannot be read through or filled in first.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
        EXPECT_EQ (vorel::checkStemLayout (file), c.layout);
        if (c.layout != L::plausible)
        {
            EXPECT_EQ (opened.reader, nullptr);
            EXPECT_EQ (opened.message, "Cannot read " + juce::String (c.name)
                                           + (c.layout == L::truncated ? ": the file is truncated" : ""));
        }
        else
        {
            ASSERT_NE (opened.reader, nullptr) << opened.message;
            EXPECT_TRUE (opened.message.isEmpty());
            EXPECT_GT (opened.reader->lengthInSamples, 0);
            // A 16-bit mono frame takes two bytes, so 3 s of WAV at 48000 Hz hold 144000 samples
            // in a little over 288000 bytes. A length taken over from a false claim would break
            // this bound.
            EXPECT_LE (opened.reader->lengthInSamples, (juce::int64) file.getSize());
        }
    }
}

// A FIFO or a folder named as a stem never blocks the import; the matrix stays as it was.
TEST (StemFile, ImportRefusesLyingAndSpecialFilesQuickly)
{
    const auto folder = freshFolder ("stem_import");
    juce::WavAudioFormat wav;
    const auto good = folder.getChildFile ("kick.wav");
    auto wave = writtenWith (wav, good, hitsAudio (3.0));
    const auto lying = folder.getChildFile ("snare.wav");
    // kick.wav is already on disk, so patching the bytes in memory affects only the copy saved as
    // snare.wav.
    put32le (wave, chunkAt (wave, "data") + 4, 0xFFFFFFF0u);
    save (lying, wave);
    const auto fifo = folder.getChildFile ("pipe.wav");
    // Opening a FIFO for reading normally waits until someone opens it for writing, which nobody
    // does here, so an ordinary open would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    ProcessorHarness harness (rate, 512, 2);
    auto& p = harness.session();
    const auto cellsBefore = p.getCellCount();
    struct Case
    {
        juce::Array<juce::File> files;
        juce::String message;
    };
    // One bad file refuses the whole import: next to snare.wav or the pipe, even the good stem
    // adds no cells.
    for (const auto& c : { Case { { good, lying }, "Cannot read snare.wav: the file is truncated" },
                           Case { { lying }, "Cannot read snare.wav: the file is truncated" },
                           Case { { good, fifo }, "Cannot read pipe.wav" },
                           Case { { folder }, "Cannot read " + folder.getFileName() } })
    {
        SCOPED_TRACE (c.message);
        vorel::Session::OfflineImportAnalysis analysis;
        juce::String message;
        const auto start = std::chrono::steady_clock::now();
        // Analysis alone and the full import must both refuse, and they share the limit of one
        // second.
        EXPECT_FALSE (vorel::test::succeeded (p.getStemImporter().analyzeStems (c.files, 0, analysis, {}), message));
        EXPECT_FALSE (vorel::test::succeeded (p.getStemImporter().importStems (c.files, 0, {}, nullptr, nullptr, {}), message));
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
        EXPECT_EQ (message, c.message);
        EXPECT_EQ (p.getCellCount(), cellsBefore);
    }

    // The good stem alone imports.
    juce::String message;
    // Success with the same importer shows that the refusals came from the files and left it
    // usable.
    EXPECT_TRUE (vorel::test::succeeded (p.getStemImporter().importStems ({ good }, 0, {}, nullptr, nullptr, {}), message)) << message;
    EXPECT_GT (p.getCellCount(), 0);
}
