/*
 * Checks the session model behind the processor through a headless harness: slot names, defaults,
 * setter limits, routing, toggles and pending changes. Each test builds its own harness and works
 * on the session it owns, so no state passes from one test to the next. Within a test the order
 * matters, because later expectations build on settings made earlier. Values go in through setters
 * and are read back through getters, which shows where a request was limited, redirected or
 * ignored.
 */
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using vorel::test::ProcessorHarness;

TEST (SlotNames, DefaultAndLegacy)
{
    EXPECT_EQ (defaultSlotName (0), "SLOT1");
    EXPECT_EQ (defaultSlotName (9), "SLOT10");
    // Slot indices are zero-based but the names count from one, so index 2 goes with "sl3".
    // Surrounding spaces and letter case are ignored here. "SL3" fails for index 3, whose number
    // is 4, and "SLOT3" fails because it is the current form of the default, not the legacy one.
    EXPECT_TRUE (isLegacyDefaultSlotName (" sl3 ", 2));
    EXPECT_FALSE (isLegacyDefaultSlotName ("SL3", 3));
    EXPECT_FALSE (isLegacyDefaultSlotName ("SLOT3", 2));
}

TEST (ProcessorModel, ConstructionAndNewSession)
{
    ProcessorHarness h;
    auto& p = h.session();
    EXPECT_EQ (h.processor().getName(), "Vorel");
    // Only the first slot starts with an input. The rest hold -1, which means no input, and later
    // tests rely on this when they use slot 0 without routing it first.
    EXPECT_EQ (p.getSlotSettings (0).inputChannel, 0);
    for (int i = 1; i < kNumSlots; ++i)
        EXPECT_EQ (p.getSlotSettings (i).inputChannel, -1);
    for (int i = 0; i < kNumSlots; ++i)
    {
        EXPECT_TRUE (p.getSlotSettings (i).enabled);
        EXPECT_EQ (p.getSlotSettings (i).name, defaultSlotName (i));
    }
    EXPECT_EQ (p.getColumns(), 5);
    EXPECT_EQ (p.getRows(), 5);
    EXPECT_EQ (p.getPreviewBpm(), 120);
    EXPECT_EQ (p.getPreviewDivision(), 16);
    EXPECT_EQ (p.getSampleStartOffsetMs(), -5);
    EXPECT_EQ (p.getSampleFadeOutMs(), 150);
    EXPECT_EQ (p.getAutoEndThresholdDb (true), 6);
    EXPECT_EQ (p.getAutoEndPadMs (true), 180);
    EXPECT_FLOAT_EQ (p.getManualNoiseFloorDb(), -60.0f);
    EXPECT_FALSE (p.hasPendingProcessingChanges());

    // A new session restores every default the user changed.
    p.setSlotInputChannel (3, 7, true);
    p.setPreviewBpm (200);
    p.setSampleStartOffsetMs (10);
    p.setSlotTailManual (2, true);
    p.newSession();
    EXPECT_EQ (p.getSlotSettings (3).inputChannel, -1);
    EXPECT_FALSE (p.getSlotSettings (3).stereo);
    EXPECT_EQ (p.getPreviewBpm(), 120);
    EXPECT_EQ (p.getSampleStartOffsetMs(), -5);
    EXPECT_FALSE (p.getSlotTailSettings (2, false).tailManual);
    EXPECT_FALSE (p.hasPendingProcessingChanges());
}

