/*
 * Runs Vorel as a desktop application: it builds the plugin holder, opens the audio device, shows
 * the editor in a window and takes everything down again on quit. createPluginHolder opens the
 * device through openAudioDevice and notes a failed start in the startup members, which shutdown
 * reads to decide which audio setup stays in the settings. The holder belongs to the window, or to
 * the application itself when there is no display. Holder, window and saver share one settings
 * object, written to disk by a timer and once more at the end. With the scan worker flag, the
 * process only runs the scan and quits.
 */
#include "app/AudioDevicePolicy.h"
#include "app/StandaloneHolderAccess.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "hosting/VirtualInstrumentHost.h"
#include "platform/Paths.h"
#include "processor/VorelAudioProcessor.h"
#include "project/ProjectLeftovers.h"
#include "settings/UiSettings.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace vorel::app
{
namespace
{
// Not owned. The window's destructor clears it before freeing the holder, so a later lookup gives
// null instead of a dead pointer.
juce::StandalonePluginHolder* registeredHolder = nullptr;
}

void registerStandaloneHolder (juce::StandalonePluginHolder* holder) { registeredHolder = holder; }
juce::StandalonePluginHolder* standaloneHolder() { return registeredHolder; }

// Does nothing while no holder is registered, so a call has an effect only after
// createPluginHolder has got that far.
void unmuteStandaloneInput()
{
    if (registeredHolder != nullptr)
        registeredHolder->getMuteInputValue().setValue (false);
}
} // namespace vorel::app

namespace
{
constexpr const char* scanWorkerFlag = "--vorel-vst3-scan-worker";

// The main window: shows the processor's editor and owns the standalone holder.
class NativeStandaloneWindow : public juce::DocumentWindow
{
public:
    NativeStandaloneWindow (const juce::String& title, juce::Colour background,
                            std::unique_ptr<juce::StandalonePluginHolder> holderToOwn)
        : juce::DocumentWindow (title, background, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
          holder (std::move (holderToOwn))
    {
        setWantsKeyboardFocus (true);
        setUsingNativeTitleBar (true);

        if (auto* processor = holder->processor.get())
        {
            if (auto* editor = processor->hasEditor() ? processor->createEditorIfNeeded() : nullptr)
            {
                // The window does not own the editor, so the destructor has to delete it. The true
                // makes the window take the editor's size.
                setContentNonOwned (editor, true);
                setResizable (editor->isResizable(), false);
            }
        }
        if (auto* content = getContentComponent(); content != nullptr && content->getWidth() > 0 && content->getHeight() > 0)
        {
            const auto border = getContentComponentBorder();
            setSize (content->getWidth() + border.getLeftAndRight(), content->getHeight() + border.getTopAndBottom());
        }
        // Needs the final size set above, because both the clamping and the centring work from the
        // window's width and height.
        placeWindow();
        hideOptionsButton();

        // The window is not visible yet, and a component that is not showing cannot take focus.
        // The posted call runs after initialise has shown it, and the safe pointer covers a window
        // deleted before then.
        juce::Component::SafePointer<NativeStandaloneWindow> safe (this);
        juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->focusEditor(); });
    }

    // The order matters: the position is stored while the settings are reachable, playback stops,
    // the editor goes, and only then the holder with the processor that the editor refers to.
    ~NativeStandaloneWindow() override
    {
        if (auto* props = holder->settings.get())
        {
            props->setValue ("windowX", getX());
            props->setValue ("windowY", getY());
        }
        holder->stopPlaying();
        if (auto* content = getContentComponent())
        {
            clearContentComponent();
            // The processor must forget its active editor before the delete, or getActiveEditor
            // would return a dangling pointer.
            if (auto* processor = holder->processor.get())
                processor->editorBeingDeleted (dynamic_cast<juce::AudioProcessorEditor*> (content));
            delete content;
        }
        vorel::app::registerStandaloneHolder (nullptr);
        holder = nullptr;
    }

