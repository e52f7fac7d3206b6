#pragma once

#include "support/Outcome.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace vorel
{
// The hosted instrument's name for each MIDI note on one channel; empty where it names none.
using NoteNameTable = std::array<juce::String, 128>;

// Hosts one VST3 instrument: the known-plug-in list (filled by the isolated scan), asynchronous
// loading, bus checks, real-time and offline rendering, state, reset, note names and the
// plug-in's own editor window.
class VirtualInstrumentHost
{
public:
    using Callback = std::function<void (bool ok, juce::String message)>;

    struct OutputBus
    {
        int busIndex = -1;
        int firstChannel = -1;
        int numChannels = 0;
        juce::String name;
        bool enabled = false;
    };

    struct AsyncLifetime
    {
        std::atomic<VirtualInstrumentHost*> host { nullptr };
    };

    VirtualInstrumentHost();
    ~VirtualInstrumentHost();

    void prepareToPlay (double sampleRate, int blockSize);
    void releaseResources();

    juce::Array<juce::PluginDescription> getKnownInstruments() const;
    void startScan (const juce::StringArray* pluginFiles, Callback callback);
    bool isScanning() const noexcept { return scanning.load(); }
    juce::String getScanStatus() const;

    void loadInstrument (const juce::PluginDescription& description, Callback callback);
    void unloadSlot (int slotIndex);
    bool isLoaded() const noexcept;
    juce::String getLoadedName() const;
    juce::String getLoadedIdentifier() const;
    std::vector<OutputBus> getOutputBuses() const;
    NoteNameTable getNoteNames (int midiChannel) const;
    juce::int64 getChangeCount() const noexcept;

    Outcome<juce::MemoryBlock> saveInstrumentState();
    juce::Result restoreInstrumentState (const juce::MemoryBlock& state);
    juce::Result resetInstrument();

    juce::Result showEditor();
    void hideEditor();
    juce::DocumentWindow* getEditorWindow() const; // the instrument's editor window, or none

    juce::Result beginOffline();
    void endOffline();

    bool renderBlock (juce::AudioBuffer<float>& destination, int numSamples, juce::MidiBuffer& midi, bool offline);

    void shutdown();
    void loadCache();

    // The child process's whole work behind "--vorel-vst3-scan-worker"; returns the exit code.
    static int runIsolatedScanWorker();

    // Time a scanner child may run before it is killed; tests shorten it.
    static void setScanChildTimeoutMs (int milliseconds) noexcept;
    static int getScanChildTimeoutMs() noexcept;
    // The program started as the scanner child (default: the running executable); tests replace it.
    static void setScanWorkerExecutable (const juce::File& executable);
    // Number of scanner children started by this process (for tests of rescans).
    static int getScanChildLaunchCount() noexcept;

    class Slot;

private:
    struct ScanTask;
    void runScanTask (std::shared_ptr<AsyncLifetime> life, juce::StringArray files, Callback callback);
    void completeLoad (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                       const juce::PluginDescription& description, double rate, int block, const Callback& callback);
    Slot* firstSlot() const noexcept;

    struct RateAndBlock
    {
        double rate;
        int block;
    };
    RateAndBlock currentRate() const;

    // The first slot with its instance lock held; empty, with the reason in `refusal`, when there is no slot or
    // it has no instance (or, with `mustBePrepared`, one that is not prepared).
    struct LockedSlot
    {
        Slot* slot = nullptr;
        std::unique_lock<std::mutex> lock;
        juce::String refusal;
        Slot* operator->() const noexcept { return slot; }
        explicit operator bool() const noexcept { return slot != nullptr; }
    };
    LockedSlot lockInstance (const char* whenMissing, bool mustBePrepared = false) const;

    juce::AudioPluginFormatManager formatManager;
    mutable std::mutex listLock;
    juce::KnownPluginList knownPlugins;
    std::vector<std::unique_ptr<Slot>> slots;
    std::shared_ptr<AsyncLifetime> lifetime;
    std::future<void> scanFuture;
    std::atomic<bool> scanning { false };
    std::atomic<bool> shutDown { false };
    mutable std::mutex statusLock;
    juce::String scanStatus;
    mutable std::mutex rateLock;
    double sampleRate = 44100.0;
    int blockSize = 512;
};

// Stores the list's XML as the plug-in list cache of the interface settings (only that key changes).
void savePluginListCache (juce::KnownPluginList& list);
} // namespace vorel
