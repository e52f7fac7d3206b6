// Settings presets, hover help and the About panel in the real application on a real JACK server (dummy
// backend), driven by X input on a display of the test's own: a preset saved through the project menu and the
// name dialog, settings changed in the settings panel, the preset applied from the menu, and the settings it
// restores compared with the ones it was saved with; the "?" bubble after its rest; SETTINGS pressed twice; the
// About panel and the feedback form it opens; the UI SCALE menu. Every step waits for what the window shows.
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/TestEnvironment.h"
#include "support/XInput.h"

#include "editor/EditorLayout.h"

#include <gtest/gtest.h>

using namespace vorel::test;

namespace
{
// The VOREL_STATE of a preset in the presets file, or none.
std::unique_ptr<juce::XmlElement> presetState (const juce::File& file, const juce::String& name)
{
    if (auto root = juce::parseXML (file))
        for (auto* preset : root->getChildWithTagNameIterator ("PRESET"))
            if (preset->getStringAttribute ("name") == name)
                if (auto* state = preset->getChildByName ("VOREL_STATE"))
                    return std::make_unique<juce::XmlElement> (*state);
    return nullptr;
}

// The names of the attributes, anywhere in the two trees, whose values differ.
juce::StringArray differingAttributes (const juce::XmlElement& a, const juce::XmlElement& b)
{
    juce::StringArray names;
    for (int i = 0; i < a.getNumAttributes(); ++i)
        if (a.getAttributeValue (i) != b.getStringAttribute (a.getAttributeName (i)))
            names.addIfNotAlreadyThere (a.getTagName() + "." + a.getAttributeName (i));
    for (int i = 0; i < b.getNumAttributes(); ++i)
        if (! a.hasAttribute (b.getAttributeName (i)))
            names.addIfNotAlreadyThere (b.getTagName() + "." + b.getAttributeName (i));
    auto* childB = b.getFirstChildElement();
    for (auto* childA : a.getChildIterator())
    {
        if (childB == nullptr)
        {
            names.add (childA->getTagName() + " (only before)");
            continue;
        }
        names.addArray (differingAttributes (*childA, *childB));
        childB = childB->getNextElement();
    }
    return names;
}

// The visible popup menus of the display (JUCE names their windows "menu").
int openMenus (const XvfbDisplay& display)
{
    auto ids = juce::StringArray::fromLines (
        runCommand ({ "env", "DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible", "--name", "^menu$" }));
    ids.removeEmptyStrings();
    return ids.size();
}

// The longest run of gold outline pixels on one row of the area: the top or bottom edge of a hover bubble.
int longestGoldRow (const juce::Image& shot, juce::Rectangle<int> area)
{
    if (! shot.isValid())
        return -1;
    const juce::Image::BitmapData data (shot, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (shot.getBounds());
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        int run = 0;
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            // The one-unit outline lies across two pixel rows, each at about half its colour.
            const bool gold = c.getRed() > 80 && c.getRed() > c.getBlue() + 25 && c.getGreen() > c.getBlue() + 15;
            run = gold ? run + 1 : 0;
            best = juce::jmax (best, run);
        }
    }
    return best;
}
} // namespace

