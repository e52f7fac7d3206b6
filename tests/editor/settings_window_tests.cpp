// The settings panel of the real application on a real JACK server (dummy backend), driven by X input on a
// display of the test's own: device switches that reopen the JACK client, the rate, OK, CANCEL and Escape,
// and the file-name pattern edited by dragging a token.
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

using namespace vorel::test;

namespace
{
// X input through xdotool at design coordinates of the editor. Every step waits for what it changes on the
// screen (the panel, a list's menu) before the next input.
struct Pointer
{
    const XvfbDisplay& display;
    AppUnderTest& app;
    juce::Rectangle<int> window;
    float scale;
    juce::File folder;

    bool run (std::vector<std::string> args) const
    {
        args.insert (args.begin(), "xdotool");
        SpawnedProcess tool;
        if (! tool.start (args, { { "DISPLAY", display.name().toStdString() } }))
            return false;
        return tool.waitForExit (10000) == 0;
    }
    std::string x (float designX) const { return std::to_string (window.getX() + juce::roundToInt (designX * scale)); }
    std::string y (float designY) const { return std::to_string (window.getY() + juce::roundToInt (designY * scale)); }
    // A design rectangle in window pixels.
    juce::Rectangle<int> area (float dx, float dy, float w, float h) const
    {
        return juce::Rectangle<float> (dx, dy, w, h).transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
    }
    juce::Image grab (const juce::String& name) const { return app.grabWindow (folder.getChildFile ("settings-" + name + ".png")); }
    // Grabs until `area` differs from `reference` in more than `pixels` pixels and holds still over two grabs.
    juce::Image waitForChange (const juce::Image& reference, juce::Rectangle<int> where, int pixels, const juce::String& name) const
    {
        return AreaWatch ([&] { return grab (name); }, where).untilChangedFrom (reference, pixels, 20000);
    }

    void click (float dx, float dy) const { run ({ "mousemove", x (dx), y (dy), "sleep", "0.1", "click", "1" }); }
    void key (const std::string& name) const { run ({ "key", name }); }
    // Opens the settings panel with its button and waits until the panel's OK and CANCEL are drawn. The
    // button opens and closes the panel: it is clicked again only while the editor still looks as before.
    bool openPanel (float buttonX, float buttonY, juce::Point<float> ok) const
    {
        const auto buttons = area (ok.x - 90, ok.y - 8, 120, 16);
        const auto before = grab ("before-open");
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            click (buttonX, buttonY);
            if (waitForChange (before, buttons, 200, "opening").isValid())
                return true;
        }
        return false;
    }
    // Closes the panel with an input (OK, CANCEL, Escape) and waits until it is drawn closed: the panel closes
    // after the devices it reverts have opened again, so what they show comes before the panel is gone.
    bool closePanel (const std::function<void()>& input, juce::Point<float> ok) const
    {
        const auto buttons = area (ok.x - 90, ok.y - 8, 120, 16);
        const auto open = grab ("before-close");
        input();
        return waitForChange (open, buttons, 200, "closed").isValid();
    }
    // Whether a list's menu (a window of its own) is on the screen.
    bool menuShown() const { return run ({ "search", "--onlyvisible", "--name", "^menu$" }); }
    // Opens a list, waits until its menu window shows, moves the highlight by `steps` (negative: up), chooses,
    // and waits until the menu is gone. The panel redraws itself after each device change, so what changes on
    // the screen is no sign of the menu; a click the panel did not take (while a device opened) is given again.
    bool chooseInList (float dx, float dy, int steps) const
    {
        for (int attempt = 0; attempt < 3 && ! menuShown(); ++attempt)
        {
            click (dx, dy);
            waitUntil ([&] { return menuShown(); }, 8000);
        }
        if (! menuShown())
            return false;
        grab ("list-menu");
        for (int i = 0; i < std::abs (steps); ++i)
            run ({ "key", steps > 0 ? "Down" : "Up" });
        key ("Return");
        // The choice reopens a device: on a loaded machine the menu may take a while to go.
        const bool chosen = waitUntil ([&] { return ! menuShown(); }, 30000);
        grab ("list-chosen");
        return chosen;
    }
    void drag (juce::Point<float> from, juce::Point<float> to) const
    {
        std::vector<std::string> args { "mousemove", x (from.x), y (from.y), "sleep", "0.1", "mousedown", "1" };
        for (int i = 1; i <= 12; ++i)
        {
            const auto p = from + (to - from) * ((float) i / 12.0f);
            for (auto a : { std::string ("sleep"), std::string ("0.04"), std::string ("mousemove"), x (p.x), y (p.y) })
                args.push_back (a);
        }
        for (auto a : { "sleep", "0.2", "mouseup", "1" })
            args.push_back (a);
        run (args);
    }
};

