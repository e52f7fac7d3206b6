#pragma once

// Project media: every cell's audio travels as a canonical 32-bit float WAVE file.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace vorel::project
{

// Writes a 44-byte-header IEEE float WAVE file; samples that are not audio (see isUsableSample)
// are written as 0. Throws "Cannot stage audio" or "Audio object too large".
void stageAudioAsWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate);

// The bytes of that file: its size (throws "Audio object too large"), and the file itself written
// into a stream (false when a write fails).
std::uint64_t projectWavSize (const juce::AudioBuffer<float>& audio);
bool writeProjectWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate);

// Decodes a staged member with our own reader: every chunk length is checked against the file's
// size, unknown chunks are skipped, and only 32-bit float WAVE of 1 to 32 channels and 1 to
// 100,000,000 frames whose samples are all usable is accepted. Throws "Invalid project audio"
// or "Cannot decode project audio".
juce::AudioBuffer<float> readProjectAudio (const juce::File& file);

constexpr int maxProjectAudioChannels = 32;
constexpr juce::int64 maxProjectAudioFrames = 100000000;

} // namespace vorel::project
