#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the editor asks of the system that tests answer instead: the clock, the keyboard and mouse-button
// state, file choosers, the web browser and the steps of a background job. The editor reads editorServices() each time it needs one.
namespace vorel::ui
{
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds of a high-resolution counter.
    virtual double nowMs() const = 0;
};

class InputState
{
public:
    virtual ~InputState() = default;
    virtual bool isKeyDown (int keyCode) const = 0;
    virtual bool isLeftMouseButtonDown() const = 0;
};

class FileChoosers
{
public:
    struct Request
    {
        juce::String title;
        juce::File initial;
        juce::String patterns;  // "*.wav;*.aif"
        int flags = 0;          // juce::FileBrowserComponent flags
    };
    using Result = std::function<void (const juce::Array<juce::File>&)>;

    virtual ~FileChoosers() = default;
    // Shows a chooser and later calls back on the message thread with the chosen files (none when cancelled).
    virtual void choose (const Request& request, Result done) = 0;
};

class BrowserLauncher
{
public:
    virtual ~BrowserLauncher() = default;
    virtual bool openUrl (const juce::URL& url) = 0;
};

// Told each step a background operation reports, on the job's own thread, before the overlay shows it:
// a test holds the job at a step it can see. The system's does nothing.
class JobSteps
{
public:
    virtual ~JobSteps() = default;
    virtual void reached (const juce::String& text) = 0;
};

struct EditorServices
{
    Clock* clock = nullptr;
    InputState* input = nullptr;
    FileChoosers* files = nullptr;
    BrowserLauncher* browser = nullptr;
    JobSteps* jobSteps = nullptr;
};

// The services now in use: the system's unless a test replaced some.
const EditorServices& editorServices();

// Replaces the non-null services for the lifetime of the object.
class ScopedEditorServices
{
public:
    explicit ScopedEditorServices (EditorServices replacement);
    ~ScopedEditorServices();
    ScopedEditorServices (const ScopedEditorServices&) = delete;
    ScopedEditorServices& operator= (const ScopedEditorServices&) = delete;

private:
    EditorServices previous;
};

// Shorthands.
inline double nowMs() { return editorServices().clock->nowMs(); }
} // namespace vorel::ui
