// The editor in the test's own process: its 4 ms tick and 16 ms refresh driven by an injected clock and
// input state, its layout at the scales the display allows, the carousel and the job front.
#include "EditorTestRig.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "hosting/VirtualInstrumentHost.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

using vorel::test::EditorRig;
using vorel::test::FakeClock;
using vorel::test::FakeInput;

// Four ticks of 4 ms make one 16 ms block. Three ticks after the hit must leave the line alone,
// and the fourth brings the new level in.
TEST (EditorTimer, TheRefreshRunsOnEveryFourthTick)
{
    EditorRig rig;
    auto& e = *rig.editor;
    EXPECT_EQ (e.getStatusLine(), "READY   0 / 25   IN -60.0 dBFS");
    rig.block();
    rig.hit (-12.0f);
    rig.tick (3);
    EXPECT_EQ (e.getStatusLine(), "READY   0 / 25   IN -60.0 dBFS") << "no refresh between the blocks";
    rig.tick();
    EXPECT_EQ (e.getStatusLine(), "READY   0 / 25   IN -12.0 dBFS");

    // The header level holds for two blocks, then falls at 0.32 per block.
    rig.block (2);
    EXPECT_NEAR (e.state().headerInputLevelDb, -12.0f, 1e-4f);
    rig.block();
    // Each block covers 0.32 of the distance still left to the floor: -12 + (-48 x 0.32) = -27.36
    // dB after the first falling block.
    EXPECT_NEAR (e.state().headerInputLevelDb, -12.0f + (-60.0f + 12.0f) * 0.32f, 1e-3f);
    rig.block (60);
    // Taking a share of the remaining distance only approaches the floor, so this exact compare
    // requires the level to settle on -60 and not merely near it.
    EXPECT_EQ (e.state().headerInputLevelDb, -60.0f);
}

TEST (EditorTimer, SlotMetersJumpUpFallAtTheirRateAndHoldTheirPeakFor600Blocks)
{
    EditorRig rig;
    // A reference to the live state, so each check sees what the latest refresh left there.
    auto& s = rig.editor->state();
    rig.block();
    EXPECT_EQ (s.slotMeterDb[0], -60.0f);
    rig.hit (-6.0f);
    rig.block();
    // The rise is not smoothed: one block takes the meter from the floor to the hit's level.
    EXPECT_NEAR (s.slotMeterDb[0], -6.0f, 0.01f);
    EXPECT_NEAR (s.slotPeakHoldDb[0], -6.0f, 0.01f);
    rig.block();
    // The fall covers 0.16 of the remaining distance per block: -6 + (-54 x 0.16) = -14.64 dB.
    EXPECT_NEAR (s.slotMeterDb[0], -6.0f + (-60.0f + 6.0f) * 0.16f, 0.01f);
    // Counting the block that showed the hit, this makes 1 + 1 + 597 = 599 blocks, still inside
    // the hold. The three after it pass 600, and the peak then goes straight to the floor because
    // the meter has long been there.
    rig.block (597);
    EXPECT_NEAR (s.slotPeakHoldDb[0], -6.0f, 0.01f) << "held for 600 blocks";
    rig.block (3);
    EXPECT_EQ (s.slotPeakHoldDb[0], -60.0f);
    EXPECT_EQ (s.slotMeterDb[1], -60.0f) << "an unrouted slot stays at the floor";

    // The selection glow moves toward the selected slot at 0.16 per block.
    EXPECT_EQ (s.slotSelectionLevel[0], 1.0f);
    EXPECT_EQ (s.slotSelectionLevel[3], 0.0f);
}

