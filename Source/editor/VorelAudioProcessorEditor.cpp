/*
 * Builds the plugin and standalone editor, lays it out and keeps its controls in step with the
 * session. A 4 ms timer drives it: each tick handles the quick work, a running job takes over the
 * tick, and every fourth full tick runs the slower refresh, which reads the session and applies
 * computed control states. Pointer events are converted to unscaled design coordinates and offered
 * to the panels in a fixed order; keys first pass the open dialogs and running operations.
 * Editor-wide state sits in editorState, which the panels and the timer share.
 */
#include "editor/VorelAudioProcessorEditor.h"

#include "app/StandaloneHolderAccess.h"
#include "editor/AboutOverlayComponent.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorResources.h"
#include "editor/EditorServices.h"
#include "editor/EditorSettings.h"
#include "editor/EditorStatus.h"
#include "editor/HoverHelp.h"
#include "editor/MeterStyle.h"
#include "editor/ProcessingOverlayComponent.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/DynamicsEditorPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/PunchTunerPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "editor/matrix/TakeReviewBar.h"
#include "processor/VorelAudioProcessor.h"

using namespace vorel::ui;

namespace
{
constexpr juce::uint32 gold = colours::gold;

// The export page of the carousel: a box with an arrow leaving it.
constexpr const char* exportPageSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="#33363f" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M4 10 L4 20.5 L20 20.5 L20 10"/><path d="M2.5 10 L8 10 M16 10 L21.5 10"/><path d="M12 15.5 L12 2.5 M8 6.5 L12 2.5 L16 6.5"/></g></svg>)";

void setAllButtonColours (juce::Button& b, juce::Colour c)
{
    b.setColour (juce::TextButton::buttonColourId, c);
    b.setColour (juce::TextButton::buttonOnColourId, c);
    b.setColour (juce::TextButton::textColourOffId, c);
    b.setColour (juce::TextButton::textColourOnId, c);
}

// Attaches named drawing hints to a component. Setting a name again replaces its value, so a
// caller can apply a shared style first and then override single hints.
void setProperties (juce::Component& c, std::initializer_list<std::pair<const char*, juce::var>> values)
{
    for (const auto& [name, value] : values)
        c.getProperties().set (name, value);
}

void styleInlineEditor (juce::TextEditor& editor, juce::Colour background, juce::Colour outline, juce::Colour focusedOutline)
{
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (colours::cream));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (colours::cream));
    editor.setColour (juce::TextEditor::highlightColourId, focusedOutline.withAlpha (0.34f));
    editor.setColour (juce::TextEditor::backgroundColourId, background);
    editor.setColour (juce::TextEditor::outlineColourId, outline);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, focusedOutline);
    editor.setScrollbarsShown (false);
    editor.setPopupMenuEnabled (false);
}
} // namespace

//==============================================================================
VorelAudioProcessorEditor::VorelAudioProcessorEditor (VorelAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      session (p.getSession()),
      jobs (p.getJobs()),
      standalone (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
{
    // 1. Members, the embedded typefaces, focus.
    installDefaultTypeface();
    // keyPressed() handles the shortcuts, so the editor itself has to be able to hold the focus
    // and to take it on a click.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    // Tells JUCE that nothing behind the editor needs painting, so its own painting has to cover
    // the whole area.
    setOpaque (true);

    // The panels and overlays have to exist before buildControls() adds the overlays and before
    // the first resized() calls into the panels.
    aboutOverlay = std::make_unique<AboutOverlayComponent> (*this);
    processingOverlay = std::make_unique<ProcessingOverlayComponent> (*this);
    gridPanel = std::make_unique<MatrixGridPanel> (*this);
    slotStripPanel = std::make_unique<SlotStripPanel> (*this);
    cellInfoPanel = std::make_unique<CellPanel> (*this);
    dynamicsPanel = std::make_unique<DynamicsEditorPanel> (*this);
    punchTunerPanel = std::make_unique<PunchTunerPanel> (*this);
    noisePanel = std::make_unique<NoiseFloorPanel> (*this);
    recordRangePanel = std::make_unique<RecordRangePanel> (*this);
    reviewBar = std::make_unique<TakeReviewBar> (*this);
    cellAudition = std::make_unique<CellAudition> (*this);
    hover = std::make_unique<HoverHelp> (*this);
    audioRouting = std::make_unique<vorel::settings::AudioRouting> (session, vorel::settings::DeviceHost::standalone());

    // Hooks through which a background job acts on the editor: the first quiets playback, capture
    // and a waveform entry and can be told to keep capture armed; the others show the overlay and
    // redraw its panel.
    jobRunner.setHooks ({ [this] (bool keepArmed) {
                             audition().stopCellPlayback (true);
                             if (! keepArmed)
                                 session.setCaptureArmed (false);
                             transportButton.setToggleState (false, juce::dontSendNotification);
                             cellPanel().cancelWaveformValueEdit();
                         },
                          [this] (bool visible) { showProcessingOverlay (visible); },
                          [this] { processingOverlay->repaintPanel(); } });

    // 2. The holder passes live input to the processor.
    if (vorel::app::standaloneHolder() != nullptr)
        vorel::app::unmuteStandaloneInput();

    // 3. Audio routing and the first scan of instruments.
    if (standalone)
    {
        // The stored setup is handed over before the first routing check, so a device that could
        // not be opened is still known by then.
        if (auto* settings = audioRouting->deviceHost().holderSettings)
            audioRouting->rememberUnopenedDevice (settings->getXmlValue ("audioSetup").get());
        applyFollowInterfaceSampleRate();
        checkAudioRouting (false);
        // Scans at opening just when no instrument is known and no scan is running, so reopening
        // the editor does not repeat the work.
        if (session.getInstrumentControl().getVirtualInstrumentHost().getKnownInstruments().isEmpty() && ! session.getInstrumentControl().getVirtualSamplingStatus().scanning)
            session.getInstrumentControl().scanForInstruments ([] (bool, juce::String) {});
    }

    // 4. Images.
    loadImages();

    // 5 - 17. Controls.
    session.setSelectedSlot (editorState.selectedSlot);
    // Comes after loadImages(), because the icon buttons take their drawables from the loaded
    // images.
    buildControls();

    // 13 (continued). Presets and the project label.
    if (standalone)
    {
        presets.loadUserPresets (&session);
        // Taken right after the presets are loaded, as the state against which checkModified()
        // later compares.
        presets.takeSnapshot (session, audioRouting->pendingRoutes());
        updateProjectLabel();
    }

    // 18. UI scale: the stored preset, else the processor's, then the largest that fits.
    int index = vorel::loadUiScalePreset();
    if (index < 0)
        index = juce::jlimit (0, 2, juce::jmax (0, session.getUiScalePreset()));
    if (! uiScaleFitsDisplay (index))
        index = largestFittingUiScale();
    // Sets the size and so triggers the first full layout, which needs the panels and controls
    // built above. Saving is off here because the next two lines store the index that was really
    // applied.
    setUiScale (index, false);
    session.setUiScalePreset (uiScaleIndex);
    vorel::saveUiScalePreset (uiScaleIndex);

    // 19. Meters; hits detected before now never flash.
    editorState.slotSelectionLevel.fill (0.0f);
    // The current slot starts fully lit; from zero it would fade in each time the editor opens.
    editorState.slotSelectionLevel[(size_t) editorState.selectedSlot] = 1.0f;
    editorState.lastHitNumber = session.getPunchStatus().eventNumber;
    // -60 dB is the floor updateMeters() clamps to, so the meters start empty.
    editorState.slotMeterDb.fill (-60.0f);
    editorState.slotPeakHoldDb.fill (-60.0f);
    editorState.slotPeakHoldCounters.fill (0);

    // 20. Record-range fix-up.
    recordRange().fixUpRecStart();

    // 21. Take commits seen so far.
    editorState.lastTakeCommitCount = readTakeCommitCounter();

    // 22. Recent projects, the kept editor state of an open project, and the first saved fingerprint.
    readRecentProjects();
    // Restoring returns a problem text, and an empty one means success. A failure is shown in the
    // status line and does not stop the editor from opening.
    if (session.getProjectFiles().getEditorStateText().isNotEmpty())
        if (const auto problem = applyEditorState(); problem.isNotEmpty())
            editorState.statusText = "EDITOR STATE NOT RESTORED: " + problem;
    // A fingerprint that exists already is left alone, so reopening the editor does not turn
    // unsaved changes into saved ones.
    if (session.getProjectFiles().getSavedFingerprint().isEmpty())
        takeSavedFingerprint();

    // 24.
    updateProjectLabel();
    // Started once everything is in place, because a tick reaches the panels, the layout and the
    // meters set up above.
    startTimer (4);
    refreshControlsAndStatus();
}

VorelAudioProcessorEditor::~VorelAudioProcessorEditor()
{
    // 1. No more auditions with pending dynamics gains.
    session.setDynamicsPreview (false);
    // 2 - 3. Cancel a running job, stop the clock.
    jobRunner.cancelBackgroundOperation();
    // Ticks arrive on the message thread, so after this call none can meet the panels that are
    // taken down below.
    stopTimer();
    // 4. Virtual-instrument panels.
    batchReview = nullptr;
    batchPauseDialog = nullptr;
    samplingConfirmation = nullptr;
    setupPanel = nullptr;
    // 5. Step repeat and inline entries.
    editorState.stepRepeatTarget = nullptr;
    // Direction, due time and interval go back to their idle values, the same ones
    // stepRepeatTick() sets when a repeat ends.
    editorState.stepRepeatDirection = 0;
    editorState.stepRepeatNextMs = 0.0;
    editorState.stepRepeatIntervalMs = 100.0;
    valueBoxEditor.setVisible (false);
    slotValueEditor.setVisible (false);
    // 6. The job's work never outlives the editor; its completion is never called.
    jobRunner.shutDown();
    // 7. Other panels and dialogs.
    importReview = nullptr;
    settingsPanel = nullptr;
    presetNameDialog = nullptr;
    presetDialog = nullptr;
    trimDialog = nullptr;
    // 8. The shared look goes before its controls.
    for (auto* child : getChildren())
        if (&child->getLookAndFeel() == &headerLookAndFeel)
            child->setLookAndFeel (nullptr);
}

//==============================================================================
void VorelAudioProcessorEditor::loadImages()
{
    images.background = loadEmbeddedImage ({ "voreluixl_png", "vorel_ui_xl_png", "vorel-ui-xl.png", "bgnew3ddisplay_png",
                                             "bg_new_3d_display_png", "bg-new-3d-display.png", "newbg_png", "new-bg.png", "bg_png", "bg.png" });
    images.productEmblem = loadEmbeddedDrawable ({ "vorel_svg", "vorel.svg" });
    images.makerEmblem = loadEmbeddedDrawable ({ "talverlogo_svg", "talver-logo.svg" });
    images.flower = loadEmbeddedDrawable ({ "vorelflower_svg", "vorel-flower.svg" });
    images.smiley = loadEmbeddedDrawable ({ "smiley_svg", "smiley.svg" });
    images.importIcon = loadEmbeddedDrawable ({ "iconimport_svg", "icon-import.svg" });
    images.exportIcon = loadEmbeddedDrawable ({ "iconexport_svg", "icon-export.svg" });
    images.settingsIcon = loadEmbeddedDrawable ({ "iconsettings_svg", "icon-settings.svg" });
    images.polarityIcon = loadEmbeddedDrawable ({ "iconphase_svg", "icon-phase.svg" });

    const auto live = loadEmbeddedDrawable ({ "sourcelive_svg", "source-live.svg" });
    const auto file = loadEmbeddedDrawable ({ "sourcefile_svg", "source-file.svg" });
    const auto virtualInstrument = loadEmbeddedDrawable ({ "sourcevirtual_svg", "source-virtual.svg" });
    const auto left = loadEmbeddedDrawable ({ "sourcearrowleft_svg", "source-arrow-left.svg" });
    const auto right = loadEmbeddedDrawable ({ "sourcearrowright_svg", "source-arrow-right.svg" });
    std::unique_ptr<juce::Drawable> exportPage;
    if (auto xml = juce::parseXML (exportPageSvg))
        exportPage = juce::Drawable::createFromSVG (*xml);
    // The drawing is authored in one dark stroke colour, which is swapped for gold here. If the
    // SVG could not be parsed, the page is shown without an icon.
    if (exportPage != nullptr)
        exportPage->replaceColour (juce::Colour (0xff33363f), juce::Colour (gold));
    // setIcons() makes its own copies, so these local drawables may end with this method.
    sourceSelector.setIcons (live.get(), file.get(), virtualInstrument.get(), exportPage.get(), left.get(), right.get());

    if (images.polarityIcon != nullptr)
        for (int slot = 0; slot < 10; ++slot)
            images.slotPolarityIcons[(size_t) slot] = recolouredCopy (images.polarityIcon.get(), juce::Colours::black, getSlotColour (slot));
}

void VorelAudioProcessorEditor::applyHeaderButtonStyle (juce::Button& button)
{
    if (&button.getLookAndFeel() != &headerLookAndFeel)
        button.setLookAndFeel (&headerLookAndFeel);
    // These are defaults for the header look. Callers that want something else set their hints and
    // colours after this call; in the other order they would be overwritten.
    setProperties (button, { { "buttonCornerSize", 3.0 }, { "scaleCornerWithUi", true }, { "activeFillAlpha", 0.14 } });
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (colours::buttonBase));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (colours::activeGold));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (colours::blue));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (colours::activeGold));
}

