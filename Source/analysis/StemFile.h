#pragma once

// Opening stem files: their layout is checked against the file's size before any reader sees them.
#include "support/Outcome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vorel
{
enum class StemLayout
{
    plausible,   // nothing claims more than the file holds (or the format is not one we check)
    truncated,   // a header or chunk claims more bytes or samples than the file holds
    damaged      // a field that the format's reader cannot take safely
};

// Checks a WAV, RF64, AIFF/AIFC or FLAC file's chunk and header lengths against its size, and
// that a FLAC file's last claimed sample can be reached; reads only headers.
StemLayout checkStemLayout (const juce::File& file);

// A reader for a stem that is a regular file with a plausible layout, or the failure "Cannot read " +
// file name (and ": the file is truncated" when it claims more than it holds).
using StemReader = std::unique_ptr<juce::AudioFormatReader>;
Outcome<StemReader> openStemReader (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace vorel
