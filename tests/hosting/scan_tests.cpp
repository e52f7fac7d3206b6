/*
 * Runs plug-in scans end to end: a VirtualInstrumentHost hands files to child processes, and the
 * tests read the outcome from its completion message, its known instruments, its launch counter
 * and the stored plug-in list. A finished scan reports through the message loop, so a test has to
 * pump messages to see it. IsolatedScan clears bundles, settings, crash marker and request file
 * before each test, since these live on disk and would carry over. The PluginListCache tests work
 * on the settings file without that clearing and check that a store keeps other keys and respects
 * the file lock.
 */
#include "HostingTestSupport.h"

#include "hosting/PluginListCache.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"

#include <chrono>
#include <thread>

using namespace vorel;
using namespace vorel::test;

namespace
{
// Held by shared_ptr in the completion, so a callback that comes after the waiting test gave up
// still writes to live memory. While called is false, ok and message mean nothing.
struct ScanResult
{
    bool called = false;
    bool ok = false;
    juce::String message;
};

// Returns without pumping messages. A refused scan has already filled in the result by then; an
// accepted one fills it in during a later pump.
std::shared_ptr<ScanResult> startScan (VirtualInstrumentHost& host, const juce::StringArray* files = nullptr)
{
    auto result = std::make_shared<ScanResult>();
    host.startScan (files, [result] (bool ok, juce::String message) {
        result->called = true;
        result->ok = ok;
        result->message = message;
    });
    return result;
}

// On a timeout after two minutes the copy comes back with called still false, which looks like a
// failed scan with an empty message.
ScanResult scanAndWait (VirtualInstrumentHost& host, const juce::StringArray* files = nullptr)
{
    auto r = startScan (host, files);
    pumpMessagesUntil ([r] { return r->called; }, 120000);
    return *r;
}

// The list starts empty and the load result is ignored, so an unreadable cache looks the same as
// an empty blacklist.
juce::StringArray blacklistInCache()
{
    juce::KnownPluginList list;
    hosting::loadPluginListCache (list);
    return list.getBlacklistedFiles();
}

class IsolatedScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts with no plug-ins installed and no cache, also when run in one process.
        juce::File ("~/.vst3").deleteRecursively();
        platform::interfaceSettingsFile().deleteFile();
        platform::scanCrashMarkerFile().deleteFile();
        platform::scanRequestFile().deleteFile();
        // The test binary doubles as the scan worker; runWorker starts the same executable with
        // the worker flag.
        VirtualInstrumentHost::setScanWorkerExecutable (applicationBinary());
        // Bounds how long the hanging bundle can hold up a scan. The setting is static, so it is
        // put back here after a test that raised it.
        VirtualInstrumentHost::setScanChildTimeoutMs (2000);
    }

    // Writes the request file as the parent does, but with any text.
    static void writeRequest (const juce::String& text)
    {
        const auto f = platform::scanRequestFile();
        f.getParentDirectory().createDirectory();
        // The null line ending makes JUCE write the text's own line breaks unchanged, so a test's
        // mix of \r\n and \n reaches the worker as given.
        f.replaceWithText (text, true, true, nullptr);
    }

    // Gives the exit code, or the negated signal number if the worker did not exit by itself: a
    // kill by signal 9 gives -9, which cannot be mistaken for an expected 0 or 3.
    static int runWorker()
    {
        platform::ChildProcess child;
        std::string error;
        EXPECT_TRUE (child.start ({ applicationBinary().getFullPathName().toStdString(), "--vorel-vst3-scan-worker" }, error))
            << error;
        EXPECT_TRUE (child.waitForExit (60000));
        return child.getState() == platform::ChildProcess::State::exited ? child.getExitCode() : -child.getSignalNumber();
    }
};
} // namespace

