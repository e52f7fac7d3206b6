#pragma once

#include "platform/AtomicFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The known-plug-in list as stored in the interface settings file, shared between the application
// and its scanner children. Writers change only the list's key, under a lock between processes.
namespace vorel::hosting
{
inline constexpr const char* pluginListCacheKey = "virtualInstrumentVST3CacheV1";

// The interface settings file that holds the cache.
juce::File pluginListCacheFile();

// The cache's XML, or none when the key is absent or does not parse.
std::unique_ptr<juce::XmlElement> readPluginListCacheXml();

// Fills the list from the cache (replacing its types and blacklist); false when the key is absent
// or does not parse, in which case the list is left as it was.
bool loadPluginListCache (juce::KnownPluginList& list);

// Stores the list's XML under the cache key: re-reads the file under the lock, changes only that
// key and replaces the file at once (temporary file, fsync, rename), so that a reader finds the old
// or the new file whole. False when the file could not be written.
bool storePluginListCache (juce::KnownPluginList& list);

// Holds an exclusive lock on the interface settings file between processes while it lives.
using SettingsFileLock = platform::SiblingFileLock;
} // namespace vorel::hosting
