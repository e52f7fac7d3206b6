// The real application on a real JACK server (dummy backend), on a display of the test's own.
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vorel::test;

namespace
{
// Pixels of the header's level trace (slot 1's orange-red) clearly above its centre line: the trace's reach.
int tracePixels (const juce::Image& window, float scale)
{
    if (! window.isValid())
        return -1;
    // The trace lies between x 260 and 459 and rises from its centre line at y 36 toward y 14.
    const int x0 = juce::roundToInt (262 * scale), x1 = juce::roundToInt (457 * scale);
    const int y0 = juce::roundToInt (15 * scale), y1 = juce::roundToInt (33 * scale);
    int count = 0;
    const juce::Image::BitmapData data (window, juce::Image::BitmapData::readOnly);
    for (int y = y0; y < y1 && y < window.getHeight(); ++y)
        for (int x = x0; x < x1 && x < window.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (c.getRed() > 40 && c.getRed() > 2 * c.getGreen() + 8 && c.getRed() > 2 * c.getBlue() + 8)
                ++count;
        }
    return count;
}

struct Rig
{
    XvfbDisplay display { 1920, 1300 };
    JackServer jack { testRoot() };
};
} // namespace

TEST (EditorWindow, OpensOnJackAtEachScaleAndTheHeaderTraceFollowsTheHits)
{
    Rig rig;
    ASSERT_TRUE (rig.display.isRunning());
    ASSERT_TRUE (rig.jack.isRunning()) << rig.jack.logFile().loadFileAsString();

    const juce::Rectangle<int> sizes[] = { { 700, 573 }, { 1050, 860 }, { 1400, 1146 } };
    const float scales[] = { 1.0f, 1.5f, 2.0f };
    for (int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE ("scale index " + std::to_string (index));
        AppUnderTest app (freshFolder ("home"), rig.display, rig.jack);
        app.setUiSetting ("uiScalePreset", juce::String (index));
        ASSERT_TRUE (app.start());
        const auto window = app.waitForWindow();
        ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
        EXPECT_EQ (window.getWidth(), sizes[index].getWidth());
        EXPECT_EQ (window.getHeight(), sizes[index].getHeight());

        JackTestClient player (rig.jack, "vorelplayer");
        ASSERT_TRUE (player.isOpen());
        // Vorel's ports exist a moment before its client is active: connect once it accepts.
        ASSERT_TRUE (waitUntil ([&] { return player.connectTo ("Vorel"); }, 10000))
            << "Vorel did not open JACK\n" << rig.jack.logFile().loadFileAsString() << app.homeFolder().getChildFile ("app.log").loadFileAsString();
        juce::Thread::sleep (800);

        const auto folder = screenshotFolder();
        const auto idle = app.grabWindow (folder.getChildFile ("editor-" + juce::String (index) + "-idle.png"));
        ASSERT_TRUE (idle.isValid());
        const int idlePixels = tracePixels (idle, scales[index]);

        const float area = scales[index] * scales[index];
        EXPECT_LT (idlePixels, 40 * area) << "idle trace";

        // Hits every 150 ms: look while they play until the trace shows them.
        player.play (makeDrumPerformance (14, 150.0, -18.0f, -3.0f));
        const auto hitsShot = folder.getChildFile ("editor-" + juce::String (index) + "-hits.png");
        int hitPixels = 0;
        EXPECT_TRUE (waitUntil ([&] { return (hitPixels = tracePixels (app.grabWindow (hitsShot), scales[index])) > 150 * area; }, 4000))
            << "the trace does not follow the hits: " << hitPixels;
        ASSERT_TRUE (player.waitUntilPlayed (10000));

        // The trace covers about a second: once the last hit has left it, it rests again.
        const auto afterShot = folder.getChildFile ("editor-" + juce::String (index) + "-after.png");
        int afterPixels = 0;
        juce::Thread::sleep (1000);
        EXPECT_TRUE (waitUntil ([&] { return (afterPixels = tracePixels (app.grabWindow (afterShot), scales[index])) < 40 * area; }, 5000))
            << "the trace does not fall back: " << afterPixels;

        EXPECT_TRUE (app.isRunning());
        EXPECT_EQ (app.quit(), 0);
    }
}

