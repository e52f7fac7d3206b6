// Hover help on the editor, with the editor's clock in the test's hand: the 1.8 s rest, what keeps, hides and
// brings back a bubble, the "?" switch, where the bubble opens, and which text a point gets (the component
// walk before the rules, overlays before the editor's own surface, the context of the value boxes, the
// dynamics editor, the punch tuner and its compact dynamics preview by their states).
#include "EditorTestRig.h"
#include "editor/AboutOverlayComponent.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/HoverHelp.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/DynamicsEditorPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/PunchTunerPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "support/FakeEditorServices.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/UpdateCheck.h"

#include <gtest/gtest.h>

#include <map>

using namespace vorel::ui;

namespace
{
constexpr const char* toggleHint = "Turn hover hints on or off to learn what each control does.";

struct HoverRig
{
    // With the timer stopped, a bubble can change only through the calls a test makes itself, so
    // the waiting time can be checked to the millisecond.
    HoverRig()
    {
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        editor->stopTimer();
        editor->setSize (700, 573);
        editor->setVisible (true);
    }
    ~HoverRig() { editor = nullptr; }

    void switchOn (bool on)
    {
        // Goes through the real button, so its click handler changes the editor's state. The click
        // arrives as a message, hence the pumping; nothing is sent when the switch already stands
        // as wanted.
        auto& button = editor->headerControls().helpButton;
        if (button.getToggleState() != on)
        {
            button.triggerClick();
            vorel::test::pumpMessages (30);
        }
    }
    HoverHelp& hover() { return editor->hoverHelp(); }
    // Asks only which text belongs to a point. It needs no rest and shows no bubble, so tests of
    // the texts do not have to move the clock.
    juce::String hint (juce::Point<float> p) { return hover().getHoverHelpText (p); }
    // The first update makes the text at p the candidate and starts its wait; the second, ms
    // later, shows the bubble if the wait was long enough. The clock moves only between the two.
    void rest (juce::Point<float> p, double ms)
    {
        hover().updateHoverHelp (p);
        clock.now += ms;
        hover().updateHoverHelp (p);
    }
    // Hover points are in the editor's logical coordinates. A component's bounds have to be
    // converted to them; the layout's rectangles are in them already, so the overload below only
    // takes the centre.
    juce::Point<float> centreOf (const juce::Component& c) { return editor->toLogicalRect (c).getCentre(); }
    juce::Point<float> centreOf (juce::Rectangle<int> r) { return r.toFloat().getCentre(); }

    // The clock comes before the services that point to it, and both come before the processor and
    // the editor, so the fake time is in place when the editor is built.
    vorel::test::FakeClock clock;
    ScopedEditorServices services { { &clock, nullptr, nullptr, nullptr } };
    vorel::test::ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};
} // namespace

