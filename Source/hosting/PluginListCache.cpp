#include "hosting/PluginListCache.h"
#include "hosting/VirtualInstrumentHost.h"

#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorel::hosting
{
SettingsFileLock::SettingsFileLock (const juce::File& settingsFile)
{
    const auto lockFile = settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
    lockFile.getParentDirectory().createDirectory();
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    while (::flock (fd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            ::close (fd);
            fd = -1;
            return;
        }
    }
}

SettingsFileLock::~SettingsFileLock()
{
    if (fd >= 0)
    {
        ::flock (fd, LOCK_UN);
        ::close (fd);
    }
}

juce::File pluginListCacheFile() { return platform::interfaceSettingsFile(); }

namespace
{
std::unique_ptr<juce::PropertiesFile> openSettings()
{
    const auto file = pluginListCacheFile();
    return std::make_unique<juce::PropertiesFile> (file, platform::propertiesOptionsFor (file, 0));
}
} // namespace

std::unique_ptr<juce::XmlElement> readPluginListCacheXml()
{
    juce::String text;
    {
        SettingsFileLock lock (pluginListCacheFile());
        text = openSettings()->getValue (pluginListCacheKey);
    }
    return text.isNotEmpty() ? juce::parseXML (text) : nullptr;
}

bool loadPluginListCache (juce::KnownPluginList& list)
{
    const auto xml = readPluginListCacheXml();
    if (xml == nullptr)
        return false;
    list.recreateFromXml (*xml);
    return true;
}

bool storePluginListCache (juce::KnownPluginList& list)
{
    const auto xml = list.createXml();
    if (xml == nullptr)
        return false;
    const auto text = xml->toString();
    SettingsFileLock lock (pluginListCacheFile());
    auto settings = openSettings(); // read now, so that other keys written meanwhile are kept
    settings->setValue (pluginListCacheKey, text);
    return settings->saveIfNeeded();
}
} // namespace vorel::hosting

namespace vorel
{
void savePluginListCache (juce::KnownPluginList& list) { hosting::storePluginListCache (list); }

void VirtualInstrumentHost::loadCache()
{
    const auto xml = hosting::readPluginListCacheXml();
    if (xml == nullptr)
        return;
    const std::lock_guard<std::mutex> g (listLock);
    knownPlugins.recreateFromXml (*xml);
}
} // namespace vorel
