/*
 * Implements the editor's services on top of JUCE and keeps the one table of pointers through
 * which they are reached. current() creates the table with the system objects on first use;
 * ScopedEditorServices overwrites entries in it and puts the earlier table back when destroyed.
 * The table holds bare pointers and has no lock, so a replacement must outlive its scope.
 */
#include "editor/EditorServices.h"

#include <memory>
#include <vector>

namespace vorel::ui
{
namespace
{
class SystemClock : public Clock
{
public:
    double nowMs() const override { return juce::Time::getMillisecondCounterHiRes(); }
};

class SystemInput : public InputState
{
public:
    bool isKeyDown (int keyCode) const override { return juce::KeyPress::isKeyCurrentlyDown (keyCode); }
    // Asks the system for the present button state, not the one from the last event handled.
    bool isLeftMouseButtonDown() const override { return juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown(); }
};

// Each chooser lives until its answer has been delivered.
class SystemFileChoosers : public FileChoosers
{
public:
    void choose (const Request& request, Result done) override
    {
        auto chooser = std::make_shared<juce::FileChooser> (request.title, request.initial, request.patterns);
        // Keeps the chooser alive while its window is open, since launchAsync returns at once.
        open.push_back (chooser);
        // The callback belongs to the chooser, so a shared pointer captured here would keep the
        // chooser alive through itself.
        chooser->launchAsync (request.flags, [this, weak = std::weak_ptr<juce::FileChooser> (chooser), done] (const juce::FileChooser& fc) {
            const auto results = fc.getResults();
            // The chooser is let go after its own callback has returned.
            juce::MessageManager::callAsync ([this, weak] {
                if (auto c = weak.lock())
                    open.erase (std::remove (open.begin(), open.end(), c), open.end());
            });
            // Runs before the queued removal, so the chooser still exists while the answer is
            // handled.
            if (done)
                done (results);
        });
    }

private:
    std::vector<std::shared_ptr<juce::FileChooser>> open;
};

class SystemBrowser : public BrowserLauncher
{
public:
    bool openUrl (const juce::URL& url) override { return url.launchInDefaultBrowser(); }
};

class SystemJobSteps : public JobSteps
{
public:
    void reached (const juce::String&) override {}
};

EditorServices& current()
{
    static SystemClock clock;
    static SystemInput input;
    static SystemFileChoosers files;
    static SystemBrowser browser;
    static SystemJobSteps jobSteps;
    static EditorServices services { &clock, &input, &files, &browser, &jobSteps };
    return services;
}
} // namespace

const EditorServices& editorServices() { return current(); }

// The whole table is saved before anything changes. Null entries keep the service in use, so an
// inner scope can replace just the clock and retain an outer scope's input.
ScopedEditorServices::ScopedEditorServices (EditorServices replacement) : previous (current())
{
    auto& s = current();
    if (replacement.clock != nullptr)
        s.clock = replacement.clock;
    if (replacement.input != nullptr)
        s.input = replacement.input;
    if (replacement.files != nullptr)
        s.files = replacement.files;
    if (replacement.browser != nullptr)
        s.browser = replacement.browser;
    if (replacement.jobSteps != nullptr)
        s.jobSteps = replacement.jobSteps;
}

// Restores all entries at once, so nested scopes must end innermost first.
ScopedEditorServices::~ScopedEditorServices() { current() = previous; }
} // namespace vorel::ui
