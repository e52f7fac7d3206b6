#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vorel::test
{
// A child process the test started itself, stopped by its own PID (never by name).
class SpawnedProcess
{
public:
    SpawnedProcess() = default;
    ~SpawnedProcess();
    SpawnedProcess (SpawnedProcess&& other) noexcept;
    SpawnedProcess& operator= (SpawnedProcess&& other) noexcept;
    SpawnedProcess (const SpawnedProcess&) = delete;
    SpawnedProcess& operator= (const SpawnedProcess&) = delete;

    // Starts argv[0] (a full path, or a name looked up on PATH) with the test's environment changed by
    // `environment` (an empty value removes the variable). Output goes to `log` (or /dev/null); a given
    // descriptor becomes the child's descriptor 3.
    bool start (const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
                const juce::File& log = {}, int descriptorAs3 = -1);
    bool isRunning();
    pid_t pid() const noexcept { return childPid; }
    // SIGTERM, then SIGKILL after the grace time; returns the exit status (128 + signal), -1 when none ran.
    int stop (int graceMs = 3000);
    // Waits for the child to end by itself; -1 when it did not in time (it keeps running).
    int waitForExit (int timeoutMs);

private:
    pid_t childPid = -1;
    int exitStatus = -1;
};

// Runs a command to its end (waiting at most timeoutMs) and returns its output, trimmed: standard output and,
// unless left out, standard error. Empty when it cannot start.
juce::String runCommand (const juce::StringArray& command, int timeoutMs = 10000, bool withStdErr = true);

// An X server of the test's own (Xvfb on a display it picks), for tests that need a big screen or send input.
class XvfbDisplay
{
public:
    explicit XvfbDisplay (int width = 1920, int height = 1300);
    ~XvfbDisplay();
    bool isRunning() const noexcept { return display.isNotEmpty(); }
    // ":N"
    const juce::String& name() const noexcept { return display; }
    // Saves the root window as a PNG; false when the grab failed.
    bool screenshot (const juce::File& png) const;
    // The geometry of the largest shown top-level window called `title` whose sides are at least
    // `minimumSide` pixels, empty when none.
    juce::Rectangle<int> findWindow (const juce::String& title, int timeoutMs) const;
    juce::Rectangle<int> findWindow (const juce::String& title, int timeoutMs, juce::String& windowId, int minimumSide = 201) const;
    // Asks a window to close as a window manager does (WM_DELETE_WINDOW).
    bool requestClose (const juce::String& windowId) const;
    static juce::String closeWindowTool();

private:
    SpawnedProcess server;
    juce::String display;
};
} // namespace vorel::test
