/*
 * Runs the overlay where a user picks a VST3 instrument, routes its outputs to ten sample slots
 * and plans which notes, velocities and repetitions are recorded. Control callbacks write an edit
 * into the model; refreshFromPlan then asks the model for a view and writes it back to the
 * controls, with flags such as refreshingControls and velocityMapSync stopping those writes from
 * counting as new edits. Instrument loads and scans finish through callbacks holding a weak
 * reference, while an 83 ms timer polls for meters, scan state and key detection. Routes and
 * matrix size change live during setup, so their opening values are kept for cancelling; the plan
 * and stored settings are written only on OK or START.
 */
#include "setup/VirtualInstrumentSetupComponent.h"

#include "session/Session.h"
#include "setup/SamplingKeyboard.h"
#include "setup/SetupLookAndFeel.h"
#include "setup/SetupSettings.h"
#include "setup/SetupStatus.h"
#include "setup/VelocityMapComponent.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

using Look = VirtualInstrumentSetupComponent::SetupLookAndFeel;

namespace
{
const juce::Colour accent (Look::accent), accentLight (Look::accentLight), mark (Look::mark), cyan (Look::cyan);

// Kept as a component property, apart from the JUCE tooltip, so one control can carry a short
// tooltip and a different help text.
void setHelp (juce::Component& c, const juce::String& text) { c.getProperties().set ("helpText", text); }

// The container counts as inside itself, and a null on either side gives false, so callers can
// pass a keyboard or map pointer that is not set.
bool isInside (const juce::Component* c, const juce::Component* container)
{
    return c != nullptr && container != nullptr && (c == container || container->isParentOf (c));
}

// A click often lands on a part of a control, such as the text label within a slider or combo box,
// so the test climbs the parents until it meets a button, slider or list.
bool isControl (const juce::Component* c, const juce::Component* stop)
{
    // The stop component itself is not tested, which keeps the walk inside the overlay. A null
    // start gives false.
    for (; c != nullptr && c != stop; c = c->getParentComponent())
        if (dynamic_cast<const juce::Button*> (c) != nullptr || dynamic_cast<const juce::Slider*> (c) != nullptr
            || dynamic_cast<const juce::ComboBox*> (c) != nullptr)
            return true;
    return false;
}

// Paints three layers: the base fill, a faint accent tint inset by one scaled pixel, and the
// outline last so that neither fill covers it.
void fillArea (juce::Graphics& g, juce::Rectangle<int> box, float s, juce::uint32 fill, juce::uint8 innerAlpha, juce::uint8 outlineAlpha,
               float corner)
{
    if (box.isEmpty())
        return;
    const auto r = box.toFloat();
    g.setColour (juce::Colour (fill));
    g.fillRoundedRectangle (r, corner * s);
    g.setColour (accent.withAlpha (innerAlpha));
    // The inset shape gets a radius one unit smaller so both curves stay parallel: with corner 4
    // and s 1.5 the outer radius is 6, the inner one 4.5, and the inset 1.5.
    g.fillRoundedRectangle (r.reduced (s), (corner - 1.0f) * s);
    g.setColour (accent.withAlpha (outlineAlpha));
    // The outline never gets thinner than one pixel, so it stays visible when the scale drops
    // below 1.
    g.drawRoundedRectangle (r, corner * s, juce::jmax (s, 1.0f));
}

constexpr const char* keyboardTooltip =
    "Click and drag auditions included notes. Cmd/Ctrl toggles selection; Shift selects a range. Z/X changes the "
    "computer-keyboard octave. Use INCLUDE/EXCLUDE for manual key status; right-drag scrolls.";
constexpr const char* keyboardHelp =
    "Click selects; Cmd/Ctrl toggles selection; Shift selects a range. Z/X changes the computer-keyboard octave. Use "
    "INCLUDE/EXCLUDE for manual key status. Option-drag copies VV/RR.";
constexpr const char* modeTooltip =
    "SINGLE: current note. ALTERNATE: selected notes in RR order with GLOBAL settings. BATCH: included keys inside the "
    "range, each with its own settings.";

// Stops the instrument's work and loads as a background job: the job lets a running key detection or offline
// render end, then asks the message thread to load and waits (off the message thread) for the host's answer, so
// the job's overlay stays up while the plug-in loads. The message thread never waits for the task. Without a
// runner the load starts at once.
void loadInstrumentAsJob (vorel::InstrumentControl& instrument, const VirtualInstrumentSetupComponent::BackgroundRunner& runBackground,
                          const juce::PluginDescription& description, vorel::InstrumentControl::InstrumentCallback done)
{
    // Stopping comes before either path, so the wait at the start of the job is for work that has
    // already been told to end.
    instrument.stopVirtualInstrument();
    if (! runBackground)
    {
        instrument.loadInstrument (description, std::move (done));
        return;
    }

    // Carries the host's answer from the message thread to the job thread. The other fields are
    // written and read under the lock, and called marks that they are filled in.
    struct Answer
    {
        std::mutex lock;
        std::condition_variable arrived;
        bool called = false, ok = false;
        juce::String message;
    };
    // Shared ownership is needed because a cancelled job returns while the load may still be
    // pending; the late callback then writes into an Answer that is still alive.
    auto answer = std::make_shared<Answer>();
    // Captured as a plain pointer by the job and by the posted call, so the instrument control has
    // to outlive both.
    auto* control = &instrument;
    const auto title = "LOADING " + description.name.toUpperCase();
    auto work = [control, description, answer] (const std::function<bool()>& cancelled) -> vorel::Reported {
        // This blocks until the earlier task has ended, which is why it runs in the job and not on
        // the message thread.
        control->waitForVirtualInstrumentTask();
        // Cancelling during that wait ends here, before the load has been posted. After the next
        // step a cancel stops the waiting but does not withdraw the load.
        if (cancelled())
            return vorel::failure ("Loading cancelled");
        // The load call is made on the message thread, and its callback may come much later than
        // this posted function returns; the job therefore waits for the callback, not for the
        // post.
        juce::MessageManager::callAsync ([control, description, answer] {
            control->loadInstrument (description, [answer] (bool ok, juce::String text) {
                const std::lock_guard<std::mutex> g (answer->lock);
                answer->called = true;
                answer->ok = ok;
                answer->message = text;
                answer->arrived.notify_all();
            });
        });
        std::unique_lock<std::mutex> g (answer->lock);
        // Testing the flag under the lock covers an answer that arrived before the wait began, as
        // well as wake-ups without an answer.
        while (! answer->called)
        {
            if (cancelled())
                return vorel::failure ("Loading cancelled");
            // The wait releases the lock so the callback can store its answer. The 20 ms limit
            // bounds how long a cancel goes unnoticed, since cancelling does not signal the
            // condition variable.
            answer->arrived.wait_for (g, std::chrono::milliseconds (20));
        }
        return answer->ok ? vorel::reported (answer->message) : vorel::failure (answer->message);
    };
    // done is copied, not moved, because the refusal branch below still needs it after this
    // completion has been handed over.
    auto completion = [done] (bool ok, const juce::String& message) {
        if (done)
            done (ok, message);
    };
    // A false result from the runner means the job was not taken, so the caller is told here.
    // Without this call the overlay would stay busy, because instrumentBusy is cleared in the done
    // callback.
    if (! runBackground (title, std::move (work), std::move (completion)) && done)
        done (false, "Wait for the current job to finish");
}
} // namespace

