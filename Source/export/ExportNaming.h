#pragma once

#include <juce_core/juce_core.h>

namespace vorel::exporting
{
// Per-call values shared by every file name of one sample export.
struct NamingContext
{
    int layerCount = 1;
    juce::String namingTemplate;
    juce::String instrument;
    juce::String date;
    juce::String mode;
};

// Turns any text into a file-name component that Windows accepts; may return an empty text.
juce::String sanitiseFileName (const juce::String& text);

// Fills {instrument} and {mix}; other tokens stay. Not sanitised as a whole.
juce::String expandPackageNameTemplate (const juce::String& nameTemplate,
                                        const juce::String& instrument,
                                        const juce::String& mix);

// Upper MIDI velocity of a layer: (layer + 1) * 127 / layerCount rounded half up, 1..127.
int midiVelocityForLayer (int layer, int layerCount);

// "48kHz", "44.1kHz".
juce::String formatSampleRateToken (double sampleRate);

// "-4.2dB", "+0.3dB", "0.0dB".
juce::String formatPeakToken (float peakDb);

// Base name (no extension) of one exported audio file; sanitised and never empty.
juce::String expandNamingTokens (const NamingContext& context,
                                 int velocityLayer,
                                 int roundRobin,
                                 const juce::String& slotName,
                                 const juce::String& slotToken,
                                 bool lead,
                                 const juce::String& channelFormat,
                                 float peakDb,
                                 int index,
                                 double sampleRate);
} // namespace vorel::exporting
