// Hover help on the editor, with the editor's clock in the test's hand: the 1.8 s rest, what keeps, hides and
// brings back a bubble, the "?" switch, where the bubble opens, and which text a point gets (the component
// walk before the rules, overlays before the editor's own surface, the context of the value boxes).
#include "editor/AboutOverlayComponent.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/HoverHelp.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "support/FakeEditorServices.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"
#include "support/UpdateCheck.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
constexpr const char* toggleHint = "Turn hover hints on or off to learn what each control does.";

struct HoverRig
{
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
        auto& button = editor->headerControls().helpButton;
        if (button.getToggleState() != on)
        {
            button.triggerClick();
            vorel::test::pumpMessages (30);
        }
    }
    HoverHelp& hover() { return editor->hoverHelp(); }
    juce::String hint (juce::Point<float> p) { return hover().getHoverHelpText (p); }
    void rest (juce::Point<float> p, double ms)
    {
        hover().updateHoverHelp (p);
        clock.now += ms;
        hover().updateHoverHelp (p);
    }
    juce::Point<float> centreOf (const juce::Component& c) { return editor->toLogicalRect (c).getCentre(); }
    juce::Point<float> centreOf (juce::Rectangle<int> r) { return r.toFloat().getCentre(); }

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

    rig.rest (help, 5000.0);
    EXPECT_EQ (rig.hover().getShownText(), "") << "off: not even the switch's own hint";

    rig.switchOn (true);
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
    rig.hover().updateHoverHelp ({ selector.getX() + 46.0f * selector.getHeight() / 27.0f, selector.getCentreY() });
    EXPECT_EQ (rig.hover().getShownText(), "Show the previous action: Live, Instrument, Import or Export.");

    // Another text: gone at once, the new one after its own rest.
    const auto uiScale = rig.centreOf (layout.uiScaleButton);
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
    rig.switchOn (false);
    EXPECT_EQ (rig.hover().getShownText(), "");
    EXPECT_EQ (rig.hover().getCandidateText(), "");
    EXPECT_FALSE (rig.editor->state().hoverHelpEnabled);
}

TEST (HoverHelp, TheBubbleOpensWhereItFits)
{
    const juce::String oneLine = "Show microphone/input slots 1 through 5.";
    const juce::String long3 = "Drag to change this slot's output level. Double-click to enter an exact dB value. Then drag again and "
                               "again until the level sits where the mix needs it to be, for every slot.";
    struct Case
    {
        juce::Point<float> pointer;
        const juce::String* text;
        juce::Rectangle<int> bubble;
    };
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
    const auto bank = rig.centreOf (e.slotBankButtons[1]);
    EXPECT_EQ (rig.hint (bank), "Show microphone/input slots 6 through 10.");

    // A message box: its buttons carry their own help, the rest of it the common rule.
    e.showPresetFallbackDialog ({ "SLOT2 input is temporarily unavailable; routing will be restored automatically" });
    auto* fallback = dynamic_cast<ChoiceDialogComponent*> (e.presetFallbackDialog.get());
    ASSERT_NE (fallback, nullptr);
    EXPECT_EQ (rig.hint (rig.centreOf (fallback->getButton (0))), "Open Settings to review audio devices and slot routing.");
    EXPECT_EQ (rig.hint (rig.centreOf (fallback->getButton (1))), "Acknowledge this message and close the dialog.");
    EXPECT_EQ (rig.hint (bank), "Review this message and choose an action below.");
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
    EXPECT_EQ (rig.hint (rig.editor->toLogicalRect (*field).translated (nameDialog->getX(), nameDialog->getY()).getCentre()),
               "Enter the name to use for this settings preset.");
    EXPECT_EQ (rig.hint (bank), "Name this settings preset, then confirm or cancel.");
    e.closePresetNameDialog();

    // A running job covers everything.
    std::atomic<bool> release { false };
    ASSERT_TRUE (e.runBackgroundOperation ("WAITING", [&] (const auto&, juce::String&) {
        while (! release.load())
            juce::Thread::sleep (1);
        return true;
    }, [] (bool, const juce::String&) {}));
    EXPECT_EQ (rig.hint (rig.centreOf (layout.helpButton)), "Processing audio. Wait for this operation to finish.");
    release = true;
    ASSERT_TRUE (vorel::test::pumpMessagesUntil ([&] {
        rig.clock.now += 4.0;
        e.timerCallback();
        return ! e.isJobRunning();
    }, 5000));

    // The About panel: its link, and the rest of it.
    e.setAboutOverlayVisible (true);
    e.state().aboutOverlayAlpha = 1.0f;
    auto& about = e.getAboutOverlay();
    juce::Image canvas (juce::Image::ARGB, 700, 573, true);
    juce::Graphics g (canvas);
    about.paint (g);
    ASSERT_FALSE (about.getSupportLinkArea().isEmpty());
    EXPECT_EQ (rig.hint (about.getSupportLinkArea().getCentre()), "Open the support page in your browser.");
    EXPECT_TRUE (rig.hint (bank).startsWith ("About Vorel"));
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
    s.setSlotInputChannel (0, -1, false);
    EXPECT_EQ (rig.hint (rig.centreOf (layout.learnButton)), "Configure at least one available input before measuring the noise floor.");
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
    rig.harness.recordLiveHits (4);
    ASSERT_TRUE (s.hasCompleteMatrix());
    s.setRecordRange (0, 1, 0, 2);
    e.matrixGrid().refreshView();
    e.refreshControlsAndStatus();

    // Every point where the panel itself finds the FULL RANGE button or a handle gets that control's hint.
    auto& range = e.recordRange();
    int fullPoints = 0, velocityPoints = 0, roundRobinPoints = 0;
    const auto area = e.getLayout().grid.toFloat().expanded (12.0f);
    for (float y = area.getY(); y < area.getBottom(); y += 2.0f)
        for (float x = area.getX(); x < area.getRight(); x += 2.0f)
        {
            const juce::Point<float> p (x, y);
            if (range.hitTestFullRangeButton (p))
            {
                ++fullPoints;
                EXPECT_EQ (rig.hint (p), "Reset Velocity and Round Robin clamps to the full matrix without changing samples.");
                continue;
            }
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
