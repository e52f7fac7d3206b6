// Whole sessions as a recording engineer works them, on the real application: its own display, a JACK server
// with the dummy backend, real X input, and a JACK client of ours playing into Vorel and hearing what it
// plays. The first starts with no settings at all (no audio device opens): JACK is chosen in the settings
// panel and three microphones are routed, the slots are named, the noise floor is learned, a 5 x 4 pass is
// recorded, one cell is retaken, the pass is accepted, the dynamics are applied, a cell is trimmed by hand, the
// project is saved, Vorel quits and starts again, the project comes back from the recent list and is exported
// as WAV files and a DKI package. The second samples the test synth offline into a new project, saves it and
// exports it. Every step checks what it did on disk or in what Vorel shows and plays, and leaves a
// screenshot; every wait is on something shown, heard or written.
#include "editor/CellPanelDriving.h"
#include "editor/EditorLayout.h"
#include "export/DkiTestReader.h"
#include "export/ExportDialog.h"
#include "platform/SecureRandom.h"
#include "editor/WindowDriving.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "setup/SetupLayout.h"
#include "setup/SetupWindowDriving.h"
#include "support/AudioFiles.h"
#include "support/SignalGenerators.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace vorel::test;

namespace
{
constexpr double rate = JackServer::sampleRate;
constexpr int columns = 5, rows = 4, microphones = 3;
const juce::StringArray slotNames { "Kick In", "Kick Out", "Overhead" };

// The user at the keyboard and mouse: xdotool on the test's display. Every step waits for what it changes on
// the screen before the next one.
struct User
{
    const XvfbDisplay& display;
    AppUnderTest& app;
    WindowDriver mouse;
    juce::File shots;

    juce::String xdotool (juce::StringArray args) const
    {
        args.insert (0, "xdotool");
        args.insert (0, "DISPLAY=" + display.name());
        args.insert (0, "env");
        return runCommand (args, 10000);
    }
    void key (const juce::String& name) const { xdotool ({ "key", "--delay", "60", name }); }
    void type (const juce::String& text) const { xdotool ({ "type", "--delay", "20", text }); }
    void click (juce::Point<float> designPoint) const { mouse.click (designPoint, 150); }
    void doubleClick (juce::Point<float> p) const
    {
        xdotool ({ "mousemove", mouse.screenX (p.x), mouse.screenY (p.y), "sleep", "0.1", "click", "--repeat", "2", "--delay", "80", "1" });
    }
    juce::Image shot (const juce::String& name) const { return app.grabWindow (shots.getChildFile ("session-" + name + ".png")); }
    // The popup menus shown now (a menu and its open submenus).
    int menusShown() const { return juce::StringArray::fromLines (xdotool ({ "search", "--onlyvisible", "--name", "^menu$" }).trim()).size(); }
    bool menuShown() const { return menusShown() > 0; }

    // Grabs until `area` differs from `reference` in more than `pixels` pixels and holds still over two grabs.
    juce::Image waitForChange (const juce::Image& reference, juce::Rectangle<int> area, int pixels, const juce::String& name, int timeoutMs = 10000) const
    {
        return AreaWatch ([&] { return shot (name); }, area).untilChangedFrom (reference, pixels, timeoutMs);
    }
    // Clicks until the area changes (the first input after a window opens can go to taking the focus).
    juce::Image clickUntilChanged (juce::Point<float> at, juce::Rectangle<int> area, int pixels, const juce::String& name) const
    {
        const auto before = shot (name + "-before");
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            click (at);
            if (auto changed = waitForChange (before, area, pixels, name, 4000); changed.isValid())
                return changed;
        }
        return {};
    }
    // Opens a list of the settings panel, steps its highlight down and chooses; false when no menu came or
    // it stayed.
    bool chooseInList (juce::Point<float> at, int steps) const
    {
        for (int attempt = 0; attempt < 3 && ! menuShown(); ++attempt)
        {
            click (at);
            waitFor ([&] { return menuShown(); }, 3000);
        }
        if (! menuShown())
            return false;
        for (int i = 0; i < steps; ++i)
            key ("Down");
        key ("Return");
        return waitFor ([&] { return ! menuShown(); }, 5000);
    }
    // Ctrl+S on a project not yet saved asks where: the chooser's file box takes the name, Return saves; true once
    // the file is there and no temporary file is left beside it.
    bool saveProjectAs (const juce::File& project, const juce::String& shotName) const
    {
        key ("ctrl+s");
        if (! clickInWindow ("Save Vorel project", { 9, -63 }))
            return false;
        display.screenshot (shots.getChildFile ("session-" + shotName + "-root.png"));
        key ("ctrl+a");
        type (project.getFileName());
        key ("Return");
        const auto folder = project.getParentDirectory();
        return waitFor ([&] { return project.existsAsFile() && folder.findChildFiles (juce::File::findFiles, false, "*_temp*").isEmpty(); }, 30000);
    }
    // On the carousel's EXPORT page: its centre opens the export dialog, the instrument and mix names and the
    // destination are typed, the formats beyond WAV ticked, and EXPORT starts; false when no dialog came.
    bool exportFromDialog (const juce::String& instrument, const juce::String& mix, const juce::File& destination,
                           std::initializer_list<int> extraFormats, const juce::String& shotName) const
    {
        vorel::ui::ExportDialog probe ({}, false, true, {}, {});
        probe.setSize (mouse.screen.getWidth(), mouse.screen.getHeight());
        const auto at = [] (const juce::Component& c) { return c.getBounds().getCentre().toFloat(); };
        if (! clickUntilChanged ({ (float) vorel::ui::EditorLayout::carouselLabelCentres[1], 54.0f }, probe.getPanelBounds(), 2000,
                                 shotName + "-dialog").isValid())
            return false;
        const auto typeInto = [&] (juce::Component& c, const juce::String& text) {
            click (at (c));
            key ("ctrl+a");
            type (text);
        };
        typeInto (probe.getInstrumentEditor(), instrument);
        typeInto (probe.getMixEditor(), mix);
        typeInto (probe.getDestinationEditor(), destination.getFullPathName());
        for (const int format : extraFormats)
            click (at (probe.getFormatToggle (format)));
        shot (shotName + "-filled");
        click (at (probe.getExportButton()));
        return true;
    }
    // Steps the carousel once (a click on its label `index`, 0 left, 2 right) and waits until it shows the next
    // page. One click: a repeated one could step twice.
    bool stepCarousel (int index, const juce::String& shotName) const
    {
        const auto before = shot (shotName + "-before");
        click ({ (float) vorel::ui::EditorLayout::carouselLabelCentres[(size_t) index], 54.0f });
        return waitForChange (before, vorel::ui::EditorLayout {}.sourceSelector, 50, shotName, 60000).isValid();
    }
    // Steps the carousel one page back (its left label) and waits until it shows the page.
    bool carouselBack (const juce::String& shotName) const { return stepCarousel (0, shotName); }

