#pragma once

#include "processor/VorelAudioProcessor.h"

#include <array>
#include <memory>

namespace vorel::test
{
// A processor created as the standalone wrapper creates it, prepared for playback, and fed
// generated audio block by block.
class ProcessorHarness
{
public:
    explicit ProcessorHarness (double sampleRate = 48000.0, int blockSize = 512, int inputChannels = 32);
    ~ProcessorHarness();

    VorelAudioProcessor& processor() noexcept { return *proc; }
    vorel::Session& session() noexcept { return proc->getSession(); }
    vorel::MatrixStore& matrix() noexcept { return proc->getMatrixStore(); }
    vorel::AudioEngine& engine() noexcept { return proc->getEngine(); }
    vorel::InstrumentLink& instrument() noexcept { return proc->getInstrumentLink(); }

    // Feeds `input` (channel i = device input i) through processBlock in blocks; the outputs of the
    // last block stay in lastOutput(). Channels beyond the input are silent. Both return once the
    // takes finished in the fed audio are committed.
    void feed (const juce::AudioBuffer<float>& input);
    void feedSilence (int numSamples);
    // One block; takes it finishes may still be committing.
    void processOneBlock();
    // Returns once every finished take is committed.
    void waitForTakeCommits();
    // A block of no samples: the audio thread takes the commands sent to it (previews, resets)
    // without playing or recording anything.
    void deliverCommands();

    // Records `count` live hits of rising level on input 1 (and, with secondSlot, slot 2 on input 2 at half
    // the level) over a manual -60 dB noise floor and accepts the pass, so the matrix is idle. With
    // oneRow the matrix is first made count x 1.
    void recordLiveHits (int count, bool oneRow = false, bool secondSlot = false);
    // Slots 1 and 2 on inputs 1 and 2 over a manual -70 dB noise floor, a 2 x 2 matrix, and four hits of
    // rising level (-18 to -1 dB, 1.5 s apart) recorded into it on both microphones, the second 30 samples
    // later at 0.8. The pass stays in review.
    void recordTwoMicrophonePass();
    // Records a pass of 25 hits into the 5 x 5 matrix, one a second over the manual noise floor (noise of
    // `seed`): the hits of layer l at layerDb[l], their round robins `roundRobinStepDb` apart. Then accepts
    // it, which sorts the takes into layers by level; false when the pass did not fill the matrix or was not
    // accepted.
    bool recordAndAcceptFiveByFive (const std::array<float, 5>& layerDb, float roundRobinStepDb, std::uint32_t seed);

    const juce::AudioBuffer<float>& lastOutput() const noexcept { return block; }
    juce::AudioBuffer<float>& blockBuffer() noexcept { return block; }
    double sampleRate() const noexcept { return rate; }
    int blockSize() const noexcept { return size; }

private:
    std::unique_ptr<VorelAudioProcessor> proc;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    double rate;
    int size;
    int channels;
};
} // namespace vorel::test