TEST (HoverHelp, ABubbleShowsAfterTheRestAndFollowsItsText)
{
    HoverRig rig;
    const auto& layout = rig.editor->getLayout();
    const auto help = rig.centreOf (layout.helpButton);

    // 5000 ms is far beyond the 1800 ms rest, so the empty result is due to the switch being off
    // and not to a wait that was too short.
    rig.rest (help, 5000.0);
    EXPECT_EQ (rig.hover().getShownText(), "") << "off: not even the switch's own hint";

    rig.switchOn (true);
    // The wait starts with this update. After 1799 ms there is still nothing, although the pointer
    // moves by one unit on the way; one more millisecond makes exactly 1800 and the bubble shows.
    // So the limit itself counts as reached, and a move within the same text does not restart the
    // wait.
    rig.hover().updateHoverHelp (help);
    rig.clock.now += 1799.0;
    rig.hover().updateHoverHelp (help.translated (1.0f, 0.0f));
    EXPECT_EQ (rig.hover().getShownText(), "");
    rig.clock.now += 1.0;
    rig.hover().updateHoverHelp (help);
    EXPECT_EQ (rig.hover().getShownText(), toggleHint);

    // The previous-page label and the carousel's left arrow share one text: the bubble stays.
    auto controls = rig.editor->headerControls();
    const auto previous = rig.centreOf (controls.previous);
    rig.rest (previous, 1800.0);
    ASSERT_EQ (rig.hover().getShownText(), "Show the previous action: Live, Instrument, Import or Export.");
    const auto selector = rig.editor->toLogicalRect (controls.sourceSelector);
    // A point on the selector's left arrow, given as 46 units across for a height of 27 and scaled
    // to the real height: at a height of 54 it lies 92 from the left edge. The clock is not moved
    // here, so the bubble can be showing only because it was never taken away.
    rig.hover().updateHoverHelp ({ selector.getX() + 46.0f * selector.getHeight() / 27.0f, selector.getCentreY() });
    EXPECT_EQ (rig.hover().getShownText(), "Show the previous action: Live, Instrument, Import or Export.");

    // Another text: gone at once, the new one after its own rest.
    const auto uiScale = rig.centreOf (layout.uiScaleButton);
    // This update hides the old bubble and starts the wait for the new text, which is why a full
    // 1800 ms follows before the next check.
    rig.hover().updateHoverHelp (uiScale);
    EXPECT_EQ (rig.hover().getShownText(), "");
    rig.clock.now += 1800.0;
    rig.hover().updateHoverHelp (uiScale);
    EXPECT_EQ (rig.hover().getShownText(), "Change interface scale: 100%, 150%, or 200%.");

    // Leaving the window hides it; coming back to the same text shows it without a new wait.
    rig.hover().mouseExited();
    EXPECT_EQ (rig.hover().getShownText(), "");
    EXPECT_EQ (rig.hover().getCandidateText(), "Change interface scale: 100%, 150%, or 200%.");
    rig.hover().updateHoverHelp (uiScale);
    EXPECT_EQ (rig.hover().getShownText(), "Change interface scale: 100%, 150%, or 200%.");

    // A point with no hint clears everything; so does switching off.
    rig.hover().updateHoverHelp ({ 200.0f, 560.0f });
    EXPECT_EQ (rig.hover().getShownText(), "");
    EXPECT_EQ (rig.hover().getCandidateText(), "");
    rig.rest (help, 1800.0);
    ASSERT_EQ (rig.hover().getShownText(), toggleHint);
    // Switching off has to take away a bubble that is showing, not just prevent the next one.
    rig.switchOn (false);
    EXPECT_EQ (rig.hover().getShownText(), "");
    EXPECT_EQ (rig.hover().getCandidateText(), "");
    EXPECT_FALSE (rig.editor->state().hoverHelpEnabled);
}

