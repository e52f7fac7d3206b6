// The import review as a whole: construction, layout, the controls and their rules, painting outside the
// waveform and the preview, keys, the animation timer and the hand-back to the editor.
#include "editor/matrix/ImportAnalysisComponent.h"

#include "analysis/ImportRefit.h"
#include "editor/EditorServices.h"
#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
// Lets the user correct how detected hits fill the velocity and round robin cells before the
// matrix is created. The shared state is `analysis`: button, knob and key handlers change it,
// updateControls then derives captions and enablement from it, and painting reads texts and
// colours from it. Handlers that refit the hits also empty assignmentHistory and resync the tile
// positions before they call updateControls. computeLayout turns a size into rectangles, which
// resized gives to the child controls and paint draws around. Tile and hover motion runs on a
// timer that stops itself once everything has settled.
constexpr juce::uint32 ember = colours::ember;

int scaled (float design, float s) { return juce::roundToInt (design * s); }

// Keeps the text on one line, squeezing it horizontally down to minimumScale before it gets
// shortened. Small windows can give computeLayout rectangles without width or height, and those
// draw nothing.
void fitText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification, float minimumScale)
{
    if (area.getWidth() > 0 && area.getHeight() > 0)
        g.drawFittedText (text, area, justification, 1, minimumScale);
}

// Indices count from 0 and labels from 1, padded to two digits: column 0, row 2 gives "V01/RR03",
// and column 11 gives "V12".
juce::String cellName (int column, int row)
{
    return "V" + juce::String (column + 1).paddedLeft ('0', 2) + "/RR" + juce::String (row + 1).paddedLeft ('0', 2);
}
} // namespace

//==============================================================================
ImportAnalysisComponent::ImportAnalysisComponent (VorelAudioProcessorEditor& owner, Analysis reviewed)
    : editor (owner), analysis (std::move (reviewed))
{
    // Without keyboard focus keyPressed would receive none of the review's shortcuts.
    setWantsKeyboardFocus (true);
    // The first flag makes the component take clicks itself, so they do not fall through to the
    // editor underneath; the second still lets the child controls have theirs.
    setInterceptsMouseClicks (true, true);

    // 1. An analysis without normalisation starts with the amount at 0.
    if (! analysis.normalizeVelocityLayers)
        analysis.normalizationAmount = 0.0f;

    // 2 - 4. Buttons in the header look, icons for the view buttons.
    for (auto* b : allButtons())
    {
        // The shared style goes on first and the ember colours after it, so that the style cannot
        // overwrite them. The audition button's own colours are set after this loop for the same
        // reason.
        editor.applyHeaderButtonStyle (*b);
        b->getProperties().set ("borderUsesButtonColour", true);
        for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId, juce::TextButton::textColourOffId,
                         juce::TextButton::textColourOnId })
            b->setColour (id, juce::Colour (ember));
        addAndMakeVisible (*b);
    }
    const std::pair<juce::TextButton*, const char*> icons[] = {
        { &zoomOutButton, "zoomOut" }, { &zoomInButton, "zoomIn" }, { &fitButton, "fit" }, { &auditionButton, "audition" }
    };
    for (const auto& [button, icon] : icons)
    {
        // The caption is emptied because the icon name travels as a component property instead,
        // where drawing code can look it up.
        button->setButtonText ({});
        button->getProperties().set ("importAnalysisIcon", icon);
    }
    // The button flips its state before onClick runs, so the handler below reads the new state
    // from getToggleState.
    auditionButton.setClickingTogglesState (true);
    auditionButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb55728));
    auditionButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0x9ea83902));
    auditionButton.setColour (juce::TextButton::textColourOnId, juce::Colour (colours::cream));

    // 5. Knobs.
    for (auto* knob : { &amountKnob, &targetKnob })
    {
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        // knobLook is a member that both knobs point to, which is why the destructor detaches them
        // again.
        knob->setLookAndFeel (&knobLook);
        knob->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (ember));
        knob->setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (ember).withAlpha (0.28f));
        knob->setNumDecimalPlacesToDisplay (1);
        addAndMakeVisible (*knob);
    }
    // drawRotarySlider compares this ID to choose the unit after the value. If the two strings
    // drift apart, the amount knob shows "dB" instead of "%".
    amountKnob.setComponentID ("importNormalizeAmount");
    targetKnob.setComponentID ("importNormalizeTarget");
    // Ranges come before values because a slider clamps to its current range, which starts as 0 to
    // 10: an amount of 80 set first would be cut to 10, and a target of -3 dB would become 0.
    amountKnob.setRange (0.0, 100.0);
    targetKnob.setRange (-12.0, 0.0);
    // The analysis stores the amount as 0 to 1 and the knob shows percent, so 0.45 appears as 45.
    amountKnob.setValue (analysis.normalizationAmount * 100.0, juce::dontSendNotification);
    targetKnob.setValue (analysis.normalizationTargetDb, juce::dontSendNotification);

    // 6. Help texts.
    const std::pair<juce::Component*, const char*> help[] = {
        { &excludeButton, "Exclude selected hits from the import, or restore previously excluded hits. Source files stay unchanged." },
        { &autoButton, "Choose velocity layers and round robins automatically from the available hits." },
        { &velocityLessButton, "Use fewer velocity layers in the imported matrix." },
        { &velocityMoreButton, "Use more velocity layers if enough hits are available." },
        { &roundRobinLessButton, "Use fewer alternate takes per velocity layer." },
        { &roundRobinMoreButton, "Use more alternate takes per layer if enough hits are available." },
        { &zoomOutButton, "Zoom out to see more of the recording." },
        { &zoomInButton, "Zoom in to inspect hit starts and tails." },
        { &fitButton, "Show the full recording in the waveform view." },
        { &auditionButton, "Turn audition on or off to hear selected hits." },
        { &amountKnob, "Blend in velocity-level normalization. At 0%, keep the original levels." },
        { &targetKnob, "Set the target level for velocity normalization." },
        { &cancelButton, "Cancel this import and keep the current matrix." },
        { &confirmButton, "Create the matrix from the reviewed hits. Resolve cell conflicts first." },
    };
    // getHoverHelpText reads this property back by the same key. A control without it falls
    // through to the help for the area it lies on.
    for (const auto& [control, text] : help)
        control->getProperties().set ("helpText", text);

    // Actions.
    excludeButton.onClick = [this] { toggleExcludeSelectedHits(); };
    autoButton.onClick = [this] { refit(); };
    velocityLessButton.onClick = [this] { changeLayout (-1, 0); };
    velocityMoreButton.onClick = [this] { changeLayout (+1, 0); };
    roundRobinLessButton.onClick = [this] { changeLayout (0, -1); };
    roundRobinMoreButton.onClick = [this] { changeLayout (0, +1); };
    // The lambda reads the view when a button is clicked, not now, so zooming stays centred on
    // what is visible at that moment. The handlers hold copies of it, so it may go out of scope
    // here.
    auto zoomAtCentre = [this] (double factor) { zoomWaveformView (factor, 0.5 * (viewStart + viewEnd)); };
    zoomOutButton.onClick = [zoomAtCentre] { zoomAtCentre (2.0); };
    zoomInButton.onClick = [zoomAtCentre] { zoomAtCentre (0.5); };
    fitButton.onClick = [this] { fitWholeRecording(); };
    auditionButton.onClick = [this] { setAuditionEnabled (auditionButton.getToggleState()); };
    // updateControls writes values back to the knobs without notification; otherwise this callback
    // and updateControls would call each other.
    amountKnob.onValueChange = [this] { setNormalizationAmountPercent (amountKnob.getValue()); };
    targetKnob.onValueChange = [this] { setNormalizationTargetDb (targetKnob.getValue()); };
    cancelButton.onClick = [this] { editor.closeImportAnalysis(); };
    confirmButton.onClick = [this] { editor.importApprovedHits(); };

    // 7 - 9. The whole recording, the first hit focused.
    viewStart = 0.0;
    // The full duration is the view's upper end, which updateControls compares against to decide
    // whether zooming out and fitting still make sense.
    viewEnd = getDuration();
    if (! analysis.hits.empty())
    {
        // Focus and selection are set together: the focused hit feeds the detail lines and
        // audition, while the selection feeds exclude and restore. With no hits the selection
        // stays empty.
        focusedHit = 0;
        selectedHits = { 0 };
    }
    // Tile positions have to match the hit list before the first paint, so they are built here and
    // not left to the timer.
    syncCellAnimation (true);
    updateControls();
}

