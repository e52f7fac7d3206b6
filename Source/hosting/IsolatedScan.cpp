// The isolated VST3 scan: one child process of this program per plug-in file that needs scanning.
#include "hosting/VirtualInstrumentHost.h"
#include "hosting/PluginListCache.h"

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/Paths.h"

#include <chrono>
#include <thread>

namespace vorel
{
namespace
{
// Passed to the child as its single argument after the program path.
constexpr const char* scanWorkerSwitch = "--vorel-vst3-scan-worker";

// Shared by all hosts in the process. The scan thread reads the limit at each step, so a change
// also affects a scan that is already running.
std::atomic<int> scanChildTimeoutMs { 60000 };
std::atomic<int> scanChildLaunches { 0 };
// Guards workerExecutable, which can be set while the scan thread reads it.
std::mutex workerExecutableLock;
juce::File workerExecutable;

// Without an override the child is this same program. The path is returned by value, so the lock
// is not needed after the call.
juce::File scanWorkerExecutable()
{
    const std::lock_guard<std::mutex> g (workerExecutableLock);
    if (workerExecutable != juce::File())
        return workerExecutable;
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

// The request file holds the path as UTF-16 little-endian with a byte-order mark and no line end.
bool writeScanRequest (const juce::String& path)
{
    juce::MemoryOutputStream bytes;
    bytes.writeByte ((char) 0xff);
    bytes.writeByte ((char) 0xfe);
    // Goes through UTF-16 units up to the terminator: "A" becomes 41 00, and a character beyond
    // U+FFFF becomes two units.
    for (auto* p = path.toUTF16().getAddress(); *p != 0; ++p)
        bytes.writeShort ((short) *p); // little-endian
    return platform::replaceFileWithData (platform::scanRequestFile(), bytes.getData(), bytes.getDataSize());
}

// Splits at LF, CR or CR LF and keeps the lines that hold more than white space.
juce::StringArray nonBlankLines (const juce::String& text)
{
    juce::StringArray lines;
    juce::String current;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\r' || c == '\n')
        {
            // Takes the LF of a CR LF pair along with the CR, so the pair counts as one line end.
            if (c == '\r' && *p == '\n')
                ++p;
            lines.add (current);
            current.clear();
        }
        else
            current += juce::String::charToString (c);
    }
    // Adds the text after the last line end, which for a request without a line end is the whole
    // path.
    lines.add (current);
    juce::StringArray kept;
    for (const auto& l : lines)
        if (l.trim().isNotEmpty())
            kept.add (l);
    return kept;
}
} // namespace

// The floor of 100 ms is the length of one waiting step in runScanTask().
void VirtualInstrumentHost::setScanChildTimeoutMs (int milliseconds) noexcept { scanChildTimeoutMs.store (std::max (milliseconds, 100)); }
int VirtualInstrumentHost::getScanChildTimeoutMs() noexcept { return scanChildTimeoutMs.load(); }
int VirtualInstrumentHost::getScanChildLaunchCount() noexcept { return scanChildLaunches.load(); }

void VirtualInstrumentHost::setScanWorkerExecutable (const juce::File& executable)
{
    const std::lock_guard<std::mutex> g (workerExecutableLock);
    workerExecutable = executable;
}

// Refusals call the callback at once on the calling thread, while a started scan reports later on
// the message thread. A null or empty list means searching the default VST3 folders.
void VirtualInstrumentHost::startScan (const juce::StringArray* pluginFiles, Callback callback)
{
    // Claims the flag in one atomic step, so two callers cannot both start a scan. Each way out
    // from here has to release it: the missing format case below does so at once, otherwise the
    // final message does.
    if (scanning.exchange (true))
    {
        if (callback)
            callback (false, "A VST3 scan is already running");
        return;
    }

    bool hasVst3 = false;
    for (int i = 0; i < formatManager.getNumFormats(); ++i)
        if (formatManager.getFormat (i)->getName() == "VST3")
            hasVst3 = true;
    if (! hasVst3)
    {
        scanning.store (false);
        if (callback)
            callback (false, "VST3 hosting is not available in this build");
        return;
    }

    // The flag is cleared by a message that the earlier task posts near its end, so that task may
    // still be returning.
    if (scanFuture.valid())
        scanFuture.wait();

    {
        const std::lock_guard<std::mutex> g (statusLock);
        scanStatus.clear();
    }

    juce::StringArray files;
    if (pluginFiles != nullptr)
        files = *pluginFiles;
    // The task shares ownership of the lifetime object, so the object outlasts the host and can
    // tell the final message whether the host still exists.
    auto life = lifetime;
    scanFuture = std::async (std::launch::async, [this, life, files, callback] { runScanTask (life, files, callback); });
}

void VirtualInstrumentHost::runScanTask (std::shared_ptr<AsyncLifetime> life, juce::StringArray files, Callback callback)
{
    // True once the host has gone or is shutting down. It is polled between files and during the
    // wait for a child.
    const auto cancelled = [this, &life] { return life->host.load() == nullptr || shutDown.load(); };

    if (files.isEmpty())
    {
        juce::VST3PluginFormat searcher;
        files = searcher.searchPathsForPlugins (searcher.getDefaultLocationsToSearch(), true, false);
    }
    // Drops blank entries and repeats, ignoring case, so a file is not scanned twice in one run.
    juce::StringArray list;
    for (const auto& f : files)
        if (f.trim().isNotEmpty() && ! list.contains (f, false))
            list.add (f);

    juce::String result;
    int scannedCount = 0, skippedCount = 0;
    const auto requestFile = platform::scanRequestFile();

    if (cancelled())
        result = "VST3 scan cancelled";
    else
    {
        juce::KnownPluginList local;
        hosting::loadPluginListCache (local);
        requestFile.getParentDirectory().createDirectory();
        juce::VST3PluginFormat checker;

        for (const auto& file : list)
        {
            if (cancelled())
            {
                result = "VST3 scan cancelled";
                break;
            }
            // Files blacklisted by an earlier failure are passed over and do not add to the
            // skipped count.
            if (local.getBlacklistedFiles().contains (file, false))
                continue;

            // One file can hold several plug-ins. It is scanned again when the list has no entry
            // for it or when at least one entry is out of date.
            bool listed = false, upToDate = true;
            for (const auto& d : local.getTypes())
                if (d.fileOrIdentifier == file)
                {
                    listed = true;
                    if (checker.pluginNeedsRescanning (d))
                        upToDate = false;
                }
            if (listed && upToDate)
                continue;

            {
                const std::lock_guard<std::mutex> g (statusLock);
                scanStatus = juce::File (file).getFileNameWithoutExtension();
            }

            writeScanRequest (file);

            platform::ChildProcess child;
            std::string launchError;
            const auto exe = scanWorkerExecutable();
            if (! child.start ({ exe.getFullPathName().toStdString(), scanWorkerSwitch }, launchError))
            {
                result = "Could not launch the isolated VST3 scanner";
                break;
            }
            // Counts successful launches, not attempts.
            scanChildLaunches.fetch_add (1);

            // Steps of 100 ms, testing every 2 ms; cancellation and the time limit are checked per step.
            int elapsedMs = 0;
            bool ended = false;
            for (;;)
            {
                if (child.waitForExit (100, 2))
                {
                    ended = true;
                    break;
                }
                // Time is counted in steps, not read from a clock: a limit of 60000 ms allows 600
                // steps before the child is killed.
                elapsedMs += 100;
                if (! cancelled() && elapsedMs < scanChildTimeoutMs.load())
                    continue;
                child.kill();
                break;
            }

            // The child was killed with time left, so this was a cancellation. Leaving here keeps
            // the plug-in off the blacklist.
            if (! ended && elapsedMs < scanChildTimeoutMs.load())
            {
                result = "VST3 scan cancelled";
                break;
            }

            // A crash, a timeout and a non-zero exit code, such as the worker's 3, all count as
            // failure.
            const bool ok = ended && child.getState() == platform::ChildProcess::State::exited && child.getExitCode() == 0;
            if (ok)
            {
                // The child has stored its findings in the cache file. They are read back so that
                // a later store from this list does not lose them.
                hosting::loadPluginListCache (local);
                ++scannedCount;
            }
            else
            {
                // Storing the blacklist right away makes later scans skip the file, even if this
                // scan is cut short.
                if (! local.getBlacklistedFiles().contains (file, false))
                    local.addToBlacklist (file);
                hosting::storePluginListCache (local);
                ++skippedCount;
            }
        }
    }

    // The worker deletes the request itself when it succeeds, so this catches the ones left by a
    // failed or killed child.
    if (requestFile.exists())
        requestFile.deleteFile();

    bool success = false;
    // An empty result means that the loop ended without cancellation or a launch failure. Plug-ins
    // that failed do not make the scan fail.
    if (result.isEmpty())
    {
        success = true;
        result = "Scanned " + juce::String (scannedCount) + " VST3 files";
        if (skippedCount > 0)
            result << "; skipped " << skippedCount << " incompatible files";
    }

    // Host state is updated on the message thread. The host may be gone by then, so it is reached
    // through the lifetime object and not through this.
    juce::MessageManager::callAsync ([life, success, result, callback] {
        auto* host = life->host.load();
        if (host == nullptr)
            return;
        juce::String message = result;
        if (success)
        {
            // The cache is loaded before the instruments are counted, so the message includes the
            // new finds.
            host->loadCache();
            message = "Found " + juce::String (host->getKnownInstruments().size()) + " VST3 instruments  /  " + result;
        }
        {
            const std::lock_guard<std::mutex> g (host->statusLock);
            host->scanStatus.clear();
        }
        // Released before the callback runs, so the callback may start another scan.
        host->scanning.store (false);
        if (callback)
            callback (success, message);
    });
}

// Runs in the child process. It scans the one file named in the request, stores the list and
// returns 0, which tells the parent to read the cache again. A request without exactly one
// non-blank line gives 3.
int VirtualInstrumentHost::runIsolatedScanWorker()
{
    juce::VST3PluginFormat format;
    juce::KnownPluginList list;
    hosting::loadPluginListCache (list);

    // JUCE's scanner notes the plug-in it is about to load in this file, so a crash leaves the
    // name behind.
    const auto pedal = platform::scanCrashMarkerFile();
    pedal.getParentDirectory().createDirectory();

    const auto request = platform::scanRequestFile();
    // loadFileAsString() recognises the UTF-16 byte-order mark that writeScanRequest() puts first.
    const auto text = request.existsAsFile() ? request.loadFileAsString() : juce::String();
    const auto lines = nonBlankLines (text);
    if (lines.size() != 1)
        return 3;

    {
        // The default locations are replaced by the requested file on the next line. The block
        // ends the scanner, which works on list, before list is stored.
        juce::PluginDirectoryScanner scanner (list, format, format.getDefaultLocationsToSearch(), true, pedal, false);
        scanner.setFilesOrIdentifiersToScan (lines);
        juce::String name;
        // The scanner adds its finds to list itself, so the body stays empty. The loop ends when
        // no file is left.
        while (scanner.scanNextFile (true, name))
        {
        }
    }

    hosting::storePluginListCache (list);
    request.deleteFile();
    return 0;
}
} // namespace vorel
