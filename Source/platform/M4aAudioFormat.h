#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vorel::platform
{
// Reads M4A (AAC in an MP4 container) through FFmpeg's libavformat and libavcodec. Samples come
// out as 32-bit float. Positions are exact: the reader decodes from the start of the stream and
// only ever moves forward, starting again from the top when asked for an earlier position. The
// length is counted by decoding the whole stream once when the reader opens.
class M4aAudioFormat : public juce::AudioFormat
{
public:
    M4aAudioFormat();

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
};
} // namespace vorel::platform