ImportAnalysisComponent::~ImportAnalysisComponent()
{
    // The timer stops first so that no callback arrives during teardown, and previews stop so that
    // an audition does not go on sounding after the review has closed.
    stopTimer();
    editor.getSession().stopAllPreviews();
    for (auto* b : allButtons())
        b->setLookAndFeel (nullptr);
    // A LookAndFeel must not be destroyed while a component still uses it. Detaching here makes
    // the order in which the members are destroyed irrelevant.
    amountKnob.setLookAndFeel (nullptr);
    targetKnob.setLookAndFeel (nullptr);
}

// The constructor styles and adds the buttons in this list, resized gives them the scale, and the
// destructor detaches them. A new button has to be listed here or it misses all three steps; the
// knobs are handled separately.
std::vector<juce::Button*> ImportAnalysisComponent::allButtons()
{
    return { &excludeButton, &autoButton, &velocityLessButton, &velocityMoreButton, &roundRobinLessButton, &roundRobinMoreButton,
             &zoomOutButton, &zoomInButton, &fitButton, &auditionButton, &cancelButton, &confirmButton };
}

//==============================================================================
// Selection helpers

bool ImportAnalysisComponent::isSelected (int index) const
{
    return std::find (selectedHits.begin(), selectedHits.end(), index) != selectedHits.end();
}

// Selection order is meaningful, since toggleInSelection takes the last entry as the next focus.
// Skipping duplicates keeps each index present once.
void ImportAnalysisComponent::appendToSelection (int index)
{
    if (! isSelected (index))
        selectedHits.push_back (index);
}

void ImportAnalysisComponent::removeFromSelection (int index)
{
    selectedHits.erase (std::remove (selectedHits.begin(), selectedHits.end(), index), selectedHits.end());
}

// Adding a hit makes it both the focus and the anchor. Removing one moves the focus to the most
// recently added survivor and leaves the anchor alone: from { 2, 5, 7 }, toggling 5 leaves { 2, 7
// } with 7 focused. An emptied selection sets the focus to -1, which means no hit.
void ImportAnalysisComponent::toggleInSelection (int index)
{
    if (! isSelected (index))
    {
        selectedHits.push_back (index);
        focusedHit = selectionAnchor = index;
    }
    else
    {
        removeFromSelection (index);
        focusedHit = selectedHits.empty() ? -1 : selectedHits.back();
    }
}

int ImportAnalysisComponent::countIncluded() const
{
    return (int) std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const ImportHit& h) { return h.included; });
}

// An invalid index gives { -1, -1 }, which matches no cell, so callers need not check the index
// first.
ImportAnalysisComponent::Cell ImportAnalysisComponent::cellOf (int hit) const
{
    if (! isValidHit (hit))
        return { -1, -1 };
    const auto& h = analysis.hits[(size_t) hit];
    return { h.velocityColumn, h.roundRobinRow };
}

// Null means there is no overview to show, and mouseDown then does not treat presses on the
// waveform as waveform gestures. The pointer refers into the vector and is good only until
// stemOverviews changes.
const StemOverview* ImportAnalysisComponent::leadOverview() const
{
    return analysis.stemOverviews.empty() ? nullptr : &analysis.stemOverviews.front();
}

//==============================================================================
// Controls

