// The choice dialog: its layout rules at the dialog scales, sentence breaking, help texts, its look in both
// styles, and how the editor hosts it (one per purpose, callbacks after the click, closing before acting).
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorResources.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// Builds a dialog without an editor or a window, for the layout and drawing tests. The component
// stays reachable through the unique_ptr and lives as long as the fixture.
struct Dialog
{
    Dialog (int w, int h, bool third, juce::String message = "Short.")
    {
        // Goes before the constructor because the panel's height follows from measured text, so
        // the font has to be in place before anything is laid out.
        installDefaultTypeface();
        // All three callbacks do nothing, since these tests never click. The label alone decides
        // whether there is a third button: an empty one means two buttons.
        dialog = std::make_unique<ChoiceDialogComponent> ("TITLE", message, "FIRST", "SECOND", [] {}, [] {},
                                                          third ? "THIRD" : "", [] {});
        dialog->setBounds (0, 0, w, h);
    }
    std::unique_ptr<ChoiceDialogComponent> dialog;
};
} // namespace

TEST (ChoiceDialog, ButtonRowAtEachScale)
{
    struct Case
    {
        int width, height;
        bool third;
        float scale;
        int buttonWidth, gap, buttonHeight;
    };
    // The sizes follow width / 700, held between 1 and 2: 1050 gives 1.5, while 500 stays at 1.0
    // and 2000 at 2.0. Every button measure is the unscaled one times that scale, e.g. 104 x 22
    // with a gap of 12 becomes 156 x 33 with 18. Three buttons use a narrower set, 74 wide with a
    // gap of 8.
    const Case cases[] = {
        { 700, 573, false, 1.0f, 104, 12, 22 }, { 700, 573, true, 1.0f, 74, 8, 22 },    { 500, 400, false, 1.0f, 104, 12, 22 },
        { 1050, 860, false, 1.5f, 156, 18, 33 }, { 1050, 860, true, 1.5f, 111, 12, 33 }, { 1400, 1146, true, 2.0f, 148, 16, 44 },
        { 2000, 1146, false, 2.0f, 208, 24, 44 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + (c.third ? " three" : " two"));
        Dialog d (c.width, c.height, c.third);
        auto& dlg = *d.dialog;
        EXPECT_FLOAT_EQ (ChoiceDialogComponent::dialogScale (c.width), c.scale);
        EXPECT_EQ (dlg.hasThirdButton(), c.third);
        EXPECT_EQ (dlg.getButton (2).isVisible(), c.third) << "a third button without a label is never shown";

        const auto first = dlg.getButton (0).getBounds(), second = dlg.getButton (1).getBounds();
        EXPECT_EQ (first.getWidth(), c.buttonWidth);
        EXPECT_EQ (first.getHeight(), c.buttonHeight);
        // The buttons run from right to left, so the gap lies between the right edge of the second
        // and the left edge of the first.
        EXPECT_EQ (first.getX() - second.getRight(), c.gap);
        EXPECT_GT (first.getX(), second.getX()) << "the first label is the rightmost button";
        // Recomputed from the same width, height and message the dialog was given, so the expected
        // rectangle is the one its buttons have to sit in.
        const auto content = ChoiceDialogComponent::contentBounds (
            ChoiceDialogComponent::panelBounds (c.width, c.height, dlg.getMessage()), c.scale);
        EXPECT_EQ (first.getBottom(), content.getBottom());
        // Left edge of the whole group: the second button with two buttons, moved on to the third
        // below.
        int left = second.getX();
        if (c.third)
        {
            const auto third = dlg.getButton (2).getBounds();
            EXPECT_EQ (second.getX() - third.getRight(), c.gap);
            left = third.getX();
        }
        // At scale 1 this is 104 + 12 + 104 = 220 for two buttons and 3 * 74 + 2 * 8 = 238 for
        // three. The halving below is in integers, so an odd remainder leaves its extra pixel on
        // the right.
        const int total = first.getRight() - left;
        EXPECT_EQ (left, content.getX() + (content.getWidth() - total) / 2) << "the group is centred";
    }
}

