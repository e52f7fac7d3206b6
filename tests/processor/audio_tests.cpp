/*
 * Drives the audio callback block by block through a harness and checks what comes out: buffer
 * content, held notes, input levels, derived lengths and heap use. Settings go in through the
 * session, a block is filled and processed, and the result is read from the same buffer or from
 * the session. Since output overwrites input, tests that need fresh input refill the block before
 * the next call. Levels and mixes use constant signals, so a single sample shows the gain.
 */
#include "ProcessorTestAccess.h"
#include "support/CountingAllocator.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

namespace
{
// With a constant the peak equals the value itself, and gains and ramps can be read straight from
// a sample.
void fillConstant (juce::AudioBuffer<float>& b, int channel, float value)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (channel, i, value);
}
} // namespace

TEST (AudioCallback, RateDerivedLengths)
{
    struct Case
    {
        // Zero stands for a host that gives no usable rate; the expected lengths are then those of
        // 44100 Hz. At 48000 Hz the longest take of 240000 samples is 5 s, the pre-roll of 2400 is
        // 50 ms and the shortest take of 1440 is 30 ms.
        double rate;
        ProcessorTestAccess::Lengths expected;
    };
    // 5 ms at 44100 Hz is 220.5 samples: halves go to even.
    const Case cases[] = {
        { 48000.0, { 240000, 2400, 1440, 240, 8640, 240, 240000, 2400, std::exp (-1.0f / (48000.0f * 0.018f)) } },
        { 44100.0, { 220500, 2205, 1323, 220, 7938, 220, 220500, 2205, std::exp (-1.0f / (44100.0f * 0.018f)) } },
        { 0.0, { 220500, 2205, 1323, 220, 7938, 220, 220500, 2205, std::exp (-1.0f / (44100.0f * 0.018f)) } },
    };
    for (const auto& c : cases)
    {
        // The harness gets a valid rate even in the zero case, so the bad value reaches the
        // processor through the explicit prepareToPlay below.
        ProcessorHarness h (c.rate > 0 ? c.rate : 48000.0, 512, 2);
        h.processor().prepareToPlay (c.rate, 512);
        const auto l = ProcessorTestAccess::lengths (h.session());
        EXPECT_EQ (l.maxTake, c.expected.maxTake) << c.rate;
        EXPECT_EQ (l.preRoll, c.expected.preRoll) << c.rate;
        EXPECT_EQ (l.minTake, c.expected.minTake) << c.rate;
        EXPECT_EQ (l.historyStep, c.expected.historyStep) << c.rate;
        EXPECT_EQ (l.playbackMeter, c.expected.playbackMeter) << c.rate;
        EXPECT_EQ (l.previewFadeIn, c.expected.previewFadeIn) << c.rate;
        EXPECT_EQ (l.learnLength, c.expected.learnLength) << c.rate;
        EXPECT_EQ (l.learnWindow, c.expected.learnWindow) << c.rate;
        // Compared exactly, so the expected value has to be computed in float with the same
        // expression. Working in double could differ in the last bit.
        EXPECT_EQ (l.snrCoefficient, c.expected.snrCoefficient) << c.rate;
        EXPECT_EQ (h.session().getCaptureSampleRate(), c.rate > 0 ? c.rate : 44100.0);
        EXPECT_TRUE (h.session().isAudioPrepared());
    }
}

TEST (AudioCallback, BusLayouts)
{
    ProcessorHarness h;
    juce::AudioProcessor::BusesLayout layout;
    // Builds a layout with one input and one output bus. The calls below probe the borders: 1 and
    // 32 inputs pass while 0 and 33 fail, and no output is fine but 3 channels are not.
    auto check = [&] (int in, int out)
    {
        layout.inputBuses = { juce::AudioChannelSet::discreteChannels (in) };
        layout.outputBuses = { juce::AudioChannelSet::discreteChannels (out) };
        return h.processor().isBusesLayoutSupported (layout);
    };
    EXPECT_TRUE (check (32, 2));
    EXPECT_TRUE (check (1, 0));
    EXPECT_FALSE (check (0, 2));
    EXPECT_FALSE (check (33, 2));
    EXPECT_FALSE (check (2, 3));
}