    // Clicks a point of another top-level window of the application (an alert, a file chooser), given
    // relative to its bottom centre; false when the window never showed.
    bool clickInWindow (const juce::String& title, juce::Point<int> fromBottomCentre, juce::Rectangle<int>* where = nullptr) const
    {
        const auto window = display.findWindow (title, 15000);
        if (window.isEmpty())
            return false;
        if (where != nullptr)
            *where = window;
        const auto p = juce::Point<int> (window.getCentreX(), window.getBottom()) + fromBottomCentre;
        xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.1", "click", "1" });
        return true;
    }
};

bool connected (const JackTestClient& watcher, const juce::String& port, const juce::String& other)
{
    return watcher.connectionsOf (port).contains (other);
}

// What the three microphones pick up, `lengthSamples` long over their quiet floor: each hit on the kick's
// inside microphone loudest, the outside one 2 ms later and softer, the overhead 6 ms later and softest.
Performance onThreeMicrophones (int lengthSamples)
{
    Performance perf;
    perf.sampleRate = rate;
    perf.channels = microphones;
    perf.noiseFloorDb = -72.0f;
    perf.channelDelays = { 0, 96, 288 };
    perf.channelGains = { 1.0f, 0.7f, 0.4f };
    perf.lengthSamples = lengthSamples;
    return perf;
}

// One kick of the session at that level, starting at sample `start`.
DrumHit kick (float peakDb, std::uint32_t seed, int start)
{
    DrumHit h;
    h.start = start;
    h.peak = juce::Decibels::decibelsToGain (peakDb);
    h.decayMs = 40.0;
    h.lengthMs = 380.0;
    h.bodyHz = 70.0;
    h.bodyMix = 0.4f;
    h.seed = seed;
    return h;
}

// The 20 hits of the pass in the order they are played, on the three microphones. The i-th hit has level
// rank (i x 7) mod 20, 1.2 dB apart from -33 dB.
Performance passOnThreeMicrophones (double startMs, double spacingMs)
{
    auto perf = onThreeMicrophones ((int) ((startMs + columns * rows * spacingMs + 1500.0) * rate / 1000.0));
    for (int i = 0; i < columns * rows; ++i)
    {
        const int rank = (i * 7) % (columns * rows);
        perf.hits.push_back (kick (-33.0f + 1.2f * (float) rank, 301u + (std::uint32_t) rank,
                                   (int) std::lround ((startMs + i * spacingMs) * rate / 1000.0)));
    }
    return perf;
}

juce::Rectangle<float> cellBounds (const vorel::ui::EditorLayout& layout, int column, int row)
{
    return vorel::ui::MatrixGeometry::cellBounds (layout.grid, columns, rows, column, row);
}

int cellsShowingALevel (const juce::Image& window, const vorel::ui::EditorLayout& layout, int matrixColumns = columns, int matrixRows = rows)
{
    int shown = 0;
    for (int c = 0; c < matrixColumns; ++c)
        for (int r = 0; r < matrixRows; ++r)
            shown += showsALevel (window, vorel::ui::MatrixGeometry::cellBounds (layout.grid, matrixColumns, matrixRows, c, r)) ? 1 : 0;
    return shown;
}

// The job panel's progress bar (orange) across the middle of the window.
bool showsProgress (const juce::Image& window)
{
    if (! window.isValid())
        return true;
    for (int y = 260; y < 310; ++y)
    {
        int orange = 0;
        for (int x = 200; x < 500; x += 2)
        {
            const auto c = window.getPixelAt (x, y);
            orange += c.getRed() > 120 && c.getRed() > 2 * c.getGreen() && c.getBlue() < 40 ? 1 : 0;
        }
        if (orange > 30)
            return true;
    }
    return false;
}

// project.xml of a saved project, read back through unzip.
std::unique_ptr<juce::XmlElement> projectXml (const juce::File& project)
{
    return juce::parseXML (runCommand ({ "unzip", "-p", project.getFullPathName(), "project.xml" }, 20000));
}

