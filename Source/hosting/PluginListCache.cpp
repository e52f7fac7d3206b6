/*
 * Keeps the list of known plug-ins as XML text under one key of the interface settings. Loading
 * reads the text, parses it and rebuilds a list from it, while storing goes the other way and
 * touches no other key.
 */
#include "hosting/PluginListCache.h"
#include "hosting/VirtualInstrumentHost.h"

#include "platform/Paths.h"
#include "settings/UiSettings.h"

namespace vorel::hosting
{
juce::File pluginListCacheFile() { return platform::interfaceSettingsFile(); }

std::unique_ptr<juce::XmlElement> readPluginListCacheXml()
{
    juce::String text;
    {
        // The lock covers just the read; parsing runs after it is released, so other processes
        // wait less.
        SettingsFileLock lock (pluginListCacheFile());
        text = settings::getUiValue (pluginListCacheKey);
    }
    auto xml = text.isNotEmpty() ? juce::parseXML (text) : nullptr;
    // recreateFromXml empties the list before it looks at the tag, so a foreign root must be
    // turned away here.
    if (xml != nullptr && ! xml->hasTagName ("KNOWNPLUGINS"))
        return nullptr;
    return xml;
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
    // Reads the file now, under the lock, so that other keys written meanwhile are kept.
    return settings::setUiValue (pluginListCacheKey, xml->toString());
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
    // Taken after the file has been read, so getKnownInstruments never waits for the disk.
    const std::lock_guard<std::mutex> g (listLock);
    knownPlugins.recreateFromXml (*xml);
}
} // namespace vorel