TEST (ProcessorModel, SetterClamps)
{
    ProcessorHarness h;
    auto& p = h.session();

    // The rows run in order on one shared session, because their lambdas capture p by reference. A
    // row therefore starts from whatever the rows before it left behind.
    struct Case
    {
        const char* what;
        std::function<void()> set;
        std::function<int()> get;
        int expected;
    };
    // Out-of-range numbers move to the nearest limit, such as 500 bpm to 300. Choices from a fixed
    // set fall back instead: division 24 becomes 16, and curve 3 becomes 0 rather than 2. The fade
    // and curve rows write through the session-wide setter and read slots 7 and 4, so they also
    // show that the value reaches individual slots.
    const Case cases[] = {
        { "division 24", [&] { p.setPreviewDivision (24); }, [&] { return p.getPreviewDivision(); }, 16 },
        { "division 32", [&] { p.setPreviewDivision (32); }, [&] { return p.getPreviewDivision(); }, 32 },
        { "bpm 500", [&] { p.setPreviewBpm (500); }, [&] { return p.getPreviewBpm(); }, 300 },
        { "bpm 10", [&] { p.setPreviewBpm (10); }, [&] { return p.getPreviewBpm(); }, 40 },
        { "offset -80", [&] { p.setSampleStartOffsetMs (-80); }, [&] { return p.getSampleStartOffsetMs(); }, -50 },
        { "offset 30", [&] { p.setSampleStartOffsetMs (30); }, [&] { return p.getSampleStartOffsetMs(); }, 20 },
        { "threshold 40", [&] { p.setAutoEndThresholdDb (40); }, [&] { return p.getAutoEndThresholdDb (false); }, 36 },
        { "pad -1", [&] { p.setAutoEndPadMs (-1); }, [&] { return p.getAutoEndPadMs (false); }, 0 },
        { "pad 2000", [&] { p.setAutoEndPadMs (2000); }, [&] { return p.getAutoEndPadMs (false); }, 1000 },
        { "ui scale 5", [&] { p.setUiScalePreset (5); }, [&] { return p.getUiScalePreset(); }, 2 },
        { "ui scale -1", [&] { p.setUiScalePreset (-1); }, [&] { return p.getUiScalePreset(); }, 0 },
        { "fade 5 everywhere", [&] { p.setSampleFadeOutMs (5); }, [&] { return p.getSlotTailSettings (7, false).fadeOutMs; }, 10 },
        { "curve 3", [&] { p.setSampleFadeCurve (3); }, [&] { return p.getSampleFadeCurve(); }, 0 },
        { "curve 2", [&] { p.setSampleFadeCurve (2); }, [&] { return p.getSlotTailSettings (4, false).fadeCurve; }, 2 },
        { "tail end 10", [&] { p.setSlotTailEndMs (1, 10); }, [&] { return p.getSlotTailSettings (1, false).tailEndMs; }, 20 },
        { "tail end 9000", [&] { p.setSlotTailEndMs (1, 9000); }, [&] { return p.getSlotTailSettings (1, false).tailEndMs; }, 5000 },
    };
    for (const auto& c : cases)
    {
        c.set();
        EXPECT_EQ (c.get(), c.expected) << c.what;
    }

    // The manual floor is held between -96 and -10 dB. It is a float, so it stays outside the
    // integer table above.
    p.setManualNoiseFloorDb (0.0f);
    EXPECT_FLOAT_EQ (p.getManualNoiseFloorDb(), -10.0f);
    p.setManualNoiseFloorDb (-120.0f);
    EXPECT_FLOAT_EQ (p.getManualNoiseFloorDb(), -96.0f);
}

TEST (ProcessorModel, ManualTailLimitsTheFade)
{
    ProcessorHarness h;
    auto& p = h.session();

    p.setSlotTailEndMs (0, 20);
    // Switching to a manual tail applies the limit at once: the default fade of 150 ms drops to
    // the 20 ms tail. Asking for 150 again changes nothing, since the fade may not outlast the
    // tail.
    p.setSlotTailManual (0, true);
    EXPECT_EQ (p.getSlotTailSettings (0, false).fadeOutMs, 20);
    p.setSlotFadeOutMs (0, 150);
    EXPECT_EQ (p.getSlotTailSettings (0, false).fadeOutMs, 20);
    EXPECT_EQ (p.getSampleFadeOutMs(), 20);

    // While the tail is automatic, a 50 ms tail end and a 150 ms fade may stand side by side. The
    // fade is cut to 50 only when the tail turns manual.
    p.setSlotTailManual (1, false);
    p.setSlotTailEndMs (1, 50);
    p.setSlotFadeOutMs (1, 150);
    p.setSlotTailManual (1, true);
    EXPECT_EQ (p.getSlotTailSettings (1, false).fadeOutMs, 50);

    // Shortening a manual tail pulls the fade down with it.
    p.setSlotTailEndMs (1, 30);
    EXPECT_EQ (p.getSlotTailSettings (1, false).fadeOutMs, 30);
}

