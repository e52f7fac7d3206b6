#pragma once

// Driving the real application's window at 100 % with real X input (xdotool), and hearing what it plays
// through our own JACK client.
#include "editor/EditorLayout.h"
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/Screenshots.h"
#include "support/SignalGenerators.h"
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <memory>
#include <vector>

namespace vorel::test
{
struct WindowDriver
{
    const XvfbDisplay& display;
    AppUnderTest& app;
    juce::Rectangle<int> screen; // the window on the screen; design units are its pixels at 100 %

    juce::String screenX (float x) const { return juce::String (screen.getX() + juce::roundToInt (x)); }
    juce::String screenY (float y) const { return juce::String (screen.getY() + juce::roundToInt (y)); }

    // Waits `pauseMs` after the click, so that the next press is not taken for a double click.
    void click (juce::Point<float> p, int pauseMs = 350) const
    {
        runCommand ({ "env", "DISPLAY=" + display.name(), "xdotool", "mousemove", screenX (p.x), screenY (p.y), "sleep", "0.05", "click", "1" });
        juce::Thread::sleep (pauseMs);
    }
    // Press, move in six steps, release.
    void drag (juce::Point<float> from, juce::Point<float> to) const
    {
        juce::StringArray args { "env", "DISPLAY=" + display.name(), "xdotool", "mousemove", screenX (from.x), screenY (from.y), "sleep", "0.1",
                                 "mousedown", "1" };
        for (int i = 1; i <= 6; ++i)
        {
            const auto p = from + (to - from) * ((float) i / 6.0f);
            args.addArray ({ "sleep", "0.05", "mousemove", screenX (p.x), screenY (p.y) });
        }
        args.addArray ({ "sleep", "0.1", "mouseup", "1" });
        runCommand (args);
        juce::Thread::sleep (350);
    }
    juce::Image shot (const juce::String& name) const { return app.grabWindow (screenshotFolder().getChildFile (name + ".png")); }
    void moveTo (juce::Point<float> p) const
    {
        runCommand ({ "env", "DISPLAY=" + display.name(), "xdotool", "mousemove", screenX (p.x), screenY (p.y) });
    }
    // Moves the pointer onto a control and waits until the control lights up under it: from then on the
    // window takes input. False when it never did.
    bool hoverUntilLit (juce::Point<float> p, juce::Rectangle<int> control, const juce::String& name) const
    {
        AreaWatch watch ([&] { return shot (name); }, control);
        return watch.litBy ([&] { moveTo (p); }, 0, 10000, 60000);
    }
    // Waits until a window just opened takes input: the carousel's left label lights up under the pointer.
    bool waitUntilTakingInput (const juce::String& name) const
    {
        const float x = (float) vorel::ui::EditorLayout::carouselLabelCentres[0];
        return hoverUntilLit ({ x, 54.0f }, juce::Rectangle<float> (x - 22.0f, 48.0f, 44.0f, 12.0f).toNearestInt(), name);
    }
};

// Whether a cell of the screenshot shows its level text: light pixels in the middle of the cell.
inline bool showsALevel (const juce::Image& window, juce::Rectangle<float> cell)
{
    if (! window.isValid())
        return false;
    int light = 0;
    const juce::Image::BitmapData data (window, juce::Image::BitmapData::readOnly);
    for (int py = juce::roundToInt (cell.getY() + cell.getHeight() * 0.4f); py < juce::roundToInt (cell.getY() + cell.getHeight() * 0.6f); ++py)
        for (int px = juce::roundToInt (cell.getX() + cell.getWidth() * 0.3f); px < juce::roundToInt (cell.getX() + cell.getWidth() * 0.7f); ++px)
            if (data.getPixelColour (px, py).getBrightness() > 0.55f)
                ++light;
    return light > 12;
}

// What Vorel played for one click: channel 0 from its first non-zero sample to its last, and the loudest
// difference between the channels.
struct Played
{
    std::vector<float> samples;
    float channelDifference = 0.0f;
    int endInRecording = 0; // the index after the last sound in the recording