void VorelAudioProcessorEditor::applyIconButtonStyle (juce::DrawableButton& button, const juce::Drawable* icon)
{
    // With no icon loaded the button keeps its style and stays usable, just without a picture.
    if (icon != nullptr)
        button.setImages (icon);
    button.setButtonStyle (juce::DrawableButton::ImageOnButtonBackground);
    button.setEdgeIndent (3);
    button.repaint();
    button.resized();
    button.setLookAndFeel (&headerLookAndFeel);
    // Starting values for an icon button; the settings button, for example, replaces the corner
    // size of 7 with 2 after this call.
    setProperties (button, { { "transparentFill", true }, { "borderUsesButtonColour", true }, { "buttonCornerSize", 7.0 },
                             { "hoverFillAlpha", 0.1 }, { "pressedFillAlpha", 0.18 }, { "borderAlpha", 0.92 } });
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (gold));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (gold));
}

void VorelAudioProcessorEditor::buildControls()
{
    // 6. Review bar
    static const char* reviewCaptions[] = { "CONTINUE", "RETAKE", "ONE CELL", "DELETE", "UNDO", "STOP" };
    for (int i = 0; i < 6; ++i)
    {
        // The index is also the number passed to handleReviewAction(), so a caption must keep its
        // position in the list. The buttons are added hidden.
        auto& b = reviewButtons[(size_t) i];
        applyHeaderButtonStyle (b);
        b.setButtonText (reviewCaptions[i]);
        b.onClick = [this, i] { takeReview().handleReviewAction (i); };
        addChildComponent (b);
    }
    reviewButtons[2].getProperties().set ("secondaryLabel", "RETAKE MODE");

    // 7. Transport, reset, playback mode and the two slot banks
    for (auto* b : { &transportButton, &resetButton, &playbackModeButton, &slotBankButtons[0], &slotBankButtons[1] })
        applyHeaderButtonStyle (*b);
    slotBankButtons[0].setButtonText ("SLOTS 1-5");
    slotBankButtons[1].setButtonText ("SLOTS 6-10");
    for (int i = 0; i < 2; ++i)
    {
        auto& b = slotBankButtons[(size_t) i];
        b.setComponentID ("slotBankSelector");
        setProperties (b, { { "transparentFill", true }, { "borderAlpha", 0.0 }, { "hoverFillAlpha", 0.0 },
                            { "pressedFillAlpha", 0.0 }, { "activeFillAlpha", 0.0 } });
        // Set after applyHeaderButtonStyle(), which would otherwise put the normal button colours
        // back over the transparent ones.
        b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        b.setColour (juce::TextButton::textColourOffId, juce::Colour (colours::blue).withAlpha (0.34f));
        b.setColour (juce::TextButton::textColourOnId, juce::Colour (colours::blue));
        // A click does not flip the button by itself; the lit bank is meant to follow
        // editorState.slotBank, with selectSlotBank() handling the click.
        b.setClickingTogglesState (false);
        b.onClick = [this, i] { selectSlotBank (i); };
        b.setToggleState (editorState.slotBank == i, juce::dontSendNotification);
    }

    // 8. Playback mode, import and export, the selector's steps
    playbackModeButton.setButtonText ({});
    setProperties (playbackModeButton, { { "transparentFill", true }, { "borderAlpha", 0.0 } });
    applyIconButtonStyle (importButton, images.importIcon.get());
    applyIconButtonStyle (exportButton, images.exportIcon.get());
    sourceSelector.onStep = [this] (int direction) { selectSource (direction); };

    // 9. Carousel labels
    for (auto* b : { &sourcePreviousButton, &sourceActionButton, &sourceNextButton })
    {
        applyHeaderButtonStyle (*b);
        setProperties (*b, { { "headerTextOnly", true }, { "transparentFill", true }, { "borderUsesButtonColour", true },
                             { "borderAlpha", 0.0 }, { "hoverFillAlpha", 0.08 }, { "pressedFillAlpha", 0.14 } });
        setAllButtonColours (*b, juce::Colour (gold));
    }
    sourcePreviousButton.getProperties().set ("carouselSideAction", true);
    sourceNextButton.getProperties().set ("carouselSideAction", true);
    sourceSelector.onCentre = [this] { runSourcePageAction(); };
    // The side labels do the same as the arrows and test the selector's enabled state again at the
    // moment of the click.
    sourcePreviousButton.onClick = [this] { if (sourceSelector.isEnabled()) selectSource (-1); };
    sourceNextButton.onClick = [this] { if (sourceSelector.isEnabled()) selectSource (+1); };
    sourceActionButton.onClick = [this] { runSourcePageAction(); };

    // 10. Transport and reset
    transportButton.setButtonText ({});
    setProperties (transportButton, { { "transparentFill", true }, { "borderAlpha", 0.0 } });
    transportButton.setClickingTogglesState (false);
    transportButton.onClick = [this] { handleTransportButton(); };
    resetButton.setButtonText ("RESET");
    resetButton.onClick = [this] { openResetDialog(); };
    playbackModeButton.onClick = [this] { handlePlaybackModeButton(); };
    exportButton.onClick = [this] { handleExportClick(); };
    importButton.onClick = [this] { importSourceFiles ({}); };

    // 11. Help and UI scale
    for (auto* b : { &helpButton, &uiScaleButton })
    {
        applyHeaderButtonStyle (*b);
        setProperties (*b, { { "transparentFill", true }, { "borderUsesButtonColour", true }, { "buttonCornerSize", 2.0 },
                             { "hoverFillAlpha", 0.0 }, { "pressedFillAlpha", 0.0 }, { "borderAlpha", 0.72 } });
        setAllButtonColours (*b, juce::Colour (gold));
    }
    // Unlike the bank buttons this one flips itself, and the click handler copies the new state
    // into editorState.
    helpButton.setClickingTogglesState (true);
    helpButton.setComponentID ("helpButton");
    uiScaleButton.setComponentID ("uiScaleButton");
    helpButton.onClick = [this] {
        editorState.hoverHelpEnabled = helpButton.getToggleState();
        // Turning help off removes the text at once, since the refresh stops updating it from then
        // on.
        if (! editorState.hoverHelpEnabled)
            hoverHelp().clear();
        repaint();
    };
    uiScaleButton.onClick = [this] { showUiScaleMenu(); };

    // 12. Inline editors
    const auto editorBackground = juce::Colour (0xff050505);
    styleInlineEditor (slotNameEditor, editorBackground.withAlpha (0.96f), juce::Colour (gold).withAlpha (0.6f), juce::Colour (gold));
    slotNameEditor.setJustification (juce::Justification::centredLeft);
    slotNameEditor.setIndents (4, 1);
    slotNameEditor.setFont (juce::Font (13.0f, juce::Font::bold));
    styleInlineEditor (slotValueEditor, editorBackground.withAlpha (0.98f), juce::Colour (gold).withAlpha (0.72f), juce::Colour (gold));
    slotValueEditor.setJustification (juce::Justification::centred);
    slotValueEditor.setIndents (1, 0);
    // Up to seven characters, with both point and comma allowed as decimal sign; the value box
    // below takes six and whole numbers.
    slotValueEditor.setInputRestrictions (7, "-+0123456789.,");
    styleInlineEditor (waveformValueEditor, editorBackground.withAlpha (0.98f), juce::Colour (gold).withAlpha (0.62f), juce::Colour (gold));
    waveformValueEditor.setJustification (juce::Justification::centred);
    waveformValueEditor.setIndents (2, 0);
    styleInlineEditor (valueBoxEditor, editorBackground.withAlpha (0.98f), juce::Colour (colours::valueBlue).withAlpha (0.72f),
                       juce::Colour (colours::valueBlue));
    valueBoxEditor.setJustification (juce::Justification::centred);
    valueBoxEditor.setIndents (2, 0);
    valueBoxEditor.setInputRestrictions (6, "-+0123456789");
    for (auto* e : { &slotNameEditor, &slotValueEditor, &waveformValueEditor, &valueBoxEditor })
        addChildComponent (*e);

    // 13. Project and settings buttons
    if (standalone)
    {
        applyHeaderButtonStyle (projectButton);
        setProperties (projectButton, { { "transparentFill", true }, { "borderUsesButtonColour", true }, { "hoverFillAlpha", 0.0 },
                                        { "pressedFillAlpha", 0.0 }, { "borderAlpha", 0.86 }, { "buttonCornerSize", 7.0 } });
        setAllButtonColours (projectButton, juce::Colour (gold));
        projectButton.onClick = [this] { showProjectMenu(); };
        // Made visible just in the standalone application. resized() and the refresh test the
        // visibility of these two buttons to know whether they are in use.
        addAndMakeVisible (projectButton);

        applyIconButtonStyle (settingsButton, images.settingsIcon.get());
        setProperties (settingsButton, { { "buttonCornerSize", 2.0 }, { "hoverFillAlpha", 0.0 }, { "pressedFillAlpha", 0.0 },
                                         { "borderAlpha", 0.72 } });
        settingsButton.onClick = [this] { handleSettingsButton(); };
        addAndMakeVisible (settingsButton);
    }

    // 14. Visible children
    for (juce::Component* c : std::initializer_list<juce::Component*> { &transportButton, &resetButton, &playbackModeButton,
                                                                         &slotBankButtons[0], &slotBankButtons[1], &importButton,
                                                                         &exportButton, &sourceSelector, &sourcePreviousButton,
                                                                         &sourceActionButton, &sourceNextButton })
        addAndMakeVisible (c);
    // The list above shows everything, and these lines then hide one of two sets: a plugin keeps
    // the import and export buttons, the standalone application keeps the carousel.
    importButton.setVisible (! standalone);
    exportButton.setVisible (! standalone);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &sourceSelector, &sourcePreviousButton, &sourceActionButton,
                                                                         &sourceNextButton })
        c->setVisible (standalone);
    addAndMakeVisible (helpButton);
    addAndMakeVisible (uiScaleButton);

    // 15. Hidden value holders behind the value boxes
    auto setUpLabelledSlider = [this] (juce::Slider& slider, juce::Label& label, double low, double high, double step, double value)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        // The range comes before the value: a new slider runs from 0 to 10, so a count of 12 set
        // first would be cut to 10.
        slider.setRange (low, high, step);
        slider.setValue (value, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        addChildComponent (slider);
        addChildComponent (label);
    };
    setUpLabelledSlider (velocitySlider, velocityLabel, 1, 12, 1, session.getColumnCount());
    setUpLabelledSlider (roundRobinSlider, roundRobinLabel, 1, 12, 1, session.getRowCount());
    setUpLabelledSlider (retriggerSlider, retriggerLabel, 20, 500, 10, session.getRetriggerMs());
    // Connected after the initial values are in, so that opening the editor does not report a size
    // change to the session.
    velocitySlider.onValueChange = [this] { onMatrixSizeSliderChanged(); };
    roundRobinSlider.onValueChange = [this] { onMatrixSizeSliderChanged(); };
    retriggerSlider.onValueChange = [this] { onRetriggerSliderChanged(); };

    // 16. Status label (laid out with empty bounds)
    addChildComponent (statusLabel);
    statusLabel.setJustificationType (juce::Justification::centredRight);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (colours::cream));
    statusLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    statusLabel.getProperties().set ("valueLabel", false);
    statusLabel.setLookAndFeel (&headerLookAndFeel);

    // 17. Overlays
    addChildComponent (*aboutOverlay);
    addChildComponent (*processingOverlay);
    // The order puts the processing overlay above the about overlay. Passing false leaves the
    // keyboard focus where it is.
    aboutOverlay->toFront (false);
    processingOverlay->toFront (false);
}