TEST (ProcessorModel, InputChannelsAndMap)
{
    ProcessorHarness h;
    auto& p = h.session();

    // A stereo slot needs two neighbouring inputs, so a request for 31 moves down to the pair
    // 30/31. A negative channel becomes -1 and drops the stereo flag, while a mono slot may use 31
    // itself.
    p.setSlotInputChannel (1, 31, true);
    EXPECT_EQ (p.getSlotSettings (1).inputChannel, 30);
    EXPECT_TRUE (p.getSlotSettings (1).stereo);
    p.setSlotInputChannel (2, -5, true);
    EXPECT_EQ (p.getSlotSettings (2).inputChannel, -1);
    EXPECT_FALSE (p.getSlotSettings (2).stereo);
    p.setSlotInputChannel (3, 40, false);
    EXPECT_EQ (p.getSlotSettings (3).inputChannel, 31);

    juce::BigInteger active;
    active.setBit (0);
    active.setBit (2);
    active.setBit (5);
    p.setActiveInputChannels (active);
    // Slot 0 uses input 0 (mapped), slot 1 uses 30/31 (unmapped now), slot 3 input 31 (unmapped).
    EXPECT_EQ (p.getRoutedSlotMask(), 1);
    p.setSlotInputChannel (4, 5, false);
    p.setSlotInputChannel (5, 2, false);
    // Bit n of the mask stands for slot n, so slots 0, 4 and 5 give 1 + 16 + 32 = 49. Making slot
    // 5 stereo takes its bit away, leaving 17, because both inputs of a pair must be active.
    EXPECT_EQ (p.getRoutedSlotMask(), 1 | (1 << 4) | (1 << 5));
    // Stereo on 2/3: input 3 is not active.
    p.setSlotInputChannel (5, 2, true);
    EXPECT_EQ (p.getRoutedSlotMask(), 1 | (1 << 4));
}

TEST (ProcessorModel, ToggleRequiresASource)
{
    ProcessorHarness h;
    auto& p = h.session();

    // Slot 6 has no input, no stem, no instrument and no audio.
    p.toggleSlotEnabled (6);
    p.toggleSlotSolo (6, false);
    p.toggleSlotMute (6);
    EXPECT_TRUE (p.getSlotSettings (6).enabled);
    EXPECT_FALSE (p.getSlotSettings (6).solo);
    EXPECT_FALSE (p.getSlotSettings (6).muted);

    // Slot 1 needs an input before its solo can change; slot 0 already has one by default. With
    // false as the second argument a solo is exclusive, with true it is added to the others.
    p.setSlotInputChannel (1, 1, false);
    p.toggleSlotSolo (0, false);
    EXPECT_TRUE (p.getSlotSettings (0).solo);
    p.toggleSlotSolo (1, false); // moves the solo
    EXPECT_FALSE (p.getSlotSettings (0).solo);
    EXPECT_TRUE (p.getSlotSettings (1).solo);
    p.toggleSlotSolo (1, false); // the only soloed slot: clears every solo
    EXPECT_FALSE (p.getSlotSettings (1).solo);
    p.toggleSlotSolo (0, true);
    p.toggleSlotSolo (1, true);
    EXPECT_TRUE (p.getSlotSettings (0).solo && p.getSlotSettings (1).solo);

    // Polarity can be flipped without a source, unlike the toggles above, and one flip raises the
    // change counter by exactly one. An index outside the slots reads as not inverted.
    const int before = p.getChangeCounter();
    p.toggleSlotPolarity (6);
    EXPECT_TRUE (p.isSlotPolarityInverted (6));
    EXPECT_EQ (p.getChangeCounter(), before + 1);
    EXPECT_FALSE (p.isSlotPolarityInverted (42));
}

TEST (ProcessorModel, EmptyPositionsAndPendingChanges)
{
    ProcessorHarness h;
    auto& p = h.session();
    // Both start at 9 so that the zeros expected below can only come from the call.
    int c = 9, r = 9;
    EXPECT_TRUE (p.findFirstEmptyPosition (c, r));
    EXPECT_EQ (c, 0);
    EXPECT_EQ (r, 0);
    EXPECT_EQ (p.countFilledPositions(), 0);

    // A difference of 0.0005 dB is treated as equal, while 0.01 dB counts as a change. Committing
    // makes the current values the new reference for later comparisons.
    p.setManualNoiseFloorDb (-60.0005f);
    EXPECT_FALSE (p.hasPendingProcessingChanges());
    p.setManualNoiseFloorDb (-60.01f);
    EXPECT_TRUE (p.hasPendingProcessingChanges());
    p.commitProcessingSettings();
    EXPECT_FALSE (p.hasPendingProcessingChanges());

    // A tail end that differs on an automatic tail is no pending change.
    p.setSlotTailEndMs (3, 400);
    EXPECT_FALSE (p.hasPendingProcessingChanges());
    p.setSlotTailManual (3, true);
    EXPECT_TRUE (p.hasPendingProcessingChanges());
}