TEST (AudioCallback, HeldMidiNotes)
{
    ProcessorHarness h;
    auto& p = h.session();
    juce::AudioBuffer<float> block (32, 512);
    block.clear();
    juce::MidiBuffer midi;
    // The notes arrive on different MIDI channels, yet they are looked up by note number alone.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (3, 64, (juce::uint8) 80), 10);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 80), 20);
    midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 0), 30); // velocity 0 is a note-off
    h.processor().processBlock (block, midi);
    EXPECT_EQ (midi.getNumEvents(), 4) << "the incoming MIDI is not changed";
    EXPECT_TRUE (p.isNoteHeld (60));
    EXPECT_TRUE (p.isNoteHeld (64));
    EXPECT_FALSE (p.isNoteHeld (67));

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    h.processor().processBlock (block, midi);
    // Note 64 was started in the earlier block and must still be held: the state lasts across
    // blocks, and a note-off clears just its own note.
    EXPECT_FALSE (p.isNoteHeld (60));
    EXPECT_TRUE (p.isNoteHeld (64));

    // Controllers 123 and 120 are all-notes-off and all-sound-off. They are sent on channel 9
    // while the notes came on 2 and 5, so the release must reach beyond the sending channel. In
    // the first round note 64 on channel 3 is still held as well.
    for (int controller : { 123, 120 })
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 90), 0);
        midi.addEvent (juce::MidiMessage::noteOn (5, 41, (juce::uint8) 90), 0);
        h.processor().processBlock (block, midi);
        // Without a note that is really held, the loop over the 128 notes would pass for nothing.
        ASSERT_TRUE (p.isNoteHeld (40));
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (9, controller, 0), 0);
        h.processor().processBlock (block, midi);
        for (int n = 0; n < 128; ++n)
            EXPECT_FALSE (p.isNoteHeld (n)) << "controller " << controller << " note " << n;
    }
}

TEST (AudioCallback, InputLevelsInDecibels)
{
    ProcessorHarness h (48000.0, 512, 4);
    auto& p = h.session();
    juce::BigInteger active;
    active.setBit (0);
    active.setBit (2);
    active.setBit (5);
    p.setActiveInputChannels (active); // 0 -> 0, 2 -> 1, 5 -> 2

    auto& block = h.blockBuffer();
    block.clear();
    fillConstant (block, 0, 0.5f);
    // One negative sample is enough to set the level, so the meter takes the absolute peak and not
    // an average: 20 log10(0.25) is -12.04 dB.
    block.setSample (1, 100, -0.25f);
    // Converted directly this would read -200 dB; values this small are reported as -100.
    block.setSample (2, 7, 1e-10f);
    block.setSample (3, 7, 0.9f); // a device channel that no active input maps to
    juce::MidiBuffer midi;
    h.processor().processBlock (block, midi);

    EXPECT_NEAR (p.getInputLevelDb (0), -6.0206f, 1e-3f);
    EXPECT_NEAR (p.getInputLevelDb (2), -12.0412f, 1e-3f);
    EXPECT_EQ (p.getInputLevelDb (5), -100.0f) << "silence (1e-9 or less)";
    EXPECT_EQ (p.getInputLevelDb (1), -100.0f) << "an inactive channel";
    // Buffer channel 3 carries 0.9, but device input 3 is not active, so that signal must not
    // appear under its number.
    EXPECT_EQ (p.getInputLevelDb (3), -100.0f);
    EXPECT_EQ (p.getInputLevelDb (-1), -100.0f);
    EXPECT_EQ (p.getInputLevelDb (32), -100.0f);

    // A mapped index beyond the buffer's inputs reads -100 dB as well.
    juce::BigInteger wide;
    // Eight inputs are active while the buffer has four. Input 3 still finds its channel, and
    // input 6 maps past the end and must not be read.
    wide.setRange (0, 8, true);
    p.setActiveInputChannels (wide);
    block.clear();
    fillConstant (block, 3, 0.5f);
    h.processor().processBlock (block, midi);
    EXPECT_NEAR (p.getInputLevelDb (3), -6.0206f, 1e-3f);
    EXPECT_EQ (p.getInputLevelDb (6), -100.0f);
}