void ImportAnalysisComponent::toggleExcludeSelectedHits()
{
    if (selectedHits.empty())
        return;
    clearNotice();
    // Restoring needs every selected hit to be excluded already. A mixed selection is excluded as
    // a whole first, and the next call restores it; updateControls follows the same rule for the
    // button caption.
    const bool restore = std::all_of (selectedHits.begin(), selectedHits.end(),
                                      [this] (int i) { return isValidHit (i) && analysis.hits[(size_t) i].excludedByUser; });
    for (int i : selectedHits)
    {
        if (! isValidHit (i))
            continue;
        auto& h = analysis.hits[(size_t) i];
        if (restore)
        {
            // Only the exclusion is lifted. Whether the hit gets a cell again is left to the refit
            // below, so `included` is not set here.
            h.excludedByUser = false;
            h.manualAssignment = false;
        }
        else
        {
            // An excluded hit must give up its other roles too: left included it would still count
            // toward the cells, and left as an automatic extra it would still show in the
            // summary's EXTRA count.
            h.included = false;
            h.excludedByUser = true;
            h.automaticExtra = false;
            h.manualAssignment = false;
        }
    }
    ::refitImportAnalysis (analysis);
    // The refit may have moved any hit, so assignment steps recorded against the former
    // arrangement are dropped.
    assignmentHistory.clear();
    // Tile targets follow the new assignment first, then the control states, and the repaint comes
    // last so that it sees both.
    syncCellAnimation (true);
    updateControls();
    repaint();
}

void ImportAnalysisComponent::refit()
{
    clearNotice();
    ::refitImportAnalysis (analysis);
    assignmentHistory.clear();
    syncCellAnimation (true);
    updateControls();
    repaint();
}

// Takes steps of -1, 0 or +1 per axis from the four buttons. As in refit, the earlier assignment
// history does not survive.
void ImportAnalysisComponent::changeLayout (int deltaLayers, int deltaRoundRobins)
{
    clearNotice();
    // Both axes stay within 1 to 12, so a step past either end leaves that axis unchanged. The
    // upper limit also bounds cellHoverGlow, whose loops cover 12 x 12 = 144 cells; raising one
    // means raising the other.
    const int layers = juce::jlimit (1, 12, analysis.velocityColumns + deltaLayers);
    const int roundRobins = juce::jlimit (1, 12, analysis.roundRobinRows + deltaRoundRobins);
    ::fitImportStructure (analysis, layers, roundRobins);
    assignmentHistory.clear();
    syncCellAnimation (true);
    updateControls();
    repaint();
}

void ImportAnalysisComponent::fitWholeRecording()
{
    viewStart = 0.0;
    viewEnd = getDuration();
    updateControls();
    repaint();
}

void ImportAnalysisComponent::setAuditionEnabled (bool enabled)
{
    auditionEnabled = enabled;
    // Turning audition off also silences a preview that is already playing, not just later ones.
    if (! enabled)
        editor.getSession().stopAllPreviews();
    updateControls();
    repaint();
}

void ImportAnalysisComponent::setNormalizationAmountPercent (double value)
{
    analysis.normalizationAmount = juce::jlimit (0.0f, 1.0f, (float) (value / 100.0));
    // The flag is derived from the amount, so the two cannot disagree after a knob move. The small
    // threshold treats a value that is practically zero as off; 0.005 % becomes 0.00005 and counts
    // as off.
    analysis.normalizeVelocityLayers = analysis.normalizationAmount > 0.0001f;
    // The gains depend on the amount and must be recomputed before the repaint, because the
    // NORMALIZED line prints them.
    analysis.updateNormalizationGains();
    updateControls();
    repaint();
}

void ImportAnalysisComponent::setNormalizationTargetDb (double value)
{
    analysis.normalizationTargetDb = juce::jlimit (-12.0f, 0.0f, (float) value);
    analysis.updateNormalizationGains();
    updateControls();
    repaint();
}

bool ImportAnalysisComponent::isConfirmEnabled() const
{
    // The count has to match exactly: a 4 x 3 layout needs 12 included hits, and 11 or 13 both
    // block the import. The count alone is not enough, since 12 hits with two in one cell leave
    // another cell empty, hence the conflict check.
    return countIncluded() == analysis.velocityColumns * analysis.roundRobinRows && ! hasCellConflict();
}

// The notice takes the place of the warning in the header until clearNotice empties it. Only the
// summary strip is repainted because both texts are drawn there.
void ImportAnalysisComponent::showNotice (const juce::String& text)
{
    notice = text;
    repaint (layout.headerSummary);
}

// Handlers that change the assignment call this first, so that a message about the former state
// does not hide the current warning.
void ImportAnalysisComponent::clearNotice()
{
    if (notice.isNotEmpty())
    {
        notice.clear();
        repaint (layout.headerSummary);
    }
}

