/*
 * Opens an audio file with JUCE's basic formats and reads it whole into memory, turning an
 * unreadable file into an exception.
 */
#include "support/AudioFiles.h"

#include <stdexcept>

namespace vorel::test
{
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());
    return reader;
}

juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* sampleRate)
{
    auto reader = openAudioReader (file);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    // Both channel flags are on so that a stereo file fills both channels; integer samples arrive
    // scaled to floats between -1 and 1.
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    return buffer;
}
} // namespace vorel::test
