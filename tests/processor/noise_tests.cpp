/*
 * Checks how the session learns a noise floor per slot from live input, and how the level history
 * is filled. Tests feed synthetic buffers through the harness and then read status, floors or
 * history from the session. Learning takes five seconds of input, so buffer lengths decide whether
 * a test sees it running or finished. The history test also captures and previews a hit, to show
 * that playback levels replace input levels while they are metered.
 */
#include "ProcessorTestAccess.h"
#include "preview_capture.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

namespace
{
constexpr double kRate = 48000.0;

// Fills every channel with one value, so the level of any window is known exactly: 20 * log10
// (value) in dB.
juce::AudioBuffer<float> constantInput (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, value);
    return b;
}
} // namespace

TEST (NoiseFloorLearning, LearnsTheEightiethPercentileOfWindowLevels)
{
    struct Case
    {
        const char* name;
        std::function<juce::AudioBuffer<float>()> input;
        float expectedDb, tolerance;
    };
    // A value of 0.01 is -40 dB. A value of 0.5 is about -6 dB and is held at -30, while 0.00001
    // is -100 dB and is held at -96. Digital silence gives -80, the same value an unlearned slot
    // reports, and not the lower limit. In the last row a percentile of 80 lets a loud minority of
    // windows pass without lifting the result.
    const Case cases[] = {
        { "DC of 0.01", [] { return constantInput (1, (int) kRate * 6, 0.01f); }, -40.0f, 0.01f },
        { "digital silence", [] { return constantInput (1, (int) kRate * 6, 0.0f); }, -80.0f, 0.0f },
        { "loud DC is clamped", [] { return constantInput (1, (int) kRate * 6, 0.5f); }, -30.0f, 0.0f },
        { "very quiet DC is clamped", [] { return constantInput (1, (int) kRate * 6, 0.00001f); }, -96.0f, 0.0f },
        { "-60 dB floor with hits in 10% of the windows",
          []
          {
              juce::AudioBuffer<float> b (1, (int) kRate * 6);
              b.clear();
              vorel::test::addNoiseFloor (b, 0, -60.0f, 9);
              // One hit every 500 ms touches one 50 ms window in ten.
              for (int k = 0; k < 12; ++k)
              {
                  // Hits start at 24000 * k + 1200 samples. The last one starts at 265200 and
                  // lasts 1920 samples, so it ends well inside the 288000 of the buffer.
                  vorel::test::DrumHit hit;
                  hit.start = (int) (kRate * 0.5 * k) + 1200;
                  hit.peak = 0.5f;
                  hit.decayMs = 5.0;
                  hit.lengthMs = 40.0;
                  vorel::test::addDrumHit (b, 0, kRate, hit);
              }
              return b;
          },
          -60.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        // A fresh harness for each row keeps a floor learned in one row from satisfying the next.
        ProcessorHarness h (kRate, 512, 2);
        auto& p = h.session();
        ASSERT_TRUE (p.canLearnNoiseFloor());
        p.requestNoiseFloorLearning (0);
        // Six seconds are fed although learning needs five, so it must have finished when the
        // results are read.
        h.feed (c.input());
        EXPECT_NEAR (p.getSlotNoiseFloorDb (0), c.expectedDb, c.tolerance) << c.name;
        EXPECT_TRUE (p.isSlotNoiseFloorLearned (0)) << c.name;
        EXPECT_FALSE (p.getNoiseFloorLearningStatus (0).learning) << c.name;
        EXPECT_TRUE (p.isNoiseFloorReady()) << c.name;
    }
}

TEST (NoiseFloorLearning, StatusAndRoutedSlots)
{
    ProcessorHarness h (kRate, 480, 4);
    auto& p = h.session();
    p.setSlotInputChannel (1, 1, false);
    p.setSlotInputChannel (2, 2, true);
    EXPECT_FALSE (p.isNoiseFloorReady());

    // The request names slot 1, but every routed slot learns along with it: 0 through its default
    // input, 1 and 2 through the lines above. Slot 3 has no input and stays out.
    p.requestNoiseFloorLearning (1);
    auto status = p.getNoiseFloorLearningStatus (1);
    EXPECT_TRUE (status.learning);
    EXPECT_EQ (status.slot, 1);
    EXPECT_EQ (status.secondsRemaining, 5);
    EXPECT_EQ (status.progress, 0.0f);

    // One second of five gives a progress of 0.2 with four seconds remaining. The four seconds fed
    // later complete the run, and 0.001 is -60 dB.
    h.feed (constantInput (4, (int) kRate, 0.001f)); // one second
    for (int s : { 0, 1, 2 })
    {
        status = p.getNoiseFloorLearningStatus (s);
        EXPECT_TRUE (status.learning) << s;
        EXPECT_EQ (status.secondsRemaining, 4) << s;
        EXPECT_NEAR (status.progress, 0.2f, 1e-6f) << s;
    }
    EXPECT_FALSE (p.getNoiseFloorLearningStatus (3).learning);

    h.feed (constantInput (4, (int) kRate * 4, 0.001f));
    for (int s : { 0, 1, 2 })
    {
        EXPECT_TRUE (p.isSlotNoiseFloorLearned (s)) << s;
        EXPECT_NEAR (p.getSlotNoiseFloorDb (s), -60.0f, 0.01f) << s;
    }
    EXPECT_FALSE (p.isSlotNoiseFloorLearned (3));
    EXPECT_TRUE (p.isNoiseFloorReady());

    // Changing a slot's input forgets its floor; changing the device inputs forgets all and disarms.
    p.setSlotInputChannel (2, 3, false);
    EXPECT_FALSE (p.isSlotNoiseFloorLearned (2));
    EXPECT_EQ (p.getSlotNoiseFloorDb (2), -80.0f);
    EXPECT_TRUE (p.isSlotNoiseFloorLearned (1));
    // Slot 2 lost its floor when its input changed, so learning runs again for the full five
    // seconds before capture is armed.
    p.setSlotInputChannel (2, 2, true);
    p.requestNoiseFloorLearning (0);
    h.feed (constantInput (4, (int) kRate * 5, 0.001f));
    p.setCaptureArmed (true);
    ASSERT_TRUE (p.isCaptureArmed());
    juce::BigInteger fewer;
    fewer.setRange (0, 3, true);
    p.setActiveInputChannels (fewer);
    EXPECT_FALSE (p.isCaptureArmed());
    for (int s : { 0, 1, 2 })
        EXPECT_FALSE (p.isSlotNoiseFloorLearned (s));
    // Setting the same inputs a second time does not bring a forgotten floor back.
    p.setActiveInputChannels (fewer);
    EXPECT_FALSE (p.isSlotNoiseFloorLearned (0));
}

TEST (NoiseFloorLearning, ManualFloorAndRefusals)
{
    ProcessorHarness h (kRate, 512, 2);
    auto& p = h.session();
    EXPECT_EQ (p.getSlotNoiseFloorDb (10), -80.0f);
    EXPECT_FALSE (p.isSlotNoiseFloorLearned (-1));
    // With the manual floor on, every slot counts as learned and reports the manual value, routed
    // or not. Learning is refused meanwhile, and the request leaves no trace in the status.
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-50.0f);
    EXPECT_FALSE (p.canLearnNoiseFloor());
    p.requestNoiseFloorLearning (0);
    EXPECT_FALSE (p.getNoiseFloorLearningStatus (0).learning) << "a request with the manual floor on is ignored";
    for (int s = 0; s < kNumSlots; ++s)
    {
        EXPECT_TRUE (p.isSlotNoiseFloorLearned (s));
        EXPECT_EQ (p.getSlotNoiseFloorDb (s), -50.0f);
    }
    EXPECT_TRUE (p.isNoiseFloorReady());
    p.setManualNoiseFloorEnabled (false);
    ASSERT_TRUE (p.setSourceMode (vorel::SourceMode::fileImport));
    EXPECT_FALSE (p.canLearnNoiseFloor());
    ASSERT_TRUE (p.setSourceMode (vorel::SourceMode::liveInput));
    // Slot 0 is the only routed slot here, so disabling it leaves nothing to learn from.
    p.toggleSlotEnabled (0);
    EXPECT_FALSE (p.canLearnNoiseFloor()) << "no routed slot";
    EXPECT_FALSE (p.isNoiseFloorReady());
}

