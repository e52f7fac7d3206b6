// Feeds arbitrary bytes to the archive reader in both modes. Besides crashes it
// stops on any file written outside the staging folder, on a staging folder
// left behind, and on a progress fraction outside 0..1.
#include "platform/Paths.h"
#include "project/ProjectContainer.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

namespace
{
// The first count skips hidden entries and the second adds names that start with a dot, so a stray
// hidden file is noticed too and nothing is counted twice.
int countEntries (const juce::File& folder)
{
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
           + folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*");
}

// Aborting, unlike throwing, cannot be swallowed by the catch blocks below, so a bad progress
// value reported from inside the reader still ends the run.
void check (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto root = vorel::platform::temporaryFolder();
    const auto input = root.getChildFile ("input.vorel");
    check (input.replaceWithData (data, size) || size == 0);
    // JUCE deletes the file when asked to write zero bytes, so an empty one is created for the
    // reader to open.
    if (size == 0)
        input.create();
    const auto before = countEntries (root);

    const auto progress = [] (float f) { check (f >= 0.0f && f <= 1.0f); };
    try
    {
        vorel::project::readProjectArchive (input, root.getChildFile ("never-created"), true, progress);
    }
    catch (const std::exception&)
    {
    }
    check (countEntries (root) == before);

    juce::File staging;
    {
        auto directory = std::make_shared<vorel::project::Directory>();
        staging = directory->getFolder();
        try
        {
            vorel::project::readProjectArchive (input, staging, false, progress);
        }
        catch (const std::exception&)
        {
        }
        // The staging folder is the one new entry allowed beside the input.
        check (countEntries (root) == before + 1);
        for (const auto& f : staging.findChildFiles (juce::File::findFilesAndDirectories, true, "*",
                                                     juce::File::FollowSymlinks::no))
            check (f.isAChildOf (staging) && ! f.isSymbolicLink());
    }
    // The Directory object owned the folder and has gone out of scope, so the folder must be gone
    // as well.
    check (! staging.exists());
    check (countEntries (root) == before);
    return 0;
}
