// Importing stems from the editor: the IMPORT actions, the chooser and file drops, the refusals and the
// REPLACE CURRENT MATRIX question, the lead stem, the analysis job, the review overlay and the import job.
#include "editor/matrix/StemImport.h"

#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/EditorSettings.h"
#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/CellProcessingDrafts.h"
#include "editor/matrix/ImportAnalysisComponent.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/SlotStripPanel.h"

namespace vorel::ui
{
bool isSupportedAudioFile (const juce::String& path)
{
    // juce::File expects an absolute path and asserts on a relative one in debug builds, so the
    // text is tested before a File is made from it.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    // existsAsFile turns down a folder even when its name ends like an audio file.
    // hasFileExtension takes the semicolon-separated list as it stands.
    return file.existsAsFile() && file.hasFileExtension (stemFileExtensions);
}

// All or nothing: one bad path empties the whole result, so a caller tests isEmpty and never has
// to handle a partly accepted list. Nine good stems and one text file give an empty list, not nine
// stems.
juce::StringArray filterSupportedAudioFiles (const juce::StringArray& paths)
{
    if (paths.isEmpty() || paths.size() > maximumStemFiles)
        return {};
    juce::StringArray accepted;
    for (const auto& path : paths)
    {
        // The repeat test compares the path text exactly, including its case.
        if (! isSupportedAudioFile (path) || accepted.contains (path))
            return {};
        accepted.add (path);
    }
    return accepted;
}

juce::String findSingleProjectFile (const juce::StringArray& paths)
{
    // A project counts only when it is the single path. A project dropped together with stems
    // returns empty here, and filterSupportedAudioFiles then refuses the same list because "vorel"
    // is not among the stem extensions.
    if (paths.size() != 1 || paths[0].isEmpty() || ! juce::File::isAbsolutePath (paths[0]))
        return {};
    const juce::File file (paths[0]);
    return file.existsAsFile() && file.hasFileExtension ("vorel") ? paths[0] : juce::String();
}

juce::String leadStemMenuText (const juce::String& path)
{
    // Either kind of slash may end the folder part. Without one both searches return -1, and the
    // substring then starts at 0 and keeps the whole text.
    const int separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    const auto name = path.substring (separator + 1);
    // Only the part after the last dot is dropped: "/stems/Kick.Close.wav" becomes "Kick.Close".
    const int dot = name.lastIndexOfChar ('.');
    return dot >= 0 ? name.substring (0, dot) : name;
}

// The same two filters decide here and in filesDropped, so the hint shown during a drag matches
// what the drop will do. Change them together.
FileDragHint describeFileDrag (const juce::StringArray& paths)
{
    if (const auto project = findSingleProjectFile (paths); project.isNotEmpty())
        return { "OPEN PROJECT", juce::File (project).getFileName() };
    const auto stems = filterSupportedAudioFiles (paths);
    if (stems.isEmpty())
        return {};
    const int n = stems.size();
    FileDragHint hint;
    hint.title = n == 1 ? juce::String ("IMPORT STEM") : "IMPORT " + juce::String (n) + " STEMS";
    hint.detail = juce::File (stems[0]).getFileName();
    // With three files the title reads "IMPORT 3 STEMS" and the detail is the first file's name
    // followed by "+ 2 MORE".
    if (n > 1)
        hint.detail << "  + " << (n - 1) << " MORE";
    return hint;
}

//==============================================================================
LeadStemPopupItem::LeadStemPopupItem (juce::String rowText, float uiScale)
    : juce::PopupMenu::CustomComponent (true), text (std::move (rowText)), scale (uiScale)
{
}

void LeadStemPopupItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    // The size is scaled by hand from the factor given to the constructor. showLeadStemMenu uses
    // the same 190 and 22 for its minimum width and item height, so change both places together.
    idealWidth = juce::roundToInt (190.0f * scale);
    idealHeight = juce::roundToInt (22.0f * scale);
}

