#pragma once

// Reading back the audio files the application wrote (WAV, AIFF, FLAC), through JUCE's readers.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vorel::test
{
// A reader of the file; throws std::runtime_error when no format reads it.
std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file);
// The whole file as float, and its sample rate when asked; throws as openAudioReader does.
juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* sampleRate = nullptr);
} // namespace vorel::test