TEST_F (IsolatedScan, FindsInstrumentsBlacklistsCrashingAndHangingFilesAndSkipsUnchangedOnes)
{
    // The order matters: the blacklist checks below take installed[3] as the aborting bundle and
    // installed[4] as the hanging one.
    const auto installed = installBundles ({ testSynthBundle(), testEffectBundle(), testNoMidiBundle(),
                                             testAbortBundle(), testHangBundle() });
    VirtualInstrumentHost host;
    EXPECT_EQ (host.getKnownInstruments().size(), 0);
    // The counter is static and outlives a host, so the tests compare differences, not totals.
    const int launchesBefore = VirtualInstrumentHost::getScanChildLaunchCount();

    const auto first = scanAndWait (host);
    ASSERT_TRUE (first.called);
    EXPECT_TRUE (first.ok);
    // Of five bundles, the synth, the effect and the no-MIDI one load, which makes 3 scanned; the
    // aborting and hanging ones make 2 skipped. The effect is scanned but is no instrument, hence
    // 2 found.
    EXPECT_EQ (first.message, "Found 2 VST3 instruments  /  Scanned 3 VST3 files; skipped 2 incompatible files");
    // One child per file, so a crash or hang costs that file alone.
    EXPECT_EQ (VirtualInstrumentHost::getScanChildLaunchCount() - launchesBefore, 5);
    EXPECT_FALSE (host.isScanning());
    EXPECT_TRUE (host.getScanStatus().isEmpty());
    EXPECT_FALSE (platform::scanRequestFile().exists());

    const auto known = host.getKnownInstruments();
    ASSERT_EQ (known.size(), 2);
    // Installed third but listed first: the list does not follow the install order.
    EXPECT_EQ (known[0].name, "Vorel Test No Midi");
    EXPECT_EQ (known[1].name, "Vorel Test Synth");

    const auto blacklist = blacklistInCache();
    EXPECT_TRUE (blacklist.contains (installed[3]));
    EXPECT_TRUE (blacklist.contains (installed[4]));
    EXPECT_EQ (blacklist.size(), 2);

    // Nothing changed: no child starts.
    const int launchesAfterFirst = VirtualInstrumentHost::getScanChildLaunchCount();
    // The two blacklisted files must be passed over as well, or they would crash and time out
    // again on every scan.
    const auto second = scanAndWait (host);
    EXPECT_TRUE (second.ok);
    EXPECT_EQ (second.message, "Found 2 VST3 instruments  /  Scanned 0 VST3 files");
    EXPECT_EQ (VirtualInstrumentHost::getScanChildLaunchCount(), launchesAfterFirst);

    // A file whose modification time changed is scanned again.
    juce::File (installed[0]).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (5));
    // The new time lies in the past, so a rescan has to follow from a different time, not just a
    // later one. The count stays at 2 because the synth replaces its old entry.
    const auto third = scanAndWait (host);
    EXPECT_EQ (third.message, "Found 2 VST3 instruments  /  Scanned 1 VST3 files");
    EXPECT_EQ (VirtualInstrumentHost::getScanChildLaunchCount(), launchesAfterFirst + 1);

    // A host made later knows the instruments at once, from the cache.
    VirtualInstrumentHost later;
    EXPECT_EQ (later.getKnownInstruments().size(), 2);
}

TEST_F (IsolatedScan, GivenListsDropBlanksAndDuplicatesAndAnEmptySetStillSucceeds)
{
    const auto installed = installBundles ({ testSynthBundle() });
    VirtualInstrumentHost host;
    const int before = VirtualInstrumentHost::getScanChildLaunchCount();
    // Four entries come down to one: the empty and the blank string are dropped, and the repeated
    // path counts once.
    juce::StringArray files { installed[0], "", "   ", installed[0] };
    const auto r = scanAndWait (host, &files);
    EXPECT_EQ (r.message, "Found 1 VST3 instruments  /  Scanned 1 VST3 files");
    EXPECT_EQ (VirtualInstrumentHost::getScanChildLaunchCount() - before, 1);

    juce::File ("~/.vst3").deleteRecursively();
    VirtualInstrumentHost other;
    const auto empty = scanAndWait (other);
    EXPECT_TRUE (empty.ok);
    // The bundle is gone from disk, yet the synth still counts: the number found comes from the
    // cached list, not from the files this scan met.
    EXPECT_EQ (empty.message, "Found 1 VST3 instruments  /  Scanned 0 VST3 files");
}

TEST_F (IsolatedScan, RefusesASecondScanAndShutdownKillsTheRunningChild)
{
    // Long enough that the time limit cannot end the hanging child before shutdown does.
    VirtualInstrumentHost::setScanChildTimeoutMs (60000);
    const auto installed = installBundles ({ testHangBundle() });
    auto host = std::make_unique<VirtualInstrumentHost>();
    auto first = startScan (*host, &installed);
    auto second = startScan (*host, &installed);
    // No messages were pumped since the call, so the refusal must have been reported from inside
    // startScan.
    EXPECT_TRUE (second->called);
    EXPECT_FALSE (second->ok);
    EXPECT_EQ (second->message, "A VST3 scan is already running");
    EXPECT_TRUE (host->isScanning());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->getScanStatus() == "Vorel Test Hang"; }, 10000));
    std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the child is inside the plug-in now

    const auto before = std::chrono::steady_clock::now();
    host->shutdown();
    const auto took = std::chrono::steady_clock::now() - before;
    // Far below the 60 s limit, so shutdown cannot have waited for the child to time out.
    EXPECT_LT (took, std::chrono::milliseconds (1000));
    // Gives a completion left in the queue its chance to run; none may arrive after shutdown.
    pumpMessages (300);
    EXPECT_FALSE (first->called);
    EXPECT_FALSE (platform::scanRequestFile().exists());
    // Cancelled, not failed: the file is not blacklisted.
    EXPECT_FALSE (blacklistInCache().contains (installed[0]));
}

