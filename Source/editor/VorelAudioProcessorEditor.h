#pragma once

// The editor: the whole user interface of Vorel, one component on a 700 x 573 design grid shown at 100, 150
// or 200 %. This class is the shell: construction and teardown, the 4 ms timer and its 16 ms refresh, the
// layout, the paint order, input dispatch, the host of dialogs and overlays, and the front of the one
// background job. The parts it paints and asks for hit tests live in their own classes and files:
//
//   editor/EditorLayout           the design grid, the three scales and every layout rectangle
//   editor/EditorStatus           the refresh's rules: control states, status text and status line
//   editor/EditorPainting.cpp     the editor's own surface: background, header level display, value boxes
//   editor/EditorResources        embedded artwork and the Inter faces;  editor/MeterStyle  meter colours, texts
//   editor/EditorSettings         the interface-settings accessors;  editor/EditorServices  clock, keys, choosers
//   editor/HeaderControlLookAndFeel  the look of header and panel controls, HeaderIconTextButton
//   editor/SourceSelectorComponent   the LIVE / INSTR / IMPORT / EXPORT carousel
//   editor/BackgroundJobRunner    the job front;  editor/ProcessingOverlayComponent  its progress overlay
//   editor/AboutOverlayComponent, editor/HoverHelp, editor/ChoiceDialogComponent   overlays and dialogs
//   editor/VirtualSamplingCommands.cpp  source stepping, the setup panel, starting and leaving a run
//   editor/matrix/MatrixGridPanel      the velocity x round-robin grid
//   editor/matrix/SlotStripPanel       the ten slot tabs, their editing and the value boxes
//   editor/matrix/CellPanel            the selected cell's panel and its processing drafts
//   editor/matrix/DynamicsEditorPanel, PunchTunerPanel   the cell panel's DYNAMICS and tuner views
//   editor/matrix/NoiseFloorPanel      noise-floor learning and its animation
//   editor/matrix/RecordRangePanel     record range, rec start, punch-in and retake
//   editor/matrix/TakeReviewBar        the review bar and the transport face
//   editor/matrix/CellAudition         cell selection playback in RAND, VV and RR order
//   editor/matrix/StemImport           stem import: chooser, drop, lead stem, analysis and import jobs
//   editor/matrix/ImportAnalysisComponent   the review of detected hits before they enter the matrix
//   settings/AudioRouting              audio setup restore, pending routes and the routing check
//
// Everything runs on the message thread except the work of the background job.

#include "editor/BackgroundJobRunner.h"
#include "editor/EditorLayout.h"
#include "editor/HeaderControlLookAndFeel.h"
#include "editor/matrix/CellProcessingDrafts.h"
#include "editor/SourceSelectorComponent.h"
#include "export/ExportOptions.h"
#include "export/SampleExport.h"
#include "jobs/Jobs.h"
#include "session/Session.h"
#include "settings/AudioRouting.h"
#include "settings/UserPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class VorelAudioProcessor;

namespace vorel::ui
{
class AboutOverlayComponent;
class ChoiceDialogComponent;
class TextInputDialogComponent;
class ExportDialog;
class EditorPanel;
class ImportAnalysisComponent;
class ProcessingOverlayComponent;
class HoverHelp;
class MatrixGridPanel;
class SlotStripPanel;
class CellPanel;
class DynamicsEditorPanel;
class PunchTunerPanel;
class NoiseFloorPanel;
class RecordRangePanel;
class TakeReviewBar;
class CellAudition;
class DefaultLookAndFeel;

// The retake-mode level marker: a level in dB that glides to new values (32 ms rising, 80 ms falling).
struct LevelMarker
{
    float current = -60.0f, start = -60.0f, end = -60.0f, newest = -60.0f;
    double segmentStartMs = 0.0;
    bool initialised = false;

    void setTarget (float level, double nowMs);
    // Returns whether the current value changed.
    bool advance (double nowMs);
};

// The virtual-instrument batch queue (its request is filled by the setup panel).
struct BatchQueueState
{
    std::vector<int> keys; // MIDI notes of the batch, in order
    bool active = false, paused = false, reviewing = false, pauseAfterSave = false;
    int index = 0, saved = 0, retry = 0;
    juce::String name;
};

// Editor state that more than one part reads or writes (members of the editor by role).
struct EditorState
{
    juce::String statusText { "READY" };
    int selectedSlot = 0;
    int slotBank = 0;
    int selectedColumn = -1, selectedRow = -1;
    bool cellPanelExpanded = false;
    bool hoverHelpEnabled = false;
    bool aboutOverlayRequested = false;
    float aboutOverlayAlpha = 0.0f;