juce::Colour VorelAudioProcessorEditor::getSlotColour (int slot) { return slotColour (slot); }

int VorelAudioProcessorEditor::readTakeCommitCounter() const
{
    return session.getTakeCommitCounter();
}

//==============================================================================
// Layout and UI scale

LayoutState VorelAudioProcessorEditor::currentLayoutState() const
{
    // Collects what the layout depends on. A missing review bar counts as no review, so the call
    // also works before that panel exists.
    LayoutState s;
    s.standalone = standalone;
    s.reviewActive = reviewBar != nullptr && reviewBar->isReviewLayoutActive();
    s.canAcceptReview = reviewBar != nullptr && reviewBar->canAcceptReview();
    s.cellPanelExpanded = editorState.cellPanelExpanded;
    s.slotBank = editorState.slotBank;
    return s;
}

std::vector<juce::Component*> VorelAudioProcessorEditor::fullSizeChildren()
{
    // Returns the dialogs and panels that are open at the moment; empty holders are skipped, so
    // callers need no null test.
    std::vector<juce::Component*> children;
    for (auto* holder : { &resetDialog, &projectDialog, &exportDialog, &exportSummary, &recordRangeDialog, &replaceMatrixConfirmation,
                          &samplingConfirmation, &batchPauseDialog, &batchReview, &importReview, &setupPanel, &presetDialog,
                          &trimDialog, &presetFallbackDialog, &presetNameDialog })
        if (*holder != nullptr)
            children.push_back (holder->get());
    return children;
}

