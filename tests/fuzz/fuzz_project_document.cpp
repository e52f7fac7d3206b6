// Feeds arbitrary bytes to the project document reader as "project.xml".
#include "project/ProjectSampleElement.h"
#include "project/ProjectXmlText.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto root = vorel::project::parseProjectXml (data, size);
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