    // Copied from the session status at every refresh, for the matrix painter.
    bool takeInProgress = false, nextTargetKnown = false;
    int nextColumn = -1, nextRow = -1, takeColumn = -1, takeRow = -1;

    // Meters and highlights
    float headerInputLevelDb = -60.0f;
    int headerMeterHold = 0;
    std::array<float, 10> slotMeterDb {}, slotPeakHoldDb {};
    std::array<int, 10> slotPeakHoldCounters {};
    std::array<float, 10> slotSelectionLevel {};
    std::array<float, 144> cellFlash {};
    float transportGlow = 0.0f;
    float fullRangePulse = 0.0f;
    double fullRangePulseStartMs = -1.0;
    float hitHighlight = 0.0f, highlightedHitDb = -100.0f;
    int lastHitNumber = 0;
    double hitHoldUntilMs = 0.0;
    float inputMeterFlash = 0.0f;      // set when the routing changes or punch recording starts
    float retakeInstantDb = -60.0f, retakeSmoothedDb = -60.0f;
    LevelMarker retakeMarker;
    juce::Rectangle<int> retakeLevelArea;

    // Slot switch animation
    float slotSwitchProgress = 1.0f;
    double slotSwitchStartMs = 0.0;
    int previousSlot = 0;

    // Value-box hover (VELOCITY, ROUND-ROBIN, RETRIGGER)
    std::array<bool, 3> valueBoxHover {};

    // Press-and-hold stepping of a value box
    juce::Slider* stepRepeatTarget = nullptr;
    int stepRepeatDirection = 0;
    double stepRepeatNextMs = 0.0, stepRepeatIntervalMs = 100.0;

    bool spaceKeyLatched = false;
    bool focusRequestPending = true;
    bool reviewTakeBusy = false;
    bool fromHere = false;
    int lastTakeCommitCount = 0;

    // Virtual-instrument sampling watched by the timer
    bool virtualSamplingActive = false;
    bool virtualSamplingCancelRequested = false; // the user left a run that is still ending
    BatchQueueState batchState;
    bool setupRestorePending = false;

    // Projects
    std::function<void()> pendingProjectAction;
    juce::StringArray recentProjectPaths;
    bool projectSaveRunning = false;
    bool fileDragActive = false;
    juce::String fileDragTitle, fileDragBody;

    // Export
    SampleExportSettings exportSettings;
    exporting::Options exportOptions;
};

// The embedded artwork the editor keeps (absent members are skipped when painting).
struct EditorImages
{
    juce::Image background;
    std::unique_ptr<juce::Drawable> productEmblem, makerEmblem, flower, smiley, importIcon, exportIcon, settingsIcon, polarityIcon;
    std::array<std::unique_ptr<juce::Drawable>, 10> slotPolarityIcons;
};
} // namespace vorel::ui

class VirtualInstrumentSetupComponent;

class VorelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::FileDragAndDropTarget,
                                  public juce::Timer
{
public:
    using HeaderControlLookAndFeel = vorel::ui::HeaderControlLookAndFeel;
    using HeaderIconTextButton = vorel::ui::HeaderIconTextButton;
    using SourceSelectorComponent = vorel::ui::SourceSelectorComponent;
    using OperationProgress = vorel::ui::OperationProgress;
    using OperationWork = vorel::ui::OperationWork;
    using OperationCompletion = vorel::ui::OperationCompletion;
    using ImportAnalysisComponent = vorel::ui::ImportAnalysisComponent;
    using InfoCellProcessingDraft = vorel::ui::InfoCellProcessingDraft;

    explicit VorelAudioProcessorEditor (VorelAudioProcessor&);
    ~VorelAudioProcessorEditor() override;

    //==============================================================================
    // juce::Component
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scaleFactor) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // juce::Timer: the 4 ms tick
    void timerCallback() override;

    //==============================================================================
    // The central refresh that state-changing commands call after setting the status text.
    void refreshControlsAndStatus();
    juce::String getStatusLine() const { return statusLabel.getText(); }

    //==============================================================================
    // Layout and UI scale
    int getUiScaleIndex() const noexcept { return uiScaleIndex; }
    float getScaleFactor() const noexcept { return vorel::ui::uiScaleFactor (uiScaleIndex); }
    void setUiScale (int index, bool save);
    bool uiScaleFitsDisplay (int index) const;
    int largestFittingUiScale() const;
    void ensureUiScaleFits();
    void showUiScaleMenu();
    const vorel::ui::EditorLayout& getLayout() const noexcept { return layout; }
    juce::Rectangle<int> scaledBounds (juce::Rectangle<int> design) const { return vorel::ui::scaledBounds (design, getScaleFactor()); }
    void setScaledBounds (juce::Component& c, juce::Rectangle<int> design) { c.setBounds (scaledBounds (design)); }
    juce::Point<float> toLogicalPoint (juce::Point<float> pixel) const { return vorel::ui::toLogicalPoint (pixel, getScaleFactor()); }
    juce::Rectangle<float> toLogicalRect (const juce::Component& c) const;
    void repaintDesignArea (juce::Rectangle<float> design);

    //==============================================================================
    // Background job (one at a time). Returns false, with the status text telling why, while another runs.
    bool runBackgroundOperation (const juce::String& title, OperationWork work, OperationCompletion completion,
                                 bool keepCaptureArmed = false, std::shared_ptr<std::atomic<bool>> cancelFlag = {},
                                 const juce::String& cancellingText = vorel::ui::BackgroundJobRunner::defaultCancellingText);
    void cancelBackgroundOperation() { jobRunner.cancelBackgroundOperation(); }
    // Shows the progress overlay (over a still picture of the editor) or hides it.
    void showProcessingOverlay (bool visible);
    bool isShowingFrozenFrame() const noexcept { return frozenFrame.isValid(); }
    const vorel::ui::BackgroundJobRunner& getJobRunner() const noexcept { return jobRunner; }
    bool isJobRunning() const noexcept { return jobRunner.isRunning(); }

    //==============================================================================
    // Audio routing (standalone only)
    void applyFollowInterfaceSampleRate();
    void checkAudioRouting (bool resetOnChange);
    bool restoreAudioSetup (const juce::XmlElement* audioSetup, juce::StringArray& messages);
    vorel::settings::AudioRouting& getAudioRouting() noexcept { return *audioRouting; }

    //==============================================================================
    // Control actions (EditorActions.cpp; the issues of each panel fill in theirs)
    void selectSlotBank (int bank);
    void runSourcePageAction();
    void selectSource (int direction);
    void handleTransportButton();
    void handlePlaybackModeButton();
    void openResetDialog();
    void onMatrixSizeSliderChanged();
    void onRetriggerSliderChanged();
    void handleExportClick();
    // Export (editor/ExportCommand.cpp): the dialog over the editor and the EXPORTING PACKAGE job.
    class ExportSettingsComponent;
    void openExportDialog();
    void startExport (vorel::exporting::Options options);
    void closeExportDialog();
    bool runPackageExport (const vorel::exporting::Options& options);
    void onPackageExportFinished (bool succeeded, const juce::String& message);
    vorel::ui::ExportDialog* getExportDialog() const;
    // Stem import (editor/matrix/StemImport.cpp): the IMPORT actions, chooser and drop, the analysis, the
    // review overlay and the import of the reviewed hits.
    void importSourceFiles (const juce::StringArray& files, bool confirmed = false);
    void showLeadStemMenu (const juce::StringArray& files);
    void startImportAnalysis (const juce::StringArray& files, int leadIndex);
    void onImportAnalysisFinished (bool succeeded, const juce::String& message, const OfflineImportAnalysis& analysis);
    void closeImportAnalysis();
    void importApprovedHits();
    void onApprovedHitsImported (bool succeeded, const juce::String& message);
    void closeReplaceMatrixDialog();
    // Plays a hit of a reviewed analysis from its source file as a short job; false while another job runs.
    // `done` runs on the message thread once it has started playing (or failed to).
    bool auditionImportHit (std::shared_ptr<const OfflineImportAnalysis> analysis, int hit, std::function<void()> done);
    ImportAnalysisComponent* getImportReview() const noexcept;
    // Virtual sampling (VirtualSamplingCommands.cpp)
    void openVirtualInstrumentSetup();
    void closeVirtualInstrumentSetup();
    void startVirtualSampling (const vorel::MidiSamplingSettings& settings, bool confirmed = false);
    void finishVirtualSampling();
    void onSetupBatchRequest();
    VirtualInstrumentSetupComponent* getSetupPanel() const noexcept;
    void showBatchReview();
    void pauseBatch();
    void showProjectMenu();
    void restoreKeyboardFocus();
    // The About panel: shown (fading in) or not (fading out).
    void setAboutOverlayVisible (bool visible);
    vorel::ui::AboutOverlayComponent& getAboutOverlay() noexcept { return *aboutOverlay; }

    // Settings panel (SettingsPanelHosting.cpp)
    void openSettingsPanel();
    void handleSettingsButton();
    void onSettingsApplied();
    void onSettingsPanelClosed (bool routingChanged);
    // The "APPLYING SETTINGS" job; the completion runs after the editor's own handling of the result.
    void applyProcessingSettings (std::function<void (bool, const juce::String&)> completion);
    void onProcessingSettingsApplied (bool ok, const juce::String& message);

    //======================================================================
    // Presets (editor/PresetCommands.cpp): applying the built-in defaults or a user preset, saving the current
    // settings under a name, RESET ALL.
    using TextInputDialogComponent = vorel::ui::TextInputDialogComponent;
    // Menu id 1: the built-in defaults as settings only; 1000 + i: user preset i.
    void applyPresetState (int menuId);
    void applyUserPreset (int index);
    // The built-in defaults with a new session (RESET ALL and a new project).
    void resetToDefaultSettings();
    void showSavePresetDialog();
    void showPresetNameDialog (const juce::String& title, const juce::String& prompt, const juce::String& initialText,
                               std::function<void (const juce::String&)> confirm);
    void onPresetNameEntered (const juce::String& text);
    void closePresetNameDialog();
    void saveUserPreset (const juce::String& enteredText);
    void showPresetFallbackDialog (const juce::StringArray& messages);
    // RESET ALL of the reset dialog.
    void resetAllToDefaults();
    // The header controls from the processor, after a preset or a project was loaded.
    void syncControlsFromProcessor();

    //==============================================================================
    // Projects (editor/ProjectCommands.cpp; the editor state and the fingerprint in editor/EditorProjectState.cpp)
    // The session differs from the state last saved, opened or started (false before a first fingerprint).
    bool hasUnsavedChanges();
    bool differsFromSavedOnlyInAudioSetup();
    juce::String computeStateFingerprint();
    void takeSavedFingerprint();
    // A fresh "EDITOR" element of the editor and the session (stores the selected cell's working draft first).
    std::unique_ptr<juce::XmlElement> visitEditorState();
    // Restores the editor from the processor's kept editor state. Returns why it could not (the editor then
    // stays as it was); empty when it was applied or there was nothing to apply.
    juce::String applyEditorState();
    // Asks, when needed, before the open project is left; the continuation runs once the user agreed.
    void confirmLeaveProject (std::function<void()> continuation, bool askToReplace);
    // Runs the action now, or keeps it (one at most) until recording and the job have ended.
    void runProjectActionWhenIdle (std::function<void()> action);
    void requestNewProject();
    // SAVE (to the project file, or through the chooser when there is none) and SAVE AS; the completion
    // runs only after a successful save.
    void requestSaveProject (bool saveAs, std::function<void()> completion);
    // Opens the file, or with an empty file the one the user picks.
    void openProjectFile (const juce::File& file);
    void updateProjectLabel();
    juce::String getProjectLabel() const { return projectButton.getButtonText(); }
    void handleProjectMenuResult (int id);
    const juce::StringArray& getRecentProjects() const noexcept { return editorState.recentProjectPaths; }
    // CLEAR MATRIX of the reset dialog: the samples go, the shape, names, settings and project stay.
    void clearMatrixSamples();
    void closeResetDialog() { closeDialog (&VorelAudioProcessorEditor::resetDialog); }

    //==============================================================================
    // What the parts share
    // The session is the editor's handle on everything recorded and set; the processor itself only for the
    // virtual instrument and the open project's bookkeeping.
    vorel::Session& getSession() noexcept { return session; }
    VorelAudioProcessor& getProcessor() noexcept { return processor; }
    vorel::ui::EditorState& state() noexcept { return editorState; }
    const vorel::ui::EditorState& state() const noexcept { return editorState; }
    const vorel::ui::EditorImages& getImages() const noexcept { return images; }
    HeaderControlLookAndFeel& getHeaderLookAndFeel() noexcept { return headerLookAndFeel; }
    static juce::Colour getSlotColour (int slot);
    bool isStandalone() const noexcept { return standalone; }
    bool isVirtualSamplingActive() const noexcept { return editorState.virtualSamplingActive; }

    vorel::ui::MatrixGridPanel& matrixGrid() noexcept { return *gridPanel; }
    vorel::ui::SlotStripPanel& slotStrip() noexcept { return *slotStripPanel; }
    vorel::ui::CellPanel& cellPanel() noexcept { return *cellInfoPanel; }
    vorel::ui::DynamicsEditorPanel& dynamicsEditor() noexcept { return *dynamicsPanel; }
    vorel::ui::PunchTunerPanel& punchTuner() noexcept { return *punchTunerPanel; }
    vorel::ui::NoiseFloorPanel& noiseFloorPanel() noexcept { return *noisePanel; }
    vorel::ui::RecordRangePanel& recordRange() noexcept { return *recordRangePanel; }
    vorel::ui::TakeReviewBar& takeReview() noexcept { return *reviewBar; }
    vorel::ui::CellAudition& audition() noexcept { return *cellAudition; }
    vorel::ui::HoverHelp& hoverHelp() noexcept { return *hover; }

    // The header controls that hover help and tests look at.
    struct HeaderControls
    {
        SourceSelectorComponent& sourceSelector;
        juce::TextButton &previous, &action, &next;
        juce::Button &importButton, &exportButton, &settingsButton;
        juce::TextButton &projectButton, &helpButton, &uiScaleButton;
    };
    HeaderControls headerControls() noexcept
    {
        return { sourceSelector, sourcePreviousButton, sourceActionButton, sourceNextButton, importButton, exportButton,
                 settingsButton, projectButton, helpButton, uiScaleButton };
    }

    // Controls the parts style, place or read.
    juce::TextButton transportButton { "LISTEN" }, resetButton { "CLEAR" }, playbackModeButton { "RAND" };
    std::array<juce::TextButton, 6> reviewButtons;
    std::array<juce::TextButton, 2> slotBankButtons;
    juce::Slider velocitySlider, roundRobinSlider, retriggerSlider;
    juce::Label velocityLabel { {}, "VELOCITY" }, roundRobinLabel { {}, "ROUND ROBIN" }, retriggerLabel { {}, "RETRIGGER" };
    juce::TextEditor slotNameEditor, slotValueEditor, waveformValueEditor, valueBoxEditor;
    juce::Rectangle<int> valueBoxEditArea;

    //==============================================================================
    // Dialogs laid over the whole editor, one holder per purpose.
    using ChoiceDialogComponent = vorel::ui::ChoiceDialogComponent;
    using DialogHolder = std::unique_ptr<juce::Component> VorelAudioProcessorEditor::*;
    // Shows the dialog from its holder over the whole editor, in front and focused. When the holder already
    // holds a dialog, that one is brought to the front instead and the new one is dropped. Returns the
    // dialog on screen.
    juce::Component* showChoiceDialog (DialogHolder holder, std::unique_ptr<ChoiceDialogComponent> dialog, bool warningStyle = false);
    // A button callback that closes the holder's dialog, repaints and then runs the action with the editor;
    // it does nothing once the editor is gone.
    std::function<void()> dialogAction (DialogHolder holder, std::function<void (VorelAudioProcessorEditor&)> action = {});
    void closeDialog (DialogHolder holder);
    // A dialog, review or panel laid over the editor is open.
    bool isAnyDialogOpen() const;
    // One of the choice dialogs is open (keys are then swallowed).
    bool isChoiceDialogOpen() const;

    // Dialog and panel holders: one each, added as full-size children while they exist.
    std::unique_ptr<juce::Component> resetDialog, projectDialog, exportDialog, exportSummary, recordRangeDialog, replaceMatrixConfirmation,
        samplingConfirmation, batchPauseDialog, batchReview, importReview, setupPanel, presetDialog, trimDialog,
        presetFallbackDialog, presetNameDialog, settingsPanel;

    // Style setters used while building controls.
    void applyHeaderButtonStyle (juce::Button& button);
    void applyIconButtonStyle (juce::DrawableButton& button, const juce::Drawable* icon);
    void applyUiScaleToControls();
    void updateValueBoxHover (juce::Point<float> design);
    void clearValueBoxHover();

    // The presets store (user presets, current preset, snapshot).
    vorel::settings::UserPresetStore presets;

