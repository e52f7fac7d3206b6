// The real application on a JACK server (dummy backend) and a display of the test's own, driven with real X
// input: the setup overlay scans (a crashing plug-in among the files), rescans, loads the test synth and shows
// its window, routes two buses, detects keys, edits the plan on the keyboard and the map, and samples the
// plan in real time (heard on Vorel's outputs) and offline (read back from the bounces). Every wait is on
// something the test can see: a window, a settings file, screen pixels, recorded audio, a file.
#include "setup/SamplingKeyboard.h"
#include "setup/SetupLayout.h"
#include "setup/VelocityMapComponent.h"
#include "setup/VirtualInstrumentSetupComponent.h"

#include "SetupWindowDriving.h"
#include "TestPluginKeys.h"
#include "editor/ChoiceDialogComponent.h"
#include "support/AppUnderTest.h"
#include "support/AudioFiles.h"
#include "support/JackTestRig.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace vorel::test;
namespace keys = vorel::testplugins;

namespace
{
// Real pointer input at design pixels of the window (scale 1).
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
    juce::String x (int designX) const { return juce::String (origin.x + designX); }
    juce::String y (int designY) const { return juce::String (origin.y + designY); }
    void click (juce::Point<int> p, const juce::String& modifier = {}) const
    {
        if (modifier.isEmpty())
            run ({ "mousemove", x (p.x), y (p.y), "sleep", "0.05", "click", "1" });
        else
            run ({ "mousemove", x (p.x), y (p.y), "sleep", "0.05", "keydown", modifier, "click", "1", "keyup", modifier });
    }
    void click (juce::Rectangle<int> r) const { click (r.getCentre()); }
    // Away from every control, so that nothing shows a hover state in a screenshot.
    void park() const { run ({ "mousemove", x (350), y (8) }); }
    void drag (juce::Point<int> from, juce::Point<int> to) const
    {
        juce::StringArray args { "mousemove", x (from.x), y (from.y), "sleep", "0.05", "mousedown", "1" };
        for (int i = 1; i <= 8; ++i)
        {
            const auto p = from + (to - from) * i / 8;
            args.addArray ({ "sleep", "0.03", "mousemove", x (p.x), y (p.y) });
        }
        args.addArray ({ "sleep", "0.1", "mouseup", "1" });
        run (args);
    }
};

// Screenshots of the application's window, taken again until a condition on them holds.
struct Screen
{
    AppUnderTest& app;
    juce::File folder;

    juce::Image grab (const juce::String& name) const { return app.grabWindow (folder.getChildFile ("setup-" + name + ".png")); }
    // Grabs until the condition holds for a grab (that grab is kept under `name`).
    bool waitFor (const juce::String& name, const std::function<bool (const juce::Image&)>& condition, int timeoutMs) const
    {
        return waitUntil ([&] {
            const auto image = grab (name);
            return image.isValid() && condition (image);
        }, timeoutMs);
    }
};

// Lit segments of the meter panel: the green to orange of the level colours, well above their unlit tint.
int litMeterPixels (const juce::Image& window, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixel (window, { x, y });
            if (c.getGreen() > 110 && c.getBlue() < 90)
                ++count;
        }
    return count;
}

// Notes in a recording: rises above the threshold after at least 150 ms of quiet; the peak of each.
std::vector<float> notePeaks (const juce::AudioBuffer<float>& audio, int channel, float threshold = 0.01f)
{
    std::vector<float> peaks;
    int quiet = 1 << 30;
    const int quietNeeded = (int) (0.15 * JackServer::sampleRate);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float level = std::abs (audio.getSample (channel, i));
        if (level > threshold)
        {
            if (quiet >= quietNeeded)
                peaks.push_back (0.0f);
            peaks.back() = juce::jmax (peaks.back(), level);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return peaks;
}

// Peaks of the two velocity layers of a 2 x 2 plan: two notes at each velocity.
void expectTwoLayersOfTwo (std::vector<float> peaks, int low, int high, const juce::String& where)
{
    SCOPED_TRACE (where.toStdString());
    ASSERT_EQ (peaks.size(), 4u);
    std::sort (peaks.begin(), peaks.end());
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (peaks[(size_t) i], keys::peakForVelocity (i < 2 ? low : high), 0.03f) << i;
}

// The matrix a completed run left, as the application reports it: exactly the 2 x 2 grid, every cell filled.
void expectFullTwoByTwo (const juce::File& report, const juce::String& where)
{
    SCOPED_TRACE (where.toStdString());
    const auto xml = juce::parseXML (report);
    ASSERT_NE (xml, nullptr) << "no matrix report";
    EXPECT_EQ (xml->getIntAttribute ("columns"), 2);
    EXPECT_EQ (xml->getIntAttribute ("rows"), 2);
    std::set<std::pair<int, int>> positions;
    for (const auto* cell : xml->getChildWithTagNameIterator ("CELL"))
    {
        positions.insert ({ cell->getIntAttribute ("column"), cell->getIntAttribute ("row") });
        EXPECT_GT (cell->getIntAttribute ("length"), 0);
    }
    EXPECT_EQ (positions, (std::set<std::pair<int, int>> { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } }));
}

} // namespace