// Brings all controls in line with `analysis`, the selection and the view. It has to run after any
// change to these; value and toggle updates are silent, so calling it repeatedly triggers no
// handlers.
void ImportAnalysisComponent::updateControls()
{
    // 1. Indices that a refit left behind go.
    selectedHits.erase (std::remove_if (selectedHits.begin(), selectedHits.end(), [this] (int i) { return ! isValidHit (i); }),
                        selectedHits.end());

    // 2 - 3
    const int available = (int) std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const ImportHit& h) { return ! h.excludedByUser; });
    // The stale indices are gone by now, so indexing needs no check. The test for an empty
    // selection is required because all_of is true for an empty range and would show RESTORE with
    // nothing selected.
    const bool allExcluded = ! selectedHits.empty()
                             && std::all_of (selectedHits.begin(), selectedHits.end(),
                                             [this] (int i) { return analysis.hits[(size_t) i].excludedByUser; });
    excludeButton.setEnabled (! selectedHits.empty());
    const juce::String caption = allExcluded ? "RESTORE\nSELECTED" : "EXCLUDE\nSELECTED";
    // Compared first because setting a new caption causes a repaint, and this method runs on every
    // knob movement.
    if (excludeButton.getButtonText() != caption)
        excludeButton.setButtonText (caption);

    // 4 - 5
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    velocityLessButton.setEnabled (layers > 1);
    // One more layer needs a hit for each of its cells: going from 4 to 5 layers with 3 round
    // robins takes 15 hits that are not excluded. The check against 11 keeps the button in step
    // with the limit of 12 in changeLayout.
    velocityMoreButton.setEnabled (layers <= 11 && available >= (layers + 1) * roundRobins);
    roundRobinLessButton.setEnabled (roundRobins > 1);
    roundRobinMoreButton.setEnabled (roundRobins <= 11 && available >= (roundRobins + 1) * layers);

    // 6 - 7
    const double span = juce::jmax (viewEnd - viewStart, 0.001);
    // The small tolerances here and below absorb rounding, so a view that has reached its limit
    // does not leave a button enabled that would change nothing.
    zoomInButton.setEnabled (span > getMinimumVisibleSpan() + 0.0001);
    const bool wholeShown = viewStart <= 0.0001 && viewEnd >= getDuration() - 0.0001;
    zoomOutButton.setEnabled (! wholeShown);
    fitButton.setEnabled (! wholeShown);

    // 8
    auditionButton.setEnabled (isValidHit (focusedHit) && juce::isPositiveAndBelow (analysis.leadFileIndex, analysis.sourceFiles.size()));
    // Silent, so showing the state does not run the click handler.
    auditionButton.setToggleState (auditionEnabled, juce::dontSendNotification);

    // 9
    amountKnob.setValue (analysis.normalizationAmount * 100.0, juce::dontSendNotification);
    // With no normalization the target has no effect, so its knob is disabled, using the same
    // threshold that sets normalizeVelocityLayers.
    targetKnob.setEnabled (analysis.normalizationAmount > 0.0001f);
    targetKnob.setValue (analysis.normalizationTargetDb, juce::dontSendNotification);

    // 10
    confirmButton.setEnabled (isConfirmEnabled());
}

//==============================================================================
// Texts

juce::String ImportAnalysisComponent::getSummaryText() const
{
    const int layers = analysis.velocityColumns, roundRobins = analysis.roundRobinRows;
    const int extras = (int) std::count_if (analysis.hits.begin(), analysis.hits.end(), [] (const ImportHit& h) { return h.automaticExtra; });
    const float c = analysis.layoutConfidence;
    // The bounds belong to the higher grade: 0.7 reads HIGH, 0.69 MEDIUM, 0.45 still MEDIUM and
    // anything lower LOW.
    const juce::String confidence = c >= 0.7f ? "HIGH" : (c >= 0.45f ? "MEDIUM" : "LOW");
    return juce::String ((int) analysis.hits.size()) + " DETECTED   |   V" + juce::String (layers) + " x RR" + juce::String (roundRobins)
           + " = " + juce::String (layers * roundRobins) + " CELLS   |   EXTRA " + juce::String (extras) + "   |   " + confidence
           + " CONFIDENCE";
}

juce::String ImportAnalysisComponent::getWarningText() const
{
    const int cells = analysis.velocityColumns * analysis.roundRobinRows, included = countIncluded();
    // A conflict is tested first because it can exist while the count is right, and the count test
    // would then return no warning. The result is empty exactly when isConfirmEnabled is true.
    if (hasCellConflict())
        return "CELL CONFLICT - ADJUST OR EXCLUDE A HIT";
    if (included == cells)
        return {};
    // For 12 cells, 10 included hits give "INCOMPLETE MATRIX: 2" and 13 give "ASSIGNMENT ERROR:
    // 1".
    return (included < cells ? "INCOMPLETE MATRIX: " : "ASSIGNMENT ERROR: ") + juce::String (std::abs (included - cells));
}

// Returns no lines without a valid focused hit, two for a plain hit, and three when the hit is
// included and normalization is on. paintDetails relies on these counts when it indexes the lines.
juce::StringArray ImportAnalysisComponent::getDetailLines() const
{
    if (! isValidHit (focusedHit))
        return {};
    const auto& h = analysis.hits[(size_t) focusedHit];
    juce::String prefix;
    // With several hits selected, the count replaces the status word, but time, cell and levels
    // still describe the focused hit alone.
    if (selectedHits.size() >= 2)
        prefix = juce::String ((int) selectedHits.size()) + " SELECTED";
    else
        prefix = h.included ? "SELECTED  " : (h.excludedByUser ? "EXCLUDED  " : "EXTRA  ");
    const auto cell = h.included ? cellName (h.velocityColumn, h.roundRobinRow) : juce::String ("UNASSIGNED");
    juce::StringArray lines;
    lines.add (prefix + "   " + juce::String (h.timeSeconds, 3) + "s   " + cell);
    lines.add ("SOURCE   PEAK " + juce::String (h.peakDb, 1) + " dB   DYN " + juce::String (h.dynamicsDb, 1) + " dB   IMPACT "
               + juce::String (juce::roundToInt (h.impactScore)));
    if (analysis.normalizeVelocityLayers && h.included)
    {
        // Gains are stored per velocity column, so all round robins of a layer share one. A column
        // outside the list counts as 0 dB.
        const float gain = juce::isPositiveAndBelow (h.velocityColumn, (int) analysis.velocityNormalizationGainDb.size())
                               ? analysis.velocityNormalizationGainDb[(size_t) h.velocityColumn] : 0.0f;
        // The gain is added in decibels to peak and dynamics alike: a peak of -9.0 with a gain of
        // 2.5 prints -6.5, followed by "+2.5dB". Negative gains bring their own sign.
        lines.add ("NORMALIZED PEAK " + juce::String (h.peakDb + gain, 1) + "dB   DYN " + juce::String (h.dynamicsDb + gain, 1)
                   + "dB   V GAIN " + (gain >= 0.0f ? "+" : "") + juce::String (gain, 1) + "dB   AMOUNT "
                   + juce::String (juce::roundToInt (analysis.normalizationAmount * 100.0f)) + "%");
    }
    return lines;
}

