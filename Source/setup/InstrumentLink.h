#pragma once

#include "hosting/VirtualInstrumentHost.h"
#include "processor/KeyDetectionSnapshot.h"
#include "processor/MidiSamplingSettings.h"
#include "processor/SamplingPlan.h"
#include "processor/VirtualSamplingStatus.h"
#include "session/SessionStatus.h"

#include "support/Outcome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class VorelAudioProcessor;

namespace vorel::setup
{
// Runs long work as the editor's background job: (title, work reporting its outcome and text off the
// message thread, completion on the message thread). Returns false when the job was refused.
using BackgroundWork = std::function<vorel::Reported (const std::function<bool()>& cancelled)>;
using BackgroundRunner = std::function<bool (const juce::String& title, BackgroundWork work,
                                             std::function<void (bool ok, const juce::String& message)> completion)>;

// The setup overlay's one door to the processor, the session and the instrument host: every operation it
// uses, under the name it has there, in one place.
class InstrumentLink
{
public:
    using Callback = std::function<void (bool ok, juce::String message)>;

    explicit InstrumentLink (VorelAudioProcessor& processor, BackgroundRunner runner = {});

    VorelAudioProcessor& getProcessor() noexcept { return processor; }

    // Matrix and source
    int getColumnCount() const;
    int getRowCount() const;
    bool hasRecordedAudio() const;
    int getSourceMode() const;
    void setMatrixSize (int columns, int rows);

    // Sampling settings and plan
    vorel::MidiSamplingSettings getMidiSamplingSettings() const;
    SamplingPlan getSamplingPlan() const;
    void setSamplingPlan (const SamplingPlan& plan);

    // Slots, meters and notes
    int getSlotInstrumentOutput (int slot) const;
    void setSlotInstrumentOutput (int slot, int busIndex);
    SlotStatus getSlotStatus (int slot) const;
    float readOverlaySlotPeakDb (int slot);
    bool isNoteHeld (int note) const;

    // The instrument
    juce::Array<juce::PluginDescription> getKnownInstruments() const;
    bool isInstrumentLoaded() const;
    juce::String getLoadedName() const;
    std::vector<vorel::VirtualInstrumentHost::OutputBus> getOutputBuses() const;
    vorel::NoteNameTable getNoteNames (int channel) const;
    juce::Result showEditor();
    // Stops the instrument's work, lets a still running task end as a background job and then loads;
    // the message thread never waits for the task.
    void loadInstrument (const juce::PluginDescription& description, Callback done);
    void scanForInstruments (Callback done);
    juce::Result auditionInstrumentNote (const vorel::MidiSamplingSettings& settings);

    // Runs and tasks
    VirtualSamplingStatus getVirtualSamplingStatus() const;
    KeyDetectionSnapshot getKeyDetectionSnapshot() const;
    juce::Result startKeyDetection (int channel);
    bool stopKeyDetection();
    void stopVirtualInstrument();

private:
    VorelAudioProcessor& processor;
    BackgroundRunner runBackground;
};
} // namespace vorel::setup
