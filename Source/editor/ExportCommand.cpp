// The editor's side of EXPORT: the export dialog over the editor with the remembered options, and the
// EXPORTING PACKAGE job that the dialog's EXPORT starts; its end is told in a PluginDialog.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/EditorSettings.h"
#include "editor/PluginDialog.h"
#include "editor/matrix/CellAudition.h"
#include "export/ExportDialog.h"

class VorelAudioProcessorEditor::ExportSettingsComponent : public vorel::ui::ExportDialog
{
public:
    using ExportDialog::ExportDialog;
    ~ExportSettingsComponent() override = default;
};

namespace
{
// The options of the last EXPORT as stored under "exportPackage", or none.
std::optional<vorel::exporting::Options> readLastExportOptions()
{
    using namespace vorel::settings;
    const auto xml = juce::parseXML (getUiValue (keys::exportPackage, {}, fileForFolderKey (keys::exportPackage)));
    if (xml == nullptr)
        return std::nullopt;
    return vorel::exporting::Options::fromXml (xml.get());
}
} // namespace

vorel::ui::ExportDialog* VorelAudioProcessorEditor::getExportDialog() const
{
    return dynamic_cast<vorel::ui::ExportDialog*> (exportDialog.get());
}

void VorelAudioProcessorEditor::openExportDialog()
{
    // 1. An open dialog comes to the front with its edits.
    if (exportDialog != nullptr)
    {
        exportDialog->toFront (true);
        return;
    }

    auto& options = editorState.exportOptions;
    // 2. After start-up: the options of the last EXPORT. Options from a project carry a destination.
    if (options.destination.isEmpty())
        if (auto last = readLastExportOptions())
            options = *last;

    // 3. The naming profiles of the settings panel decide the templates.
    const auto profiles = vorel::loadExportOptions();
    options.rawTemplate = profiles.rawTemplate;
    options.mixTemplate = profiles.mixTemplate;
    options.dkiTemplate = profiles.dkiTemplate;
    options.dkmTemplate = profiles.dkmTemplate;

    // 4 - 5. What the dialog warns about.
    const bool complete = session.isMatrixComplete();
    const bool unappliedEdits = session.hasPendingProcessingChanges() || session.getDynamicsEvaluation().changed
                                || session.isDynamicsPreview();

    // 6. The dialog
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    auto dialog = std::make_unique<ExportSettingsComponent> (
        options, unappliedEdits, complete,
        [safe] (vorel::exporting::Options chosen) {
            if (safe != nullptr)
                safe->startExport (std::move (chosen));
        },
        [safe] {
            if (safe != nullptr)
                safe->closeExportDialog();
        });

    // 7. The previews name the first enabled slot with a source.
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto status = session.getSlotStatus (slot);
        if (status.hasSource && status.enabled)
        {
            dialog->setPreviewSlot (status.name, slot);
            break;
        }
    }

    // 8. Over everything, with the keyboard.
    auto* shown = dialog.get();
    exportDialog = std::move (dialog);
    addAndMakeVisible (*shown);
    shown->setBounds (getLocalBounds());
    shown->toFront (true);
    repaint();
}

void VorelAudioProcessorEditor::startExport (vorel::exporting::Options options)
{
    // 1 - 2. The chosen options are kept and remembered for the next start.
    editorState.exportOptions = options;
    {
        using namespace vorel::settings;
        setUiValue (keys::exportPackage, options.toXml()->toString(), fileForFolderKey (keys::exportPackage));
    }

    // 3 - 4. The dialog closes only once the job has started: while another job runs, the refusal is told
    // in the dialog, which stays open with the user's choices.
    if (runPackageExport (options))
    {
        closeExportDialog();
        return;
    }
    if (auto* dialog = getExportDialog())
    {
        const auto running = jobRunner.isRunning() ? jobRunner.getTitle() : jobRunner.getRunnerTitle();
        dialog->setOwnerNotice ("Export did not start: " + (running.isNotEmpty() ? running : juce::String ("another job"))
                                + " is still running. Press EXPORT again when it has finished.");
    }
}

void VorelAudioProcessorEditor::closeExportDialog()
{
    exportDialog = nullptr;
    repaint();
    restoreKeyboardFocus();
}

bool VorelAudioProcessorEditor::runPackageExport (const vorel::exporting::Options& options)
{
    // 1 - 3
    audition().stopCellPlayback (true);
    const auto destinationPath = options.destination;
    auto cancelFlag = std::make_shared<std::atomic<bool>> (false);

    // 4. The work owns copies of what it uses; the completion finds the editor through a safe pointer.
    auto& owner = session;
    auto work = [&owner, destinationPath, options, cancelFlag] (const OperationProgress& progress) -> vorel::Reported {
        if (! juce::File::isAbsolutePath (destinationPath))
            return vorel::failure ("Choose an instrument name and destination folder.");
        return owner.runPackageExportJob (juce::File (destinationPath), options, [cancelFlag] { return cancelFlag->load(); },
                                          progress);
    };
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    auto completion = [safe, destinationPath] (bool succeeded, const juce::String& message) {
        if (safe == nullptr)
            return;
        if (succeeded && juce::File::isAbsolutePath (destinationPath))
            vorel::exporting::setRememberedFolder ("lastExportFolder", juce::File (destinationPath));
        safe->onPackageExportFinished (succeeded, message);
    };
    return runBackgroundOperation ("EXPORTING PACKAGE", std::move (work), std::move (completion), true, cancelFlag);
}

void VorelAudioProcessorEditor::onPackageExportFinished (bool succeeded, const juce::String& message)
{
    vorel::PluginDialog::show (*this, succeeded ? "EXPORT COMPLETE" : "EXPORT NOT COMPLETED", message, { "OK" }, {},
                               succeeded ? vorel::PluginDialog::Icon::success : vorel::PluginDialog::Icon::alert);
}
