/*
 * Finds the hint for whatever lies under the pointer and paints it in a bubble once the pointer
 * has rested there. updateHoverHelp takes the pointer in design units, asks getHoverHelpText for a
 * text and turns it from candidate into shown text after restTimeMs; paint then draws it beside
 * the last pointer position. The lookup walks the real components upwards from the hit one, then
 * falls back to rules that test layout areas, open overlays first. The first non-empty answer
 * wins, except that an open overlay or the naming editor ends the search even with an empty one.
 * Texts depend on session and editor state at lookup time, so a state change under a still pointer
 * can bring a new text and a new wait.
 */
#include "editor/HoverHelp.h"

#include "editor/AboutOverlayComponent.h"
#include "editor/ChoiceDialogComponent.h"
#include "editor/EditorServices.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/DynamicsEditorPanel.h"
#include "editor/matrix/ImportAnalysisComponent.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/PunchTunerPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/TakeReviewBar.h"
#include "export/TokenNamingEditorComponent.h"
#include "settings/MinimalAudioSettingsComponent.h"

namespace vorel::ui
{
namespace
{
// These three texts are each returned from more than one rule. updateHoverHelp tells hints apart
// by their text alone, so moving between two areas that share one does not restart the rest time.
constexpr const char* toggleHint = "Turn hover hints on or off to learn what each control does.";
constexpr const char* carouselStepHint = "Show the previous action: Live, Instrument, Import or Export.";
constexpr const char* carouselNextHint = "Show the next action: Live, Instrument, Import or Export.";

// The empty test comes before growing: an area the layout left empty must not turn into a small
// hit zone through its margin. As with all JUCE rectangles, the left and top edges count as
// inside, the right and bottom edges do not.
bool inside (juce::Rectangle<int> r, juce::Point<float> p, float grow = 0.0f)
{
    return ! r.isEmpty() && r.toFloat().expanded (grow).contains (p);
}

bool inside (juce::Rectangle<float> r, juce::Point<float> p)
{
    return ! r.isEmpty() && r.contains (p);
}

// The first non-empty "settingsHelpText" from the component upwards, stopping at (and including) `top`.
juce::String settingsHelpFrom (juce::Component* c, juce::Component* top)
{
    // A null start, as when no component lies under the point, skips the loop and gives an empty
    // text. A component without the property reads as an empty string, so the walk simply goes on
    // to its parent.
    for (; c != nullptr; c = c->getParentComponent())
    {
        const auto text = c->getProperties()["settingsHelpText"].toString();
        if (text.isNotEmpty())
            return text;
        if (c == top)
            break;
    }
    return {};
}
} // namespace

//==============================================================================
void HoverHelp::clear()
{
    // Taken before the text is wiped, so that a repaint is asked for just when a bubble was on
    // screen.
    const bool shown = text.isNotEmpty();
    text.clear();
    title.clear();
    candidate.clear();
    candidateSinceMs = 0.0;
    if (shown)
        editor.repaint();
}

// Unlike clear(), this keeps the candidate and its start time. If the pointer comes back onto the
// same hint after restTimeMs has passed since it first arrived there, the bubble appears at the
// first update instead of waiting again.
void HoverHelp::mouseExited()
{
    if (text.isEmpty())
        return;
    text.clear();
    editor.repaint();
}

// Elapsed time is looked at in this call alone, with no timer here. For a pointer that does not
// move, the method must therefore be called again after restTimeMs, or the bubble does not appear.
void HoverHelp::updateHoverHelp (juce::Point<float> design)
{
    // Stored before any early return, because paint places the bubble from it even when the text
    // stays the same.
    lastMouse = design;
    // With hints turned off the text is empty, which leads to the last branch below and takes down
    // a bubble still on screen.
    const auto found = editor.state().hoverHelpEnabled ? getHoverHelpText (design) : juce::String();
    const double now = nowMs();
    const bool shown = text.isNotEmpty();
    if (found.isNotEmpty())
    {
        if (found == candidate)
        {
            // The wait runs from the first update that found this text, not from the last
            // movement. Moving about inside one control does not prolong it.
            if (! shown && now - candidateSinceMs >= restTimeMs)
            {
                text = candidate;
                editor.repaint();
            }
            else if (shown)
            {
                editor.repaint(); // the bubble follows the pointer
            }
            return;
        }
        // A different hint starts its own wait and hides the old bubble at once, so the text on
        // screen does not describe a control the pointer has left.
        candidate = found;
        candidateSinceMs = now;
        text.clear();
        if (shown)
            editor.repaint();
        return;
    }
    // Nothing to explain here: the candidate goes too, so coming back from an empty spot waits the
    // full rest time again, unlike a return after mouseExited.
    text.clear();
    candidate.clear();
    candidateSinceMs = 0.0;
    if (shown)
        editor.repaint();
}

namespace
{
// Used both for measuring and for drawing, so the bubble's height fits the text with the same line
// breaks. The width of 274 is the bubble's 290 less 8 on each side; change the three together.
juce::TextLayout bubbleLayout (const juce::String& hint)
{
    juce::AttributedString attributed;
    attributed.append (hint, juce::Font (11.0f, juce::Font::bold), juce::Colour (0xf0f6f1e2));
    attributed.setJustification (juce::Justification::centredLeft);
    attributed.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (attributed, 274.0f);
    return layout;
}
} // namespace

// Places the bubble 12 units right of and below the pointer and flips it to the other side where
// it would cross 694 or 567. With m.x = 500, x starts at 512, and 512 + 290 = 802 is too far, so x
// becomes 500 - 290 - 12 = 198. With m.y = 540 and h = 32, y starts at 552, ends at 584 and flips
// to 496.
juce::Rectangle<int> HoverHelp::bubbleBounds (juce::Point<float> m, const juce::String& hint)
{
    const auto layout = bubbleLayout (hint);
    // Adds 6 units of padding above and below the text, which paint relies on: a text height of
    // 26.4 gives 27 + 12 = 39. Short hints get the minimum of 32.
    const int h = juce::jmax (32, (int) std::ceil (layout.getHeight()) + 12);
    int x = juce::roundToInt (m.x + 12.0f), y = juce::roundToInt (m.y + 12.0f);
    if (x + 290 > 694)
        x = juce::roundToInt (m.x - 290.0f - 12.0f);
    if (y + h > 567)
        y = juce::roundToInt (m.y - (float) h - 12.0f);
    // Catches positions outside the design area, such as a pointer left of 0. The upper limit of
    // 404 is 694 - 290, so it must change along with the width.
    x = juce::jlimit (6, 404, x);
    y = y < 6 ? 6 : juce::jmin (y, 567 - h);
    return { x, y, 290, h };
}

void HoverHelp::paint (juce::Graphics& g)
{
    // The setting is tested again here, so switching hints off hides the bubble at the next paint,
    // even before updateHoverHelp has run and cleared the text.
    if (! editor.state().hoverHelpEnabled || text.isEmpty())
        return;
    // These bounds are in design units like lastMouse, so the graphics context must already carry
    // the editor's scale.
    const auto bubble = bubbleBounds (lastMouse, text);
    const auto b = bubble.toFloat();
    g.setColour (juce::Colour (0xe6000000));
    g.fillRoundedRectangle (b, 5.0f);
    g.setColour (juce::Colour (0xebd9c186));
    g.drawRoundedRectangle (b, 5.0f, 1.0f);

    bubbleLayout (text).draw (g, { b.getX() + 8.0f, b.getY() + 6.0f, 274.0f, juce::jmax (0.0f, b.getHeight() - 12.0f) });
}

//==============================================================================
juce::String HoverHelp::getHoverHelpText (juce::Point<float> p) const
{
    // Repeats the test made in updateHoverHelp, so that direct calls respect the setting as well.
    if (! editor.state().hoverHelpEnabled)
        return {};

    // The component under the pointer and its parents, up to the editor.
    const auto pixel = (p * editor.getScaleFactor()).roundToInt();
    // Component lookup works in the editor's pixels, hence the scaled point: at a scale of 1.5,
    // design (100, 40) becomes (150, 60). The editor itself is left out of the walk, so a point on
    // its bare surface goes straight to the rules, which use the unscaled p.
    if (auto* hit = editor.getComponentAt (pixel); hit != nullptr && hit != &editor)
        for (auto* c = hit; c != nullptr && c != &editor; c = c->getParentComponent())
        {
            // The naming editor answers for its whole area by position. Its result is returned
            // even if empty, so neither its parents nor the rules can describe something else
            // there.
            if (auto* naming = dynamic_cast<exporting::TokenNamingEditorComponent*> (c))
                return naming->getHelpTextAt (c->getLocalPoint (&editor, pixel).toFloat());
            // Within one component "helpText" beats the tooltip, and the tooltip beats
            // "settingsHelpText". Any of the three on a nearer component beats all of those on its
            // parents.
            if (const auto help = c->getProperties()["helpText"].toString(); help.isNotEmpty())
                return help;
            if (auto* tip = dynamic_cast<juce::TooltipClient*> (c))
                if (const auto tooltip = tip->getTooltip(); tooltip.isNotEmpty())
                    return tooltip;
            if (const auto help = c->getProperties()["settingsHelpText"].toString(); help.isNotEmpty())
                return help;
        }
    return getRuleText (p);
}

juce::String HoverHelp::getRuleText (juce::Point<float> p) const
{
    // The flag is needed beside the text because an overlay may be open and have no hint for this
    // point. Without it the search would go on and describe controls that the overlay covers.
    bool matched = false;
    const auto overlay = getOverlayRuleText (p, matched);
    if (matched)
        return overlay;
    if (const auto header = getHeaderRuleText (p); header.isNotEmpty())
        return header;
    if (const auto cell = getCellPanelRuleText (p); cell.isNotEmpty())
        return cell;
    if (const auto slots = getSlotStripRuleText (p); slots.isNotEmpty())
        return slots;
    return getMatrixRuleText (p);
}

juce::String HoverHelp::getOverlayRuleText (juce::Point<float> p, bool& matched) const
{
    auto& e = editor;
    // Set first and taken back at the very end, so each return in between counts as a match. A new
    // overlay rule must stand above that reset.
    matched = true;
    // Running work comes before every dialog and panel. When both conditions hold, the sampling
    // text wins, since it is chosen by the second condition alone.
    if (e.isJobRunning() || e.isVirtualSamplingActive())
        return e.isVirtualSamplingActive() ? "Sampling is in progress. Use CANCEL to stop; in batch mode this pauses the queue."
                                           : "Processing audio. Wait for this operation to finish.";
    if (e.presetNameDialog != nullptr)
        return "Name this settings preset, then confirm or cancel.";
    // These two dialogs are passed over because they have texts of their own further down; without
    // the exclusion, one that is a ChoiceDialogComponent would get this general message.
    for (auto* child : e.getChildren())
        if (dynamic_cast<ChoiceDialogComponent*> (child) != nullptr && child != e.resetDialog.get() && child != e.recordRangeDialog.get())
            return "Review this message and choose an action below.";
    if (e.setupPanel != nullptr)
        return "Set up an instrument, MIDI notes and output slots, then start sampling.";
    // A review that can be reached through getImportReview() gives a hint for the exact point,
    // converted to its own coordinates. The fixed text below serves the case where importReview is
    // set but this call returns null.
    if (auto* review = e.getImportReview())
        return review->getHoverHelpText (review->getLocalPoint (&e, (p * e.getScaleFactor()).roundToInt()).toFloat());
    if (e.importReview != nullptr)
        return "Review detected hits before import. Excluded hits stay in the source files.";
    if (e.batchReview != nullptr)
        return "Review and name the current instrument before saving and continuing the batch.";
    auto& about = e.getAboutOverlay();
    if (about.isVisible())
        return inside (about.getSupportLinkArea(), p) ? "Open the support page in your browser."
                                                      : "About Vorel: what it does and which version this is. Click outside the links to close it.";
    if (e.resetDialog != nullptr)
        return "Confirm the selected reset operation or cancel.";
    if (e.exportDialog != nullptr)
        return "Choose the output format and whether to export active slots, a protected mix, or both.";
    if (e.recordRangeDialog != nullptr)
        return "Confirm or cancel overwriting samples inside the selected punch range.";
    // While Settings is open, three header areas keep their hints, two of them with wording for
    // this state. Every other point gets the setting's own help or the general line, so the
    // remaining header and matrix rules are not reached.
    if (e.settingsPanel != nullptr)
    {
        const auto& layout = e.getLayout();
        auto controls = e.headerControls();
        if (controls.settingsButton.isVisible() && inside (layout.settingsButton, p))
            return "Close Settings and restore values that have not been confirmed.";
        if (inside (layout.helpButton, p))
            return toggleHint;
        if (inside (layout.uiScaleButton, p))
            return "Change interface scale: 100%, 150%, or 200%. Settings remains open.";
        auto* panel = e.settingsPanel.get();
        const auto local = panel->getLocalPoint (&e, (p * e.getScaleFactor()).roundToInt());
        // The search stops at the panel. Outside the panel getComponentAt gives null, which leads
        // to an empty help text and so to the general line below.
        if (const auto help = settingsHelpFrom (panel->getComponentAt (local), panel); help.isNotEmpty())
            return help;
        return "Configure audio routing, playback timing, sample processing, and export file naming.";
    }
    matched = false;
    return {};
}

juce::String HoverHelp::getHeaderRuleText (juce::Point<float> p) const
{
    auto& e = editor;
    auto& session = e.getSession();
    const auto& layout = e.getLayout();
    const auto controls = e.headerControls();
    const auto source = session.getSourceMode();
    // Components report bounds in scaled pixels, so they are converted to design units before the
    // test against p. Hidden or zero-sized controls do not match.
    auto over = [&] (const juce::Component& c) { return c.isVisible() && ! c.getBounds().isEmpty() && inside (e.toLogicalRect (c), p); };

    // The order of these states matters, because several can hold at once. A paused punch review
    // is also a review, so it is tested before the plain isReviewing() line, and a paused REC
    // START before an armed one. The clamp-range text is what remains when none of them applies.
    if (over (e.transportButton))
    {
        auto& range = e.recordRange();
        if (session.isReviewing() && range.punchPaused)
            return "Reopen recording review, or continue an incomplete set. Existing recordings are preserved.";
        if (e.takeReview().canAcceptReview())
            return "Accept the reviewed recordings and distribute them by level into Velocity / Round Robin.";
        if (session.isReviewing())
            return "Pause after the current tail, or continue capturing the remaining recordings.";
        if (! session.hasRecordedAudio() || session.isCaptureArmed())
            return session.isNoiseFloorReady() ? "Start or stop recording samples automatically."
                                                : "Start or stop automatic sample recording into the matrix. Available after LEARN measures the noise floor (NF).";
        if (range.recStartArmed && range.punchPaused)
            return "Resume recording from the paused REC START cell.";
        if (range.recStartArmed)
            return "Record or overwrite from the selected REC START cell after confirmation.";
        if (range.isFullRecordRange())
            return e.audition().playbackActive ? "Stop matrix playback and reset it to the beginning."
                                               : "Play the matrix using the selected RAND, VV, or RR mode.";
        return "Record or overwrite the selected clamp range. Recording starts after confirmation.";
    }
    if (inside (layout.learnButton.toFloat().expanded (3.0f, 2.0f), p))
    {
        // Imports and instruments look up the noise floor of the selected slot and return in
        // either case. The manual threshold is therefore mentioned for the live source alone.
        const int slot = e.state().selectedSlot;
        if (source == SourceMode::fileImport)
            return session.hasImportedNoiseFloor (slot) ? "Noise floor was measured automatically for this imported audio channel."
                                                        : "AUTO noise floor will be measured when audio is imported.";
        if (source == SourceMode::virtualInstrument)
            return session.hasInstrumentNoiseFloor (slot) ? "Noise was measured automatically for this output during instrument warm-up."
                                                          : "Noise will be measured automatically during instrument warm-up.";
        if (session.isManualNoiseFloorEnabled())
            return "Manual noise floor overrides LEARN and applies the same threshold to every slot.";
        return e.noiseFloorPanel().learningPossible() ? "Measure the room noise floor for all active slot inputs for 5 seconds before sampling."
                                                      : "Configure at least one available input before measuring the noise floor.";
    }
    if (inside (layout.headerDisplay, p))
        return "Live waveform and noise threshold for the selected slot. LEARN measures background noise.";
    if (over (e.slotBankButtons[0]))
        return "Show microphone/input slots 1 through 5.";
    if (over (e.slotBankButtons[1]))
        return "Show microphone/input slots 6 through 10.";
    if (over (e.resetButton))
        return "Open reset options for the current slot or the full recorded matrix.";
    if (over (e.playbackModeButton))
        return "Choose matrix playback: RAND uses a new random RR per velocity, VV steps velocities, RR steps round robins.";
    if (over (controls.sourceSelector))
    {
        const auto r = e.toLogicalRect (controls.sourceSelector);
        // Rescales the pointer to a carousel 27 units high, so the arrow zones hold at any size.
        // The zones run from 31 to 61 and from 145 to 175. With a height of 40.5 and a pointer 69
        // units from the left edge, x is 69 x 27 / 40.5 = 46, the middle of the first arrow.
        const float x = (p.x - r.getX()) * 27.0f / juce::jmax (1.0f, r.getHeight());
        if (std::abs (x - 46.0f) <= 15.0f)
            return carouselStepHint;
        if (std::abs (x - 160.0f) <= 15.0f)
            return carouselNextHint;
        // The export page is tested before the source mode, because that mode still has one of its
        // three values while the page is shown and would give the wrong text.
        if (controls.sourceSelector.isExportPageShown())
            return "Choose file format, sample rate and slots to export the current matrix.";
        if (source == SourceMode::fileImport)
            return "Import synchronized recordings and organize detected hits into the matrix.";
        if (source == SourceMode::virtualInstrument)
            return "Set up and sample a hosted virtual instrument.";
        return "Set up live inputs to record an instrument into the matrix.";
    }
    if (over (controls.action))
    {
        static const char* pages[] = { "Open audio input/output settings", "Open Virtual Instrument setup", "Import audio stems",
                                       "Export the current matrix" };
        // The texts follow the carousel's page index from 0 to 3, so their order must match the
        // page order. The limit keeps an index outside that range from reading past the array.
        return pages[juce::jlimit (0, 3, controls.sourceSelector.getPageIndex())];
    }
    if (over (controls.previous))
        return carouselStepHint;
    if (over (controls.next))
        return carouselNextHint;
    if (over (controls.importButton))
        return "Load one or more synchronized audio stems and detect hits offline.";
    if (over (controls.exportButton))
        return "Export the recorded library into folders named after active slots.";
    if (over (controls.settingsButton))
        return "Choose audio devices, slot inputs, matrix playback BPM, and 1/16 or 1/32 division.";
    if (over (controls.projectButton))
        return "Create, open or save a project with audio; manage reusable settings presets.";
    if (inside (layout.helpButton, p))
        return toggleHint;
    if (inside (layout.uiScaleButton, p))
        return "Change interface scale: 100%, 150%, or 200%.";
    // The emblem area exists in the layout even when no image was loaded; without the image there
    // is nothing to point at, so no hint is given.
    if (inside (layout.emblem, p) && e.getImages().productEmblem != nullptr)
        return "Show the About panel: what Vorel does, its version, feedback and updates.";

    // Value boxes
    const bool live = source == SourceMode::liveInput;
    if (inside (layout.velocityBox, p))
        return live ? "Set how many velocity columns are recorded in the matrix. Existing cells are preserved."
                    : "Switch the source to Live Input to change the matrix size.";
    if (inside (layout.roundRobinBox, p))
        return live ? "Set how many round-robin rows are recorded per velocity. Existing cells are preserved."
                    : "Switch the source to Live Input to change the matrix size.";
    if (inside (layout.retriggerBox, p))
    {
        // A measured time is quoted only when it is above 0, and for imports only while the
        // captured material is itself an import. Otherwise the text says that the measurement is
        // still to come.
        if (source == SourceMode::fileImport)
        {
            const int n = session.getStemImporter().getImportRetriggerMs();
            return session.getCaptureMode() == CaptureMode::imported && n > 0
                       ? "AUTO uses the longest detected hit in the lead file (" + juce::String (n) + " ms)."
                       : juce::String ("AUTO retrigger will be measured when audio is imported.");
        }
        if (source == SourceMode::virtualInstrument)
        {
            const int n = session.getInstrumentControl().getInstrumentSpacingMs();
            return n > 0 ? "Automatic spacing follows the longest instrument output tail (" + juce::String (n) + " ms)."
                         : juce::String ("The interval between hits will be measured during instrument warm-up.");
        }
        return "Set the minimum time before another hit can be detected.";
    }
    return {};
}

juce::String HoverHelp::getCellPanelRuleText (juce::Point<float> p) const
{
    auto& e = editor;
    auto& cell = e.cellPanel();
    const auto& areas = cell.waveformAreas();
    const bool retake = e.recordRange().isRetakeModeActive();
    const auto& b = areas.buttons;

    // The two buttons and the tabs come first, so they keep their hints in every view and range.
    // Everything further down depends on the view, on retake mode or on the clamp range.
    if (inside (b[autoTrimButton], p))
        return "Auto Trim matrix samples from the lead slot in Live, Import or Instrument mode; retain raw audio and channel timing.";
    if (inside (b[undoButton], p))
        return "Undo the last Auto Trim, before other sample edits. Undo history is not saved.";
    if (inside (cell.tabAreas()[0], p))
        return retake ? "Show the target level to guide the replacement take." : "Inspect sample waveforms and adjust start, end and fade.";
    if (inside (cell.tabAreas()[1], p))
        return "Balance velocity layers and round-robin levels across the selected range.";
    // The tuner and its compact dynamics preview are drawn in retake mode while the DYNAMICS tab is not.
    const bool tunerShown = retake && ! cell.isDynamicsViewShown();
    if (tunerShown)
        if (const auto hint = e.dynamicsEditor().getPreviewHelpAt (p); hint.isNotEmpty())
            return hint;
    // Tested before the Dynamics panel and the tuner, so the corner with its margin of 4 wins
    // where it overlaps them. The compact preview above goes before it.
    if (inside (cell.expandCorner(), p, 4.0f))
        return e.state().cellPanelExpanded ? "Return to the compact waveform or Dynamics panel."
                                           : "Expand the waveform or Dynamics panel for detailed editing.";
    if (cell.isDynamicsViewShown())
        if (const auto hint = e.dynamicsEditor().getPanelHelpAt (p); hint.isNotEmpty())
            return hint;
    if (tunerShown)
        if (const auto hint = e.punchTuner().getRetakeHelpAt (p); hint.isNotEmpty())
            return hint;
    // From here on the rules describe the waveform view, so they apply when the DYNAMICS tab is
    // off and the clamp covers the full matrix. In any other state the search moves on to the slot
    // strip and the matrix.
    if (cell.isDynamicsViewShown() || ! e.recordRange().isFullRecordRange())
        return {};

    auto& session = e.getSession();
    // Slot numbers count from 0 inside and from 1 on screen: lead 0 is written as "SL1.".
    const int lead = session.getEffectiveLeadSlot();
    const bool leadSelected = e.state().selectedSlot == lead;
    const auto leadName = "SL" + juce::String (lead + 1) + ".";
    if (inside (areas.valueFields[0], p))
        return leadSelected ? juce::String ("Click to enter the global OFFSET in milliseconds. Negative values preserve pre-attack audio.")
                            : "OFFSET is edited from the lead slot " + leadName;
    if (inside (areas.valueFields[1], p))
        return "Click to enter this slot's END in milliseconds. Entering a value switches END to MANUAL.";
    if (inside (areas.valueFields[2], p))
        return "Click to enter this slot's Fade Out length in milliseconds.";
    if (inside (b[overlayButton], p))
    {
        int populated = 0;
        for (int slot = 0; slot < 10; ++slot)
            if (session.getSlotStatus (slot).hasSource)
                ++populated;
        return populated > 1 ? "Overlay the same velocity/RR sample from the other slots for phase comparison."
                             : "OVERLAY is unavailable because this cell contains only one populated slot.";
    }
    // Built once on the first call, so it can hold fixed texts only. A hint that depends on state,
    // such as the one for OVERLAY, needs its own test outside the table.
    static const std::pair<int, const char*> buttons[] = {
        { polarityButton, "Reverse this slot's polarity for monitoring, sample playback and export." },
        { startViewButton, "Show the applied OFFSET pre-roll and the first 10 ms after time zero." },
        { tailViewButton, "Show the complete Fade Out region with a short lead-in." },
        { fitButton, "Fit the complete sample and its tail into the waveform display." },
        { manualButton, "Switch between automatic END and a manual clamp at the current end. Moving the clamp stages an edit; returning to AUTO discards the manual end, not Fade edits." },
        { curveButton, "Cycle this slot's Fade Out curve: Linear, Smooth, or Exponential." },
        { applyCellButton, "Apply the pending OFFSET and this slot's END/Fade changes only to the selected cell." },
        { applyAllButton, "Apply only the changed parameters to every occupied matrix cell." },
        { cancelButton, "Discard all pending Waveform edits for this cell, across its slots. Applied audio and other cells are unchanged." },
    };
    for (const auto& [index, hint] : buttons)
        if (inside (b[(size_t) index], p))
            return hint;
    // The handles and their margins of 4 are tested before the waveform area, which would
    // otherwise answer for the parts that lie inside it. Where two handles overlap, the earlier
    // one wins: OFFSET, then END, then the fade.
    if (inside (areas.handles[0], p, 4.0f))
        return leadSelected ? juce::String ("Drag the lead-slot OFFSET. The same start boundary keeps every slot phase-aligned.")
                            : "OFFSET is controlled by the lead slot " + leadName;
    if (inside (areas.handles[1], p, 4.0f))
        return "Drag this slot's END clamp. Dragging switches END to MANUAL.";
    if (inside (areas.handles[2], p, 4.0f))
        return "Drag to set where the fade-out begins, before the sample end.";
    if (inside (areas.waveformArea, p))
        return "Zoom with pinch or vertical scroll. Drag or horizontal scroll to pan; double-click to fit the whole sample.";
    return {};
}

juce::String HoverHelp::getSlotStripRuleText (juce::Point<float> p) const
{
    auto& e = editor;
    auto& session = e.getSession();
    const auto& slots = e.getLayout().slots;
    const bool recorded = session.hasRecordedAudio();
    // Gains and lead markers need no slot number for their texts, so they are searched across all
    // slots first. They win over the tab areas tested below.
    for (const auto& gain : slots.gain)
        if (inside (gain, p, 2.0f))
            return recorded ? "Drag to change this slot's output level. Double-click to enter an exact dB value."
                            : "Output gain becomes available after recording samples.";
    for (const auto& lead : slots.leads)
        if (inside (lead, p, 3.0f))
            return "Set the lead slot used for hit detection and trimming.";
    // All areas of one slot are tested before the next slot's. Where the margins of neighbours
    // overlap, the lower slot number answers.
    for (int slot = 0; slot < 10; ++slot)
    {
        const auto i = (size_t) slot;
        const auto tab = slots.tabs[i];
        // A slot without a tab area is skipped as a whole, so its polarity, solo, mute, name and
        // meter areas cannot match either.
        if (tab.getWidth() <= 0 || tab.getHeight() <= 0)
            continue;
        const auto status = session.getSlotStatus (slot);
        if (inside (slots.polarity[i], p, 2.0f))
        {
            if (! (recorded && status.hasSource))
                return "Phase state becomes available after this slot records or imports audio.";
            return session.isSlotPolarityInverted (slot) ? "This slot is phase-inverted for preview and export. Use the INFO phase button to change it."
                                                         : "This slot uses normal phase. Use the INFO phase button to invert it.";
        }
        // The format mark has no area of its own in the layout, so its place is worked out from
        // the tab. For a tab at (10, 100) it covers x from 67 to 86 and y from 101 to 119. It must
        // follow any change in how the tab is drawn.
        if (inside (juce::Rectangle<int> (tab.getX() + 57, tab.getY() + 1, 19, 18), p))
            return "Shows assigned input format: bright linked rings mean stereo.";
        if (inside (slots.solo[i], p, 2.0f))
            return "Hear only this slot during playback and Live Monitor. Hold Cmd/Ctrl to solo several slots.";
        if (inside (slots.mute[i], p, 2.0f))
            return "Silence this slot during playback and Live Monitor. Recording stays active.";
        if (inside (slots.names[i], p, 3.0f))
            return "Double-click the slot name to rename exported files and folders.";
        if (inside (slots.panel[i], p))
            return "Input level meter for the selected slot, with peak hold.";
        // Tested last within the slot, because the tab would otherwise hide the hints of the
        // smaller areas inside it.
        if (inside (tab, p, 2.0f))
            return status.hasSource ? "Select this slot. Double-click to enable or disable it."
                                    : "Assign an audio input in Settings before this slot can record.";
    }
    return {};
}

juce::String HoverHelp::getMatrixRuleText (juce::Point<float> p) const
{
    auto& e = editor;
    auto& range = e.recordRange();
    // The button and the clamp handles are tested before the grid limits. They get their hints
    // outside the grid as well, and win over a cell beneath them.
    if (range.hitTestFullRangeButton (p))
        return "Reset Velocity and Round Robin clamps to the full matrix without changing samples.";
    switch (range.hitTestRecordRangeHandle (p))
    {
        case RecordRangePanel::velocityStartHandle:
        case RecordRangePanel::velocityEndHandle:
            return "Drag to set the first or last velocity column included in the working range.";
        case RecordRangePanel::roundRobinStartHandle:
        case RecordRangePanel::roundRobinEndHandle:
            return "Drag to set the first or last round-robin row included in the working range.";
        default:
            break;
    }
    const auto grid = e.getLayout().grid;
    if (! inside (grid, p))
        return {};
    auto& session = e.getSession();
    int column = 0, row = 0;
    // An empty session counts as one column and one row, so the geometry is not asked to divide
    // the grid by zero. column and row are used just when a cell was found.
    const bool onCell = MatrixGeometry::findCellAt (grid, juce::jmax (1, session.getColumnCount()), juce::jmax (1, session.getRowCount()), p,
                                                    column, row);
    if (onCell)
    {
        const auto r = session.getRecordRange();
        // The end values are exclusive: a velocity range from 2 to 5 takes in columns 2, 3 and 4.
        // Both the column and the row must lie inside for the cell to count as part of the range.
        const bool inRange = column >= r.velocityStart && column < r.velocityEnd && row >= r.roundRobinStart && row < r.roundRobinEnd;
        return inRange ? "Preview this sample cell. Columns are velocity; rows are round-robin."
                       : "This cell is outside the clamp and is preserved but excluded from range playback and editing.";
    }
    // Reached for points within the grid that hit no cell.
    return "Sample matrix: velocity layers across columns, round-robin takes across rows.";
}
} // namespace vorel::ui
