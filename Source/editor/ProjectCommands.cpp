// The editor's project commands: the gate every project action passes, the question before a project is
// left, new project, SAVE / SAVE AS / OPEN through the file choosers and the job runner, the recent
// projects, the project button and its menu.
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/ProcessingOverlayComponent.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "project/InstrumentState.h"
#include "project/RecentProjects.h"

using namespace vorel::ui;

namespace
{
using Safe = juce::Component::SafePointer<VorelAudioProcessorEditor>;

// Shared by the save and open choosers, so both list the same files.
const juce::String projectPattern { "*.vorel" };

// For texts with characters beyond ASCII, such as the dash and the ellipsis; a plain char pointer
// given to juce::String is expected to hold ASCII only.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

//==============================================================================
// The gate

void VorelAudioProcessorEditor::runProjectActionWhenIdle (std::function<void()> action)
{
    // Runs the action at once when the editor is idle, or keeps it in pendingProjectAction until
    // the current operation ends. Only one action can wait: a second request, or one made during a
    // save, is dropped without a message. Since an action may run much later, callers capture a
    // SafePointer and test it first.
    auto& s = editorState;
    if (! action || s.pendingProjectAction || s.projectSaveRunning)
        return;

    // An open value edit is committed before the action runs, so a save or the unsaved-changes
    // question sees the value the user typed.
    cellPanel().commitWaveformValueEdit();
    audition().stopCellPlayback (true);
    if (session.isCaptureArmed())
    {
        // A pause after the current take.
        session.requestPause();
        recordRange().pausePending = true;
    }

    // Capture is tested again after the pause request, because a take may still have to finish.
    // Running the action in the middle of one would change the project under the recording.
    if (jobRunner.isRunning() || session.isCaptureArmed() || session.isTakeInProgress() || s.virtualSamplingActive)
    {
        s.pendingProjectAction = std::move (action);
        s.statusText = utf8 ("PROJECT ACTION PENDING \xe2\x80\x94 FINISHING CURRENT OPERATION");
        refreshControlsAndStatus();
        return;
    }
    action();
}

void VorelAudioProcessorEditor::confirmLeaveProject (std::function<void()> continuation, bool askToReplace)
{
    // Two questions are settled here: whether something would be lost, and whether a project is
    // being replaced. With askToReplace, recorded audio that has no project file counts as needing
    // a save even when no change is reported. Without it, only unsaved changes lead to a dialog.
    const bool hasFile = session.getProjectFiles().getProjectFile() != juce::File();
    const bool recorded = session.hasRecordedAudio();
    const bool needSave = hasUnsavedChanges() || (askToReplace && ! hasFile && recorded);
    const bool hasProject = hasFile || recorded;
    // Nothing to ask, so the continuation runs synchronously, before this method returns. Example:
    // opening a file over an empty, unchanged editor. With a saved, unchanged project and
    // askToReplace set, the OPEN PROJECT question follows instead.
    if (! needSave && (! askToReplace || ! hasProject))
    {
        if (continuation)
            continuation();
        return;
    }
    // A project question is already showing. It keeps its own continuation, and the new one is
    // dropped.
    if (projectDialog != nullptr)
        return;

    // Adapts the continuation to the editor argument that dialog actions receive. An empty
    // continuation is allowed.
    const auto run = [continuation] (VorelAudioProcessorEditor&) {
        if (continuation)
            continuation();
    };
    std::unique_ptr<ChoiceDialogComponent> dialog;
    if (! needSave)
    {
        dialog = std::make_unique<ChoiceDialogComponent> ("OPEN PROJECT", "Replace the current project with the selected one?", "OPEN",
                                                          "CANCEL", dialogAction (&VorelAudioProcessorEditor::projectDialog, run),
                                                          dialogAction (&VorelAudioProcessorEditor::projectDialog));
    }
    else
    {
        // The continuation travels with the save and is called only by onProjectSaved after
        // success. A failed write or a cancelled file chooser therefore leaves the user in the
        // current project.
        const auto save = [continuation] (VorelAudioProcessorEditor& editor) { editor.requestSaveProject (false, continuation); };
        // DON'T SAVE continues at once. CANCEL has no follow-up function, so the project stays as
        // it is.
        dialog = std::make_unique<ChoiceDialogComponent> ("UNSAVED PROJECT", "Save changes before leaving this project?", "SAVE",
                                                          "DON'T SAVE",
                                                          dialogAction (&VorelAudioProcessorEditor::projectDialog, save),
                                                          dialogAction (&VorelAudioProcessorEditor::projectDialog, run), "CANCEL",
                                                          dialogAction (&VorelAudioProcessorEditor::projectDialog));
    }
    showChoiceDialog (&VorelAudioProcessorEditor::projectDialog, std::move (dialog));
}

//==============================================================================
// New project

void VorelAudioProcessorEditor::requestNewProject()
{
    // Both the gate and the question can outlast this call, so the editor is checked again at each
    // step.
    Safe safe (this);
    runProjectActionWhenIdle ([safe] {
        if (safe != nullptr)
            safe->confirmLeaveProject ([safe] {
                if (safe != nullptr)
                    safe->newProject();
            }, false);
    });
}

void VorelAudioProcessorEditor::newProject()
{
    // Empties the session step by step, then declares the result to be the saved state. It asks
    // nothing; requestNewProject does that first.
    editorState.batchState = {};
    session.getInstrumentControl().unloadInstrument();
    resetToDefaultSettings();
    session.getProjectFiles().setProjectFile ({});
    // The old text must go as well: saveProject takes an INSTRUMENT element from it when none is
    // loaded, and would otherwise carry the previous project's instrument into the new one.
    session.getProjectFiles().setEditorStateText ({});
    session.getProjectFiles().releaseProjectDirectory();
    cellPanel().resetCellEditingState();
    editorState.fromHere = false;
    // Taken after all the resets, so that the empty project is the reference for later changes,
    // and before the label, which asks hasUnsavedChanges().
    takeSavedFingerprint();
    updateProjectLabel();
    resized();
    repaint();
}

//==============================================================================
// Saving

void VorelAudioProcessorEditor::requestSaveProject (bool saveAs, std::function<void()> completion)
{
    // SAVE with a known file writes directly. SAVE AS, or a project without a file, goes through
    // the chooser. The completion is optional and is not called when the user cancels.
    Safe safe (this);
    runProjectActionWhenIdle ([safe, saveAs, completion] {
        if (safe == nullptr)
            return;
        auto& editor = *safe;
        const auto current = editor.session.getProjectFiles().getProjectFile();
        if (! saveAs && current != juce::File())
        {
            editor.saveProject (current, completion);
            return;
        }
        FileChoosers::Request request;
        request.title = "Save Vorel project";
        // SAVE AS starts at the current file; a project never saved starts as "Untitled.vorel" in
        // the folder last used for a project.
        request.initial = current != juce::File()
                              ? current
                              : juce::File (vorel::exporting::getRememberedFolder ("lastProjectFolder")).getChildFile ("Untitled.vorel");
        request.patterns = projectPattern;
        request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::warnAboutOverwriting;
        editorServices().files->choose (request, [safe, completion] (const juce::Array<juce::File>& chosen) {
            // An empty result means the chooser was cancelled.
            if (safe != nullptr && ! chosen.isEmpty())
                safe->saveChosenProject (chosen.getFirst(), completion);
        });
    });
}

void VorelAudioProcessorEditor::saveChosenProject (const juce::File& chosen, std::function<void()> completion)
{
    // The chooser asked about the name as typed; a project that the ".vorel" name would replace is asked about here.
    const auto target = chosen.withFileExtension ("vorel");
    // Typing "Song" gives the target "Song.vorel", which differs from what the chooser checked, so
    // an existing file brings up the question below. Typing "Song.vorel" was already covered by
    // the chooser's overwrite warning.
    if (target == chosen || ! target.exists())
    {
        saveProject (target, completion);
        return;
    }
    const auto replace = [target, completion] (VorelAudioProcessorEditor& editor) { editor.saveProject (target, completion); };
    showChoiceDialog (&VorelAudioProcessorEditor::projectDialog,
                      std::make_unique<ChoiceDialogComponent> ("REPLACE PROJECT", target.getFileName() + " already exists. Replace it?",
                                                               "REPLACE", "CANCEL",
                                                               dialogAction (&VorelAudioProcessorEditor::projectDialog, replace),
                                                               dialogAction (&VorelAudioProcessorEditor::projectDialog)),
                      true);
}

void VorelAudioProcessorEditor::saveProject (const juce::File& chosen, std::function<void()> completion)
{
    // Captures the state now, then writes it in a background job. The state is built before the
    // job starts, so the file holds the project as it was at this moment.
    if (chosen == juce::File())
        return;
    const auto file = chosen.withFileExtension ("vorel");

    // Repeated here because a save can arrive from a file chooser or a dialog, some time after the
    // gate committed edits.
    cellPanel().commitWaveformValueEdit();
    // Shared, because both the job and its completion need the same tree: the first writes it, the
    // second keeps its text as the project's editor state.
    std::shared_ptr<juce::XmlElement> state;
    try
    {
        state = visitEditorState();
        auto instrument = vorel::project::saveInstrumentState (session);
        // No identifier means that no instrument is loaded. The element from the last saved or
        // opened state is copied in its place, if there is one.
        if (! instrument->hasAttribute ("identifier"))
        {
            // An instrument the project holds but that is not loaded now stays in the project.
            const auto kept = juce::parseXML (session.getProjectFiles().getEditorStateText());
            if (const auto* previous = kept != nullptr ? kept->getChildByName ("INSTRUMENT") : nullptr)
                instrument = std::make_unique<juce::XmlElement> (*previous);
        }
        // The parent element takes ownership, hence the release.
        state->addChildElement (instrument.release());
    }
    catch (const std::exception& e)
    {
        // Building the state failed before the save was marked as running, so there is no flag to
        // undo and no file has been touched. The completion is not called.
        editorState.statusText = e.what();
        refreshControlsAndStatus();
        repaint();
        return;
    }

    // Set before the job starts: the label shows the save at once, and the gate turns away other
    // project actions until onProjectSaved clears it.
    editorState.projectSaveRunning = true;
    updateProjectLabel();
    // The job uses the session through a plain pointer, so the session must outlive the job. The
    // editor may go earlier, and the completion checks for that.
    auto* owner = &session;
    Safe safe (this);
    const bool started = runBackgroundOperation (
        "SAVING PROJECT",
        [owner, file, state] (const OperationProgress&) -> vorel::Reported { return owner->getProjectFiles().writeProject (file, *state); },
        [safe, file, state, completion] (bool ok, const juce::String& message) {
            if (safe != nullptr)
                safe->onProjectSaved (ok, message, file, state->toString(), completion);
        },
        true);
    // A job that did not start will never report back, so the flag is cleared here; otherwise the
    // gate would stay shut.
    if (! started)
    {
        editorState.projectSaveRunning = false;
        updateProjectLabel();
    }
}

void VorelAudioProcessorEditor::onProjectSaved (bool succeeded, const juce::String& message, const juce::File& file,
                                                const juce::String& savedState, std::function<void()> completion)
{
    // Cleared first on success and failure alike, because the label below and any later project
    // action depend on it.
    editorState.projectSaveRunning = false;
    if (succeeded)
    {
        // File, state text and fingerprint change only after a successful write. After a failure
        // the project keeps its earlier file and still counts as changed.
        session.getProjectFiles().setProjectFile (file);
        session.getProjectFiles().setEditorStateText (savedState);
        takeSavedFingerprint();
        addRecentProject (file);
        editorState.statusText = "PROJECT SAVED";
    }
    else
    {
        editorState.statusText = "SAVE FAILED: " + message;
    }
    updateProjectLabel();
    refreshControlsAndStatus();
    repaint();
    // Last, because the continuation may start a new project or open another one, and everything
    // above still refers to the project just saved.
    if (succeeded && completion)
        completion();
}

//==============================================================================
// Opening

void VorelAudioProcessorEditor::openProjectFile (const juce::File& file)
{
    // An empty file means "ask with the chooser"; a recent project arrives with its path. Both
    // routes end in confirmAndOpenProject, so neither skips the question about the current
    // project.
    Safe safe (this);
    runProjectActionWhenIdle ([safe, file] {
        if (safe == nullptr)
            return;
        if (file != juce::File())
        {
            safe->confirmAndOpenProject (file);
            return;
        }
        const auto current = safe->session.getProjectFiles().getProjectFile();
        FileChoosers::Request request;
        request.title = "Open Vorel project";
        // A current project whose file has since been moved or deleted is no use as a starting
        // point, so the remembered folder is used.
        request.initial = current.existsAsFile() ? current : juce::File (vorel::exporting::getRememberedFolder ("lastProjectFolder"));
        request.patterns = projectPattern;
        request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        editorServices().files->choose (request, [safe] (const juce::Array<juce::File>& chosen) {
            if (safe != nullptr && ! chosen.isEmpty())
                safe->confirmAndOpenProject (chosen.getFirst());
        });
    });
}

void VorelAudioProcessorEditor::confirmAndOpenProject (const juce::File& file)
{
    if (file == juce::File())
        return;
    Safe safe (this);
    // Asks to replace even a fully saved project, unlike NEW PROJECT, which asks only about
    // unsaved changes.
    confirmLeaveProject ([safe, file] {
        if (safe != nullptr)
            safe->openProject (file);
    }, true);
}

void VorelAudioProcessorEditor::openProject (const juce::File& file)
{
    // Reading happens in the background job; the editor's controls and routing are brought into
    // line afterwards in onProjectOpened.
    auto* owner = &session;
    Safe safe (this);
    runBackgroundOperation (
        "OPENING PROJECT",
        [owner, file] (const OperationProgress& progress) -> vorel::Reported { return owner->getProjectFiles().readProject (file, progress); },
        [safe, file] (bool ok, const juce::String& message) {
            if (safe != nullptr)
                safe->onProjectOpened (ok, message, file);
        },
        true);
}

void VorelAudioProcessorEditor::onProjectOpened (bool succeeded, const juce::String& message, const juce::File& file)
{
    auto& s = editorState;
    // After a failed read only the status changes: no editor state is applied and the file does
    // not enter the recent list.
    if (! succeeded)
    {
        s.statusText = "OPEN FAILED: " + message;
        refreshControlsAndStatus();
        repaint();
        return;
    }

    // Returns a description of what could not be applied, empty when all went well. It is held
    // back until the end, because the status text is replaced several times on the way.
    const auto editorProblem = applyEditorState();
    addRecentProject (file);
    s.statusText = "PROJECT OPENED";

    juce::StringArray messages;
    // Text that does not parse gives null, and then audio setup, input check and instrument are
    // all skipped.
    if (const auto kept = juce::parseXML (session.getProjectFiles().getEditorStateText()))
    {
        restoreAudioSetup (kept->getChildByName ("AUDIO_SETUP"), messages);
        const int inputs = audioRouting->getDeviceInputChannelCount();
        for (int slot = 0; slot < kNumSlots; ++slot)
        {
            const auto status = session.getSlotStatus (slot);
            // Channels count from zero, so the last one needed is compared with the number of
            // inputs. With 2 inputs, a stereo slot at channel 1 needs 1 + 2 = 3 and is reported,
            // while a mono slot there needs 2 and fits. Negative channels are not checked.
            if (status.inputChannel >= 0 && status.inputChannel + (status.stereo ? 2 : 1) > inputs)
                messages.add (status.name + ": saved input is unavailable. Review input routing before recording.");
        }
        // The interface's sample rate is followed only when the saved setup came back without
        // complaint. Otherwise the noise floors are reset and the messages replace "PROJECT
        // OPENED".
        if (messages.isEmpty())
            applyFollowInterfaceSampleRate();
        else
        {
            session.resetNoiseFloors();
            s.statusText = messages.joinIntoString ("; ");
        }

        if (const auto* instrument = kept->getChildByName ("INSTRUMENT"))
        {
            // Held before the restore starts, so that a callback arriving early still finds
            // something to release. onInstrumentRestored ends the hold.
            jobRunner.holdBusy ("RESTORING INSTRUMENT");
            Safe safe (this);
            vorel::project::restoreInstrumentState (session, *instrument, [safe] (const juce::String& restoreMessage) {
                if (safe != nullptr)
                    safe->onInstrumentRestored (restoreMessage);
            });
        }
    }

    // The project stands even when the editor's part of it could not be read: say so beside the rest.
    if (editorProblem.isNotEmpty())
        s.statusText << "  /  EDITOR STATE NOT RESTORED: " << editorProblem;
    // The project as restored so far becomes the reference for unsaved changes.
    // onInstrumentRestored takes it again, since the instrument may arrive later and alter what is
    // compared.
    takeSavedFingerprint();
    if (! messages.isEmpty())
        showPresetFallbackDialog (messages);
    updateProjectLabel();
    refreshControlsAndStatus();
    resized();
    repaint();
}

void VorelAudioProcessorEditor::onInstrumentRestored (const juce::String& message)
{
    // Releases the hold taken in onProjectOpened, whether or not the restore reported a problem.
    jobRunner.releaseBusy();
    takeSavedFingerprint();
    // An empty message leaves the status from opening in place, including any routing warnings.
    if (message.isNotEmpty())
        editorState.statusText = message;
    updateProjectLabel();
    refreshControlsAndStatus();
    repaint();
}

//==============================================================================
// Recent projects, the label and the menu

void VorelAudioProcessorEditor::readRecentProjects()
{
    editorState.recentProjectPaths = vorel::project::readRecentProjects (vorel::project::recentProjectsFile());
}

void VorelAudioProcessorEditor::addRecentProject (const juce::File& file)
{
    // Runs after each successful save and open. The folder kept here is the one both choosers
    // start from when there is no current file to point at.
    vorel::exporting::setRememberedFolder ("lastProjectFolder", file.getParentDirectory());
    // The list in memory is changed first and then written out whole, so the menu and the stored
    // list agree.
    vorel::project::addRecentProject (editorState.recentProjectPaths, file.getFullPathName());
    vorel::project::writeRecentProjects (vorel::project::recentProjectsFile(), editorState.recentProjectPaths);
}

void VorelAudioProcessorEditor::updateProjectLabel()
{
    const auto file = session.getProjectFiles().getProjectFile();
    const bool saving = editorState.projectSaveRunning;
    // While a save runs, the comparison for unsaved changes is skipped and the caption shows the
    // save instead.
    const auto caption = vorel::project::composeProjectLabel (file == juce::File() ? juce::String() : file.getFullPathName(), saving,
                                                              ! saving && hasUnsavedChanges());
    if (projectButton.getButtonText() != caption)
        projectButton.setButtonText (caption);
    projectButton.setTooltip ("Project: New, Open, Save and settings presets");
}

void VorelAudioProcessorEditor::showProjectMenu()
{
    // Menu ids carry the choice to handleProjectMenuResult: 1 is the default preset, 3 and 10 to
    // 13 are commands, 1000 + i is a user preset and 2000 + i a recent project. New commands must
    // stay clear of these ranges.
    juce::PopupMenu recent;
    const auto& paths = editorState.recentProjectPaths;
    for (int i = 0; i < paths.size(); ++i)
    {
        // juce::File expects an absolute path, so any other entry becomes an empty file. Such
        // entries, and projects no longer on disk, stay listed but greyed out.
        const juce::File file (juce::File::isAbsolutePath (paths[i]) ? juce::File (paths[i]) : juce::File());
        recent.addItem (2000 + i, vorel::project::recentMenuText (paths[i]), file != juce::File() && file.existsAsFile());
    }

    juce::PopupMenu presetMenu;
    const bool modified = presets.presetModified;
    // A preset is ticked only while its settings are unmodified; after a change no preset has a
    // tick.
    presetMenu.addItem (1, "DEFAULT", true, presets.currentPresetName == vorel::settings::UserPresetStore::defaultPresetName && ! modified);
    presetMenu.addSeparator();
    for (int i = 0; i < (int) presets.userPresets.size(); ++i)
    {
        const auto& name = presets.userPresets[(size_t) i].name;
        presetMenu.addItem (1000 + i, name, true, name == presets.currentPresetName && ! modified);
    }

    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerLookAndFeel);
    menu.addItem (10, "NEW PROJECT");
    menu.addItem (11, utf8 ("OPEN PROJECT\xe2\x80\xa6"));
    menu.addSubMenu ("RECENT PROJECTS", recent, ! paths.isEmpty());
    menu.addSeparator();
    menu.addItem (12, "SAVE");
    menu.addItem (13, utf8 ("SAVE AS\xe2\x80\xa6"));
    menu.addSeparator();
    menu.addSubMenu (utf8 ("APPLY PRESET \xe2\x80\x94 settings only"), presetMenu);
    menu.addItem (3, utf8 ("SAVE SETTINGS AS PRESET\xe2\x80\xa6"));