// Places overlays and dialogs over the whole area, computes the layout in design coordinates and
// then scales it onto the controls. It also runs when nothing but a caption or the review state
// has changed, so it must not rely on a new size.
void VorelAudioProcessorEditor::resized()
{
    const auto full = getLocalBounds();
    aboutOverlay->setBounds (full);
    aboutOverlay->toFront (false);
    processingOverlay->setBounds (full);
    // The overlay is raised while it has work to show. At other times it merely gets its new
    // bounds and is not lifted over an open dialog.
    if (jobRunner.isRunning() || editorState.virtualSamplingActive)
        processingOverlay->toFront (false);
    for (auto* child : fullSizeChildren())
        child->setBounds (full);

    // Computed before anything below is placed. The panels read this same layout, so they are told
    // of the change after it.
    layout = EditorLayout::compute (currentLayoutState());

    if (standalone)
    {
        setScaledBounds (sourceSelector, layout.sourceSelector);
        const std::array<juce::TextButton*, 3> labels { &sourcePreviousButton, &sourceActionButton, &sourceNextButton };
        for (size_t i = 0; i < 3; ++i)
            setScaledBounds (*labels[i], measureHeaderTextButton (labels[i]->getButtonText(), EditorLayout::carouselLabelCentres[i]));
        setScaledBounds (projectButton, layout.projectButton);
        // In the standalone application these two are hidden and get empty bounds, as the carousel
        // offers import and export instead.
        importButton.setBounds ({});
        exportButton.setBounds ({});
    }
    else
    {
        setScaledBounds (importButton, layout.importButton);
        setScaledBounds (exportButton, layout.exportButton);
    }
    setScaledBounds (uiScaleButton, layout.uiScaleButton);
    setScaledBounds (helpButton, layout.helpButton);
    if (settingsButton.isVisible())
        setScaledBounds (settingsButton, layout.settingsButton);

    setScaledBounds (slotBankButtons[0], layout.slotBankButtons[0]);
    setScaledBounds (slotBankButtons[1], layout.slotBankButtons[1]);
    setScaledBounds (transportButton, layout.transportButton);
    setScaledBounds (playbackModeButton, layout.playbackModeButton);
    setScaledBounds (resetButton, layout.resetButton);
    setScaledBounds (velocitySlider, layout.velocityBox);
    setScaledBounds (velocityLabel, layout.velocityBox);
    setScaledBounds (roundRobinSlider, layout.roundRobinBox);
    setScaledBounds (roundRobinLabel, layout.roundRobinBox);
    setScaledBounds (retriggerSlider, layout.retriggerBox);
    setScaledBounds (retriggerLabel, layout.retriggerBox);

    statusLabel.setBounds ({});

    takeReview().updateReviewButtons();
    // Comes after the controls are placed, so a panel that answers by positioning its own editors
    // works from the new layout.
    for (auto* panel : panelsInHitOrder())
        panel->layoutChanged();
    if (settingsPanel != nullptr)
    {
        settingsPanel->setBounds (full);
        settingsPanel->toFront (false);
    }
}

juce::Rectangle<float> VorelAudioProcessorEditor::toLogicalRect (const juce::Component& c) const
{
    // Turns pixels back into design units: at a scale of 1.5, a control at x = 150 lies at 100.
    return c.getBounds().toFloat() / getScaleFactor();
}

void VorelAudioProcessorEditor::repaintDesignArea (juce::Rectangle<float> design)
{
    const float s = getScaleFactor();
    // Rounds outwards so that half-covered edge pixels are redrawn too: at a scale of 1.5, a left
    // edge at 3 becomes 4.5 and the area starts at pixel 4.
    repaint ((design * s).getSmallestIntegerContainer());
}

void VorelAudioProcessorEditor::applyUiScaleToControls()
{
    const double s = getScaleFactor();
    for (juce::Component* c : std::initializer_list<juce::Component*> { &transportButton, &resetButton, &slotBankButtons[0],
                                                                         &slotBankButtons[1], &sourcePreviousButton, &sourceActionButton,
                                                                         &sourceNextButton, &helpButton, &uiScaleButton })
    {
        // These controls carry the scale as a property for their drawing; the second list just
        // needs to be redrawn.
        c->getProperties().set ("uiScale", s);
        c->repaint();
    }
    for (juce::Component* c : std::initializer_list<juce::Component*> { &importButton, &exportButton, &sourceSelector, &settingsButton,
                                                                         &projectButton })
        c->repaint();
}

void VorelAudioProcessorEditor::setUiScale (int index, bool save)
{
    // A size too large for the display is replaced, not refused, so the caller has to read
    // uiScaleIndex to learn what was applied.
    if (! uiScaleFitsDisplay (index))
        index = largestFittingUiScale();
    // The fit test also lets an index outside 0 to 2 through when a double-size window fits, so
    // the clamp is still needed: 5 becomes 2 and -1 becomes 0.
    uiScaleIndex = juce::jlimit (0, 2, index);
    if (save)
    {
        session.setUiScalePreset (uiScaleIndex);
        vorel::saveUiScalePreset (uiScaleIndex);
    }
    uiScaleButton.setButtonText ({});
    applyUiScaleToControls();
    const auto size = editorBoundsForScale (uiScaleIndex);
    setSize (size.getWidth(), size.getHeight());
    // setSize() triggers a layout when the size really changes. This call covers the case where it
    // stays the same.
    resized();
    repaint();
}

bool VorelAudioProcessorEditor::uiScaleFitsDisplay (int index) const
{
    // An index outside the three presets is measured as the largest, the most demanding case.
    const float s = (index >= 0 && index <= 2) ? uiScaleFactor (index) : 2.0f;
    // The design is 700 x 573; at a scale of 1.5 that makes 1050 x 860 pixels.
    const int w = (int) std::nearbyint (700.0 * s), h = (int) std::nearbyint (573.0 * s);
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    // Smallest allowance for the window frame around the editor. Once the editor sits in a window,
    // the measured difference between the two is used if it is larger.
    int fw = 24, fh = 72;
    if (isOnDesktop() || (getTopLevelComponent() != nullptr && getTopLevelComponent()->isOnDesktop()))
    {
        display = displays.getDisplayForRect (getScreenBounds());
        if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        {
            fw = juce::jmax (24, top->getWidth() - getWidth());
            fh = juce::jmax (72, top->getHeight() - getHeight());
        }
    }
    // Before the editor is on the desktop, as in the constructor, the display under the mouse is
    // taken, and the primary one if that finds nothing.
    if (display == nullptr)
    {
        auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        const float globalScale = juce::Desktop::getInstance().getGlobalScaleFactor();
        if (globalScale != 1.0f)
            mouse /= globalScale;
        display = displays.getDisplayForPoint (mouse.roundToInt());
    }
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    // With no display to measure against, any size is accepted.
    if (display == nullptr)
        return true;
    // At 200% the window needs 1400 + 24 by 1146 + 72, or 1424 x 1218, which a 1920 x 1080 area
    // cannot hold. At 150% it needs 1074 x 932 and fits.
    return w + fw <= display->userArea.getWidth() && h + fh <= display->userArea.getHeight();
}

int VorelAudioProcessorEditor::largestFittingUiScale() const
{
    // Tried from the largest down. The smallest is the answer even when it does not fit either, so
    // there is always an index to use.
    if (uiScaleFitsDisplay (2))
        return 2;
    return uiScaleFitsDisplay (1) ? 1 : 0;
}

void VorelAudioProcessorEditor::ensureUiScaleFits()
{
    // Only ever reduces the size: when the window moves back to a larger display, the user has to
    // choose the bigger preset again.
    if (! uiScaleFitsDisplay (uiScaleIndex))
        setUiScale (largestFittingUiScale(), true);
}

void VorelAudioProcessorEditor::showUiScaleMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&headerLookAndFeel);
    const char* names[] = { "100%", "150%", "200%" };
    // Ids start at 1 because the menu reports 0 when it is dismissed; the callback subtracts 1
    // again. Presets too large for the display are listed but cannot be chosen.
    for (int i = 0; i < 3; ++i)
        menu.addItem (i + 1, names[i], uiScaleFitsDisplay (i), i == uiScaleIndex);
    const float s = getScaleFactor();
    // The menu answers later, possibly after the editor has closed, so the callback checks this
    // pointer first.
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&uiScaleButton)
                            .withStandardItemHeight (juce::roundToInt (22 * s))
                            .withMinimumWidth (juce::roundToInt (72 * s)),
                        [safe] (int id) {
                            if (safe != nullptr && id >= 1 && id <= 3)
                                safe->setUiScale (id - 1, true);
                        });
}

//==============================================================================
// Timer

bool VorelAudioProcessorEditor::stepRepeatTick (double now)
{
    // Repeats a value-box step while the mouse button is held. Returns true if a repeat was in
    // progress when it was called, including the call that ends it.
    auto& s = editorState;
    auto* target = s.stepRepeatTarget;
    if (target == nullptr)
        return false;
    auto stop = [&s] {
        s.stepRepeatTarget = nullptr;
        s.stepRepeatDirection = 0;
        s.stepRepeatNextMs = 0.0;
        s.stepRepeatIntervalMs = 100.0;
    };
    // The button is read from the input service, so a release that never reached the editor as an
    // event still ends the repeat.
    if (! editorServices().input->isLeftMouseButtonDown() || ! target->isEnabled())
    {
        stop();
        return true;
    }
    if (now < s.stepRepeatNextMs)
        return true;
    const double before = target->getValue();
    // The step is at least 1, or the slider's own interval if that is larger, 10 for the retrigger
    // time. Synchronous notification lets the change handler finish before the value is compared
    // below.
    target->setValue (before + juce::jmax (target->getInterval(), 1.0) * s.stepRepeatDirection, juce::sendNotificationSync);
    // An unchanged value means that the end of the range is reached, so the repeat stops there.
    if (target->getValue() != before)
    {
        // Each step shortens the wait by 12 percent, from 100 to 88 to about 77 ms, until the
        // tenth step reaches the floor of 30 ms.
        s.stepRepeatIntervalMs = juce::jmax (s.stepRepeatIntervalMs * 0.88, 30.0);
        s.stepRepeatNextMs = now + s.stepRepeatIntervalMs;
    }
    else
    {
        stop();
    }
    return true;
}