// How alike two sounds are: the best normalised correlation of their first 100 ms over lags up to 1024
// samples either way (where each starts depends on the block its preview began in).
double sameSound (const Played& a, const Played& b)
{
    const int window = (int) (0.1 * rate);
    double best = 0.0;
    for (int lag = -1024; lag <= 1024; ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int k = 0; k < window; ++k)
        {
            const int i = k + juce::jmax (0, lag), j = k + juce::jmax (0, -lag);
            if (i >= a.length() || j >= b.length())
                break;
            ab += (double) a.samples[(size_t) i] * b.samples[(size_t) j];
            aa += (double) a.samples[(size_t) i] * a.samples[(size_t) i];
            bb += (double) b.samples[(size_t) j] * b.samples[(size_t) j];
        }
        if (aa > 0.0 && bb > 0.0)
            best = std::max (best, ab / std::sqrt (aa * bb));
    }
    return best;
}

// Takes of a saved project: its recordings in media/, beside their untrimmed originals.
int savedTakes (const juce::File& project)
{
    int takes = 0;
    for (const auto& entry : juce::StringArray::fromLines (runCommand ({ "unzip", "-Z1", project.getFullPathName() }, 20000)))
        takes += entry.startsWith ("media/") && entry.endsWith (".wav") && ! entry.endsWith ("-raw.wav") ? 1 : 0;
    return takes;
}

// project.xml of a saved project once it reads, its matrix of that size with a recording of every cell
// (beside its untrimmed original) checked; nullptr when it has no state.
std::unique_ptr<juce::XmlElement> savedProject (const juce::File& project, int matrixColumns, int matrixRows)
{
    waitFor ([&] { return projectXml (project) != nullptr; }, 10000);
    auto xml = projectXml (project);
    const auto* state = xml != nullptr ? xml->getChildByName ("VOREL_STATE") : nullptr;
    EXPECT_NE (state, nullptr) << runCommand ({ "unzip", "-l", project.getFullPathName() });
    if (state == nullptr)
        return nullptr;
    EXPECT_EQ (state->getIntAttribute ("columns"), matrixColumns);
    EXPECT_EQ (state->getIntAttribute ("rows"), matrixRows);
    EXPECT_EQ (savedTakes (project), matrixColumns * matrixRows) << runCommand ({ "unzip", "-l", project.getFullPathName() });
    return xml;
}

juce::String appLog (const AppUnderTest& app) { return app.homeFolder().getChildFile ("app.log").loadFileAsString(); }
} // namespace

