// The About panel over the editor: the emblem opens it, the editor's refresh fades it in and out, the link
// opens the support page through the browser seam (https only) and leaves it open, any other click closes it,
// and at 200 % its hit area and its action strip scale with it.
#include "editor/AboutOverlayComponent.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "support/FakeEditorServices.h"
#include "support/ProcessorHarness.h"
#include "support/UpdateCheck.h"
#include "support/WebService.h"

#include <gtest/gtest.h>

using namespace vorel::ui;

namespace
{
// Stands in for the system browser: each address is kept as text, parameters included, and
// reported as opened, so a test can count and compare what would have been shown.
struct FakeBrowser : BrowserLauncher
{
    bool openUrl (const juce::URL& url) override
    {
        opened.add (url.toString (true));
        return true;
    }
    juce::StringArray opened;
};

// The point is in pixels of the component, not in design units, so callers scale it first when the
// editor is not at 100 %. Position and mouse-down position are the same, which makes it a plain
// single click or move, not a drag.
juce::MouseEvent eventAt (juce::Component& c, juce::Point<float> pixel)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pixel, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), pixel, juce::Time::getCurrentTime(), 1, false);
}

// Member order matters here: clock, browser and services are built before the harness and the
// editor, so the fakes are in place when the editor is constructed, and they outlive it on the way
// down.
struct AboutRig
{
    AboutRig()
    {
        editor = std::make_unique<VorelAudioProcessorEditor> (harness.processor());
        // With the real timer stopped, time and fades move only when block() runs, so the expected
        // alphas can be computed exactly.
        editor->stopTimer();
        editor->setVisible (true);
    }
    ~AboutRig() { editor = nullptr; }

    AboutOverlayComponent& about() { return editor->getAboutOverlay(); }
    float alpha() const { return editor->state().aboutOverlayAlpha; }
    // One 16 ms refresh block of the editor's timer.
    void block()
    {
        // Four callbacks of 4 ms make one 16 ms block. The clock moves before each callback, so
        // the first callback already sees new time.
        for (int i = 0; i < 4; ++i)
        {
            clock.now += 4.0;
            editor->timerCallback();
        }
    }
    // The link's area is empty until the panel has been painted, so this must run before a test
    // reads that area or clicks relative to it. The picture itself is thrown away.
    void paintOnce()
    {
        juce::Image canvas (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (canvas);
        about().paint (g);
    }
    void clickEditor (juce::Point<float> design) { editor->mouseDown (eventAt (*editor, design * editor->getScaleFactor())); }
    // Goes straight to the panel's own handler, past JUCE's hit testing, with the editor's scale
    // turning the design point into pixels.
    void clickAbout (juce::Point<float> design) { about().mouseDown (eventAt (about(), design * editor->getScaleFactor())); }

    vorel::test::FakeClock clock;
    FakeBrowser browser;
    ScopedEditorServices services { { &clock, nullptr, nullptr, &browser } };
    vorel::test::ProcessorHarness harness;
    std::unique_ptr<VorelAudioProcessorEditor> editor;
};
} // namespace

TEST (AboutOverlay, TheEmblemOpensItAndTheRefreshFadesItInAndOut)
{
    AboutRig rig;
    EXPECT_TRUE (rig.about().getSupportLinkArea().isEmpty()) << "nothing hovers the link before the first paint";
    EXPECT_FALSE (rig.about().isVisible());

    rig.clickEditor (rig.editor->getLayout().emblem.toFloat().getCentre());
    EXPECT_TRUE (rig.editor->state().aboutOverlayRequested);
    EXPECT_TRUE (rig.about().isVisible()) << "visible at once, fading in";
    // Each block covers 0.22 of what is left to full opacity: 0.22, then 0.3916, then about
    // 0.5254.
    float expected = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        rig.block();
        expected += 0.22f * (1.0f - expected);
        EXPECT_NEAR (rig.alpha(), expected, 1.0e-4f);
    }

    // A click on the card but off the link: the fade turns, 0.34 of the way each block.
    rig.paintOnce();
    rig.clickAbout ({ 120.0f, 300.0f });
    EXPECT_FALSE (rig.editor->state().aboutOverlayRequested);
    rig.block();
    // Fading out keeps 0.66 of the alpha per block, so about 0.5254 falls to 0.3468. The reopening
    // below starts from that value and reaches about 0.4905, not 0.22.
    expected *= 0.66f;
    EXPECT_NEAR (rig.alpha(), expected, 1.0e-4f);

    // The emblem again while fading out turns it back from where it is.
    rig.clickEditor (rig.editor->getLayout().emblem.toFloat().getCentre());
    rig.block();
    EXPECT_NEAR (rig.alpha(), expected + 0.22f * (1.0f - expected), 1.0e-4f);

    rig.clickAbout ({ 120.0f, 300.0f });
    // From about 0.49, ten blocks at 0.66 bring the alpha under 0.01. The limit of 20 leaves room
    // and ends the loop if the panel stays visible.
    for (int i = 0; i < 20 && rig.about().isVisible(); ++i)
        rig.block();
    EXPECT_FALSE (rig.about().isVisible());
    EXPECT_EQ (rig.alpha(), 0.0f) << "below 0.01 it snaps to 0 and hides";
}