    juce::StandalonePluginHolder* getPluginHolder() const noexcept { return holder.get(); }

    // Passes keys that reach the window on to the editor, so its shortcuts work even when the
    // focus is on the window itself.
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (auto* editor = activeEditor())
            return editor->keyPressed (key);
        return false;
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        hideOptionsButton();
    }

    void activeWindowStatusChanged() override
    {
        juce::DocumentWindow::activeWindowStatusChanged();
        if (! isActiveWindow())
            return;
        // Focus is moved from a posted call, and the window may have been deactivated or deleted
        // by then, so both are checked again.
        juce::Component::SafePointer<NativeStandaloneWindow> safe (this);
        juce::MessageManager::callAsync ([safe] {
            if (safe != nullptr && safe->isActiveWindow())
                safe->focusEditor();
        });
    }

    void closeButtonPressed() override
    {
        // Goes through the application's quit request, so closing the window asks about unsaved
        // changes like any other quit.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    }

    void focusEditor()
    {
        auto* editor = holder->processor != nullptr ? holder->processor->getActiveEditor() : nullptr;
        if (editor == nullptr)
            return;
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // Focus that is already inside the editor, for example in a text field, stays where it is;
        // grabbing it would interrupt typing.
        if (focused != editor && (focused == nullptr || ! editor->isParentOf (focused)))
            editor->grabKeyboardFocus();
    }

    // Our window has no options menu; hide any button labelled "Options".
    void hideOptionsButton()
    {
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                if (button->getButtonText() == "Options")
                    button->setVisible (false);
    }

private:
    VorelAudioProcessorEditor* activeEditor() const
    {
        if (holder->processor == nullptr)
            return nullptr;
        return dynamic_cast<VorelAudioProcessorEditor*> (holder->processor->getActiveEditor());
    }

    void placeWindow()
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const int width = getWidth(), height = getHeight();
        if (auto* props = holder->settings.get())
        {
            // Marks an absent setting, so a stored coordinate equal to it also counts as absent
            // and the window is centred.
            constexpr int none = -100;
            const int x = props->getIntValue ("windowX", none), y = props->getIntValue ("windowY", none);
            if (x != none && y != none)
            {
                // JUCE returns the nearest display when the rectangle lies outside them all, so a
                // position from an unplugged monitor still leads to a visible place.
                if (auto* display = displays.getDisplayForRect ({ x, y, width, height }))
                {
                    const auto area = display->userArea;
                    // Keeps the window inside the display's usable area. With an area from 0 to
                    // 1920 and a width of 1000, a stored x of 1500 becomes 920. The inner jmax
                    // stops the upper limit from falling below the lower one when the window is
                    // larger than the area; it then sits at the left or top edge.
                    setBounds (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - width), x),
                               juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - height), y), width, height);
                    return;
                }
            }
        }
        if (auto* primary = displays.getPrimaryDisplay())
            setBounds (primary->userArea.getCentreX() - width / 2, primary->userArea.getCentreY() - height / 2, width, height);
    }

    std::unique_ptr<juce::StandalonePluginHolder> holder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NativeStandaloneWindow)
};