//==============================================================================
VirtualInstrumentSetupComponent::VirtualInstrumentSetupComponent (vorel::Session& s, StartSampling startSampling,
                                                                  StartBatch startBatch, std::function<void()> close,
                                                                  MatrixSizeChanged matrixSizeChanged, BackgroundRunner runner)
    : lookAndFeel (std::make_unique<SetupLookAndFeel>()),
      session (s),
      instrument (s.getInstrumentControl()),
      runBackground (std::move (runner)),
      onStartSampling (std::move (startSampling)),
      onStartBatch (std::move (startBatch)),
      onClose (std::move (close)),
      onMatrixSizeChanged (std::move (matrixSizeChanged))
{
    openingOutputRoutes.fill (0);
    setOpaque (false);
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
    // Set before the controls are built, so children added below inherit this look from their
    // parent.
    setLookAndFeel (lookAndFeel.get());
    buildControls();
    // Listening to nested children lets mouseDown see clicks on labels and other passive parts,
    // not just on bare background; eventComponent then tells which part was hit.
    addMouseListener (this, true);

    // 11 - 17
    openingColumns = session.getColumnCount();
    // Both opening sizes are read before any edit can preview a new matrix, because applyAndClose
    // puts exactly these values back.
    openingRows = session.getRowCount();
    model.setMatrixCounts (openingColumns, openingRows);
    // Needs the controls from buildControls and the opening sizes, which it passes to the model.
    loadSetupSettings();
    // Setup opens with no key selected, whatever the loaded plan brought along; the keyboard and
    // the view are then brought into line.
    model.clearSelection();
    keyboard->setSelectedKeys ({});
    refreshFromPlan();
    for (int slot = 0; slot < 10; ++slot)
    {
        // The route held now is what cancelling restores. It replaces the zero fill above, where 0
        // would be a real output and not NONE.
        openingOutputRoutes[(size_t) slot] = instrument.getSlotInstrumentOutput (slot);
        // The held peak covers everything since the last overlay read it: a run's notes while the overlay was
        // closed are not levels of now.
        session.readOverlaySlotPeakDb (slot);
    }
    // Must precede the empty check below, since this call is what fills knownInstruments.
    refreshInstrumentList();
    rebuildOutputRouting();
    refreshChannelKeyInfo();
    updateControlStates();
    // A first scan starts by itself when no instrument is known, unless one is already running.
    if (knownInstruments.isEmpty() && ! instrument.getVirtualSamplingStatus().scanning)
        rescanInstruments();
    // 83 ms gives about twelve ticks a second for meters, sounding keys and status.
    startTimer (83);
}

VirtualInstrumentSetupComponent::~VirtualInstrumentSetupComponent()
{
    // The timer goes first, as its callback uses the keyboard, the model and the controls that are
    // about to disappear.
    stopTimer();
    instrument.cancelKeyDetection();
    keyboardState.removeListener (this);
    removeMouseListener (this);
    // The component must let go of the look before the member that owns it is destroyed.
    setLookAndFeel (nullptr);
    // Clears the weak references handed to pending loads, scans and posted calls, so their
    // callbacks find null and return instead of reaching a half-destroyed overlay.
    masterReference.clear();
    velocityMap = nullptr;
    keyboard = nullptr;
}

void VirtualInstrumentSetupComponent::styleLabel (juce::Label& label, const juce::String& text, bool heading)
{
    // The sizes here are the unscaled ones; applyFonts replaces them with scaled fonts on each
    // resize.
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (heading ? 12.5f : 10.5f, heading ? juce::Font::bold : juce::Font::plain));
    label.setColour (juce::Label::textColourId, heading ? mark.withAlpha ((juce::uint8) 245) : accentLight.withAlpha ((juce::uint8) 224));
    label.setJustificationType (juce::Justification::centredLeft);
    // Text that does not fit is squeezed to at most 70 percent of its width before it gets cut
    // off, which helps long status lines in narrow layouts.
    label.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (label);
}

void VirtualInstrumentSetupComponent::styleList (juce::ComboBox& list, juce::uint8 outlineAlpha)
{
    list.setColour (juce::ComboBox::backgroundColourId, juce::Colours::black);
    list.setColour (juce::ComboBox::textColourId, accentLight);
    list.setColour (juce::ComboBox::arrowColourId, accent);
    list.setColour (juce::ComboBox::outlineColourId, accent.withAlpha (outlineAlpha));
    addAndMakeVisible (list);
}

void VirtualInstrumentSetupComponent::styleSlider (juce::Slider& slider, double minimum, double maximum, double interval)
{
    slider.setSliderStyle (juce::Slider::LinearBar);
    // The interval makes values snap: with a minimum of 10 and steps of 10, dragging to 47 gives
    // 50.
    slider.setRange (minimum, maximum, interval);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 78, 20);
    slider.setTextValueSuffix (" ms");
    slider.setColour (juce::Slider::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 199));
    slider.setColour (juce::Slider::trackColourId, accent.withAlpha ((juce::uint8) 107));
    slider.setColour (juce::Slider::thumbColourId, accent);
    slider.setColour (juce::Slider::textBoxTextColourId, accentLight);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::black);
    slider.setColour (juce::Slider::textBoxOutlineColourId, accent.withAlpha ((juce::uint8) 138));
    addAndMakeVisible (slider);
}

