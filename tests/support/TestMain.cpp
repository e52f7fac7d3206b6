// Shared main of every test program: a private HOME, XDG_CONFIG_HOME and TMPDIR per run, a /dev/shm of its
// own for JACK where the system allows it, and JUCE initialised for the whole run.
#include "support/JackTestRig.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace vorel::test
{
namespace
{
juce::File root;
}

juce::File testRoot() { return root; }

juce::File freshFolder (const juce::String& name)
{
    auto f = root.getChildFile ("work").getNonexistentChildFile (name, {}, false);
    f.createDirectory();
    return f;
}

juce::File applicationBinary()
{
    return juce::File (VOREL_APP_BINARY);
}
} // namespace vorel::test

int main (int argc, char** argv)
{
    vorel::test::isolateJackFromOtherTests();
    char pattern[] = "/tmp/vorel-test-XXXXXX";
    const char* made = ::mkdtemp (pattern);
    if (made == nullptr)
        return 2;
    const std::string base (made);
    const auto home = base + "/home", config = base + "/home/.config", tmp = base + "/tmp";
    juce::File (home).createDirectory();
    juce::File (config).createDirectory();
    juce::File (tmp).createDirectory();
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv ("TMPDIR", tmp.c_str(), 1);
    vorel::test::root = juce::File (base);

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (std::getenv ("VOREL_KEEP_TEST_FILES") == nullptr)
        vorel::test::root.deleteRecursively();
    return result;
}
