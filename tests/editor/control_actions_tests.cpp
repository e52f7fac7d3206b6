// What each header and panel control does when the user works it: one row per control and event of the
// editor's wiring, each started the way the user starts it (a click through the message loop, a key in a text
// field, a slider moved) on a fresh editor, and judged by what the user then sees. The rows that open a pop-up
// menu (UI scale, project) and SETTINGS, whose panel needs the standalone device, are worked in the real
// application (preset_window_tests.cpp); the transport and the slot strip's fields have their own tests
// (audition_keys_tests.cpp, slot_strip_tests.cpp).
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/HoverHelp.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "export/ExportDialog.h"
#include "support/FakeEditorServices.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::ui;
using Editor = VorelAudioProcessorEditor;
using vorel::test::FakeChoosers;

namespace
{
struct ActionRig
{
    ActionRig()
    {
        editor = std::make_unique<Editor> (harness.processor());
        editor->stopTimer();
        editor->setSize (700, 573);
        editor->setVisible (true);
    }
    ~ActionRig()
    {
        editor = nullptr;
    }
    void press (juce::Button& button) { vorel::test::clickAndDeliver (button); }
    Editor::HeaderControls controls() { return editor->headerControls(); }
    // Types into an inline field and ends with a key, as the user does (the field posts its keys).
    void typeInto (juce::TextEditor& field, const juce::String& text, int keyCode)
    {
        field.setText (text, juce::dontSendNotification);
        field.keyPressed (juce::KeyPress (keyCode));
        vorel::test::pumpMessages (30);
    }
    int fadeBefore = 0;
    void paint()
    {
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paint (g);
    }
    // Cell (0, 0) selected in the expanded cell panel, whose WAVEFORM value row is then laid out.
    void selectFirstCellExpanded()
    {
        recordCompleteMatrix();
        editor->state().cellPanelExpanded = true;
        editor->resized();
        editor->cellPanel().selectCell (0, 0);
        paint();
    }
    // Four rising hits into a 2 x 2 matrix, accepted: a matrix that can be exported.
    void recordCompleteMatrix()
    {
        harness.session().setMatrixSize (2, 2);
        harness.recordLiveHits (4);
        ASSERT_TRUE (harness.session().isMatrixComplete());
        editor->refreshControlsAndStatus();
    }

    vorel::test::FakeClock clock;
    FakeChoosers choosers;
    ScopedEditorServices services { { &clock, nullptr, &choosers, nullptr } };
    vorel::test::ProcessorHarness harness;
    std::unique_ptr<Editor> editor;
};

struct Row
{
    const char* control;
    const char* event;
    std::function<void (ActionRig&)> setUp;
    std::function<void (ActionRig&)> act;
    std::function<void (ActionRig&)> check;
};
} // namespace