void VirtualInstrumentSetupComponent::buildControls()
{
    // Instrument
    styleLabel (titleLabel, "VIRTUAL INSTRUMENT SETUP", true);
    styleLabel (instrumentHeading, "INSTRUMENT", true);
    styleList (instrumentList, 184);
    instrumentList.setTextWhenNothingSelected ("CHOOSE A VST3 INSTRUMENT");
    instrumentList.setTextWhenNoChoicesAvailable ("NO VST3 INSTRUMENT FOUND");
    setHelp (instrumentList, "Choose the VST3 instrument to sample.");
    // The flag keeps a list rebuild from being taken for a user's choice, which would start a
    // load. A real choice also opens the instrument's editor once the load succeeds.
    instrumentList.onChange = [this] {
        if (! rebuildingInstrumentList)
            loadSelectedInstrument (true);
    };
    for (auto* b : { &rescanButton, &pluginUiButton, &detectKeysButton, &setGlobalButton, &copyButton, &pasteButton, &includeButton,
                     &excludeButton, &vvMinusButton, &vvPlusButton, &rrMinusButton, &rrPlusButton, &cancelButton, &okButton,
                     &startButton })
        addAndMakeVisible (*b);
    setHelp (rescanButton, "Search installed VST3 instruments and refresh this list.");
    rescanButton.onClick = [this] { rescanInstruments(); };
    setHelp (pluginUiButton, "Open the instrument interface to choose sounds and enable its outputs.");
    pluginUiButton.onClick = [this] { openInstrumentEditor(); };
    styleLabel (statusLabel, "SELECT OR SCAN A VST3 INSTRUMENT", false);
    statusLabel.setColour (juce::Label::textColourId, cyan);

    // Routing
    styleLabel (routingHeading, "OUTPUT ROUTING  /  ONE INSTANCE  /  ENABLE OUTS IN PLUGIN UI", true);
    for (int i = 0; i < 10; ++i)
    {
        styleLabel (slotLabels[(size_t) i], "SL" + juce::String (i + 1), false);
        auto& list = slotRouteLists[(size_t) i];
        styleList (list, 158);
        setHelp (list, "Route an instrument output to this sample slot. Enable extra outputs in the instrument interface first.");
        // The slot number is captured by value, so each list keeps its own index after the loop
        // has ended.
        list.onChange = [this, i] { routeSlot (i); };
    }

    // MIDI: top row and keyboard
    styleLabel (midiHeading, "MIDI", true);
    styleLabel (selectionSummaryLabel, "CLICK SELECTS  /  CMD, CTRL OR SHIFT ADDS  /  Z X OCTAVE", false);
    detectKeysButton.setTooltip ("Silently scan all MIDI notes and highlight keys that produce audio. Run again after changing the instrument preset");
    setHelp (detectKeysButton, "Find MIDI keys that produce sound. Run again after changing the instrument preset.");
    detectKeysButton.onClick = [this] { toggleKeyDetection(); };
    styleLabel (channelCaption, "CH", false);
    setHelp (channelCaption, "Choose the MIDI channel received by the instrument.");
    styleList (channelList, 158);
    channelList.setComponentID ("midiChannelMenu");
    channelList.setEditableText (false);
    for (int c = 1; c <= 16; ++c)
        channelList.addItem (juce::String (c), c);
    channelList.setTooltip ("Global MIDI channel used by every sampled note.");
    channelList.onChange = [this] {
        // Returns while controls are being filled from the model, and when nothing is selected,
        // where JUCE reports id 0.
        if (refreshingControls || model.isRefreshing() || channelList.getSelectedId() < 1)
            return;
        model.setChannel (channelList.getSelectedId());
        // Note names and detection results belong to a channel, so they are fetched again before
        // the view is rebuilt.
        refreshChannelKeyInfo();
        refreshFromPlan();
        updateSamplingModeSummary();
    };

    keyboard = std::make_unique<SamplingKeyboard> (keyboardState, [this] (int note, const juce::ModifierKeys& mods) {
        // Ctrl and Command are treated alike, so toggling works the same on each platform.
        model.clickKey (note, { mods.isCtrlDown() || mods.isCommandDown(), mods.isShiftDown() });
        refreshSelectionSummary();
        refreshFromPlan();
        if (! mods.isShiftDown())
            updateSamplingModeSummary();
    });
    // Copying between keys can change the layer and repetition counts of the plan, hence the
    // matrix preview at the end.
    keyboard->onCopyKeySettings = [this] (int from, int to) {
        model.copyKeySettings (from, to);
        setStatusText ("COPIED VV / RR TO " + vorel::setup::noteName (to), false);
        refreshSelectionSummary();
        refreshFromPlan();
        previewMatrixSize();
    };
    keyboard->onAuditionKey = [this] (int note, int velocity) { auditionKey (note, velocity); };
    keyboard->setTooltip (keyboardTooltip);
    setHelp (*keyboard, keyboardHelp);
    // Focus stays with the overlay, which passes key presses on in keyPressed and keyStateChanged.
    // That way Escape is checked before the keyboard gets the key.
    keyboard->setWantsKeyboardFocus (false);
    addAndMakeVisible (*keyboard);

    // Handles a change on the velocity rail. The custom flag and the points are left unnamed here
    // because applyVelocityMapToPlan reads them from the map itself.
    velocityMap = std::make_unique<VelocityMapComponent> ([this] (bool, int minimum, int maximum, int count, const VelocityMapComponent::Points&) {
        // Set while refreshFromPlan writes to the map and while this handler runs, so a change
        // caused by the program does not loop back into the model.
        if (velocityMapSync)
            return;
        const juce::ScopedValueSetter<bool> guard (velocityMapSync, true);
        // Range and count go into the model first; the plan is then updated from the full map, and
        // the preview reads the finished plan.
        model.setVelocityValues (minimum, maximum, count);
        applyVelocityMapToPlan();
        previewMatrixSize();
    });
    velocityMap->setComponentID ("velocityMap");
    velocityMap->setTooltip ("VV runs left to right and RR bottom to top. Drag a VV column horizontally; use the VV and RR minus/plus controls to change the grid up to 12 by 12.");
    addAndMakeVisible (*velocityMap);
    keyboardState.addListener (this);

    // Key inspector
    setGlobalButton.onClick = [this] {
        // Used as the pattern for the inspector buttons: change the model, then let afterKeyEdit
        // refresh. Its first flag asks for a matrix preview, its second for the mode summary.
        model.setGlobal();
        afterKeyEdit (true, false);
    };
    copyButton.setTooltip ("Copy VV/RR from one selected key. Inclusion is not copied.");
    copyButton.onClick = [this] {
        // Copying fills the model's clipboard without editing a key, so neither a preview nor a
        // summary is requested.
        model.copy();
        afterKeyEdit (false, false);
    };
    pasteButton.setTooltip ("Apply copied VV/RR to every selected key.");
    pasteButton.onClick = [this] {
        // Pasted counts may differ from the present ones, so the matrix preview is requested.
        model.paste();
        afterKeyEdit (true, false);
    };
    includeButton.setTooltip ("Manually include every selected key, even when DETECT KEYS found no audio.");
    includeButton.onClick = [this] {
        model.includeSelected (true);
        afterKeyEdit (false, true);
    };
    excludeButton.setTooltip ("Exclude every selected key from sampling.");
    excludeButton.onClick = [this] {
        model.includeSelected (false);
        afterKeyEdit (false, true);
    };
    styleLabel (vvStepperCaption, "VELOCITY", false);
    styleLabel (vvCountLabel, "POINTS", false);
    setHelp (vvCountLabel, "Set the number of velocity points. CUSTOM points are editable on the velocity rail.");
    styleLabel (rrStepperCaption, "ROUND-ROBIN", false);
    styleLabel (rrCountLabel, "5", false);
    for (auto* l : { &vvStepperCaption, &vvCountLabel, &rrStepperCaption, &rrCountLabel })
        l->setJustificationType (juce::Justification::centred);
    vvMinusButton.setComponentID ("velocityPointMinus");
    vvPlusButton.setComponentID ("velocityPointPlus");
    rrMinusButton.setComponentID ("roundRobinMinus");
    rrPlusButton.setComponentID ("roundRobinPlus");
    for (auto* b : { &vvMinusButton, &vvPlusButton, &rrMinusButton, &rrPlusButton })
        b->getProperties().set ("axisArrow", true);
    // Velocity steps go through the map, not straight to the model: the map changes its points and
    // reports back through onChange, which updates the model and plan. Round-robin steps have no
    // such points and call the model directly.
    vvMinusButton.onClick = [this] { velocityMap->setPointCount (model.getVvCount() - 1); };
    vvPlusButton.onClick = [this] { velocityMap->setPointCount (model.getVvCount() + 1); };
    rrMinusButton.onClick = [this] {
        model.stepRoundRobins (-1);
        afterKeyEdit (true, false);
    };
    rrPlusButton.onClick = [this] {
        model.stepRoundRobins (+1);
        afterKeyEdit (true, false);
    };
    styleLabel (keyLabel, "GLOBAL", false);
    styleLabel (inspectorStatusLabel, "GLOBAL DEFAULTS", false);
    inspectorStatusLabel.setComponentID ("midiInspectorStatus");
    styleLabel (keyMapLabel, "KEY MAP NOT ANALYSED", false);
    styleLabel (includedKeysLabel, "NO INCLUDED KEYS", false);
    styleLabel (gridSummaryLabel, "VV 5  /  RR 5", false);
    styleLabel (inspectorHintLabel, "SELECT A KEY TO INSPECT OR EDIT IT", false);

    // Timing
    styleLabel (timingHeading, "TIMING", true);
    styleLabel (noteLengthCaption, "NOTE LENGTH", false);
    styleSlider (noteLengthSlider, 10.0, 5000.0, 10.0);
    setHelp (noteLengthSlider, "Set how long each MIDI note is held before note-off.");
    setHelp (noteLengthCaption, "Set how long each MIDI note is held before note-off.");
    noteLengthSlider.onValueChange = [this] {
        if (refreshingControls)
            return;
        // The slider then shows whatever trigger interval the model holds after the new length. It
        // is set without notification so that it does not count as an edit of its own.
        model.setNoteLengthMs (noteLengthSlider.getValue());
        triggerIntervalSlider.setValue (model.getTriggerIntervalMs(), juce::dontSendNotification);
    };
    styleLabel (triggerIntervalCaption, "TRIGGER INTERVAL", false);
    styleSlider (triggerIntervalSlider, 20.0, 10000.0, 10.0);
    setHelp (triggerIntervalSlider, "Set the spacing between notes so previous tails can finish.");
    setHelp (triggerIntervalCaption, "Set the spacing between notes so previous tails can finish.");
    triggerIntervalSlider.onValueChange = [this] {
        if (! refreshingControls)
            model.setTriggerIntervalMs (triggerIntervalSlider.getValue());
    };
    styleLabel (renderModeCaption, "RENDER MODE", false);
    styleList (renderModeList, 158);
    using RenderMode = vorel::InstrumentRenderMode;
    // Item ids come from renderModeComboId, so a selected id can be passed to the model as it is;
    // the order of the items carries no meaning.
    renderModeList.addItem ("AUTO  /  HIGH RELIABILITY OFFLINE", vorel::setup::renderModeComboId (RenderMode::automaticOffline));
    renderModeList.addItem ("OFFLINE", vorel::setup::renderModeComboId (RenderMode::offline));
    renderModeList.addItem ("REALTIME", vorel::setup::renderModeComboId (RenderMode::realTime));
    setHelp (renderModeList, "Choose real-time or offline sampling according to instrument support.");
    setHelp (renderModeCaption, "Choose real-time or offline sampling according to instrument support.");
    renderModeList.onChange = [this] {
        if (! refreshingControls)
            model.setRenderModeId (renderModeList.getSelectedId());
    };

    // Sampling and the bottom row
    styleLabel (samplingHeading, "SAMPLING", true);
    styleLabel (modeCaption, "MODE", false);
    setHelp (modeCaption, "SINGLE samples the current key. ALTERNATE samples the selected keys as round-robin variations.");
    styleList (modeList, 158);
    // These ids are handed unchanged to setSamplingMode and selected from getSamplingMode, so they
    // have to stay equal to the model's mode values.
    modeList.addItem ("SINGLE", 1);
    modeList.addItem ("ALTERNATE", 2);
    modeList.setTooltip (modeTooltip);
    setHelp (modeList, modeTooltip);
    modeList.onChange = [this] {
        if (refreshingControls || modeList.getSelectedId() < 1)
            return;
        model.setSamplingMode (modeList.getSelectedId());
        refreshFromPlan();
        updateSamplingModeSummary();
        previewMatrixSize();
    };
    setHelp (cancelButton, "Close setup and restore the previous sampling settings.");
    // Despite its name, applyAndClose is the cancelling path: it restores the opening routes and
    // matrix size.
    cancelButton.onClick = [this] { applyAndClose(); };
    setHelp (okButton, "Keep these settings without starting sampling.");
    okButton.onClick = [this] { pressOk(); };
    setHelp (startButton, "Begin sampling with these notes, velocity layers and output routes.");
    startButton.onClick = [this] { startSampling(); };
}

