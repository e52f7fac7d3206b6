#include "ExportTestSupport.h"

#include "support/TestEnvironment.h"
#include "platform/SecureRandom.h"

#include <cstdlib>
#include <sys/stat.h>

namespace vorel::test
{
talver::dki::WrappingKey installRandomPackageKey()
{
    talver::dki::WrappingKey key {};
    if (! platform::fillRandomBytes (key.data(), key.size()))
        throw std::runtime_error ("random source failed");

    static int counter = 0;
    const auto file = testRoot().getChildFile ("keys").getChildFile ("dki-test-" + juce::String (++counter) + ".key");
    file.getParentDirectory().createDirectory();
    file.replaceWithData (key.data(), key.size());
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    ::setenv ("VOREL_DKI_KEY_FILE", file.getFullPathName().toRawUTF8(), 1);
    return key;
}

void removePackageKey()
{
    ::setenv ("VOREL_DKI_KEY_FILE", testRoot().getChildFile ("keys").getChildFile ("missing.key").getFullPathName().toRawUTF8(), 1);
}

KeyLookup keyStoreWith (const talver::dki::WrappingKey& key)
{
    return [key] (std::uint32_t id) -> std::optional<talver::dki::WrappingKey>
    {
        if (id == 1)
            return key;
        return std::nullopt;
    };
}

juce::StringArray relativeFilesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*"))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}
} // namespace vorel::test