TEST (ControlActions, EveryControlDoesWhatItsRowSays)
{
    using vorel::SourceMode;
    const std::vector<Row> rows = {
        { "slotBankButtons SLOTS 6-10", "click", {}, [] (ActionRig& r) { r.press (r.editor->slotBankButtons[1]); },
          [] (ActionRig& r) {
              EXPECT_EQ (r.editor->state().slotBank, 1);
              EXPECT_TRUE (r.editor->slotBankButtons[1].getToggleState());
              EXPECT_FALSE (r.editor->slotBankButtons[0].getToggleState());
          } },
        { "slotBankButtons SLOTS 1-5", "click", [] (ActionRig& r) { r.editor->selectSlotBank (1); },
          [] (ActionRig& r) { r.press (r.editor->slotBankButtons[0]); },
          [] (ActionRig& r) {
              EXPECT_EQ (r.editor->state().slotBank, 0);
              EXPECT_TRUE (r.editor->slotBankButtons[0].getToggleState());
          } },
        // The plug-in build's IMPORT and EXPORT buttons (the standalone window shows the carousel instead).
        { "importButton", "click", {}, [] (ActionRig& r) { r.controls().importButton.onClick(); },
          [] (ActionRig& r) {
              EXPECT_EQ (r.harness.session().getSourceMode(), SourceMode::fileImport);
              EXPECT_EQ (r.choosers.requests.size(), 1u) << "the stem chooser opens";
          } },
        { "exportButton", "click", {}, [] (ActionRig& r) { r.controls().exportButton.onClick(); },
          [] (ActionRig& r) { EXPECT_NE (r.editor->exportDialog, nullptr); } },
        { "sourceSelector onStep", "arrow click (+1)", {}, [] (ActionRig& r) { r.controls().sourceSelector.onStep (+1); },
          [] (ActionRig& r) { EXPECT_EQ (r.controls().sourceSelector.getPageIndex(), 1) << "live -> instrument"; } },
        { "sourceSelector onStep", "arrow click (-1)", {}, [] (ActionRig& r) { r.controls().sourceSelector.onStep (-1); },
          [] (ActionRig& r) { EXPECT_TRUE (r.controls().sourceSelector.isExportPageShown()) << "live <- export"; } },
        { "sourceSelector onCentre", "icon click on the export page",
          [] (ActionRig& r) {
              r.recordCompleteMatrix();
              r.editor->selectSource (-1);
          },
          [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) { EXPECT_NE (r.editor->exportDialog, nullptr); } },
        { "sourceSelector onCentre", "icon click while its action is unavailable (export page, empty matrix)",
          [] (ActionRig& r) { r.editor->selectSource (-1); }, [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.controls().action.isEnabled());
              EXPECT_EQ (r.editor->exportDialog, nullptr);
          } },
        { "sourceSelector onCentre", "icon click, file source", [] (ActionRig& r) { r.harness.session().setSourceMode (SourceMode::fileImport); r.editor->refreshControlsAndStatus(); },
          [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) { EXPECT_EQ (r.choosers.requests.size(), 1u); } },
        { "sourceSelector onCentre", "icon click, instrument source",
          [] (ActionRig& r) { r.harness.session().setSourceMode (SourceMode::virtualInstrument); r.editor->refreshControlsAndStatus(); },
          [] (ActionRig& r) { r.controls().sourceSelector.onCentre(); },
          [] (ActionRig& r) { EXPECT_NE (r.editor->setupPanel, nullptr) << "the instrument setup opens"; } },
        { "sourcePreviousButton", "click", {}, [] (ActionRig& r) { r.press (r.controls().previous); },
          [] (ActionRig& r) { EXPECT_TRUE (r.controls().sourceSelector.isExportPageShown()); } },
        { "sourcePreviousButton", "click while the selector is disabled", [] (ActionRig& r) { r.controls().sourceSelector.setEnabled (false); },
          [] (ActionRig& r) { r.controls().previous.onClick(); },
          [] (ActionRig& r) { EXPECT_EQ (r.controls().sourceSelector.getPageIndex(), 0) << "nothing happens"; } },
        { "sourceNextButton", "click", {}, [] (ActionRig& r) { r.press (r.controls().next); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getSourceMode(), SourceMode::virtualInstrument); } },
        { "sourceNextButton", "click while the selector is disabled", [] (ActionRig& r) { r.controls().sourceSelector.setEnabled (false); },
          [] (ActionRig& r) { r.controls().next.onClick(); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getSourceMode(), SourceMode::liveInput); } },
        { "sourceActionButton", "click, export page",
          [] (ActionRig& r) {
              r.recordCompleteMatrix();
              r.editor->selectSource (-1);
          },
          [] (ActionRig& r) { r.press (r.controls().action); }, [] (ActionRig& r) { EXPECT_NE (r.editor->exportDialog, nullptr); } },
        { "helpButton", "click (on)", {}, [] (ActionRig& r) { r.press (r.controls().helpButton); },
          [] (ActionRig& r) { EXPECT_TRUE (r.editor->state().hoverHelpEnabled); } },
        { "helpButton", "click (off)",
          [] (ActionRig& r) {
              r.press (r.controls().helpButton);
              auto& hover = r.editor->hoverHelp();
              const auto p = r.editor->getLayout().helpButton.toFloat().getCentre();
              hover.updateHoverHelp (p);
              r.clock.now += 2000.0;
              hover.updateHoverHelp (p);
              ASSERT_TRUE (hover.getShownText().isNotEmpty());
          },
          [] (ActionRig& r) { r.press (r.controls().helpButton); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.editor->state().hoverHelpEnabled);
              EXPECT_EQ (r.editor->hoverHelp().getShownText(), "") << "no stale hint remains";
              EXPECT_EQ (r.editor->hoverHelp().getCandidateText(), "");
          } },
        { "resetButton", "click", {}, [] (ActionRig& r) { r.press (r.editor->resetButton); },
          [] (ActionRig& r) {
              auto* dialog = dynamic_cast<ChoiceDialogComponent*> (r.editor->resetDialog.get());
              ASSERT_NE (dialog, nullptr);
              EXPECT_EQ (dialog->getTitle(), "RESET");
              EXPECT_EQ (dialog->getButton (0).getButtonText(), "RESET ALL");
              EXPECT_EQ (dialog->getButton (1).getButtonText(), "CLEAR MATRIX");
              EXPECT_EQ (dialog->getButton (2).getButtonText(), "CANCEL");
              r.press (r.editor->resetButton);
              EXPECT_EQ (r.editor->resetDialog.get(), dialog) << "a second press only brings it to the front";
          } },
        { "playbackModeButton", "click outside review", [] (ActionRig& r) { r.recordCompleteMatrix(); },
          [] (ActionRig& r) { r.press (r.editor->playbackModeButton); },
          [] (ActionRig& r) { EXPECT_EQ (r.editor->audition().getPlaybackModeName(), "VV") << "RAND -> VV"; } },
        { "waveformValueEditor", "Return",
          [] (ActionRig& r) {
              r.selectFirstCellExpanded();
              r.editor->cellPanel().beginWaveformValueEdit (3);
              ASSERT_TRUE (r.editor->waveformValueEditor.isVisible());
          },
          [] (ActionRig& r) { r.typeInto (r.editor->waveformValueEditor, "40", juce::KeyPress::returnKey); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.editor->waveformValueEditor.isVisible());
              EXPECT_EQ (r.editor->cellPanel().drafts().getSlotTailSettings().fadeOutMs, 40);
          } },
        { "waveformValueEditor", "Escape",
          [] (ActionRig& r) {
              r.selectFirstCellExpanded();
              r.fadeBefore = r.editor->cellPanel().drafts().getSlotTailSettings().fadeOutMs;
              r.editor->cellPanel().beginWaveformValueEdit (3);
          },
          [] (ActionRig& r) { r.typeInto (r.editor->waveformValueEditor, "55", juce::KeyPress::escapeKey); },
          [] (ActionRig& r) {
              EXPECT_FALSE (r.editor->waveformValueEditor.isVisible());
              EXPECT_EQ (r.editor->cellPanel().drafts().getSlotTailSettings().fadeOutMs, r.fadeBefore) << "not applied";
          } },
        { "velocitySlider", "value change", {}, [] (ActionRig& r) { r.editor->velocitySlider.setValue (8, juce::sendNotificationSync); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getColumnCount(), 8); } },
        { "roundRobinSlider", "value change", {}, [] (ActionRig& r) { r.editor->roundRobinSlider.setValue (3, juce::sendNotificationSync); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getRowCount(), 3); } },
        { "retriggerSlider", "value change", {}, [] (ActionRig& r) { r.editor->retriggerSlider.setValue (130, juce::sendNotificationSync); },
          [] (ActionRig& r) { EXPECT_EQ (r.harness.session().getRetriggerMs(), 130); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.control) + ": " + row.event);
        ActionRig rig;
        if (row.setUp)
            row.setUp (rig);
        row.act (rig);
        row.check (rig);
    }
}