// One clock for the whole editor. The steps run in a fixed order, and two of them end the tick
// early: a running job and a queued project action. What follows, the slower refresh included,
// then waits for a later tick.
void VorelAudioProcessorEditor::timerCallback()
{
    const double now = nowMs();
    auto& s = editorState;

    // 1 - 3
    session.getInstrumentControl().pollVirtualInstrumentTask();
    // Holding space makes the system repeat the key press. The latch set in keyPressed() is
    // released here once the key is really up, so one press gives one action.
    if (s.spaceKeyLatched && ! editorServices().input->isKeyDown (juce::KeyPress::spaceKey))
        s.spaceKeyLatched = false;
    stepRepeatTick (now);

    // 4
    watchVirtualSampling();

    // 5. A running job owns the tick.
    if (jobRunner.isRunning())
    {
        // While the job runs, queued project actions, take handling and the regular refresh below
        // are all held back.
        jobRunner.tick (now);
        return;
    }

    // 6
    if (s.focusRequestPending && audition().hasPlayableCells())
    {
        // Focus is taken once, as soon as there is a cell to play, so that the keyboard can
        // audition it.
        s.focusRequestPending = false;
        restoreKeyboardFocus();
    }

    // 7. A queued project action runs once nothing is recording or running.
    auto& range = recordRange();
    if (s.pendingProjectAction && ! session.isCaptureArmed() && ! session.isTakeInProgress() && ! s.virtualSamplingActive)
    {
        // A pause still waiting to be settled is dealt with first, so the project action does not
        // meet a half-ended recording.
        if (range.pausePending)
            range.handleRecordingStopped();
        // Moved out and cleared before the call. An action may queue another one, and clearing
        // afterwards would lose it.
        auto action = std::move (s.pendingProjectAction);
        s.pendingProjectAction = nullptr;
        action();
        // The action may have changed the project, so the remaining steps start from fresh values
        // on the next tick.
        return;
    }

    // 8. Take commits
    const int commits = readTakeCommitCounter();
    if (commits != s.lastTakeCommitCount)
    {
        // During a punch-in a commit is merely noted. Otherwise the retake ends, but not before
        // capture is off: until then the old count is kept, so the difference is still seen on a
        // later tick.
        if (session.isPunchInActive())
            s.lastTakeCommitCount = commits;
        else if (! session.isCaptureArmed() && ! session.isTakeInProgress())
        {
            s.lastTakeCommitCount = commits;
            s.transportGlow = 0.0f;
            range.finishRetake();
        }
    }

    // 9
    if (range.pausePending)
        range.handleRecordingStopped();

    // 10. Review watch
    if (session.isReviewing())
    {
        const auto status = session.getSessionStatus();
        // Compared with the value of the previous tick; the change from busy to idle marks the end
        // of a take in review.
        const bool busy = status.armed || status.takeInProgress;
        if (s.reviewTakeBusy && ! busy)
        {
            // Recording counts as paused, ready to be continued, unless the matrix is full or the
            // session was stopped.
            range.punchPaused = ! (status.matrixComplete || session.stopped());
            range.pausePending = false;
            takeReview().refreshReviewStatus();
            refreshControlsAndStatus();
            // The end of the take can change which review layout and buttons apply, so the layout
            // is computed anew.
            resized();
            repaint();
            s.reviewTakeBusy = false;
        }
        else
        {
            s.reviewTakeBusy = busy;
        }
    }
    else
    {
        s.reviewTakeBusy = false;
    }

    // 11
    audition().tick (now);

    // 12. Record-range glow around the transport
    const float glowTarget = (session.hasRecordedAudio() && ! range.isFullRecordRange() && ! session.isCaptureArmed()) ? 1.0f : 0.0f;
    // Eases towards the target, a little faster when lighting up (0.1) than when fading (0.075).
    s.transportGlow = approach (s.transportGlow, glowTarget, glowTarget > s.transportGlow ? 0.1f : 0.075f, 0.002f);
    if (s.transportGlow > 0.0f || glowTarget > 0.0f)
        repaintDesignArea (layout.transportButton.toFloat().expanded (4.0f));

    // 13. Full-range pulse
    if (s.fullRangePulseStartMs >= 0.0)
    {
        // The pulse rises within 40 ms and falls over the next 350. At 20 ms it stands at 1 - 0.5
        // cubed = 0.875, at 215 ms at 0.5 squared = 0.25; after 390 ms a start of -1 marks it
        // idle.
        const double e = now - s.fullRangePulseStartMs;
        if (e < 40.0)
            s.fullRangePulse = (float) (1.0 - std::pow (1.0 - e / 40.0, 3.0));
        else if (e < 390.0)
            s.fullRangePulse = (float) std::pow (1.0 - (e - 40.0) / 350.0, 2.0);
        else
        {
            s.fullRangePulse = 0.0f;
            s.fullRangePulseStartMs = -1.0;
        }
    }

    // 14. Noise-floor hint
    if (noiseFloorPanel().advanceHint (now))
        repaintDesignArea (noiseFloorPanel().hintArea().toFloat());

    // 15. Retake level marker
    if (range.isRetakeModeActive())
    {
        // advance() stands first in the condition, so the marker keeps moving while the dynamics
        // view hides it and is at the right place when it shows again.
        if (s.retakeMarker.advance (now) && ! cellPanel().isDynamicsViewShown() && ! s.retakeLevelArea.isEmpty())
            repaintDesignArea (s.retakeLevelArea.toFloat().expanded (4.0f));
    }
    else
    {
        // Makes the next retake start its marker afresh instead of gliding in from the last level.
        s.retakeMarker.initialised = false;
    }

    // 16
    if (++tickCount < 4)
        return;
    // Four ticks of nominally 4 ms make one block of about 16 ms. The counters inside
    // refreshBlock() count these blocks, not ticks.
    tickCount = 0;
    refreshBlock (now);
}

// Empties the session's queue of detected hits and keeps the highlight of the latest one. Outside
// a retake the hits are taken out just to keep the last number current, so old ones do not light
// up when a retake begins.
void VorelAudioProcessorEditor::drainHitEvents (double now)
{
    auto& s = editorState;
    const auto punch = session.getPunchStatus();
    // Hit levels are shown after the lead slot's output gain: a hit at -18 dB with a gain of +6 is
    // marked at -12.
    const float gain = session.getSlotStatus (punch.leadSlot).outputGainDb;
    const bool retake = recordRange().isRetakeModeActive();
    HitEvent event;
    // The bound keeps a source that goes on adding hits from holding up the message thread; what
    // is left over waits for the next block.
    for (int i = 0; i < 257 && session.popHitEvent (event); ++i)
    {
        if (! retake)
        {
            s.lastHitNumber = event.hitNumber;
            continue;
        }
        // Events of an earlier hit than the one shown are dropped, so the marker does not jump
        // back.
        if (event.hitNumber < s.lastHitNumber)
            continue;
        const float level = event.levelDb + gain;
        // A higher number is a new hit and replaces the marker, even when it is quieter, with a
        // fresh hold of 400 ms.
        if (event.hitNumber > s.lastHitNumber)
        {
            s.lastHitNumber = event.hitNumber;
            s.highlightedHitDb = level;
            s.hitHighlight = 1.0f;
            s.hitHoldUntilMs = now + 400.0;
        }
        else if (level > s.highlightedHitDb)
        {
            // A louder reading of the same hit raises the marker. The hold is restarted only if it
            // had already run out, so one hit cannot keep extending it.
            s.highlightedHitDb = level;
            if (now > s.hitHoldUntilMs)
            {
                s.hitHighlight = 1.0f;
                s.hitHoldUntilMs = now + 400.0;
            }
        }
    }
    // After the hold the highlight fades in a straight line over 500 ms: 250 ms past the end it
    // stands at 0.5.
    if (! retake)
        s.hitHighlight = 0.0f;
    else if (now > s.hitHoldUntilMs)
        s.hitHighlight = juce::jlimit (0.0f, 1.0f, (float) (1.0 - (now - s.hitHoldUntilMs) / 500.0));
}

// Advances the meters of the ten slots by one block and, during a retake, the level marker of the
// lead slot as well.
void VorelAudioProcessorEditor::updateMeters (double now)
{
    auto& s = editorState;
    const bool retake = recordRange().isRetakeModeActive();
    const int lead = session.getEffectiveLeadSlot();
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto i = (size_t) slot;
        // The selection light fades across blocks: the newly selected slot rises while the
        // previous one falls.
        s.slotSelectionLevel[i] = approach (s.slotSelectionLevel[i], slot == s.selectedSlot ? 1.0f : 0.0f, 0.16f, 0.01f);
        const float m = session.readSlotPeakDb (slot);
        // The bar's floor is -60 dB, so silence at minus infinity never gets into the smoothing.
        const float z = juce::jmax (m, -60.0f);
        // Rises at once and falls gradually, so short peaks stay readable.
        s.slotMeterDb[i] = z >= s.slotMeterDb[i] ? z : approach (s.slotMeterDb[i], z, 0.16f);
        // A new peak is held for 600 blocks, roughly 9.6 seconds at the nominal rate. When the
        // count is used up, the mark drops straight to the present level and a new hold begins.
        if (z >= s.slotPeakHoldDb[i] || s.slotPeakHoldCounters[i] < 1)
        {
            s.slotPeakHoldDb[i] = z;
            s.slotPeakHoldCounters[i] = 600;
        }
        else
        {
            --s.slotPeakHoldCounters[i];
        }
        if (retake && slot == lead)
        {
            const float outputGain = session.getSlotStatus (slot).outputGainDb;
            // The instant value uses the reading before the -60 dB clamp; the smoothed one follows
            // the meter bar. Both include the slot's output gain.
            s.retakeInstantDb = m + outputGain;
            s.retakeSmoothedDb = s.slotMeterDb[i] + outputGain;
            s.retakeMarker.setTarget (s.retakeSmoothedDb, now);
            if (! s.retakeLevelArea.isEmpty())
                repaintDesignArea (s.retakeLevelArea.toFloat().expanded (4.0f));
        }
    }
}