TEST (AudioCallback, MonitoringMixesSlotsWithGainsSoloMuteAndPolarity)
{
    ProcessorHarness h (48000.0, 512, 4);
    auto& p = h.session();
    p.setSlotInputChannel (0, 0, false); // mono slot A on input 0
    p.setSlotInputChannel (1, 2, true);  // stereo slot B on inputs 2 and 3
    // -6 dB is a factor of 10^(-6/20), or 0.50118723, the value of b below.
    p.setSlotOutputGain (1, -6.0f);
    p.setLiveMonitorEnabled (true);

    auto run = [&]
    {
        auto& block = h.blockBuffer();
        // The callback has written its mix over channels 0 and 1, so the inputs must be set again
        // for each run.
        block.clear();
        fillConstant (block, 0, 0.1f);
        fillConstant (block, 1, 0.7f); // input 1 belongs to no slot
        fillConstant (block, 2, 0.2f);
        fillConstant (block, 3, 0.4f);
        juce::MidiBuffer midi;
        h.processor().processBlock (block, midi);
        // The last sample is read because gain changes ramp over 240 samples and have settled long
        // before 511.
        return std::pair<float, float> { block.getSample (0, 511), block.getSample (1, 511) };
    };
    run(); // the ramp settles within the first block

    const float b = 0.50118723f;
    struct Case
    {
        const char* name;
        std::function<void()> change;
        float left, right;
    };
    // The changes add up from case to case, so the order matters and a case cannot be run alone.
    // With both slots on, the left side is 0.1 + 0.5012 * 0.2, about 0.2002. In the third case
    // slot B is silent through its mute and slot A through B's solo, which a mute does not lift.
    const Case cases[] = {
        { "both slots", [] {}, 0.1f + b * 0.2f, 0.1f + b * 0.4f },
        { "stereo slot soloed", [&] { p.toggleSlotSolo (1, false); }, b * 0.2f, b * 0.4f },
        { "soloed slot muted keeps the solo rule", [&] { p.toggleSlotMute (1); }, 0.0f, 0.0f },
        { "unmuted, solo off", [&] { p.toggleSlotMute (1); p.toggleSlotSolo (1, false); }, 0.1f + b * 0.2f, 0.1f + b * 0.4f },
        { "slot A inverted", [&] { p.toggleSlotPolarity (0); }, -0.1f + b * 0.2f, -0.1f + b * 0.4f },
        { "slot A muted", [&] { p.toggleSlotMute (0); }, b * 0.2f, b * 0.4f },
    };
    for (const auto& c : cases)
    {
        c.change();
        const auto [l, r] = run();
        EXPECT_NEAR (l, c.left, 1e-6f) << c.name;
        EXPECT_NEAR (r, c.right, 1e-6f) << c.name;
    }

    // Muting the output silences at once; other source modes are silent whatever the switch says.
    p.setOutputMuted (true);
    auto [l1, r1] = run();
    EXPECT_EQ (l1, 0.0f);
    EXPECT_EQ (r1, 0.0f);
    p.setOutputMuted (false);
    // The output is unmuted and monitoring is still enabled at this point, so the silence can come
    // from the source mode alone.
    ASSERT_TRUE (p.setSourceMode (vorel::SourceMode::fileImport));
    auto [l2, r2] = run();
    EXPECT_EQ (l2, 0.0f);
    EXPECT_EQ (r2, 0.0f);
}

TEST (AudioCallback, MonitorGainRampsOverFiveMilliseconds)
{
    ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    auto& block = h.blockBuffer();
    juce::MidiBuffer midi;
    block.clear();
    fillConstant (block, 0, 0.5f);
    h.processor().processBlock (block, midi);
    EXPECT_EQ (block.getMagnitude (0, 0, 512), 0.0f) << "monitoring off passes nothing through";
    EXPECT_EQ (block.getMagnitude (1, 0, 512), 0.0f);

    p.setLiveMonitorEnabled (true);
    block.clear();
    fillConstant (block, 0, 0.5f);
    h.processor().processBlock (block, midi);
    // The ramp takes 5 ms, which is 240 samples at 48000 Hz, and sample i has the gain (i + 1) /
    // 240. Sample 0 is therefore already above zero, sample 119 is at half gain with 0.25, and
    // sample 239 reaches the full 0.5.
    for (int i : { 0, 1, 119, 238 })
        EXPECT_NEAR (block.getSample (0, i), 0.5f * (float) (i + 1) / 240.0f, 1e-5f) << i;
    EXPECT_FLOAT_EQ (block.getSample (0, 239), 0.5f);
    EXPECT_FLOAT_EQ (block.getSample (0, 511), 0.5f);
    EXPECT_FLOAT_EQ (block.getSample (1, 300), 0.5f) << "a mono slot sits in the centre";
}