//==============================================================================
// Model, settings and start

void VirtualInstrumentSetupComponent::loadSetupSettings()
{
    // Offers the model two sources, the session's present setup and the stored one. The load
    // itself decides how they combine.
    vorel::setup::ProcessorSetup p;
    // True only when audio has been recorded and it came from a virtual instrument; audio from
    // another source does not count.
    p.fromProcessor = session.hasRecordedAudio() && session.getSourceMode() == vorel::SourceMode::virtualInstrument;
    p.settings = instrument.getMidiSamplingSettings();
    p.plan = session.getSamplingPlan();
    p.columns = openingColumns;
    p.rows = openingRows;
    model.load (p, vorel::setup::readStoredSetup());

    // From here the controls are filled from the model, and handlers that test this flag return
    // early. The setter puts the previous value back on leaving, so nested use does no harm.
    const juce::ScopedValueSetter<bool> guard (refreshingControls, true);
    VelocityMapComponent::Points points {};
    std::copy (model.loadedMapPoints.begin(), model.loadedMapPoints.end(), points.begin());
    velocityMap->setState (model.loadedMapCustom, model.getVelocityMinimum(), model.getVelocityMaximum(), model.getVvCount(), points);
    channelList.setSelectedId (model.getChannel(), juce::dontSendNotification);
    noteLengthSlider.setValue (model.getNoteLengthMs(), juce::dontSendNotification);
    triggerIntervalSlider.setValue (model.getTriggerIntervalMs(), juce::dontSendNotification);
    renderModeList.setSelectedId (model.getRenderModeId(), juce::dontSendNotification);
    modeList.setSelectedId (model.getSamplingMode(), juce::dontSendNotification);
    updateSamplingModeSummary();
}

void VirtualInstrumentSetupComponent::saveSetupSettings (const vorel::MidiSamplingSettings& settings)
{
    // The session receives the plan, while the store below receives settings, mode, batch range
    // and the chosen instrument for a later setup.
    session.setSamplingPlan (model.planToStore());
    vorel::setup::SetupToStore store;
    store.settings = settings;
    store.samplingMode = model.getSamplingMode();
    store.batchStart = model.getBatchStart();
    store.batchEnd = model.getBatchEnd();
    store.batchFolder = model.getBatchFolder();
    // Item ids are the list position plus one, so id 3 stores entry 2. With id 0, no choice, the
    // identifier keeps its default value.
    const int chosen = instrumentList.getSelectedId();
    if (chosen >= 1 && chosen <= knownInstruments.size())
        store.selectedPlugin = knownInstruments.getReference (chosen - 1).createIdentifierString();
    vorel::setup::writeStoredSetup (store);
}

void VirtualInstrumentSetupComponent::refreshFromPlan()
{
    // An invalid plan leaves the controls as they are.
    if (! model.getPlan().valid)
        return;
    // The model works out texts, enabled states and map values in one go from the plan, the
    // selection and the detection result, so the controls below show one consistent state.
    const auto view = model.refresh (instrument.getKeyDetectionSnapshot());
    const juce::ScopedValueSetter<bool> guard (refreshingControls, true);
    setGlobalButton.setToggleState (view.globalScope, juce::dontSendNotification);
    setGlobalButton.setTooltip (view.setGlobalTooltip);
    channelList.setSelectedId (view.channel, juce::dontSendNotification);
    copyButton.setEnabled (view.copyEnabled);
    pasteButton.setEnabled (view.pasteEnabled);
    includeButton.setEnabled (view.includeEnabled);
    excludeButton.setEnabled (view.excludeEnabled);
    keyLabel.setText (view.keyLabel, juce::dontSendNotification);
    inspectorStatusLabel.setText (view.inspectorStatus, juce::dontSendNotification);
    keyMapLabel.setText (view.keyMapStatus, juce::dontSendNotification);
    includedKeysLabel.setText (view.includedKeysStatus, juce::dontSendNotification);
    gridSummaryLabel.setText (view.gridSummary, juce::dontSendNotification);
    inspectorHintLabel.setText (view.hint, juce::dontSendNotification);
    vvCountLabel.setText (view.vvReadout, juce::dontSendNotification);
    rrCountLabel.setText (view.rrReadout, juce::dontSendNotification);
    {
        // Kept apart from refreshingControls because the map's change handler tests this flag
        // first; without it a refresh could write the shown values back as a user edit.
        const juce::ScopedValueSetter<bool> mapGuard (velocityMapSync, true);
        velocityMap->setState (view.mapCustom, view.mapMinimum, view.mapMaximum, view.mapCount, view.mapPoints);
        velocityMap->setRoundRobinRows (view.mapRows);
        velocityMap->setMixed (view.mixed);
        // When the selected keys differ there is no single map to edit, so the rail is locked.
        // updateControlStates applies the same rule again, together with the busy state.
        velocityMap->setEnabled (! view.mixed);
    }
    vvMinusButton.setEnabled (view.vvMinusEnabled);
    vvPlusButton.setEnabled (view.vvPlusEnabled);
    rrMinusButton.setEnabled (view.rrMinusEnabled);
    rrPlusButton.setEnabled (view.rrPlusEnabled);
    keyboard->setSelectedKeys (model.getSelection());
    keyboard->setPlan (model.getPlan());
    keyboard->repaint();
}

void VirtualInstrumentSetupComponent::afterKeyEdit (bool preview, bool summary)
{
    // Runs after an inspector edit: selection text first, then the controls, and last the optional
    // preview, which can resize the session's matrix.
    refreshSelectionSummary();
    refreshFromPlan();
    if (summary)
        updateSamplingModeSummary();
    if (preview)
        previewMatrixSize();
}

