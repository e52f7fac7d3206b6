// Stems in M4A (AAC) and MP3, made from WAV stems with the ffmpeg command, read through FFmpeg.
#include "platform/M4aAudioFormat.h"
#include "processor/VorelAudioProcessor.h"
#include "support/ProcessorHarness.h"
#include "support/StemGenerator.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
constexpr double rate = 48000.0;

bool haveEncoder()
{
    return juce::File ("/usr/bin/ffmpeg").existsAsFile();
}

struct Codec
{
    const char* extension;
    juce::StringArray arguments;
};

const Codec codecs[] = { { "m4a", { "-c:a", "aac", "-b:a", "256k" } }, { "mp3", { "-c:a", "libmp3lame", "-b:a", "320k" } } };

juce::File encode (const juce::File& wav, const Codec& codec)
{
    const auto out = encodeWithFfmpeg (wav, codec.extension, codec.arguments);
    EXPECT_TRUE (out.existsAsFile()) << "ffmpeg could not write the " << codec.extension << " stem";
    return out;
}

// A whole number of milliseconds long: an MP4 edit list counts in milliseconds.
StemSession groupedSession()
{
    auto session = groupedStemSession (3, 4, rate, -3.0f, -6.0f);
    session.lengthSeconds = std::ceil (session.lengthSeconds * 1000.0) / 1000.0 + 0.0001 / rate;
    return session;
}

juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
    EXPECT_TRUE (reader.read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
    return buffer;
}

} // namespace

// The encoder's delay and padding, declared in the file, are trimmed: the decoded stem has the WAV's
// length and lines up with it to the sample; reads in any order give the same samples.
TEST (CompressedStems, LineUpWithTheWavTheyWereMadeFrom)
{
    if (! haveEncoder())
        GTEST_SKIP() << "ffmpeg is not installed";

    StemSpec spec;
    spec.name = "Kick";
    spec.channels = 2;
    const auto session = groupedSession();
    const auto wav = writeStems (freshFolder ("compressed_reader"), session, { spec })[0];

    juce::AudioFormatManager formats;
    vorel::platform::registerStemFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> wavReader (formats.createReaderFor (wav));
    ASSERT_NE (wavReader, nullptr);
    const auto original = readAll (*wavReader);

    for (const auto& codec : codecs)
    {
        SCOPED_TRACE (codec.extension);
        const auto file = encode (wav, codec);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_TRUE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->lengthInSamples, wavReader->lengthInSamples);

        const auto decoded = readAll (*reader);
        for (int k : { 0, 5, 11 })
        {
            const auto [lag, correlation] = bestLag (original.getReadPointer (0), original.getNumSamples(), decoded.getReadPointer (0),
                                                    decoded.getNumSamples(), std::max (0, session.hits[(size_t) k].start - 1000), 8192, 1500);
            EXPECT_EQ (lag, 0) << "hit " << k;
            EXPECT_GT (correlation, 0.9) << "hit " << k; // coding noise on the noise floor and the hit
        }

        juce::AudioBuffer<float> first (2, 4096), again (2, 4096), later (2, 4096);
        ASSERT_TRUE (reader->read (&first, 0, 4096, 100000, true, true));
        ASSERT_TRUE (reader->read (&later, 0, 4096, 300000, true, true));
        ASSERT_TRUE (reader->read (&again, 0, 4096, 100000, true, true));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
            {
                ASSERT_EQ (first.getSample (c, i), again.getSample (c, i));
                ASSERT_EQ (first.getSample (c, i), decoded.getSample (c, 100000 + i));
            }

        // Past the end reads as silence.
        juce::AudioBuffer<float> tail (2, 100);
        ASSERT_TRUE (reader->read (&tail, 0, 100, reader->lengthInSamples - 50, true, true));
        EXPECT_EQ (tail.getMagnitude (50, 50), 0.0f);
    }

    // Not a container of the format: no reader, and the caller's stream is left to the caller.
    juce::MemoryOutputStream bytes;
    bytes << "RIFF not really";
    for (auto* format : { static_cast<juce::AudioFormat*> (new vorel::platform::M4aAudioFormat()),
                          static_cast<juce::AudioFormat*> (new vorel::platform::Mp3AudioFormat()) })
    {
        std::unique_ptr<juce::AudioFormat> owned (format);
        juce::MemoryInputStream notAudio (bytes.getData(), bytes.getDataSize(), false);
        EXPECT_EQ (owned->createReaderFor (&notAudio, false), nullptr);
    }
}

// A session of an M4A or MP3 lead with a WAV stem beside it: the hits are where the WAV has them,
// so the microphones stay in step.
TEST (CompressedStems, AnalyseAndImportInStepWithWavStems)
{
    if (! haveEncoder())
        GTEST_SKIP() << "ffmpeg is not installed";

    std::vector<StemSpec> specs (2);
    specs[0].name = "Kick";
    specs[1].name = "Room";
    specs[1].gain = 0.4f;
    specs[1].noiseSeed = 700;
    const auto session = groupedSession();
    const auto wavs = writeStems (freshFolder ("compressed_import"), session, specs);

    ProcessorHarness harness (rate, 512, 2);
    auto& processor = harness.session();
    vorel::Session::OfflineImportAnalysis wavAnalysis;
    juce::String message;
    ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().analyzeStems (juce::Array<juce::File> { wavs[0], wavs[1] }, 0, wavAnalysis, {}), message)) << message;

    for (const auto& codec : codecs)
    {
        SCOPED_TRACE (codec.extension);
        const juce::Array<juce::File> files { encode (wavs[0], codec), wavs[1] };
        vorel::Session::OfflineImportAnalysis analysis;
        ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().analyzeStems (files, 0, analysis, {}), message)) << message;
        EXPECT_EQ (message, "Detected 12 hits, V3 x RR4, 0 extra (HIGH confidence)");
        EXPECT_EQ (analysis.leadLengthSamples, wavAnalysis.leadLengthSamples);

        ASSERT_EQ (analysis.hits.size(), 12u);
        // No shift by the encoder delay (over 1000 samples); coding noise moves a threshold crossing by
        // a few samples and may end the quiet run before an attack a little early.
        for (size_t k = 0; k < 12; ++k)
        {
            EXPECT_LE (analysis.hits[k].sourceSample, wavAnalysis.hits[k].sourceSample + 48) << k;
            EXPECT_GE (analysis.hits[k].sourceSample, wavAnalysis.hits[k].sourceSample - 480) << k;
        }

        ASSERT_TRUE (vorel::test::succeeded (processor.getStemImporter().importStems (analysis.sourceFiles, 0, {}, nullptr, &analysis), message)) << message;
        EXPECT_TRUE (message.startsWith ("Imported 2 stems, sliced 12 hits into V3 x RR4")) << message;
        const auto cells = processor.copyCellRecords();
        ASSERT_EQ (cells.size(), 12u);
        EXPECT_EQ (cells[0].sourceFormat[0], -32);
    }
}
