// The selected cell's panel in the real application: its expand corner and tabs under real X clicks.
#include "editor/MeterStyle.h"
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::test;

namespace
{
juce::File shotFolder()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("VOREL_SCREENSHOT_DIR", {});
    auto folder = env.isNotEmpty() ? juce::File (env) : testRoot().getChildFile ("screenshots");
    folder.createDirectory();
    return folder;
}

void clickAt (const XvfbDisplay& display, juce::Point<int> screen)
{
    runCommand ({ "env", "DISPLAY=" + display.name(), "xdotool", "mousemove", juce::String (screen.x), juce::String (screen.y), "click", "1" });
}

// Pixels near the slot colour along a vertical line of the window.
int slotColouredPixels (const juce::Image& image, int x, int y0, int y1)
{
    const auto want = vorel::ui::slotColour (0);
    int count = 0;
    for (int y = y0; y < y1 && y < image.getHeight(); ++y)
    {
        const auto c = image.getPixelAt (x, y);
        if (std::abs (c.getRed() - want.getRed()) < 40 && std::abs (c.getGreen() - want.getGreen()) < 40
            && std::abs (c.getBlue() - want.getBlue()) < 40)
            ++count;
    }
    return count;
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs);

// Clicks until the condition holds: a click that reached the window before it took input is sent again,
// but only while the condition (the toggled state) is still missing.
bool clickUntil (const XvfbDisplay& display, juce::Point<int> screen, const std::function<bool()>& condition)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        clickAt (display, screen);
        if (waitFor (condition, 4000))
            return true;
    }
    return false;
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (100);
    }
    return true;
}
} // namespace

TEST (CellPanelWindow, TheExpandCornerAndTheTabsAnswerRealClicks)
{
    // The panel needs no audio: the saved JACK device waits for a server that never comes, so this test
    // shares no server with the others.
    XvfbDisplay display { 1400, 1000 };
    JackServer jack { testRoot(), false };
    ASSERT_TRUE (display.isRunning());
    AppUnderTest app (freshFolder ("home"), display, jack);
    app.setUiSetting ("uiScalePreset", "0");
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    const auto folder = shotFolder();

    // Compact: the panel's right edge at x 157; nothing at 689.
    juce::Image compact;
    ASSERT_TRUE (waitFor ([&] {
        compact = app.grabWindow (folder.getChildFile ("cell-panel-window-compact.png"));
        return compact.isValid() && slotColouredPixels (compact, 156, 400, 520) > 60;
    }, 15000)) << "the compact panel was never drawn";
    EXPECT_LT (slotColouredPixels (compact, 689, 400, 520), 5);

    // The dotted expand corner, bottom right of the panel: the panel spans the window.
    juce::Image expanded;
    EXPECT_TRUE (clickUntil (display, window.getPosition() + juce::Point<int> (151, 533), [&] {
        expanded = app.grabWindow (folder.getChildFile ("cell-panel-window-expanded.png"));
        return slotColouredPixels (expanded, 689, 400, 520) > 60;
    })) << "the panel did not expand";

    // The DYNAMICS tab takes the stronger fill of the selected tab.
    const auto tabCentre = juce::Point<int> (7 + 7 + 150, 383 + 6 + 7);
    const auto before = expanded.getPixelAt (tabCentre.x, tabCentre.y);
    EXPECT_TRUE (clickUntil (display, window.getPosition() + tabCentre, [&] {
        const auto shot = app.grabWindow (folder.getChildFile ("cell-panel-window-dynamics.png"));
        return shot.isValid() && shot.getPixelAt (tabCentre.x, tabCentre.y).getBrightness() > before.getBrightness() + 0.03f;
    })) << "the DYNAMICS tab did not take the selection";

    // And the corner again: compact once more.
    EXPECT_TRUE (clickUntil (display, window.getPosition() + juce::Point<int> (684, 533), [&] {
        const auto shot = app.grabWindow (folder.getChildFile ("cell-panel-window-back.png"));
        return shot.isValid() && slotColouredPixels (shot, 689, 400, 520) < 5;
    })) << "the panel did not return to compact";

    EXPECT_TRUE (app.isRunning());
    // The DYNAMICS tab is part of the session's state: quitting asks, and DON'T SAVE quits.
    EXPECT_EQ (app.quitWithoutSaving(), 0);
}