TEST (EditorWindow, FindsTheJackServerAgainAfterItRestartsAndTheRouteComesBack)
{
    Rig rig;
    ASSERT_TRUE (rig.display.isRunning());
    ASSERT_TRUE (rig.jack.isRunning());
    AppUnderTest app (freshFolder ("home"), rig.display, rig.jack);
    ASSERT_TRUE (app.start());
    ASSERT_FALSE (app.waitForWindow().isEmpty());
    {
        JackTestClient watcher (rig.jack, "vorelwatcher");
        ASSERT_TRUE (waitUntil ([&] { return watcher.portExists ("Vorel:in_1"); }, 10000));
    }

    ASSERT_TRUE (rig.jack.stop());
    juce::Thread::sleep (1500);
    EXPECT_TRUE (app.isRunning()) << "the application ended with its audio server";
    ASSERT_TRUE (rig.jack.restart()) << rig.jack.logFile().loadFileAsString();

    JackTestClient player (rig.jack, "vorelplayer");
    ASSERT_TRUE (player.isOpen());
    // The routing check looks every 480 ms and rescans a missing device at most every 2 s.
    ASSERT_TRUE (waitUntil ([&] { return player.connectTo ("Vorel"); }, 10000))
        << "the device did not come back\n" << rig.jack.logFile().loadFileAsString();

    player.play (makeDrumPerformance (14, 150.0, -18.0f, -3.0f));
    const auto shot = screenshotFolder().getChildFile ("editor-after-restart.png");
    EXPECT_TRUE (waitUntil ([&] { return tracePixels (app.grabWindow (shot), 1.0f) > 150; }, 4000))
        << "the trace does not follow the hits after the restart";
    ASSERT_TRUE (player.waitUntilPlayed (10000));
    EXPECT_EQ (app.quit(), 0);
}

TEST (EditorWindow, StartsBeforeItsServerOpensItOnceItRunsAndKeepsTheSavedChoiceMeanwhile)
{
    XvfbDisplay display;
    JackServer jack (testRoot(), false);
    ASSERT_TRUE (display.isRunning());
    AppUnderTest app (freshFolder ("home"), display, jack);
    const auto settings = app.homeFolder().getChildFile (".config/Vorel/Vorel.settings");
    const auto saves = app.homeFolder().getChildFile ("settings-saves.txt");
    app.setEnvironment ("VOREL_TEST_SETTINGS_REPORT", saves.getFullPathName());
    const auto timedSaves = [&saves] {
        auto lines = juce::StringArray::fromLines (saves.loadFileAsString());
        lines.removeEmptyStrings();
        return lines.size();
    };
    ASSERT_TRUE (app.start());
    ASSERT_FALSE (app.waitForWindow().isEmpty());
    // Two of the application's timed saves (every 3 s) after its window showed: its routing check (every 2 s)
    // has looked for the missing server between them, and whatever that left in the settings is on disk.
    const int savesAtWindow = timedSaves();
    ASSERT_TRUE (waitUntil ([&] { return timedSaves() >= savesAtWindow + 2; }, 30000)) << "no timed save of the settings";
    EXPECT_TRUE (settings.loadFileAsString().contains ("audioInputDeviceName=\"system\"")) << settings.loadFileAsString();

    ASSERT_TRUE (jack.restart()) << jack.logFile().loadFileAsString();
    JackTestClient watcher (jack, "vorelwatcher");
    ASSERT_TRUE (watcher.isOpen());
    EXPECT_TRUE (waitUntil ([&] { return watcher.portExists ("Vorel:in_1"); }, 10000)) << "the device did not open once the server ran";
    EXPECT_EQ (app.quit(), 0);
    EXPECT_TRUE (settings.loadFileAsString().contains ("audioInputDeviceName=\"system\"")) << settings.loadFileAsString();
}
