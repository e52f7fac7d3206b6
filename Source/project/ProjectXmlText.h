#pragma once

// Turning the bytes of "project.xml" into an element tree, refusing what the
// framework's parser must never see.

#include <juce_core/juce_core.h>

#include <memory>

namespace vorel::project
{

// Largest "project.xml" that is parsed at all.
inline constexpr size_t maxProjectXmlBytes = 256u * 1024u * 1024u;
// Deepest element nesting accepted (the document needs four levels).
inline constexpr int maxProjectXmlDepth = 32;

// True when the bytes are valid UTF-8 without NUL, hold no document type or
// entity declaration, and nest elements at most maxDepth deep.
bool isAcceptableXmlText (const char* data, size_t size, int maxDepth = maxProjectXmlDepth);

// Parses the document; nullptr for text that is refused above or does not parse.
std::unique_ptr<juce::XmlElement> parseProjectXml (const void* data, size_t size);

// Reads and parses a file of at most maxProjectXmlBytes; nullptr on any failure.
std::unique_ptr<juce::XmlElement> parseProjectXmlFile (const juce::File& file);

} // namespace vorel::project