TEST (PresetWindow, APresetSavedAndAppliedRestoresItsSettingsOnTheRealApplication)
{
    constexpr int screenWidth = 1600, screenHeight = 1000;
    XvfbDisplay display { screenWidth, screenHeight };
    JackServer jack { testRoot() };
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();
    JackTestClient watcher (jack, "presetwatcher", 0, 0);
    ASSERT_TRUE (watcher.isOpen());
    const auto folder = screenshotFolder();

    AppUnderTest app (freshFolder ("home"), display, jack);
    ASSERT_TRUE (app.start());
    auto window = app.waitForWindow();
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    // A fresh home has no saved place: the window is centred on the screen. It can be seen before it gets
    // there (a loaded machine shows that for long enough to send every click elsewhere).
    ASSERT_TRUE (waitUntil ([&] {
        window = app.waitForWindow();
        return window.getPosition() == juce::Point<int> (screenWidth / 2 - window.getWidth() / 2, screenHeight / 2 - window.getHeight() / 2);
    }, 15000)) << window.toString();
    ASSERT_TRUE (waitUntil ([&] { return watcher.connectionsOf ("Vorel:out_1").contains ("system:playback_1"); }, 25000));
    const XPointer pointer { display, window, 1.0f };
    auto keys = [&] (std::vector<std::string> names) {
        for (const auto& name : names)
            pointer.key (name, 150);
    };
    // Shots are taken again until the window shows what is awaited; the last one is kept under the name.
    juce::Image shot;
    auto waitForShot = [&] (const char* name, const std::function<bool (const juce::Image&)>& seen, int timeoutMs = 15000) {
        return waitUntil ([&] { shot = app.grabWindow (folder.getChildFile (name)); return shot.isValid() && seen (shot); }, timeoutMs);
    };
    auto menusOpen = [&] (int count) { return waitUntil ([&] { return openMenus (display) == count; }, 10000); };
    const auto layout = vorel::ui::EditorLayout::compute ({});
    const juce::Rectangle<int> mainPanel { 170, 80, 520, 460 }, whole { 0, 0, 700, 573 }, header { 0, 0, 700, 60 };
    const auto presets = app.homeFolder().getChildFile (".config/Talver/Vorel/UserPresets.xml");
    const auto uiSettings = app.homeFolder().getChildFile (".config/Talver Sound/Vorel/Vorel UI.settings");
    const auto project = layout.projectButton.toFloat().getCentre();

    // Hover help: "?" on, the pointer rests on it, the bubble shows above and to the left of it.
    const auto help = layout.helpButton.toFloat().getCentre();
    const auto beforeHelp = app.grabWindow (folder.getChildFile ("hover-help-before.png"));
    pointer.click (help, 300);
    pointer.moveTo (help.translated (1.0f, 0.0f));
    // Near the bottom right it opens above the pointer and to its left: 290 wide, 32 high for one line.
    const juce::Rectangle<int> bubbleArea (juce::roundToInt (help.x - 310.0f), juce::roundToInt (help.y - 50.0f), 320, 40);
    EXPECT_TRUE (waitForShot ("hover-help-bubble.png", [&] (const juce::Image& s) { return longestGoldRow (s, bubbleArea) > 250; }))
        << "no hover bubble after its rest";
    pointer.click (help, 300);
    EXPECT_TRUE (waitForShot ("hover-help-off.png", [&] (const juce::Image& s) { return changedPixels (beforeHelp, s, bubbleArea) < 80; }))
        << "the bubble stayed after hover help was switched off";

    // Save the settings under a name: the last item of the project menu, the name dialog over the editor, the
    // name and Return; the dialog is gone once the presets file holds the preset.
    auto saveAs = [&] (const std::string& name) {
        const auto before = app.grabWindow (folder.getChildFile ("before-save.png"));
        pointer.click (project, 100);
        if (! menusOpen (1))
            return false;
        keys ({ "Up", "Return" });
        if (! menusOpen (0)
            || ! waitForShot ("name-dialog.png", [&] (const juce::Image& s) { return changedPixels (before, s, whole) > 60000; }))
            return false;
        keys ({ "ctrl+a" });
        pointer.type (name);
        keys ({ "Return" });
        return waitUntil ([&] { return presetState (presets, name) != nullptr; }, 10000);
    };
    ASSERT_TRUE (saveAs ("Groove")) << presets.loadFileAsString();
    const auto groovy = app.grabWindow (folder.getChildFile ("preset-saved.png"));

    // In the settings panel: BPM and START OFFSET one step up with their "+" buttons, each showing its new value.
    const auto settings = layout.settingsButton.toFloat().getCentre();
    const juce::Rectangle<int> bpmValue { 120, 458, 150, 16 }, offsetValue { 575, 396, 90, 16 };
    const juce::Point<float> bpmPlus { 275.0f, 466.0f }, offsetPlus { 673.0f, 404.0f }, settingsOk { 657.0f, 523.0f };
    auto openSettings = [&] (const char* name) {
        const auto before = app.grabWindow (folder.getChildFile ("before-settings.png"));
        pointer.click (settings, 100);
        return waitForShot (name, [&] (const juce::Image& s) { return changedPixels (before, s, mainPanel) > 20000; });
    };
    auto closedLike = [&] (const juce::Image& closedShot, const char* name) {
        return waitForShot (name, [&] (const juce::Image& s) { return changedPixels (closedShot, s, mainPanel) < 2000; });
    };
    auto stepUp = [&] (juce::Point<float> plusButton, juce::Rectangle<int> value) {
        const auto before = app.grabWindow (folder.getChildFile ("before-step.png"));
        pointer.click (plusButton, 100);
        return waitForShot ("after-step.png", [&] (const juce::Image& s) { return changedPixels (before, s, value) > 12; });
    };
    const auto closed = app.grabWindow (folder.getChildFile ("settings-closed-before.png"));
    ASSERT_TRUE (openSettings ("settings-open.png")) << "the settings panel did not open";
    const auto grooveSettings = shot;
    ASSERT_TRUE (stepUp (bpmPlus, bpmValue)) << "BPM did not change";
    ASSERT_TRUE (stepUp (offsetPlus, offsetValue)) << "START OFFSET did not change";
    // SETTINGS pressed again does what CANCEL does: the panel closes and shows the opening values next time.
    pointer.click (settings, 100);
    ASSERT_TRUE (closedLike (closed, "settings-cancelled.png")) << "the second press did not close the panel";
    ASSERT_TRUE (openSettings ("settings-reopened.png"));
    EXPECT_EQ (changedPixels (grooveSettings, shot, bpmValue), 0) << "the second press kept the new BPM";
    EXPECT_EQ (changedPixels (grooveSettings, shot, offsetValue), 0) << "the second press kept the new START OFFSET";
    // OK keeps them.
    ASSERT_TRUE (stepUp (bpmPlus, bpmValue));
    ASSERT_TRUE (stepUp (offsetPlus, offsetValue));
    app.grabWindow (folder.getChildFile ("settings-changed.png"));
    pointer.click (settingsOk, 100);
    ASSERT_TRUE (closedLike (closed, "settings-closed.png")) << "OK did not close the panel";

    ASSERT_TRUE (saveAs ("Changed"));
    const auto groove = presetState (presets, "Groove");
    const auto changed = presetState (presets, "Changed");
    ASSERT_TRUE (groove != nullptr && changed != nullptr);
    EXPECT_GT (changed->getIntAttribute ("previewBpm"), groove->getIntAttribute ("previewBpm")) << "OK kept the new BPM";

    // APPLY PRESET, then "Groove" in its submenu (below DEFAULT and the separator): the settings panel shows
    // the saved values again.
    pointer.click (project, 100);
    ASSERT_TRUE (menusOpen (1));
    keys ({ "Up", "Up", "Right" });
    ASSERT_TRUE (menusOpen (2)) << "no preset submenu";
    keys ({ "Down", "Return" });
    ASSERT_TRUE (menusOpen (0));
    const auto applied = app.grabWindow (folder.getChildFile ("preset-applied.png"));
    ASSERT_TRUE (openSettings ("settings-applied.png"));
    EXPECT_TRUE (waitForShot ("settings-applied.png", [&] (const juce::Image& s) {
        return changedPixels (grooveSettings, s, bpmValue) == 0 && changedPixels (grooveSettings, s, offsetValue) == 0;
    })) << "the panel does not show the preset's values";
    keys ({ "Escape" });
    ASSERT_TRUE (closedLike (applied, "settings-escaped.png")) << "Escape did not close the panel";

    ASSERT_TRUE (saveAs ("After"));
    const auto after = presetState (presets, "After");
    ASSERT_NE (after, nullptr);
    // A sampling plan never set up (valid="0") is read back filled in with its defaults; it is no setting.
    auto restored = differingAttributes (*groove, *after);
    if (auto* plan = groove->getChildByName ("SAMPLING_PLAN"); plan != nullptr && ! plan->getBoolAttribute ("valid"))
        for (int i = restored.size(); --i >= 0;)
            if (restored[i].startsWith ("SAMPLING_PLAN."))
                restored.remove (i);
    EXPECT_EQ (restored.joinIntoString (", "), "") << "the preset brings back every setting it holds";
    EXPECT_EQ (differingAttributes (*groove, *changed).joinIntoString (", "), "VOREL_STATE.previewBpm, VOREL_STATE.sampleStartOffsetMs")
        << "and only the settings that had changed moved";
    EXPECT_TRUE (watcher.connectionsOf ("Vorel:out_1").contains ("system:playback_1")) << "the audio device stays";
    // The preset's audio setup carries the naming it was saved with: the default one.
    const auto naming = uiSettings.loadFileAsString().fromFirstOccurrenceOf ("exportNamingTemplate", false, false).upToFirstOccurrenceOf ("/>", false, false);
    EXPECT_TRUE (naming.isEmpty() || naming.contains ("{instrument}_{slot_name}_{velocity:02}_{rr:02}")) << naming;

    // The About panel, its update status (the network is off for tests) and the feedback form.
    const auto aboutBefore = app.grabWindow (folder.getChildFile ("about-before.png"));
    pointer.click (layout.emblem.toFloat().getCentre(), 100);
    ASSERT_TRUE (waitForShot ("about-panel.png", [&] (const juce::Image& s) { return changedPixels (aboutBefore, s, mainPanel) > 80000; }))
        << "no About panel";
    const auto about = shot;
    pointer.click ({ 60.0f + (580.0f - 256.0f) / 2.0f + 62.0f, 386.0f + 9.0f }, 100);
    EXPECT_TRUE (waitForShot ("feedback-form.png", [&] (const juce::Image& s) {
        return changedPixels (about, s, header) > 8000; // the form dims the header too
    })) << "no feedback form";
    keys ({ "Escape" });
    EXPECT_TRUE (waitForShot ("feedback-closed.png", [&] (const juce::Image& s) { return changedPixels (about, s, header) < 800; }))
        << "Escape did not close the form";
    pointer.click ({ 120.0f, 300.0f }, 100);
    EXPECT_TRUE (closedLike (aboutBefore, "about-closed.png")) << "a click beside the link did not close the About panel";
    // UI SCALE: its menu, then 150 %: the window grows by half.
    pointer.click (layout.uiScaleButton.toFloat().getCentre(), 100);
    ASSERT_TRUE (menusOpen (1)) << "no UI scale menu";
    keys ({ "Down", "Down", "Return" });
    EXPECT_TRUE (waitUntil ([&] { return display.findWindow ("Vorel", 1000).getWidth() == 1050; }, 10000))
        << display.findWindow ("Vorel", 1000).toString();
    app.grabWindow (folder.getChildFile ("ui-scale-150.png"));
    EXPECT_TRUE (app.isRunning());
    EXPECT_GE (app.quitWithoutSaving(), 0);
}
