#pragma once

// The framework's own base-64 text form of a memory block ("count.chars"),
// decoded with the byte count checked before anything is allocated.

#include <juce_core/juce_core.h>

namespace vorel::project
{

// Decodes text written by juce::MemoryBlock::toBase64Encoding. False when there
// is no ".", when the count is negative or above maxBytes, or when the text holds
// fewer characters than the count needs. Characters outside the alphabet's range
// are skipped as the framework skips them.
bool decodeBase64Block (const juce::String& text, size_t maxBytes, juce::MemoryBlock& result);

} // namespace vorel::project