TEST (SetupWindow, ScansLoadsRoutesDetectsEditsAndSamplesTheTestSynthInRealTimeAndOffline)
{
    XvfbDisplay display { 1600, 1000 };
    JackServer jack { testRoot() };
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();

    // Only the crashing plug-in is installed at first; short notes keep the runs short.
    AppUnderTest app (freshFolder ("home"), display, jack);
    app.setUiSetting ("virtualInstrumentNoteLengthMs", "50");
    app.setUiSetting ("virtualInstrumentTriggerIntervalMs", "700");
    const auto plugins = app.homeFolder().getChildFile (".vst3");
    plugins.createDirectory();
    const juce::File synthBundle (VOREL_TEST_SYNTH_VST3), abortBundle (VOREL_TEST_ABORT_VST3);
    ASSERT_TRUE (abortBundle.copyDirectoryTo (plugins.getChildFile (abortBundle.getFileName())));
    const auto report = app.homeFolder().getChildFile ("matrix-report.xml");
    app.setEnvironment ("VOREL_TEST_IMPORT_REPORT", report.getFullPathName());
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow (30000);
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    ASSERT_EQ (window.getWidth(), 700);

    JackTestClient listener (jack, "vorellistener", 0, 2);
    ASSERT_TRUE (listener.isOpen());
    ASSERT_TRUE (waitUntil ([&] { return listener.connectTo ("Vorel"); }, 20000)) << jack.logFile().loadFileAsString();

    const Pointer pointer { display, window.getPosition() };
    const Screen screen { app, screenshotFolder() };
    const auto layout = vorel::setup::SetupLayout::compute (700, 573);
    const auto cache = [&] { return uiValue (app, "virtualInstrumentVST3CacheV1"); };
    // Opens a list, waits until its menu is drawn below it and clicks entry `index` (19 pixels an entry).
    const auto choose = [&] (juce::Rectangle<int> list, int index, const juce::String& name) {
        const auto before = screen.grab ("before-" + name);
        pointer.click (list);
        const bool shown = screen.waitFor (name + "-menu", [&] (const juce::Image& i) {
            return changedPixels (i, before, list.translated (0, list.getHeight() + 2).withHeight (19)) > 200;
        }, 5000);
        if (shown)
            pointer.click (juce::Point<int> (list.getCentreX(), list.getBottom() + 2 + juce::roundToInt ((index + 0.5) * 19.0)));
        pointer.park();
        return shown;
    };

    // The carousel's right arrow shows the instrument page; its centre opens the overlay, which scans at once
    // because nothing is known: the crashing plug-in only ends its own child.
    pointer.click (juce::Point<int> (642, 27));
    pointer.click (juce::Point<int> (586, 27));
    ASSERT_TRUE (waitUntil ([&] { return cache().contains ("Vorel Test Abort"); }, 30000)) << cache();
    EXPECT_FALSE (cache().contains ("Vorel Test Synth"));
    EXPECT_TRUE (app.isRunning()) << "the scan of a crashing plug-in took the application down";
    pointer.park();
    const auto empty = screen.grab ("scanned-nothing");

    // RESCAN after installing the synth: it is listed, and the list offers it.
    ASSERT_TRUE (synthBundle.copyDirectoryTo (plugins.getChildFile (synthBundle.getFileName())));
    ASSERT_TRUE (waitUntil ([&] {
        pointer.click (layout.rescanButton);
        return waitUntil ([&] { return cache().contains ("Vorel Test Synth"); }, 5000);
    }, 30000)) << cache();
    EXPECT_TRUE (app.isRunning());
    pointer.park();
    ASSERT_TRUE (screen.waitFor ("scanned", [&] (const juce::Image& i) { return changedPixels (i, empty, layout.instrumentList) > 200; }, 10000));

    // Choosing the synth in the list's menu loads it and opens its window.
    juce::String pluginWindow;
    juce::Rectangle<int> editorWindow;
    for (int attempt = 0; attempt < 3 && editorWindow.isEmpty(); ++attempt)
        if (choose (layout.instrumentList, 0, "instrument"))
            editorWindow = display.findWindow ("Vorel Test Synth", 30000, pluginWindow, 100);
    ASSERT_FALSE (editorWindow.isEmpty()) << "the instrument's window did not open";
    EXPECT_EQ (editorWindow.getWidth(), 360);
    display.screenshot (screen.folder.getChildFile ("setup-plugin-window.png"));
    ASSERT_TRUE (display.requestClose (pluginWindow));
    EXPECT_TRUE (waitUntil ([&] { juce::String id; return display.findWindow ("Vorel Test Synth", 0, id, 100).isEmpty(); }, 10000))
        << "the instrument's window did not close";

    // A second bus: slot 2 takes the unnamed mono output (NONE, Main, Aux, OUTPUT 3).
    {
        const auto before = screen.grab ("before-route");
        ASSERT_TRUE (choose (layout.slotLists[1], 3, "route"));
        EXPECT_TRUE (screen.waitFor ("routed", [&] (const juce::Image& i) { return changedPixels (i, before, layout.slotLists[1]) > 100; }, 5000));
    }

    // DETECT KEYS: the found keys are lit as included and the keyboard scrolls to them.
    KeyMap keyMap (layout.keyboard);
    keyMap.scrollAsAfterDetection();
    pointer.click (layout.detectKeysButton);
    pointer.park();
    const bool detected = screen.waitFor ("detected", [&] (const juce::Image& i) {
        for (const auto& k : keys::soundingKeys)
            if (! keyMap.included (i, k.key))
                return false;
        return keyMap.dark (i, 37) && keyMap.dark (i, 61) && keyMap.dark (i, 50);
    }, 60000);
    ASSERT_TRUE (detected) << "the detected keys are not shown as included";

    // Exclude a found key and include a silent one by hand.
    pointer.click (keyMap.point (62));
    pointer.click (layout.excludeButton);
    pointer.click (keyMap.point (37));
    pointer.click (layout.includeButton);
    pointer.park();
    EXPECT_TRUE (screen.waitFor ("excluded", [&] (const juce::Image& i) {
        return keyMap.included (i, 37) && ! keyMap.included (i, 62) && keyMap.included (i, 60);
    }, 5000));

    // Key 60 (included: its click auditions it, and the meters of the two routed slots rise).
    const int litBefore = litMeterPixels (screen.grab ("before-audition"), layout.meterArea);
    pointer.click (keyMap.point (60));
    int litDuring = 0;
    EXPECT_TRUE (screen.waitFor ("audition", [&] (const juce::Image& i) { return (litDuring = litMeterPixels (i, layout.meterArea)) > litBefore + 40; }, 5000))
        << "the output meters do not move: " << litBefore << " then " << litDuring;

    // Key 60 gets a map of its own: 2 velocity layers (the lower dragged from 1 to about 40) x 2 round robins.
    for (int i = 0; i < 3; ++i)
    {
        pointer.click (layout.vvMinus);
        pointer.click (layout.rrMinus);
    }
    VirtualInstrumentSetupComponent::VelocityMapComponent map ({});
    map.setBounds (layout.velocityMap.withZeroOrigin());
    map.setUiScale (1.0f);
    map.setState (false, 1, 127, 2, {});
    const int mapY = layout.velocityMap.getY() + juce::roundToInt (map.plotArea().getCentreY());
    pointer.drag ({ layout.velocityMap.getX() + juce::roundToInt (map.xForVelocity (1)), mapY },
                  { layout.velocityMap.getX() + juce::roundToInt (map.xForVelocity (40)), mapY });
    pointer.park();
    EXPECT_TRUE (screen.waitFor ("planned", [&] (const juce::Image& i) { return near (pixel (i, keyMap.markPoint (60)), 0xffff7540, 30); }, 5000))
        << "key 60 shows no mark of its own map";

    // REALTIME, START: the overlay closes, the run plays exactly the four planned notes on Vorel's outputs.
    ASSERT_TRUE (choose (layout.renderMode, 2, "mode"));
    listener.clearRecording();
    pointer.click (layout.startButton);
    pointer.park();
    EXPECT_TRUE (screen.waitFor ("realtime-running", runShown, 10000)) << "no run overlay";
    ASSERT_TRUE (screen.waitFor ("realtime-done", [] (const juce::Image& i) { return ! runShown (i); }, 60000)) << "the run did not end";
    const int low = uiValue (app, "virtualInstrumentVelocityPoints").upToFirstOccurrenceOf (",", false, false).getIntValue();
    // START stored the plan and the instrument for the next visit.
    EXPECT_TRUE (uiValue (app, "virtualInstrumentSelectedPlugin").contains ("Vorel Test Synth"));
    EXPECT_EQ (uiValue (app, "virtualInstrumentMidiNotes"), "60");
    EXPECT_EQ (uiValue (app, "virtualInstrumentVelocityPoints"), juce::String (low) + ",127");
    EXPECT_NEAR (low, 40, 3);
    const auto heard = listener.recorded();
    expectTwoLayersOfTwo (notePeaks (heard, 0), low, 127, "real time, out_1");
    ASSERT_TRUE (waitUntil ([&] { return report.existsAsFile(); }, 5000));
    expectFullTwoByTwo (report, "real time");
    ASSERT_TRUE (report.deleteFile());

    // Offline: the overlay again, OFFLINE, START; the filled matrix is to be replaced, so the editor asks first.
    const auto closed = screen.grab ("closed");
    pointer.click (juce::Point<int> (586, 27));
    pointer.park();
    ASSERT_TRUE (screen.waitFor ("reopened", [&] (const juce::Image& i) { return changedPixels (i, closed, layout.title) > 100; }, 10000));
    ASSERT_TRUE (choose (layout.renderMode, 1, "mode-2"));
    const auto beforeStart = screen.grab ("before-offline");
    pointer.click (layout.startButton);
    const auto message = juce::String ("The current matrix contains 4 unexported samples.\n")
                         + "Starting Virtual Instrument sampling will replace the entire matrix.";
    const auto content = vorel::ui::ChoiceDialogComponent::contentBounds (vorel::ui::ChoiceDialogComponent::panelBounds (700, 573, message), 1.0f);
    ASSERT_TRUE (screen.waitFor ("replace-question", [&] (const juce::Image& i) { return changedPixels (i, beforeStart, content) > 2000; }, 5000));
    const int left = content.getX() + (content.getWidth() - (2 * 104 + 12)) / 2;
    pointer.click (juce::Rectangle<int> (left + 116, content.getBottom() - 22, 104, 22));
    pointer.park();
    const auto bounce = app.homeFolder().getChildFile ("Vorel-VX-Offline-Bounce");
    ASSERT_TRUE (waitUntil ([&] { return bounce.getChildFile ("SL2.wav").existsAsFile(); }, 20000)) << "no offline bounce";
    ASSERT_TRUE (screen.waitFor ("offline-done", [] (const juce::Image& i) { return ! runShown (i); }, 60000)) << "the offline run did not end";
    EXPECT_EQ (uiValue (app, "virtualInstrumentRenderMode"), "2");

    ASSERT_TRUE (waitUntil ([&] { return report.existsAsFile(); }, 5000));
    expectFullTwoByTwo (report, "offline");

    // The render bounced the two routed slots, each with the four planned notes.
    EXPECT_EQ (bounce.getNumberOfChildFiles (juce::File::findFiles), 2);
    for (const auto* name : { "SL1.wav", "SL2.wav" })
        expectTwoLayersOfTwo (notePeaks (readAudioFile (bounce.getChildFile (name)), 0), low, 127, juce::String ("offline, ") + name);

    EXPECT_TRUE (app.isRunning());
}
