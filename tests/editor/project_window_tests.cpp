// Projects in the real application, on a JACK server (dummy backend) and a display of the test's own, driven
// by real X input: a recorded session opened through the project menu and the chooser and saved as another
// file, quit through the unsaved-changes question (CANCEL, DON'T SAVE, SAVE), opened again from the command
// line and from the recent list; the reopened session saves to the same bytes. A project saved with JACK routes opens while the server is gone and takes
// its routes back once the server returns.
#include "editor/EditorLayout.h"
#include "editor/EditorStateElement.h"
#include "support/AppUnderTest.h"
#include "support/JackTestRig.h"
#include "support/ProcessorHarness.h"
#include "support/Screenshots.h"
#include "support/ScopedEnv.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include "support/Said.h"

using namespace vorel::test;

namespace
{
const juce::String unsavedMessage ("Save changes before leaving this project?");
const juce::StringArray unsavedButtons { "SAVE", "DON'T SAVE", "CANCEL" };

// Real X input at design coordinates of the 100 % editor.
struct Input
{
    const XvfbDisplay& display;
    juce::Rectangle<int> window;

    void tool (juce::StringArray args) const
    {
        args.insert (0, "xdotool");
        args.insert (0, "DISPLAY=" + display.name());
        args.insert (0, "env");
        runCommand (args);
    }
    void clickScreen (juce::Point<int> p) const
    {
        tool ({ "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.1", "click", "1" });
        juce::Thread::sleep (400);
    }
    void click (float x, float y) const { clickScreen (window.getPosition() + juce::Point<int> (juce::roundToInt (x), juce::roundToInt (y))); }
    void keys (const juce::StringArray& names) const
    {
        juce::StringArray args { "key", "--delay", "80" };
        args.addArray (names);
        tool (args);
        juce::Thread::sleep (300);
    }
    // JUCE's popup menus on the screen ("menu" windows), in the order X stacks them (the topmost first).
    std::vector<juce::Rectangle<int>> menus() const
    {
        std::vector<juce::Rectangle<int>> found;
        for (const auto& line : juce::StringArray::fromLines (runCommand ({ "xwininfo", "-display", display.name(), "-root", "-tree" })))
        {
            if (! line.contains ("\"menu\":"))
                continue;
            auto tokens = juce::StringArray::fromTokens (line.fromLastOccurrenceOf (")", false, false), " ", "");
            tokens.removeEmptyStrings();
            if (tokens.size() < 2)
                continue;
            const int w = tokens[0].upToFirstOccurrenceOf ("x", false, false).getIntValue();
            const int h = tokens[0].fromFirstOccurrenceOf ("x", false, false).upToFirstOccurrenceOf ("+", false, false).getIntValue();
            const auto at = tokens[1].substring (1);
            if (w < 40 || h < 20)
                continue; // a menu window made but not yet given its place and size
            found.push_back ({ at.upToFirstOccurrenceOf ("+", false, false).getIntValue(), at.fromFirstOccurrenceOf ("+", false, false).getIntValue(), w, h });
        }
        return found;
    }
    // The project menu's rows at 100 %: a 2-pixel border, 22-pixel items and 2-pixel separators after RECENT
    // PROJECTS and after SAVE AS...
    static int rowCentre (int item) { return 2 + 22 * item + (item >= 3 ? 2 : 0) + (item >= 5 ? 2 : 0) + 11; }
    // The project button, then item 0 NEW PROJECT, 1 OPEN PROJECT..., 3 SAVE, 4 SAVE AS...; with `recent`, the
    // RECENT PROJECTS row, then that entry of its submenu.
    bool projectMenu (int item, int recent = -1) const
    {
        click (350, 559);
        // A menu is taken once two looks agree on where it is.
        std::vector<juce::Rectangle<int>> shown, last;
        if (! waitUntil ([&] { last = shown; shown = menus(); return ! shown.empty() && shown == last; }, 5000))
            return false;
        const auto menu = shown.front(); // the only one yet
        const auto row = [] (juce::Rectangle<int> m, int top) { return juce::Rectangle<int> (m.getX() + 2, m.getY() + top, m.getWidth() - 4, 22); };
        if (recent < 0)
            return pick (row (menu, rowCentre (item) - 11));
        // Hovering opens the submenu beside its row.
        tool ({ "mousemove", juce::String (menu.getX() + 60), juce::String (menu.getY() + rowCentre (2)) });
        juce::Rectangle<int> submenu;
        const bool opened = waitUntil ([&] {
            const auto previous = submenu;
            submenu = {};
            for (const auto& r : menus())
                if (r != menu)
                    submenu = r;
            return ! submenu.isEmpty() && submenu == previous;
        }, 5000);
        if (! opened)
            return false;
        // Along the highlighted row into the submenu, then to the entry.
        const int rowY = menu.getY() + rowCentre (2);
        tool ({ "mousemove", juce::String (submenu.getX() + 40), juce::String (juce::jlimit (submenu.getY() + 4, submenu.getBottom() - 4, rowY)) });
        return pick (row (submenu, 2 + 22 * recent), screenshotFolder().getChildFile ("project-recent-menu.png"));
    }
    // The whole screen as it is now.
    juce::Image screen (const juce::File& file) const
    {
        display.screenshot (file);
        return juce::ImageFileFormat::loadFrom (file);
    }
    // Points at a menu row and clicks once the menu shows it highlighted: a click before the menu has seen
    // the pointer there would choose the row highlighted before.
    bool pick (juce::Rectangle<int> row, const juce::File& shot = screenshotFolder().getChildFile ("project-menu.png")) const
    {
        // Lit against the row as it rests before the pointer comes: a menu window can be found before its
        // rows are drawn, and their drawing is no highlight.
        AreaWatch watch ([&] { return screen (shot); }, row);
        const bool lit = watch.litBy ([&] { tool ({ "mousemove", juce::String (row.getX() + 40), juce::String (row.getCentreY()) }); },
                                      row.getWidth() * 2, 5000, 5000);
        if (lit)
            tool ({ "click", "1" });
        juce::Thread::sleep (400);
        return lit;
    }
    // The file chooser titled so: the file name field gets the full path, and Return twice chooses it.
    bool choose (const juce::String& title, const juce::File& file) const
    {
        juce::String id;
        juce::Rectangle<int> chooser;
        if (! waitUntil ([&] { return ! (chooser = display.findWindow (title, 200, id)).isEmpty(); }, 8000))
            return false;
        juce::Thread::sleep (300);
        clickScreen ({ chooser.getCentreX(), chooser.getBottom() - 65 });
        tool ({ "key", "ctrl+a" });
        tool ({ "type", "--delay", "10", file.getFullPathName() });
        keys ({ "Return" });
        keys ({ "Return" });
        return true;
    }
    // The cell panel's WAVEFORM or DYNAMICS tab. A recorded session opens paused in its review, whose rows
    // are lower: the compact panel, and its tabs, start higher.
    void tab (bool dynamics) const
    {
        vorel::ui::LayoutState state;
        state.reviewActive = true;
        const auto panel = vorel::ui::EditorLayout::compute (state).infoPanel;
        click (dynamics ? 115 : 48, panel.getY() + 13);
    }
};

// Asks the application to quit and, once the unsaved-changes question is drawn, presses its button `index`
// (0 SAVE, 1 DON'T SAVE, 2 CANCEL); false when no question came.
bool quitAnswering (AppUnderTest& app, const Input& input, int index, const juce::File& shot)
{
    const auto button = choiceDialogButtonBounds (unsavedMessage, unsavedButtons, index, input.window);
    if (! app.requestQuit()
        || ! waitUntil ([&] { return accentPixels (app.grabWindow (shot), button) > button.getWidth(); }, 10000))
        return false;
    input.clickScreen (input.window.getPosition() + button.getCentre());
    return true;
}

// What a project holds, member by member.
juce::StringArray projectMembers (const juce::File& project)
{
    juce::StringArray names;
    names.addLines (runCommand ({ "unzip", "-Z1", project.getFullPathName() }));
    names.removeEmptyStrings();
    names.sort (false);
    return names;
}

juce::MemoryBlock member (const juce::File& project, const juce::String& name, const juce::File& scratch)
{
    scratch.deleteRecursively();
    scratch.createDirectory();
    runCommand ({ "unzip", "-q", "-o", project.getFullPathName(), name, "-d", scratch.getFullPathName() });
    juce::MemoryBlock data;
    scratch.getChildFile (name).loadFileAsData (data);
    return data;
}

juce::StringArray recentProjects (const AppUnderTest& app)
{
    juce::StringArray paths;
    if (auto xml = juce::parseXML (app.homeFolder().getChildFile (".config/Talver/Vorel/RecentProjects.xml")))
        for (auto* child : xml->getChildIterator())
            paths.add (child->getStringAttribute ("path"));
    return paths;
}

// A recorded session saved as a project: live hits through the processor's own capture (the editor's
// transport and LEARN are not wired to it yet), and the editor element a fresh editor writes.
juce::File recordedProject (const juce::File& file, int hits)
{
    ProcessorHarness harness;
    harness.recordLiveHits (hits);
    juce::String error;
    const auto editor = vorel::ui::writeEditorStateElement ({}, {});
    EXPECT_TRUE (vorel::test::succeeded (harness.processor().getSession().getProjectFiles().writeProject (file, *editor), error)) << error;
    return file;
}
} // namespace