// The slower part of the timer: refreshes the controls, advances fades and meters by one step and
// runs the periodic checks. Fades use a fixed step per block, so their length depends on the timer
// rate; the slot switch goes by the clock.
void VorelAudioProcessorEditor::refreshBlock (double now)
{
    auto& s = editorState;

    // 1 - 2
    if (++uiFitCounter >= 60)
    {
        // Sixty blocks come to about a second. The repeated check catches a window that was moved
        // to a smaller display.
        uiFitCounter = 0;
        ensureUiScaleFits();
    }
    if (s.hoverHelpEnabled)
    {
        // The pointer is polled because the editor gets no mouseMove while it is over a child
        // control, and help should cover those controls too.
        const auto screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        hoverHelp().updateHoverHelp (toLogicalPoint (getLocalPoint (nullptr, screen)));
    }

    // 3
    refreshControlsAndStatus();

    // 4. About fade
    if (s.aboutOverlayRequested)
    {
        // The about overlay fades in here and out more quickly in the branch below. It is
        // repainted just while the opacity visibly changes, so a finished fade costs nothing.
        const float before = s.aboutOverlayAlpha;
        s.aboutOverlayAlpha = approach (s.aboutOverlayAlpha, 1.0f, 0.22f);
        aboutOverlay->setVisible (true);
        aboutOverlay->toFront (false);
        if (std::abs (s.aboutOverlayAlpha - before) > 0.001f)
            aboutOverlay->repaint();
    }
    else if (s.aboutOverlayAlpha > 0.0f || aboutOverlay->isVisible())
    {
        const float before = s.aboutOverlayAlpha;
        s.aboutOverlayAlpha = approach (s.aboutOverlayAlpha, 0.0f, 0.34f);
        // Easing approaches zero ever more slowly; below 0.01 it is set to zero, which lets the
        // next lines hide the overlay.
        if (s.aboutOverlayAlpha < 0.01f)
            s.aboutOverlayAlpha = 0.0f;
        aboutOverlay->setVisible (s.aboutOverlayAlpha > 0.0f);
        if (std::abs (s.aboutOverlayAlpha - before) > 0.001f)
            aboutOverlay->repaint();
    }

    // 5
    drainHitEvents (now);

    // 6. Noise-floor panel of the selected slot
    {
        // Gathers one reading of the noise floor for the selected slot. The value comes from the
        // place that belongs to the current source.
        const int slot = s.selectedSlot;
        using vorel::SourceMode;
        const auto source = session.getSourceMode();
        const auto learning = session.getNoiseFloorLearningStatus (slot);
        NoiseFloorPanel::Reading reading;
        reading.slot = slot;
        reading.manual = session.isManualNoiseFloorEnabled() && source == SourceMode::liveInput;
        // Live learning counts only if the status is for this very slot and no manual floor
        // overrides it.
        reading.learningLive = learning.learning && learning.slot == slot && source == SourceMode::liveInput
                               && ! session.isManualNoiseFloorEnabled();
        // False exactly while a floor is being learned live, when the value is still on the move.
        reading.valueChangedMatters = reading.manual || ! reading.learningLive;
        // The manual value comes first, then one case per source. The import mask has one bit per
        // slot, so slot 3 is tested with 1 << 3 = 8. If no case applies, the reading keeps its
        // default value.
        if (reading.manual)
            reading.value = juce::roundToInt (session.getManualNoiseFloorDb());
        else if (source == SourceMode::fileImport && (session.getImportNoiseMask() & (1 << slot)) != 0)
            reading.value = juce::roundToInt (slot >= 10 ? -80.0f : session.getImportedNoiseFloorDb (slot));
        else if (source == SourceMode::virtualInstrument && session.hasInstrumentNoiseFloor (slot))
            reading.value = juce::roundToInt (session.getInstrumentNoiseFloorDb (slot));
        else if (source == SourceMode::liveInput && learning.learned)
            reading.value = juce::roundToInt (learning.noiseFloorDb);
        noiseFloorPanel().advanceBlock (reading);
        // A flash of 1 loses 22 percent per block and is cut to zero after sixteen blocks, when it
        // falls below 0.02.
        s.inputMeterFlash *= 0.78f;
        if (s.inputMeterFlash < 0.02f)
            s.inputMeterFlash = 0.0f;
    }

    // 7
    if (standalone && ++routingCheckCounter >= 30)
    {
        // Runs about every half second in the standalone application, with a reset of the routing
        // if the device has changed.
        routingCheckCounter = 0;
        checkAudioRouting (true);
    }

    // 8
    if (projectButton.isVisible() && ++presetCheckCounter >= 240)
    {
        // Comparing the presets with the session is left to every 240th block, close to four
        // seconds, and to editors that show the project button.
        presetCheckCounter = 0;
        presets.checkModified (session, audioRouting->pendingRoutes());
        updateProjectLabel();
    }

    // 9. The selected slot has no source: the first of the visible bank that has one.
    if (! session.getSlotStatus (s.selectedSlot).hasSource)
        for (int i = 0; i < 5; ++i)
        {
            // The bank offsets the index: the third slot of bank 1 is 5 * 1 + 2 = 7. If no slot of
            // the visible bank has a source, the selection stays where it is.
            const int slot = 5 * s.slotBank + i;
            if (session.getSlotStatus (slot).hasSource)
            {
                slotStrip().selectSlot (slot, false);
                break;
            }
        }

    // 10 - 11
    for (auto& flash : s.cellFlash)
        flash = juce::jmax (0.0f, flash - 0.028f);
    auto& range = recordRange();
    range.velocityHandleGlow = approach (range.velocityHandleGlow, range.velocityHandleActive ? 1.0f : 0.0f, 0.22f, 0.01f);
    range.roundRobinHandleGlow = approach (range.roundRobinHandleGlow, range.roundRobinHandleActive ? 1.0f : 0.0f, 0.22f, 0.01f);

    // 12
    updateMeters (now);

    // 13
    if (s.slotSwitchProgress < 1.0f)
    {
        // Measured from the start time, so the switch takes 430 ms whatever the timer does; at 215
        // ms it is half done. The previous slot is forgotten at the end.
        s.slotSwitchProgress = juce::jlimit (0.0f, 1.0f, (float) ((now - s.slotSwitchStartMs) / 430.0));
        if (s.slotSwitchProgress >= 1.0f)
            s.previousSlot = s.selectedSlot;
    }

    // 14
    repaint();
}