TEST (ChoiceDialog, PanelGrowsWithItsMessageOnly)
{
    const auto shortPanel = ChoiceDialogComponent::panelBounds (700, 573, "One line.");
    // 320 x 132 is the smallest panel at scale 1 when the window has room for it. Centred in 700 x
    // 573 it starts at (190, 220), the half pixel of 441 / 2 being dropped.
    EXPECT_EQ (shortPanel, juce::Rectangle<int> ((700 - 320) / 2, (573 - 132) / 2, 320, 132));
    EXPECT_EQ (ChoiceDialogComponent::panelBounds (1400, 1146, "One line.").getHeight(), 264);

    juce::String longMessage;
    // Enough sentences to wrap well past the space the smallest panel has for its message.
    for (int i = 0; i < 12; ++i)
        longMessage << "Every take of this matrix will be replaced by the new source. ";
    const auto tall = ChoiceDialogComponent::panelBounds (700, 573, longMessage);
    // The message is measured as at scale 1: 320 wide less 36 of margins leaves 284, with text of
    // height 11.
    const auto layout = ChoiceDialogComponent::createMessageLayout (longMessage, 320.0f - 36.0f, 11.0f);
    EXPECT_GT (tall.getHeight(), 132);
    // Above the minimum the height is 80 plus the text. The formula holds only there: a single
    // line would come to less than 132, which is why the growth is checked first.
    EXPECT_EQ (tall.getHeight(), juce::roundToInt (80.0f + layout.getHeight()));
    EXPECT_LE (layout.getWidth(), 320.0f - 36.0f);
    EXPECT_EQ (tall.getY(), (573 - tall.getHeight()) / 2);

    // A narrow dialog keeps 12 units on each side.
    EXPECT_EQ (ChoiceDialogComponent::panelBounds (300, 400, "x").getWidth(), 300 - 24);
}

TEST (ChoiceDialog, SentencesBreakOnlyBeforeCapitals)
{
    // A break needs a full stop, exclamation or question mark, then space, then a capital. The
    // whole run of spaces is replaced by one newline. A lower-case letter or a digit after the
    // space prevents the break, existing newlines stay, and a trailing space is kept because
    // nothing follows it.
    const std::pair<const char*, const char*> cases[] = {
        { "Saved. Now export.", "Saved.\nNow export." },
        { "Done!   Next", "Done!\nNext" },
        { "Why? Because", "Why?\nBecause" },
        { "Saved. now export.", "Saved. now export." },
        { "Version 1. 2 files", "Version 1. 2 files" },
        { "3.5 dB", "3.5 dB" },
        { "End.", "End." },
        { "Line one.\nLine two. Three", "Line one.\nLine two.\nThree" },
        { "Trailing. ", "Trailing. " },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (ChoiceDialogComponent::breakSentencesIntoLines (in), juce::String (out)) << in;
}

TEST (ChoiceDialog, ButtonsCarryTheirHelpTexts)
{
    // The title matters for CANCEL: the same label gets another text in the paused batch dialog.
    // Case is ignored for cancel, settings and ok, but not for RECORD: in lower case it falls back
    // to the general text, as an empty label does.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "CANCEL", "BATCH PROCESSING PAUSED", "Cancel the remaining batch. Already saved instruments are kept." },
        { "cancel", "RESET", "Close this dialog without performing the requested action." },
        { "Settings", "", "Open Settings to review audio devices and slot routing." },
        { "ok", "", "Acknowledge this message and close the dialog." },
        { "RESET ALL", "", "Clear samples and restore the working session to defaults. Keep UI scale." },
        { "RECORD", "", "Start recording from the selected cell and overwrite through the end of the selected range." },
        { "record", "", "Perform the action described in this dialog." },
        { "", "", "Perform the action described in this dialog." },
    };
    for (const auto& [label, title, help] : cases)
        EXPECT_EQ (ChoiceDialogComponent::buttonHelpText (label, title), juce::String (help)) << label;

    // Checks that the constructor stores the texts on the buttons, as the "helpText" property, and
    // passes its own title along for CANCEL.
    ChoiceDialogComponent dialog ("BATCH PROCESSING PAUSED", "m", "RESUME PROCESSING", "CANCEL", {}, {});
    EXPECT_EQ (dialog.getButton (0).getProperties()["helpText"].toString(), "Continue the remaining batch from where it was paused.");
    EXPECT_EQ (dialog.getButton (1).getProperties()["helpText"].toString(),
               "Cancel the remaining batch. Already saved instruments are kept.");
}

TEST (ChoiceDialog, DrawsDimmedBackdropAndItsAccentInBothStyles)
{
    Dialog d (700, 573, false);
    auto& dlg = *d.dialog;
    // Paints the dialog with its children into a transparent image, so the alpha read back comes
    // from the dialog's own painting alone.
    auto draw = [&dlg]
    {
        juce::Image image (juce::Image::ARGB, 700, 573, true);
        juce::Graphics g (image);
        dlg.paintEntireComponent (g, false);
        return image;
    };
    const auto panel = ChoiceDialogComponent::panelBounds (700, 573, dlg.getMessage());
    auto normal = draw();
    // The pixel (5, 5) lies far outside the panel, so only the backdrop covers it: black or not,
    // its opacity must be 0x9e, 158 of 255.
    EXPECT_EQ (normal.getPixelAt (5, 5).getAlpha(), 0x9e) << "the backdrop dims everything";
    // Halfway down the left edge, the sample hits the outline away from the corners and the text.
    const auto edge = normal.getPixelAt (panel.getX(), panel.getCentreY());
    EXPECT_GT (edge.getGreen(), 0.8f * edge.getRed()) << "gold outline";
    EXPECT_GT (edge.getRed(), edge.getBlue() + 30);

    // Switched on an already built dialog: the button colour has to change at once, and the next
    // drawing has to show the new outline.
    dlg.setWarningStyle();
    EXPECT_TRUE (dlg.isWarningStyle());
    EXPECT_EQ (dlg.getButton (0).findColour (juce::TextButton::textColourOffId), juce::Colour (0xffc44b08));
    auto warning = draw();
    const auto warm = warning.getPixelAt (panel.getX(), panel.getCentreY());
    EXPECT_GT (warm.getRed(), 2 * warm.getGreen()) << "orange outline";
}

