#pragma once

#include "support/SpawnedProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

struct _jack_client;
struct _jack_port;

namespace vorel::test
{
// Gives this test program (and every process it starts) a /dev/shm of its own, in a mount namespace of its
// own; false when the system does not allow it. Called by the shared main before any thread starts.
// JACK keeps its registry of servers (eight for the whole machine), its semaphores and its clients' sockets
// there, and names a client's socket by the client's name and the user only, not by the server: clients of
// one name on two servers take each other's sockets (every test's "Vorel", JUCE's "JuceJackDummy").
bool isolateJackFromOtherTests();

// A real JACK server with the dummy backend, under a name of its own (one per test), stopped by its PID.
// Each holds one of a few turns of its build's tests (locked files) from its first start to its end, and a
// test waits for one: a quarter as many sessions as the machine has cores run at once, so that their cycles
// stay on time. Where the test program could not have a /dev/shm of its own, one session runs at a time on
// the machine instead, so that tests of other test programs and other checkouts never meet.
class JackServer
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    // Starts "jackd --no-realtime -S -t 10000 -n NAME -d dummy -r 48000 -p 512 -C 8 -P 2" and waits until a client connects
    // (or only picks the name, for a server that restart() starts later).
    explicit JackServer (const juce::File& logFolder, bool startNow = true);
    ~JackServer();

    bool isRunning() const noexcept { return running; }
    const juce::String& name() const noexcept { return serverName; }
    // The environment for a client of this server (JACK_DEFAULT_SERVER).
    std::map<std::string, std::string> clientEnvironment() const;

    bool stop();
    // Starts it (again) under the same name.
    bool restart();
    // Lines of the server's log that report an xrun.
    int xrunCount() const;
    juce::File logFile() const { return log; }

private:
    bool launch();

    juce::String serverName;
    juce::File log;
    int sessionLock = -1;
    SpawnedProcess process;
    bool running = false;
};

// A small JACK client of the test's own: plays a prepared performance into the ports of another client
// (Vorel:in_1 ...) and records that client's outputs (Vorel:out_1 ...).
class JackTestClient
{
public:
    JackTestClient (const JackServer& server, const juce::String& clientName, int outputs = 1, int inputs = 2);
    ~JackTestClient();

    bool isOpen() const noexcept { return client != nullptr; }
    // Connects our outputs to "<target>:in_N" and "<target>:out_N" to our inputs; false when a port is missing.
    bool connectTo (const juce::String& targetClient);
    // Whether a port of that full name exists on the server now.
    bool portExists (const juce::String& fullName) const;
    // The full names of the ports connected to that port now.
    juce::StringArray connectionsOf (const juce::String& fullName) const;
    // The server's sample rate and buffer size as this client sees them.
    double serverSampleRate() const;
    int serverBufferSize() const;

    // Plays the buffer (one channel per output) from its start; silence after its end.
    void play (const juce::AudioBuffer<float>& performance);
    bool isPlaying() const noexcept { return playing.load(); }
    bool waitUntilPlayed (int timeoutMs) const;

    // What arrived on our inputs so far (up to the recording capacity).
    juce::AudioBuffer<float> recorded() const;
    void clearRecording();
    // The server went away under the client.
    bool serverShutDown() const noexcept { return shutDown.load(); }

private:
    static int processCallback (unsigned int frames, void* self);
    static void shutdownCallback (void* self);
    int process (unsigned int frames);

    _jack_client* client = nullptr;
    std::vector<_jack_port*> outputPorts, inputPorts;
    juce::String name;

    // Handed to the process callback before it may read them; never resized while active.
    juce::AudioBuffer<float> performanceBuffer;
    std::atomic<int> playPosition { 0 };
    std::atomic<int> playLength { 0 };
    std::atomic<bool> playing { false };
    juce::AudioBuffer<float> recording;
    std::atomic<int> recordPosition { 0 };
    std::atomic<int> clearsAsked { 0 }, clearsDone { 0 }; // clearRecording() calls, and those the callback has honoured
    std::atomic<bool> shutDown { false };
    std::atomic<bool> inCallback { false };
};

// A generated drum performance: `count` hits of rising level, one every `spacingMs`, over a quiet floor.
juce::AudioBuffer<float> makeDrumPerformance (int count, double spacingMs, float firstPeakDb, float lastPeakDb, double tailMs = 600.0);
} // namespace vorel::test
