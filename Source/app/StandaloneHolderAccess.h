#pragma once

namespace juce
{
class StandalonePluginHolder;
}

// The application's standalone holder, for the few places outside the shell that need it.
namespace vorel::app
{
void registerStandaloneHolder (juce::StandalonePluginHolder* holder);
juce::StandalonePluginHolder* standaloneHolder();
// Passes live input to the processor: the holder mutes it until told otherwise.
void unmuteStandaloneInput();
} // namespace vorel::app
