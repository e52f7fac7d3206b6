/*
 * Runs the real application against a test's JACK server and display, and drives it from outside
 * through its window. Settings go to disk under a private HOME, start builds the environment and
 * spawns the process, and the later methods find the window by name, grab it, ask it to close and
 * take the exit code from process. Free functions count pixels in grabs and lay out a dialog off
 * screen to learn where its buttons lie. Settings, environment and arguments must be in place
 * before start.
 */
#include "support/AppUnderTest.h"

#include "support/Screenshots.h"
#include "support/TestEnvironment.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorResources.h"

#include <juce_data_structures/juce_data_structures.h>

namespace vorel::test
{
juce::String jackDeviceSetupXml()
{
    return R"(<DEVICESETUP deviceType="JACK" audioInputDeviceName="system" audioOutputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>)";
}

juce::File screenshotFolder()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("VOREL_SCREENSHOT_DIR", {});
    auto folder = env.isNotEmpty() ? juce::File (env) : testRoot().getChildFile ("screenshots");
    folder.createDirectory();
    return folder;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tested before the clock, so it runs at least once, even with a timeout of
    // 0, and once more after the last sleep.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (50);
    }
    return true;
}

namespace
{
void setProperty (const juce::File& file, const juce::String& key, const juce::String& value)
{
    juce::PropertiesFile::Options o;
    o.applicationName = file.getFileNameWithoutExtension();
    o.filenameSuffix = file.getFileExtension();
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile props (file, o);
    // Text that parses as XML, such as the audio setup, is stored through the element overload,
    // anything else as the plain string. Keys already in the file are kept, since PropertiesFile
    // loads it first.
    if (auto xml = juce::parseXML (value))
        props.setValue (key, xml.get());
    else
        props.setValue (key, value);
    props.saveIfNeeded();
}
} // namespace

// The display and the JACK server are held by reference, so both must outlive this object. The
// settings path lies under the folder that start passes as XDG_CONFIG_HOME.
AppUnderTest::AppUnderTest (const juce::File& h, const XvfbDisplay& d, const JackServer& server) : home (h), display (d), jack (server)
{
    home.createDirectory();
    setProperty (home.getChildFile (".config/Vorel/Vorel.settings"), "audioSetup", jackDeviceSetupXml());
}

AppUnderTest::~AppUnderTest() { stop(); }

void AppUnderTest::setUiSetting (const juce::String& key, const juce::String& value)
{
    setProperty (home.getChildFile (".config/Talver Sound/Vorel/Vorel UI.settings"), key, value);
}

bool AppUnderTest::start()
{
    auto environment = jack.clientEnvironment();
    environment["HOME"] = home.getFullPathName().toStdString();
    environment["XDG_CONFIG_HOME"] = home.getChildFile (".config").getFullPathName().toStdString();
    environment["TMPDIR"] = home.getFullPathName().toStdString();
    environment["DISPLAY"] = display.name().toStdString();
    environment["VOREL_SUPPORT_TEST_DIRECTORY"] = home.getChildFile ("support").getFullPathName().toStdString();
    // Applied last, so a test's own variables override those set above, HOME and DISPLAY included.
    for (const auto& [name, value] : extraEnvironment)
        environment[name] = value;
    window = {};
    std::vector<std::string> command { applicationBinary().getFullPathName().toStdString() };
    for (const auto& argument : arguments)
        command.push_back (argument.toStdString());
    return process.start (command, environment, home.getChildFile ("app.log"));
}

juce::Rectangle<int> AppUnderTest::waitForWindow (int timeoutMs)
{
    // A window can be seen before it has reached its place and size: take it once two looks agree.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    window = display.findWindow ("Vorel", timeoutMs);
    // Say the window is first seen at 400 by 300, 100 ms later at 1280 by 800 and then again at
    // that size: the third look ends the loop. A window that vanishes gives an empty rectangle;
    // when time runs out, the last look is returned, settled or not.
    while (! window.isEmpty() && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (100);
        const auto again = display.findWindow ("Vorel", 2000);
        if (again == window)
            break;
        window = again;
    }
    return window;
}

int AppUnderTest::quit (int timeoutMs)
{
    if (! requestQuit())
        return -1;
    const int code = process.waitForExit (timeoutMs);
    if (code == -1)
        grabWindow (screenshotFolder().getChildFile ("quit-timeout-" + juce::String (process.pid()) + ".png"));
    return code;
}

bool AppUnderTest::requestQuit()
{
    juce::String id;
    return ! display.findWindow ("Vorel", 2000, id).isEmpty() && display.requestClose (id);
}