void VirtualInstrumentSetupComponent::applyVelocityMapToPlan()
{
    // Returns while the model or the controls are being refreshed, so values on their way to the
    // map are not read back as an edit.
    if (model.isRefreshing() || refreshingControls || ! model.getPlan().valid)
        return;
    // Stores the map in the plan and gets back just the texts and button states that depend on it.
    // The map is not written to here, unlike in refreshFromPlan, so a drag in progress is left
    // alone.
    const auto lines = model.applyVelocityMap (velocityMap->isCustom(), velocityMap->getPoints(), velocityMap->getPointCount(),
                                               velocityMap->getMinimum(), velocityMap->getMaximum(), instrument.getKeyDetectionSnapshot());
    vvCountLabel.setText (juce::String (lines.vvCount), juce::dontSendNotification);
    keyboard->setPlan (model.getPlan());
    inspectorStatusLabel.setText (lines.inspectorStatus, juce::dontSendNotification);
    gridSummaryLabel.setText (lines.gridSummary, juce::dontSendNotification);
    inspectorHintLabel.setText (lines.hint, juce::dontSendNotification);
    vvMinusButton.setEnabled (lines.vvMinusEnabled);
    vvPlusButton.setEnabled (lines.vvPlusEnabled);
}

void VirtualInstrumentSetupComponent::updateSamplingModeSummary()
{
    // The caption is START in every sampling mode; comparing first avoids touching the button on
    // each timer tick.
    if (startButton.getButtonText() != "START")
        startButton.setButtonText ("START");
}

void VirtualInstrumentSetupComponent::updateControlStates()
{
    // Derives enabled states from the live instrument state. The timer repeats it, so the states
    // follow changes that arrive without a callback to this component.
    const auto status = instrument.getVirtualSamplingStatus();
    const auto detection = instrument.getKeyDetectionSnapshot();
    // Three kinds of work count as busy: a load or scan begun here, a scan reported by the
    // instrument, and key detection.
    const bool busy = instrumentBusy || status.scanning || detection.running;
    const bool loaded = instrument.isInstrumentLoaded();
    const bool editable = ! busy && ! model.isMixed();

    instrumentList.setEnabled (! busy && ! knownInstruments.isEmpty());
    for (juce::Component* c : std::initializer_list<juce::Component*> { &rescanButton, &okButton, &renderModeList, &modeList, &channelList, &setGlobalButton })
        c->setEnabled (! busy);
    // Cancel stays available during work, so setup can be left at any time; applyAndClose stops
    // that work.
    cancelButton.setEnabled (true);
    velocityMap->setEnabled (editable);
    vvCountLabel.setEnabled (editable);
    // The velocity count can be stepped within 1 to 12, the upper end being the size of the map's
    // point array.
    vvMinusButton.setEnabled (editable && model.getVvCount() > 1);
    vvPlusButton.setEnabled (editable && model.getVvCount() < 12);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &pluginUiButton, keyboard.get(), &noteLengthSlider, &triggerIntervalSlider })
        c->setEnabled (! busy && loaded);
    // Detection must not disable its own button, because the button is then the way to stop it.
    // Otherwise it needs a loaded instrument and no load or scan.
    detectKeysButton.setEnabled (detection.running || (! instrumentBusy && ! status.scanning && loaded));
    const juce::String caption = detection.running ? "STOP" : "DETECT KEYS";
    if (detectKeysButton.getButtonText() != caption)
        detectKeysButton.setButtonText (caption);
    // Needs copied settings, and is off in ALTERNATE mode.
    pasteButton.setEnabled (! busy && model.isClipboardFilled() && model.getSamplingMode() != vorel::setup::SamplingPlanEditor::alternate);
    for (auto& list : slotRouteLists)
        list.setEnabled (! busy && loaded && ! listedOutputBuses.empty());
    // Sampling needs a loaded instrument and at least one routed slot, as otherwise no slot would
    // receive sound.
    startButton.setEnabled (! busy && loaded && routedSlotCount() > 0);
    updateSamplingModeSummary();
}

// A negative output means NONE. Output 0 is a real bus and counts as routed.
int VirtualInstrumentSetupComponent::routedSlotCount() const
{
    int n = 0;
    for (int slot = 0; slot < 10; ++slot)
        n += instrument.getSlotInstrumentOutput (slot) >= 0 ? 1 : 0;
    return n;
}

void VirtualInstrumentSetupComponent::previewMatrixSize()
{
    // The previewing flag stops a second preview from starting inside the first, for example
    // through the size callback.
    if (previewing || model.isRefreshing() || ! model.getPlan().valid)
        return;
    const juce::ScopedValueSetter<bool> guard (previewing, true);
    // Once audio is recorded the matrix belongs to it, so edits change the plan but leave the
    // session's size alone.
    if (! session.hasRecordedAudio())
    {
        const auto s = model.buildSamplingSettings();
        // Velocity layers become columns and repetitions become rows: 5 layers with 4 repetitions
        // give a matrix 5 wide and 4 high.
        session.setMatrixSize (s.velocityLayers, s.repetitions);
        reportMatrixSize();
    }
}

void VirtualInstrumentSetupComponent::reportMatrixSize()
{
    // Reports the size the session holds after the change, not the one that was asked for.
    if (onMatrixSizeChanged)
        onMatrixSizeChanged (session.getColumnCount(), session.getRowCount());
}

void VirtualInstrumentSetupComponent::startSampling()
{
    // A non-empty text is the reason why the plan cannot start; it is shown as a warning, and
    // nothing is saved or started.
    const auto refusal = model.startRefusal();
    if (refusal.isNotEmpty())
    {
        setStatusText (refusal, true);
        return;
    }
    // The same settings object is saved and handed to the start callback, so the stored setup
    // matches the run.
    const auto s = model.buildSamplingSettings();
    saveSetupSettings (s);
    if (onStartSampling)
        onStartSampling (s);
}

void VirtualInstrumentSetupComponent::pressOk()
{
    // Saves without asking for a start refusal, so a plan that cannot start yet can still be kept.
    // The previewed matrix size and the routes stay as they are.
    saveSetupSettings (model.buildSamplingSettings());
    if (onClose)
        onClose();
}

void VirtualInstrumentSetupComponent::applyAndClose()
{
    // Detection and instrument work are stopped before the routes change under them.
    instrument.cancelKeyDetection();
    instrument.stopVirtualInstrument();
    for (int slot = 0; slot < 10; ++slot)
        instrument.setSlotInstrumentOutput (slot, openingOutputRoutes[(size_t) slot]);
    // Uses the same condition as previewMatrixSize: with recorded audio no preview resized the
    // matrix, so there is nothing to put back.
    if (! session.hasRecordedAudio())
    {
        session.setMatrixSize (openingColumns, openingRows);
        reportMatrixSize();
    }
    // Comes last, after everything is restored; no member is used once the callback has run.
    if (onClose)
        onClose();
}

//==============================================================================
// Instrument, routing and keys

void VirtualInstrumentSetupComponent::refreshInstrumentList()
{
    // An empty name stands for no loaded instrument and is excluded from matching below, as is an
    // empty remembered identifier.
    const auto loadedName = instrument.isInstrumentLoaded() ? instrument.getInstrumentName() : juce::String();
    const auto remembered = vorel::setup::readSelectedPlugin();
    knownInstruments = instrument.getVirtualInstrumentHost().getKnownInstruments();
    int matched = -1;
    {
        // Covers clearing, filling and selecting, so the list's handler does not start a load
        // during the rebuild.
        const juce::ScopedValueSetter<bool> guard (rebuildingInstrumentList, true);
        instrumentList.clear (juce::dontSendNotification);
        for (int i = 0; i < knownInstruments.size(); ++i)
        {
            // The id is the index plus one. An entry without any text is left out of the list, yet
            // the others keep ids that lead back to the right element, which a menu position would
            // not.
            const auto& d = knownInstruments.getReference (i);
            const auto text = d.manufacturerName.isNotEmpty() ? d.manufacturerName + " - " + d.name : d.name;
            if (text.isNotEmpty())
                instrumentList.addItem (text, i + 1);
            // An entry matches by the remembered identifier or by the name of the loaded
            // instrument.
            if ((remembered.isNotEmpty() && d.createIdentifierString() == remembered) || (loadedName.isNotEmpty() && d.name == loadedName))
                matched = i;
        }
        // With nothing loaded and nothing remembered the list shows no choice: choosing the first entry must
        // be a change, or the user could never load it from the list.
        if (matched >= 0)
            instrumentList.setSelectedId (matched + 1, juce::dontSendNotification);
        else if (instrumentList.getNumItems() > 0 && instrument.isInstrumentLoaded())
            instrumentList.setSelectedItemIndex (0, juce::dontSendNotification);
    }
    // Brings back the remembered instrument once per overlay. Having set the flag, later rebuilds,
    // such as those after a scan, do not try again when that load failed.
    if (! autoLoadTried && ! instrument.isInstrumentLoaded() && matched >= 0 && remembered.isNotEmpty())
    {
        autoLoadTried = true;
        juce::WeakReference<VirtualInstrumentSetupComponent> weak (this);
        // Posted instead of called, because this can run inside the constructor; the load then
        // begins after construction is over. The weak reference covers an overlay closed in
        // between. No editor is opened, as the user did not choose the instrument just now.
        juce::MessageManager::callAsync ([weak] {
            if (weak != nullptr)
                weak->loadSelectedInstrument (false);
        });
    }
}