// Brings the controls into line with the session. It reads the state, collects it in one plain
// structure, has the control states computed from that and then applies them. Commands call it
// directly after a change, besides the regular call from each block.
void VorelAudioProcessorEditor::refreshControlsAndStatus()
{
    auto& s = editorState;
    const auto status = session.getSessionStatus();
    const auto sampling = session.getInstrumentControl().getVirtualSamplingStatus();
    auto& range = recordRange();

    // Copied for the panels and painters, which read the next target and the running take from
    // editorState.
    s.takeInProgress = status.takeInProgress;
    s.nextTargetKnown = status.nextTargetKnown;
    s.nextColumn = status.nextColumn;
    s.nextRow = status.nextRow;
    s.takeColumn = status.takeColumn;
    s.takeRow = status.takeRow;
    slotStrip().refreshSlotNameEditor();
    slotStrip().syncValueHolders();
    matrixGrid().refreshView();
    dynamicsEditor().snapshotDynamics();
    if (range.isRetakeModeActive())
        punchTuner().refreshStatus();

    // All decisions about captions and enablement are made from this structure, so a new condition
    // has to be added here before it can have an effect.
    RefreshInputs in;
    in.armed = status.armed;
    in.takeInProgress = status.takeInProgress;
    in.matrixComplete = status.matrixComplete;
    in.nextTargetKnown = status.nextTargetKnown;
    in.noiseFloorsReady = status.noiseFloorsReady;
    in.filledPositions = status.filledPositions;
    in.cellCount = status.cellCount;
    in.columns = status.columns;
    in.rows = status.rows;
    in.sourceMode = session.getSourceMode();
    in.reviewing = session.isReviewing();
    in.standalone = standalone;
    in.preRunActive = sampling.preRunActive;
    in.samplingRunning = sampling.running;
    in.triggers = sampling.triggerIndex;
    in.totalTriggers = sampling.totalTriggers;
    in.midiVelocity = sampling.velocity;
    in.roundRobin = sampling.roundRobin;
    // Stops at the first active slot, as one is enough.
    for (int slot = 0; slot < 10 && ! in.anySlotActive; ++slot)
        in.anySlotActive = session.getSlotStatus (slot).active;
    in.fullRecordRange = range.isFullRecordRange();
    in.punchPaused = range.punchPaused;
    in.pausePending = range.pausePending;
    in.recStartArmed = range.recStartArmed;
    in.jobRunning = jobRunner.isRunning();
    in.playbackActive = audition().playbackActive;
    in.playbackModeName = audition().getPlaybackModeName();
    in.statusText = s.statusText;
    // The selector follows the processor's source; a changed source drops the export page.
    if (sourceSelector.getSourceMode() != in.sourceMode)
    {
        sourceSelector.setSourceMode (in.sourceMode);
        sourceSelector.repaint();
    }
    // Read after the selector has taken over the source, because a changed source clears this
    // flag.
    in.exportPageShown = sourceSelector.isExportPageShown();

    // 3. Header input level
    const float g = juce::jlimit (-60.0f, 12.0f, status.inputPeakDb);
    // A louder level shows at once. A quieter one is held back for two refreshes and then eased
    // down, so a single peak remains visible.
    if (g >= s.headerInputLevelDb)
    {
        s.headerInputLevelDb = g;
        s.headerMeterHold = 2;
    }
    else if (s.headerMeterHold > 0)
        --s.headerMeterHold;
    else
        s.headerInputLevelDb = approach (s.headerInputLevelDb, g, 0.32f, 0.12f);
    // Outside a retake this follows the header meter, so the level shown at the start of a retake
    // is already current.
    if (! range.isRetakeModeActive())
        s.retakeInstantDb = s.headerInputLevelDb;

    const auto c = computeControlStates (in);

    // 5 - 9
    transportButton.setToggleState (false, juce::dontSendNotification);
    // Compared first, as with the reset caption below, so an unchanged text is not set again on
    // every block.
    if (transportButton.getButtonText().isNotEmpty())
        transportButton.setButtonText ({});
    transportButton.getProperties().set ("forceDimmed", c.transportForceDimmed);
    transportButton.setEnabled (c.transportEnabled);
    transportButton.repaint();
    playbackModeButton.setEnabled (c.playbackModeEnabled);
    resetButton.setEnabled (c.resetEnabled);
    if (resetButton.getButtonText() != "RESET")
        resetButton.setButtonText ("RESET");
    takeReview().updateReviewButtons();
    importButton.setEnabled (c.importEnabled);
    exportButton.setEnabled (c.exportEnabled);

    // 10. Carousel
    sourceSelector.setEnabled (c.selectorEnabled);
    // Remembered before the captions change. The labels are sized by their text, so a new middle
    // caption needs a layout below, while a refresh without one avoids it.
    const auto actionCaptionBefore = sourceActionButton.getButtonText();
    const std::array<juce::TextButton*, 3> labels { &sourcePreviousButton, &sourceActionButton, &sourceNextButton };
    for (size_t i = 0; i < 3; ++i)
        if (labels[i]->getButtonText() != c.carouselCaptions[i])
        {
            labels[i]->setButtonText (c.carouselCaptions[i]);
            labels[i]->repaint();
        }
    sourcePreviousButton.setEnabled (c.selectorEnabled);
    sourceNextButton.setEnabled (c.selectorEnabled);
    sourceActionButton.setEnabled (c.actionEnabled);
    // The icon in the middle does the same as the middle label, so the selector has to know
    // whether that action is available.
    sourceSelector.centreEnabled = c.actionEnabled;
    if (sourceActionButton.getButtonText() != actionCaptionBefore)
        resized();

    // 11
    for (juce::Component* comp : std::initializer_list<juce::Component*> { &velocitySlider, &velocityLabel, &roundRobinSlider, &roundRobinLabel })
        comp->setEnabled (c.sizeSlidersEnabled);
    // The retrigger time has its own condition, separate from the one that frees the size sliders.
    retriggerSlider.setEnabled (c.retriggerEnabled);
    retriggerLabel.setEnabled (c.retriggerEnabled);

    // 12 - 13. Status
    statusLabel.setText (composeStatusLine (composeStatusText (in), status.filledPositions, status.columns * status.rows, s.headerInputLevelDb),
                         juce::dontSendNotification);
}

//==============================================================================
// Background job

void VorelAudioProcessorEditor::showProcessingOverlay (bool visible)
{
    // Acts on the change from hidden to shown; a repeated request to show keeps the picture
    // already taken.
    if (visible && ! processingOverlay->isVisible())
    {
        // What lies under the translucent overlay does not change while it shows: draw it once and show that
        // picture, instead of painting the whole editor (and asking the session) every time the bar moves.
        frozenFrame = {};
        // Taken before the overlay becomes visible, so the overlay is not part of the picture it
        // will lie on.
        frozenFrame = createComponentSnapshot (getLocalBounds(), true, 1.0f);
    }
    processingOverlay->setVisible (visible);
    if (visible)
    {
        processingOverlay->setBounds (getLocalBounds());
        processingOverlay->toFront (false);
    }
    else
    {
        // Releases the picture and paints the live editor again, which may have changed a good
        // deal during the job.
        frozenFrame = {};
        repaint();
    }
    processingOverlay->repaint();
}

bool VorelAudioProcessorEditor::runBackgroundOperation (const juce::String& title, OperationWork work, OperationCompletion completion,
                                                        bool keepCaptureArmed, std::shared_ptr<std::atomic<bool>> cancelFlag,
                                                        const juce::String& cancellingText)
{
    // The work and its completion are moved into the runner, so they are no longer available here
    // if it refuses; the caller learns of that from the return value.
    if (jobRunner.runBackgroundOperation (title, std::move (work), std::move (completion), keepCaptureArmed, std::move (cancelFlag),
                                          cancellingText))
        return true;
    // Refused visibly: the user learns why nothing started.
    const auto running = jobRunner.isRunning() ? jobRunner.getTitle() : jobRunner.getRunnerTitle();
    // Names the editor's own job if one runs, otherwise the runner's title. With neither known,
    // the text reads WAIT FOR THE CURRENT JOB TO FINISH.
    editorState.statusText = "WAIT FOR " + (running.isNotEmpty() ? running : juce::String ("THE CURRENT JOB")) + " TO FINISH";
    refreshControlsAndStatus();
    return false;
}

//==============================================================================
// Audio routing

void VorelAudioProcessorEditor::applyFollowInterfaceSampleRate()
{
    if (! standalone)
        return;
    // A non-empty result means that the wished setup was not reached; the status line then reports
    // the fallback.
    if (audioRouting->applyFollowInterfaceSampleRate().isNotEmpty())
        editorState.statusText = "AUDIO FALLBACK";
}

void VorelAudioProcessorEditor::checkAudioRouting (bool resetOnChange)
{
    if (! standalone)
        return;
    // A device that opens, comes back or goes away by itself is no change of the user's: a session that was saved
    // at the last check and now differs only in the device's own state stays saved. The settings panel's device
    // choices and an applied preset are the user's.
    const bool usersOwn = settingsPanel != nullptr || deviceChangedByUser;
    const auto change = audioRouting->checkAudioRouting (resetOnChange);
    // All three must hold: the session was saved at the last check, the user changed no device,
    // and nothing but the audio setup differs. The present state is then taken as the saved one,
    // so no unsaved mark appears.
    if (savedAtLastRoutingCheck && ! usersOwn && differsFromSavedOnlyInAudioSetup())
    {
        takeSavedFingerprint();
        updateProjectLabel();
    }
    // Kept for the next check, which has to know whether the session was saved before the device
    // changed.
    savedAtLastRoutingCheck = ! hasUnsavedChanges();
    // The mark covers one check; a later change that the device makes by itself is judged on its
    // own again.
    deviceChangedByUser = false;
    if (change == vorel::settings::AudioRouting::Change::changed)
    {
        editorState.inputMeterFlash = 1.0f;
        noiseFloorPanel().valueFlash = 1.0f;
        refreshControlsAndStatus();
        repaint();
    }
}

bool VorelAudioProcessorEditor::restoreAudioSetup (const juce::XmlElement* audioSetup, juce::StringArray& messages)
{
    // Set before the restore, so the next routing check counts the new device as the user's choice
    // and leaves the session marked as changed.
    deviceChangedByUser = true;
    return audioRouting->restoreAudioSetup (audioSetup, messages);
}

//==============================================================================
// Pointer and keys

std::vector<EditorPanel*> VorelAudioProcessorEditor::panelsInHitOrder() const
{
    // Topmost first: what paintOverChildren draws, then the painters in reverse paint order.
    return { noisePanel.get(), recordRangePanel.get(), gridPanel.get(), slotStripPanel.get(), cellInfoPanel.get() };
}

void VorelAudioProcessorEditor::updateValueBoxHover (juce::Point<float> p)
{
    // The about overlay covers the boxes, so none of them may look hovered underneath it.
    if (aboutOverlay->isVisible())
    {
        clearValueBoxHover();
        return;
    }
    const std::array<juce::Rectangle<int>, 3> zones { layout.velocityBox, layout.roundRobinBox, layout.retriggerBox };
    std::array<bool, 3> hits {};
    // The right and bottom edges do not belong to a box, so two boxes that touch are never hovered
    // together.
    for (size_t i = 0; i < 3; ++i)
        hits[i] = p.x >= (float) zones[i].getX() && p.y >= (float) zones[i].getY() && p.x < (float) zones[i].getRight()
                  && p.y < (float) zones[i].getBottom();
    // Pointer moves arrive often, so the boxes are redrawn just when the hovered one changes. The
    // area covers all three, which clears the old one and lights the new one in a single step.
    if (hits == editorState.valueBoxHover)
        return;
    editorState.valueBoxHover = hits;
    repaintDesignArea (zones[0].getUnion (zones[1]).getUnion (zones[2]).toFloat().expanded (2.0f));
}

void VorelAudioProcessorEditor::clearValueBoxHover()
{
    auto& hovered = editorState.valueBoxHover;
    if (! (hovered[0] || hovered[1] || hovered[2]))
        return;
    hovered = {};
    repaintDesignArea (layout.velocityBox.getUnion (layout.roundRobinBox).getUnion (layout.retriggerBox).toFloat().expanded (2.0f));
}

