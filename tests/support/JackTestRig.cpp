#include "support/JackTestRig.h"

#include "support/SignalGenerators.h"

#include <jack/jack.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorel::test
{
namespace
{
std::atomic<int> serverCounter { 0 };

juce::String uniqueServerName()
{
    return "vorel" + juce::String ((int) ::getpid()) + "x" + juce::String (++serverCounter) + "r"
           + juce::String::toHexString (juce::Random::getSystemRandom().nextInt (0xfffff));
}

void quiet (const char*) {}

int countOccurrences (const juce::String& text, const juce::String& part)
{
    int n = 0;
    for (int i = text.indexOf (part); i >= 0; i = text.indexOf (i + part.length(), part))
        ++n;
    return n;
}

jack_client_t* openClient (const juce::String& server, const juce::String& name)
{
    // The library reports every refused probe on stderr; the tests look at results instead.
    jack_set_error_function (quiet);
    jack_set_info_function (quiet);
    jack_status_t status {};
    return jack_client_open (name.toRawUTF8(), (jack_options_t) (JackNoStartServer | JackServerName), &status, server.toRawUTF8());
}
} // namespace

namespace
{
bool ownSharedMemory = false;
}

bool isolateJackFromOtherTests()
{
    // Mounts made here stay in this namespace; the tmpfs goes with the last process in it.
    ownSharedMemory = ::unshare (CLONE_NEWNS) == 0 && ::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                      && ::mount ("vorel-test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    return ownSharedMemory;
}

namespace
{
// One of `places` turns for the tests' JACK sessions (a locked file); -1 when none came free in time. Tests
// with a /dev/shm of their own take turns with the tests of the same build only; the others take the one
// machine-wide turn.
int takeSessionTurn (int places, bool ofThisBuild)
{
    std::vector<int> files;
    const auto build = ofThisBuild ? "-" + juce::String::toHexString (juce::String (VOREL_APP_BINARY).hashCode64()) : juce::String();
    for (int i = 0; i < places; ++i)
    {
        const auto path = "/tmp/vorel-tests-jack-session" + build + ".lock" + (i == 0 ? juce::String() : "." + juce::String (i));
        const int fd = ::open (path.toRawUTF8(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
            files.push_back (fd);
    }
    int taken = -1;
    const auto end = juce::Time::getMillisecondCounter() + 420000;
    while (taken < 0 && ! files.empty() && juce::Time::getMillisecondCounter() <= end)
    {
        for (const int fd : files)
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                taken = fd;
                break;
            }
        if (taken < 0)
            juce::Thread::sleep (100);
    }
    for (const int fd : files)
        if (fd != taken)
            ::close (fd);
    return taken;
}
} // namespace

JackServer::JackServer (const juce::File& logFolder, bool startNow)
    : serverName (uniqueServerName()), log (logFolder.getChildFile ("jackd-" + serverName + ".log"))
{
    if (startNow)
        launch();
}

JackServer::~JackServer()
{
    stop();
    if (sessionLock >= 0)
        ::close (sessionLock);
}

std::map<std::string, std::string> JackServer::clientEnvironment() const
{
    return { { "JACK_DEFAULT_SERVER", serverName.toStdString() }, { "JACK_NO_AUDIO_RESERVATION", "1" } };
}

namespace
{
// Whether a jackd process runs under this server name now.
bool serverNameInUse (const juce::String& name)
{
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto cmdline = entry.getFile().getChildFile ("cmdline");
        if (! cmdline.existsAsFile())
            continue;
        juce::MemoryBlock data;
        cmdline.loadFileAsData (data);
        juce::StringArray args;
        for (const char* p = (const char*) data.getData(), *end = p + data.getSize(); p < end; p += std::strlen (p) + 1)
            args.add (juce::String::fromUTF8 (p));
        if (args.isEmpty() || ! args[0].endsWith ("jackd"))
            continue;
        const int n = args.indexOf ("-n");
        if (n >= 0 && args[n + 1] == name)
            return true;
    }
    return false;
}

// A server that was killed keeps its entry in JACK's registry of at most eight servers, and only a server of
// the same name takes an entry back. When the registry is full, each name left by a server that has been gone
// for minutes is started and stopped once, which frees its entry.
void reclaimStaleServerEntries (const juce::File& logFolder)
{
    const auto now = juce::Time::getCurrentTime();
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/dev/shm"), false, "jack_*_0_0"))
    {
        const auto file = entry.getFile().getFileName();
        const auto name = file.fromFirstOccurrenceOf ("jack_", false, false).dropLastCharacters (4);
        if (name.isEmpty() || (now - entry.getFile().getLastModificationTime()).inMinutes() < 5.0 || serverNameInUse (name))
            continue;
        SpawnedProcess reclaim;
        if (! reclaim.start ({ "jackd", "--no-realtime", "-n", name.toStdString(), "-d", "dummy", "-r", "48000", "-p", "512" },
                             { { "JACK_NO_AUDIO_RESERVATION", "1" } }, logFolder.getChildFile ("jackd-reclaim-" + name + ".log")))
            continue;
        const auto end = juce::Time::getMillisecondCounter() + 3000;
        while (juce::Time::getMillisecondCounter() < end && reclaim.isRunning())
        {
            if (auto* probe = openClient (name, "vorelprobe"))
            {
                jack_client_close (probe);
                break;
            }
            juce::Thread::sleep (50);
        }
        reclaim.stop (3000);
    }
}
} // namespace

bool JackServer::launch()
{
    // Held from the first start to the end of the server object, over restarts. A session is the real
    // application, its display and the server: a few at a time per test run keep a loaded machine's cycles on
    // time. Without a /dev/shm of its own, a test's clients would meet other tests' clients: one session at a
    // time on the machine then.
    if (sessionLock < 0)
    {
        const int places = ownSharedMemory ? juce::jlimit (1, 4, juce::SystemStats::getNumCpus() / 4) : 1;
        const auto asked = juce::Time::getMillisecondCounter();
        if ((sessionLock = takeSessionTurn (places, ownSharedMemory)) < 0)
        {
            log.appendText ("other tests' JACK sessions held every turn for minutes\n");
            return false;
        }
        log.appendText ("waited " + juce::String (juce::Time::getMillisecondCounter() - asked) + " ms for a JACK session turn\n");
    }
    // JACK's registry holds eight servers for the whole machine. When all its places are taken (by other
    // tests' servers, or by killed ones that reclaimStaleServerEntries frees), the start is tried again until
    // a place comes free.
    constexpr const char* registryFull = "Too many servers already active";
    const auto giveUp = juce::Time::getMillisecondCounter() + 120000;
    for (int attempt = 0;; ++attempt)
    {
        const int refusalsBefore = countOccurrences (log.loadFileAsString(), registryFull);
        // A generous client timeout: on a loaded test machine a client that is late for a cycle must not be thrown out.
        // Synchronous: each cycle waits until every client has finished it. In the default mode a client still busy
        // when the next cycle starts has that cycle started without it (the others read its ports' stale buffers),
        // so audio passed between clients repeats or loses a block, and not every such cycle is reported.
        running = process.start ({ "jackd", "--no-realtime", "-S", "-t", "10000", "-n", serverName.toStdString(), "-d", "dummy",
                                   "-r", "48000", "-p", "512", "-C", "8", "-P", "2" },
                                 { { "JACK_NO_AUDIO_RESERVATION", "1" } }, log);
        if (! running)
            return false;
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Time::getMillisecondCounter() < end)
        {
            if (auto* probe = openClient (serverName, "vorelprobe"))
            {
                jack_client_close (probe);
                return true;
            }
            if (! process.isRunning())
                break;
            juce::Thread::sleep (50);
        }
        running = false;
        process.stop();
        if (countOccurrences (log.loadFileAsString(), registryFull) == refusalsBefore || juce::Time::getMillisecondCounter() > giveUp)
            return false;
        if (attempt % 10 == 0)
            reclaimStaleServerEntries (log.getParentDirectory());
        juce::Thread::sleep (300 + juce::Random::getSystemRandom().nextInt (700));
    }
}

bool JackServer::stop()
{
    if (! running && ! process.isRunning())
        return true;
    process.stop (5000);
    running = false;
    return true;
}

bool JackServer::restart()
{
    stop();
    return launch();
}

int JackServer::xrunCount() const
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (line.containsIgnoreCase ("xrun"))
            ++n;
    return n;
}