void VirtualInstrumentSetupComponent::loadSelectedInstrument (bool openEditorAfterLoad)
{
    // No selection is id 0 and gives index -1, which the range check rejects.
    const int index = instrumentList.getSelectedId() - 1;
    if (! juce::isPositiveAndBelow (index, knownInstruments.size()))
    {
        setStatusText ("SELECT A VST3 INSTRUMENT", true);
        return;
    }
    // A copy, because refreshInstrumentList can replace knownInstruments while the load is still
    // running.
    const auto description = knownInstruments.getReference (index);
    // Set before the load begins, since without a background runner the answer could arrive during
    // the call, and setting it afterwards would leave the overlay busy.
    instrumentBusy = true;
    setStatusText ("LOADING " + description.name, false);
    updateControlStates();
    juce::WeakReference<VirtualInstrumentSetupComponent> weak (this);
    loadInstrumentAsJob (instrument, runBackground, description, [weak, openEditorAfterLoad] (bool ok, juce::String message) {
        if (weak != nullptr)
            weak->instrumentLoadFinished (ok, message, openEditorAfterLoad);
    });
}

void VirtualInstrumentSetupComponent::instrumentLoadFinished (bool ok, const juce::String& message, bool openEditor)
{
    // Cleared for success and failure alike, so a failed load leaves the controls usable for
    // another try.
    instrumentBusy = false;
    updateControlStates();
    setStatusText (message, ! ok);
    if (ok)
    {
        // A new instrument brings its own outputs and note names. After a failure both are left as
        // they were.
        rebuildOutputRouting();
        refreshChannelKeyInfo();
        if (openEditor)
            openInstrumentEditor();
    }
    // Repeated because the rebuilt output list decides whether the route lists may be enabled.
    updateControlStates();
}

void VirtualInstrumentSetupComponent::rescanInstruments()
{
    // Marks the overlay busy at once instead of waiting for the instrument to report the scan;
    // rescanFinished clears it.
    instrumentBusy = true;
    setStatusText ("SCANNING INSTALLED VST3 INSTRUMENTS", false);
    updateControlStates();
    juce::WeakReference<VirtualInstrumentSetupComponent> weak (this);
    instrument.scanForInstruments ([weak] (bool ok, juce::String message) {
        if (weak != nullptr)
            weak->rescanFinished (ok, message);
    });
}

void VirtualInstrumentSetupComponent::rescanFinished (bool ok, const juce::String& message)
{
    instrumentBusy = false;
    updateControlStates();
    // Besides refilling the list this can post the one automatic load, when the remembered
    // instrument has just been found.
    refreshInstrumentList();
    setStatusText (message, ! ok);
    // Repeated because the instrument list is enabled only when knownInstruments has entries, and
    // that may have changed since the first call.
    updateControlStates();
}

void VirtualInstrumentSetupComponent::openInstrumentEditor()
{
    // Success leaves the status text alone, so the message from the load remains readable.
    if (const auto shown = instrument.showInstrumentEditor(); shown.failed())
        setStatusText (shown.getErrorMessage(), true);
}

void VirtualInstrumentSetupComponent::rebuildOutputRouting()
{
    listedOutputBuses.clear();
    listedOutputBuses = instrument.getInstrumentOutputs();
    // Fills each list with NONE as id 1 and the output at position j as id j + 2, so the first
    // output has id 2. routeSlot reverses this numbering.
    for (int slot = 0; slot < 10; ++slot)
    {
        auto& list = slotRouteLists[(size_t) slot];
        list.clear (juce::dontSendNotification);
        list.addItem ("NONE", 1);
        const int routed = instrument.getSlotInstrumentOutput (slot);
        int selected = 1;
        for (size_t j = 0; j < listedOutputBuses.size(); ++j)
        {
            const auto& bus = listedOutputBuses[j];
            list.addItem (bus.name + "  /  " + (bus.numChannels == 1 ? "MONO" : "STEREO"), (int) j + 2);
            // Compared by bus index, which need not equal the position in the list. If the routed
            // bus is not listed, NONE is shown; the rebuild does not change the route itself.
            if (bus.busIndex == routed)
                selected = (int) j + 2;
        }
        list.setSelectedId (selected, juce::dontSendNotification);
    }
}

void VirtualInstrumentSetupComponent::routeSlot (int slot)
{
    const int id = slotRouteLists[(size_t) slot].getSelectedId();
    const int position = id - 2;
    // Id 4 gives position 2, the third listed output. NONE gives -1 and no selection gives -2;
    // both fall outside the range and unroute the slot.
    const int bus = juce::isPositiveAndBelow (position, (int) listedOutputBuses.size()) ? listedOutputBuses[(size_t) position].busIndex : -1;
    instrument.setSlotInstrumentOutput (slot, bus);
    // Needed because the number of routed slots decides whether START is enabled.
    updateControlStates();
}

void VirtualInstrumentSetupComponent::refreshChannelKeyInfo()
{
    const int channel = juce::jlimit (1, 16, model.getChannel());
    // Kept as a member because refreshSelectionSummary uses the names whenever the selection
    // changes, without asking the instrument again.
    noteNames = instrument.getInstrumentNoteNames (channel);
    if (keyboard != nullptr)
    {
        keyboard->repaint();
        const auto detection = instrument.getKeyDetectionSnapshot();
        // Results found on another channel say nothing about this one, so the keys are then shown
        // with cleared states.
        keyboard->setDetectionStates (detection.channel == channel ? detection.keyStates : std::array<juce::uint8, 128> {});
    }
    refreshSelectionSummary();
}

void VirtualInstrumentSetupComponent::refreshSelectionSummary()
{
    keyboard->setSelectedKeys (model.getSelection());
    const auto text = model.selectionSummary (noteNames, instrument.getKeyDetectionSnapshot());
    // An empty summary keeps the text already on the label, so the opening hint stays until there
    // is something to report.
    if (text.isNotEmpty())
        selectionSummaryLabel.setText (text, juce::dontSendNotification);
}

void VirtualInstrumentSetupComponent::toggleKeyDetection()
{
    const auto detection = instrument.getKeyDetectionSnapshot();
    // The same button stops a running detection. Just the request is made here; the timer notices
    // the actual end and does the follow-up.
    if (detection.running)
    {
        instrument.cancelKeyDetection();
        setStatusText ("STOPPING KEY DETECTION", false);
        return;
    }
    if (const auto started = instrument.startKeyDetection (juce::jlimit (1, 16, model.getChannel())); started.failed())
    {
        setStatusText (started.getErrorMessage().toUpperCase(), true);
        return;
    }
    // Set by hand so the end is noticed even when detection finishes before the next timer tick;
    // the timer would otherwise never have seen it running.
    keyDetectionWasRunning = true;
    setStatusText ("DETECTING KEYS  /  MONITOR MUTED", false);
    updateControlStates();
}

