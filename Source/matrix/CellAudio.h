#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <utility>

namespace vorel
{
// The samples of a cell, shared between copies of the cell until one of them changes them
// (copy on write). Copies of a cell record are cheap, so matrix snapshots share the audio with the
// store; a writer that changes a shared buffer works on its own copy. Only the matrix store's
// writer, under its lock, changes a buffer that the store holds.
class CellAudio
{
public:
    CellAudio() = default;
    CellAudio (juce::AudioBuffer<float>&& samples) { *this = std::move (samples); }
    CellAudio (const juce::AudioBuffer<float>& samples) { *this = samples; }

    CellAudio& operator= (juce::AudioBuffer<float>&& samples)
    {
        buffer = std::make_shared<juce::AudioBuffer<float>> (std::move (samples));
        return *this;
    }
    CellAudio& operator= (const juce::AudioBuffer<float>& samples)
    {
        buffer = std::make_shared<juce::AudioBuffer<float>> (samples);
        return *this;
    }

    // The samples, read-only.
    const juce::AudioBuffer<float>& get() const noexcept { return buffer != nullptr ? *buffer : empty(); }
    operator const juce::AudioBuffer<float>&() const noexcept { return get(); }

    // The samples for changing: a buffer shared with another copy is copied first.
    juce::AudioBuffer<float>& edit()
    {
        if (buffer == nullptr)
            buffer = std::make_shared<juce::AudioBuffer<float>>();
        else if (buffer.use_count() > 1)
            buffer = std::make_shared<juce::AudioBuffer<float>> (*buffer);
        return *buffer;
    }

    // Moves the samples out (copied when shared); this audio is empty afterwards.
    juce::AudioBuffer<float> release()
    {
        juce::AudioBuffer<float> out;
        if (buffer != nullptr)
            out = buffer.use_count() > 1 ? juce::AudioBuffer<float> (*buffer) : std::move (*buffer);
        buffer.reset();
        return out;
    }

    // True when both share one buffer (neither was changed since one was copied from the other).
    bool sharesSamplesWith (const CellAudio& other) const noexcept { return buffer != nullptr && buffer == other.buffer; }

    int getNumChannels() const noexcept { return get().getNumChannels(); }
    int getNumSamples() const noexcept { return get().getNumSamples(); }
    bool hasBeenCleared() const noexcept { return get().hasBeenCleared(); }
    const float* getReadPointer (int channel) const noexcept { return get().getReadPointer (channel); }
    const float* getReadPointer (int channel, int sample) const noexcept { return get().getReadPointer (channel, sample); }
    const float* const* getArrayOfReadPointers() const noexcept { return get().getArrayOfReadPointers(); }
    float getSample (int channel, int sample) const noexcept { return get().getSample (channel, sample); }
    float getMagnitude (int channel, int start, int count) const noexcept { return get().getMagnitude (channel, start, count); }
    float getRMSLevel (int channel, int start, int count) const noexcept { return get().getRMSLevel (channel, start, count); }

    template <typename... Args> void setSize (Args&&... args) { edit().setSize (std::forward<Args> (args)...); }
    template <typename... Args> void clear (Args&&... args) { edit().clear (std::forward<Args> (args)...); }
    template <typename... Args> void setSample (Args&&... args) { edit().setSample (std::forward<Args> (args)...); }
    template <typename... Args> void applyGain (Args&&... args) { edit().applyGain (std::forward<Args> (args)...); }
    template <typename... Args> void copyFrom (Args&&... args) { edit().copyFrom (std::forward<Args> (args)...); }
    template <typename... Args> void addFrom (Args&&... args) { edit().addFrom (std::forward<Args> (args)...); }
    void makeCopyOf (const juce::AudioBuffer<float>& other) { *this = other; }
    void makeCopyOf (const CellAudio& other) { *this = other; }

private:
    static const juce::AudioBuffer<float>& empty() noexcept
    {
        static const juce::AudioBuffer<float> none;
        return none;
    }

    std::shared_ptr<juce::AudioBuffer<float>> buffer;
};
} // namespace vorel
