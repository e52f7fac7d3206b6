// Starts the real application as a child process.
#include "support/SpawnedProcess.h"
#include "support/TestEnvironment.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <map>

using vorel::test::runCommand;
using vorel::test::SpawnedProcess;

namespace
{
// The application with its own HOME (and without a display when asked: an empty DISPLAY would mean ":0.0",
// maybe another test's Xvfb).
SpawnedProcess spawn (const std::vector<std::string>& args, const juce::File& home, bool withDisplay)
{
    std::map<std::string, std::string> environment { { "HOME", home.getFullPathName().toStdString() },
                                                     { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() } };
    if (! withDisplay)
        environment["DISPLAY"] = ":-1";
    SpawnedProcess child;
    child.start (args, environment);
    return child;
}

// Exit code, or -1 when it did not end in time (it is killed then), or 128 + signal.
int waitFor (SpawnedProcess& child, int timeoutMs)
{
    const int status = child.waitForExit (timeoutMs);
    if (status < 0)
        child.stop (0);
    return status;
}

std::string app() { return vorel::test::applicationBinary().getFullPathName().toStdString(); }

juce::String run (const juce::StringArray& command) { return runCommand (command); }

// The id of a shown window of that process and name, empty when none came in time. The display is shared
// with other tests: a window they close while xdotool walks the tree ends it with an X error on its output,
// which is not an id.
juce::String windowWithName (const juce::String& name, pid_t pid, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        const auto ids = run ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (pid), "--name", "^" + name + "$" });
        for (const auto& line : juce::StringArray::fromLines (ids))
            if (line.isNotEmpty() && line.containsOnly ("0123456789"))
                return line;
        juce::Thread::sleep (100);
    }
    return {};
}

juce::File toolsFolder() { return juce::File (VOREL_SOURCE_DIR).getChildFile ("tests/tools"); }

juce::String closer() { return toolsFolder().getChildFile ("close_window.py").getFullPathName(); }

// Keeps the window-manager atoms alive on the display while a test runs.
struct AtomHolder
{
    AtomHolder()
    {
        holder.start (juce::StringArray { "python3", closer(), "--intern", "120" });
        // Wait until the atoms exist before the application starts and looks them up.
        for (int i = 0; i < 200; ++i)
        {
            const auto listed = run ({ "xlsatoms", "-name", "WM_DELETE_WINDOW" });
            if (listed.isNotEmpty() && ! listed.contains ("no atom"))
                break;
            juce::Thread::sleep (50);
        }
    }
    ~AtomHolder() { holder.kill(); }
    juce::ChildProcess holder;
};

bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }
} // namespace

TEST (ScanWorkerMode, ExitsWithTheWorkersResultAndTouchesNoSettings)
{
    const auto home = vorel::test::freshFolder ("scanhome");
    const auto request = home.getChildFile (".config/Talver Sound/Vorel/VST3ScanRequest.txt");
    const auto settings = home.getChildFile (".config/Vorel/Vorel.settings");

    struct Case
    {
        const char* what;
        const char* content; // nullptr: no request file
        int exitCode;
    };
    const Case cases[] = {
        { "no request file", nullptr, 3 },
        { "empty request", "\n\n", 3 },
        { "two plug-ins", "/a.vst3\n/b.vst3\n", 3 },
        { "one plug-in", "\n/usr/lib/vst3/None.vst3\n", 0 },
    };
    for (const auto& c : cases)
    {
        request.deleteFile();
        if (c.content != nullptr)
        {
            request.getParentDirectory().createDirectory();
            request.replaceWithText (c.content);
        }
        auto child = spawn ({ app(), "--vorel-vst3-scan-worker" }, home, false);
        ASSERT_GT (child.pid(), 0);
        EXPECT_EQ (waitFor (child, 20000), c.exitCode) << c.what;
        EXPECT_FALSE (settings.exists()) << c.what;
    }
}

TEST (ApplicationLifecycle, StartsWithoutAudioShowsTheAlertAndQuitsCleanly)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    AtomHolder atoms;

    const auto home = vorel::test::freshFolder ("apphome");
    auto child = spawn ({ app() }, home, true);
    ASSERT_GT (child.pid(), 0);

    const auto window = windowWithName ("Vorel", child.pid(), 60000);
    ASSERT_TRUE (window.isNotEmpty()) << "no window titled Vorel";
    EXPECT_TRUE (windowWithName ("Audio interface unavailable", child.pid(), 10000).isNotEmpty());
    juce::Thread::sleep (500);
    run ({ "import", "-window", "root", vorel::test::testRoot().getParentDirectory().getChildFile ("vorel-startup.png").getFullPathName() });

    // The close button with the alert open: the alert closes first, then the app quits.
    run ({ "python3", closer(), window });
    EXPECT_EQ (waitFor (child, 30000), 0);

    const auto settingsFile = home.getChildFile (".config/Vorel/Vorel.settings");
    ASSERT_TRUE (settingsFile.existsAsFile());
    juce::PropertiesFile settings (settingsFile, juce::PropertiesFile::Options());
    EXPECT_TRUE (settings.containsKey ("windowX"));
    EXPECT_FALSE (settings.getBoolValue ("shouldMuteInput", true));
    // A setup that names no device is not kept: the next start tries again and tells the user.
    EXPECT_FALSE (settings.containsKey ("audioSetup"));
    EXPECT_FALSE (settings.containsKey ("filterState"));
}

TEST (ApplicationLifecycle, MissingSavedDeviceKeepsTheSavedDeviceChoice)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    AtomHolder atoms;

    const auto home = vorel::test::freshFolder ("savedhome");
    const auto settingsFile = home.getChildFile (".config/Vorel/Vorel.settings");
    {
        settingsFile.getParentDirectory().createDirectory();
        juce::PropertiesFile settings (settingsFile, juce::PropertiesFile::Options());
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        setup.setAttribute ("audioInputDeviceName", "studio");
        setup.setAttribute ("audioOutputDeviceName", "studio");
        settings.setValue ("audioSetup", &setup);
        settings.setValue ("filterState", "c3RhdGU=");
        ASSERT_TRUE (settings.save());
    }

    auto child = spawn ({ app() }, home, true);
    ASSERT_GT (child.pid(), 0);
    const auto window = windowWithName ("Vorel", child.pid(), 60000);
    ASSERT_TRUE (window.isNotEmpty());
    juce::Thread::sleep (1000);
    run ({ "python3", closer(), window });
    EXPECT_EQ (waitFor (child, 30000), 0);

    juce::PropertiesFile settings (settingsFile, juce::PropertiesFile::Options());
    EXPECT_FALSE (settings.containsKey ("filterState"));
    auto saved = settings.getXmlValue ("audioSetup");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "studio");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "studio");
}
