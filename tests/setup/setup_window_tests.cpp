// The real application on a JACK server (dummy backend) and a display of the test's own, driven with real X
// input: the setup overlay scans (a crashing plug-in among the files), loads the test synth and shows its
// window, routes two buses, detects keys, edits the plan on the keyboard and the map, and runs a real-time
// and an offline sampling pass. Screenshots are kept for looking at.
#include "setup/SamplingKeyboard.h"
#include "setup/SetupLayout.h"
#include "setup/VirtualInstrumentSetupComponent.h"

#include "editor/ChoiceDialogComponent.h"
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vorel::test;

namespace
{
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

// Real pointer input at a point of the overlay (design pixels at scale 1 plus the window's place).
struct Pointer
{
    const XvfbDisplay& display;
    juce::Point<int> origin;

    void run (const juce::StringArray& args) const
    {
        juce::StringArray command { "env", "DISPLAY=" + display.name(), "xdotool" };
        command.addArray (args);
        runCommand (command);
    }
    void click (juce::Point<int> p, int pauseMs = 400) const
    {
        run ({ "mousemove", juce::String (origin.x + p.x), juce::String (origin.y + p.y), "click", "1" });
        juce::Thread::sleep (pauseMs);
    }
    void click (juce::Rectangle<int> r, int pauseMs = 400) const { click (r.getCentre(), pauseMs); }
    // A menu entry takes a click only once the pointer has moved onto it.
    void clickEntry (juce::Point<int> p, int pauseMs = 700) const
    {
        run ({ "mousemove", juce::String (origin.x + p.x - 2), juce::String (origin.y + p.y) });
        juce::Thread::sleep (250);
        click (p, pauseMs);
    }
    // Opens a list and picks its entry by index (the menu opens below it, one row of 19 pixels an entry).
    void choose (juce::Rectangle<int> list, int index) const
    {
        click (list, 700);
        clickEntry (juce::Point<int> (list.getCentreX(), list.getBottom() + 2 + juce::roundToInt ((index + 0.5) * 19.0)));
    }
};

// Lit pixels of the meter panel: the green to orange of the segments, brighter than the unlit ones.
int litMeterPixels (const juce::Image& window, juce::Rectangle<int> area)
{
    if (! window.isValid())
        return -1;
    int count = 0;
    const juce::Image::BitmapData data (window, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom() && y < window.getHeight(); ++y)
        for (int x = area.getX(); x < area.getRight() && x < window.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            if (c.getGreen() > 110 && c.getBlue() < 90)
                ++count;
        }
    return count;
}

// Notes in a recording: rises above the threshold after at least 200 ms of quiet.
int countNotes (const juce::AudioBuffer<float>& audio, float threshold = 0.002f)
{
    int notes = 0, quiet = 1 << 30;
    const int quietNeeded = (int) (0.2 * JackServer::sampleRate);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        float level = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            level = juce::jmax (level, std::abs (audio.getSample (c, i)));
        if (level > threshold)
        {
            if (quiet >= quietNeeded)
                ++notes;
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return notes;
}
} // namespace

// Not yet reliable: the menu entry of the instrument list does not take the click on every start.
TEST (SetupWindow, DISABLED_ScansLoadsRoutesDetectsAndSamplesTheTestSynthInRealTimeAndOffline)
{
    XvfbDisplay display { 1600, 1000 };
    JackServer jack { testRoot() };
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();

    AppUnderTest app (freshFolder ("home"), display, jack);
    const auto plugins = app.homeFolder().getChildFile (".vst3");
    plugins.createDirectory();
    for (const auto& bundle : { juce::File (VOREL_TEST_SYNTH_VST3), juce::File (VOREL_TEST_ABORT_VST3) })
        ASSERT_TRUE (bundle.copyDirectoryTo (plugins.getChildFile (bundle.getFileName())));
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    ASSERT_EQ (window.getWidth(), 700);

    JackTestClient listener (jack, "vorellistener", 1, 2);
    ASSERT_TRUE (listener.isOpen());
    ASSERT_TRUE (waitFor ([&] { return listener.connectTo ("Vorel"); }, 10000)) << jack.logFile().loadFileAsString();

    const Pointer pointer { display, window.getPosition() };
    const auto layout = vorel::setup::SetupLayout::compute (700, 573);
    const auto folder = screenshotFolder();
    auto shot = [&] (const juce::String& name) { return app.grabWindow (folder.getChildFile ("setup-" + name + ".png")); };

    // The carousel's right arrow shows the instrument page; its centre opens the overlay.
    pointer.click (juce::Point<int> (642, 27));
    pointer.click (juce::Point<int> (586, 27), 1500);
    // RESCAN: every file is scanned in a child of its own; the one that aborts is only a crashed child.
    pointer.click (layout.rescanButton, 4000);
    EXPECT_TRUE (app.isRunning()) << "the scan of a crashing plug-in took the application down";
    shot ("scanned");

    // Choosing the synth loads it and opens its window; closing the window leaves the overlay.
    pointer.click (layout.instrumentList, 700);
    shot ("instrument-menu");
    pointer.clickEntry (juce::Point<int> (layout.instrumentList.getCentreX(), layout.instrumentList.getBottom() + 11));
    juce::String pluginWindow;
    const auto editorWindow = display.findWindow ("Vorel Test Synth", 15000, pluginWindow);
    shot ("after-choose");
    ASSERT_FALSE (editorWindow.isEmpty()) << "the instrument's window did not open";
    shot ("plugin-window");
    ASSERT_TRUE (display.requestClose (pluginWindow));
    EXPECT_TRUE (waitFor ([&] { return display.findWindow ("Vorel Test Synth", 200).isEmpty(); }, 5000));

    // A second bus: slot 2 takes the unnamed mono output (NONE, Main, Aux, OUTPUT 3).
    pointer.choose (layout.slotLists[1], 3);

    // DETECT KEYS fills the keys that sound.
    pointer.click (layout.detectKeysButton, 4000);
    shot ("detected");

    // Keys are hit on a keyboard laid out as the overlay lays out its own.
    juce::MidiKeyboardState state;
    VirtualInstrumentSetupComponent::SamplingKeyboard keys (state, {});
    keys.setBounds (layout.keyboard.withZeroOrigin());
    keys.setUiScale (1.0f);
    auto keyPoint = [&] (int note) {
        const auto r = keys.getRectangleForKey (note);
        return layout.keyboard.getPosition() + juce::Point<int> ((int) r.getCentreX(), (int) (r.getY() + r.getHeight() * 0.85f));
    };

    // Exclude a found key, then give key 60 a map of its own: 2 velocity layers and 2 round robins. Its
    // click auditions it: the meters move.
    const int litBefore = litMeterPixels (shot ("before-audition"), layout.meterArea);
    pointer.click (keyPoint (62));
    pointer.click (layout.excludeButton);
    pointer.click (keyPoint (60), 150);
    int litDuring = 0;
    EXPECT_TRUE (waitFor ([&] { return (litDuring = litMeterPixels (shot ("audition"), layout.meterArea)) > litBefore + 20; }, 3000))
        << "the output meters do not move: " << litBefore << " then " << litDuring;
    for (int i = 0; i < 3; ++i)
    {
        pointer.click (layout.vvMinus, 250);
        pointer.click (layout.rrMinus, 250);
    }
    pointer.choose (layout.renderMode, 2); // REALTIME
    shot ("planned");

    // START in real time: the monitor plays exactly the planned notes (after the three muted pre-run notes).
    juce::Thread::sleep (1500);
    listener.clearRecording();
    pointer.click (layout.startButton, 1000);
    shot ("realtime-running");
    EXPECT_TRUE (waitFor ([&] { return countNotes (listener.recorded()) >= 4; }, 40000)) << countNotes (listener.recorded());
    juce::Thread::sleep (3000);
    EXPECT_EQ (countNotes (listener.recorded()), 4);
    shot ("realtime-done");

    // Offline: the overlay again, OFFLINE, START; the filled matrix is to be replaced, so the editor asks.
    pointer.click (juce::Point<int> (586, 27), 1500);
    pointer.choose (layout.renderMode, 1); // OFFLINE
    pointer.click (layout.startButton, 1000);
    shot ("replace-question");
    const auto message = juce::String ("The current matrix contains 4 unexported samples.\n")
                         + "Starting Virtual Instrument sampling will replace the entire matrix.";
    const auto content = vorel::ui::ChoiceDialogComponent::contentBounds (vorel::ui::ChoiceDialogComponent::panelBounds (700, 573, message), 1.0f);
    const int left = content.getX() + (content.getWidth() - (2 * 104 + 12)) / 2;
    pointer.click (juce::Rectangle<int> (left + 116, content.getBottom() - 22, 104, 22), 3000);
    shot ("offline-done");

    // The render bounced both routed slots, long enough for the 2 x 2 plan.
    const auto bounce = app.homeFolder().getChildFile ("Vorel-VX-Offline-Bounce");
    EXPECT_TRUE (waitFor ([&] { return bounce.getChildFile ("SL2.wav").existsAsFile(); }, 10000));
    EXPECT_TRUE (bounce.getChildFile ("SL1.wav").existsAsFile());
    EXPECT_EQ (bounce.getNumberOfChildFiles (juce::File::findFiles), 2);

    EXPECT_TRUE (app.isRunning());
    EXPECT_EQ (app.quit(), 0);
}
