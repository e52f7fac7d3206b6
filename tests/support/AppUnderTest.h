#pragma once

#include "support/JackTestRig.h"
#include "support/SpawnedProcess.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace vorel::test
{
// The real application started as a user would: its own HOME, a saved audio setup that opens JACK, and a
// display of the test's own.
class AppUnderTest
{
public:
    // A fresh HOME whose application settings open the JACK server's "system" device.
    AppUnderTest (const juce::File& home, const XvfbDisplay& display, const JackServer& server);
    ~AppUnderTest();

    // Stores an interface-settings value before the start ("uiScalePreset" and the like).
    void setUiSetting (const juce::String& key, const juce::String& value);
    // An environment variable of the application, set before the start.
    void setEnvironment (const juce::String& name, const juce::String& value) { extraEnvironment[name.toStdString()] = value.toStdString(); }
    // Command-line arguments of the application (a project to open), set before the start.
    void setArguments (const juce::StringArray& args) { arguments = args; }
    bool start();
    int stop() { return process.stop (8000); }
    // Closes the window as the user's close button does and waits for the exit; -1 when it did not end (the
    // window is kept as quit-timeout-PID.png among the screenshots then).
    int quit (int timeoutMs = 30000);
    // Only asks the window to close (the application may ask first); false when there was no window.
    bool requestQuit();
    int waitForExit (int timeoutMs = 15000) { return process.waitForExit (timeoutMs); }
    // Closes the window and, when the application asks whether to save the session, answers DON'T SAVE once
    // the question is drawn; the exit code, -1 when it did not end in time.
    int quitWithoutSaving (int timeoutMs = 30000);
    bool isRunning() { return process.isRunning(); }
    pid_t pid() const noexcept { return process.pid(); }

    // The window's screen rectangle, once it is shown.
    juce::Rectangle<int> waitForWindow (int timeoutMs = 15000);
    // A screenshot of the window alone; an invalid image when the grab failed.
    juce::Image grabWindow (const juce::File& saveAs);

    const juce::File& homeFolder() const noexcept { return home; }

private:
    juce::File home;
    const XvfbDisplay& display;
    const JackServer& jack;
    SpawnedProcess process;
    juce::Rectangle<int> window;
    std::map<std::string, std::string> extraEnvironment;
    juce::StringArray arguments;
};

// The DEVICESETUP that opens JACK's "system" ports at 48 kHz and 512 samples.
juce::String jackDeviceSetupXml();

// Where window tests keep their screenshots for looking at (VOREL_SCREENSHOT_DIR moves them).
juce::File screenshotFolder();
// Polls the condition every 50 ms until it holds or the time runs out; returns the condition.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);
// Pixels of the interface accent (gold) in a rectangle of a window's image: the outline and caption of a
// dialog's button.
int accentPixels (const juce::Image& window, juce::Rectangle<int> area);
// Pixels of a rectangle that differ between two grabs; 0 when either is missing.
int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);
// Where the editor's choice dialog of this message and these buttons (first, second, third; the first is
// the rightmost) puts button `index`, in an editor of the given size: the centre in editor pixels.
juce::Point<int> choiceDialogButtonCentre (const juce::String& message, const juce::StringArray& labels, int index,
                                           juce::Rectangle<int> editorSize);
// The same button's rectangle in editor pixels.
juce::Rectangle<int> choiceDialogButtonBounds (const juce::String& message, const juce::StringArray& labels, int index,
                                               juce::Rectangle<int> editorSize);
} // namespace vorel::test
