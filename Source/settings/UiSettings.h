#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <initializer_list>
#include <optional>
#include <utility>

// The interface settings file ("Vorel UI.settings") and its keys.
namespace vorel
{
// The options of the interface settings file; "VOREL_UI_TEST_DIRECTORY" moves it.
// Used for the remembered export and project folders and the export dialog's "exportPackage".
juce::PropertiesFile::Options createUiSettingsOptions();
// The same options at the normal place, whatever the environment says.
juce::PropertiesFile::Options uiSettingsOptions();

// Raw-file naming template and its token layout ("exportNamingTemplate", "exportNamingLayoutV1").
inline constexpr const char* defaultNamingTemplate = "{instrument}_{slot_name}_{velocity:02}_{rr:02}";
juce::String loadExportNamingTemplate();
juce::String loadExportNamingLayout();
void saveExportNaming (const juce::String& pattern, const juce::String& layout);
} // namespace vorel

namespace vorel::settings
{
// Which copy of the file an access uses.
enum class UiFile
{
    normal,        // uiSettingsOptions
    testDirectory  // createUiSettingsOptions
};

juce::File uiSettingsFile (UiFile which = UiFile::normal);

// One access, one file object: each call loads the file as it is now on disk.
juce::String getUiValue (const juce::String& key, const juce::String& fallback = {}, UiFile which = UiFile::normal);
bool hasUiValue (const juce::String& key, UiFile which = UiFile::normal);
int getUiInt (const juce::String& key, int fallback, UiFile which = UiFile::normal);

// Sets (a value) or removes (std::nullopt) keys and writes the file at once, through a temporary
// file that replaces it. Returns false when the file could not be written.
using UiChange = std::pair<juce::String, std::optional<juce::String>>;
bool setUiValues (std::initializer_list<UiChange> changes, UiFile which = UiFile::normal);
bool setUiValue (const juce::String& key, const juce::String& value, UiFile which = UiFile::normal);
bool removeUiValue (const juce::String& key, UiFile which = UiFile::normal);

// Saves a properties file in JUCE's form, replacing the old file atomically under its lock (JUCE's own save
// deletes the old file before moving the new one in). Marks the file saved on success.
bool savePropertiesFile (juce::PropertiesFile& props);

// Keys of the file.
namespace keys
{
inline constexpr const char* lastExportFolder = "lastExportFolder";
inline constexpr const char* lastProjectFolder = "lastProjectFolder";
inline constexpr const char* lastImportFolder = "lastImportFolder";
inline constexpr const char* exportPackage = "exportPackage";
inline constexpr const char* exportNamingProfiles = "exportNamingProfiles";
inline constexpr const char* exportNamingTemplate = "exportNamingTemplate";
inline constexpr const char* exportNamingLayout = "exportNamingLayoutV1";
inline constexpr const char* uiScalePreset = "uiScalePreset";
inline constexpr const char* vst3Cache = "virtualInstrumentVST3CacheV1";
inline constexpr const char* computerKeyboardOctave = "virtualInstrumentComputerKeyboardOctave";
inline constexpr const char* selectedPlugin = "virtualInstrumentSelectedPlugin";
} // namespace keys

// The file that a key's access follows: only the remembered export and project folders (and the
// export dialog's own "exportPackage", which asks for it) follow the test directory.
UiFile fileForFolderKey (const juce::String& key);

// Remembered folders ("lastExportFolder", "lastProjectFolder", "lastImportFolder"): the stored
// folder while it is an existing directory, else the key's default (Documents, or Music for
// imports). Storing an existing file stores its folder; a path that does not exist stores nothing.
juce::File getFolder (const juce::String& key);
bool storeFolder (const juce::String& key, const juce::File& fileOrFolder);
} // namespace vorel::settings