void LeadStemPopupItem::paint (juce::Graphics& g)
{
    const float s = scale, w = (float) getWidth(), h = (float) getHeight();
    const juce::Colour accent (colours::gold), textColour (colours::cream);
    const bool highlighted = isItemHighlighted();
    if (highlighted)
        g.fillAll (accent.withAlpha ((juce::uint8) 0x21));

    // The space inside margins of 7 at the sides and 2 above and below, held at zero so a tiny row
    // gives no negative sizes. The star's box is square, and l is the width it takes from the row.
    // At scale 1 in a 190 by 22 row, e is 176, H is 18, and b and l are 14.
    const float e = juce::jmax (w - 14.0f * s, 0.0f), H = juce::jmax (h - 4.0f * s, 0.0f);
    const float b = juce::jmin (H, 14.0f * s), l = juce::jmin (e, b);
    // The box is centred in the height: 2 + (18 - 14) / 2 puts its top at 4 in the example above.
    // The sideways shift is zero unless the row is narrower than the star.
    const auto star = createStarPath ({ 7.0f * s + (l - b) / 2.0f, 2.0f * s + (H - b) / 2.0f, b, b });
    if (highlighted)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0xf5));
        g.fillPath (star);
        // The colour set last in either branch stays current and is the one the row's text is
        // drawn with.
        g.setColour (accent);
    }
    else
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x6b));
        // The outline keeps a width of at least one pixel, so it does not fade away at small
        // editor scales.
        g.strokePath (star, juce::PathStrokeType (juce::jmax (0.9f * s, 1.0f)));
        g.setColour (textColour.withAlpha ((juce::uint8) 0xeb));
    }
    // The gap takes at most what the star leaves over, which keeps the text width e - l - gap from
    // going below zero. In the example the text starts at 27 and is 156 wide.
    const float gap = juce::jmin (juce::jmax (0.0f, e - l), 6.0f * s);
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    // A long name is squeezed to 78 percent of its width at most, on one line, before it is cut
    // short.
    g.drawFittedText (text, juce::roundToInt (7.0f * s + l + gap), juce::roundToInt (2.0f * s), juce::roundToInt (e - l - gap),
                      juce::roundToInt (H), juce::Justification::centredLeft, 1, 0.78f);
}
} // namespace vorel::ui

using namespace vorel::ui;

//==============================================================================
// The flow, as editor member functions

ImportAnalysisComponent* VorelAudioProcessorEditor::getImportReview() const noexcept
{
    // The result is null when no review is open, so callers have to test it.
    return dynamic_cast<ImportAnalysisComponent*> (importReview.get());
}

// Runs again from the top after each answer the user gives, with confirmed set once the replace
// question is settled. With a recorded matrix and no files, the first call stops at the question,
// REPLACE calls again with the same empty list and opens the chooser, and the choice calls a third
// time with the paths. The early steps must therefore stand being repeated.
void VorelAudioProcessorEditor::importSourceFiles (const juce::StringArray& files, bool confirmed)
{
    auto& s = editorState;

    // 1. A recorded pass under review keeps its source.
    if (session.isReviewing() && session.hasRecordedAudio())
    {
        // Returns before the source mode or a panel is touched, so the review goes on as it was
        // and only the status line changes.
        s.statusText = "SOURCE IMPORT UNAVAILABLE";
        refreshControlsAndStatus();
        repaint();
        return;
    }

    // 2 - 3. The source becomes the file import; what belonged to the other sources closes.
    if (session.getSourceMode() != vorel::SourceMode::fileImport)
    {
        // The cursor is cleared only on a real change of mode, so the repeated passes through this
        // function skip it.
        session.clearCaptureCursor();
        session.setSourceMode (vorel::SourceMode::fileImport);
    }
    sourceSelector.setExportPageShown (false);
    sourceSelector.repaint();
    if (setupPanel != nullptr)
        closeVirtualInstrumentSetup(); // without going back to the source it was opened from
    s.setupRestorePending = false;
    recordRangeDialog = nullptr;
    recordRange().finishRetake();
    // Shown now because the steps below may return and wait for a dialog, the chooser or a menu.
    s.statusText = "SOURCE STEMS / IMPORT";
    refreshControlsAndStatus();
    repaint();

    // 4. A recorded matrix is replaced only when the user says so.
    if (! confirmed && session.hasRecordedAudio())
    {
        const auto status = session.getSessionStatus();
        // The message quotes the larger of the two counts: with 12 and 9 it speaks of 12 samples.
        const int count = juce::jmax (status.cellCount, status.filledPositions);
        const auto message = "The current matrix contains " + juce::String (count)
                             + (session.hasUnexportedChanges() ? " unexported samples.\n" : " samples.\n")
                             + "Loading new audio will replace the entire matrix.";
        // Names the editor member that holds the dialog. Showing it, both of its answers and
        // closeReplaceMatrixDialog must use the same member, and filesDropped tests it to see
        // whether the question is still open.
        constexpr DialogHolder holder = &VorelAudioProcessorEditor::replaceMatrixConfirmation;
        showChoiceDialog (holder,
                          std::make_unique<ChoiceDialogComponent> ("REPLACE CURRENT MATRIX", message, "REPLACE", "CANCEL",
                                                                   dialogAction (holder, [files] (VorelAudioProcessorEditor& e) {
                                                                       // The answer comes after this function has returned,
                                                                       // so the lambda keeps its own copy of the list.
                                                                       // Passing true stops the question from being asked
                                                                       // again.
                                                                       e.importSourceFiles (files, true);
                                                                   }),
                                                                   dialogAction (holder)));
        return;
    }

    // 5. No files yet: the chooser.
    if (files.isEmpty())
    {
        // Playback and capture stop before the chooser opens. The button is reset without a
        // notification, so its listeners do not take this for a click.
        audition().stopCellPlayback (false);
        session.setCaptureArmed (false);
        transportButton.setToggleState (false, juce::dontSendNotification);
        FileChoosers::Request request;
        request.title = "Load audio stems";
        request.initial = vorel::loadLastImportFolder();
        request.patterns = stemFilePatterns;
        request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                        | juce::FileBrowserComponent::canSelectMultipleItems;
        juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
        editorServices().files->choose (request, [safe] (const juce::Array<juce::File>& chosen) {
            // The editor may have been closed while the chooser was open. A cancelled choice must
            // end here, because going on with an empty list would open the chooser again.
            if (safe == nullptr || chosen.isEmpty())
                return;
            juce::StringArray paths;
            for (const auto& file : chosen)
                paths.add (file.getFullPathName());
            // The replace question was settled before the chooser opened, so it is not put a
            // second time.
            safe->importSourceFiles (paths, true);
        });
        return;
    }

    // 7. More than the matrix has slots.
    if (files.size() > maximumStemFiles)
    {
        // Eleven dropped files do not reach this message, since filterSupportedAudioFiles already
        // turns them into an empty list. A chooser selection does.
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "TOO MANY AUDIO FILES",
                                                "Choose no more than " + juce::String (maximumStemFiles) + " mono or stereo audio files.",
                                                "OK", this);
        return;
    }

    // 6. Every file must be one the import reads.
    for (const auto& path : files)
        if (! isSupportedAudioFile (path))
        {
            // The first unsupported file ends the import of the whole selection, and the good ones
            // are not taken on their own.
            s.statusText = "UNSUPPORTED AUDIO STEM";
            refreshControlsAndStatus();
            repaint();
            return;
        }
    // Reached only after the whole list has passed, so a refused selection leaves the remembered
    // folder alone.
    vorel::saveLastImportFolder (juce::File (files[0]));
    // Dropped files skip the chooser step above, so playback and capture have to be stopped here
    // as well.
    audition().stopCellPlayback (false);
    session.setCaptureArmed (false);
    transportButton.setToggleState (false, juce::dontSendNotification);
    showLeadStemMenu (files);
}

