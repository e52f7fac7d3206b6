// Re-recording as its user meets it, in the real application on a JACK server (dummy backend) on a display of
// the test's own, driven by real X input: a 3 x 2 pass in review, a retake of one cell and of a run from a
// cell, ACCEPT & DISTRIBUTE, a record range dragged on the matrix, a punch-in with hits above, below and inside
// the target window, STOP on the tuner, and a dynamics edit applied and undone. After each step the cells are
// auditioned: what Vorel plays is compared with the hits, each a burst of its own noise, to name the hit filed
// in each cell. Every step waits on what the window shows or what Vorel plays, never on time.
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/Screenshots.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace vorel::test;

namespace
{
constexpr double rate = JackServer::sampleRate;

// A hit of its own noise at a level.
struct Hit
{
    std::uint32_t seed;
    float db;
};

DrumHit drumHit (const Hit& h, double startMs)
{
    DrumHit d;
    d.start = (int) std::lround (startMs * rate / 1000.0);
    d.peak = juce::Decibels::decibelsToGain (h.db);
    d.decayMs = 30.0;
    d.lengthMs = 360.0;
    d.bodyHz = 0.0;
    d.bodyMix = 0.0f;
    d.seed = h.seed;
    return d;
}

// The hits one after another, `spacingMs` apart from 300 ms on, over a quiet floor.
juce::AudioBuffer<float> performance (const std::vector<Hit>& hits, double spacingMs)
{
    Performance p;
    p.sampleRate = rate;
    p.noiseFloorDb = -72.0f;
    for (size_t i = 0; i < hits.size(); ++i)
        p.hits.push_back (drumHit (hits[i], 300.0 + spacingMs * (double) i));
    p.lengthSamples = (int) ((300.0 + spacingMs * (double) hits.size() + 700.0) * rate / 1000.0);
    return render (p);
}

// The design grid at 100 %: the matrix and its cells for a 3 x 2 matrix.
struct Grid
{
    static constexpr float left = 163.0f, top = 76.0f, width = 527.0f, height = 463.0f;
    static float gap() { return std::max (1.0f, width / 532.0f * 4.0f); }
    static float cellWidth() { return (width - 2.0f * gap()) / 3.0f; }
    static float cellHeight() { return (height - gap()) / 2.0f; }
    static float columnX (int column) { return left + (cellWidth() + gap()) * (float) column; }
    static juce::Point<float> cellCentre (int column, int row)
    {
        return { columnX (column) + cellWidth() / 2.0f, top + (cellHeight() + gap()) * (float) row + cellHeight() / 4.0f };
    }
    static constexpr float velocityEdgeY = 71.5f;
    // The cell's top strip, where its number, the REC START and RECORDING markers and the hit flash show.
    static juce::Rectangle<int> cellTop (int column, int row)
    {
        return juce::Rectangle<float> (columnX (column), top + (cellHeight() + gap()) * (float) row, cellWidth(), 40.0f)
            .getSmallestIntegerContainer();
    }
};

// Regions of the left column at 100 %: the three value-box rows, where the review bar shows in review, and
// the transport button.
const juce::Rectangle<int> leftColumn { 7, 284, 150, 89 };
const juce::Rectangle<int> dynamicsPanel { 7, 385, 150, 150 };
const juce::Rectangle<int> dialogArea { 180, 210, 340, 150 };
constexpr float transportX = 84.0f + 36.5f, transportY = 284.0f + 14.0f;

// What the transport face shows, from three pixels: the centre (the triangle or the dot; black between the
// pause bars) and the middle of the left pause bar.
enum class Face
{
    greenPlay,  // idle on a complete matrix with the full range
    redDot,     // a rec start or a restricted range, not armed
    redBars,    // armed (the pulsing bars) or paused
    other
};

// Full strength only: the processing overlay's backdrop and the glow of the pulsing bars stay below it.
bool isGreen (juce::Colour c) { return c.getGreen() >= 130 && c.getGreen() > c.getRed() + 70; }
bool isRed (juce::Colour c) { return c.getRed() >= 130 && c.getRed() > c.getGreen() + 70; }

Face faceOf (const juce::Image& window)
{
    if (! window.isValid())
        return Face::other;
    const auto centre = window.getPixelAt ((int) transportX, (int) transportY);
    const auto bar = window.getPixelAt ((int) transportX - 5, (int) transportY);
    if (isGreen (centre))
        return Face::greenPlay;
    if (isRed (centre))
        return Face::redDot;
    if (isRed (bar))
        return Face::redBars;
    return Face::other;
}

// Two images alike inside the region: no pixel's channel differs by more than 10 at more than 3 pixels.
bool alike (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    if (! a.isValid() || ! b.isValid())
        return false;
    int differing = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs ((int) p.getRed() - (int) q.getRed()) > 10 || std::abs ((int) p.getGreen() - (int) q.getGreen()) > 10
                || std::abs ((int) p.getBlue() - (int) q.getBlue()) > 10)
                if (++differing > 3)
                    return false;
        }
    return true;
}