TEST (ChoiceDialog, TheEditorHostsOnePerPurposeAndCallbacksRunAfterTheClick)
{
    vorel::test::ProcessorHarness harness;
    VorelAudioProcessorEditor editor (harness.processor());
    // Keeps the editor's timer from firing while this test pumps messages.
    editor.stopTimer();
    editor.setVisible (true);
    using Editor = VorelAudioProcessorEditor;

    int acted = 0;
    // Starts as true so that the later check for false passes only if the action really ran and
    // found the dialog gone.
    bool openWhileActing = true;
    auto makeDialog = [&] (const char* title)
    {
        // Button 0 closes and acts, button 1 only closes, and button 2 has an empty function. The
        // two actions name the member that holds the dialog, so they know which one to close.
        return std::make_unique<ChoiceDialogComponent> (
            title, "Do it?", "OK",
            "CANCEL",
            editor.dialogAction (&Editor::trimDialog,
                                 [&] (Editor& e) {
                                     ++acted;
                                     openWhileActing = e.trimDialog != nullptr;
                                 }),
            editor.dialogAction (&Editor::trimDialog), "STAY", std::function<void()> {});
    };
    auto* shown = editor.showChoiceDialog (&Editor::trimDialog, makeDialog ("FIRST"));
    ASSERT_NE (shown, nullptr);
    EXPECT_EQ (shown->getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (shown->isVisible());
    EXPECT_TRUE (editor.isAnyDialogOpen());
    EXPECT_EQ (editor.getComponentAt (3, 3), shown) << "clicks on the dimmed area reach the dialog, not the editor";

    // The pointer returned is the first dialog's, so the newly made one was not put in its place.
    EXPECT_EQ (editor.showChoiceDialog (&Editor::trimDialog, makeDialog ("SECOND")), shown);
    auto* dialog = dynamic_cast<ChoiceDialogComponent*> (editor.trimDialog.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTitle(), "FIRST") << "a second request only brings the open dialog forward";

    // Calls the handler directly, with no mouse involved. Pumping afterwards gives a postponed
    // close the chance to show itself.
    dialog->getButton (2).onClick();
    vorel::test::pumpMessages (20);
    EXPECT_NE (editor.trimDialog, nullptr) << "an empty callback leaves the dialog open";

    dialog->getButton (0).onClick();
    // Checked before any message is pumped. Closing destroys the dialog together with the button
    // whose handler is still running, so the work has to wait for the message loop.
    EXPECT_EQ (acted, 0) << "the callback waits until the click has been handled";
    EXPECT_TRUE (vorel::test::pumpMessagesUntil ([&] { return acted == 1; }));
    EXPECT_FALSE (openWhileActing) << "the dialog is closed before the action runs";
    EXPECT_FALSE (editor.isAnyDialogOpen());

    // CANCEL only closes; a warning dialog keeps its style once shown.
    editor.showChoiceDialog (&Editor::trimDialog, makeDialog ("THIRD"), true);
    // Fetched again because the earlier pointer refers to the dialog that has been closed.
    dialog = dynamic_cast<ChoiceDialogComponent*> (editor.trimDialog.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (dialog->isWarningStyle());
    dialog->getButton (1).onClick();
    EXPECT_TRUE (vorel::test::pumpMessagesUntil ([&] { return editor.trimDialog == nullptr; }));
    // Still 1 from the first dialog: the one-argument action closes without running anything.
    EXPECT_EQ (acted, 1);

    // A callback that outlives the editor does nothing.
    auto orphan = editor.dialogAction (&Editor::trimDialog, [&] (Editor&) { ++acted; });
    {
        vorel::test::ProcessorHarness other;
        auto gone = std::make_unique<VorelAudioProcessorEditor> (other.processor());
        // Replaces the callback of the living editor with one made by an editor that is about to
        // go.
        orphan = gone->dialogAction (&Editor::trimDialog, [&] (Editor&) { ++acted; });
        // Destroyed here by hand, while its processor still exists; the processor follows at the
        // end of the block.
        gone = nullptr;
    }
    orphan();
    EXPECT_EQ (acted, 1);
}