void VorelAudioProcessorEditor::mouseMove (const juce::MouseEvent& e)
{
    // Converted once to design coordinates, in which the layout and the panels work. A move goes
    // to both panels below, and neither can keep it from the other.
    const auto p = toLogicalPoint (e.position);
    cellPanel().mouseMove (p, e);
    recordRange().mouseMove (p, e);
    updateValueBoxHover (p);
    hoverHelp().updateHoverHelp (p);
}

void VorelAudioProcessorEditor::mouseExit (const juce::MouseEvent&)
{
    for (auto* panel : panelsInHitOrder())
        panel->mouseExit();
    clearValueBoxHover();
    hoverHelp().mouseExited();
}

// Offers the click to one area after another and stops at the first that takes it. The order
// matters where areas overlap, so a new area has to be put in by its priority.
void VorelAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto p = toLogicalPoint (e.position);
    // The cell panel first: its expand corner, the dynamics handles, the tuner, the WAVEFORM tab.
    if (cellPanel().mouseDown (p, e))
        return;
    // Tested only if the emblem was loaded: without the picture there is nothing to click, and the
    // point falls through to the panels.
    if (images.productEmblem != nullptr && layout.emblem.toFloat().contains (p))
    {
        setAboutOverlayVisible (true);
        return;
    }
    if (noiseFloorPanel().mouseDown (p, e) || slotStrip().mouseDown (p, e))
        return;
    // During a review the record range takes no clicks, neither on its handles nor on a recording
    // cell, so they go on to the grid.
    const bool reviewing = session.isReviewing();
    if (! reviewing && recordRange().mouseDown (p, e))
        return;
    if (slotStrip().handleValueBoxClicks (p, e.getNumberOfClicks()))
        return;
    bool took = ! reviewing && recordRange().handleRecordingCellClick (p);
    if (! took)
        took = matrixGrid().mouseDown (p, e);
    // A click on a cell gives the focus back to the editor, so that the keys act on the matrix.
    // The early returns above leave the focus alone.
    if (took)
        restoreKeyboardFocus();
}

void VorelAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    const auto p = toLogicalPoint (e.position);
    // While a button is held, JUCE sends drags instead of moves, so hover states and help are
    // updated here as well.
    recordRange().mouseMove (p, e);
    updateValueBoxHover (p);
    hoverHelp().updateHoverHelp (p);
    // The panel that started the drag is expected to claim it; the grid gets what the others
    // leave.
    if (cellPanel().mouseDrag (p, e) || slotStrip().mouseDrag (p, e) || recordRange().mouseDrag (p, e))
        return;
    matrixGrid().mouseDrag (p, e);
}

void VorelAudioProcessorEditor::mouseUp (const juce::MouseEvent& e)
{
    const auto p = toLogicalPoint (e.position);
    // Every drag and repeat ends, whoever started it.
    for (auto* panel : panelsInHitOrder())
        panel->mouseUp (p, e);
    // Cleared first, so that the move below sees no dragged handle and works out the plain hover
    // state under the pointer.
    recordRange().draggedRangeHandle = 0;
    recordRange().mouseMove (p, e);
    audition().playingColumn = audition().playingRow = -1;
}

void VorelAudioProcessorEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel turn the cell panel does not want goes to the parent, so a surrounding view can
    // still scroll.
    if (cellPanel().mouseWheelMove (toLogicalPoint (e.position), e, wheel))
        return;
    juce::Component::mouseWheelMove (e, wheel);
}

void VorelAudioProcessorEditor::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    // A magnification of 2 is passed on as 0.5, since the reciprocal scales the visible span. The
    // clamp limits extreme gestures to the range from 0.1 to 10 and rules out a division by zero.
    if (! cellPanel().zoomWaveformAt (toLogicalPoint (e.position), 1.0f / juce::jlimit (0.1f, 10.0f, scaleFactor)))
        juce::AudioProcessorEditor::mouseMagnify (e, scaleFactor);
}

// Works through the states from the most to the least exclusive: project shortcuts, batch, virtual
// sampling, dialogs, setup panel, and last the matrix itself. The exclusive states answer true for
// any key, so none leaks through to the cells behind them; false hands the key back to the host.
bool VorelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Shortcuts by key code: X11 delivers Ctrl+S as the character 0x13.
    if (mods.isCtrlDown() || mods.isCommandDown())
    {
        const int code = key.getKeyCode();
        // Codes from 256 up are treated as no letter. Lowering the case lets the same test match
        // with Shift held.
        const auto letter = code < 256 ? juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code) : 0;
        if (letter == 's')
        {
            requestSaveProject (mods.isShiftDown(), {});
            return true;
        }
        if (letter == 'o')
        {
            openProjectFile ({});
            return true;
        }
        if (letter == 'n')
        {
            requestNewProject();
            return true;
        }
    }
    const bool escape = key.isKeyCode (juce::KeyPress::escapeKey);
    if (batchPauseDialog != nullptr)
        return true;
    // During a batch Escape asks for a pause, and other keys are swallowed.
    if (batchReview != nullptr || (editorState.batchState.active && jobRunner.isRunning()))
    {
        if (escape)
            pauseBatch();
        return true;
    }
    if (editorState.virtualSamplingActive)
    {
        // A run is ended through the same method that handles failures, so Escape also dismisses
        // an overlay that waits on an error.
        if (escape)
            finishVirtualSampling();
        return true;
    }
    if (isChoiceDialogOpen())
        return true;
    if (setupPanel != nullptr)
    {
        // The setup panel closes on Escape and plays its keyboard from the other keys itself.
        setupPanel->keyPressed (key);
        // Taken whatever the panel answers, so a key it does not use cannot start playback behind
        // it.
        return true;
    }

    auto& play = audition();
    if (! play.canAuditionCells())
        return false;
    auto& range = recordRange();
    const int code = key.getKeyCode();
    if (escape)
    {
        // Escape is used only if there is a range recording to end; otherwise the host may have
        // it.
        if (! (range.recStartArmed || range.punchPaused || range.rangeCaptureActive))
            return false;
        if (session.isCaptureArmed())
        {
            // With capture armed the stop is merely requested, and the timer completes it when the
            // recording has come to rest. Without it, the retake can be finished straight away.
            range.recordingStopRequested = true;
            range.requestRecordingPause();
        }
        else
        {
            range.finishRetake();
        }
        return true;
    }
    if (code == juce::KeyPress::spaceKey)
    {
        // The repeats of a held key are swallowed until the timer sees the key released.
        if (editorState.spaceKeyLatched)
            return true;
        editorState.spaceKeyLatched = true;
        // The space bar does the first thing that applies: pause a running capture, continue a
        // paused one outside a review, or play the selected cell.
        if (session.isCaptureArmed())
            range.requestRecordingPause();
        else if (range.punchPaused && ! session.isReviewing())
            range.continueRecording();
        else if (play.hasPlayableCells())
            play.playCell (editorState.selectedColumn, editorState.selectedRow, true);
        return true;
    }
    const std::pair<int, std::pair<int, int>> arrows[] = { { juce::KeyPress::leftKey, { -1, 0 } }, { juce::KeyPress::rightKey, { 1, 0 } },
                                                           { juce::KeyPress::upKey, { 0, -1 } }, { juce::KeyPress::downKey, { 0, 1 } } };
    // Each arrow key maps to a column and row step; up is row -1. The key is taken even without
    // playable cells, so the host does not react to it.
    for (const auto& [arrow, step] : arrows)
        if (code == arrow)
        {
            if (play.hasPlayableCells())
                play.moveCellSelection (step.first, step.second);
            return true;
        }
    // Some keyboards report Return as a character instead of the key code, so both are accepted.
    if (code == juce::KeyPress::returnKey || key.getTextCharacter() == '\r')
    {
        if (session.isReviewing())
            return true;
        // While punching is paused, Return ends the retake; otherwise it makes the selected cell
        // the start of recording.
        if (range.punchPaused)
            range.finishRetake();
        else
            range.setRecStartToSelectedCell();
        return true;
    }
    return false;
}

bool VorelAudioProcessorEditor::isChoiceDialogOpen() const
{
    // The holders can contain other kinds of component, so the type is tested as well. An empty
    // holder gives null and does not count.
    for (auto* holder : { &resetDialog, &recordRangeDialog, &replaceMatrixConfirmation, &samplingConfirmation, &batchPauseDialog,
                          &presetDialog, &trimDialog, &presetFallbackDialog, &exportSummary })
        if (dynamic_cast<const ChoiceDialogComponent*> (holder->get()) != nullptr)
            return true;
    return false;
}

void VorelAudioProcessorEditor::restoreKeyboardFocus()
{
    // JUCE can give the focus only to a component that is on screen.
    if (! isShowing())
        return;
    grabKeyboardFocus();
    juce::Component::SafePointer<VorelAudioProcessorEditor> safe (this);
    // Asks a second time after the current event, because a click or a closing dialog may still
    // move the focus once this method has returned. By then the editor may be gone or hidden, so
    // both are checked again.
    juce::MessageManager::callAsync ([safe] {
        if (safe != nullptr && safe->isShowing())
            safe->grabKeyboardFocus();
    });
}

// File drops: editor/matrix/StemImport.cpp