// The window as the user sees it, and waits on what it shows (never on time).
struct Screen
{
    AppUnderTest& app;
    juce::File scratch;

    juce::Image grab() { return app.grabWindow (scratch); }
    // Polls until the image satisfies the condition; the last image (invalid when the time ran out).
    juce::Image waitFor (const std::function<bool (const juce::Image&)>& condition, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            auto image = grab();
            if (image.isValid() && condition (image))
                return image;
            if (juce::Time::getMillisecondCounter() > end)
                return {};
            juce::Thread::sleep (60);
        }
    }
    // The region holds still over two looks in a row.
    juce::Image waitForStill (juce::Rectangle<int> region, int timeoutMs = 20000)
    {
        AreaWatch watch ([this] { return grab(); }, region, alike);
        return watch.untilResting (timeoutMs) ? watch.latest() : juce::Image();
    }
    // The region differs from what it showed before, and holds still.
    juce::Image waitForChangeFrom (const juce::Image& before, juce::Rectangle<int> region, int timeoutMs = 20000)
    {
        AreaWatch watch ([this] { return grab(); }, region, alike);
        const auto changed = [&] (const juce::Image& now) { return ! alike (before, now, region); };
        return watch.until (changed, timeoutMs) ? watch.latest() : juce::Image();
    }
    juce::Image waitForFace (Face face, int timeoutMs = 20000)
    {
        return waitFor ([face] (const juce::Image& now) { return faceOf (now) == face; }, timeoutMs);
    }
};

struct Mouse
{
    const XvfbDisplay& display;
    juce::Rectangle<int> window;

    juce::String x (float designX) const { return juce::String (window.getX() + juce::roundToInt (designX)); }
    juce::String y (float designY) const { return juce::String (window.getY() + juce::roundToInt (designY)); }
    void xdotool (juce::StringArray args) const
    {
        args.insert (0, "DISPLAY=" + display.name());
        args.insert (0, "env");
        args.insert (2, "xdotool");
        runCommand (args);
    }
    void moveTo (juce::Point<float> p) const { xdotool ({ "mousemove", x (p.x), y (p.y) }); }
    // X delivers the clicks in order, so a click after a click needs no wait.
    void click (juce::Point<float> p) const { xdotool ({ "mousemove", x (p.x), y (p.y), "click", "1" }); }
    // Press, move in steps, release: the editor sees a drag (the steps apart, so that they are not merged).
    void drag (juce::Point<float> from, juce::Point<float> to) const
    {
        moveTo (from);
        xdotool ({ "mousedown", "1" });
        for (int i = 1; i <= 6; ++i)
        {
            juce::Thread::sleep (30);
            moveTo (from + (to - from) * ((float) i / 6.0f));
        }
        xdotool ({ "mouseup", "1" });
    }
};

struct Rig
{
    XvfbDisplay display { 1920, 1300 };
    JackServer jack { testRoot() };
};
} // namespace