void VirtualInstrumentSetupComponent::auditionKey (int note, int velocity)
{
    // Starts from the key's effective settings and narrows that copy to one velocity, so the
    // audition leaves the plan unchanged.
    auto s = model.getPlan().getEffectiveSettings (note);
    s.noteLengthMs = model.getNoteLengthMs();
    // Velocity is pinned in each place it can come from: equal limits, one layer and a custom map
    // whose points all hold the same value. At velocity 90 they all read 90.
    s.minimumVelocity = s.maximumVelocity = velocity;
    s.velocityLayers = 1;
    s.customVelocityMap = true;
    std::fill (std::begin (s.velocityPoints), std::end (s.velocityPoints), velocity);
    if (const auto auditioned = instrument.auditionInstrumentNote (s); auditioned.failed())
        setStatusText (auditioned.getErrorMessage().toUpperCase(), true);
}

void VirtualInstrumentSetupComponent::handleNoteOn (juce::MidiKeyboardState*, int, int note, float velocity)
{
    // The model and the summary follow the note even when it cannot sound, as during a load or
    // without an instrument.
    model.noteOn (note);
    refreshSelectionSummary();
    if (instrumentBusy || ! instrument.isInstrumentLoaded())
        return;
    // Copies the plan's common settings, not the key's effective ones as auditionKey does, and
    // cuts the note list down to this note.
    auto s = model.getPlan().settings;
    s.midiNote = note;
    std::fill (std::begin (s.midiNotes), std::end (s.midiNotes), 0);
    s.midiNotes[0] = note;
    s.midiNoteCount = 1;
    s.noteLengthMs = model.getNoteLengthMs();
    // Turns 0 to 1 into a MIDI velocity: 0.8 gives 101.6, rounded to 102. A soft 0.1 gives 13, and
    // with a minimum of 20 it is raised to 20, so the maximum set below does not fall under the
    // minimum.
    const int v = juce::jmin (127, juce::jmax (s.minimumVelocity, juce::roundToInt (juce::jlimit (0.0f, 1.0f, velocity) * 127.0f)));
    s.maximumVelocity = v;
    s.velocityLayers = 1;
    s.customVelocityMap = false;
    if (const auto auditioned = instrument.auditionInstrumentNote (s); auditioned.failed())
        setStatusText (auditioned.getErrorMessage().toUpperCase(), true);
}

//==============================================================================
// Meters, timer and status

void VirtualInstrumentSetupComponent::updateOutputMeters()
{
    std::array<float, 10> peaks {};
    for (int slot = 0; slot < 10; ++slot)
    {
        meterSources[(size_t) slot] = session.getSlotStatus (slot).hasSource;
        // Reading starts a new peak period for the slot, so each tick gets the highest level since
        // the last one, not a momentary value.
        peaks[(size_t) slot] = session.readOverlaySlotPeakDb (slot);
    }
    // update stands first so the meters keep moving even without a layout area. A repaint follows
    // only when it reports a change, and covers the meters with a two-pixel margin.
    if (meters.update (peaks, meterSources) && ! layout.meterArea.isEmpty())
        repaint (layout.meterArea.expanded (2));
}

void VirtualInstrumentSetupComponent::setStatusText (const juce::String& text, bool warning)
{
    // Remembered because the timer passes it to timerStatusLine and compares it to decide whether
    // the label needs a change.
    statusIsWarning = warning;
    statusLabel.setText (text, juce::dontSendNotification);
    const juce::Font font (10.5f * layout.fontScale);
    if (statusLabel.getFont() != font)
        statusLabel.setFont (font);
    statusLabel.setColour (juce::Label::textColourId, warning ? mark : cyan);
}

void VirtualInstrumentSetupComponent::updateTimerStatus (const VirtualSamplingStatus& status, const KeyDetectionSnapshot& detection)
{
    // Gathers what the status line depends on and leaves the choice of text and kind to
    // timerStatusLine; this method just applies the result.
    vorel::setup::TimerStatusInputs in;
    in.sampling = status;
    in.detection = detection;
    in.instrumentBusy = instrumentBusy;
    in.showingWarning = statusIsWarning;
    in.instrumentLoaded = instrument.isInstrumentLoaded();
    in.instrumentName = instrument.getInstrumentName();
    in.routedSlots = routedSlotCount();
    in.instrumentListEmpty = instrumentList.getNumItems() == 0;
    const auto line = vorel::setup::timerStatusLine (in);
    using Kind = vorel::setup::TimerStatus::Kind;
    // Leaves the present message standing, including one set by a callback.
    if (line.kind == Kind::unchanged)
        return;
    // Scan progress has its own dimmed colour, which setStatusText cannot give, so the label is
    // set directly and a previous warning is dropped.
    if (line.kind == Kind::scanning)
    {
        statusIsWarning = false;
        if (statusLabel.getText() != line.text)
            statusLabel.setText (line.text, juce::dontSendNotification);
        statusLabel.setFont (juce::Font (10.5f * layout.fontScale));
        statusLabel.setColour (juce::Label::textColourId, accent.withAlpha ((juce::uint8) 0x75));
        return;
    }
    // An unchanged text still gets its colour set again, since a scan may have left it dimmed.
    if (statusLabel.getText() != line.text || statusIsWarning != (line.kind == Kind::warning))
        setStatusText (line.text, line.kind == Kind::warning);
    else
        statusLabel.setColour (juce::Label::textColourId, statusIsWarning ? mark : cyan);
}

void VirtualInstrumentSetupComponent::timerCallback()
{
    updateOutputMeters();
    if (keyboard != nullptr)
    {
        // Collects held notes afresh on each tick, so a released note drops out without needing an
        // event of its own.
        juce::BigInteger held;
        for (int note = 0; note < 128; ++note)
            if (session.isNoteHeld (note))
                held.setBit (note);
        keyboard->setSoundingKeys (held);
    }
    const auto status = instrument.getVirtualSamplingStatus();
    const auto detection = instrument.getKeyDetectionSnapshot();
    // Acts on the tick where scanning has just ended, which also catches scans this overlay did
    // not start.
    if (wasScanning && ! status.scanning)
        refreshInstrumentList();
    wasScanning = status.scanning;
    // States are passed on while detection runs, so keys light up as they are found, but only for
    // the channel on display and only when they differ.
    if (keyboard != nullptr && model.getChannel() == detection.channel && keyboard->getDetectionStates() != detection.keyStates)
        keyboard->setDetectionStates (detection.keyStates);
    // The end of detection is handled once: the flag is cleared first, the final states are then
    // loaded, and only after that can the keyboard scroll to the detected keys.
    if (keyDetectionWasRunning && ! detection.running)
    {
        keyDetectionWasRunning = false;
        refreshChannelKeyInfo();
        keyboard->scrollToDetectedKeys();
        refreshFromPlan();
    }
    else
    {
        keyDetectionWasRunning = detection.running;
    }
    // Uses the snapshots taken earlier in this tick, so the status line and the end-of-work checks
    // judge the same state.
    updateTimerStatus (status, detection);
    updateSamplingModeSummary();
    updateControlStates();
}

//==============================================================================
// Layout, painting and input

void VirtualInstrumentSetupComponent::applyFonts()
{
    // Reads the layout, so it must run after SetupLayout::compute in resized.
    const float f = layout.fontScale;
    const juce::Font heading (12.5f * f, juce::Font::bold), plain (10.5f * f), small (9.0f * f);
    for (auto* l : { &titleLabel, &instrumentHeading, &midiHeading, &routingHeading, &timingHeading, &samplingHeading })
        l->setFont (heading);
    for (auto* l : { &selectionSummaryLabel, &channelCaption, &noteLengthCaption, &triggerIntervalCaption, &renderModeCaption,
                     &modeCaption, &statusLabel, &keyLabel, &inspectorStatusLabel, &gridSummaryLabel, &inspectorHintLabel })
        l->setFont (plain);
    for (auto& l : slotLabels)
        l.setFont (plain);
    for (auto* l : { &vvStepperCaption, &rrStepperCaption, &vvCountLabel, &rrCountLabel, &keyMapLabel, &includedKeysLabel })
        l->setFont (small);
    // A slider has no setter for its text box font, so the label is looked up among its children.
    // The comparison avoids needless repaints.
    for (auto* slider : { &noteLengthSlider, &triggerIntervalSlider })
        for (auto* child : slider->getChildren())
            if (auto* box = dynamic_cast<juce::Label*> (child); box != nullptr && box->getFont() != plain)
            {
                box->setFont (plain);
                box->repaint();
            }
}

