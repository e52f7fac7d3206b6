/*
 * Checks how captured slots are packed into one block of capture channels, which gains and noise
 * references they use, and when edited settings count as pending. Slots take consecutive channels
 * in slot order, and a lead slot is picked among those captured. Processing settings exist as a
 * requested and an applied copy; commitProcessingSettings brings the applied one up to date, and
 * some results depend on which copy is in force.
 */
#include "ProcessorTestAccess.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

TEST (CaptureRouting, LiveRoutingPacksSlotsAndPicksTheLead)
{
    ProcessorHarness h;
    auto& p = h.session();
    p.toggleSlotEnabled (0);
    // With no slot captured the lead values stay at slot 0, channel 0 and a count of 1, so
    // totalChannels is what tells that the routing is empty. A channel start of -1 marks a slot
    // that is not captured.
    auto none = p.buildLiveCaptureRouting();
    EXPECT_EQ (none.totalChannels, 0);
    EXPECT_EQ (none.leadChannelStart, 0);
    EXPECT_EQ (none.leadChannelCount, 1);
    EXPECT_EQ (none.leadSlot, 0);
    EXPECT_EQ (none.slotChannelStarts[0], -1);

    // Slot 3 is stereo and takes channels 0 and 1; slot 5 is mono and follows on channel 2. The
    // input numbers 4 and 9 do not affect the packing.
    p.setSlotInputChannel (3, 4, true);
    p.setSlotInputChannel (5, 9, false);
    auto r = p.buildLiveCaptureRouting();
    EXPECT_EQ (r.totalChannels, 3);
    EXPECT_EQ (r.slotChannelStarts[3], 0);
    EXPECT_EQ (r.slotChannelCounts[3], 2);
    EXPECT_EQ (r.slotChannelStarts[5], 2);
    EXPECT_EQ (r.slotChannelCounts[5], 1);
    EXPECT_EQ (r.leadSlot, 3) << "the effective lead slot 0 is not captured: the first captured slot leads";
    EXPECT_EQ (r.leadChannelStart, 0);
    EXPECT_EQ (r.leadChannelCount, 2);
    EXPECT_EQ (r.sourceFormat[3], 0);

    p.toggleSlotEnabled (0);
    for (int s = 0; s < kNumSlots; ++s)
        p.setSlotInputChannel (s, 2 * s + 1, true);
    auto full = p.buildLiveCaptureRouting();
    EXPECT_EQ (full.totalChannels, 20) << "ten stereo slots fill exactly 20 capture channels";
    EXPECT_EQ (full.slotChannelStarts[9], 18);
    EXPECT_EQ (full.leadSlot, 0);

    // An empty instrument routing reports lead slot -1, unlike the empty live routing above, which
    // reports 0.
    auto instrument = p.buildInstrumentCaptureRouting();
    EXPECT_EQ (instrument.totalChannels, 0);
    EXPECT_EQ (instrument.leadSlot, -1);
}

TEST (CaptureRouting, GainsAndNoiseReferences)
{
    ProcessorHarness h;
    auto& p = h.session();
    EXPECT_FLOAT_EQ (p.getSlotCaptureGain (0), 1.0f);
    // Polarity is carried as the sign of the gain.
    p.toggleSlotPolarity (0);
    EXPECT_FLOAT_EQ (p.getSlotCaptureGain (0), -1.0f);
    p.setSlotOutputGain (1, -6.0f);
    EXPECT_NEAR (p.getSlotCaptureGain (1), 0.50119f, 1e-5f);
    // Slot numbers outside 0 to 9 give unity gain, and for the noise reference 0.0001, which is
    // -80 dB.
    EXPECT_FLOAT_EQ (p.getSlotCaptureGain (-1), 1.0f);
    EXPECT_FLOAT_EQ (p.getSlotCaptureGain (10), 1.0f);

    EXPECT_FLOAT_EQ (p.getSlotNoiseReferenceGain (10), 0.0001f);
    EXPECT_NEAR (p.getSlotNoiseReferenceGain (0), std::pow (10.0f, -80.0f / 20.0f), 1e-9f) << "the unlearned floor";
    p.setManualNoiseFloorEnabled (true);
    p.setManualNoiseFloorDb (-20.0f);
    EXPECT_NEAR (p.getSlotNoiseReferenceGain (0), std::pow (10.0f, -30.0f / 20.0f), 1e-7f) << "requested: -30 dB at most";
    // The manual floor of -20 dB was held at -30 dB, a gain of 0.0316, before the commit.
    // Afterwards it passes under the higher limit and gives 0.1.
    p.commitProcessingSettings();
    EXPECT_NEAR (p.getSlotNoiseReferenceGain (0), std::pow (10.0f, -20.0f / 20.0f), 1e-7f) << "applied: -10 dB at most";

    // The frame measure is the largest slot RMS over its noise gain.
    p.setSlotInputChannel (1, 1, true);
    auto routing = p.buildLiveCaptureRouting();
    const float frame[3] = { 0.01f, 0.3f, 0.4f };
    // The measure works from the settings passed to it, so the -20 dB applied above does not show
    // here.
    const float noise = std::pow (10.0f, -30.0f / 20.0f);
    const auto settings = p.makeEngineSettings();
    const auto measure = [&] (int channels)
    { return vorel::measureFrameSignalToNoise (frame, channels, routing, settings, ProcessingSettings {}); };
    // Slot 1 holds channels 1 and 2: sqrt (0.125) is 0.354, and divided by 0.0316 gives about
    // 11.2. Its -6 dB output gain does not enter.
    EXPECT_NEAR (measure (3), std::sqrt ((0.09f + 0.16f) / 2.0f) / noise, 1e-3f);
    EXPECT_NEAR (measure (2), 0.3f / noise, 1e-3f) << "channels beyond the frame";
    EXPECT_EQ (measure (0), 0.0f);
}

TEST (ProcessingSettingsCopies, CommitAndPendingChanges)
{
    ProcessorHarness h;
    auto& p = h.session();
    p.setSampleStartOffsetMs (-10);
    EXPECT_TRUE (p.hasPendingProcessingChanges());
    p.commitProcessingSettings();
    EXPECT_FALSE (p.hasPendingProcessingChanges());
    EXPECT_EQ (p.getAppliedSampleStartOffsetMs(), -10);

    p.setSlotTailEndMs (3, 2500);
    EXPECT_FALSE (p.hasPendingProcessingChanges()) << "a tail end on an automatic tail does not count";
    // A difference of 0.0005 dB is within the tolerance, while 0.01 dB counts, even though the
    // manual floor was not switched on here.
    p.setManualNoiseFloorDb (-60.0005f);
    EXPECT_FALSE (p.hasPendingProcessingChanges());
    p.setManualNoiseFloorDb (-60.01f);
    EXPECT_TRUE (p.hasPendingProcessingChanges());
}