TEST (ReviewWindow, RetakeAcceptPunchInAndDynamicsUnderRealInput)
{
    Rig rig;
    ASSERT_TRUE (rig.display.isRunning());
    ASSERT_TRUE (rig.jack.isRunning()) << rig.jack.logFile().loadFileAsString();
    AppUnderTest app (freshFolder ("home"), rig.display, rig.jack);
    app.setUiSetting ("uiScalePreset", "0");
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_EQ (window.getWidth(), 700) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    JackTestClient player (rig.jack, "vorelplayer", 1, 2);
    ASSERT_TRUE (player.isOpen());
    ASSERT_TRUE (waitUntil ([&] { return player.connectTo ("Vorel"); }, 10000)) << rig.jack.logFile().loadFileAsString();
    const Mouse mouse { rig.display, window };
    const auto folder = screenshotFolder();
    Screen screen { app, freshFolder ("grabs").getChildFile ("now.png") };
    auto shot = [&] (const char* name, const juce::Image& image)
    {
        ASSERT_TRUE (image.isValid()) << name << ": the window did not reach the state in time";
        savePng (image, folder.getChildFile (juce::String ("review-window-") + name + ".png"));
    };

    // Every hit of the test, each with its own noise.
    std::map<juce::String, Hit> hits {
        { "s0", { 301, -30.0f } }, { "s1", { 302, -27.0f } }, { "s2", { 303, -15.0f } }, { "s3", { 304, -12.0f } },
        { "s4", { 305, -25.0f } }, { "s5", { 306, -6.0f } },   // the first pass
        { "r1", { 311, -8.0f } },                              // the retake of cell (1, 0)
        { "r2", { 312, -20.0f } }, { "r3", { 313, -18.0f } }, { "r4", { 314, -10.0f } }, // from (1, 1) to the end
        { "above", { 321, -3.0f } }, { "below", { 322, -32.0f } }, { "inside", { 323, -19.0f } }, // the punch
    };
    std::map<juce::String, std::vector<float>> templates;
    for (const auto& [name, h] : hits)
        templates[name] = hitTemplate (drumHit (h, 0.0), rate);
    auto playHits = [&] (std::initializer_list<const char*> names, double spacingMs)
    {
        std::vector<Hit> list;
        for (auto* n : names)
            list.push_back (hits.at (n));
        player.play (performance (list, spacingMs));
        return player.waitUntilPlayed (20000);
    };
    // Clicks a cell and names the hit that Vorel plays from it (empty when it plays nothing known), once a
    // whole hit has come back.
    auto audition = [&] (int column, int row, float* peakDb = nullptr)
    {
        // The previous audition's tail has died away first.
        player.clearRecording();
        waitUntil ([&]
                   {
                       const auto heard = player.recorded();
                       const int n = heard.getNumSamples();
                       return n >= 4800 && heard.getMagnitude (0, n - 4800, 4800) < 1.0e-4f;
                   },
                   5000);
        player.clearRecording();
        mouse.click (Grid::cellCentre (column, row));
        const auto whole = (int) templates.begin()->second.size() + 2 * 480;
        juce::AudioBuffer<float> out;
        waitUntil ([&]
                   {
                       out = player.recorded();
                       const int n = out.getNumSamples();
                       const float peak = n > 0 ? out.getMagnitude (0, 0, n) : 0.0f;
                       if (peak < 1.0e-3f)
                           return false;
                       const float* x = out.getReadPointer (0);
                       int onset = 0;
                       while (onset < n && std::abs (x[onset]) <= 0.25f * peak)
                           ++onset;
                       return n - onset >= whole;
                   },
                   5000);
        if (peakDb != nullptr)
            *peakDb = juce::Decibels::gainToDecibels (out.getMagnitude (0, 0, out.getNumSamples()), -200.0f);
        juce::String best;
        double bestMatch = 0.8;
        for (const auto& [name, templ] : templates)
        {
            int onset = -1;
            if (const double m = matchAtOnset (out.getReadPointer (0), out.getNumSamples(), templ, onset); m > bestMatch)
            {
                bestMatch = m;
                best = name;
            }
        }
        return best;
    };
    auto expectCells = [&] (const char* step, std::initializer_list<std::pair<std::pair<int, int>, const char*>> expected)
    {
        for (const auto& [cell, name] : expected)
            EXPECT_EQ (audition (cell.first, cell.second), juce::String (name))
                << step << ": cell " << cell.first << ", " << cell.second;
    };
    // Points at a control, waits for its hover look, clicks it and waits until the region shows the result.
    auto clickAndWait = [&] (juce::Point<float> p, juce::Rectangle<int> region)
    {
        mouse.moveTo (p);
        const auto before = screen.waitForStill (region);
        mouse.click (p);
        return screen.waitForChangeFrom (before, region);
    };

    // LEARN over a quiet floor: the noise-floor panel shows the learned floor once the quiet has played.
    const juce::Rectangle<int> noiseFloorPanel { 251, 10, 217, 50 };
    const juce::Point<float> learnButton { 251.0f + 217.0f / 2.0f, 50.0f };
    Performance quiet;
    quiet.sampleRate = rate;
    quiet.noiseFloorDb = -72.0f;
    quiet.lengthSamples = (int) (6.0 * rate);
    mouse.moveTo (learnButton);
    const auto unlearned = screen.waitForStill (noiseFloorPanel);
    player.play (render (quiet));
    mouse.click (learnButton);
    ASSERT_TRUE (player.waitUntilPlayed (15000));
    ASSERT_TRUE (screen.waitForChangeFrom (unlearned, noiseFloorPanel).isValid()) << "the noise floor was learned";

    // A 3 x 2 matrix from the value boxes' minus zones.
    for (int i = 0; i < 2; ++i)
        mouse.click ({ 14.0f, 317.0f + 14.0f }); // VELOCITY 5 -> 3
    for (int i = 0; i < 3; ++i)
        mouse.click ({ 14.0f, 350.0f + 14.0f }); // ROUND-ROBIN 5 -> 2

    // The transport arms a pass in order (the review bar takes the left column); six hits fill the matrix,
    // which is then in review, complete: ACCEPT & DISTRIBUTE takes the first row.
    const auto passArmed = clickAndWait ({ transportX, transportY }, leftColumn);
    ASSERT_TRUE (passArmed.isValid()) << "the pass was armed";
    ASSERT_TRUE (playHits ({ "s0", "s1", "s2", "s3", "s4", "s5" }, 550.0));
    shot ("1-pass-in-review", screen.waitForChangeFrom (passArmed, leftColumn));
    expectCells ("the pass", { { { 1, 1 }, "s3" }, { { 2, 0 }, "s4" } });

    // The review bar of a complete pass: ACCEPT & DISTRIBUTE, STOP, then RETAKE / scope and DELETE / UNDO.
    const juce::Point<float> retakeButton { 7.0f + 36.0f, 330.0f + 10.0f }, scopeButton { 84.0f + 36.0f, 330.0f + 10.0f },
        acceptButton { 7.0f + 75.0f, 284.0f + 10.0f };

    // RETAKE one cell: a click selects (1, 0); RETAKE arms (the first button turns to PAUSE), one hit
    // replaces the take and the bar offers ACCEPT again.
    mouse.click (Grid::cellCentre (1, 0));
    const auto retakeArmed = clickAndWait (retakeButton, leftColumn);
    ASSERT_TRUE (retakeArmed.isValid()) << "RETAKE armed the capture";
    ASSERT_TRUE (playHits ({ "r1" }, 500.0));
    shot ("2-retake-one-cell", screen.waitForChangeFrom (retakeArmed, leftColumn));
    expectCells ("retake one cell", { { { 1, 0 }, "r1" }, { { 2, 0 }, "s4" } });

    // RETAKE FROM HERE at (1, 1): three hits re-record it and the rest of the matrix.
    mouse.click (scopeButton);
    mouse.click (Grid::cellCentre (1, 1));
    const auto fromHereArmed = clickAndWait (retakeButton, leftColumn);
    ASSERT_TRUE (fromHereArmed.isValid()) << "RETAKE FROM HERE armed the capture";
    ASSERT_TRUE (playHits ({ "r2", "r3", "r4" }, 550.0));
    shot ("3-retake-from-here", screen.waitForChangeFrom (fromHereArmed, leftColumn));
    expectCells ("retake from here", { { { 1, 1 }, "r2" }, { { 2, 0 }, "r3" }, { { 2, 1 }, "r4" } });

    // ACCEPT & DISTRIBUTE sorts the takes into layers by level and AUTO TRIM runs after it; the transport is
    // back with its green play face.
    mouse.moveTo (acceptButton);
    mouse.click (acceptButton);
    shot ("4-accepted", screen.waitForFace (Face::greenPlay));
    expectCells ("accepted and distributed", { { { 1, 0 }, "r2" }, { { 2, 1 }, "r1" } });

    // A record range dragged on the matrix: the velocity start onto column 1, the end back to it. The
    // transport shows the red dot of a restricted range, and the cells outside it are covered.
    mouse.drag ({ Grid::columnX (0) + 6.0f, Grid::velocityEdgeY }, { Grid::columnX (1) + 2.0f, Grid::velocityEdgeY });
    mouse.drag ({ Grid::columnX (2) + Grid::cellWidth() - 20.0f, Grid::velocityEdgeY }, { Grid::columnX (2) + 2.0f, Grid::velocityEdgeY });
    auto brightnessAt = [] (const juce::Image& image, int column)
    {
        float sum = 0.0f;
        int n = 0;
        for (int y = (int) Grid::top + 10; y < (int) (Grid::top + Grid::height) - 10; y += 3)
            for (int x = (int) Grid::columnX (column) + 10; x < (int) (Grid::columnX (column) + Grid::cellWidth()) - 10; x += 3, ++n)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum / (float) juce::jmax (1, n);
    };
    const auto ranged = screen.waitFor ([&] (const juce::Image& now)
                                        {
                                            return faceOf (now) == Face::redDot && brightnessAt (now, 0) < brightnessAt (now, 1)
                                                   && brightnessAt (now, 2) < brightnessAt (now, 1);
                                        });
    shot ("5-record-range", ranged);

    // The transport asks before it records the range; RECORD arms the punch-in at V02 / RR01 (the pause bars).
    const auto dialog = clickAndWait ({ transportX, transportY }, dialogArea);
    shot ("6-record-range-dialog", dialog);
    const auto record = choiceDialogButtonCentre (
        "Recording starts at V02 / RR01 and overwrites cells in order through the end of the clamp range.", { "RECORD", "CANCEL" }, 0,
        { 0, 0, 700, 573 });
    mouse.click (record.toFloat());
    const auto punchArmed = screen.waitForFace (Face::redBars);
    ASSERT_TRUE (punchArmed.isValid()) << "RECORD armed the punch-in";

    // Above the window, below it, then inside it: the tuner lights each hit; only the last one is kept, and
    // the punch moves on to (1, 1), whose top shows the marker.
    const auto punchRegion = Grid::cellTop (1, 0).getUnion (Grid::cellTop (1, 1));
    const auto beforePunch = screen.waitForStill (punchRegion);
    std::vector<Hit> punch { hits.at ("above"), hits.at ("below"), hits.at ("inside") };
    player.play (performance (punch, 800.0));
    juce::Thread::sleep (300 + 800 + 150); // a picture only: the tuner while the hit below the window rings
    savePng (screen.grab(), folder.getChildFile ("review-window-7-punch-tuner-during-hits.png"));
    ASSERT_TRUE (player.waitUntilPlayed (10000));
    shot ("8-punch-next-cell", screen.waitForChangeFrom (beforePunch, punchRegion));

    // STOP on the tuner (the bottom row of the compact cell panel) ends the retake.
    mouse.click ({ 7.0f + 75.0f, 524.0f });
    shot ("9-retake-finished", screen.waitForFace (Face::greenPlay));
    expectCells ("punched in", { { { 1, 0 }, "inside" }, { { 1, 1 }, "r3" } });

    // DYNAMICS: an exponential curve at 90 % makes the edit pending; APPLY writes the gains, UNDO takes them
    // back.
    float before = 0.0f, applied = 0.0f, undone = 0.0f, otherBefore = 0.0f, otherApplied = 0.0f;
    EXPECT_EQ (audition (1, 1, &otherBefore), "r3");
    EXPECT_EQ (audition (1, 0, &before), "inside");
    // Each click waits until the panel shows it: a click while the tab is still being switched can be lost.
    shot ("10-dynamics-tab", clickAndWait ({ 14.0f + 68.0f + 34.0f, 396.0f }, dynamicsPanel));
    shot ("10-dynamics-exp", clickAndWait ({ 15.0f + 33.0f, 502.0f }, dynamicsPanel));         // CURVE LINEAR -> EXP
    shot ("10-dynamics-amount", clickAndWait ({ 15.0f + 66.0f * 0.9f, 515.0f }, dynamicsPanel)); // the amount slider
    const juce::Point<float> applyButton { 15.0f + 21.0f, 528.0f }, undoButton { 60.0f + 22.0f, 528.0f };
    mouse.moveTo (applyButton);
    const auto pending = screen.waitForStill (dynamicsPanel);
    shot ("10-dynamics-pending", pending);
    mouse.click (applyButton);
    shot ("11-dynamics-applied", screen.waitForChangeFrom (pending, dynamicsPanel));
    EXPECT_EQ (audition (1, 0, &applied), "inside");
    EXPECT_GT (std::abs (applied - before), 1.0f) << "the applied gain changes what the cell plays";
    EXPECT_EQ (audition (1, 1, &otherApplied), "r3");
    EXPECT_GT (std::abs (otherApplied - otherBefore), 1.0f) << "and what the other cell of the layer plays";
    shot ("12-dynamics-undone", clickAndWait (undoButton, dynamicsPanel));
    EXPECT_EQ (audition (1, 0, &undone), "inside");
    EXPECT_NEAR (undone, before, 0.3f) << "UNDO restores the gain";

    EXPECT_TRUE (app.isRunning());
    // The recordings are unsaved: quitting asks, and DON'T SAVE quits.
    EXPECT_EQ (app.quitWithoutSaving(), 0);
}