// Saves the application settings a few seconds after they change. JUCE's own timed save deletes the old
// file before moving the new one in; this replaces it atomically instead.
class SettingsSaver : private juce::Timer
{
public:
    explicit SettingsSaver (juce::ApplicationProperties& p) : properties (p) {}
    // The timer repeats every 3 seconds until saveNow stops it.
    void start() { startTimer (3000); }
    // For the end of a run: the timer is not started again, so later changes reach the disk only
    // through another call.
    void saveNow()
    {
        stopTimer();
        saveIfChanged();
    }

private:
    void timerCallback() override
    {
        saveIfChanged();
        reportTimedSaveForTests();
    }
    // For tests of the real application: with VOREL_TEST_SETTINGS_REPORT naming a file, each timed save
    // (also one that found nothing to write) adds a line to it, so that a test can wait for one.
    static void reportTimedSaveForTests()
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("VOREL_TEST_SETTINGS_REPORT", {});
        // An unset variable or a relative path writes nothing.
        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
            juce::File (path).appendText ("saved\n", false, false);
    }
    void saveIfChanged()
    {
        // Unchanged settings are skipped, so the repeating timer does not rewrite the file each
        // time.
        if (auto* settings = properties.getUserSettings(); settings != nullptr && settings->needsToBeSaved())
            vorel::settings::savePropertiesFile (*settings);
    }

    juce::ApplicationProperties& properties;
};

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        appProperties.setStorageParameters (
            vorel::platform::propertiesOptionsFor (vorel::platform::applicationSettingsFile(), -1));
    }

    // After shutdown both pointers are already null. Otherwise the window has to go before the
    // save, because its destructor stores the window position in the settings.
    ~StandaloneApp() override
    {
        pluginHolder = nullptr;
        mainWindow = nullptr;
        if (! scanWorkerMode)
            settingsSaver.saveNow();
    }

    const juce::String getApplicationName() override { return "Vorel"; }
    const juce::String getApplicationVersion() override { return "0.3.6"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        if (commandLine.contains (scanWorkerFlag))
        {
            scanWorkerMode = true;
            // Posted so that the scan starts once the message loop is running. Its result becomes
            // the exit code of the process.
            juce::MessageManager::callAsync ([this] {
                setApplicationReturnValue (vorel::VirtualInstrumentHost::runIsolatedScanWorker());
                quit();
            });
            // Leaves before the saver, the window and the audio device are set up, so a worker
            // never touches the settings file; shutdown and the destructor check the same flag.
            return;
        }
        settingsSaver.start();
        // What killed saves and opens of earlier runs left in the temporary folder; running Vorels keep theirs.
        vorel::project::removeProjectLeftovers();

        if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        {
            mainWindow = createWindow();
            if (mainWindow != nullptr)
                mainWindow->setVisible (true);
            // Posted, because opening a project needs the editor, which getEditor finds through
            // mainWindow. Without a display there is no editor and the command line is not used.
            if (commandLine.trim().isNotEmpty())
                juce::MessageManager::callAsync ([this, commandLine] { openProjectFromCommandLine (commandLine); });
        }
        else
        {
            pluginHolder = createPluginHolder();
        }
    }

    void shutdown() override
    {
        if (scanWorkerMode)
            return;

        // The instrument is shut down first, while its session, processor and window still exist.
        if (auto* processor = getProcessor())
            processor->getSession().getInstrumentControl().shutdownVirtualInstrument();

        // The device was left as the failed start found it: keep the user's saved choice.
        auto* holder = mainWindow != nullptr ? mainWindow->getPluginHolder() : pluginHolder.get();
        bool unchangedSinceFailure = false;
        // Has to be read before the holder goes, since the state comes from its device manager. If
        // the user has picked another device since the failure, the texts differ and the new
        // choice stands.
        if (holder != nullptr && startupFailed)
            if (auto explicitSettings = holder->deviceManager.createStateXml())
                unchangedSinceFailure = explicitSettings->toString() == startupFailedStateText;

        // The holder saves its own device state as audioSetup when it is destroyed, so the kept
        // choice is written after this; written earlier, it would be overwritten.
        pluginHolder = nullptr;
        mainWindow = nullptr;

        auto* settings = appProperties.getUserSettings();
        if (unchangedSinceFailure && startupAudioSetupText.isNotEmpty())
            settings->setValue ("audioSetup", startupAudioSetupText);
        else if (unchangedSinceFailure && removeBlankSetupAtShutdown)
            settings->removeValue ("audioSetup");
        // Last, so that the window position and the final audioSetup are both in the file.
        settingsSaver.saveNow();
    }

    void anotherInstanceStarted (const juce::String& commandLine) override { openProjectFromCommandLine (commandLine); }

    void systemRequestedQuit() override
    {
        // Open dialogs are cancelled first and the quit is tried again 100 ms later, when they
        // have had time to close. The application is looked up again then, because it may be gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        if (! quitConfirmed)
            if (auto* editor = getEditor(); editor != nullptr && editor->hasUnsavedChanges())
            {
                confirmQuitThroughProject();
                return;
            }
        quit();
    }

