// Settings presets, hover help and the About panel in the real application on a real JACK server (dummy
// backend), driven by X input on a display of the test's own: a preset saved through the project menu and the
// name dialog, settings changed on the value boxes, the preset applied from the menu, and the settings it
// restores compared with the ones it was saved with; the "?" bubble after its rest; the About panel and the
// feedback form it opens.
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
            const bool gold = c.getRed() > 120 && c.getGreen() > 100 && c.getRed() > c.getBlue() + 30 && c.getGreen() > c.getBlue() + 15;
            run = gold ? run + 1 : 0;
            best = juce::jmax (best, run);
        }
    }
    return best;
}
} // namespace

TEST (PresetWindow, APresetSavedAndAppliedRestoresItsSettingsOnTheRealApplication)
{
    XvfbDisplay display { 1600, 1000 };
    JackServer jack { testRoot() };
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();
    JackTestClient watcher (jack, "presetwatcher", 0, 0);
    ASSERT_TRUE (watcher.isOpen());
    const auto folder = screenshotFolder();

    AppUnderTest app (freshFolder ("home"), display, jack);
    ASSERT_TRUE (app.start());
    const auto window = app.waitForWindow();
    ASSERT_FALSE (window.isEmpty()) << app.homeFolder().getChildFile ("app.log").loadFileAsString();
    ASSERT_TRUE (waitUntil ([&] { return watcher.connectionsOf ("Vorel:out_1").contains ("system:playback_1"); }, 25000));
    const XPointer pointer { display, window, 1.0f };
    auto keys = [&] (std::vector<std::string> names, int settleMs) {
        for (const auto& name : names)
            pointer.key (name, 150);
        juce::Thread::sleep (settleMs);
    };
    const auto layout = vorel::ui::EditorLayout::compute ({});
    const auto presets = app.homeFolder().getChildFile (".config/Talver/Vorel/UserPresets.xml");
    const auto uiSettings = app.homeFolder().getChildFile (".config/Talver Sound/Vorel/Vorel UI.settings");
    const auto project = layout.projectButton.toFloat().getCentre();

    // Hover help: "?" on, the pointer rests on it, the bubble shows above and to the left of it.
    const auto help = layout.helpButton.toFloat().getCentre();
    pointer.click (help, 300);
    pointer.moveTo (help.translated (1.0f, 0.0f));
    juce::Thread::sleep (2600);
    const auto bubbleShot = app.grabWindow (folder.getChildFile ("hover-help-bubble.png"));
    // Near the bottom right it opens above the pointer and to its left: 290 wide, 32 high for one line.
    const juce::Rectangle<int> bubbleArea (juce::roundToInt (help.x - 310.0f), juce::roundToInt (help.y - 50.0f), 320, 40);
    EXPECT_GT (longestGoldRow (bubbleShot, bubbleArea), 250) << "no hover bubble after its rest";
    pointer.click (help, 300);

    // Save the settings as "Groove": the last item of the project menu, then the name and Return.
    auto saveAs = [&] (const std::string& name) {
        pointer.click (project, 600);
        keys ({ "Up", "Return" }, 600);
        keys ({ "ctrl+a" }, 100);
        pointer.type (name);
        keys ({ "Return" }, 600);
        return waitUntil ([&] { return presetState (presets, name) != nullptr; }, 5000);
    };
    ASSERT_TRUE (saveAs ("Groove")) << presets.loadFileAsString();

    // One more velocity layer and 10 ms more retrigger, on the value boxes' "+" side.
    auto plus = [] (juce::Rectangle<int> box) { return juce::Point<float> ((float) box.getRight() - 6.0f, (float) box.getCentreY()); };
    pointer.click (plus (layout.velocityBox));
    pointer.click (plus (layout.retriggerBox));
    app.grabWindow (folder.getChildFile ("preset-changed.png"));
    ASSERT_TRUE (saveAs ("Changed"));
    const auto groove = presetState (presets, "Groove");
    const auto changed = presetState (presets, "Changed");
    ASSERT_TRUE (groove != nullptr && changed != nullptr);
    EXPECT_EQ (changed->getIntAttribute ("columns"), groove->getIntAttribute ("columns") + 1);
    EXPECT_EQ (changed->getIntAttribute ("retriggerMs"), groove->getIntAttribute ("retriggerMs") + 10);

    // APPLY PRESET, then "Groove" in its submenu (below DEFAULT and the separator).
    pointer.click (project, 600);
    keys ({ "Up", "Up", "Right" }, 400);
    keys ({ "Down", "Return" }, 800);
    app.grabWindow (folder.getChildFile ("preset-applied.png"));
    ASSERT_TRUE (saveAs ("After"));
    const auto after = presetState (presets, "After");
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (differingAttributes (*groove, *after).joinIntoString (", "), "") << "the preset brings back every setting it holds";
    EXPECT_EQ (differingAttributes (*groove, *changed), juce::StringArray ("VOREL_STATE.columns", "VOREL_STATE.retriggerMs"))
        << "and only the settings that had changed moved";
    EXPECT_TRUE (watcher.connectionsOf ("Vorel:out_1").contains ("system:playback_1")) << "the audio device stays";
    // The preset's audio setup carries the naming it was saved with: the default one.
    const auto naming = uiSettings.loadFileAsString().fromFirstOccurrenceOf ("exportNamingTemplate", false, false).upToFirstOccurrenceOf ("/>", false, false);
    EXPECT_TRUE (naming.isEmpty() || naming.contains ("{instrument}_{slot_name}_{velocity:02}_{rr:02}")) << naming;

    // The About panel, its update status (the network is off for tests) and the feedback form.
    pointer.click (layout.emblem.toFloat().getCentre(), 900);
    app.grabWindow (folder.getChildFile ("about-panel.png"));
    pointer.click ({ 60.0f + (580.0f - 256.0f) / 2.0f + 62.0f, 386.0f + 9.0f }, 800);
    const auto form = app.grabWindow (folder.getChildFile ("feedback-form.png"));
    EXPECT_TRUE (form.isValid());
    keys ({ "Escape" }, 500);
    pointer.click ({ 120.0f, 300.0f }, 800);
    app.grabWindow (folder.getChildFile ("about-closed.png"));
    EXPECT_TRUE (app.isRunning());
    EXPECT_GE (app.quitWithoutSaving(), 0);
}
