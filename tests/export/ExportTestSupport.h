#pragma once

#include "export/dki/DkiFormat.h"
#include "DkiTestReader.h"

#include <juce_core/juce_core.h>

namespace vorel::test
{
// Writes a fresh random wrapping key for key ID 1 (mode 0600) and points VOREL_DKI_KEY_FILE at it.
talver::dki::WrappingKey installRandomPackageKey();
// Points VOREL_DKI_KEY_FILE at a file that does not exist.
void removePackageKey();

// Key lookup for the test reader that knows only the given key under ID 1.
KeyLookup keyStoreWith (const talver::dki::WrappingKey& key);

// Names of all files below the folder, relative to it, sorted.
juce::StringArray relativeFilesBelow (const juce::File& folder);
} // namespace vorel::test