void VirtualInstrumentSetupComponent::resized()
{
    // Computed first because the fonts, the status label, the meters and paint all read this
    // layout.
    layout = vorel::setup::SetupLayout::compute (getWidth(), getHeight());
    const auto& l = layout;
    // The look's scale is held within 1 to 1.42, so a font scale of 0.8 gives 1. Labels use the
    // unclamped value in applyFonts.
    lookAndFeel->setScale (juce::jlimit (1.0f, 1.42f, l.fontScale));
    applyFonts();
    // Pairs each control with its rectangle, so a new control needs an entry here to get a place.
    // The keyboard and map pointers must be set, which buildControls does before a size can
    // arrive.
    const std::pair<juce::Component*, juce::Rectangle<int>> placed[] = {
        { &titleLabel, l.title }, { &startButton, l.startButton }, { &okButton, l.okButton }, { &cancelButton, l.cancelButton },
        { &statusLabel, l.status }, { &instrumentHeading, l.instrumentHeading }, { &instrumentList, l.instrumentList },
        { &rescanButton, l.rescanButton }, { &pluginUiButton, l.pluginUiButton }, { &routingHeading, l.routingHeading },
        { &midiHeading, l.midiHeading }, { &selectionSummaryLabel, l.selectionSummary }, { &detectKeysButton, l.detectKeysButton },
        { &channelCaption, l.channelCaption }, { &channelList, l.channelList }, { keyboard.get(), l.keyboard },
        { velocityMap.get(), l.velocityMap }, { &setGlobalButton, l.setGlobalButton }, { &copyButton, l.copyButton },
        { &pasteButton, l.pasteButton }, { &includeButton, l.includeButton }, { &excludeButton, l.excludeButton },
        { &vvStepperCaption, l.vvCaption }, { &vvMinusButton, l.vvMinus }, { &vvCountLabel, l.vvCount }, { &vvPlusButton, l.vvPlus },
        { &rrStepperCaption, l.rrCaption }, { &rrMinusButton, l.rrMinus }, { &rrCountLabel, l.rrCount }, { &rrPlusButton, l.rrPlus },
        { &keyLabel, l.keyLabel }, { &inspectorStatusLabel, l.inspectorStatus }, { &keyMapLabel, l.keyMapStatus },
        { &includedKeysLabel, l.includedKeysStatus }, { &gridSummaryLabel, l.gridSummary }, { &inspectorHintLabel, l.hint },
        { &timingHeading, l.timingHeading }, { &noteLengthCaption, l.noteLengthCaption }, { &noteLengthSlider, l.noteLength },
        { &triggerIntervalCaption, l.triggerCaption }, { &triggerIntervalSlider, l.trigger }, { &renderModeCaption, l.renderCaption },
        { &renderModeList, l.renderMode }, { &samplingHeading, l.samplingHeading }, { &modeCaption, l.modeCaption },
        { &modeList, l.modeList },
    };
    for (const auto& [component, bounds] : placed)
        component->setBounds (bounds);
    for (int i = 0; i < 10; ++i)
    {
        slotLabels[(size_t) i].setBounds (l.slotLabels[(size_t) i]);
        slotRouteLists[(size_t) i].setBounds (l.slotLists[(size_t) i]);
    }
    // The scale follows the bounds, and both parts are then repainted because a changed scale
    // alters their drawing even at equal size.
    keyboard->setUiScale (l.scale);
    velocityMap->setUiScale (l.scale);
    keyboard->repaint();
    velocityMap->repaint();
}

void VirtualInstrumentSetupComponent::paint (juce::Graphics& g)
{
    const float s = vorel::setup::SetupLayout::scaleForWidth (getWidth());
    // Almost opaque black: alpha 0xf0 is 240 of 255, so a trace of what lies behind still shows.
    // This is why the component is not marked opaque.
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xf0));
    const int m = juce::roundToInt (10.0f * s);
    // The size is held at zero or above for tiny windows: a width of 15 with a margin of 10 would
    // otherwise give -5.
    const auto panel = juce::Rectangle<int> (m, m, juce::jmax (0, getWidth() - 2 * m), juce::jmax (0, getHeight() - 2 * m)).toFloat();
    g.setColour (juce::Colour (0xfc050201));
    g.fillRoundedRectangle (panel, 5.0f * s);
    g.setColour (accent.withAlpha ((juce::uint8) 0x0e));
    g.fillRoundedRectangle (panel.reduced (s), 4.0f * s);
    g.setColour (accent.withAlpha ((juce::uint8) 0xe6));
    g.drawRoundedRectangle (panel, 5.0f * s, juce::jmax (s, 1.0f));

    fillArea (g, layout.instrumentBox, s, 0xf5100402, 0x0b, 0x75, 4.0f);
    // Drawn after the instrument box so that the box's fill does not cover the meters.
    meters.paint (g, layout.meterArea, s, layout.fontScale, meterSources);
    for (const auto& box : { layout.keyBox, layout.routingBox, layout.timingBox, layout.samplingBox })
        fillArea (g, box, s, 0xf5100402, 0x0b, 0x75, 4.0f);

    if (! layout.inspectorBox.isEmpty())
    {
        const auto r = layout.inspectorBox.toFloat();
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xc2));
        g.fillRoundedRectangle (r, 3.0f * s);
        g.setColour (accent.withAlpha ((juce::uint8) 0x47));
        g.drawRoundedRectangle (r, 3.0f * s, s);
    }
    // The frames lie beneath the stepper buttons and labels, since JUCE paints children after
    // their parent.
    for (const auto& frame : { layout.vvStepperFrame, layout.rrStepperFrame })
    {
        if (frame.isEmpty())
            continue;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xa8));
        g.fillRoundedRectangle (frame.toFloat(), 4.0f * s);
        g.setColour (accent.withAlpha ((juce::uint8) 0xb8));
        g.drawRoundedRectangle (frame.toFloat(), 4.0f * s, juce::jmax (s, 1.0f));
    }
}

void VirtualInstrumentSetupComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto* target = e.eventComponent;
    // Clicks on the keyboard, the velocity map or a control have their own meaning and must not
    // drop the selection. Elsewhere, labels included, a click clears it.
    if (isInside (target, keyboard.get()) || isInside (target, velocityMap.get()) || isControl (target, this))
        return;
    // With nothing to clear, the refresh and the matrix preview are skipped.
    if (! model.clearSelection())
        return;
    keyboard->setSelectedKeys ({});
    refreshFromPlan();
    previewMatrixSize();
}

bool VirtualInstrumentSetupComponent::keyPressed (const juce::KeyPress& key)
{
    // Just a plain Escape cancels setup. With a modifier held, the key goes on to the keyboard
    // like any other.
    if (key == juce::KeyPress::escapeKey && ! key.getModifiers().isShiftDown() && ! key.getModifiers().isCtrlDown()
        && ! key.getModifiers().isAltDown() && ! key.getModifiers().isCommandDown())
    {
        applyAndClose();
        return true;
    }
    // The keyboard does not take focus itself, so this hand-over is how it receives key presses;
    // its answer tells JUCE whether the key was used.
    return keyboard != nullptr && keyboard->keyPressed (key);
}

bool VirtualInstrumentSetupComponent::keyStateChanged (bool isKeyDown)
{
    // The keyboard plays the computer-keyboard notes and shifts its octave on a fresh Z or X.
    return keyboard != nullptr && keyboard->keyStateChanged (isKeyDown);
}