// Sets the repeat fields by hand, as for a button held on the slider, and lets the ticks do the
// stepping. The gaps start from 100 ms and shrink by a factor of 0.88: 88, 77.44, 68.15 and so on.
TEST (EditorTimer, AHeldValueBoxStepsAfter300MsThenFasterButNeverUnder30Ms)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& s = e.state();
    // Starting at 1 leaves 11 steps up to 12, enough for the gaps to reach their lower limit.
    e.velocitySlider.setValue (1, juce::sendNotificationSync);
    rig.input.mouseDown = true;
    s.stepRepeatTarget = &e.velocitySlider;
    s.stepRepeatDirection = +1;
    s.stepRepeatIntervalMs = 100.0;
    const double pressed = rig.clock.now;
    s.stepRepeatNextMs = pressed + 300.0;

    std::vector<double> stepTimes;
    double last = e.velocitySlider.getValue();
    // Ends when the repeat clears its target. The 5 seconds are time on the injected clock and
    // keep a repeat that never stops from looping forever.
    while (s.stepRepeatTarget != nullptr && rig.clock.now - pressed < 5000.0)
    {
        rig.tick();
        if (e.velocitySlider.getValue() != last)
        {
            last = e.velocitySlider.getValue();
            // The clock has already moved on by one tick when it is read here, so 4 ms are taken
            // off to get the time the step was made.
            stepTimes.push_back (rig.clock.now - 4.0 - pressed);
        }
    }
    ASSERT_EQ (stepTimes.size(), 11u) << "1 to 12";
    // Steps can happen only on a tick, so a due time is met up to 4 ms late. The same tolerance
    // applies to the gaps below.
    EXPECT_NEAR (stepTimes[0], 300.0, 4.0);
    EXPECT_NEAR (stepTimes[1] - stepTimes[0], 88.0, 4.0);
    EXPECT_NEAR (stepTimes[2] - stepTimes[1], 77.44, 4.0);
    EXPECT_NEAR (stepTimes[3] - stepTimes[2], 68.15, 4.0);
    // The limit matters in the tenth and last gap: 100 x 0.88^9 is still 31.6 ms, but 100 x
    // 0.88^10 would be 27.9 ms.
    for (size_t i = 1; i < stepTimes.size(); ++i)
        EXPECT_GE (stepTimes[i] - stepTimes[i - 1], 30.0 - 4.0);
    EXPECT_EQ (e.velocitySlider.getValue(), 12.0);
    EXPECT_EQ (rig.harness.session().getColumnCount(), 12) << "each step reaches the processor";
    EXPECT_EQ (s.stepRepeatTarget, nullptr) << "the range end stops the repeat";
    // The interval is back at its starting value, so the next repeat begins slowly again.
    EXPECT_EQ (s.stepRepeatIntervalMs, 100.0);

    // Letting go of the button stops a repeat at once.
    s.stepRepeatTarget = &e.roundRobinSlider;
    s.stepRepeatDirection = -1;
    // The step is due in 300 ms and only one tick follows, so it is the released button that ends
    // this repeat and not a step.
    s.stepRepeatNextMs = rig.clock.now + 300.0;
    rig.input.mouseDown = false;
    rig.tick();
    EXPECT_EQ (s.stepRepeatTarget, nullptr);
}

TEST (EditorTimer, HitsBeforeTheEditorOpenedNeverFlashAndAtMost257EventsAreDrainedPerBlock)
{
    // Built without the rig, because the first hits have to be published before an editor exists.
    vorel::test::ProcessorHarness h (48000.0, 512, 2);
    auto& p = h.session();
    for (int n = 1; n <= 3; ++n)
        h.processor().getEngine().publishHitEvent (n, -20.0f);

    FakeClock clock;
    FakeInput input;
    // Must be in place before the editor is constructed. Declared between the clock and input it
    // points to and the editor that uses it, it is also destroyed in the right order.
    ScopedEditorServices services ({ &clock, &input, nullptr, nullptr });
    VorelAudioProcessorEditor editor (h.processor());
    // From here on the refresh runs only through the direct timerCallback calls below.
    editor.stopTimer();
    EXPECT_EQ (editor.state().lastHitNumber, 3) << "the latest hit number is taken at construction";

    // 300 hits without a drain: 256 wait in the ring, the newest is kept in the last-hit word.
    for (int n = 4; n <= 303; ++n)
        h.processor().getEngine().publishHitEvent (n, -20.0f);
    // Four ticks reach exactly one refresh, which has to take all 256 events of the ring and the
    // last-hit word, 257 in total.
    for (int i = 0; i < 4; ++i)
        editor.timerCallback();
    EXPECT_EQ (editor.state().lastHitNumber, 303) << "the ring's 256 and then the last-hit word";
    EXPECT_EQ (editor.state().hitHighlight, 0.0f) << "outside retake mode no hit lights up";
    HitEvent leftover;
    EXPECT_FALSE (p.popHitEvent (leftover)) << "nothing is left for the next block";
}