TEST (SessionFlow, FromNoSettingsThroughRecordingRetakeDynamicsHandTrimSaveAndRestartToExport)
{
    XvfbDisplay display (1400, 1000);
    JackServer jack (testRoot());
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();
    JackTestClient watcher (jack, "vorelwatcher", 0, 0);
    ASSERT_TRUE (watcher.isOpen());

    // A home with no settings at all: Vorel opens its first device type, ALSA, finds no interface and says so.
    AppUnderTest app (freshFolder ("home"), display, jack);
    const auto config = app.homeFolder().getChildFile (".config");
    ASSERT_TRUE (config.deleteRecursively());
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_EQ (window.getWidth(), vorel::ui::designWidth) << appLog (app);
    const auto layout = vorel::ui::EditorLayout::compute ({});
    User user { display, app, WindowDriver { display, app, window }, screenshotFolder() };
    const auto home = app.homeFolder();

    // 1. The alert about the missing interface; its OK ends it.
    juce::Rectangle<int> alert;
    ASSERT_TRUE (user.clickInWindow ("Audio interface unavailable", { 0, -35 }, &alert)) << appLog (app);
    display.screenshot (user.shots.getChildFile ("session-01-no-audio-root.png"));
    ASSERT_TRUE (waitFor ([&] { return display.findWindow ("Audio interface unavailable", 200).isEmpty(); }, 10000))
        << "the alert stayed at " << alert.toString();

    // 2. Settings: the JACK driver, then slots 2 and 3 on the second and third inputs; OK keeps the routes.
    const juce::Point<float> ok { 657, 523 };
    const auto okArea = juce::Rectangle<int> (ok.toInt().x - 30, ok.toInt().y - 8, 60, 16);
    ASSERT_TRUE (user.clickUntilChanged (layout.settingsButton.toFloat().getCentre(), okArea, 150, "02-settings").isValid());
    ASSERT_TRUE (user.chooseInList ({ 169, 152 }, 1)) << "the driver list";
    ASSERT_TRUE (waitFor ([&] { return connected (watcher, "system:capture_1", "Vorel:in_1"); }, 15000))
        << "Vorel did not open JACK\n" << appLog (app);
    EXPECT_TRUE (waitFor ([&] { return connected (watcher, "Vorel:out_1", "system:playback_1"); }, 15000));
    ASSERT_TRUE (user.chooseInList ({ 94, 258 }, 2)) << "slot 2's input list";
    ASSERT_TRUE (user.chooseInList ({ 94, 278 }, 3)) << "slot 3's input list";
    const auto routed = user.shot ("03-settings-jack-routed");
    user.click (ok);
    ASSERT_TRUE (user.waitForChange (routed, okArea, 150, "04-settings-closed").isValid()) << "the panel stayed open";

    // 3. The three slots get their names: a double click on a name, the name, Return.
    for (int slot = 0; slot < microphones; ++slot)
    {
        const auto name = layout.slots.names[(size_t) slot].toFloat();
        const auto before = user.shot ("05-naming");
        user.doubleClick (name.getCentre());
        ASSERT_TRUE (waitFor ([&] { return changedPixels (user.shot ("05-naming-open"), before, name.toNearestInt().expanded (2, 8)) > 20; }, 10000))
            << "no name editor for slot " << slot;
        user.key ("ctrl+a");
        user.type (slotNames[slot]);
        user.key ("Return");
    }
    user.shot ("06-named");

    // 4. A 5 x 4 matrix: ROUND ROBIN down once.
    const auto minus = [] (juce::Rectangle<int> box) { return juce::Point<float> ((float) box.getX() + 4.0f, (float) box.getCentreY()); };
    ASSERT_TRUE (user.clickUntilChanged (minus (layout.roundRobinBox), layout.grid, 2000, "07-five-by-four").isValid()) << "the matrix kept its size";

    // 5. LEARN while the three microphones play their quiet floor: the button counts the 5 s down, and the
    // header shows the learned floor at the end (the floor plays on until the pass takes its place).
    JackTestClient player (jack, "vorelplayer", microphones, 2);
    ASSERT_TRUE (player.isOpen());
    ASSERT_TRUE (waitFor ([&] { return player.connectTo ("Vorel"); }, 10000)) << jack.logFile().loadFileAsString();
    player.play (render (onThreeMicrophones ((int) (60.0 * rate))));
    const juce::Rectangle<int> floorLabel { layout.headerDisplay.getX() + 4, layout.learnButton.getY() - 1, 70, layout.learnButton.getHeight() + 2 };
    const auto unlearned = user.shot ("08-before-learning");
    user.click (layout.learnButton.toFloat().getCentre());
    ASSERT_TRUE (waitFor ([&] { return changedPixels (user.shot ("08-learning"), unlearned, layout.learnButton) > 20; }, 15000)) << "LEARN did not start";
    ASSERT_TRUE (user.waitForChange (unlearned, floorLabel, 20, "08-learned", 30000).isValid()) << "no learned floor\n" << appLog (app);

    // 6. Arm with the transport (it shows STOP), then play the pass: its 20 takes fill the matrix while it plays.
    const auto disarmed = user.shot ("09-before-arming");
    user.click (layout.transportButton.toFloat().getCentre());
    ASSERT_TRUE (user.waitForChange (disarmed, layout.transportButton, 100, "09-armed").isValid()) << "the transport did not arm";
    player.play (render (passOnThreeMicrophones (300.0, 600.0)));
    int whilePlaying = 0;
    EXPECT_TRUE (waitFor ([&] {
        whilePlaying = cellsShowingALevel (user.shot ("09-recording"), layout);
        return whilePlaying >= 4 || ! player.isPlaying();
    }, 30000) && player.isPlaying()) << "only " << whilePlaying << " takes showed while the pass played";
    ASSERT_TRUE (player.waitUntilPlayed (40000));
    int filled = 0;
    EXPECT_TRUE (waitFor ([&] { return (filled = cellsShowingALevel (user.shot ("10-recorded"), layout)) == columns * rows; }, 15000))
        << filled << " of 20 cells hold a take";

    // 7. The full pass is in review, its takes in the order they were played, column by column. RETAKE one
    // cell: a click selects the cell (2, 1), which holds the tenth hit (level rank 3, -29.4 dB); RETAKE arms,
    // and one hit at -7 dB replaces that take.
    const juce::Rectangle<int> leftColumn { 7, 284, 150, 89 };
    const juce::Point<float> retakeButton { 7.0f + 36.0f, 330.0f + 10.0f }, acceptButton { 7.0f + 75.0f, 284.0f + 10.0f };
    const auto retaken = cellBounds (layout, 2, 1);
    const juce::Point<float> retakenAt { retaken.getCentreX(), retaken.getY() + retaken.getHeight() / 4.0f };
    const auto original = hearExactly (user.mouse, player, jack, retakenAt);
    ASSERT_GT (original.ms(), 50.0) << "the cell in review plays";
    const auto reviewing = user.shot ("11-review-cell-selected");
    user.click (retakeButton);
    const auto retakeArmed = user.waitForChange (reviewing, leftColumn, 100, "12-retake-armed");
    ASSERT_TRUE (retakeArmed.isValid()) << "RETAKE did not arm";
    auto retake = onThreeMicrophones ((int) (1.5 * rate));
    retake.hits.push_back (kick (-7.0f, 977u, (int) (0.3 * rate)));
    player.play (render (retake));
    ASSERT_TRUE (player.waitUntilPlayed (10000));
    ASSERT_TRUE (user.waitForChange (retakeArmed, leftColumn, 100, "13-retaken").isValid()) << "the retake did not end";
    const auto replaced = hearExactly (user.mouse, player, jack, retakenAt);
    EXPECT_LT (sameSound (original, replaced), 0.9) << "the cell plays another take";
    EXPECT_NEAR (juce::Decibels::gainToDecibels (replaced.peak()) - juce::Decibels::gainToDecibels (original.peak()), 22.4f, 1.5f)
        << "the cell plays the retake, 22.4 dB louder";

    // 8. ACCEPT & DISTRIBUTE files the takes into layers by level (and trims them); until that job ends a click
    // on a cell is not taken. The retake is the loudest hit now: the last layer's last round robin plays it.
    user.click (acceptButton);
    const auto loudest = cellBounds (layout, columns - 1, rows - 1);
    const juce::Point<float> loudestAt { loudest.getCentreX(), loudest.getY() + loudest.getHeight() / 4.0f };
    const auto accepted = hearExactly (user.mouse, player, jack, loudestAt);
    ASSERT_GT (accepted.ms(), 50.0) << "the accepted cell plays";
    EXPECT_GT (sameSound (replaced, accepted), 0.95) << "the loudest cell holds the retake (trimmed now)";
    EXPECT_LT (accepted.channelDifference, 0.01f);
    user.shot ("14-accepted");

    // 9. DYNAMICS: the round robins of each layer brought 90 % of the way to their layer's level (a curve
    // across layers 1.2 dB apart would make them overlap, which is refused); APPLY writes the gains, and what a
    // cell of the second layer plays changes level.
    const auto quieter = cellBounds (layout, 1, 0);
    const juce::Point<float> quieterAt { quieter.getCentreX(), quieter.getY() + quieter.getHeight() / 4.0f };
    const auto undynamic = hearExactly (user.mouse, player, jack, quieterAt);
    const juce::Rectangle<int> dynamicsPanel { 7, 385, 150, 150 };
    const auto waveformTab = user.shot ("15-waveform-tab");
    user.click ({ 14.0f + 68.0f + 34.0f, 396.0f }); // the DYNAMICS tab
    const auto dynamicsTab = user.waitForChange (waveformTab, dynamicsPanel, 100, "15-dynamics-tab");
    ASSERT_TRUE (dynamicsTab.isValid()) << "the DYNAMICS tab did not open";
    user.click ({ 84.0f + 66.0f * 0.9f, 515.0f });   // RR ADAPT's slider
    const auto pending = user.waitForChange (dynamicsTab, dynamicsPanel, 10, "15-dynamics-pending");
    ASSERT_TRUE (pending.isValid()) << "RR ADAPT did not move";
    user.click ({ 15.0f + 21.0f, 528.0f });          // APPLY
    ASSERT_TRUE (user.waitForChange (pending, dynamicsPanel, 30, "16-dynamics-applied").isValid()) << "APPLY did nothing visible";
    const auto dynamic = hearExactly (user.mouse, player, jack, quieterAt);
    EXPECT_GT (sameSound (undynamic, dynamic), 0.95) << "the same take";
    EXPECT_GT (std::abs (juce::Decibels::gainToDecibels (dynamic.peak()) - juce::Decibels::gainToDecibels (undynamic.peak())), 1.0f)
        << "at another gain";

    // 10. A hand trim of the loudest cell on the kick's inside microphone, the tail end being a choice of
    // each microphone: SL1 chosen and soloed, the cell heard (which selects it), the WAVEFORM tab shown and
    // the cell's panel expanded, its END dragged to the middle of the cell (the fade moves with it), APPLY
    // CELL, the panel collapsed again. The soloed cell plays the same take, ending where the END was dropped;
    // unsoloed, the other microphones keep their tails.
    const auto cellPanel = readCellPanelGeometry (columns, rows, columns - 1, rows - 1);
    const auto& waveform = cellPanel.areas;
    ASSERT_FALSE (waveform.handles[1].isEmpty()) << "the END handle";
    ASSERT_TRUE (user.clickUntilChanged ({ 20.0f, (float) layout.slots.tabs[0].getY() + 8.0f }, layout.slots.tabs[0], 30, "17-slot-1").isValid())
        << "SL1 was not chosen";
    const auto solo = layout.slots.solo[0];
    const auto unsoloed = user.shot ("17-before-solo");
    user.click (solo.toFloat().getCentre());
    ASSERT_TRUE (user.waitForChange (unsoloed, solo, 10, "17-soloed").isValid()) << "SL1 was not soloed";
    const auto untrimmed = hearExactly (user.mouse, player, jack, loudestAt);
    ASSERT_GT (untrimmed.ms(), 50.0);
    const auto dynamicsShown = user.shot ("17-before-waveform-tab");
    user.click (cellPanel.waveformTab.getCentre().toFloat());
    ASSERT_TRUE (user.waitForChange (dynamicsShown, layout.infoPanel, 100, "17-waveform-tab").isValid()) << "the WAVEFORM tab did not open";
    ASSERT_TRUE (user.clickUntilChanged (cellPanel.expandCorner.getCentre().toFloat(), waveform.plot.toNearestInt(), 2000, "17-expanded").isValid())
        << "the cell panel did not expand";
    const int handleY = waveform.handles[1].getCentreY();
    const auto endHandles = [&] (const juce::Image& image) { return handleCentres (image, waveform.plot, handleY, waveform.handles[1].getBottom()); };
    std::vector<float> handles;
    ASSERT_TRUE (waitFor ([&] { return (handles = endHandles (user.shot ("17-handles"))).size() >= 2; }, 10000))
        << "no start and END handles below the plot " << waveform.plot.toString();
    const float startX = handles.front(), endX = handles.back();
    ASSERT_GT (endX - startX, 100.0f);
    // The view shows the applied cell from its start to its end: its played length spans the two handles.
    const double msPerPixel = untrimmed.ms() / (endX - startX);
    const float newEnd = startX + 0.5f * (endX - startX);
    user.mouse.drag ({ endX, (float) handleY }, { newEnd, (float) handleY });
    ASSERT_TRUE (waitFor ([&] {
        handles = endHandles (user.shot ("18-end-dragged"));
        return handles.size() >= 2 && std::abs (handles.back() - newEnd) < 3.0f;
    }, 10000)) << "the END handle is not where it was dropped";
    user.click (waveform.buttons[vorel::ui::applyCellButton].toFloat().getCentre());
    ASSERT_TRUE (user.clickUntilChanged (cellPanel.collapseCorner.getCentre().toFloat(), layout.grid, 2000, "19-collapsed").isValid())
        << "the cell panel did not collapse";
    const auto trimmed = hearExactly (user.mouse, player, jack, loudestAt);
    ASSERT_GT (trimmed.ms(), 50.0);
    EXPECT_GT (sameSound (untrimmed, trimmed), 0.99) << "the trimmed cell plays the same take";
    EXPECT_NEAR (trimmed.ms(), (newEnd - startX) * msPerPixel, 2.0 * msPerPixel + 1.0) << "it ends at the dropped END";
    const auto soloed = user.shot ("19-soloed");
    user.click (solo.toFloat().getCentre());
    ASSERT_TRUE (user.waitForChange (soloed, solo, 10, "19-unsoloed").isValid()) << "SL1 stayed soloed";
    const auto played = hearExactly (user.mouse, player, jack, loudestAt);
    ASSERT_GT (played.ms(), trimmed.ms() + 50.0) << "the other microphones keep their tails";

    // 11. Ctrl+S asks where the project goes.
    const auto project = home.getChildFile ("Session.vorel");
    ASSERT_TRUE (user.saveProjectAs (project, "20-save-chooser")) << "nothing saved\n" << appLog (app);
    EXPECT_TRUE (waitFor ([&] { return ! showsProgress (user.shot ("21-saved")); }, 20000)) << "the save's progress panel stayed";

    // What was saved: the routed, named slots with their learned floors, the 5 x 4 matrix, and a take of
    // each cell for each microphone.
    {
        const auto xml = savedProject (project, columns, rows);
        ASSERT_NE (xml, nullptr);
        const auto* slots = xml->getChildByName ("VOREL_STATE")->getChildByName ("SLOTS");
        ASSERT_NE (slots, nullptr);
        for (int slot = 0; slot < microphones; ++slot)
        {
            const auto* s = slots->getChildByAttribute ("index", juce::String (slot));
            ASSERT_NE (s, nullptr);
            EXPECT_EQ (s->getStringAttribute ("name"), slotNames[slot]);
            EXPECT_EQ (s->getIntAttribute ("input"), slot);
            EXPECT_EQ (s->getIntAttribute ("noiseFloorLearned"), 1) << "slot " << slot;
        }
        // The recordings hold the three microphones.
        const auto unpacked = home.getChildFile ("unpacked");
        runCommand ({ "unzip", "-o", "-q", project.getFullPathName(), "media/1.wav", "-d", unpacked.getFullPathName() }, 20000);
        const auto reader = openAudioReader (unpacked.getChildFile ("media/1.wav"));
        EXPECT_EQ ((int) reader->numChannels, microphones);
        EXPECT_EQ (reader->sampleRate, rate);
    }

    // 12. Quit: nothing is left to save, so Vorel ends at once; the JACK choice is kept in its settings.
    EXPECT_EQ (app.quit(), 0);
    const auto appSettings = config.getChildFile ("Vorel/Vorel.settings").loadFileAsString();
    EXPECT_TRUE (appSettings.contains ("deviceType=\"JACK\"") || appSettings.contains ("deviceType=&quot;JACK&quot;")) << appSettings;

    // The package key the export needs, in a file of the user's own.
    talver::dki::WrappingKey key {};
    ASSERT_TRUE (vorel::platform::fillRandomBytes (key.data(), key.size()));
    const auto keyFile = home.getChildFile ("dki-1.key");
    keyFile.replaceWithData (key.data(), key.size());
    ::chmod (keyFile.getFullPathName().toRawUTF8(), 0600);
    app.setEnvironment ("VOREL_DKI_KEY_FILE", keyFile.getFullPathName());

    // 13. Start again: JACK opens straight away, and the recent list (the project button's menu) opens the project.
    ASSERT_TRUE (app.start());
    user.mouse.screen = app.waitForWindow();
    ASSERT_EQ (user.mouse.screen.getWidth(), vorel::ui::designWidth) << appLog (app);
    ASSERT_TRUE (waitFor ([&] { return connected (watcher, "system:capture_1", "Vorel:in_1"); }, 15000)) << appLog (app);
    ASSERT_TRUE (waitFor ([&] { return player.connectTo ("Vorel"); }, 10000));
    const auto fresh = user.shot ("22-started-again");
    EXPECT_EQ (cellsShowingALevel (fresh, layout), 0) << "a new session starts empty";
    ASSERT_TRUE (user.mouse.waitUntilTakingInput ("session-22-taking-input")) << "the window takes no input";
    for (int attempt = 0; attempt < 3 && ! user.menuShown(); ++attempt)
    {
        user.click (layout.projectButton.toFloat().getCentre());
        waitFor ([&] { return user.menuShown(); }, 3000);
    }
    ASSERT_TRUE (user.menuShown()) << "no project menu";
    user.key ("Down");
    user.key ("Down");
    user.key ("Down");
    user.key ("Right");
    ASSERT_TRUE (waitFor ([&] { return user.menusShown() == 2; }, 5000)) << "the recent list did not open";
    display.screenshot (user.shots.getChildFile ("session-23-recent-root.png"));
    user.key ("Return");
    // The fresh session is untouched (its device opening is no change of the user's), so leaving it asks
    // nothing; were the question to come, DON'T SAVE lets the flow go on.
    const auto dontSave = choiceDialogButtonBounds ("Save changes before leaving this project?", { "SAVE", "DON'T SAVE", "CANCEL" }, 1,
                                                    window.withZeroOrigin());
    bool asked = false;
    EXPECT_TRUE (waitFor ([&] {
        const auto now = user.shot ("25-reopened");
        if (! asked && accentPixels (now, dontSave) > 40)
        {
            user.shot ("24-leave-question");
            user.click (dontSave.getCentre().toFloat());
            asked = true;
        }
        return cellsShowingALevel (now, layout) == columns * rows;
    }, 30000)) << "the project did not come back from the recent list\n" << appLog (app);
    EXPECT_FALSE (asked) << "leaving the untouched fresh session asked to save it";
    const auto reopened = hearExactly (user.mouse, player, jack, loudestAt);
    ASSERT_GT (reopened.ms(), 50.0) << "the reopened cell plays";
    EXPECT_GT (sameSound (played, reopened), 0.999) << "the reopened cell plays the take it played before the save";
    EXPECT_NEAR (juce::Decibels::gainToDecibels (reopened.peak()), juce::Decibels::gainToDecibels (played.peak()), 0.1);
    EXPECT_NEAR (reopened.ms(), played.ms(), 1.0) << "with its hand trim";

    // 14. EXPORT: the carousel one step back from LIVE is the EXPORT page, and its centre opens the dialog. The
    // instrument is named, the destination typed, DKI chosen beside WAV; EXPORT publishes the files at its end.
    user.shot ("26-live-page");
    ASSERT_TRUE (user.carouselBack ("26-export-page")) << "the carousel did not step to EXPORT";
    const auto destination = home.getChildFile ("Kit export");
    ASSERT_TRUE (user.exportFromDialog ("Kit", "Room", destination, { 2 }, "27-export")) << "no export dialog";
    const auto dki = destination.getChildFile ("DKI/Kit_Room.dki");
    const auto staging = [&] { return destination.findChildFiles (juce::File::findDirectories, false, ".vorel-export-*").size(); };
    ASSERT_TRUE (waitFor ([&] { return dki.existsAsFile() && staging() == 0; }, 60000)) << "no package\n" << appLog (app);
    EXPECT_TRUE (waitFor ([&] { return ! showsProgress (user.shot ("28-exported")); }, 20000)) << "the export's progress panel stayed";
    user.key ("Escape"); // the message panel's OK

    // A WAV of every cell for each microphone, under the slots' names, with sound in them (the hand-trimmed
    // cell of SL1 as long as it played soloed, the other microphones' with their tails); the package opens
    // with the key and holds the 5 x 4 cells.
    for (int slot = 0; slot < microphones; ++slot)
    {
        const auto folder = destination.getChildFile ("WAV/RAW/" + slotNames[slot]);
        const auto wavs = folder.findChildFiles (juce::File::findFiles, false, "*.wav");
        EXPECT_EQ (wavs.size(), columns * rows) << folder.getFullPathName();
        const auto file = folder.getChildFile ("Kit_" + slotNames[slot] + "_V05_RR04.wav");
        const auto audio = readAudioFile (file);
        ASSERT_GT (audio.getNumSamples(), 0) << file.getFullPathName();
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.05f) << file.getFileName();
        const double ms = audio.getNumSamples() * 1000.0 / rate;
        if (slot == 0)
        {
            EXPECT_NEAR (ms, trimmed.ms(), 2.0) << file.getFileName();
        }
        else
        {
            EXPECT_GT (ms, trimmed.ms() + 50.0) << file.getFileName();
        }
    }
    const auto package = readPackage (dki.getFullPathName().toStdString(), [key] (std::uint32_t id) -> std::optional<talver::dki::WrappingKey> {
        return id == 1 ? std::optional<talver::dki::WrappingKey> (key) : std::nullopt;
    });
    EXPECT_EQ ((int) package.description.velocityLayers, columns);
    EXPECT_EQ ((int) package.description.roundRobins, rows);
    EXPECT_EQ (package.cellSamples.size(), (size_t) (columns * rows));
    for (const auto& cell : package.cellSamples)
        EXPECT_FALSE (cell.empty());

    EXPECT_EQ (app.quitWithoutSaving(), 0);
}