TEST_F (IsolatedScan, WorkerAcceptsOnePathBetweenBlankLinesAndRefusesOtherRequests)
{
    const auto installed = installBundles ({ testSynthBundle() });

    writeRequest ("\r\n" + installed[0] + "\n  \n");
    EXPECT_EQ (runWorker(), 0);
    EXPECT_FALSE (platform::scanRequestFile().exists());
    juce::KnownPluginList list;
    ASSERT_TRUE (hosting::loadPluginListCache (list));
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].name, "Vorel Test Synth");

    // No path, blank lines alone, and two paths: the worker takes exactly one path per request and
    // exits with 3 otherwise.
    const char* refused[] = { "", " \n\t\n", "/a.vst3\n/b.vst3" };
    for (const auto* text : refused)
    {
        SCOPED_TRACE (text);
        writeRequest (text);
        EXPECT_EQ (runWorker(), 3);
    }
    // Makes sure the last run finds no file, whatever the refused run before it did with its
    // request.
    platform::scanRequestFile().deleteFile();
    EXPECT_EQ (runWorker(), 3); // no request at all
}

TEST (PluginListCache, StoringKeepsOtherSettingsWrittenMeanwhile)
{
    const auto file = hosting::pluginListCacheFile();
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile stale (file, platform::propertiesOptionsFor (file, 0));
    stale.setValue ("lastExportFolder", "/music/exports");
    ASSERT_TRUE (stale.saveIfNeeded());

    // Another writer (the interface) adds a key after the stale copy was read.
    {
        juce::PropertiesFile ui (file, platform::propertiesOptionsFor (file, 0));
        ui.setValue ("lastProjectFolder", "/music/projects");
        ASSERT_TRUE (ui.saveIfNeeded());
    }

    juce::KnownPluginList list;
    list.addToBlacklist ("/x/Broken.vst3");
    // The store has to merge its key into what the file holds now. Writing the list alone, or an
    // older copy of the settings, would lose one or both folders.
    ASSERT_TRUE (hosting::storePluginListCache (list));

    juce::PropertiesFile check (file, platform::propertiesOptionsFor (file, 0));
    EXPECT_EQ (check.getValue ("lastExportFolder"), "/music/exports");
    EXPECT_EQ (check.getValue ("lastProjectFolder"), "/music/projects");
    const auto xml = juce::parseXML (check.getValue (hosting::pluginListCacheKey));
    ASSERT_NE (xml, nullptr);
    juce::KnownPluginList back;
    back.recreateFromXml (*xml);
    EXPECT_TRUE (back.getBlacklistedFiles().contains ("/x/Broken.vst3"));
}

TEST (PluginListCache, WritersWaitForTheLockBetweenProcesses)
{
    const auto file = hosting::pluginListCacheFile();
    std::atomic<bool> stored { false };
    // Declared outside the block so that it can be joined after the lock is released; joining
    // while the lock is held would deadlock.
    std::thread writer;
    {
        hosting::SettingsFileLock held (file);
        ASSERT_TRUE (held.isLocked());
        writer = std::thread ([&] {
            juce::KnownPluginList list;
            list.addToBlacklist ("/y.vst3");
            hosting::storePluginListCache (list);
            stored = true;
        });
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        // 300 ms is ample for a store that ignores the lock to finish, so a false here means the
        // writer is waiting.
        EXPECT_FALSE (stored.load());
    }
    writer.join();
    EXPECT_TRUE (stored.load());

    // An unparsable value leaves a host's list as it was.
    juce::PropertiesFile settings (file, platform::propertiesOptionsFor (file, 0));
    settings.setValue (hosting::pluginListCacheKey, "<not xml");
    settings.saveIfNeeded();
    juce::KnownPluginList untouched;
    untouched.addToBlacklist ("/keep.vst3");
    // The load has to parse before it touches the list; clearing first would lose the entry
    // checked next.
    EXPECT_FALSE (hosting::loadPluginListCache (untouched));
    EXPECT_TRUE (untouched.getBlacklistedFiles().contains ("/keep.vst3"));
}
