#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Where Vorel keeps its files on this platform. Every other part asks here.
namespace vorel::platform
{
// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
juce::File configHome();

// ~/.config/Vorel: the application settings folder.
juce::File applicationSettingsFolder();
// ~/.config/Vorel/Vorel.settings
juce::File applicationSettingsFile();

// ~/.config/Talver Sound/Vorel: interface settings, scanner files, keys.
juce::File interfaceSettingsFolder();
// ~/.config/Talver Sound/Vorel/Vorel UI.settings
juce::File interfaceSettingsFile();
// Scanner request and crash-marker files beside the interface settings.
juce::File scanRequestFile();
juce::File scanCrashMarkerFile();

// ~/.config/Talver/Vorel: presets, recent projects and support files.
juce::File presetsFolder();

// Default location of the package wrapping key (VOREL_DKI_KEY_FILE overrides it).
juce::File packageKeyFile();

// Documents and Music from the XDG user folders, the home folder when missing.
juce::File documentsFolder();
juce::File musicFolder();

// $TMPDIR when it names an existing folder, else /tmp.
juce::File temporaryFolder();

// Options for juce::PropertiesFile that put a file at an exact path.
juce::PropertiesFile::Options propertiesOptionsFor (const juce::File& file, int saveDelayMs);
} // namespace vorel::platform