int AppUnderTest::quitWithoutSaving (int timeoutMs)
{
    const auto where = display.findWindow ("Vorel", 2000);
    const auto button = choiceDialogButtonBounds ("Save changes before leaving this project?", { "SAVE", "DON'T SAVE", "CANCEL" }, 1, where);
    const auto shot = screenshotFolder().getChildFile ("quit-question-" + juce::String (process.pid()) + ".png");
    // The button's place looks alike in two grabs while no more than a fifth of its pixels differ.
    const auto grab = [&] { return grabWindow (shot); };
    const auto alike = AreaWatch::samePixels (button.getWidth() * button.getHeight() / 5);
    // The editor as it rests there now (what the last input changed is drawn).
    AreaWatch editor (grab, button, alike);
    editor.untilResting (5000);
    // Taken before the close request: a baseline grabbed later could already hold the question,
    // and the button would then not differ from it.
    const auto before = editor.latest();
    if (! requestQuit())
        return -1;
    // Either the application ends, or the question comes up over the editor: DON'T SAVE is clicked once its
    // button is drawn there (it differs from the resting editor and stays the same over two looks).
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    AreaWatch question (grab, button, alike);
    while (juce::Time::getMillisecondCounter() < end)
    {
        const int code = process.waitForExit (100);
        if (code != -1 || ! process.isRunning())
            return code;
        if (question.look() && ! question.alike (question.latest(), before))
        {
            // The button's rectangle is relative to the window, while the mouse needs screen
            // coordinates: a window at (100, 50) with the button's centre at (660, 415) is clicked
            // at (760, 465).
            const auto centre = where.getPosition() + button.getCentre();
            runCommand ({ "env", "DISPLAY=" + display.name(), "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y),
                          "sleep", "0.1", "click", "1" });
            // If the click did not end the application, the loop goes on and may click again until
            // the time is up.
            const int ended = process.waitForExit (3000);
            if (ended != -1 || ! process.isRunning())
                return ended;
        }
    }
    return -1;
}

juce::Rectangle<int> choiceDialogButtonBounds (const juce::String& message, const juce::StringArray& labels, int index,
                                               juce::Rectangle<int> editorSize)
{
    ui::installDefaultTypeface();
    // StringArray gives an empty string past its end, so two labels are enough: the dialog then
    // gets a null third callback.
    ui::ChoiceDialogComponent dialog ("", message, labels[0], labels[1], {}, {}, labels[2], labels[2].isNotEmpty() ? std::function<void()> ([] {}) : nullptr);
    // Laid out at the window's size but from (0, 0), which makes the result relative to the
    // window.
    dialog.setBounds (editorSize.withZeroOrigin());
    return dialog.getButton (index).getBounds();
}

int accentPixels (const juce::Image& window, juce::Rectangle<int> area)
{
    if (! window.isValid())
        return 0;
    int count = 0;
    const juce::Image::BitmapData data (window, juce::Image::BitmapData::readOnly);
    for (int y = juce::jmax (0, area.getY()); y < area.getBottom() && y < window.getHeight(); ++y)
        for (int x = juce::jmax (0, area.getX()); x < area.getRight() && x < window.getWidth(); ++x)
        {
            const auto c = data.getPixelColour (x, y);
            // Gold such as (212, 175, 55) passes all four tests. White fails on blue, and a warm
            // grey like (160, 145, 140) fails the last one, as 160 is not above 180.
            if (c.getRed() > 150 && c.getGreen() > 120 && c.getBlue() < 150 && c.getRed() > c.getBlue() + 40)
                ++count;
        }
    return count;
}

int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (! a.isValid() || ! b.isValid())
        return 0;
    // Limits the loop to pixels both grabs have. An area outside either one gives 0, just as equal
    // grabs do; a difference of one step in one channel counts as a changed pixel.
    area = area.getIntersection (a.getBounds()).getIntersection (b.getBounds());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

juce::Point<int> choiceDialogButtonCentre (const juce::String& message, const juce::StringArray& labels, int index,
                                           juce::Rectangle<int> editorSize)
{
    return choiceDialogButtonBounds (message, labels, index, editorSize).getCentre();
}

juce::Image AppUnderTest::grabWindow (const juce::File& saveAs)
{
    // Where the window is now: it may have moved since it was first seen.
    window = display.findWindow ("Vorel", 5000);
    const auto root = saveAs.getSiblingFile (saveAs.getFileNameWithoutExtension() + "-root.png");
    if (window.isEmpty() || ! display.screenshot (root))
        return {};
    auto image = juce::ImageFileFormat::loadFrom (root);
    root.deleteFile();
    if (! image.isValid())
        return {};
    auto clipped = image.getClippedImage (window).createCopy();
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    saveAs.deleteFile();
    juce::FileOutputStream out (saveAs);
    juce::PNGImageFormat().writeImageToStream (clipped, out);
    return clipped;
}
} // namespace vorel::test