juce::String ImportAnalysisComponent::getHoverHelpText (juce::Point<float> position) const
{
    // Children are tried before the areas because the icon buttons lie on top of the waveform and
    // would otherwise show its help. Disabled controls still explain themselves; hidden ones are
    // skipped.
    for (auto* child : getChildren())
        if (child->isVisible() && child->getBounds().toFloat().contains (position))
            if (const auto text = child->getProperties()["helpText"].toString(); text.isNotEmpty())
                return text;
    if (layout.waveformArea.toFloat().contains (position))
        return "Select hits or drag across them. Shift selects a range; Cmd/Ctrl adds hits. The waveform does not reorder samples.";
    if (layout.matrixArea.toFloat().contains (position))
        return "Select or box-select cells, then drag the selection to exchange sample assignments. Shift selects a block; Cmd/Ctrl adds cells.";
    return "Review detected hits before import. Excluded hits stay in the source files.";
}

//==============================================================================
// Layout

ImportAnalysisComponent::Layout ImportAnalysisComponent::computeLayout (int width, int height)
{
    // Depends on nothing but width and height, so equal sizes give equal rectangles. As the window
    // shrinks, space is handed out in order: header, footer, waveform, then the lower area, and
    // each takes no more than is left. At scale 1, a 1000 x 700 window is the example traced
    // below.
    Layout L;
    const float s = L.s = scaleFor (width);
    auto r = [s] (float design) { return scaled (design, s); };

    // 1. Margins and the content.
    const int m = r (10), p = r (12);
    // The outer margin and the inner padding are taken off one after the other, each result held
    // at 0 or more. The example gives a content of 956 x 656 at (22, 22).
    L.content = { m + p, m + p, juce::jmax (0, juce::jmax (0, width - 2 * m) - 2 * p), juce::jmax (0, juce::jmax (0, height - 2 * m) - 2 * p) };
    const auto& c = L.content;

    // 2. Header, footer, body.
    const int hh = juce::jmin (c.getHeight(), r (38));
    const int fh = juce::jmin (c.getHeight() - hh, r (24));
    const int bh = c.getHeight() - hh - fh;
    // What remains of the body after a strip kept free above the footer: 656 - 38 - 24 = 594, less
    // 12 gives 582.
    const int l = bh - juce::jmin (bh, r (12));
    const int titleHeight = juce::jmin (hh, r (16));
    L.headerTitle = { c.getX(), c.getY(), c.getWidth(), titleHeight };
    L.headerSummary = { c.getX(), c.getY() + titleHeight, c.getWidth(), hh - titleHeight };

    // 3. The waveform.
    const int third = juce::roundToInt (0.34 * l);
    // The waveform gets 34 % of that height, held between 150 and 270 design units. 582 gives 198,
    // whereas 400 would give 136 and is raised to 150; the next line then caps it at the height
    // available.
    const int tall = third < r (150) ? r (150) : juce::jmin (r (270), third);
    const int v = juce::jmin (l, tall);
    L.waveformArea = { c.getX(), c.getY() + hh, c.getWidth(), v };

    // 4. The lower area: preview on the left, controls on the right.
    const int g = juce::jmin (l - v, r (14));
    const juce::Rectangle<int> lower (c.getX(), L.waveformArea.getBottom() + g, c.getWidth(), l - v - g);
    // Both halves are equal apart from rounding: (956 - 14) / 2 = 471 for the preview, a gap of
    // 14, and 471 for the controls.
    const int previewWidth = juce::jmin (c.getWidth(), (c.getWidth() - r (14)) / 2);
    L.matrixArea = lower.withWidth (juce::jmax (0, previewWidth));
    const int rest = lower.getWidth() - L.matrixArea.getWidth();
    const int gap = juce::jmin (rest, r (14));
    L.controlsArea = { L.matrixArea.getRight() + gap, lower.getY(), juce::jmax (0, rest - gap), lower.getHeight() };

    // 5. The icon row at the bottom of the waveform area.
    {
        const int b = r (19), spacing = r (5);
        const auto row = L.waveformArea.reduced (r (8), 0);
        const int rowWidth = 4 * b + 3 * spacing;
        const int x0 = row.getX() + (row.getWidth() - rowWidth) / 2;
        // The icons lie over the lower edge of the waveform, 3 units above its bottom. An area too
        // low for an icon with that margin on both sides, under 25 units at scale 1, centres them
        // vertically instead.
        int y0 = L.waveformArea.getBottom() - r (3) - b;
        if (L.waveformArea.getHeight() < b + 2 * r (3))
            y0 = L.waveformArea.getY() + (L.waveformArea.getHeight() - b) / 2;
        for (int i = 0; i < 4; ++i)
            L.iconButtons[(size_t) i] = { x0 + i * (b + spacing), y0, b, b };
    }

    // 6. The controls panel.
    const auto& ca = L.controlsArea;
    const int i = r (8);
    const juce::Rectangle<int> inner (ca.getX() + i, ca.getY(), juce::jmax (0, ca.getWidth() - 2 * i), ca.getHeight());
    // Height of the title strip. The buttons, the knobs and the details share what is left below
    // it.
    const int t = juce::jmin (ca.getHeight() - 2 * i, r (21));
    const int k = r (6), K = r (54), captionHeight = r (13), info = r (60);
    const int J = ca.getHeight() - 2 * i - t;
    const int P = (inner.getWidth() - r (12)) / 2;
    const int q = juce::jmax (1, (P - k) / 2);
    // Rows take the smaller of two heights: a third of the space after reserving the details, or
    // half the button width so buttons keep their shape. In the example that is min (84, 53) = 53,
    // and at least 1 remains in tiny windows.
    const int rowHeight = juce::jmax (1, juce::jmin ((J - 2 * k - i - info) / 3, q / 2));
    // The block is as tall as the taller column, so buttons and knobs can both be centred in it:
    // max (3 * 53 + 12, 8 + 2 * 67) = 171, cut to the space that exists.
    const int Y = juce::jmin (J, juce::jmax (3 * rowHeight + 2 * k, i + 2 * (K + captionHeight)));
    const int blockTop = ca.getY() + i + t;

    // 7. Six buttons in three rows of two.
    {
        const int x0 = inner.getX() + (P - (2 * q + k)) / 2;
        const int y0 = blockTop + (Y - (3 * rowHeight + 2 * k)) / 2;
        // The remainder picks the column and the quotient the row: n = 3 lands on the right in the
        // middle row. resized lists its buttons in this order, which puts each less and more pair
        // side by side.
        for (int n = 0; n < 6; ++n)
            L.reviewButtons[(size_t) n] = { x0 + (n % 2) * (q + k), y0 + (n / 2) * (rowHeight + k), q, rowHeight };
    }

    // 8. The two knobs in the right column.
    {
        const int columnX = inner.getX() + P + r (12);
        const int x0 = columnX + (P - K) / 2;
        // Each knob is counted together with its caption strip, so the pair is 142 high here and
        // starts (171 - 142) / 2 = 14 below the top of the block.
        const int pair = 2 * (K + captionHeight) + i;
        const int y0 = blockTop + (Y - pair) / 2;
        L.amountKnob = { x0, y0, K, K };
        L.targetKnob = { x0, y0 + K + captionHeight + i, K, K };
    }

    // 9. The focused hit's details under the block.
    {
        // The details get only what the block leaves over, down to no height at all, so they never
        // push the buttons or knobs.
        const int below = juce::jmin (J - Y, i);
        L.infoArea = { inner.getX(), blockTop + Y + below, inner.getWidth(), juce::jmax (0, juce::jmin (J - Y - below, info)) };
    }

    // 10. CANCEL and CONFIRM IMPORT, right-aligned in the footer.
    {
        const int w = r (132), spacing = r (5);
        const int y = c.getBottom() - fh;
        // Placed from the right edge first, because the cancel button is positioned relative to
        // it.
        L.confirmButton = { c.getRight() - w, y, w, fh };
        L.cancelButton = { L.confirmButton.getX() - spacing - w, y, w, fh };
    }
    return L;
}