TEST (HoverHelp, TheBubbleOpensWhereItFits)
{
    // Short enough for a single line, which gives the 290 x 32 bubble of the table; the other text
    // has to wrap.
    const juce::String oneLine = "Show microphone/input slots 1 through 5.";
    const juce::String long3 = "Drag to change this slot's output level. Double-click to enter an exact dB value. Then drag again and "
                               "again until the level sits where the mix needs it to be, for every slot.";
    struct Case
    {
        // Pointer and bubble are both in the editor's logical coordinates, an area of 700 x 573.
        // bubbleBounds is called without an editor, so this test needs no rig.
        juce::Point<float> pointer;
        const juce::String* text;
        juce::Rectangle<int> bubble;
    };
    // The bubble starts 12 right of and 12 below the pointer: 100 gives 112. From x = 600 it would
    // end at 902, so it goes to the left, 600 - 12 - 290 = 298. From y = 550 it goes above, 550 -
    // 12 - 32 = 506. At x = 392 it ends at 404 + 290 = 694, six from the edge, and still fits; at
    // 393 it would end at 695 and turns to 393 - 12 - 290 = 91. Fractions are rounded to the
    // nearest: 112.4 becomes 112 and 112.6 becomes 113.
    const Case cases[] = {
        { { 100.0f, 100.0f }, &oneLine, { 112, 112, 290, 32 } },
        { { 600.0f, 100.0f }, &oneLine, { 298, 112, 290, 32 } },  // opens to the left
        { { 100.0f, 550.0f }, &oneLine, { 112, 506, 290, 32 } },  // opens above
        { { 392.0f, 10.0f }, &oneLine, { 404, 22, 290, 32 } },    // the last place on the right
        { { 393.0f, 10.0f }, &oneLine, { 91, 22, 290, 32 } },     // one further opens to the left
        { { 250.0f, 0.0f }, &oneLine, { 262, 12, 290, 32 } },
        { { 100.4f, 100.6f }, &oneLine, { 112, 113, 290, 32 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pointer.toString());
        EXPECT_EQ (HoverHelp::bubbleBounds (c.pointer, *c.text), c.bubble);
    }
    // A wrapped text makes the bubble taller than one line, but it still starts 12 from the
    // pointer, 5 + 12 = 17, and must end six above the lower edge, 573 - 6 = 567.
    const auto tall = HoverHelp::bubbleBounds ({ 5.0f, 5.0f }, long3);
    EXPECT_GT (tall.getHeight(), 32);
    EXPECT_EQ (tall.getX(), 17);
    EXPECT_LE (tall.getBottom(), 567);
    EXPECT_EQ (HoverHelp::bubbleBounds ({ 0.0f, 0.0f }, oneLine).getX(), 12);
}

TEST (HoverHelp, ComponentsAndOverlaysComeBeforeTheEditorsOwnRules)
{
    HoverRig rig;
    rig.switchOn (true);
    auto& e = *rig.editor;
    const auto& layout = e.getLayout();
    // The same point is asked again under every overlay below. On the bare editor it belongs to a
    // slot bank button, so each different answer shows that the overlay comes first.
    const auto bank = rig.centreOf (e.slotBankButtons[1]);
    EXPECT_EQ (rig.hint (bank), "Show microphone/input slots 6 through 10.");

    // A message box: its buttons carry their own help, the rest of it the common rule.
    e.showPresetFallbackDialog ({ "SLOT2 input is temporarily unavailable; routing will be restored automatically" });
    auto* fallback = dynamic_cast<ChoiceDialogComponent*> (e.presetFallbackDialog.get());
    ASSERT_NE (fallback, nullptr);
    EXPECT_EQ (rig.hint (rig.centreOf (fallback->getButton (0))), "Open Settings to review audio devices and slot routing.");
    EXPECT_EQ (rig.hint (rig.centreOf (fallback->getButton (1))), "Acknowledge this message and close the dialog.");
    EXPECT_EQ (rig.hint (bank), "Review this message and choose an action below.");
    // Each overlay is closed before the next one opens, so that it cannot answer for the one being
    // tested.
    e.closeDialog (&VorelAudioProcessorEditor::presetFallbackDialog);

    // The RESET dialog has a rule of its own.
    e.openResetDialog();
    if (e.resetDialog != nullptr)
    {
        EXPECT_EQ (rig.hint (bank), "Confirm the selected reset operation or cancel.");
        e.closeDialog (&VorelAudioProcessorEditor::resetDialog);
    }

    // The preset-name dialog: its field's help, elsewhere its rule.
    e.showSavePresetDialog();
    auto* nameDialog = e.presetNameDialog.get();
    ASSERT_NE (nameDialog, nullptr);
    auto* field = nameDialog->getChildren()[0];
    // The field is a child of the dialog and its rectangle comes out relative to it, so the
    // dialog's own position is added to get a point in the editor.
    EXPECT_EQ (rig.hint (rig.editor->toLogicalRect (*field).translated (nameDialog->getX(), nameDialog->getY()).getCentre()),
               "Enter the name to use for this settings preset.");
    EXPECT_EQ (rig.hint (bank), "Name this settings preset, then confirm or cancel.");
    e.closePresetNameDialog();

    // A running job covers everything.
    std::atomic<bool> release { false };
    ASSERT_TRUE (e.runBackgroundOperation ("WAITING", [&] (const auto&) -> vorel::Reported {
        while (! release.load())
            juce::Thread::sleep (1);
        return juce::Result::ok();
    }, [] (bool, const juce::String&) {}));
    // Even the help button, which has its own text on the bare editor, gives the job's message.
    EXPECT_EQ (rig.hint (rig.centreOf (layout.helpButton)), "Processing audio. Wait for this operation to finish.");
    release = true;
    // The stopped timer cannot notice the end of the job, so each round moves the clock and calls
    // the timer callback by hand. Without waiting here, the About checks below would still get the
    // job's message.
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] {
        rig.clock.now += 4.0;
        e.timerCallback();
        return ! e.isJobRunning();
    }, 5000));

    // The About panel: its link, and the rest of it.
    e.setAboutOverlayVisible (true);
    // Sets the panel fully opaque at once instead of ticking through its fade.
    e.state().aboutOverlayAlpha = 1.0f;
    auto& about = e.getAboutOverlay();
    juce::Image canvas (juce::Image::ARGB, 700, 573, true);
    juce::Graphics g (canvas);
    // The area of the link is read after a paint, so the panel is drawn once into an off-screen
    // image of the editor's size. An empty area would make the centre below meaningless, hence the
    // assertion after it.
    about.paint (g);
    ASSERT_FALSE (about.getSupportLinkArea().isEmpty());
    EXPECT_EQ (rig.hint (about.getSupportLinkArea().getCentre()), "Open the support page in your browser.");
    EXPECT_TRUE (rig.hint (bank).startsWith ("About Vorel"));
    // The button's bounds are relative to the row of actions that holds it, so the position of
    // that row is added.
    EXPECT_EQ (rig.hint (about.getActions().feedbackButton().getBounds().toFloat().translated ((float) about.getActions().getX(),
                                                                                                 (float) about.getActions().getY()).getCentre()),
               "Send a bug report, a feature request or other feedback to the makers of Vorel.");
}

