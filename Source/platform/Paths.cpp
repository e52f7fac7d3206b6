/*
 * Builds every settings, preset, key, user and temporary path from environment variables, with
 * JUCE's special locations as fallback. Settings, presets and the default key path all hang from
 * configHome(), so one absolute XDG_CONFIG_HOME moves them together. Paths are worked out again on
 * each call and no folder is created here, so a returned settings path may not exist yet.
 * propertiesOptionsFor() turns such a file into options for juce::PropertiesFile.
 */
#include "platform/Paths.h"

#include <cstdlib>

namespace vorel::platform
{
namespace
{
juce::String environment (const char* name)
{
    if (const char* v = std::getenv (name))
        return juce::String::fromUTF8 (v);
    // An unset variable and one set to nothing both come out as an empty string, so callers need
    // only one test.
    return {};
}

juce::File homeFolder()
{
    const auto home = environment ("HOME");
    // A relative HOME is ignored, because it would change meaning with the working directory.
    if (home.isNotEmpty() && juce::File::isAbsolutePath (home))
        return juce::File (home);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File existingOrHome (const juce::File& f)
{
    return f.isDirectory() ? f : homeFolder();
}
} // namespace

juce::File configHome()
{
    const auto xdg = environment ("XDG_CONFIG_HOME");
    if (xdg.isNotEmpty() && juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);
    return homeFolder().getChildFile (".config");
}

juce::File applicationSettingsFolder() { return configHome().getChildFile ("Vorel"); }
juce::File applicationSettingsFile() { return applicationSettingsFolder().getChildFile ("Vorel.settings"); }

juce::File interfaceSettingsFolder() { return configHome().getChildFile ("Talver Sound").getChildFile ("Vorel"); }
juce::File interfaceSettingsFile() { return interfaceSettingsFolder().getChildFile ("Vorel UI.settings"); }
juce::File scanRequestFile() { return interfaceSettingsFolder().getChildFile ("VST3ScanRequest.txt"); }
juce::File scanCrashMarkerFile() { return interfaceSettingsFolder().getChildFile ("VST3ScanDeadMansPedal.txt"); }

juce::File presetsFolder() { return configHome().getChildFile ("Talver").getChildFile ("Vorel"); }

juce::File packageKeyFile()
{
    // The variable names the key file itself, not its folder. A relative value is ignored and the
    // default path is used.
    const auto overridden = environment ("VOREL_DKI_KEY_FILE");
    if (overridden.isNotEmpty() && juce::File::isAbsolutePath (overridden))
        return juce::File (overridden);
    return interfaceSettingsFolder().getChildFile ("keys").getChildFile ("dki-1.key");
}

juce::File documentsFolder()
{
    return existingOrHome (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

juce::File musicFolder()
{
    return existingOrHome (juce::File::getSpecialLocation (juce::File::userMusicDirectory));
}

juce::File temporaryFolder()
{
    const auto tmp = environment ("TMPDIR");
    // Unlike the settings paths, this folder must already exist, because callers get no other sign
    // that it is unusable.
    if (tmp.isNotEmpty() && juce::File::isAbsolutePath (tmp) && juce::File (tmp).isDirectory())
        return juce::File (tmp);
    return juce::File ("/tmp");
}

juce::PropertiesFile::Options propertiesOptionsFor (const juce::File& file, int saveDelayMs)
{
    // JUCE 7 on Linux resolves the folder as ~/.<folderName>; an absolute folder name bypasses that.
    juce::PropertiesFile::Options o;
    // The exact path is split into three parts that JUCE joins again: "Vorel UI.settings" gives
    // the name "Vorel UI" and the suffix ".settings", with the absolute parent as folder.
    o.applicationName = file.getFileNameWithoutExtension();
    o.filenameSuffix = file.getFileExtension();
    o.folderName = file.getParentDirectory().getFullPathName();
    o.osxLibrarySubFolder = "Application Support";
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = saveDelayMs;
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    return o;
}
} // namespace vorel::platform
