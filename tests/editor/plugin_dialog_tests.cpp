// The modal message panel: its layout at any window size, the message box for a message too tall, and
// which button (or key) ended it.
#include "editor/EditorResources.h"
#include "editor/PluginDialog.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
// A top-level component with a small child from which the dialogs are opened, plus the result of
// the last one. The dialog's callback writes into this object, so the object must outlive any open
// dialog.
struct Window
{
    explicit Window (int width, int height = 573)
    {
        // Has to come before a dialog is shown, since the text sizes that shape the panel depend
        // on the typeface.
        vorel::ui::installDefaultTypeface();
        top.setSize (width, height);
        top.addAndMakeVisible (inner);
        inner.setBounds (10, 10, 50, 50);
    }
    // Cancelled modal components finish through the message loop. Pumping it here lets late
    // callbacks run while the result field still exists.
    ~Window() { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); vorel::test::pumpMessages (20); }

    vorel::PluginDialog* show (const juce::StringArray& labels, const juce::String& message = "The export finished.",
                               vorel::PluginDialog::Icon icon = vorel::PluginDialog::Icon::alert)
    {
        // -1 means that no dialog has ended yet. It cannot be mistaken for a real result, because
        // 0 stands for a dismissal and the buttons count from 1.
        result = -1;
        return vorel::PluginDialog::show (inner, "EXPORT COMPLETE", message, labels, [this] (int r) { result = r; }, icon);
    }

    juce::Component top, inner;
    int result = -1;
};
} // namespace

TEST (PluginDialog, OneOkButtonSitsRightInThePanelAndEverySizeFollowsTheWidth)
{
    struct Case
    {
        int width, height;
        float scale;
    };
    // The scale is the width / 700, so 1400 gives 2 and 350 gives 0.5. The case with scale 1 must
    // stay first: the others compare their panel height with the one it stores.
    const Case cases[] = { { 700, 573, 1.0f }, { 1400, 1146, 2.0f }, { 350, 287, 0.5f } };
    juce::Rectangle<float> panelAtOne;
    for (const auto& c : cases)
    {
        Window w (c.width, c.height);
        auto* dialog = w.show ({ "OK" });
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getParentComponent(), &w.top) << "laid over the top-level component";
        EXPECT_EQ (dialog->getBounds(), w.top.getLocalBounds());
        EXPECT_FLOAT_EQ (dialog->getScale(), c.scale);
        const auto panel = dialog->getPanelBounds();
        auto* ok = dialog->getButton (0);
        ASSERT_NE (ok, nullptr);
        // The button keeps a margin of 16 design units to the right and the bottom, 32 pixels at
        // scale 2. Button bounds are whole pixels while the panel's are not, hence the tolerance
        // of 1.
        EXPECT_NEAR ((float) ok->getRight(), panel.getRight() - 16.0f * c.scale, 1.0f) << "right-aligned";
        // 68 units is a lower limit and not a fixed width, so a longer caption may widen the
        // button.
        EXPECT_GE ((float) ok->getWidth(), std::floor (68.0f * c.scale));
        EXPECT_EQ (ok->getHeight(), juce::roundToInt (21.0f * c.scale));
        EXPECT_NEAR ((float) ok->getBottom(), panel.getBottom() - 16.0f * c.scale, 1.0f);
        EXPECT_NEAR (panel.getWidth(), 330.0f * c.scale, 0.01f) << "the minimum panel width";
        EXPECT_NEAR (panel.getCentreX(), c.width * 0.5f, 0.5f);
        if (c.scale == 1.0f)
            panelAtOne = panel;
        else
            EXPECT_NEAR (panel.getHeight(), panelAtOne.getHeight() * c.scale, 2.0f * c.scale) << c.width;
        EXPECT_FALSE (dialog->isMessageOverflowing());
    }
}

TEST (PluginDialog, AMessageTooTallScrollsInAReadOnlyBoxAndThePanelStopsGrowing)
{
    Window w (700, 400);
    juce::String longMessage;
    // 200 lines cannot fit a window 400 high, so the panel has to stop growing and hand the text
    // to the scrolling box.
    for (int i = 0; i < 200; ++i)
        longMessage << "Line " << i << " of a report that does not fit.\n";
    auto* dialog = w.show ({ "OK" }, longMessage);
    ASSERT_TRUE (dialog->isMessageOverflowing());
    // The box is looked up as the dialog's first child, so this depends on the order in which the
    // children are added. The cast gives null for any other kind of component, and the next line
    // then stops the test.
    auto* box = dynamic_cast<juce::TextEditor*> (dialog->getChildComponent (0));
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (box->isVisible());
    EXPECT_TRUE (box->isReadOnly());
    // The box holds the whole message; nothing is cut off to make it fit.
    EXPECT_EQ (box->getText(), longMessage);
    EXPECT_LE (dialog->getPanelBounds().getBottom(), 400.0f) << "the panel fits the window";
    EXPECT_GE (dialog->getPanelBounds().getY(), 0.0f);
}