TEST (HoverHelp, TheEditorsOwnSurfaceByContext)
{
    HoverRig rig;
    rig.switchOn (true);
    auto& e = *rig.editor;
    auto& s = rig.harness.session();
    const auto& layout = e.getLayout();
    struct Case
    {
        vorel::SourceMode source;
        juce::Rectangle<int> area;
        const char* hint;
    };
    // Several areas appear more than once with a different source, so the text must come from the
    // source mode and not just from the place. The header is cut to its top 20 units to get a
    // point in its upper strip. The grid is cut to 4 x 4, which puts the point 2 units inside its
    // first cell for any usual cell size.
    const Case cases[] = {
        { vorel::SourceMode::liveInput, layout.velocityBox, "Set how many velocity columns are recorded in the matrix. Existing cells are preserved." },
        { vorel::SourceMode::fileImport, layout.velocityBox, "Switch the source to Live Input to change the matrix size." },
        { vorel::SourceMode::liveInput, layout.roundRobinBox, "Set how many round-robin rows are recorded per velocity. Existing cells are preserved." },
        { vorel::SourceMode::virtualInstrument, layout.roundRobinBox, "Switch the source to Live Input to change the matrix size." },
        { vorel::SourceMode::liveInput, layout.retriggerBox, "Set the minimum time before another hit can be detected." },
        { vorel::SourceMode::fileImport, layout.retriggerBox, "AUTO retrigger will be measured when audio is imported." },
        { vorel::SourceMode::virtualInstrument, layout.retriggerBox, "The interval between hits will be measured during instrument warm-up." },
        { vorel::SourceMode::liveInput, layout.headerDisplay.withHeight (20), "Live waveform and noise threshold for the selected slot. LEARN measures background noise." },
        { vorel::SourceMode::liveInput, layout.learnButton, "Measure the room noise floor for all active slot inputs for 5 seconds before sampling." },
        { vorel::SourceMode::fileImport, layout.learnButton, "AUTO noise floor will be measured when audio is imported." },
        { vorel::SourceMode::liveInput, layout.grid.withSize (4, 4), "Preview this sample cell. Columns are velocity; rows are round-robin." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hint);
        s.setSourceMode (c.source);
        e.refreshControlsAndStatus();
        EXPECT_EQ (rig.hint (rig.centreOf (c.area)), juce::String (c.hint));
    }
    s.setSourceMode (vorel::SourceMode::liveInput);
    // Takes the input away from the first slot. The editor is not refreshed before the next two
    // questions, so the answer has to come from the session as it is at that moment.
    s.setSlotInputChannel (0, -1, false);
    EXPECT_EQ (rig.hint (rig.centreOf (layout.learnButton)), "Configure at least one available input before measuring the noise floor.");
    // The input is still missing, yet the text changes: the manual noise floor is considered
    // before the missing input.
    s.setManualNoiseFloorEnabled (true);
    EXPECT_EQ (rig.hint (rig.centreOf (layout.learnButton)), "Manual noise floor overrides LEARN and applies the same threshold to every slot.");

    // A cell outside the record range.
    s.setRecordRange (0, 2, 0, 5);
    const auto grid = layout.grid;
    EXPECT_EQ (rig.hint ({ (float) grid.getRight() - 3.0f, (float) grid.getY() + 3.0f }),
               "This cell is outside the clamp and is preserved but excluded from range playback and editing.");
}

