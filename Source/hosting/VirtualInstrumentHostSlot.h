#pragma once

#include "hosting/VirtualInstrumentHost.h"

namespace vorel
{
// The host's one instrument slot; internal to the hosting code.
class VirtualInstrumentHost::Slot final : public juce::AudioProcessorListener
{
public:
    class OfflinePlayHead final : public juce::AudioPlayHead
    {
    public:
        ~OfflinePlayHead() override = default;
        juce::Optional<PositionInfo> getPosition() const override;

        std::atomic<double> sampleRate { 44100.0 };
        std::atomic<juce::int64> position { 0 };
    };

    Slot() = default;
    ~Slot() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { changeCounter.fetch_add (1); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { changeCounter.fetch_add (1); }

    // Sized for the instance at the given block; keeps a larger allocation and clears new space.
    void sizeWorkBuffer (int block);
    void releaseWorkBuffer();
    // Prepares the instance for live playback (released first when it was prepared); needs instanceLock.
    void prepareRealtime (double rate, int block);

    std::atomic<juce::int64> changeCounter { 0 };
    std::mutex instanceLock;
    std::mutex infoLock;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::DocumentWindow> editorWindow;
    juce::PluginDescription description;
    std::vector<OutputBus> outputBuses;
    juce::AudioBuffer<float> workBuffer;
    OfflinePlayHead offlinePlayHead;
    std::atomic<bool> loaded { false };
    bool prepared = false;
    bool offline = false;
};
} // namespace vorel
