/*
 * Checks that the plugin list cache, stored as one value inside a settings file shared with other
 * keys, survives concurrent writers and damaged content. The fixture starts each test from a
 * deleted file and writes one unrelated key, which the checking reader later looks for. Test lists
 * come from a helper that makes up plugins and one blacklisted path, and they go through the store
 * and load functions. The reader takes no lock and opens the file directly, so it sees what any
 * other process would see at that moment.
 */
#include "hosting/PluginListCache.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settings/UiSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vorel;

namespace
{
// The tag and index make every path distinct. The list replaces an entry it takes for a duplicate,
// so equal paths and ids would leave fewer than the requested number of types.
void fill (juce::KnownPluginList& list, int plugins, const juce::String& tag)
{
    for (int i = 0; i < plugins; ++i)
    {
        juce::PluginDescription d;
        d.name = tag + " Synth " + juce::String (i);
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/usr/lib/vst3/" + tag + juce::String (i) + ".vst3";
        d.manufacturerName = "Talver Sound";
        d.uniqueId = d.deprecatedUid = 1000 + i;
        d.isInstrument = true;
        list.addType (d);
    }
    list.addToBlacklist ("/x/" + tag + "Broken.vst3");
}

// What a reader that takes no lock finds: the whole file, parsed, with the cache key as a plugin list.
bool fileIsWhole (const juce::File& file, juce::String& why)
{
    // The comma expression sets the reason and returns false. The checks run from the outside in,
    // so the reason names the first layer that fails.
    if (! platform::pathExists (file))
        return (why = "missing"), false;
    // The raw text is parsed first because a properties object made from a torn file would merely
    // look empty, and the damage would be reported as a missing cache.
    const auto doc = juce::parseXML (file.loadFileAsString());
    if (doc == nullptr || ! doc->hasTagName ("PROPERTIES"))
        return (why = "does not parse"), false;
    auto options = platform::propertiesOptionsFor (file, 0);
    // This object must not write the file back when it goes out of scope, or the reader itself
    // would become another writer.
    options.doNotSave = true;
    juce::PropertiesFile props (file, options);
    const auto cache = juce::parseXML (props.getValue (hosting::pluginListCacheKey));
    if (cache == nullptr || ! cache->hasTagName ("KNOWNPLUGINS"))
        return (why = "no cache"), false;
    // The fixture writes this key before each test. A store that replaced the file without merging
    // the keys already there would lose it.
    if (props.getValue ("lastExportFolder") != "/music/exports")
        return (why = "lost another key"), false;
    return true;
}

class PluginCacheFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = hosting::pluginListCacheFile();
        // Removes what an earlier test or run left, so that no old cache can satisfy a check.
        file.deleteFile();
        ASSERT_TRUE (settings::setUiValue ("lastExportFolder", "/music/exports"));
    }

    juce::File file;
};
} // namespace

// Two writers replace the file over and over while a third process-like reader (no lock) keeps
// opening it: it always finds the old or the new file whole, and no writer loses another's key.
TEST_F (PluginCacheFile, ConcurrentSavesLeaveTheOldOrTheNewFileWhole)
{
    juce::KnownPluginList first;
    fill (first, 30, "A");
    // A cache must exist before the threads start, or the reader could rightly find none and
    // report a problem.
    ASSERT_TRUE (hosting::storePluginListCache (first));

    // Counts only the two cache writers and ends the read loop. The thread that writes settings
    // may still be running then, so the final checks wait for its join.
    std::atomic<int> writersLeft { 2 };
    std::atomic<int> failedStores { 0 };
    std::vector<std::thread> writers;
    // The tag is captured by value because the loop variable changes while the thread runs. Each
    // thread fills its own list, so the writers meet only at the file.
    for (const auto* tag : { "B", "C" })
        writers.emplace_back ([&, tag] {
            juce::KnownPluginList list;
            fill (list, 30, tag);
            for (int i = 0; i < 40; ++i)
                if (! hosting::storePluginListCache (list))
                    failedStores.fetch_add (1);
            writersLeft.fetch_sub (1);
        });
    std::thread other ([&] {
        for (int i = 0; i < 40; ++i)
            if (! settings::setUiValue ("lastImportFolder", "/music/in" + juce::String (i)))
                failedStores.fetch_add (1);
    });

    int reads = 0;
    juce::StringArray problems;
    while (writersLeft.load() > 0)
    {
        juce::String why;
        // Each reason is kept once, so thousands of failing reads still give a short message.
        if (! fileIsWhole (file, why))
            problems.addIfNotAlreadyThere (why);
        ++reads;
    }
    for (auto& w : writers)
        w.join();
    other.join();

    EXPECT_GT (reads, 0);
    EXPECT_TRUE (problems.isEmpty()) << problems.joinIntoString (", ");
    EXPECT_EQ (failedStores.load(), 0);

    juce::String why;
    EXPECT_TRUE (fileIsWhole (file, why)) << why;
    EXPECT_EQ (settings::getUiValue ("lastImportFolder"), "/music/in39") << "a cache save lost a settings write";
    juce::KnownPluginList back;
    ASSERT_TRUE (hosting::loadPluginListCache (back));
    // A store replaces the cached list instead of merging it: whichever writer came last, 30 types
    // remain, not 60 or 90.
    EXPECT_EQ (back.getNumTypes(), 30);

    // Nothing is left beside the file but its lock.
    for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_TRUE (f == file || f.getFileName() == file.getFileName() + ".lock") << f.getFileName();
}

// A damaged file gives an empty list and no crash; the next save writes a whole file again.
TEST_F (PluginCacheFile, MalformedFileGivesAnEmptyListAndIsReplacedWhole)
{
    juce::KnownPluginList stored;
    fill (stored, 3, "A");
    ASSERT_TRUE (hosting::storePluginListCache (stored));
    const auto whole = file.loadFileAsString();
    ASSERT_GT (whole.length(), 40);

    // Builds a settings file that parses but holds a bad cache value, so these cases get past the
    // outer parse and fail at the inner one.
    auto withValue = [] (const juce::String& value) {
        juce::XmlElement doc ("PROPERTIES");
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", hosting::pluginListCacheKey);
        e->setAttribute ("val", value);
        return doc.toString();
    };

    const struct
    {
        const char* what;
        juce::String content;
    } cases[] = {
        { "empty file", "" },
        { "binary junk", juce::String::fromUTF8 ("\x01\x02\xef\xbf\xbd<<>>\x7f") },
        { "cut short", whole.substring (0, whole.length() / 2) },
        { "cache value is not XML", withValue ("<not xml") },
        { "cache value is other XML", withValue ("<SOMETHING_ELSE><PLUGIN name=\"x\"/></SOMETHING_ELSE>") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Writes past the store function, as outside damage would. Each round ends with a good
        // save, so every case starts by spoiling a whole file.
        ASSERT_TRUE (file.replaceWithText (c.content));

        EXPECT_EQ (hosting::readPluginListCacheXml(), nullptr);
        juce::KnownPluginList list;
        EXPECT_FALSE (hosting::loadPluginListCache (list));
        EXPECT_EQ (list.getNumTypes(), 0);
        EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());

        // The store has to work although the file it finds cannot be read, so the damage does not
        // last beyond the next save.
        ASSERT_TRUE (hosting::storePluginListCache (stored));
        juce::KnownPluginList back;
        ASSERT_TRUE (hosting::loadPluginListCache (back));
        EXPECT_EQ (back.getNumTypes(), 3);
        EXPECT_TRUE (back.getBlacklistedFiles().contains ("/x/ABroken.vst3"));
    }
}