TEST (ProjectWindow, OpenSaveAsQuitThroughTheQuestionReopenToTheSameBytesAndWithoutTheServer)
{
    // This process shows no window: an unset DISPLAY would mean ":0.0", which may be the display below.
    const ScopedEnv noDisplay ("DISPLAY", ":-1");
    XvfbDisplay display (1600, 1100);
    JackServer jack (testRoot());
    ASSERT_TRUE (display.isRunning());
    ASSERT_TRUE (jack.isRunning()) << jack.logFile().loadFileAsString();
    const auto home = freshFolder ("home");
    const auto projects = home.getChildFile ("projects");
    projects.createDirectory();
    const auto kit = projects.getChildFile ("kit.vorel");
    const auto copy = projects.getChildFile ("copy.vorel");
    const auto shots = screenshotFolder();

    // 1. A recorded session opens through OPEN PROJECT... and its chooser; a change (the cell panel's DYNAMICS
    //    tab), and SAVE AS... saves it under the name typed without its extension, every sample as it was
    //    recorded. Another change, then quit: CANCEL keeps the application, DON'T SAVE quits and leaves the
    //    file as it was saved.
    const auto recorded = recordedProject (projects.getChildFile ("recorded.vorel"), 6);
    ASSERT_TRUE (recorded.existsAsFile());
    const auto scratch = home.getChildFile ("unzipped");
    {
        AppUnderTest app (home, display, jack);
        app.setUiSetting ("uiScalePreset", "0");
        ASSERT_TRUE (app.start());
        const auto window = app.waitForWindow();
        ASSERT_EQ (window.getWidth(), 700) << home.getChildFile ("app.log").loadFileAsString();
        const Input input { display, window };
        input.click (160, 559); // the window takes input

        ASSERT_TRUE (input.projectMenu (1)); // OPEN PROJECT...
        ASSERT_TRUE (input.choose ("Open Vorel project", recorded));
        ASSERT_TRUE (waitUntil ([&] { return recentProjects (app) == juce::StringArray (recorded.getFullPathName()); }, 15000))
            << recentProjects (app).joinIntoString (", ");
        juce::Thread::sleep (1000);
        app.grabWindow (shots.getChildFile ("project-1-opened.png"));

        input.tab (true); // DYNAMICS: part of the session's state
        ASSERT_TRUE (input.projectMenu (4)); // SAVE AS...
        ASSERT_TRUE (input.choose ("Save Vorel project", projects.getChildFile ("kit")));
        ASSERT_TRUE (waitUntil ([&] { return recentProjects (app)[0] == kit.getFullPathName(); }, 15000))
            << "not saved: " << recentProjects (app).joinIntoString (", ");
        juce::Thread::sleep (500);
        app.grabWindow (shots.getChildFile ("project-2-saved.png"));
        const auto savedBytes = kit.loadFileAsString().hashCode64();
        const auto recordedMembers = projectMembers (recorded);
        EXPECT_EQ (recordedMembers.size(), projectMembers (kit).size());
        for (const auto& name : recordedMembers)
            EXPECT_TRUE (! name.startsWith ("media/") || member (recorded, name, scratch) == member (kit, name, scratch))
                << name << " changed on the way";

        input.tab (false); // back to WAVEFORM
        const auto question = shots.getChildFile ("project-3-question.png");
        ASSERT_TRUE (quitAnswering (app, input, 2, question)) << "quitting a changed session asks first"; // CANCEL
        const auto cancel = choiceDialogButtonBounds (unsavedMessage, unsavedButtons, 2, window);
        EXPECT_TRUE (waitUntil ([&] { return accentPixels (app.grabWindow (question), cancel) < cancel.getWidth() / 4; }, 5000))
            << "CANCEL did not close the question";
        EXPECT_TRUE (app.isRunning());
        ASSERT_TRUE (quitAnswering (app, input, 1, question)); // DON'T SAVE
        EXPECT_EQ (app.waitForExit(), 0);
        EXPECT_EQ (kit.loadFileAsString().hashCode64(), savedBytes);
    }

    // 2. The project named on the command line opens once the application runs; saved again as a copy, every
    //    member of the file is the same, byte for byte. A change, and the question's SAVE saves it and quits.
    {
        AppUnderTest app (home, display, jack);
        const auto listFile = app.homeFolder().getChildFile (".config/Talver/Vorel/RecentProjects.xml");
        const auto listWritten = listFile.getLastModificationTime();
        juce::Thread::sleep (20);
        app.setArguments ({ kit.getFullPathName() });
        ASSERT_TRUE (app.start());
        const auto window = app.waitForWindow();
        ASSERT_FALSE (window.isEmpty());
        const Input input { display, window };
        // An open puts its file at the front of the recent list, which is written again.
        ASSERT_TRUE (waitUntil ([&] { return listFile.getLastModificationTime() > listWritten; }, 60000)) << "the project did not open";
        juce::Thread::sleep (500);
        app.grabWindow (shots.getChildFile ("project-4-command-line.png"));
        input.click (160, 559);
        ASSERT_TRUE (input.projectMenu (4)); // SAVE AS...
        ASSERT_TRUE (input.choose ("Save Vorel project", copy));
        ASSERT_TRUE (waitUntil ([&] { return recentProjects (app)[0] == copy.getFullPathName(); }, 15000));

        const auto names = projectMembers (kit);
        EXPECT_GT (names.size(), 8) << names.joinIntoString (", ");
        EXPECT_EQ (projectMembers (copy), names);
        for (const auto& name : names)
            EXPECT_TRUE (member (kit, name, scratch) == member (copy, name, scratch)) << name << " differs after a reopen";

        input.tab (false); // WAVEFORM: the reopened session had the DYNAMICS tab
        // SAVE: the project file is saved, then the application quits.
        ASSERT_TRUE (quitAnswering (app, input, 0, shots.getChildFile ("project-4-save-question.png")));
        EXPECT_EQ (app.waitForExit (20000), 0);
        EXPECT_NE (member (copy, "project.xml", scratch), member (kit, "project.xml", scratch)) << "the change went into copy.vorel";
    }

    // 3. From the recent list: an entry opens and goes to the front; quitting the unchanged session asks nothing.
    {
        AppUnderTest app (home, display, jack);
        ASSERT_TRUE (app.start());
        const auto window = app.waitForWindow();
        const Input input { display, window };
        input.click (160, 559);
        ASSERT_TRUE (input.projectMenu (2, 1)); // RECENT PROJECTS, its second entry: kit.vorel
        ASSERT_TRUE (waitUntil ([&] { return recentProjects (app)
                                          == juce::StringArray (kit.getFullPathName(), copy.getFullPathName(), recorded.getFullPathName()); }, 15000))
            << recentProjects (app).joinIntoString (", ");
        juce::Thread::sleep (1000);
        app.grabWindow (shots.getChildFile ("project-5-recent.png"));
        EXPECT_EQ (app.quit(), 0) << "the session opened from the file counts as saved";
    }

    // 4. The project's audio setup names JACK's "system" ports. With the server gone it opens all the same and
    //    the PRESET FALLBACK dialog says what is missing; OK closes it. Once the server is back, the routes
    //    return by themselves and the session is still the saved one.
    ASSERT_TRUE (jack.stop());
    {
        AppUnderTest app (home, display, jack);
        const auto listFile = app.homeFolder().getChildFile (".config/Talver/Vorel/RecentProjects.xml");
        const auto listWritten = listFile.getLastModificationTime();
        juce::Thread::sleep (20);
        app.setArguments ({ copy.getFullPathName() });
        ASSERT_TRUE (app.start());
        const auto window = app.waitForWindow();
        ASSERT_FALSE (window.isEmpty()) << home.getChildFile ("app.log").loadFileAsString();
        const Input input { display, window };
        ASSERT_TRUE (waitUntil ([&] { return listFile.getLastModificationTime() > listWritten; }, 60000)) << "the project did not open";
        EXPECT_EQ (recentProjects (app)[0], copy.getFullPathName());

        const juce::String fallbackText ("Some preset audio routes are unavailable. Missing routes were set to None.");
        const auto ok = choiceDialogButtonBounds (fallbackText, { "SETTINGS", "OK", "" }, 1, window); // OK, left of SETTINGS
        const auto question = shots.getChildFile ("project-6-server-gone.png");
        ASSERT_TRUE (waitUntil ([&] { return accentPixels (app.grabWindow (question), ok) > ok.getWidth(); }, 10000))
            << "no PRESET FALLBACK dialog";
        input.clickScreen (window.getPosition() + ok.getCentre());
        const auto closed = shots.getChildFile ("project-7-fallback-closed.png");
        EXPECT_TRUE (waitUntil ([&] { return accentPixels (app.grabWindow (closed), ok) < ok.getWidth() / 4; }, 5000))
            << "OK did not close the dialog";

        ASSERT_TRUE (jack.restart()) << jack.logFile().loadFileAsString();
        JackTestClient player (jack, "vorelplayer", 1, 2);
        ASSERT_TRUE (player.isOpen());
        EXPECT_TRUE (waitUntil ([&] { return player.connectTo ("Vorel"); }, 15000)) << "the routes did not come back with the server";
        juce::Thread::sleep (500);
        app.grabWindow (shots.getChildFile ("project-8-server-back.png"));
        EXPECT_EQ (app.quit(), 0) << "the server coming back is no change of the user's";
    }
}
