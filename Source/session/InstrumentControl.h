#pragma once

#include "engine/InstrumentLink.h"
#include "hosting/VirtualInstrumentHost.h"
#include "processor/KeyDetectionSnapshot.h"
#include "processor/MidiSamplingSettings.h"
#include "processor/VirtualSamplingStatus.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>

namespace vorel
{
class Session;

// The hosted instrument as the session drives it: scan, load, output routes, audition, the
// background task of a sampling run (real time or offline render), its status, and key detection.
// Session owns it and hands it out.
class InstrumentControl
{
public:
    InstrumentControl (Session& owner, InstrumentLink& link);
    ~InstrumentControl();

    bool hasAutoInstrumentSpacing() const;
    int getInstrumentSpacingMs() const noexcept { return instrument.spacingMs.load(); }
    // Hosted instrument
    vorel::VirtualInstrumentHost& getVirtualInstrumentHost() noexcept { return virtualInstrumentHost; }
    void shutdownVirtualInstrument();

    //==============================================================================
    // Scan, load, routes, audition and the background task (InstrumentControl.cpp)
    using InstrumentCallback = std::function<void (bool ok, juce::String message)>;
    void scanForInstruments (InstrumentCallback callback);
    void loadInstrument (const juce::PluginDescription& description, InstrumentCallback callback);
    void unloadInstrument();
    void setSlotInstrumentOutput (int slot, int busIndex);
    void resetInstrumentRouting();
    void clearInstrumentRoutes() noexcept; // every slot unrouted, no audible mask or measured interval
    void hideInstrumentEditor();
    juce::Result showInstrumentEditor();
    bool isInstrumentLoaded() const noexcept { return virtualInstrumentHost.isLoaded(); }
    juce::String getInstrumentName() const { return virtualInstrumentHost.getLoadedName(); }
    std::vector<vorel::VirtualInstrumentHost::OutputBus> getInstrumentOutputs() const;
    vorel::NoteNameTable getInstrumentNoteNames (int channel) const { return virtualInstrumentHost.getNoteNames (channel); }
    int getSlotInstrumentOutput (int slot) const;
    vorel::MidiSamplingSettings getMidiSamplingSettings() const;
    void setMidiSamplingSettings (const vorel::MidiSamplingSettings& settings);
    juce::Result auditionInstrumentNote (const vorel::MidiSamplingSettings& settings);
    void stopVirtualInstrument();
    void waitForVirtualInstrumentTask();
    void pollVirtualInstrumentTask();
    void finishVirtualInstrumentTask();
    VirtualSamplingStatus getVirtualSamplingStatus() const;
    void setVirtualInstrumentError (const juce::String& text);
    void setVirtualInstrumentStatus (const juce::String& text);
    juce::Result startOfflineRender (const vorel::MidiSamplingSettings& settings);
    void prepareVirtualSampling (const vorel::MidiSamplingSettings& settings);
    // Offline render of the hosted instrument (InstrumentOfflineRender.cpp)
    juce::Result startOfflineRenderTask (const vorel::MidiSamplingSettings& settings, bool autoMode);
    int getInstrumentOnsetSamples() const noexcept { return instrument.onsetSamples.load(); }
    int getInstrumentLongestNoteSamples() const noexcept { return instrument.longestNoteSamples.load(); }
    int getInstrumentSilentMask() const noexcept { return instrument.silentMask.load(); }
    int getInstrumentAudibleMask() const noexcept { return instrument.audibleMask.load(); }

    // Key detection (InstrumentKeyDetection.cpp)
    juce::Result startKeyDetection (int midiChannel);
    KeyDetectionSnapshot getKeyDetectionSnapshot() const;
    void resetKeyDetection();
    bool cancelKeyDetection();
    // Routes each slot to its bus by the routing rule of setSlotInstrumentOutput; a bus the loaded
    // instrument does not list stays remembered, without channels, until one that lists it is loaded.
    void restoreInstrumentRoutes (const std::array<int, kNumSlots>& buses);

private:
    friend class Session;
    friend class ProjectFiles; // stores and restores this state with the project
    Session& session;
    InstrumentLink& instrument;
    VirtualInstrumentHost& virtualInstrumentHost;

    // Instrument routes
    std::array<std::atomic<int>, kNumSlots> slotInstrumentChannel {};
    std::array<std::atomic<int>, kNumSlots> slotInstrumentChannelCount {};
    std::array<std::atomic<int>, kNumSlots> instrumentRouteBus {};
    std::atomic<bool> instrumentMonitoring { true };

    // Virtual instrument control: the background task, texts and settings
    std::mutex taskMutex;
    std::future<void> virtualTask;
    mutable std::mutex statusMutex;
    juce::String virtualInstrumentError, virtualInstrumentStatus;
    std::mutex bounceMutex;
    juce::String bounceFolder;
    mutable std::mutex planMutex;
    vorel::MidiSamplingSettings midiSamplingSettings;
    std::atomic<bool> cancelRequested { false }, offlineModeEntered { false }, taskDone { false },
        keyDetectionRunning { false }, restoreStatePending { false }, instrumentStateSaved { false };
    juce::MemoryBlock savedInstrumentState;

    // Key detection: the snapshot, and the run's own render state (task thread only)
    mutable std::mutex keyDetectionMutex;
    KeyDetectionSnapshot keyDetection;
    struct KeyProbeState;
    void runKeyDetection (int channel);

    // Offline render: the task thread's bounce of the routed outputs and their import
    struct OfflineBounce;
    void runOfflineRender (vorel::MidiSamplingSettings settings, bool autoMode);

    JUCE_DECLARE_NON_COPYABLE (InstrumentControl)
};
} // namespace vorel