//==============================================================================
JackTestClient::JackTestClient (const JackServer& server, const juce::String& clientName, int outputs, int inputs)
    : name (clientName)
{
    // Buffers the process callback uses are made before it runs.
    recording.setSize (inputs, (int) (JackServer::sampleRate * 120.0));
    recording.clear();
    client = openClient (server.name(), clientName);
    if (client == nullptr)
        return;
    for (int i = 0; i < outputs; ++i)
        outputPorts.push_back (jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (int i = 0; i < inputs; ++i)
        inputPorts.push_back (jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    jack_set_process_callback (client, processCallback, this);
    jack_on_shutdown (client, shutdownCallback, this);
    if (jack_activate (client) != 0)
    {
        jack_client_close (client);
        client = nullptr;
    }
}

JackTestClient::~JackTestClient()
{
    if (client != nullptr && ! shutDown.load())
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

bool JackTestClient::portExists (const juce::String& fullName) const
{
    return client != nullptr && jack_port_by_name (client, fullName.toRawUTF8()) != nullptr;
}

juce::StringArray JackTestClient::connectionsOf (const juce::String& fullName) const
{
    juce::StringArray names;
    if (client == nullptr)
        return names;
    if (auto* port = jack_port_by_name (client, fullName.toRawUTF8()))
        if (const char** connected = jack_port_get_all_connections (client, port))
        {
            for (auto** c = connected; *c != nullptr; ++c)
                names.add (juce::String::fromUTF8 (*c));
            jack_free (connected);
        }
    return names;
}

double JackTestClient::serverSampleRate() const { return client != nullptr ? (double) jack_get_sample_rate (client) : 0.0; }
int JackTestClient::serverBufferSize() const { return client != nullptr ? (int) jack_get_buffer_size (client) : 0; }

bool JackTestClient::connectTo (const juce::String& target)
{
    if (client == nullptr)
        return false;
    bool ok = true;
    for (size_t i = 0; i < outputPorts.size(); ++i)
    {
        const auto destination = target + ":in_" + juce::String ((int) i + 1);
        const int r = jack_connect (client, jack_port_name (outputPorts[i]), destination.toRawUTF8());
        ok = ok && (r == 0 || r == EEXIST);
    }
    for (size_t i = 0; i < inputPorts.size(); ++i)
    {
        const auto source = target + ":out_" + juce::String ((int) i + 1);
        const int r = jack_connect (client, source.toRawUTF8(), jack_port_name (inputPorts[i]));
        ok = ok && (r == 0 || r == EEXIST);
    }
    return ok;
}

void JackTestClient::play (const juce::AudioBuffer<float>& performance)
{
    // Stop the callback's reading first (and wait out a block that already started), then hand it the buffer.
    playing.store (false);
    while (inCallback.load())
        std::this_thread::yield();
    performanceBuffer.makeCopyOf (performance);
    playPosition.store (0);
    playLength.store (performanceBuffer.getNumSamples());
    playing.store (true);
}

bool JackTestClient::waitUntilPlayed (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (playing.load())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

juce::AudioBuffer<float> JackTestClient::recorded() const
{
    // Nothing until the callback has started over from the last clear.
    const int n = clearsAsked.load() == clearsDone.load() ? juce::jmin (recordPosition.load(), recording.getNumSamples()) : 0;
    juce::AudioBuffer<float> copy (recording.getNumChannels(), n);
    for (int c = 0; c < copy.getNumChannels(); ++c)
        copy.copyFrom (c, 0, recording, c, 0, n);
    return copy;
}

// The callback starts over at its next cycle: a position stored here could be overwritten by a cycle running now.
void JackTestClient::clearRecording() { clearsAsked.fetch_add (1); }

int JackTestClient::processCallback (unsigned int frames, void* self) { return static_cast<JackTestClient*> (self)->process (frames); }

void JackTestClient::shutdownCallback (void* self) { static_cast<JackTestClient*> (self)->shutDown.store (true); }

int JackTestClient::process (unsigned int frames)
{
    inCallback.store (true);
    const int n = (int) frames;
    const bool isPlaying = playing.load();
    const int length = playLength.load();
    int position = playPosition.load();
    for (size_t i = 0; i < outputPorts.size(); ++i)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (outputPorts[i], frames));
        std::memset (out, 0, sizeof (float) * (size_t) n);
        if (isPlaying && (int) i < performanceBuffer.getNumChannels())
        {
            const int count = juce::jlimit (0, n, length - position);
            if (count > 0)
                std::memcpy (out, performanceBuffer.getReadPointer ((int) i, position), sizeof (float) * (size_t) count);
        }
    }
    if (isPlaying)
    {
        position += n;
        playPosition.store (position);
        if (position >= length)
            playing.store (false);
    }

    const int asked = clearsAsked.load();
    const int at = asked != clearsDone.load() ? 0 : recordPosition.load();
    const int room = juce::jlimit (0, n, recording.getNumSamples() - at);
    for (size_t i = 0; i < inputPorts.size(); ++i)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (inputPorts[i], frames));
        if (room > 0)
            std::memcpy (recording.getWritePointer ((int) i, at), in, sizeof (float) * (size_t) room);
    }
    recordPosition.store (at + room);
    clearsDone.store (asked);
    inCallback.store (false);
    return 0;
}

juce::AudioBuffer<float> makeDrumPerformance (int count, double spacingMs, float firstPeakDb, float lastPeakDb, double tailMs)
{
    Performance p;
    p.sampleRate = JackServer::sampleRate;
    p.channels = 1;
    p.noiseFloorDb = -72.0f;
    p.hits = risingHits (count, p.sampleRate, spacingMs, firstPeakDb, lastPeakDb, 100.0);
    p.lengthSamples = (int) ((100.0 + spacingMs * count + tailMs) * p.sampleRate / 1000.0);
    p.channelDelays = { 0 };
    p.channelGains = { 1.0f };
    return render (p);
}
} // namespace vorel::test