    const float s = getScaleFactor();
    Safe safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&projectButton)
                            .withMinimumWidth (juce::roundToInt (210 * s))
                            .withStandardItemHeight (juce::roundToInt (22 * s)),
                        [safe] (int id) {
                            if (safe != nullptr)
                                safe->handleProjectMenuResult (id);
                        });
}

void VorelAudioProcessorEditor::handleProjectMenuResult (int id)
{
    // Zero is what JUCE reports when the menu is dismissed without a choice.
    if (id == 0)
        return;
    switch (id)
    {
        case 10: requestNewProject(); return;
        case 11: openProjectFile ({}); return;
        case 12: requestSaveProject (false, {}); return;
        case 13: requestSaveProject (true, {}); return;
        case 3: showSavePresetDialog(); return;
        default: break;
    }
    // The commands have returned by now, so anything below 2000 is a preset: 1 for the default,
    // 1002 for the third user preset. Applying one changes settings, so it waits at the gate like
    // the other project actions.
    if (id < 2000)
    {
        Safe safe (this);
        runProjectActionWhenIdle ([safe, id] {
            if (safe != nullptr)
                safe->applyPresetState (id);
        });
        return;
    }
    const int index = id - 2000;
    // The menu is asynchronous, so the index is checked against the list as it is now. Id 2001 is
    // the second entry.
    if (index < editorState.recentProjectPaths.size())
        if (const auto& path = editorState.recentProjectPaths[index]; juce::File::isAbsolutePath (path))
            openProjectFile (juce::File (path));
}
