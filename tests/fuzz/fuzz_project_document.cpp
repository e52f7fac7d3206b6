// Feeds arbitrary text to the project document reader as "project.xml".
#include "project/ProjectSampleElement.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    auto root = juce::parseXML (text);
    if (root == nullptr)
        return 0;

    for (auto* sample : root->getChildWithTagNameIterator ("SAMPLE"))
    {
        CellRecord cell;
        try
        {
            vorel::project::archiveSampleMetadata (*sample, cell, true);
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