void VorelAudioProcessorEditor::closeReplaceMatrixDialog()
{
    closeDialog (&VorelAudioProcessorEditor::replaceMatrixConfirmation);
}

void VorelAudioProcessorEditor::showLeadStemMenu (const juce::StringArray& files)
{
    // A single stem is the lead by itself and needs no menu. The list must not be empty here, or
    // the menu would have no rows to choose from.
    if (files.size() == 1)
    {
        startImportAnalysis (files, 0);
        return;
    }
    const float s = getScaleFactor();
    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerLookAndFeel);
    menu.addSectionHeader ("CHOOSE LEAD STEM");
    // Item ids start at 1 because a popup menu reports 0 when it is dismissed. Choosing the third
    // row gives 3, which becomes lead index 2 in the callback.
    for (int i = 0; i < files.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<LeadStemPopupItem> (leadStemMenuText (files[i]), s), nullptr, leadStemMenuText (files[i]));
    // The menu opens at the source action button, or at the import button while that one is
    // hidden.
    juce::Component* target = sourceActionButton.isVisible() ? static_cast<juce::Component*> (&sourceActionButton) : &importButton;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (target)
                            .withMinimumWidth (juce::roundToInt (190.0f * s))
                            .withStandardItemHeight (juce::roundToInt (22.0f * s)),
                        [safe, files] (int result) {
                            if (safe != nullptr && result > 0)
                                safe->startImportAnalysis (files, result - 1);
                        });
}