TEST (SessionFlow, SamplesTheTestSynthOfflineIntoANewProjectAndExportsIt)
{
    XvfbDisplay display (1400, 1000);
    JackServer jack (testRoot());
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();

    // The test synth installed where Vorel looks for VST3 instruments; short notes keep the run short.
    AppUnderTest app (freshFolder ("home"), display, jack);
    app.setUiSetting ("virtualInstrumentNoteLengthMs", "50");
    app.setUiSetting ("virtualInstrumentTriggerIntervalMs", "700");
    const auto home = app.homeFolder();
    const juce::File synthBundle (VOREL_TEST_SYNTH_VST3);
    ASSERT_TRUE (home.getChildFile (".vst3").createDirectory());
    ASSERT_TRUE (synthBundle.copyDirectoryTo (home.getChildFile (".vst3").getChildFile (synthBundle.getFileName())));
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow (30000);
    ASSERT_EQ (window.getWidth(), vorel::ui::designWidth) << appLog (app);
    const auto layout = vorel::ui::EditorLayout::compute ({});
    const auto setup = vorel::setup::SetupLayout::compute (window.getWidth(), window.getHeight());
    const User user { display, app, WindowDriver { display, app, window }, screenshotFolder() };
    const auto toPoint = [] (juce::Rectangle<int> r) { return r.getCentre().toFloat(); };

    // 1. The carousel's right label shows the instrument page, and its centre opens the setup, which scans
    // at once because nothing is known yet.
    ASSERT_TRUE (user.mouse.waitUntilTakingInput ("session-synth-00-started")) << "the window takes no input";
    ASSERT_TRUE (user.stepCarousel (2, "synth-01-instrument-page")) << "the carousel did not step to the instrument page";
    ASSERT_TRUE (user.clickUntilChanged ({ (float) vorel::ui::EditorLayout::carouselLabelCentres[1], 27.0f }, setup.title, 100,
                                         "synth-02-setup").isValid())
        << "the setup did not open";
    ASSERT_TRUE (waitFor ([&] { return uiValue (app, "virtualInstrumentVST3CacheV1").contains ("Vorel Test Synth"); }, 60000))
        << "the scan did not find the synth\n" << appLog (app);

    // 2. The synth chosen from the instrument list loads and opens its window, which the user closes again.
    juce::String pluginWindow;
    juce::Rectangle<int> synthWindow;
    for (int attempt = 0; attempt < 3 && synthWindow.isEmpty(); ++attempt)
        if (user.chooseInList (toPoint (setup.instrumentList), 1))
            synthWindow = display.findWindow ("Vorel Test Synth", 30000, pluginWindow, 100);
    ASSERT_FALSE (synthWindow.isEmpty()) << "the synth's window did not open\n" << appLog (app);
    display.screenshot (user.shots.getChildFile ("session-synth-03-loaded-root.png"));
    ASSERT_TRUE (display.requestClose (pluginWindow));
    ASSERT_TRUE (waitFor ([&] { juce::String id; return display.findWindow ("Vorel Test Synth", 0, id, 100).isEmpty(); }, 10000))
        << "the synth's window did not close";

    // 3. The plan: 3 velocity layers x 2 round robins for every key, and key 60 included by hand.
    const auto steppers = setup.vvCount.getUnion (setup.rrCount);
    const auto fiveByFive = user.shot ("synth-04-before-plan");
    for (int i = 0; i < 2; ++i)
        user.click (toPoint (setup.vvMinus));
    for (int i = 0; i < 3; ++i)
        user.click (toPoint (setup.rrMinus));
    ASSERT_TRUE (user.waitForChange (fiveByFive, steppers, 10, "synth-04-three-by-two").isValid()) << "the steppers did not move";
    const KeyMap keys (setup.keyboard);
    user.click (keys.point (60).toFloat());
    user.click (toPoint (setup.includeButton));
    juce::Image planned;
    ASSERT_TRUE (waitFor ([&] { return keys.included (planned = user.shot ("synth-04-planned"), 60); }, 10000)) << "key 60 is not included";

    // 4. RENDER MODE OFFLINE, START: the setup closes, the run renders the six notes into the matrix.
    const auto modeBefore = user.shot ("synth-05-before-mode");
    ASSERT_TRUE (user.chooseInList (toPoint (setup.renderMode), 1)) << "the render mode list";
    ASSERT_TRUE (user.waitForChange (modeBefore, setup.renderMode, 50, "synth-05-offline").isValid()) << "the render mode stayed";
    user.click (toPoint (setup.startButton));
    const auto bounce = home.getChildFile ("Vorel-VX-Offline-Bounce/SL1.wav");
    ASSERT_TRUE (waitFor ([&] { return bounce.existsAsFile(); }, 30000)) << "no offline bounce\n" << appLog (app);
    int filled = 0;
    ASSERT_TRUE (waitFor ([&] {
        const auto now = user.shot ("synth-06-sampled");
        filled = cellsShowingALevel (now, layout, 3, 2);
        return ! runShown (now) && filled == 6;
    }, 60000)) << filled << " of 6 cells hold a note\n" << appLog (app);
    EXPECT_EQ (uiValue (app, "virtualInstrumentRenderMode"), "2");
    EXPECT_EQ (uiValue (app, "virtualInstrumentMidiNotes"), "60");

    // 5. Saved as a new project of its own: the 3 x 2 matrix and its six notes.
    const auto project = home.getChildFile ("Synth.vorel");
    ASSERT_TRUE (user.saveProjectAs (project, "synth-07-save-chooser")) << "nothing saved\n" << appLog (app);
    EXPECT_TRUE (waitFor ([&] { return ! showsProgress (user.shot ("synth-08-saved")); }, 20000)) << "the save's progress panel stayed";
    EXPECT_NE (savedProject (project, 3, 2), nullptr);

    // 6. EXPORT as WAV: two pages back from the instrument page.
    ASSERT_TRUE (user.carouselBack ("synth-09-live-page")) << "the carousel did not step to LIVE";
    ASSERT_TRUE (user.carouselBack ("synth-09-export-page")) << "the carousel did not step to EXPORT";
    const auto destination = home.getChildFile ("Synth export");
    ASSERT_TRUE (user.exportFromDialog ("Synth", "Direct", destination, {}, "synth-10-export")) << "no export dialog";
    const auto staging = [&] { return destination.findChildFiles (juce::File::findDirectories, false, ".vorel-export-*").size(); };
    ASSERT_TRUE (waitFor ([&] { return destination.getChildFile ("WAV").isDirectory() && staging() == 0; }, 60000)) << "no export\n" << appLog (app);
    EXPECT_TRUE (waitFor ([&] { return ! showsProgress (user.shot ("synth-11-exported")); }, 20000)) << "the export's progress panel stayed";

    // Six WAVs of the synth's tone under slot 1's name, each layer as loud as the synth plays its velocity.
    const auto wavs = destination.findChildFiles (juce::File::findFiles, true, "*.wav");
    EXPECT_EQ (wavs.size(), 6) << destination.getFullPathName();
    const auto velocities = juce::StringArray::fromTokens (uiValue (app, "virtualInstrumentVelocityPoints"), ",", {});
    ASSERT_EQ (velocities.size(), 3) << velocities.joinIntoString (",");
    for (int layer = 0; layer < 3; ++layer)
        for (int rr = 0; rr < 2; ++rr)
        {
            const auto name = juce::String::formatted ("Synth_SLOT1_V%02d_RR%02d.wav", layer + 1, rr + 1);
            const auto audio = readAudioFile (destination.getChildFile ("WAV/RAW/SLOT1/" + name));
            ASSERT_GT (audio.getNumSamples(), 0) << name;
            const float expected = vorel::testplugins::peakForVelocity (velocities[layer].getIntValue());
            EXPECT_NEAR (audio.getMagnitude (0, 0, audio.getNumSamples()), expected, 0.02f * expected + 1.0e-4f) << name;
        }

    // Vorel takes its bounce folder with it when it ends.
    EXPECT_EQ (app.quitWithoutSaving(), 0);
    EXPECT_FALSE (bounce.getParentDirectory().exists()) << "the offline bounce outlived Vorel";
}