TEST (EditorTimer, AJobOwnsTheTickAndARequestMeanwhileIsRefusedVisibly)
{
    EditorRig rig;
    auto& e = *rig.editor;
    std::promise<void> release;
    // The shared form of the future can be copied into the work's capture. The work waits on it,
    // so the job is certain to be still running for every check before the release.
    auto gate = release.get_future().share();
    bool done = false;
    ASSERT_TRUE (e.runBackgroundOperation ("AUTO TRIM", [gate] (const OperationProgress& progress) -> vorel::Reported {
        progress (0.5f, {});
        gate.wait();
        return juce::Result::ok();
    }, [&] (bool ok, const juce::String&) { done = ok; }));
    EXPECT_TRUE (e.isJobRunning());

    const auto line = e.getStatusLine();
    rig.hit (-3.0f);
    // Ten refreshes' worth of ticks with a new level waiting: without the job the line would have
    // changed.
    rig.block (10);
    EXPECT_EQ (e.getStatusLine(), line) << "no refresh while the job runs";

    // The second request returns false and is not queued; the status text names the job that is in
    // the way.
    EXPECT_FALSE (e.runBackgroundOperation ("SAVING PROJECT", [] (const OperationProgress&) -> vorel::Reported { return juce::Result::ok(); }, {}));
    EXPECT_EQ (e.state().statusText, "WAIT FOR AUTO TRIM TO FINISH");

    release.set_value();
    // Completion needs both the message loop and the ticks, so each pass gives it some of each.
    // The limit of 400 passes turns a job that never reports into a failed check instead of a
    // hang.
    for (int i = 0; i < 400 && ! done; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        rig.tick();
    }
    EXPECT_TRUE (done);
    rig.block();
    EXPECT_NE (e.getStatusLine(), line) << "the refresh comes back";
}