void VorelAudioProcessorEditor::startImportAnalysis (const juce::StringArray& files, int lead)
{
    // The job fills this object and the finish callback reads it. Both lambdas share its
    // ownership, so it lives until the later of them is gone.
    auto analysis = std::make_shared<OfflineImportAnalysis>();
    // One flag has two holders: the operation receives it together with the cancelling text, and
    // the analysis polls it through the small lambda.
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    juce::Array<juce::File> stems;
    for (const auto& path : files)
        stems.add (juce::File (path));
    // The work uses the session by reference, so the session must outlive the job. The editor may
    // go earlier and is reached only through the SafePointer.
    auto& p = session;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    runBackgroundOperation (
        "ANALYZING FILES",
        [&p, stems, lead, analysis, cancel] (const OperationProgress& progress) {
            // A negative lead is raised to 0 before the conversion, since -1 as an unsigned int
            // would become 4294967295.
            return p.getStemImporter().analyzeStems (stems, (unsigned int) juce::jmax (0, lead), *analysis, progress, [cancel] { return cancel->load(); });
        },
        [safe, analysis] (bool ok, const juce::String& message) {
            if (safe != nullptr)
                safe->onImportAnalysisFinished (ok, message, *analysis);
        },
        false, cancel, "CANCELLING ANALYSIS");
}

void VorelAudioProcessorEditor::onImportAnalysisFinished (bool ok, const juce::String& message, const OfflineImportAnalysis& analysis)
{
    // The job's own message wins, and the fixed texts serve only when it is empty. On failure no
    // review opens and one already open stays.
    editorState.statusText = message.isNotEmpty() ? message : juce::String (ok ? "ANALYSIS READY" : "PROCESSING FAILED");
    if (ok)
    {
        // The old review is closed before the new one is made, because closing hands the keyboard
        // focus back. Done later, it would take the focus from the new overlay.
        closeImportAnalysis();
        importReview = std::make_unique<ImportAnalysisComponent> (*this, analysis);
        addAndMakeVisible (*importReview);
        importReview->setBounds (getLocalBounds());
        importReview->toFront (true);
        importReview->grabKeyboardFocus();
        repaint();
    }
    refreshControlsAndStatus();
    repaint();
}

void VorelAudioProcessorEditor::closeImportAnalysis()
{
    // onImportAnalysisFinished calls this whether or not a review is open. Without one, the focus
    // is left where it is.
    if (importReview == nullptr)
        return;
    importReview = nullptr;
    restoreKeyboardFocus();
    repaint();
}

// The job works on its own copy of the analysis, taken from the review at this moment, so the
// review can be closed while the import is still running.
void VorelAudioProcessorEditor::importApprovedHits()
{
    auto* review = getImportReview();
    if (review == nullptr)
        return;

    // The review goes only once its import has started: while another job runs it stays open and says so.
    auto approved = std::make_shared<OfflineImportAnalysis> (review->getAnalysis());
    auto& p = session;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    review->setVisible (false); // the overlay's still picture shows the matrix, not the review
    const bool started = runBackgroundOperation (
        "IMPORTING APPROVED HITS",
        [&p, approved] (const OperationProgress& progress) {
            // The raw pointer stays valid because the lambda holds a share of the copy. Unlike the
            // analysis, this operation is started without a cancel flag.
            return p.getStemImporter().importStems (approved->sourceFiles, (unsigned int) juce::jmax (0, approved->leadFileIndex), progress, nullptr,
                                                    approved.get());
        },
        [safe] (bool ok, const juce::String& message) {
            if (safe != nullptr)
                safe->onApprovedHitsImported (ok, message);
        });
    if (! started)
    {
        // Nothing was started, so the same review comes back, shows the current status text as its
        // notice and takes the focus again.
        review->setVisible (true);
        review->showNotice (editorState.statusText);
        review->grabKeyboardFocus();
        return;
    }
    closeImportAnalysis();
}

void VorelAudioProcessorEditor::onApprovedHitsImported (bool ok, const juce::String& message)
{
    auto& s = editorState;
    s.statusText = message.isNotEmpty() ? message : juce::String (ok ? "IMPORT COMPLETE" : "PROCESSING FAILED");
    if (ok)
    {
        // The matrix has just been replaced, so editing state kept for the former cells is dropped
        // before anything reads the new ones.
        cellPanel().resetCellEditingState();
        // Columns go to the velocity slider and rows to the round robin slider. Sending no
        // notification keeps this from acting like a user resizing the matrix.
        velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
        roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
        // Slot 1 of the first bank; each bank remembers its first slot again.
        auto& strip = slotStrip();
        // The bank is set before its buttons are updated from it.
        s.slotBank = 0;
        strip.updateSlotBankButtons();
        s.selectedSlot = s.previousSlot = 0;
        // Slot numbers count from 0 here, so the two banks begin at 0 and 5.
        strip.bankLastSlot = { 0, 5 };
        session.setSelectedSlot (0);
        resized();
        s.slotSwitchProgress = 1.0f;
        cellPanel().drafts().refreshSelectedCellInfo (true);
        cellPanel().drafts().updateWaveformViewRange();
        restoreKeyboardFocus();
        writeImportReportForTests();
    }
    refreshControlsAndStatus();
    repaint();
}

