/*
 * Drives a standalone-type processor from a test without an audio device: the calling thread takes
 * the place of the device callback. Audio goes through feed, which cuts it into blocks, runs them
 * through processBlock and then waits for the take commits, so a test can read the session once it
 * returns. The record methods set up the session, arm capture and send generated hits down that
 * same path.
 */
#include "support/ProcessorHarness.h"

#include "support/SignalGenerators.h"

namespace vorel::test
{
// The block has at least two channels because audio is processed in place and the layout has two
// outputs: one input still gives a two-channel block.
ProcessorHarness::ProcessorHarness (double sampleRate, int blockSize, int inputChannels)
    : rate (sampleRate), size (blockSize), channels (juce::jmax (2, inputChannels))
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
    // The processor reads its wrapper type from the type set for the next new plug-in, as the
    // standalone wrapper sets it; reset afterwards like the wrapper does.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    proc = std::make_unique<VorelAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    proc->setPlayConfigDetails (inputChannels, 2, sampleRate, blockSize);
    juce::BigInteger active;
    active.setRange (0, inputChannels, true);
    proc->getSession().setActiveInputChannels (active);
    proc->getSession().newSession();
    proc->prepareToPlay (sampleRate, blockSize);
    block.setSize (channels, blockSize);
}

ProcessorHarness::~ProcessorHarness()
{
    proc->releaseResources();
}

void ProcessorHarness::processOneBlock()
{
    // Fed faster than real time, the takes would outrun their commits; a device in real time
    // gives the commit job the time this wait gives it.
    if (proc->getEngine().isTakePoolFull())
        proc->getSession().settleTakeCommits();
    midi.clear();
    proc->processBlock (block, midi);
}

void ProcessorHarness::feed (const juce::AudioBuffer<float>& input)
{
    // The last block may be short: 1000 samples at a block size of 512 run as 512 and 488.
    for (int pos = 0; pos < input.getNumSamples(); pos += size)
    {
        const int n = juce::jmin (size, input.getNumSamples() - pos);
        block.setSize (channels, n, false, false, true);
        // processBlock writes its output into this same buffer, so the previous block's output is
        // cleared first; channels the input lacks then stay silent.
        block.clear();
        for (int c = 0; c < juce::jmin (channels, input.getNumChannels()); ++c)
            block.copyFrom (c, 0, input, c, pos, n);
        processOneBlock();
    }
    block.setSize (channels, size, false, false, true);
    waitForTakeCommits();
}

void ProcessorHarness::deliverCommands()
{
    // A block of zero samples runs the processor's callback without feeding it audio.
    juce::AudioBuffer<float> none (channels, 0);
    midi.clear();
    proc->processBlock (none, midi);
}

void ProcessorHarness::waitForTakeCommits()
{
    proc->getSession().settleTakeCommits();
}

void ProcessorHarness::recordLiveHits (int count, bool oneRow, bool secondSlot)
{
    auto& p = proc->getSession();
    if (oneRow)
        p.setMatrixSize (count, 1);
    if (secondSlot)
        p.setSlotInputChannel (1, 1, false);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-60.0f);
    p.commitProcessingSettings();
    p.setCaptureArmed (true);

    Performance perf;
    perf.sampleRate = rate;
    perf.channels = secondSlot ? 2 : 1;
    perf.noiseFloorDb = -75.0f;
    perf.hits = risingHits (count, rate, 1200.0, -20.0f, -6.0f, 300.0);
    for (auto& hit : perf.hits)
        hit.decayMs = 60.0;
    // Lead-in, 1.2 s for each hit and a 1 s tail: four hits give about 6.1 s.
    perf.lengthSamples = (int) (rate * (0.3 + 1.2 * count + 1.0));
    if (secondSlot)
    {
        perf.channelDelays = { 0, 20 };
        perf.channelGains = { 1.0f, 0.5f };
    }
    feed (render (perf));
    feedSilence ((int) rate);
    waitForTakeCommits();
    p.acceptReview();
    p.setCaptureArmed (false);
}

// Capture is still armed on return and the review is not accepted here; both are left to the
// caller.
void ProcessorHarness::recordTwoMicrophonePass()
{
    auto& p = session();
    p.setSlotInputChannel (0, 0, false);
    p.setSlotInputChannel (1, 1, false);
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-70.0f);
    p.setMatrixSize (2, 2);

    Performance perf;
    perf.sampleRate = rate;
    perf.channels = 2;
    perf.noiseFloorDb = -70.0f;
    perf.channelDelays = { 0, 30 };
    perf.channelGains = { 1.0f, 0.8f };
    perf.hits = risingHits (4, rate, 1500.0, -18.0f, -1.0f);
    perf.lengthSamples = (int) (rate * 7.0);
    p.setCaptureArmed (true);
    feed (render (perf));
}

bool ProcessorHarness::recordAndAcceptFiveByFive (const std::array<float, 5>& layerDb, float roundRobinStepDb, std::uint32_t seed)
{
    auto& p = session();
    p.setManualNoiseFloorEnabled (true);
    feedSilence (4800);
    p.setCaptureArmed (true);
    std::vector<float> levels;
    // Five hits per layer, one layer after the other: i = 7 takes layerDb[1] plus two steps, so
    // -20 dB with a 0.5 dB step gives -19 dB.
    for (int i = 0; i < 25; ++i)
        levels.push_back (layerDb[(size_t) (i / 5)] + roundRobinStepDb * (float) (i % 5));
    feed (hitsOncePerSecond (levels, rate, seed));
    waitForTakeCommits();
    // With an incomplete matrix this returns false without calling acceptReview.
    return p.hasCompleteMatrix() && p.acceptReview();
}

void ProcessorHarness::feedSilence (int numSamples)
{
    juce::AudioBuffer<float> silence (1, numSamples);
    silence.clear();
    feed (silence);
}
} // namespace vorel::test
