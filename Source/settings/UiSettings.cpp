/*
 * Reads and writes small user-interface settings in a properties file, with helpers for export
 * naming and remembered folders. Nothing is cached: each lookup loads the file again, and each
 * change loads it, edits it and replaces it while holding a lock. The which argument selects
 * between the normal folder and one that an environment variable can redirect, so a key must be
 * read and written with the same choice. Writers report failure by returning false.
 */
#include "settings/UiSettings.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <cstdlib>

namespace vorel
{
namespace
{
// A stored copy of this text counts as unset in loadExportNamingTemplate, so it gives way to the
// current default.
constexpr const char* olderDefaultNamingTemplate = "{instrument}_{slot_name}_V{velocity:02}_RR{rr:02}";

juce::PropertiesFile::Options optionsInFolder (const juce::File& folder)
{
    auto o = platform::propertiesOptionsFor (folder.getChildFile ("Vorel UI.settings"), 0);
    o.applicationName = "Vorel UI";
    o.filenameSuffix = ".settings";
    return o;
}
} // namespace

juce::PropertiesFile::Options uiSettingsOptions()
{
    return optionsInFolder (platform::interfaceSettingsFolder());
}

juce::PropertiesFile::Options createUiSettingsOptions()
{
    const char* value = std::getenv ("VOREL_UI_TEST_DIRECTORY");
    const auto testFolder = value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    // An unset variable and an empty one both lead to the normal folder.
    if (testFolder.isEmpty())
        return uiSettingsOptions();
    // A relative folder lies below the application-data folder, as the normal one does.
    const auto folder = juce::File::isAbsolutePath (testFolder) ? juce::File (testFolder)
                                                                : platform::configHome().getChildFile (testFolder);
    return optionsInFolder (folder);
}

juce::String loadExportNamingTemplate()
{
    const auto stored = settings::getUiValue (settings::keys::exportNamingTemplate).trim();
    if (stored.isEmpty() || stored == olderDefaultNamingTemplate)
        return defaultNamingTemplate;
    return stored;
}

juce::String loadExportNamingLayout()
{
    return settings::getUiValue (settings::keys::exportNamingLayout);
}

void saveExportNaming (const juce::String& pattern, const juce::String& layout)
{
    // A blank pattern is stored as the default, while a blank layout becomes an empty optional,
    // which removes its key. Both go into one call so that pattern and layout are written
    // together.
    const auto storedPattern = pattern.trim().isEmpty() ? juce::String (defaultNamingTemplate) : pattern;
    std::optional<juce::String> storedLayout;
    if (layout.trim().isNotEmpty())
        storedLayout = layout;
    settings::setUiValues ({ { settings::keys::exportNamingTemplate, storedPattern },
                             { settings::keys::exportNamingLayout, storedLayout } });
}
} // namespace vorel

namespace vorel::settings
{
namespace
{
juce::PropertiesFile::Options optionsFor (UiFile which)
{
    return which == UiFile::testDirectory ? createUiSettingsOptions() : uiSettingsOptions();
}

// JUCE's own XML form of a properties file; values that parse as XML are stored as elements.
juce::String propertiesFileText (const juce::StringPairArray& props)
{
    juce::XmlElement doc ("PROPERTIES");
    for (int i = 0; i < props.size(); ++i)
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", props.getAllKeys()[i]);
        // parseXML gives null for ordinary text, which then goes into the val attribute. For XML,
        // release hands the element over to its new parent, which deletes it.
        if (auto child = juce::parseXML (props.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", props.getAllValues()[i]);
    }
    return doc.toString();
}
} // namespace

juce::File uiSettingsFile (UiFile which)
{
    return optionsFor (which).getDefaultFile();
}

juce::String getUiValue (const juce::String& key, const juce::String& fallback, UiFile which)
{
    auto options = optionsFor (which);
    // Keeps this temporary object from ever saving the file.
    options.doNotSave = true;
    juce::PropertiesFile props (options);
    return props.getValue (key, fallback);
}

bool hasUiValue (const juce::String& key, UiFile which)
{
    auto options = optionsFor (which);
    options.doNotSave = true;
    juce::PropertiesFile props (options);
    return props.containsKey (key);
}

int getUiInt (const juce::String& key, int fallback, UiFile which)
{
    const auto text = getUiValue (key, {}, which).trim();
    if (text.isEmpty())
        return fallback;
    // Text that does not start with a number gives 0, not the fallback; only missing or blank text
    // gives the fallback.
    return text.getIntValue();
}

bool setUiValues (std::initializer_list<UiChange> changes, UiFile which)
{
    auto options = optionsFor (which);
    // Other processes (the scanner) write this file too: read and replace it under the file's lock.
    // JUCE's own save deletes the old file before moving the new one in; write it ourselves.
    options.doNotSave = true;
    // The lock must be taken before the properties are constructed, because construction reads the
    // file; otherwise a change made by another process in between would be overwritten.
    const platform::SiblingFileLock lock (options.getDefaultFile());
    if (! lock.isLocked())
        return false;
    juce::PropertiesFile props (options);
    // Changes apply in list order, so the last one wins for a repeated key. Keys not listed keep
    // the values just read.
    for (const auto& [key, value] : changes)
    {
        if (value.has_value())
            props.setValue (key, *value);
        else
            props.removeValue (key);
    }
    const auto file = props.getFile();
    if (! file.getParentDirectory().createDirectory())
        return false;
    return platform::replaceFileWithText (file, propertiesFileText (props.getAllProperties()));
}

// Writes the caller's in-memory values as the whole file; unlike setUiValues, it does not read the
// file again first.
bool savePropertiesFile (juce::PropertiesFile& props)
{
    const auto file = props.getFile();
    const platform::SiblingFileLock lock (file);
    if (! lock.isLocked() || ! file.getParentDirectory().createDirectory())
        return false;
    if (! platform::replaceFileWithText (file, propertiesFileText (props.getAllProperties())))
        return false;
    // Cleared only after a successful write, so after a failure the values still count as unsaved.
    props.setNeedsToBeSaved (false);
    return true;
}

bool setUiValue (const juce::String& key, const juce::String& value, UiFile which)
{
    return setUiValues ({ { key, value } }, which);
}

bool removeUiValue (const juce::String& key, UiFile which)
{
    return setUiValues ({ { key, std::nullopt } }, which);
}

// Used by both getFolder and storeFolder, so a folder is looked up in the same file it was stored
// in.
UiFile fileForFolderKey (const juce::String& key)
{
    return (key == keys::lastExportFolder || key == keys::lastProjectFolder) ? UiFile::testDirectory : UiFile::normal;
}

juce::File getFolder (const juce::String& key)
{
    const auto stored = getUiValue (key, {}, fileForFolderKey (key));
    // A stored folder that has since been deleted or is not absolute is ignored, and a standard
    // folder is returned.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored) && juce::File (stored).isDirectory())
        return juce::File (stored);
    return key == keys::lastImportFolder ? platform::musicFolder() : platform::documentsFolder();
}

bool storeFolder (const juce::String& key, const juce::File& fileOrFolder)
{
    if (fileOrFolder == juce::File())
        return false;
    // A folder is stored as it is and an existing file by its parent, so /a/b.wav stores /a. A
    // path that does not exist returns false and leaves the earlier entry in place.
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder
                                                   : (fileOrFolder.existsAsFile() ? fileOrFolder.getParentDirectory() : juce::File());
    if (folder == juce::File() || ! folder.isDirectory())
        return false;
    return setUiValue (key, folder.getFullPathName(), fileForFolderKey (key));
}
} // namespace vorel::settings