bool connected (const JackTestClient& watcher, const juce::String& port, const juce::String& other)
{
    return watcher.connectionsOf (port).contains (other);
}

juce::String readSetting (const juce::File& file, const juce::String& key)
{
    juce::PropertiesFile::Options o;
    o.applicationName = file.getFileNameWithoutExtension();
    o.filenameSuffix = file.getFileExtension();
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile props (file, o);
    return props.getValue (key);
}

// The top edge of the token editor's pattern row in a screenshot: the first line, below the palette, that the
// row's gold outline spans across the naming box.
int findPatternRowTop (const juce::Image& shot, float s)
{
    if (! shot.isValid())
        return -1;
    const int x0 = juce::roundToInt (330 * s), x1 = juce::roundToInt (660 * s);
    const int y0 = juce::roundToInt (180 * s), y1 = juce::roundToInt (340 * s);
    const juce::Image::BitmapData data (shot, juce::Image::BitmapData::readOnly);
    for (int y = y0; y < y1 && y < shot.getHeight(); ++y)
    {
        int count = 0;
        for (int x = x0; x < x1 && x < shot.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (std::abs (c.getRed() - 104) < 28 && std::abs (c.getGreen() - 95) < 28 && std::abs (c.getBlue() - 70) < 28
                && c.getRed() > c.getBlue() + 15)
                ++count;
        }
        if (count > (x1 - x0) * 8 / 10)
            return y;
    }
    return -1;
}

// Design points of the panel's controls (at 100 %; the layout scales with the window).
constexpr float settingsButtonX = 645, settingsButtonY = 560;
constexpr float outputDeviceX = 198, outputDeviceY = 173, inputDeviceX = 198, inputDeviceY = 215;
constexpr float sampleRateX = 195, sampleRateY = 392, bufferX = 195, bufferY = 412;
constexpr float okX = 657, okY = 523, cancelX = 586, cancelY = 523;
constexpr float tokenEditorX = 313, paletteTop = 164;
} // namespace