TEST (HoverHelp, TheRecordRangeHandlesAndFullRangeOnARecordedMatrix)
{
    HoverRig rig;
    rig.switchOn (true);
    auto& e = *rig.editor;
    auto& s = rig.harness.session();
    s.setMatrixSize (2, 2);
    // One hit for each cell of the 2 x 2 matrix.
    rig.harness.recordLiveHits (4);
    ASSERT_TRUE (s.hasCompleteMatrix());
    // First column, both rows. The range has to be smaller than the matrix, or there would be no
    // FULL RANGE button to find.
    s.setRecordRange (0, 1, 0, 2);
    e.matrixGrid().refreshView();
    e.refreshControlsAndStatus();

    // Every point where the panel itself finds the FULL RANGE button or a handle gets that control's hint.
    auto& range = e.recordRange();
    // Counts of the points found for each kind of control. The checks inside the loop run only
    // where the panel reports something, so without these counts a panel that reported nothing
    // would pass.
    int fullPoints = 0, velocityPoints = 0, roundRobinPoints = 0;
    // Reaches 12 units beyond the grid on each side, so that parts of the handles and the button
    // outside the cells are tried as well.
    const auto area = e.getLayout().grid.toFloat().expanded (12.0f);
    for (float y = area.getY(); y < area.getBottom(); y += 2.0f)
        for (float x = area.getX(); x < area.getRight(); x += 2.0f)
        {
            const juce::Point<float> p (x, y);
            // Asked before the handles and followed by continue: where the button and a handle
            // overlap, the button's hint is the expected one.
            if (range.hitTestFullRangeButton (p))
            {
                ++fullPoints;
                EXPECT_EQ (rig.hint (p), "Reset Velocity and Round Robin clamps to the full matrix without changing samples.");
                continue;
            }
            // Start and end handles of one direction share a text, so the two are counted
            // together; a point on no handle falls through both branches.
            const int handle = range.hitTestRecordRangeHandle (p);
            if (handle == RecordRangePanel::velocityStartHandle || handle == RecordRangePanel::velocityEndHandle)
            {
                ++velocityPoints;
                EXPECT_EQ (rig.hint (p), "Drag to set the first or last velocity column included in the working range.");
            }
            else if (handle == RecordRangePanel::roundRobinStartHandle || handle == RecordRangePanel::roundRobinEndHandle)
            {
                ++roundRobinPoints;
                EXPECT_EQ (rig.hint (p), "Drag to set the first or last round-robin row included in the working range.");
            }
        }
    EXPECT_GT (fullPoints, 0) << "FULL RANGE is shown for a smaller range";
    EXPECT_GT (velocityPoints, 0);
    EXPECT_GT (roundRobinPoints, 0);

    // The whole matrix as range: no FULL RANGE button, and its place is a cell again.
    s.setRecordRange (0, 2, 0, 2);
    e.refreshControlsAndStatus();
    for (float y = area.getY(); y < area.getBottom(); y += 4.0f)
        for (float x = area.getX(); x < area.getRight(); x += 4.0f)
            EXPECT_NE (rig.hint ({ x, y }), "Reset Velocity and Round Robin clamps to the full matrix without changing samples.");
}