TEST (AudioCallback, OneInputTwoOutputsAndMonoOutput)
{
    {
        ProcessorHarness h (48000.0, 512, 1);
        auto& block = h.blockBuffer(); // two channels: input 0 and an output without input
        block.clear();
        fillConstant (block, 0, 0.5f);
        fillConstant (block, 1, 0.3f);
        h.session().setLiveMonitorEnabled (true);
        juce::MidiBuffer midi;
        h.processor().processBlock (block, midi);
        // The second pass takes the output of the first as its input. The check compares the two
        // channels with each other, so it does not depend on the exact level, but the 0.3 put into
        // channel 1 would show.
        h.processor().processBlock (block, midi);
        EXPECT_FLOAT_EQ (block.getSample (1, 400), block.getSample (0, 400)) << "channel 1 was cleared before monitoring";
    }
    {
        ProcessorHarness h (48000.0, 512, 4);
        auto& p = h.session();
        // Narrows the output to one channel after the harness has set up its own layout.
        h.processor().setPlayConfigDetails (4, 1, 48000.0, 512);
        p.setSlotInputChannel (1, 2, true);
        p.setLiveMonitorEnabled (true);
        auto& block = h.blockBuffer();
        juce::MidiBuffer midi;
        for (int pass = 0; pass < 2; ++pass)
        {
            // Refilled in each pass, since channel 0 now holds the mono output. The second pass
            // starts with the ramp finished.
            block.clear();
            fillConstant (block, 0, 0.2f);
            fillConstant (block, 2, 0.4f);
            fillConstant (block, 3, 0.6f);
            h.processor().processBlock (block, midi);
        }
        // The mono output is the mean of both sides. The left side is 0.2 + 0.4 and the right 0.2
        // + 0.6, which gives 0.7; the mono slot counts on both sides.
        EXPECT_NEAR (block.getSample (0, 500), (0.2f + 0.4f + 0.2f + 0.6f) * 0.5f, 1e-6f);
    }
}

TEST (AudioCallback, SteadyBlocksDoNotAllocate)
{
    ProcessorHarness h (48000.0, 512, 32);
    auto& p = h.session();
    // Slot s takes inputs 2s and 2s + 1, so slot 3 uses 6 and 7. With stereo slots throughout, the
    // mix has the most work to do.
    for (int s = 0; s < kNumSlots; ++s)
        p.setSlotInputChannel (s, 2 * s, true);
    p.setLiveMonitorEnabled (true);
    p.setManualNoiseFloorEnabled (true);

    // Forty blocks of noise are prepared up front and then replayed in a circle, so making the
    // signal does not disturb the count.
    juce::AudioBuffer<float> input (32, 512 * 40);
    input.clear();
    for (int c = 0; c < 32; ++c)
        vorel::test::addNoiseFloor (input, c, -70.0f, 40u + (std::uint32_t) c);

    auto& block = h.blockBuffer();
    juce::MidiBuffer midi;
    auto runBlocks = [&] (int count)
    {
        std::size_t allocations = 0;
        for (int i = 0; i < count; ++i)
        {
            const int offset = (i % 40) * 512;
            for (int c = 0; c < 32; ++c)
                block.copyFrom (c, 0, input, c, offset, 512);
            // Created after the copy and read right after the call, so that just the callback is
            // measured and not the test's own work.
            vorel::test::AllocationCounter counter;
            h.processor().processBlock (block, midi);
            allocations += counter.count();
        }
        return allocations;
    };

    // Unmeasured blocks let one-time work after a change of settings finish; the claim is about
    // the steady state.
    runBlocks (4);
    EXPECT_EQ (runBlocks (1000), 0u) << "idle and monitoring";
    p.setCaptureArmed (true);
    // If arming failed, the next measurement would merely repeat the idle case.
    ASSERT_TRUE (p.isCaptureArmed());
    runBlocks (4);
    EXPECT_EQ (runBlocks (1000), 0u) << "armed, waiting for a hit";
    // No cell means that the noise did not set off a capture, so the count above really covers
    // waiting and not recording.
    EXPECT_EQ (p.getCellCount(), 0);
}