//==============================================================================
// Audition of a reviewed hit, as a short job: the source is read and rendered off the message thread.

bool VorelAudioProcessorEditor::auditionImportHit (std::shared_ptr<const OfflineImportAnalysis> analysis, int hit, std::function<void()> done)
{
    // The analysis is shared with the job, so closing the review in the meantime does not pull it
    // away. The returned value tells only whether the job was started, not whether the hit could
    // be played.
    auto& p = session;
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    const auto started = jobs.start (
        "AUDITION",
        [&p, analysis, hit] (const vorel::Jobs::ProgressReporter&, const vorel::Jobs::CancelFlag& cancel) {
            // The flag is read once, before the hit is rendered. A cancelled job also ends with
            // ok.
            if (! cancel->load())
                p.auditionImportHit (*analysis, hit);
            return juce::Result::ok();
        },
        [safe, done] (const juce::Result&) {
            if (safe != nullptr && done)
                done();
        });
    return started.wasOk();
}

//==============================================================================
// Files dropped on the editor: stems go to the import, a project file to the project commands.

bool VorelAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // JUCE sends the other drag and drop calls only to a target that answers true here, so files
    // without a hint are ignored.
    return describeFileDrag (files).title.isNotEmpty();
}

void VorelAudioProcessorEditor::fileDragEnter (const juce::StringArray& files, int, int)
{
    const auto hint = describeFileDrag (files);
    editorState.fileDragActive = hint.title.isNotEmpty();
    editorState.fileDragTitle = hint.title;
    editorState.fileDragBody = hint.detail;
    repaint();
}

void VorelAudioProcessorEditor::fileDragExit (const juce::StringArray&)
{
    editorState.fileDragActive = false;
    editorState.fileDragTitle = editorState.fileDragBody = {};
    repaint();
}

void VorelAudioProcessorEditor::filesDropped (const juce::StringArray& files, int x, int y)
{
    // The drop ends the drag, so the hint is taken down first, whatever becomes of the files.
    fileDragExit (files);
    juce::ignoreUnused (x, y);
    // A project is handed on before the busy test below, which concerns stems only.
    if (const auto project = findSingleProjectFile (files); project.isNotEmpty())
    {
        openProjectFile (juce::File (project));
        return;
    }
    const auto stems = filterSupportedAudioFiles (files);
    if (stems.isEmpty())
        return;
    // Tested before importSourceFiles, which would otherwise switch the source and close panels
    // while a job, a review or the replace question is still open.
    if (jobRunner.isRunning() || editorState.virtualSamplingActive || importReview != nullptr || replaceMatrixConfirmation != nullptr)
    {
        editorState.statusText = "FINISH CURRENT OPERATION BEFORE IMPORT";
        refreshControlsAndStatus();
        repaint();
        return;
    }
    // Passed as unconfirmed, so a drop on a recorded matrix asks before replacing it.
    importSourceFiles (stems, false);
}

//==============================================================================
// For tests of the real application: with VOREL_TEST_IMPORT_REPORT naming a file, each finished import
// writes the matrix it built there (size, per cell its take number and length, and the stems it read).

void VorelAudioProcessorEditor::writeImportReportForTests()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("VOREL_TEST_IMPORT_REPORT", {});
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;
    juce::XmlElement report ("IMPORT_REPORT");
    const int columns = session.getColumnCount(), rows = session.getRowCount();
    report.setAttribute ("columns", columns);
    report.setAttribute ("rows", rows);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
        {
            // getCellInfo takes the column first although the loop goes row by row. Empty cells
            // are left out, and the columns and rows attributes still give the full size.
            const auto info = session.getCellInfo (column, row);
            if (! info.hasSample)
                continue;
            auto* cell = report.createNewChildElement ("CELL");
            cell->setAttribute ("column", column);
            cell->setAttribute ("row", row);
            cell->setAttribute ("take", info.takeNumber);
            cell->setAttribute ("length", info.lengthSamples);
        }
    for (const auto& source : session.getStemImporter().getImportSourceFiles())
        report.createNewChildElement ("SOURCE")->setAttribute ("path", source.getFullPathName());
    const juce::File file (path);
    // Written under a ".part" name in the same folder and then moved, so a test waiting for the
    // report does not find it half written.
    const auto temporary = file.getSiblingFile (file.getFileName() + ".part");
    if (report.writeTo (temporary))
        temporary.moveFileTo (file);
}