TEST (EditorTimer, UnderTheOverlayTheEditorShowsAStillPictureUntilTheJobEnds)
{
    EditorRig rig;
    auto& e = *rig.editor;
    // Calls the editor's own paint only, which in JUCE leaves out the child components, so the
    // comparisons concern the background and not the overlay or buttons on top.
    auto picture = [&e] {
        juce::Image image (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
        juce::Graphics g (image);
        e.paint (g);
        return image;
    };
    // Expects two pictures of the same size, since it walks over the first one's pixels.
    auto same = [] (const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    const auto before = picture();
    std::promise<void> release;
    auto gate = release.get_future().share();
    bool done = false;
    ASSERT_TRUE (e.runBackgroundOperation ("APPLYING SETTINGS", [gate] (const OperationProgress&) -> vorel::Reported {
        gate.wait();
        return juce::Result::ok();
    }, [&] (bool, const juce::String&) { done = true; }));
    EXPECT_TRUE (e.isShowingFrozenFrame());
    // With VOREL_SCREENSHOT_DIR set, the editor with its overlay is kept for looking at.
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("VOREL_SCREENSHOT_DIR", {}); folder.isNotEmpty())
    {
        for (int i = 0; i < 60; ++i)
            rig.tick();
        const juce::File png = juce::File (folder).getChildFile ("editor-job-overlay.png");
        // A FileOutputStream appends to a file that exists, so an earlier picture has to go first.
        png.deleteFile();
        juce::FileOutputStream out (png);
        juce::PNGImageFormat().writeImageToStream (e.createComponentSnapshot (e.getLocalBounds()), out);
    }
    const auto still = picture();
    e.selectSlotBank (1); // the slot tabs would move
    EXPECT_TRUE (same (picture(), still)) << "the still picture, not the live editor";
    release.set_value();
    for (int i = 0; i < 400 && ! done; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        rig.tick();
    }
    ASSERT_TRUE (done);
    EXPECT_FALSE (e.isShowingFrozenFrame());
    // Differs from the first picture only if live painting is back and the bank chosen under the
    // overlay was really taken over.
    EXPECT_FALSE (same (picture(), before)) << "the live editor again, with the other bank";
}

TEST (EditorTimer, ClosingTheEditorWhileAJobRunsCancelsAndWaitsWithoutCompleting)
{
    EditorRig rig;
    // Shared between the work and the editor. The test itself never sets it, so the work can end
    // only when the closing editor does.
    auto flag = std::make_shared<std::atomic<bool>> (false);
    std::atomic<bool> workEnded { false };
    bool completed = false;
    ASSERT_TRUE (rig.editor->runBackgroundOperation ("EXPORTING PACKAGE", [flag, &workEnded] (const OperationProgress&) -> vorel::Reported {
        while (! flag->load())
            juce::Thread::sleep (1);
        // Work that goes on for 50 ms after the cancel. An editor that set the flag but did not
        // wait would be gone before workEnded turns true.
        juce::Thread::sleep (50); // ends on its own terms
        workEnded = true;
        return vorel::failure ({});
    }, [&] (bool, const juce::String&) { completed = true; }, true, flag));
    rig.editor = nullptr;
    EXPECT_TRUE (flag->load());
    EXPECT_TRUE (workEnded.load()) << "the editor waited for the work";
    // Gives a completion that was already posted the chance to arrive, so the check below does not
    // pass merely because no message was handled.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_FALSE (completed);
}

TEST (EditorLayoutInWindow, ChildrenTakeTheScaledRectanglesAndTheScaleFitsTheDisplay)
{
    EditorRig rig;
    auto& e = *rig.editor;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    for (int index : { 0, 1, 2 })
    {
        e.setUiScale (index, false);
        // A scale too large for the display is replaced by the largest one that fits, so the
        // checks hold on any screen the test runs on.
        const int expected = e.uiScaleFitsDisplay (index) ? index : e.largestFittingUiScale();
        EXPECT_EQ (e.getUiScaleIndex(), expected);
        const float s = e.getScaleFactor();
        EXPECT_EQ (e.getBounds().getWidth(), editorBoundsForScale (expected).getWidth());
        // The rectangles are in unscaled units and multiplied by the factor in use.
        EXPECT_EQ (e.transportButton.getBounds(), scaledBounds ({ 84, 284, 73, 29 }, s));
        EXPECT_EQ (e.resetButton.getBounds(), scaledBounds ({ 84, 350, 73, 29 }, s));
        EXPECT_EQ (e.slotBankButtons[1].getBounds(), scaledBounds ({ 84, 269, 73, 13 }, s));
        EXPECT_EQ ((double) e.transportButton.getProperties()["uiScale"], (double) s);
        // Painting at the scale the display allows.
        juce::Image image (juce::Image::RGB, e.getWidth(), e.getHeight(), true);
        juce::Graphics g (image);
        e.paintEntireComponent (g, false);
        // The image starts out black, so any other colour at this scaled point shows that the
        // header was painted there.
        EXPECT_NE (image.getPixelAt (juce::roundToInt (350 * s), juce::roundToInt (30 * s)), juce::Colours::black) << "the header";
    }
    // A display of 1600 x 1000 takes 150 % (1050 + 24 by 860 + 72) but not 200 %.
    if (display->userArea.getWidth() == 1600 && display->userArea.getHeight() == 1000)
    {
        EXPECT_TRUE (e.uiScaleFitsDisplay (1));
        EXPECT_FALSE (e.uiScaleFitsDisplay (2));
        EXPECT_EQ (e.largestFittingUiScale(), 1);
    }
}

TEST (EditorCarousel, StepsThroughTheSourcesAndTheExportPage)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& p = rig.harness.session();
    // Collects the header captions in child order. The middle one of the three is the current
    // page, with its neighbours in a ring of LIVE, INSTR, IMPORT and EXPORT on either side.
    auto captions = [&] {
        juce::StringArray names;
        for (auto* c : e.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (c); b != nullptr && b->getProperties()["headerTextOnly"])
                names.add (b->getButtonText());
        return names.joinIntoString (" ");
    };
    EXPECT_EQ (captions(), "EXPORT LIVE INSTR");
    e.selectSource (+1);
    EXPECT_EQ (p.getSourceMode(), vorel::SourceMode::virtualInstrument);
    EXPECT_EQ (captions(), "LIVE INSTR IMPORT");
    e.selectSource (+1);
    EXPECT_EQ (p.getSourceMode(), vorel::SourceMode::fileImport);
    EXPECT_EQ (captions(), "INSTR IMPORT EXPORT");
    // The fourth step lands on the export page, which changes the captions but leaves the
    // processor on file import.
    e.selectSource (+1);
    EXPECT_EQ (p.getSourceMode(), vorel::SourceMode::fileImport) << "the export page is no source";
    EXPECT_EQ (captions(), "IMPORT EXPORT LIVE");
    rig.block();
    EXPECT_EQ (captions(), "IMPORT EXPORT LIVE") << "a refresh reporting the same source keeps the page";
    e.selectSource (-1);
    EXPECT_EQ (captions(), "INSTR IMPORT EXPORT");
    // Two steps back from IMPORT, over INSTR to LIVE, bring both the source and the captions to
    // where they started.
    e.selectSource (-1);
    e.selectSource (-1);
    EXPECT_EQ (p.getSourceMode(), vorel::SourceMode::liveInput);
    EXPECT_EQ (captions(), "EXPORT LIVE INSTR");
}