private:
    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        auto* settings = appProperties.getUserSettings();
        // JUCE's holder restores the processor's state from this key while it is constructed. It
        // is removed before the settings are copied, so the copy lacks it too.
        settings->removeValue ("filterState");
        auto saved = settings->getXmlValue ("audioSetup");

        // Names no device, so that the holder does not open the saved one in its constructor;
        // openAudioDevice does that below, with its own checks and error text.
        juce::XmlElement blank ("DEVICESETUP");
        blank.setAttribute ("audioInputDeviceName", juce::String());
        blank.setAttribute ("audioOutputDeviceName", juce::String());

        auto* copy = new juce::PropertySet();
        copy->addAllPropertiesFrom (*settings);
        copy->setValue ("audioSetup", &blank);

        juce::Array<juce::StandalonePluginHolder::PluginInOuts> channels;
        channels.add ({ (short) vorel::kDeviceInputChannels, (short) vorel::kDeviceOutputChannels });
        auto holder = std::make_unique<juce::StandalonePluginHolder> (copy, true, juce::String(), nullptr, channels, true);
        // Puts the real settings in place of the copy, which the holder owned and now deletes.
        // False leaves ownership of the real ones with appProperties.
        holder->settings.set (settings, false);
        vorel::app::registerStandaloneHolder (holder.get());

        // A working copy: openAudioDevice rewrites names and rate in it, while saved keeps the
        // user's original choice for the cases below.
        juce::XmlElement attempted (saved != nullptr ? *saved : blank);
        const bool follow = settings->getBoolValue ("followInterfaceSampleRate", true);
        const auto error = vorel::openAudioDevice (holder->deviceManager, attempted, saved != nullptr, follow,
                                                   [] (const juce::String& name, bool isInput) {
                                                       return vorel::queryInterfaceSampleRate (name, isInput);
                                                   });
        // A saved device that is missing now opens nothing without an error; its choice is kept
        // like that of a failed start, so that plugging the interface back in brings it back.
        const bool savedNamesDevice = saved != nullptr
                                      && (saved->getStringAttribute ("audioInputDeviceName").isNotEmpty()
                                          || saved->getStringAttribute ("audioOutputDeviceName").isNotEmpty()
                                          || saved->getStringAttribute ("audioDeviceName").isNotEmpty());
        if (error.isEmpty() && savedNamesDevice && holder->deviceManager.getCurrentAudioDevice() == nullptr)
        {
            startupAudioSetupText = saved->toString();
            // A snapshot of the device state right after the failure; shutdown compares against it
            // to see whether the user has changed anything.
            if (auto explicitSettings = holder->deviceManager.createStateXml())
                startupFailedStateText = explicitSettings->toString();
            startupFailed = true;
        }

        if (error.isNotEmpty())
        {
            // Keep what the user chose; a setup that names no device is never written back, or later
            // starts would open nothing without saying so.
            const bool namesDevice = attempted.getStringAttribute ("audioInputDeviceName").isNotEmpty()
                                     || attempted.getStringAttribute ("audioOutputDeviceName").isNotEmpty();
            // A saved setup is kept as it was. On a first start the names just resolved are kept,
            // and if there are none, the key is removed at shutdown.
            if (saved != nullptr)
                startupAudioSetupText = saved->toString();
            else if (namesDevice)
                startupAudioSetupText = attempted.toString();
            else
                removeBlankSetupAtShutdown = true;
            if (auto explicitSettings = holder->deviceManager.createStateXml())
                startupFailedStateText = explicitSettings->toString();
            startupFailed = true;

            // Posted, so the message appears once startup is over and does not hold up the
            // construction of the window.
            juce::MessageManager::callAsync ([error] {
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Audio interface unavailable",
                                                        error + "\nOpen Settings to select an audio device.", "OK");
            });
        }

        if (auto* processor = dynamic_cast<VorelAudioProcessor*> (holder->processor.get()))
            processor->getSession().newSession();
        forwardActiveInputChannels (*holder);
        return holder;
    }

    std::unique_ptr<NativeStandaloneWindow> createWindow()
    {
        auto holder = createPluginHolder();
        auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        return std::make_unique<NativeStandaloneWindow> (getApplicationName(), background, std::move (holder));
    }

    // The holder sits in the window or in pluginHolder, depending on whether there is a display,
    // so both are tried. The result is null before startup and after shutdown.
    VorelAudioProcessor* getProcessor() const
    {
        if (mainWindow != nullptr && mainWindow->getPluginHolder() != nullptr)
            return dynamic_cast<VorelAudioProcessor*> (mainWindow->getPluginHolder()->processor.get());
        if (pluginHolder != nullptr)
            return dynamic_cast<VorelAudioProcessor*> (pluginHolder->processor.get());
        return nullptr;
    }

    VorelAudioProcessorEditor* getEditor() const
    {
        if (auto* p = getProcessor())
            return dynamic_cast<VorelAudioProcessorEditor*> (p->getActiveEditor());
        return nullptr;
    }

    void forwardActiveInputChannels (juce::StandalonePluginHolder& holder)
    {
        auto* processor = dynamic_cast<VorelAudioProcessor*> (holder.processor.get());
        if (processor == nullptr)
            return;
        // An open device reports the channels it really uses; without one, the channels of the
        // requested setup are passed on instead.
        if (auto* device = holder.deviceManager.getCurrentAudioDevice())
            processor->getSession().setActiveInputChannels (device->getActiveInputChannels());
        else
            processor->getSession().setActiveInputChannels (holder.deviceManager.getAudioDeviceSetup().inputChannels);
    }

    void openProjectFromCommandLine (const juce::String& commandLine)
    {
        // The whole command line is taken as one path, so a path with spaces works with or without
        // quotes.
        const auto path = commandLine.unquoted().trim();
        if (path.isEmpty())
            return;
        // A relative path is resolved against the working directory; an absolute one is used as it
        // is.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        if (! file.getFileExtension().equalsIgnoreCase (".vorel"))
            return;
        if (! file.existsAsFile())
            return;
        if (auto* editor = getEditor())
            editor->openProjectFile (file);
    }

    void confirmQuitThroughProject()
    {
        auto* editor = getEditor();
        if (editor == nullptr)
        {
            quit();
            return;
        }
        juce::Component::SafePointer<VorelAudioProcessorEditor> safe (editor);
        // The quit goes on only from the confirmation callback. It sets quitConfirmed and asks to
        // quit again, and that second request skips the question. If the callback does not run,
        // the application stays open.
        editor->runProjectActionWhenIdle ([this, safe] {
            if (safe == nullptr)
                return;
            safe->confirmLeaveProject ([this] {
                quitConfirmed = true;
                systemRequestedQuit();
            }, false);
        });
    }

    juce::ApplicationProperties appProperties;
    // Holds a reference to appProperties, so it must be declared after it and is destroyed before
    // it.
    SettingsSaver settingsSaver { appProperties };
    // The audio setup to put back at shutdown after a failed start; empty when there is nothing to
    // restore.
    juce::String startupAudioSetupText;
    juce::String startupFailedStateText;
    bool startupFailed = false;
    // Set when a first start failed without finding any device name to keep.
    bool removeBlankSetupAtShutdown = false;
    std::unique_ptr<NativeStandaloneWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    bool quitConfirmed = false;
    bool scanWorkerMode = false;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
