#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vorel::platform
{
// Stem formats decoded through FFmpeg's libavformat and libavcodec: M4A (AAC in an MP4 container)
// and MP3. Samples come out as 32-bit float, without the encoder's delay and padding that the file
// declares (the MP3 encoder's LAME tag, the MP4 edit list), so a file lines up to the sample with
// the audio it was made from. The reader decodes the whole stream once, forward, when it opens and
// keeps the samples in an unlinked temporary file (in memory when no such file can be written), so
// reads in any order cost no further decoding. The last few files decoded stay decoded while they
// are unchanged, so the import that follows an analysis reads them without decoding them again.
class LibavAudioFormat : public juce::AudioFormat
{
public:
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

protected:
    LibavAudioFormat (const juce::String& name, const juce::String& extensions, const char* demuxerName);

private:
    const char* demuxer;
};

class M4aAudioFormat : public LibavAudioFormat
{
public:
    M4aAudioFormat();
};

class Mp3AudioFormat : public LibavAudioFormat
{
public:
    Mp3AudioFormat();
};

// True for a reader of these formats: its reads may run on several threads at once.
bool readsConcurrently (const juce::AudioFormatReader& reader);

// Every format a stem may come in: WAV (the default), AIFF, FLAC, Ogg Vorbis, and M4A and MP3
// through FFmpeg. The one list of stem formats, for the import and for auditioning its sources.
void registerStemFormats (juce::AudioFormatManager& formats);
} // namespace vorel::platform