TEST (LevelHistory, StepsOfFiveMillisecondsAndPlaybackMetering)
{
    ProcessorHarness h (kRate, 480, 2);
    auto& p = h.session();
    juce::AudioBuffer<float> input (2, 4800); // 100 ms
    input.clear();
    // The sign and size change every 240 samples, which is 5 ms at 48 kHz. The 4800 samples thus
    // make 20 steps, and the history holds magnitudes: 0.25, then 0.5 for -0.5.
    for (int i = 0; i < 4800; ++i)
        input.setSample (0, i, (i / 240) % 2 == 0 ? 0.25f : -0.5f);
    h.feed (input);
    EXPECT_EQ (ProcessorTestAccess::historyCount (p), 20);
    EXPECT_EQ (ProcessorTestAccess::historyLastIndex (p), 19);
    EXPECT_EQ (ProcessorTestAccess::historyValue (p, 0), 0.25f);
    EXPECT_EQ (ProcessorTestAccess::historyValue (p, 1), 0.5f);

    // While a preview is metered, input levels stay out of the history.
    ASSERT_EQ (preview_test::captureHits (h, 1), 1);
    p.resetLevelHistory();
    ASSERT_TRUE (p.previewCell (0, 0, 0));
    juce::AudioBuffer<float> shortInput (2, 2400); // 50 ms, inside the 180 ms of playback metering
    shortInput.makeCopyOf (input);
    // The copy above takes over the full 4800-sample length, so the buffer is cut back to 2400
    // here with its content kept. That gives 2400 / 240 = 10 steps.
    shortInput.setSize (2, 2400, true);
    h.feed (shortInput);
    const auto metered = p.getLevelHistory();
    EXPECT_TRUE (metered.fromPlayback);
    EXPECT_EQ (metered.count, 10);
    for (int i = 0; i < metered.count; ++i)
        EXPECT_TRUE (metered.levels[(size_t) i] != 0.25f && metered.levels[(size_t) i] != 0.5f) << i;
    p.stopAllPreviews();
    // The stop is delivered before the reset, so the history is emptied after the preview has
    // ended. An empty history reports a last index of -1.
    h.deliverCommands();
    p.resetLevelHistory();
    EXPECT_EQ (ProcessorTestAccess::historyCount (p), 0);
    EXPECT_EQ (ProcessorTestAccess::historyLastIndex (p), -1);
}