TEST (AboutOverlay, TheLinkOpensTheSupportPageAndKeepsThePanel)
{
    AboutRig rig;
    rig.editor->setAboutOverlayVisible (true);
    rig.block();
    rig.paintOnce();
    // Read after the paint, which is what gives the link its place. Its centre, 350, is also the
    // middle of the card, which spans 32 to 668.
    const auto link = rig.about().getSupportLinkArea();
    ASSERT_FALSE (link.isEmpty());
    EXPECT_EQ (link.getWidth(), 58.0f);
    EXPECT_EQ (link.getHeight(), 15.0f);
    EXPECT_NEAR (link.getCentreX(), 350.0f, 0.5f);

    rig.about().mouseMove (eventAt (rig.about(), link.getCentre()));
    EXPECT_TRUE (rig.about().isLinkHovered());
    rig.about().mouseMove (eventAt (rig.about(), link.getCentre().translated (0.0f, 40.0f)));
    EXPECT_FALSE (rig.about().isLinkHovered());

    rig.clickAbout (link.getCentre());
    EXPECT_EQ (rig.browser.opened, juce::StringArray (vorel::support::getSupportPageAddress()));
    EXPECT_TRUE (rig.browser.opened[0].startsWith ("https://"));
    EXPECT_TRUE (rig.editor->state().aboutOverlayRequested) << "the panel stays open";

    // The browser seam opens https addresses and nothing else.
    for (auto* refused : { "http://talversound.com/support", "file:///etc/passwd", "https://", "javascript:alert(1)", "https://a b.com" })
        EXPECT_FALSE (openHttpsAddress (refused)) << refused;
    // Still the one address from the click above: the refused ones did not reach the browser at
    // all, rather than being passed on and reported as failed.
    EXPECT_EQ (rig.browser.opened.size(), 1);
}

// Mixes two units on purpose: the card and the link are compared in design units and stay the same
// at every scale, while the action strip is a child component whose bounds are in pixels.
TEST (AboutOverlay, AtEachScaleTheCardLinkAndActionsScaleTogether)
{
    for (const int index : { 0, 1, 2 })
    {
        SCOPED_TRACE (index);
        AboutRig rig;
        rig.editor->setUiScale (index, false);
        const float s = rig.editor->getScaleFactor();
        const auto card = AboutOverlayComponent::cardBounds (rig.editor->getLayout().mainPanel);
        EXPECT_EQ (card, juce::Rectangle<float> (32.0f, 91.0f, 636.0f, 433.0f));
        // In design units the strip runs from 60 to 640, which is 28 inside the card on both
        // sides. At a factor of 2 the same strip would be 120, 772, 1160 x 84 pixels.
        const auto strip = rig.about().getActions().getBounds();
        EXPECT_EQ (strip, juce::Rectangle<int> (juce::roundToInt (60 * s), juce::roundToInt (386 * s), juce::roundToInt (580 * s),
                                                juce::roundToInt (42 * s)));
        auto& actions = rig.about().getActions();
        EXPECT_EQ (actions.feedbackButton().getWidth(), juce::roundToInt (124 * s));
        EXPECT_EQ (actions.updatesButton().getX() - actions.feedbackButton().getRight(), juce::roundToInt (8 * s));

        rig.editor->setAboutOverlayVisible (true);
        rig.block();
        rig.paintOnce();
        const auto link = rig.about().getSupportLinkArea();
        rig.clickAbout (link.getCentre());
        EXPECT_EQ (rig.browser.opened.size(), 1) << "the link's hit area is in design units at every scale";
    }
}