void ImportAnalysisComponent::resized()
{
    layout = computeLayout (getWidth(), getHeight());
    // The order must match the rectangles from computeLayout, left to right.
    juce::Button* icons[] = { &zoomOutButton, &zoomInButton, &fitButton, &auditionButton };
    for (size_t n = 0; n < 4; ++n)
        icons[n]->setBounds (layout.iconButtons[n]);
    juce::Button* review[] = { &excludeButton, &autoButton, &velocityLessButton, &velocityMoreButton, &roundRobinLessButton, &roundRobinMoreButton };
    for (size_t n = 0; n < 6; ++n)
        review[n]->setBounds (layout.reviewButtons[n]);
    amountKnob.setBounds (layout.amountKnob);
    targetKnob.setBounds (layout.targetKnob);
    cancelButton.setBounds (layout.cancelButton);
    confirmButton.setBounds (layout.confirmButton);
    // The scale is handed on as a property so that code drawing a button can size its details to
    // match.
    for (auto* b : allButtons())
        b->getProperties().set ("uiScale", (double) layout.s);
}

//==============================================================================
// Painting

void ImportAnalysisComponent::paint (juce::Graphics& g)
{
    // The same function and size as in resized, so frames and captions line up with the bounds the
    // controls already have.
    layout = computeLayout (getWidth(), getHeight());
    const float s = layout.s;
    const auto r = [s] (float design) { return scaled (design, s); };

    // 1. Backdrop and panel.
    g.fillAll (juce::Colour (0xc7000000));
    // Uses the same 10 unit margin that computeLayout subtracts; changing one alone would shift
    // the panel against its content.
    const auto panel = getLocalBounds().reduced (r (10)).toFloat();
    g.setColour (juce::Colour (0xf5000000));
    g.fillRoundedRectangle (panel, 5.0f);
    g.setColour (juce::Colour (0x0ef2e8d1));
    g.fillRoundedRectangle (panel.reduced (s), 4.0f);
    g.setColour (juce::Colour (0xe6a83902));
    g.drawRoundedRectangle (panel, 5.0f, juce::jmax (1.0f, s));

    // 2 - 4. Title, summary and warning.
    g.setFont (juce::Font (12.0f * s, juce::Font::bold));
    g.setColour (juce::Colour (0xfaa83902));
    fitText (g, "IMPORT ANALYSIS", layout.headerTitle, juce::Justification::centredLeft, 0.75f);
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.setColour (juce::Colour (0xe0f6f1e2));
    fitText (g, getSummaryText(), layout.headerSummary, juce::Justification::centredLeft, 0.72f);
    // A notice wins over the standing warning. Either one is right-aligned in the strip that holds
    // the left-aligned summary, and both may be squeezed to fit.
    const auto warning = notice.isNotEmpty() ? notice : getWarningText();
    if (warning.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffd86a3a).withAlpha (0.94f));
        fitText (g, warning, layout.headerSummary, juce::Justification::centredRight, 0.68f);
    }

    // 6. The review controls panel.
    const auto controls = layout.controlsArea.toFloat();
    g.setColour (juce::Colour (0x57000000));
    g.fillRoundedRectangle (controls, 4.0f);
    g.setColour (juce::Colour (0x57a83902));
    g.drawRoundedRectangle (controls, 4.0f, juce::jmax (0.6f, 0.7f * s));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.setColour (juce::Colour (0xf0a83902));
    fitText (g, "REVIEW CONTROLS",
             { layout.controlsArea.getX() + r (8), layout.controlsArea.getY(), layout.controlsArea.getWidth() - 2 * r (8),
               juce::jmin (layout.controlsArea.getHeight(), r (17)) },
             juce::Justification::centredLeft, 0.92f);

    // 7. The waveform view.
    if (g.clipRegionIntersects (layout.waveformArea))
        paintWaveformView (g, layout.waveformArea, s);

    // 8. Knob captions.
    g.setFont (juce::Font (8.0f * s, juce::Font::bold));
    g.setColour (juce::Colour (0xf5a83902));
    // The caption sits 1 unit under the knob and is 11 high, within the 13 units that
    // computeLayout reserves between the two knobs.
    for (const auto& [knob, caption] : { std::pair<juce::Rectangle<int>, const char*> { layout.amountKnob, "NORMALIZE" },
                                         std::pair<juce::Rectangle<int>, const char*> { layout.targetKnob, "TARGET" } })
        fitText (g, caption, { knob.getX(), knob.getBottom() + r (1), knob.getWidth(), r (11) }, juce::Justification::centred, 0.62f);

    // 9 - 10
    paintMatrixPreview (g, layout.matrixArea, s);
    paintDetails (g);
}