    int length() const { return (int) samples.size(); }
    double ms() const { return (double) samples.size() * 1000.0 / JackServer::sampleRate; }
    float peak() const
    {
        float p = 0.0f;
        for (auto v : samples)
            p = std::max (p, std::abs (v));
        return p;
    }
};

inline Played soundOf (const juce::AudioBuffer<float>& out)
{
    const float* x = out.getReadPointer (0);
    int first = -1, last = -1;
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (x[i] != 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    Played p;
    if (first < 0)
        return p;
    p.samples.assign (x + first, x + last + 1);
    p.endInRecording = last + 1;
    if (out.getNumChannels() > 1)
        for (int i = first; i <= last; ++i)
            p.channelDifference = std::max (p.channelDifference, std::abs (out.getSample (1, i) - x[i]));
    return p;
}

// Clicks the point until Vorel plays something and that sound has ended (a click while a job holds the
// editor is not taken), and returns the sound; empty when nothing ever played. A click the busy editor
// took late is heard out, not clicked over: a new click would clear the recording in the middle of it.
inline Played clickAndHear (const WindowDriver& w, JackTestClient& player, juce::Point<float> at)
{
    const int silenceAfter = (int) (0.3 * JackServer::sampleRate);
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        player.clearRecording();
        w.click (at);
        Played sound;
        const auto ended = [&] {
            const auto out = player.recorded();
            sound = soundOf (out);
            return sound.length() > 0 && out.getNumSamples() - sound.endInRecording > silenceAfter;
        };
        if (waitFor (ended, 2500) || (sound.length() > 0 && waitFor (ended, 20000)))
            return sound;
    }
    return {};
}
// Cycles the server reported a client late for ("was not finished"): that client lost the cycle's audio.
inline int lostCycles (const JackServer& jack)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (jack.logFile().loadFileAsString()))
        n += line.contains ("was not finished") ? 1 : 0;
    return n;
}

// Clicks the point until Vorel plays a sound that no lost cycle touched, and returns it: on a loaded machine
// the server loses cycles (xruns), and a lost cycle shortens or repeats a part of one hearing. A hearing counts
// when the server reported no client late while it lasted, or when it is the same sound as the hearing before.
inline Played hearExactly (const WindowDriver& w, JackTestClient& player, const JackServer& jack, juce::Point<float> at)
{
    Played last;
    for (int attempt = 0; attempt < 9; ++attempt)
    {
        const int lostBefore = lostCycles (jack);
        auto again = clickAndHear (w, player, at);
        if (again.length() > 0 && (lostCycles (jack) == lostBefore || again.samples == last.samples))
            return again;
        last = std::move (again);
    }
    return {};
}

// The real application at 100 % on a display and a JACK server of its own, with our JACK client on its
// inputs and outputs.
struct LiveWindow
{
    LiveWindow (int displayWidth, int displayHeight) : display (displayWidth, displayHeight), app (freshFolder ("home"), display, jack) {}

    // Starts the application and connects the client; what went wrong, empty when all is well.
    juce::String start()
    {
        if (! display.isRunning())
            return "no display";
        if (! jack.isRunning())
            return "no JACK server: " + jack.logFile().loadFileAsString();
        app.setUiSetting ("uiScalePreset", "0");
        if (! app.start())
            return "the application did not start";
        const auto screen = app.waitForWindow();
        if (screen.getWidth() != 700)
            return "a window " + screen.toString() + ": " + app.homeFolder().getChildFile ("app.log").loadFileAsString();
        driver = std::make_unique<WindowDriver> (WindowDriver { display, app, screen });
        player = std::make_unique<JackTestClient> (jack, "vorelplayer", 1, 2);
        if (! player->isOpen() || ! waitFor ([this] { return player->connectTo ("Vorel"); }, 10000))
            return "our client is not connected: " + jack.logFile().loadFileAsString();
        return {};
    }

    // LEARN while 6.5 s of a quiet floor play (learning takes 5 s).
    bool learnNoiseFloor (juce::Point<float> learnButton)
    {
        Performance quiet;
        quiet.sampleRate = JackServer::sampleRate;
        quiet.noiseFloorDb = -72.0f;
        quiet.lengthSamples = (int) (6.5 * JackServer::sampleRate);
        player->play (render (quiet));
        juce::Thread::sleep (300); // the floor is coming in when learning starts
        driver->click (learnButton);
        return player->waitUntilPlayed (15000);
    }

    Played hear (juce::Point<float> at) { return hearExactly (*driver, *player, jack, at); }

    int lostCycles() const { return vorel::test::lostCycles (jack); }

    XvfbDisplay display;
    JackServer jack { testRoot() };
    AppUnderTest app;
    std::unique_ptr<WindowDriver> driver;
    std::unique_ptr<JackTestClient> player;
};
} // namespace vorel::test