private:
    void loadImages();
    void buildControls();
    void readRecentProjects();
    // Project steps (editor/ProjectCommands.cpp)
    void newProject();
    void saveProject (const juce::File& chosen, std::function<void()> completion);
    void saveChosenProject (const juce::File& chosen, std::function<void()> completion);
    void onProjectSaved (bool succeeded, const juce::String& message, const juce::File& file, const juce::String& savedState,
                         std::function<void()> completion);
    void confirmAndOpenProject (const juce::File& file);
    void openProject (const juce::File& file);
    void onProjectOpened (bool succeeded, const juce::String& message, const juce::File& file);
    void onInstrumentRestored (const juce::String& message);
    void addRecentProject (const juce::File& file);
    void refreshBlock (double now);
    void updateMeters (double now);
    void drainHitEvents (double now);
    void watchVirtualSampling();
    bool stepRepeatTick (double now);
    void layOutHeader();
    std::vector<juce::Component*> fullSizeChildren();
    vorel::ui::LayoutState currentLayoutState() const;
    int readTakeCommitCounter() const;
    void rebuildScaledBackground();

    // painting (EditorPainting.cpp)
    void paintEditorBackground (juce::Graphics&);
    void paintInputMeters (juce::Graphics&);
    void paintValueBox (juce::Graphics&, juce::Rectangle<int> box, const juce::String& label, const juce::String& value,
                        bool highlighted, bool stepGlyphs);
    void paintFileDragBanner (juce::Graphics&);
    void writeImportReportForTests();

    std::vector<vorel::ui::EditorPanel*> panelsInHitOrder() const;

    VorelAudioProcessor& processor;
    vorel::Session& session;
    vorel::Jobs& jobs;
    const bool standalone;
    vorel::ui::EditorState editorState;
    vorel::ui::EditorImages images;
    juce::Image scaledBackground;
    juce::Image frozenFrame; // the editor as it was when the overlay appeared
    int scaledBackgroundIndex = -1;
    int uiScaleIndex = 0;
    vorel::ui::EditorLayout layout;
    HeaderControlLookAndFeel headerLookAndFeel;

    std::unique_ptr<vorel::ui::AboutOverlayComponent> aboutOverlay;
    std::unique_ptr<vorel::ui::ProcessingOverlayComponent> processingOverlay;

    HeaderIconTextButton importButton { "IMPORT" }, exportButton { "EXPORT" };
    SourceSelectorComponent sourceSelector;
    juce::TextButton sourcePreviousButton { "INSTR" }, sourceActionButton { "IMPORT" }, sourceNextButton { "EXPORT" };
    juce::TextButton helpButton { "?" }, uiScaleButton;
    juce::DrawableButton settingsButton { "SETTINGS", juce::DrawableButton::ImageOnButtonBackground };
    juce::TextButton projectButton { "DEFAULT" };
    juce::Label statusLabel;

    std::unique_ptr<vorel::settings::AudioRouting> audioRouting;
    int routingCheckCounter = 0;
    bool savedAtLastRoutingCheck = true;
    bool deviceChangedByUser = false; // since the last routing check or the last saved fingerprint

    std::unique_ptr<vorel::ui::MatrixGridPanel> gridPanel;
    std::unique_ptr<vorel::ui::SlotStripPanel> slotStripPanel;
    std::unique_ptr<vorel::ui::CellPanel> cellInfoPanel;
    std::unique_ptr<vorel::ui::DynamicsEditorPanel> dynamicsPanel;
    std::unique_ptr<vorel::ui::PunchTunerPanel> punchTunerPanel;
    std::unique_ptr<vorel::ui::NoiseFloorPanel> noisePanel;
    std::unique_ptr<vorel::ui::RecordRangePanel> recordRangePanel;
    std::unique_ptr<vorel::ui::TakeReviewBar> reviewBar;
    std::unique_ptr<vorel::ui::CellAudition> cellAudition;
    std::unique_ptr<vorel::ui::HoverHelp> hover;

    vorel::ui::BackgroundJobRunner jobRunner { jobs };

    // What the open preset-name dialog does with the entered name.
    std::function<void (const juce::String&)> presetNameAction;
    // After a preset was applied, saved or reset: the current preset, the header, a fresh snapshot, the
    // label and the status (an empty status leaves it as it was).
    void finishPresetChange (const juce::String& presetName, const juce::String& status);

    // Timer counters: ticks within a block, and blocks since the UI-fit and preset checks.
    int tickCount = 0, uiFitCounter = 0, presetCheckCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorelAudioProcessorEditor)
};