void ImportAnalysisComponent::paintDetails (juce::Graphics& g)
{
    const auto lines = getDetailLines();
    // Lines exist only when focusedHit is valid, so this return also guards the hit lookup below.
    if (lines.isEmpty())
        return;
    const float s = layout.s;
    const auto& h = analysis.hits[(size_t) focusedHit];
    const int lineHeight = scaled (17, s);
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    auto row = [&] (int n) { return juce::Rectangle<int> (layout.infoArea.getX(), layout.infoArea.getY() + n * lineHeight, layout.infoArea.getWidth(), lineHeight); };
    // An included hit takes the colour of its velocity layer, tying the text to its cell. Others
    // have no cell to refer to and stay grey.
    const auto first = h.included ? getLayerColour (h.velocityColumn, analysis.velocityColumns) : juce::Colour (0xff808080);
    g.setColour (first.withAlpha (0.94f));
    fitText (g, lines[0], row (0), juce::Justification::centredLeft, 0.92f);
    g.setColour (juce::Colour (colours::cream).withAlpha (0.86f));
    fitText (g, lines[1], row (1), juce::Justification::centredLeft, 0.88f);
    if (lines.size() > 2)
    {
        g.setColour (juce::Colour (0xffef4b43).withAlpha (0.96f));
        fitText (g, lines[2], row (2), juce::Justification::centredLeft, 0.88f);
    }
}

// Draws one knob from `position`, its place in the range as 0 to 1. Angles run linearly between
// the given ends, so a target of -6 dB in the range -12 to 0 points exactly midway.
void ImportAnalysisComponent::ImportAnalysisKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                               float position, float startAngle, float endAngle,
                                                                               juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (2.0f);
    const float radius = 0.5f * juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto centre = bounds.getCentre();
    // A knob counts as disabled when its parent is, and the disc, arcs and pointer then fade to
    // about a third.
    const bool live = slider.isEnabled() && (slider.getParentComponent() == nullptr || slider.getParentComponent()->isEnabled());
    const float a = live ? 1.0f : 0.32f;
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // 1. Disc
    g.setColour (juce::Colours::black.withAlpha (0.78f * a));
    g.fillEllipse (bounds.withSizeKeepingCentre (2.0f * radius, 2.0f * radius));

    // 2 - 3. Track and value arc
    const float arcRadius = 0.88f * radius;
    const float valueAngle = startAngle + position * (endAngle - startAngle);
    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (fill.withMultipliedAlpha (0.2f * a));
    g.strokePath (track, juce::PathStrokeType (2.2f));
    juce::Path value;
    value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, valueAngle, true);
    g.setColour (fill.withMultipliedAlpha (0.96f * a));
    g.strokePath (value, juce::PathStrokeType (2.6f));

    // 4. Pointer (the arcs' angle convention: 0 at twelve o'clock, clockwise)
    const auto along = [&] (float distance) {
        // Screen y grows downward, hence the minus: angle 0 gives (0, -1), straight up, and a
        // quarter turn gives (1, 0), to the right.
        return centre + juce::Point<float> (std::sin (valueAngle), -std::cos (valueAngle)) * distance;
    };
    g.setColour (juce::Colours::black.withAlpha (0.76f * a));
    g.drawLine ({ along (0.18f * radius), along (0.72f * radius) }, 1.8f);

    // 5. Value text
    const auto text = juce::String (slider.getValue(), 1) + (slider.getComponentID() == "importNormalizeAmount" ? "%" : " dB");
    g.setFont (juce::Font (juce::jmax (8.0f, 0.18f * (float) height)));
    g.setColour (juce::Colour (0xa8f6f1e2));
    g.drawFittedText (text, bounds.reduced (2.0f).toNearestInt(), juce::Justification::centred, 1, 0.64f);
}

//==============================================================================
// Pointer

void ImportAnalysisComponent::mouseMove (const juce::MouseEvent& e) { updateHover (e.position); }

void ImportAnalysisComponent::mouseExit (const juce::MouseEvent&)
{
    // Leaving clears the hover, and the timer then fades the glow out. When no cell was hovered
    // there is nothing to animate.
    if (hoveredCell != -1)
    {
        hoveredCell = -1;
        startAnimationTimer();
    }
}

void ImportAnalysisComponent::mouseDown (const juce::MouseEvent& e)
{
    // A press decides which gesture the later drag and release belong to, through the pressed
    // flags they test.
    const auto mods = e.mods;
    if (leadOverview() != nullptr && getWaveformRect().contains (e.position))
        pressWaveform (e.position, mods);
    else if (layout.matrixArea.toFloat().contains (e.position))
        pressMatrix (e.position, mods);
    else
    {
        // Outside both areas a press only ends what an earlier gesture left.
        wavePressed = waveBoxActive = waveMoved = false;
        // With these flags cleared, mouseDrag and mouseUp have no gesture to continue, even if an
        // earlier release was missed.
        boxPressed = boxActive = false;
        cellPressed = false;
    }
}

void ImportAnalysisComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Routed by the flags and not by position, so a gesture keeps its target when the pointer
    // leaves the area it started in.
    if (wavePressed)
        dragWaveform (e.position);
    else if (cellPressed || boxPressed)
        dragMatrix (e.position);
}

void ImportAnalysisComponent::mouseUp (const juce::MouseEvent& e)
{
    if (cellPressed || boxPressed)
        releaseMatrix (e.position);
    else if (wavePressed)
        releaseWaveform();
}

// Outside the waveform the wheel and the pinch end here: passed on, they would reach the editor's panels
// under the review and change what the user cannot see.
void ImportAnalysisComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    wheelWaveform (e.position, wheel.deltaX, wheel.deltaY, e.mods.isShiftDown());
}

void ImportAnalysisComponent::mouseMagnify (const juce::MouseEvent& e, float scaleFactor)
{
    magnifyWaveform (e.position, scaleFactor);
}

//==============================================================================
// Keys

bool ImportAnalysisComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown());
    const auto typed = key.getTextCharacter();
    const int code = key.getKeyCode();

    // Both key code and text are compared because with Ctrl held the text may be a control
    // character and not the letter. The key is consumed even when there is nothing to undo.
    if ((mods.isCommandDown() || mods.isCtrlDown()) && (code == 'Z' || code == 'z' || typed == 'z' || typed == 'Z'))
    {
        undoCellAssignment();
        return true;
    }
    if (code == juce::KeyPress::escapeKey && plain)
    {
        // Escape first abandons a running cell drag and leaves the review open; only without a
        // drag does it close the review.
        if (cellDragging)
            cancelCellDrag();
        else
            editor.closeImportAnalysis();
        return true;
    }
    if (code == juce::KeyPress::returnKey && plain)
    {
        // Reports the key as unhandled while the import is blocked. The button state is the one
        // updateControls last set, so key and button follow the same rule.
        if (! confirmButton.isEnabled())
            return false;
        editor.importApprovedHits();
        return true;
    }
    if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) && plain)
    {
        toggleExcludeSelectedHits();
        return true;
    }
    if (typed == 'x' || typed == 'X')
    {
        toggleExcludeSelectedHits();
        return true;
    }
    // While audition is off, space is not consumed and can still reach the parent components.
    if (code == juce::KeyPress::spaceKey && plain && auditionEnabled)
    {
        auditionFocusedHit();
        return true;
    }
    return false;
}

//==============================================================================
// Animation

void ImportAnalysisComponent::startAnimationTimer()
{
    // A running timer keeps its clock; resetting it here would lose the time since the last tick.
    if (isTimerRunning())
        return;
    // The clock restarts with the timer. Otherwise the first tick would count the whole idle time
    // and the tiles would jump to their targets.
    lastAnimationTime = nowMs();
    startTimer (16);
}

void ImportAnalysisComponent::timerCallback()
{
    const double now = nowMs();
    const double dt = juce::jmax (0.0, now - lastAnimationTime);
    lastAnimationTime = now;
    // Exponential approach with a time constant of 40 ms: a 16 ms tick covers about 33 % of the
    // remaining distance. Using elapsed time makes one 32 ms tick equal two of 16 ms, so late
    // ticks do not slow the motion.
    const float f = (float) (1.0 - std::exp (-dt / 40.0));
    bool moving = false;

    // 1. Hover glow
    for (int cell = 0; cell < 144; ++cell)
    {
        auto& glow = cellHoverGlow[(size_t) cell];
        const float target = cell == hoveredCell ? 1.0f : 0.0f;
        glow += (target - glow) * f;
        // The approach never quite arrives by itself, so a small remainder snaps to the target.
        // Without this the timer would keep running long after any visible change.
        if (std::abs (target - glow) < 0.002f)
            glow = target;
        else
            moving = true;
    }

    // 2 - 3. Tiles glide toward their cells; selected tiles follow the pointer while dragging.
    if (animatedCellPositions.size() != analysis.hits.size())
        syncCellAnimation (true);
    bool tilesMoving = false;
    for (size_t h = 0; h < animatedCellPositions.size(); ++h)
    {
        // The pointer owns these tiles during a drag, so easing must not pull them back. They do
        // not count as moving either, so the timer may stop in the middle of a drag.
        if (cellDragging && isSelected ((int) h))
            continue;
        auto& pos = animatedCellPositions[h];
        const auto target = animationTargets[h];
        pos += (target - pos) * f;
        if (pos.getDistanceFrom (target) < 0.002f)
            pos = target;
        else
            tilesMoving = true;
    }

    // 4
    if (! tilesMoving)
        animatingCells = false;
    repaintMatrixArea();
    // Tiles and glow must both be at rest. The repaint has already been requested, so the final
    // snapped state is shown as well.
    if (! tilesMoving && ! moving)
        stopTimer();
}

// Jumps to the end state the timer would reach. During a cell drag the tile positions and
// animatingCells are left alone, because the dragged tiles follow the pointer and not their
// targets.
void ImportAnalysisComponent::finishAnimation()
{
    for (int cell = 0; cell < 144; ++cell)
        cellHoverGlow[(size_t) cell] = cell == hoveredCell ? 1.0f : 0.0f;
    if (! cellDragging)
    {
        animatedCellPositions = animationTargets;
        animatingCells = false;
    }
    stopTimer();
    repaintMatrixArea();
}

void ImportAnalysisComponent::repaintMatrixArea()
{
    // The extra 4 units also refresh anything drawn slightly past the edge of the area, which
    // would otherwise leave traces.
    repaint (layout.matrixArea.expanded (scaled (4, layout.s)));
}
} // namespace vorel::ui
