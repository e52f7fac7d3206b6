// The modal message panel: its layout at any width, the message that scrolls when it is too tall, and
// which button, key or loss of its parent ends it with which result.
#include "editor/PluginDialog.h"

#include <gtest/gtest.h>

using vorel::PluginDialog;

namespace
{
struct Host
{
    Host (int width, int height) { top.setSize (width, height); }

    PluginDialog* show (const juce::String& message, const juce::StringArray& labels = { "OK" })
    {
        return PluginDialog::show (top, "EXPORT COMPLETE", message, labels, [this] (int r) { results.push_back (r); });
    }
    // Lets the modal manager deliver the result and delete the dialog.
    void settle()
    {
        for (int i = 0; i < 20; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    PluginDialog* dialog() const
    {
        for (auto* c : top.getChildren())
            if (auto* d = dynamic_cast<PluginDialog*> (c))
                return d;
        return nullptr;
    }

    juce::Component top;
    std::vector<int> results;
};
} // namespace

TEST (PluginDialog, ALoneOkSitsAtTheRightAndEverySizeFollowsTheWidth)
{
    struct Case
    {
        int width;
        float scale;
    };
    for (const auto& c : { Case { 700, 1.0f }, Case { 1400, 2.0f }, Case { 350, 0.5f } })
    {
        Host host (c.width, 573);
        auto* d = host.show ("Exported 3 files to /tmp/kit");
        ASSERT_NE (d, nullptr);
        EXPECT_EQ (d->getBounds(), host.top.getLocalBounds()) << "over the whole window";
        EXPECT_FLOAT_EQ (d->getScale(), c.scale);
        EXPECT_TRUE (d->isCurrentlyModal());

        const auto panel = d->getPanelBounds();
        EXPECT_NEAR (panel.getWidth(), 330.0f * c.scale, 0.01f) << "the narrowest panel";
        EXPECT_NEAR (panel.getCentreX(), c.width / 2.0f, 0.01f);
        const auto ok = d->getButton (0)->getBounds();
        EXPECT_GE (ok.getWidth(), juce::roundToInt (68.0f * c.scale));
        EXPECT_NEAR ((float) ok.getRight(), panel.getRight() - 16.0f * c.scale, 1.0f) << "right-aligned";
        EXPECT_EQ (ok.getHeight(), juce::roundToInt (21.0f * c.scale));
        EXPECT_FALSE (d->isMessageOverflowing());

        d->handleButton (1);
        host.settle();
        EXPECT_EQ (host.dialog(), nullptr) << "deleted once dismissed";
        EXPECT_EQ (host.results, std::vector<int> { 1 });
    }
}

TEST (PluginDialog, AMessageTallerThanTheWindowScrollsInsteadOfGrowingThePanel)
{
    Host host (700, 300);
    juce::String lines;
    for (int i = 0; i < 80; ++i)
        lines << "Nothing exported: a file already exists: /tmp/kit/WAV/RAW/SLOT1/Kit_SLOT1_V01_RR0" << i << ".wav\n";
    auto* d = host.show (lines);
    EXPECT_TRUE (d->isMessageOverflowing());
    EXPECT_LE (d->getPanelBounds().getHeight(), 300.0f) << "the panel stops at the window";
    bool boxShown = false;
    for (auto* c : d->getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*> (c))
            boxShown = box->isVisible() && box->isReadOnly() && box->getText() == lines;
    EXPECT_TRUE (boxShown);
    d->handleButton (1);
    host.settle();
}

TEST (PluginDialog, ButtonsEscapeAndALostParentEachEndItWithTheirResult)
{
    {
        Host host (700, 573);
        auto* d = host.show ("Choose", { "ONE", "TWO", "THREE" });
        const auto one = d->getButton (0)->getBounds(), two = d->getButton (1)->getBounds();
        EXPECT_LT (one.getRight(), two.getX()) << "in label order from the left";
        d->getButton (1)->triggerClick();
        host.settle();
        EXPECT_EQ (host.results, std::vector<int> { 2 });
    }
    {
        Host host (700, 573);
        auto* d = host.show ("Message");
        EXPECT_FALSE (d->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_FALSE (d->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
        host.settle();
        EXPECT_TRUE (host.results.empty()) << "Return and Shift+Escape leave it open";
        EXPECT_TRUE (d->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        host.settle();
        EXPECT_EQ (host.results, std::vector<int> { 0 });
        EXPECT_EQ (host.dialog(), nullptr);
    }
    {
        Host host (700, 573);
        auto* d = host.show ("Message");
        host.top.removeChildComponent (d);
        host.settle();
        EXPECT_EQ (host.results, std::vector<int> { 0 });
    }
}
