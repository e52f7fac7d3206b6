// The text input dialog: its panel at each dialog scale, what OK, Return, CANCEL, Escape and clicks inside and
// outside the panel deliver, and its hover help.
#include "editor/EditorResources.h"
#include "editor/TextInputDialogComponent.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "support/MessagePump.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// Records what the dialog delivers: confirmed collects the texts in order and cancelled counts the
// cancels, so a new rig starts with neither.
struct DialogRig
{
    DialogRig (int width = 700, int height = 573, const juce::String& prompt = "Save current parameters, routing, and audio setup.")
    {
        installDefaultTypeface();
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        // The tests pump the message loop, which would otherwise run the editor's timer callbacks
        // between their steps.
        editor->stopTimer();
        // The initial text has spaces at both ends, so trimming would show up in confirmed.
        dialog = std::make_unique<TextInputDialogComponent> (
            *editor, "SAVE PRESET", prompt, "  Room A ", [this] (juce::String text) { confirmed.add (text); }, [this] { ++cancelled; });
        dialog->setBounds (0, 0, width, height);
    }
    void click (juce::Point<int> at)
    {
        // The event goes straight to mouseDown without a hit test: the point is in dialog
        // coordinates, and one over a child control would still reach the dialog.
        const auto e = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                         dialog.get(), dialog.get(), juce::Time::getCurrentTime(), at.toFloat(), juce::Time::getCurrentTime(), 1, false);
        dialog->mouseDown (e);
    }

    // Members are destroyed in reverse order, so the dialog goes before the editor it refers to,
    // and the editor before the harness whose processor it uses.
    vorel::test::ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
    std::unique_ptr<TextInputDialogComponent> dialog;
    juce::StringArray confirmed;
    int cancelled = 0;
};
} // namespace

TEST (TextInputDialog, PanelFieldAndButtonsAtEachScale)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> panel, field, cancel, ok;
    };
    // The panel is 308 by 128 times the scale, centred: at 700 by 573, x is (700 - 308) / 2 = 196
    // and y is 222.5, rounded to 222. The 500 by 400 case keeps the size of scale 1.
    const Case cases[] = {
        // R(x) rounds halves to even: R(34.5) = 34, R(19.5) = 20.
        { 700, 573, { 196, 222, 308, 128 }, { 214, 283, 272, 23 }, { 263, 315, 82, 22 }, { 355, 315, 82, 22 } },
        { 1050, 860, { 294, 334, 462, 192 }, { 321, 426, 408, 34 }, { 394, 473, 123, 33 }, { 532, 473, 123, 33 } },
        { 1400, 1146, { 392, 445, 616, 256 }, { 428, 567, 544, 46 }, { 526, 631, 164, 44 }, { 710, 631, 164, 44 } },
        { 500, 400, { 96, 136, 308, 128 }, { 114, 197, 272, 23 }, { 163, 229, 82, 22 }, { 255, 229, 82, 22 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        DialogRig rig (c.width, c.height);
        EXPECT_EQ (TextInputDialogComponent::panelBounds (c.width, c.height), c.panel);
        EXPECT_EQ (rig.dialog->getTextField().getBounds(), c.field);
        EXPECT_EQ (rig.dialog->getCancelButton().getBounds(), c.cancel);
        EXPECT_EQ (rig.dialog->getOkButton().getBounds(), c.ok);
    }
}

TEST (TextInputDialog, ConfirmDeliversTheTextAsTypedAndEveryWayOutCancels)
{
    DialogRig rig;
    auto& field = rig.dialog->getTextField();
    EXPECT_EQ (field.getText(), "  Room A ");

    rig.dialog->getOkButton().triggerClick();
    // triggerClick only posts the click, so it has to be handled before setText below, or OK would
    // deliver the second text.
    vorel::test::pumpMessages (30);
    field.setText (" Kit 2  ", false);
    EXPECT_TRUE (field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    vorel::test::pumpMessages (30);
    EXPECT_EQ (rig.confirmed, juce::StringArray ("  Room A ", " Kit 2  ")) << "never trimmed by the dialog";
    EXPECT_EQ (field.getText(), " Kit 2  ") << "Return starts no new line";

    EXPECT_TRUE (field.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    vorel::test::pumpMessages (30);
    rig.dialog->getCancelButton().triggerClick();
    vorel::test::pumpMessages (30);
    const auto panel = TextInputDialogComponent::panelBounds (700, 573);
    // This is (193, 232), left of the panel, and the next is (505, 351), past its bottom right
    // corner. Nothing is pumped afterwards, so both cancels must arrive within mouseDown; with
    // Escape and CANCEL they make four.
    rig.click ({ panel.getX() - 3, panel.getY() + 10 });
    rig.click ({ panel.getRight() + 1, panel.getBottom() + 1 });
    EXPECT_EQ (rig.cancelled, 4);
    rig.click (panel.getCentre().translated (0, -40)); // on the panel, not on a control
    // The top left corner counts as part of the panel.
    rig.click ({ panel.getX(), panel.getY() });
    EXPECT_EQ (rig.cancelled, 4);
    EXPECT_EQ (rig.confirmed.size(), 2);
}

TEST (TextInputDialog, HoverHelpOfItsControls)
{
    DialogRig rig;
    // A missing property reads as an empty string, so a control without help text fails here.
    EXPECT_EQ (rig.dialog->getTextField().getProperties()["helpText"].toString(), "Enter the name to use for this settings preset.");
    EXPECT_EQ (rig.dialog->getOkButton().getProperties()["helpText"].toString(), "Save the entered preset name and close this dialog.");
    EXPECT_EQ (rig.dialog->getCancelButton().getProperties()["helpText"].toString(), "Close without changing the preset name.");
    EXPECT_EQ (rig.dialog->getTitle(), "SAVE PRESET");
}
