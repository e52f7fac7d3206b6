#pragma once

#include <juce_core/juce_core.h>

namespace vorel::test
{
// The temporary folder that holds HOME, XDG_CONFIG_HOME and TMPDIR of this test program.
juce::File testRoot();
// A fresh empty folder inside the test root.
juce::File freshFolder (const juce::String& name);
// The built application (for tests that start it as a child process).
juce::File applicationBinary();
} // namespace vorel::test
