#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vorel::exporting
{
// What one export produces and where. Stored as the element "EXPORT_PACKAGE".
struct Options
{
    enum FormatBits
    {
        wavBit = 1,
        aiffBit = 2,
        dkiBit = 4,
        dkmBit = 8
    };

    juce::String instrument { "Instrument" };
    juce::String mix;
    juce::String destination;
    juce::String rawTemplate { "{instrument}_{slot_name}_{velocity:02}_{rr:02}" };
    juce::String mixTemplate { "{instrument}_{mix}_{velocity:02}_{rr:02}" };
    juce::String dkiTemplate { "{instrument}_{mix}" };
    juce::String dkmTemplate { "{instrument}" };
    int formats = wavBit;
    bool raw = true;
    bool mixed = false;
    bool discardDkm = false;
    double rate = 0.0;
    int bits = 24;

    bool has (FormatBits bit) const noexcept { return (formats & bit) != 0; }

    std::unique_ptr<juce::XmlElement> toXml() const;
    static Options fromXml (const juce::XmlElement* element);

    bool operator== (const Options&) const = default;
};

// The remembered folder of a settings key while it still exists, else the Documents folder.
juce::String getRememberedFolder (const juce::String& key);
// Stores the folder (or the folder of a file) when it exists as a directory.
void setRememberedFolder (const juce::String& key, const juce::File& fileOrFolder);
} // namespace vorel::exporting
