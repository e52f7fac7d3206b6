/*
 * Checks AAC stems in M4A from two sides: through the format's reader alone, and through a whole
 * analysis and import. Both tests render WAV stems from the same synthetic session, encode them
 * with the ffmpeg command and compare the outcome with what the session was built from. Both are
 * skipped where /usr/bin/ffmpeg does not exist.
 */
#include "platform/M4aAudioFormat.h"
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vorel::test;

namespace
{
constexpr double rate = 48000.0;

bool haveEncoder()
{
    return juce::File ("/usr/bin/ffmpeg").existsAsFile();
}

// Encodes a WAV file to AAC in an M4A container with the ffmpeg command.
juce::File encodeM4a (const juce::File& wav)
{
    const auto m4a = wav.withFileExtension ("m4a");
    // -nostdin keeps ffmpeg from waiting on the terminal and -y lets it overwrite a file left
    // there; without them a run could hang on a question. The quotes keep a path with spaces in
    // one piece.
    const auto command = "/usr/bin/ffmpeg -nostdin -y -loglevel error -i " + wav.getFullPathName().quoted() + " -c:a aac -b:a 256k "
                         + m4a.getFullPathName().quoted();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // encode the caller still gets the path and fails later, when it opens the file.
    EXPECT_EQ (std::system (command.toRawUTF8()), 0);
    return m4a;
}

StemSession groupedSession()
{
    StemSession session;
    session.sampleRate = rate;
    session.hits = groupedHits (3, 4, rate, -3.0f, -6.0f);
    session.lengthSeconds = sessionLengthFor (session.hits, rate);
    return session;
}
} // namespace

TEST (M4aStems, ReaderGivesTheSameSamplesWhateverTheReadOrder)
{
    if (! haveEncoder())
        GTEST_SKIP() << "ffmpeg is not installed";

    StemSpec spec;
    spec.name = "Kick";
    spec.channels = 2;
    const auto wav = writeStems (freshFolder ("m4a_reader"), groupedSession(), { spec })[0];
    const auto m4a = encodeM4a (wav);

    vorel::platform::M4aAudioFormat format;
    // release() hands the stream over; the true has it deleted when opening fails, so it does not
    // leak on either path.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (m4a.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    const auto wavLength = (juce::int64) std::lround (groupedSession().lengthSeconds * rate);
    // The encoder's priming is trimmed; its last frame may pad the end by less than one AAC frame.
    EXPECT_GE (reader->lengthInSamples, wavLength);
    EXPECT_LT (reader->lengthInSamples, wavLength + 1024);

    juce::AudioBuffer<float> first (2, 4096), again (2, 4096), later (2, 4096);
    ASSERT_TRUE (reader->read (&first, 0, 4096, 100000, true, true));
    ASSERT_TRUE (reader->read (&later, 0, 4096, 300000, true, true));
    ASSERT_TRUE (reader->read (&again, 0, 4096, 100000, true, true)); // backwards: decodes again from the top
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (first.getSample (c, i), again.getSample (c, i));
    // Two silent buffers would also pass the comparison above, so the block must hold some signal.
    EXPECT_GT (first.getMagnitude (0, 4096), 0.0f);

    // Not an MP4 container: no reader, and the caller's stream is left to the caller.
    juce::MemoryOutputStream bytes;
    bytes << "RIFF not really";
    // The false makes the stream read straight from bytes without a copy, so bytes must outlive
    // it. The stream lives on the stack, which is why the next call must not delete it on failure.
    juce::MemoryInputStream notM4a (bytes.getData(), bytes.getDataSize(), false);
    EXPECT_EQ (format.createReaderFor (&notM4a, false), nullptr);
}

TEST (M4aStems, AnalyseAndImportLikeWavStems)
{
    if (! haveEncoder())
        GTEST_SKIP() << "ffmpeg is not installed";

    std::vector<StemSpec> specs (2);
    specs[0].name = "Kick";
    specs[1].name = "Room";
    specs[1].gain = 0.4f;
    specs[1].noiseSeed = 700;
    const auto wavs = writeStems (freshFolder ("m4a_import"), groupedSession(), specs);
    juce::Array<juce::File> files;
    for (const auto& wav : wavs)
        files.add (encodeM4a (wav));

    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.processor();
    VorelAudioProcessor::OfflineImportAnalysis analysis;
    juce::String message;
    ASSERT_TRUE (processor.analyzeStems (files, 0, analysis, message, {})) << message;
    EXPECT_EQ (message, "Detected 12 hits, V3 x RR4, 0 extra (HIGH confidence)");

    const auto session = groupedSession();
    ASSERT_EQ (analysis.hits.size(), 12u);
    // No shift by the encoder delay; coding noise may end the quiet run before an attack a little early.
    for (size_t k = 0; k < 12; ++k)
    {
        // The window is lopsided: 2 samples late at most, but up to 480 samples, 10 ms at 48 kHz,
        // early.
        EXPECT_LE (analysis.hits[k].sourceSample, session.hits[k].start + 2) << k;
        EXPECT_GE (analysis.hits[k].sourceSample, session.hits[k].start - 480) << k;
    }

    ASSERT_TRUE (processor.importStems (analysis.sourceFiles, 0, message, {}, nullptr, &analysis)) << message;
    EXPECT_TRUE (message.startsWith ("Imported 2 stems, sliced 12 hits into V3 x RR4")) << message;
    const auto cells = processor.copyCellRecords();
    ASSERT_EQ (cells.size(), 12u);
    // Decoded AAC arrives as floating point and is recorded as -32, where the WAV stems in
    // import_tests.cpp give 24.
    EXPECT_EQ (cells[0].sourceFormat[0], -32);
}