TEST (SettingsWindow, DevicesRateOkCancelEscapeAndTheNamingOnTheRealApplication)
{
    XvfbDisplay display { 1920, 1300 };
    JackServer jack { testRoot() };
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();
    // A second device on the server: a client with two inputs and two outputs of its own.
    JackTestClient rigb (jack, "rigb", 2, 2);
    JackTestClient watcher (jack, "vorelwatcher", 0, 0);
    ASSERT_TRUE (rigb.isOpen() && watcher.isOpen());
    const auto folder = screenshotFolder();

    for (const int index : { 0, 1 })
    {
        const float s = index == 0 ? 1.0f : 1.5f;
        SCOPED_TRACE ("scale " + std::to_string (s));
        AppUnderTest app (freshFolder ("home"), display, jack);
        app.setUiSetting ("uiScalePreset", juce::String (index));
        ASSERT_TRUE (app.start());
        // The editor takes its scale once it is on the screen: the window is used at its scaled size.
        auto window = app.waitForWindow();
        ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
        EXPECT_TRUE (waitUntil ([&] { return (window = app.waitForWindow()).getWidth() == juce::roundToInt (700 * s); }, 15000))
            << window.toString();
        ASSERT_TRUE (waitUntil ([&] { return connected (watcher, "Vorel:out_1", "system:playback_1"); }, 25000));
        const Pointer pointer { display, app, window, s, folder };
        const juce::Point<float> ok { okX, okY };
        const auto appSettings = app.homeFolder().getChildFile (".config/Vorel/Vorel.settings");
        const auto uiSettings = app.homeFolder().getChildFile (".config/Talver Sound/Vorel/Vorel UI.settings");
        const auto tag = juce::String (index == 0 ? "100" : "150");

        ASSERT_TRUE (pointer.openPanel (settingsButtonX, settingsButtonY, ok));
        const auto opened = app.grabWindow (folder.getChildFile ("settings-" + tag + "-open.png"));
        ASSERT_TRUE (opened.isValid());

        // Output device to the second client: Vorel's JACK client is opened again and connects there.
        EXPECT_TRUE (pointer.chooseInList (outputDeviceX, outputDeviceY, 1));
        EXPECT_TRUE (waitUntil ([&] { return connected (watcher, "Vorel:out_1", "rigb:in_1"); }, 5000))
            << watcher.connectionsOf ("Vorel:out_1").joinIntoString (", ");
        if (index == 0)
        {
            EXPECT_TRUE (pointer.chooseInList (inputDeviceX, inputDeviceY, 1));
            EXPECT_TRUE (waitUntil ([&] { return connected (watcher, "rigb:out_1", "Vorel:in_1"); }, 5000));
            // A fixed rate (the server's only one) and the server's buffer.
            EXPECT_TRUE (pointer.chooseInList (sampleRateX, sampleRateY, 2)); // the list shows "AUTO ..." with nothing highlighted
            EXPECT_TRUE (pointer.chooseInList (bufferX, bufferY, 0));
            app.grabWindow (folder.getChildFile ("settings-100-changed.png"));
        }

        // CANCEL puts the opening devices back.
        EXPECT_TRUE (pointer.closePanel ([&] { pointer.click (cancelX, cancelY); }, ok));
        EXPECT_TRUE (waitUntil ([&] { return connected (watcher, "Vorel:out_1", "system:playback_1"); }, 5000))
            << watcher.connectionsOf ("Vorel:out_1").joinIntoString (", ");
        EXPECT_TRUE (waitUntil ([&] { return connected (watcher, "system:capture_1", "Vorel:in_1"); }, 5000));
        EXPECT_FALSE (connected (watcher, "Vorel:out_1", "rigb:in_1"));
        EXPECT_EQ (watcher.serverSampleRate(), JackServer::sampleRate);

        if (index == 0)
        {
            // Escape does what CANCEL does.
            ASSERT_TRUE (pointer.openPanel (settingsButtonX, settingsButtonY, ok));
            EXPECT_TRUE (pointer.chooseInList (outputDeviceX, outputDeviceY, 1));
            ASSERT_TRUE (waitUntil ([&] { return connected (watcher, "Vorel:out_1", "rigb:in_1"); }, 5000));
            EXPECT_TRUE (pointer.closePanel ([&] { pointer.key ("Escape"); }, ok));
            EXPECT_TRUE (waitUntil ([&] { return connected (watcher, "Vorel:out_1", "system:playback_1"); }, 5000));

            // OK keeps the choice and stores it with the fixed rate.
            ASSERT_TRUE (pointer.openPanel (settingsButtonX, settingsButtonY, ok));
            EXPECT_TRUE (pointer.chooseInList (outputDeviceX, outputDeviceY, 1));
            EXPECT_TRUE (pointer.chooseInList (sampleRateX, sampleRateY, 2)); // the list shows "AUTO ..." with nothing highlighted
            ASSERT_TRUE (waitUntil ([&] { return connected (watcher, "Vorel:out_1", "rigb:in_1"); }, 5000));
            EXPECT_TRUE (pointer.closePanel ([&] { pointer.click (okX, okY); }, ok));
            EXPECT_TRUE (waitUntil ([&] {
                const auto text = appSettings.loadFileAsString();
                return text.contains ("audioOutputDeviceName=&quot;rigb&quot;") || text.contains ("audioOutputDeviceName=\"rigb\"");
            }, 8000)) << appSettings.loadFileAsString();
            EXPECT_TRUE (waitUntil ([&] { return readSetting (appSettings, "followInterfaceSampleRate") == "0"; }, 8000))
                << appSettings.loadFileAsString();
            EXPECT_TRUE (connected (watcher, "Vorel:out_1", "rigb:in_1")) << "OK leaves the chosen device open";

            // The naming: a token dragged from the palette to the front of the pattern row.
            ASSERT_TRUE (pointer.openPanel (settingsButtonX, settingsButtonY, ok));
            int rowTop = -1;
            EXPECT_TRUE (waitUntil ([&] {
                rowTop = findPatternRowTop (app.grabWindow (folder.getChildFile ("settings-100-naming-before.png")), s);
                return rowTop > 0;
            }, 10000));
            ASSERT_GT (rowTop, 0) << "pattern row not found";
            pointer.drag ({ tokenEditorX + 12.0f, paletteTop + 9.0f }, { tokenEditorX + 8.0f, (float) rowTop / s + 14.0f });
            app.grabWindow (folder.getChildFile ("settings-100-naming-after.png"));
            EXPECT_TRUE (waitUntil ([&] { return readSetting (uiSettings, "exportNamingTemplate").startsWith ("{mix}{instrument}"); }, 3000))
                << readSetting (uiSettings, "exportNamingTemplate");
            EXPECT_TRUE (pointer.closePanel ([&] { pointer.click (okX, okY); }, ok));
            EXPECT_TRUE (readSetting (uiSettings, "exportNamingTemplate").startsWith ("{mix}")) << "OK keeps the pattern";
        }
        EXPECT_TRUE (app.isRunning());
        // The kept device and naming are changes of the session: quitting asks, and DON'T SAVE quits.
        EXPECT_EQ (app.quitWithoutSaving(), 0);
    }
}
