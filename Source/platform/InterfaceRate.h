#pragma once

#include <juce_core/juce_core.h>

// The audio interface's own sample rate, as far as this platform can tell without opening it.
namespace vorel::platform
{
// ALSA device types take the rate check that never fails: the open device's rate when it is
// the named one, else 0 and the device manager chooses.
bool isAlsaDeviceType (const juce::String& typeName);

// The current rate of an ALSA device named "<card name>, <pcm name>" as JUCE lists it, read from
// the kernel's hw_params of a stream that is open right now; 0 when it is not open or not found.
double queryInterfaceSampleRate (const juce::String& deviceName, bool isInput);
double queryInterfaceSampleRate (const juce::String& deviceName, bool isInput, const juce::File& procAsoundRoot);

// Parses the "rate: 48000 (48000/1)" line of a hw_params text; 0 when absent or "closed".
double parseHwParamsRate (const juce::String& hwParamsText);
} // namespace vorel::platform