TEST (PluginDialog, ButtonsReportTheirNumberAndOnlyAPlainEscapeCloses)
{
    Window w (700);
    auto* dialog = w.show ({ "ONE", "TWO", "THREE" });
    ASSERT_EQ (dialog->getNumButtons(), 3);
    EXPECT_LT (dialog->getButton (0)->getX(), dialog->getButton (1)->getX()) << "left to right in label order";
    EXPECT_TRUE (dialog->isCurrentlyModal());
    // The click is delivered through the message loop, so the result arrives only while messages
    // are pumped. The button at index 1 reports 2, which keeps 0 free for Escape.
    dialog->getButton (1)->triggerClick();
    EXPECT_TRUE (vorel::test::pumpMessagesUntil ([&] { return w.result == 2; })) << w.result;

    dialog = w.show ({ "OK" });
    // Turns null when the dialog is deleted, so its end can be observed without touching a
    // dangling pointer.
    juce::Component::SafePointer<vorel::PluginDialog> safe (dialog);
    // Return and Shift+Escape must be refused, which the return value false says. Pumping for 30
    // ms afterwards gives a mistaken close the time to show up in the result.
    EXPECT_FALSE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    vorel::test::pumpMessages (30);
    EXPECT_EQ (w.result, -1);
    EXPECT_NE (safe.getComponent(), nullptr);
    EXPECT_TRUE (dialog->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Waits for both effects, the callback with 0 and the deletion of the dialog.
    EXPECT_TRUE (vorel::test::pumpMessagesUntil ([&] { return w.result == 0 && safe == nullptr; })) << "Escape gives 0 and the dialog goes";

    // Losing its parent while it is the topmost modal component ends it with 0.
    dialog = w.show ({ "OK" });
    w.top.removeChildComponent (dialog);
    // Showing the dialog set the result back to -1, so the 0 seen here comes from this dialog and
    // not from the Escape before.
    EXPECT_TRUE (vorel::test::pumpMessagesUntil ([&] { return w.result == 0; }));
}

// A success carries a check mark, everything else the alert: the exclamation's stem is cut out of the
// alert's hexagon and the check's short arm out of the success's, each where the other icon is solid.
TEST (PluginDialog, TheIconIsACheckForASuccessAndAnAlertOtherwise)
{
    using Icon = vorel::PluginDialog::Icon;
    struct Case
    {
        Icon icon;
        bool stemCutOut, checkCutOut;
    };
    for (const auto& c : { Case { Icon::alert, true, false }, Case { Icon::success, false, true } })
    {
        SCOPED_TRACE (c.icon == Icon::alert ? "alert" : "success");
        // The large window doubles the scale, so the narrow parts of the icon are wide enough to
        // be sampled at single pixels.
        Window w (1400, 1146);
        auto* dialog = w.show ({ "OK" }, "The export finished.", c.icon);
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getIconKind(), c.icon);
        // The image starts out black, so a spot that is never painted cannot pass for gold.
        juce::Image image (juce::Image::RGB, dialog->getWidth(), dialog->getHeight(), true);
        {
            juce::Graphics g (image);
            dialog->paintEntireComponent (g, false);
        }
        // A point of the icon's 24 x 24 view box as a pixel of the drawn dialog: gold where it is filled.
        const auto icon = dialog->getIconBounds();
        // Maps view box units to pixels: x = 12 of 24 lands on the middle of the icon's bounds,
        // whatever its size.
        const auto filled = [&] (float x, float y) {
            const auto p = image.getPixelAt (juce::roundToInt (icon.getX() + x * icon.getWidth() / 24.0f),
                                             juce::roundToInt (icon.getY() + y * icon.getHeight() / 24.0f));
            return p.getRed() > 150 && p.getGreen() > 120;
        };
        // This point is solid in both icons. It shows that the icon was drawn at all, without
        // which a cut-out would look the same as an empty picture.
        EXPECT_TRUE (filled (4.0f, 12.0f)) << "the hexagon's body";
        EXPECT_EQ (filled (12.0f, 9.0f), ! c.stemCutOut) << "the exclamation's stem";
        EXPECT_EQ (filled (8.5f, 12.8f), ! c.checkCutOut) << "the check's short arm";
    }
}