TEST (HoverHelp, TheDynamicsEditorByItsState)
{
    vorel::test::EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    auto& dynamics = e.dynamicsEditor();
    session.setMatrixSize (3, 2);
    e.headerControls().helpButton.triggerClick();
    vorel::test::pumpMessages (30);
    ASSERT_TRUE (e.state().hoverHelpEnabled);
    auto hint = [&] (juce::Point<float> p) { return e.hoverHelp().getHoverHelpText (p); };

    // The expanded panel has a different layout, so resized() comes first. The block and the draw
    // follow before any area is read, as after every later change of state in this test.
    e.state().cellPanelExpanded = true;
    e.resized();
    rig.block();
    rig.draw();
    auto& cell = e.cellPanel();
    EXPECT_EQ (hint (cell.tabAreas()[0].toFloat().getCentre()), "Inspect sample waveforms and adjust start, end and fade.");
    EXPECT_EQ (hint (cell.tabAreas()[1].toFloat().getCentre()), "Balance velocity layers and round-robin levels across the selected range.");
    EXPECT_EQ (hint (cell.expandCorner().toFloat().getCentre()), "Return to the compact waveform or Dynamics panel.");
    rig.click (cell.tabAreas()[1].toFloat().getCentre());
    ASSERT_TRUE (cell.isDynamicsViewShown());
    using D = DynamicsEditorPanel;

    // While a pass records, every control says why it is locked.
    session.setManualNoiseFloorEnabled (true);
    session.setCaptureArmed (true);
    ASSERT_TRUE (session.isCaptureArmed());
    rig.block();
    rig.draw();
    ASSERT_TRUE (dynamics.isLockedNow());
    // Indices 0 to 6 are all the panel's controls. The lock has one text for them all, ahead of
    // whatever each would say otherwise.
    for (int control = 0; control < 7; ++control)
        EXPECT_EQ (hint (dynamics.controls[(size_t) control].getCentre()), "Pause recording before changing Dynamics.") << control;
    // Capture is disarmed before the hits are recorded, so the pause text above cannot turn up in
    // the cases below.
    session.setCaptureArmed (false);

    // Three columns of two rows need six hits; a complete matrix gives the panel levels to
    // evaluate.
    rig.harness.recordLiveHits (6);
    ASSERT_TRUE (session.hasCompleteMatrix());
    rig.block (2);

    // Continues the numbering of the seven controls, so that one index reaches every target: 7 and
    // 8 are the two handles, 9 is the graph.
    enum { lowHandle = 7, highHandle, graph };
    // Entry n is the text of target n, so the order has to match the panel's control indices
    // followed by the enum above.
    const char* defaults[] = {
        "Choose the shape of the velocity-level curve: Linear, Log or Exp.",
        "Hear proposed level changes, including overlapping layers. Unfilled means current playback. Clipping blocks preview.",
        "Move velocity-layer levels toward the target curve. At 0%, their original centres stay unchanged.",
        "Reduce level differences between takes in each column. Wide spreads shrink faster; 100% aligns all takes.",
        "Apply becomes available when the proposed gains differ from the current gains.",
        "There is no applied Dynamics gain change to undo yet.",
        "Remove applied Dynamics gains and restore default Dynamics controls. Source audio stays unchanged.",
        "Drag to set the target level of the quietest velocity layer.",
        "Drag to set the target level of the loudest velocity layer.",
        "Points show layer levels; whiskers show round-robin spread. Red marks overlapping layers or another level warning.",
    };
    const juce::String pending = "Cancel pending Dynamics changes, or undo the last applied gain and settings when no preview is pending.";
    const juce::String resolve = "Resolve the red level warning below the graph to enable Apply.";
    struct Case
    {
        const char* name;
        // Changes the current settings in place and leaves the rest as they are; an empty function
        // means that the case makes no edit.
        std::function<void (DynamicsSettings&)> edit;
        bool applyIt;
        // Confirms that the edit really led to the state named by the case, so that a wrong hint
        // is not blamed on settings that never took effect.
        std::function<bool (const DynamicsEvaluation&)> state;
        std::map<int, juce::String> hints; // where they differ from the defaults
    };
    // Each edit is picked for one state. A high target of 12 at full amount pushes the loudest
    // layer into clipping, which changes the preview and apply texts. Targets of -15 and -14.9
    // leave 0.1 for three layers, so their round-robin spreads overlap without clipping. In the
    // last case nothing is pending, but an undo is available, so the cancel control keeps its
    // active text while apply returns to its default. That case is the only one that applies gains
    // and stands last, so the others start with nothing to undo.
    const Case cases[] = {
        { "nothing to do", {}, false, [] (const auto& v) { return ! v.changed && ! v.editPending && ! v.undoAvailable; }, {} },
        { "a pending curve", [] (auto& s) { s.amount = 0.8f; }, false,
          [] (const auto& v) { return v.changed && v.editPending && ! v.overlap && ! v.clipping; },
          { { D::applyControl, "Apply the proposed gains to this range across slots. Resolve the red warning first if APPLY is unavailable." },
            { D::cancelControl, pending } } },
        { "linear round robins", [] (auto& s) { s.adaptiveRr = false; }, false, [] (const auto& v) { return ! v.settings.adaptiveRr; },
          { { D::tightnessControl, "Reduce round-robin level differences evenly. At 100%, every take reaches its column centre." },
            { D::cancelControl, pending } } },
        { "clipping", [] (auto& s) { s.high = 12.0f; s.amount = 1.0f; }, false, [] (const auto& v) { return v.clipping; },
          { { D::previewControl, "Lower the proposed level or slot gain to remove clipping before previewing." },
            { D::applyControl, resolve }, { D::cancelControl, pending } } },
        { "overlapping layers", [] (auto& s) { s.low = -15.0f; s.high = -14.9f; s.amount = 1.0f; }, false,
          [] (const auto& v) { return v.overlap && ! v.clipping; }, { { D::applyControl, resolve }, { D::cancelControl, pending } } },
        { "applied, nothing pending", [] (auto& s) { s.amount = 0.5f; }, true,
          [] (const auto& v) { return v.undoAvailable && ! v.editPending && ! v.changed; }, { { D::cancelControl, pending } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops the pending edit of the previous case; otherwise its amount or targets would carry
        // over into this one.
        session.cancelDynamicsEdit();
        if (c.edit)
        {
            auto settings = session.getDynamicsSettings (false);
            c.edit (settings);
            ASSERT_TRUE (session.setDynamicsSettings (settings));
        }
        if (c.applyIt)
        {
            ASSERT_TRUE (session.applyDynamics());
        }
        rig.block();
        rig.draw();
        ASSERT_TRUE (c.state (dynamics.snapshot())) << dynamics.snapshot().statusText;
        for (int target = 0; target <= graph; ++target)
        {
            // Targets below 7 index the controls directly. For the handles, 7 - 7 = 0 is the
            // quietest layer and 8 - 7 = 1 the loudest; 9 takes the middle of the plot.
            const auto p = target < 7 ? dynamics.controls[(size_t) target].getCentre()
                                      : (target == graph ? dynamics.axes.plot.getCentre() : dynamics.handles[(size_t) (target - lowHandle)].getCentre());
            // A case lists only the texts that differ, so all other targets are checked to have
            // kept their default as well.
            const auto changed = c.hints.find (target);
            EXPECT_EQ (hint (p), changed != c.hints.end() ? changed->second : juce::String (defaults[target])) << "target " << target;
        }
    }
}

TEST (HoverHelp, ThePunchTunerAndItsDynamicsPreviewInRetakeMode)
{
    vorel::test::EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    auto& tuner = e.punchTuner();
    auto& dynamics = e.dynamicsEditor();
    auto& cell = e.cellPanel();
    session.setMatrixSize (3, 2);
    rig.harness.recordLiveHits (6);
    ASSERT_TRUE (session.hasCompleteMatrix());
    rig.block (2);
    e.headerControls().helpButton.triggerClick();
    vorel::test::pumpMessages (30);
    auto hint = [&] (juce::Point<float> p) { return e.hoverHelp().getHoverHelpText (p); };

    // The middle column from its first round robin: retake mode, the tuner in the compact panel.
    session.setRecordRange (1, 2, 0, 2);
    // The selected cell is the first of that range, and the matrix is complete, so starting from
    // it means replacing takes that already exist. That is what turns retake mode on.
    e.state().selectedColumn = 1;
    e.state().selectedRow = 0;
    ASSERT_TRUE (e.recordRange().setRecStartToSelectedCell());
    ASSERT_TRUE (e.recordRange().isRetakeModeActive());
    rig.block();
    rig.draw();
    const auto punch = session.getPunchStatus();
    ASSERT_TRUE (e.recordRange().isRetakeModeActive());
    ASSERT_FALSE (tuner.targetHandle.isEmpty()) << punch.invalidWindow;
    // An empty rectangle means that the control is not offered: the compact panel has no room for
    // APPLY, which appears only after the expansion below.
    ASSERT_TRUE (tuner.applyButton.isEmpty());
    const juce::String target = "Drag to adjust TARGET. Double-click to return it to SUGGESTED.";
    const juce::String band = "Match your hit level to the target band for a consistent replacement take.";
    const juce::String stop = "Stop replacement recording and keep completed takes.";
    // The same tab explains itself differently outside retake mode, where it speaks of waveforms
    // and fades.
    EXPECT_EQ (hint (cell.tabAreas()[0].toFloat().getCentre()), "Show the target level to guide the replacement take.");
    EXPECT_EQ (hint (tuner.stopButton.getCentre()), stop);
    EXPECT_EQ (hint (tuner.targetHandle.getCentre()), target);
    EXPECT_EQ (hint (tuner.targetLabel.getCentre()), target);
    // Both lower corners of the level bar, 2 units inside its edges, keep away from the target
    // handle and its label, which would answer with their own text.
    EXPECT_EQ (hint ({ tuner.levelBar.getX() + 2.0f, tuner.levelBar.getBottom() - 2.0f }), band);
    EXPECT_EQ (hint ({ tuner.levelBar.getRight() - 2.0f, tuner.levelBar.getBottom() - 2.0f }), band);
    EXPECT_EQ (hint (cell.expandCorner().toFloat().getCentre()), "Expand the waveform or Dynamics panel for detailed editing.");

    // Expanded: APPLY beside STOP and the compact dynamics preview with its four controls.
    e.state().cellPanelExpanded = true;
    e.resized();
    rig.block();
    rig.draw();
    // Both rectangles were just drawn; an empty one would put the points below in the wrong place,
    // so the test stops here in that case.
    ASSERT_FALSE (tuner.applyButton.isEmpty());
    ASSERT_FALSE (dynamics.previewGraph.isEmpty());
    using D = DynamicsEditorPanel;
    EXPECT_EQ (hint (tuner.applyButton.getCentre()), "Apply the displayed Dynamics balance and align TARGET to SUGGESTED.");
    EXPECT_EQ (hint (tuner.stopButton.getCentre()), stop);
    // The preview uses the same control indices as the full editor but shorter texts, so these
    // must not fall back to the defaults of the detailed panel.
    const std::pair<int, const char*> preview[] = {
        { D::curveControl, "Choose the velocity curve shape." },
        { D::amountControl, "Blend velocity layers toward the curve." },
        { D::tightnessControl, "Reduce level differences between round robins." },
        { D::resetControl, "Reset applied Dynamics gains and controls using the existing Reset action." },
    };
    for (const auto& [control, text] : preview)
        EXPECT_EQ (hint (dynamics.controls[(size_t) control].getCentre()), juce::String (text)) << control;
    EXPECT_EQ (hint (dynamics.previewGraph.getCentre()), "Dynamics preview for the Punch tuner. Use the DYNAMICS tab for detailed editing.");
    EXPECT_EQ (hint (dynamics.handles[0].getCentre()), "Dynamics preview for the Punch tuner. Use the DYNAMICS tab for detailed editing.")
        << "the preview's handles are part of the preview";

    // The DYNAMICS tab in retake mode: the tuner is not drawn, so where its STOP was the editor answers.
    const auto stopPoint = tuner.stopButton.getCentre();
    rig.click (cell.tabAreas()[1].toFloat().getCentre());
    ASSERT_TRUE (cell.isDynamicsViewShown());
    rig.draw();
    // The rectangle of a control that is no longer drawn must not answer. The point still gets
    // some text, which shows that the question was passed on and not just dropped.
    EXPECT_NE (hint (stopPoint), stop);
    EXPECT_FALSE (hint (stopPoint).isEmpty());
    // In the full tab the control is back to its detailed text, here the one for no proposed
    // change, as nothing was edited in this test.
    EXPECT_EQ (hint (dynamics.controls[D::applyControl].getCentre()), "Apply becomes available when the proposed gains differ from the current gains.");
}
