/*
 * Draws the selected cell's waveform panel and records in areas the rectangles that can later be
 * hit with the pointer. A paint brings the snapshot and the draft up to date, has timesFor turn
 * both into seconds on one axis with the onset at 0, and lets viewRangeFor choose the visible
 * part. Plot, ruler and markers then map times through timeToX, so they stay aligned. Applied
 * values come from the snapshot and pending ones from the draft, which lets both be shown
 * together. Slot gains, the take number and the state of the trim buttons are read from the grid's
 * last refresh instead of the locked matrix.
 */
#include "editor/matrix/CellWaveformView.h"

#include "analysis/ProcessingChain.h"
#include "editor/EditorSettings.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/CellProcessingDrafts.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 light = 0xfff1ead7;

void drawDashedVertical (juce::Graphics& g, float x, float top, float bottom, float dash, float gap, float thickness)
{
    const float pattern[] = { dash, gap };
    g.drawDashedLine (juce::Line<float> (x, top, x, bottom), pattern, 2, thickness);
}

// Ticks of the ruler: multiples of the step (ms) inside the view, at most 64.
std::vector<double> rulerTicks (juce::Range<double> view, double stepMs)
{
    std::vector<double> ticks;
    const double step = stepMs / 1000.0;
    // Written as a negation so that a NaN step is refused along with zero and negative ones.
    if (! (step > 0.0))
        return ticks;
    // The small epsilon keeps a tick that lies on the left edge when the division rounds slightly
    // upwards. A view of -0.010..0.010 s with 5 ms steps starts at k = -2 and gives -10, -5, 0, 5
    // and 10 ms.
    double k = std::ceil (view.getStart() / step - 1.0e-9);
    for (int i = 0; i < 64; ++i, k += 1.0)
    {
        // Multiplying each time, instead of adding the step up, keeps rounding errors from growing
        // along the ruler.
        const double t = k * step;
        if (t > view.getEnd() + step * 1.0e-7)
            break;
        ticks.push_back (t);
    }
    return ticks;
}

// From the refresh's view of the slots: the waveform paints without the matrix lock.
float slotGain (const MatrixView& view, int slot)
{
    const auto s = (size_t) juce::jlimit (0, kNumSlots - 1, slot);
    // At -100 dB or below the slot counts as silent. An inverted slot gets a negative gain, which
    // mirrors its waveform: -6 dB inverted is about -0.5. Code that needs the level has to take
    // the absolute value.
    const float db = view.slots[s].outputGainDb;
    const float gain = db <= -100.0f ? 0.0f : juce::Decibels::decibelsToGain (db, -100.0f);
    return view.polarityInverted[s] ? -gain : gain;
}
} // namespace

//==============================================================================
float CellWaveformView::fadeCurveGain (int curve, float p)
{
    // Here p runs from 0 at the start of the fade to 1 at its end, while the processing chain's
    // function is given the part still left: p = 0.25 passes 0.75. Sharing that function keeps the
    // drawn curve equal to the chain's.
    return vorel::chain::fadeCurveGain (1.0f - juce::jlimit (0.0f, 1.0f, p), curve);
}

float CellWaveformView::timeToX (double t, juce::Rectangle<float> plot, juce::Range<double> view)
{
    // The lower limit avoids a division by zero for an empty view. With a plot 400 wide at x = 10
    // and a view of -0.01..0.01 s, time 0 lands at 210. Times outside the view map outside the
    // plot, so callers check visibility or clip.
    const double span = juce::jmax (1.0e-9, view.getLength());
    return plot.getX() + (float) (plot.getWidth() * (t - view.getStart()) / span);
}

juce::String CellWaveformView::formatLength (double seconds)
{
    const double ms = seconds * 1000.0;
    if (ms < 1000.0)
        return juce::String (juce::roundToInt (ms)) + " ms";
    return juce::String (seconds, 2) + " s";
}

juce::String CellWaveformView::curveCaption (int curve)
{
    // Any value other than 1 and 2 reads as linear.
    return curve == 1 ? "SMOOTH" : (curve == 2 ? "EXP" : "LINEAR");
}

WaveformTimes CellWaveformView::timesFor (const CellSlotSnapshot& snap, const CellProcessingDrafts& drafts)
{
    WaveformTimes t;
    // A rate of 1 stands in when there is none, so the divisions below stay defined.
    const double r = snap.sampleRate > 0.0 ? snap.sampleRate : 1.0;
    t.audioStart = snap.rawStartOffset / r;
    t.appliedStart = snap.appliedOffsetSamples / r;
    // Slot ends are counted from the applied start, so that start is added to place them on the
    // axis. At 48000 Hz an offset of 480 and an end of 24000 samples give 0.01 s and 0.51 s.
    t.appliedEnd = t.appliedStart + snap.slotEnd / r;
    t.appliedFade = snap.slotFadeOut / r;
    t.appliedCurve = sanitiseFadeCurve (snap.requestedCurve);
    // The pad is the stretch between the detected end and the applied end, so it exists only for
    // an automatic end that lies later than the detected one.
    t.padShown = ! snap.manualEnd && snap.slotDetectedEnd > 0 && snap.slotDetectedEnd < snap.slotEnd;
    t.padStart = t.appliedStart + snap.slotDetectedEnd / r;

    const auto tail = drafts.getSlotTailSettings();
    t.workingStart = drafts.getStartOffsetMs() / 1000.0;
    t.workingManual = tail.tailManual;
    // A manual end is already measured from the onset, so no start is added, unlike for the
    // applied end. An automatic one has no number of its own and borrows the applied end.
    t.workingEnd = tail.tailManual ? tail.tailEndMs / 1000.0 : t.appliedEnd;
    t.workingFade = tail.fadeOutMs / 1000.0;
    t.workingCurve = tail.fadeCurve;
    // A change of mode is always pending. With the mode unchanged, the milliseconds count only
    // when both sides are manual: 300 against 400 ms is pending there, but ignored while both are
    // automatic.
    t.endPending = tail.tailManual != snap.manualEnd || ((tail.tailManual || snap.manualEnd) && tail.tailEndMs != snap.requestedEndMs);
    // Compared with the requested values, not with sample counts turned back into time, so that
    // rounding to samples cannot look like an edit.
    t.fadePending = tail.fadeOutMs != snap.requestedFadeMs || tail.fadeCurve != t.appliedCurve;
    t.draftPending = drafts.hasPendingEdit();
    return t;
}

juce::Range<double> CellWaveformView::viewRangeFor (int view, juce::Range<double> stored, const WaveformTimes& t)
{
    const double fullStart = t.fullStart(), fullEnd = t.fullEnd();
    const double span = juce::jmax (0.001, fullEnd - fullStart);
    // An empty stored range, as before the first layout, falls back to the whole content in every
    // view mode.
    if (view == 0 || ! (stored.getStart() < stored.getEnd()))
        return { fullStart, juce::jmax (fullStart, fullEnd) };
    // START shows 10 ms on either side of the onset, whatever the length of the content.
    if (view == 1)
        return { -0.010, 0.010 };
    if (view == 2)
    {
        // TAIL makes room for the longer of the applied and the pending fade, plus a lead-in of 15
        // percent, each at least 10 ms. A fade of 0.2 s ending at 1.0 s gives a lead-in of 0.03 s
        // and a view of 0.77..1.0 s.
        const double fade = juce::jmax (0.010, t.appliedFade, t.draftPending ? t.workingFade : 0.0);
        const double leadIn = juce::jmax (0.010, 0.15 * fade);
        const double end = t.workingManual ? t.workingEnd : t.appliedEnd;
        return { juce::jmax (fullStart, end - fade - leadIn), end };
    }
    // A free range keeps its width where it can and is moved back inside the content. With content
    // 0..2 s, a stored 1.5..2.5 s becomes 1..2 s.
    const double width = juce::jmin (span, stored.getLength());
    const double start = juce::jlimit (fullStart, juce::jmax (fullStart, fullEnd - width), stored.getStart());
    return { start, start + width };
}

std::vector<juce::Rectangle<int>> CellWaveformView::layoutButtonRow (juce::Rectangle<int> row, const std::vector<int>& indices, int gap)
{
    std::vector<juce::Rectangle<int>> placed;
    const int count = (int) indices.size();
    if (count == 0)
        return placed;
    int sum = 0;
    for (const int i : indices)
        sum += preferredWidths[(size_t) i];
    // The width left for buttons once the gaps are taken off, but never less than one pixel for
    // each.
    const int available = juce::jmax (count, row.getWidth() - (count - 1) * gap);
    // The factor stops at 1, so buttons shrink to fit but are not stretched. Preferred widths 40,
    // 60 and 50 in a row of 122 with gaps of 1 share 120 pixels: the factor is 0.8 and the widths
    // become 32, 48 and 40.
    const double factor = juce::jmin (1.0, (double) available / (double) juce::jmax (1, sum));
    std::vector<int> widths;
    int total = 0;
    for (const int i : indices)
    {
        widths.push_back (juce::jmax (1, juce::roundToInt (preferredWidths[(size_t) i] * factor)));
        total += widths.back();
    }
    if (total > available)
        for (int k = count - 1; k >= 0; --k)
            if (widths[(size_t) k] > 1)
            {
                --widths[(size_t) k];
                --total;
            }

    int x = row.getX();
    for (int k = 0; k < count; ++k)
    {
        // Whatever the rounding gives, nothing reaches past the row's right edge. A button without
        // room gets width 0 but is still added, because the caller expects one rectangle for every
        // index.
        const int left = juce::jmax (0, row.getRight() - x);
        const int w = juce::jmin (widths[(size_t) k], left);
        placed.emplace_back (x, row.getY(), w, row.getHeight());
        x += w;
        if (k < count - 1)
            x += juce::jmin (gap, juce::jmax (0, row.getRight() - x));
    }
    return placed;
}

std::array<juce::String, 3> CellWaveformView::valueTexts (const WaveformTimes& t)
{
    const auto ms = [] (double seconds) { return juce::String (juce::roundToInt (seconds * 1000.0)); };
    std::array<juce::String, 3> texts;
    // The offsets are compared as rounded texts, so a difference that would not show in whole
    // milliseconds is not marked. A pending change from 5 to 8 reads "OFFSET 5>8 P ms".
    texts[0] = "OFFSET " + ms (t.appliedStart) + (ms (t.workingStart) != ms (t.appliedStart) ? ">" + ms (t.workingStart) + " P" : juce::String())
               + " ms";
    // The texts are indexed like the value fields, 0 offset, 1 end and 2 fade, although the fade
    // is drawn in the middle.
    texts[2] = "FADE " + ms (t.appliedFade) + (t.fadePending ? ">" + ms (t.workingFade) + " P" : juce::String()) + " ms";
    if (t.workingManual)
        texts[1] = "END " + ms (t.appliedEnd) + (t.endPending ? ">" + ms (t.workingEnd) + " P" : juce::String()) + " ms";
    else
        texts[1] = "END AUTO " + ms (t.appliedEnd) + " ms";
    return texts;
}

void paintPanelButton (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& caption, juce::Colour colour,
                       bool highlighted, bool hovered, bool enabled)
{
    if (area.isEmpty())
        return;
    // A disabled button does not react to the pointer.
    hovered = hovered && enabled;
    const float fill = highlighted ? (hovered ? 0.25f : 0.18f) : (hovered ? 0.1f : 0.045f);
    const float outline = highlighted ? (hovered ? 1.0f : 0.92f) : (hovered ? 0.72f : 0.46f);
    const auto r = area.toFloat();
    g.setColour (colour.withAlpha (fill));
    g.fillRoundedRectangle (r, 2.0f);
    g.setColour (colour.withAlpha (outline));
    // Moved in by half a pixel, so that the one pixel outline lies inside the area.
    g.drawRoundedRectangle (r.reduced (0.5f), 2.0f, (hovered || highlighted) ? 1.0f : 0.65f);
    if (caption.isNotEmpty())
    {
        g.setFont (juce::Font (9.0f, juce::Font::bold));
        g.drawFittedText (caption, area, juce::Justification::centred, 1, 0.55f);
    }
}

juce::String CellWaveformView::emptyViewText (bool cellSelected, bool slotRecorded, int slot)
{
    // The hint about the selection appears only when nothing is selected and the slot does have
    // audio somewhere in the matrix; otherwise a selection alone would not help.
    return cellSelected || ! slotRecorded ? "NO SAMPLE FOR SLOT " + juce::String (slot + 1) : juce::String ("NO CELL SELECTED");
}

//==============================================================================
void CellWaveformView::paint (juce::Graphics& g, juce::Rectangle<int> content, CellProcessingDrafts& drafts, juce::Point<float> pointer)
{
    // Cleared first, because the items below set their rectangle only when they are drawn.
    // Otherwise a hidden marker, or the whole panel after the early return, could still be hit at
    // its old place.
    areas.clear();
    auto& s = editor.state();
    const int slot = juce::jlimit (0, 9, s.selectedSlot);
    const auto colour = VorelAudioProcessorEditor::getSlotColour (slot);
    const bool expanded = s.cellPanelExpanded;

    drafts.refreshSelectedCellInfo (false);
    drafts.loadSelectedCellDraft (false);
    // This refers to the drafts' own cache, so both updates above must come first, and a refresh
    // later in the paint would change the data under the drawing.
    const auto& snap = drafts.snapshot();
    if (! drafts.hasAudio())
    {
        g.setColour (colour.withAlpha (0.52f));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        const bool selected = s.selectedColumn >= 0 && s.selectedRow >= 0;
        const bool slotRecorded = editor.matrixGrid().view().slotHasAudio[(size_t) slot];
        g.drawText (emptyViewText (selected, slotRecorded, slot), content, juce::Justification::centred, true);
        return;
    }

    // Vertical layout.
    auto c = content;
    auto footer = c.removeFromBottom (11);
    if (! expanded)
    {
        // The compact footer stops 3 pixels short of the expand corner, which shares its line.
        footer.setRight (editor.cellPanel().expandCorner().getX() - 3);
        c.removeFromBottom (2);
    }
    const auto statusRow = c.removeFromTop (12);
    c.removeFromTop (2);
    // Expanded, 26 pixels are kept for the value row of 12 and the button row of 14. Compact, 59
    // are kept for four button rows of 14 with three gaps of 1, and there is no value row.
    const int waveHeight = expanded ? juce::jlimit (25, 64, c.getHeight() - 26) : juce::jmax (0, c.getHeight() - 59);
    areas.waveformArea = c.removeFromTop (juce::jmin (waveHeight, c.getHeight()));
    const auto valueRow = expanded ? c.removeFromTop (juce::jmin (12, c.getHeight())) : juce::Rectangle<int>();
    const auto buttonArea = c.removeFromTop (juce::jmin (expanded ? 14 : 59, c.getHeight()));

    const auto times = timesFor (snap, drafts);
    const auto view = viewRangeFor (drafts.view, { drafts.viewStart, juce::jmax (drafts.viewStart, drafts.viewEnd) }, times);
    // The range actually shown is written back, so that the stored one matches the picture and the
    // next paint of a free view starts from the corrected values.
    drafts.viewStart = view.getStart();
    drafts.viewEnd = view.getEnd();
    auto& session = editor.getSession();
    const bool reviewing = session.isReviewing();

    // Status line.
    {
        // The take number from the refresh's view: a paint takes no matrix lock.
        const auto* cell = editor.matrixGrid().view().cellAt (snap.column, snap.row);
        // The take number is counted from 1, and 0 is shown when the view holds no such cell. A
        // full line may read "SL1  #4 V2/RR1  1.25 s  PENDING".
        juce::String line = "SL" + juce::String (slot + 1) + "  #" + juce::String (cell != nullptr ? cell->sourceOrder + 1 : 0);
        if (! reviewing)
            line << " V" << (snap.column + 1) << "/RR" << (snap.row + 1);
        line << "  " << formatLength (times.appliedEnd - times.appliedStart);
        if (times.padShown)
            line << "  PAD " << snap.autoEndPadMs << " ms";
        if (times.draftPending)
            line << "  PENDING";
        g.setColour (colour.withAlpha (0.92f));
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.drawFittedText (line, statusRow, juce::Justification::centredLeft, 1, 0.66f);
    }

    // Box, plot, ruler and handle strips.
    const auto box = areas.waveformArea.toFloat().reduced (0.5f);
    // The 17 pixels below the plot are the ruler's 10 and the handle strip's 7.
    auto plot = box.withHeight (juce::jmax (0.0f, box.getHeight() - 17.0f));
    const auto ruler = juce::Rectangle<float> (box.getX(), plot.getBottom(), box.getWidth(), 10.0f);
    const auto handleStrip = juce::Rectangle<float> (box.getX(), ruler.getBottom(), box.getWidth(), 7.0f);
    areas.plot = plot;
    g.setColour (juce::Colours::black.withAlpha (0.92f));
    g.fillRect (box);
    g.setColour (colour.withAlpha (0.28f));
    g.drawRect (box, 1.0f);

    const auto x = [&plot, &view] (double t) { return timeToX (t, plot, view); };
    const auto visible = [&view] (double t) { return t >= view.getStart() && t <= view.getEnd(); };
    const double stepMs = chooseRulerStep (view.getLength() * 1000.0, plot.getWidth());
    const auto ticks = rulerTicks (view, stepMs);

    g.saveState();
    // Grid, shading, waveforms and reference lines must stay inside the plot. The ruler and the
    // handles lie partly outside it, so they are drawn only after restoreState.
    g.reduceClipRegion (plot.getSmallestIntegerContainer());
    // The tick at zero is left out here because the onset gets its own brighter line further down.
    // The tolerance is a millionth of a step, so it suits any zoom.
    for (const double t : ticks)
        if (std::abs (t) >= stepMs / 1000.0 * 1.0e-6)
        {
            g.setColour (colour.withAlpha (0.075f));
            g.drawVerticalLine (juce::roundToInt (x (t)), plot.getY(), plot.getBottom());
        }

    // Pad region and fade shading.
    if (times.padShown && times.padStart < view.getEnd())
    {
        // The region is cut to the plot on both sides; when the applied end lies left of the view,
        // x1 does not exceed x0 and nothing is filled.
        const float x0 = juce::jmax (plot.getX(), x (times.padStart)), x1 = juce::jmin (plot.getRight(), x (times.appliedEnd));
        g.setColour (colour.withAlpha (0.075f));
        if (x1 > x0)
            g.fillRect (juce::Rectangle<float> (x0, plot.getY(), x1 - x0, plot.getHeight()));
        if (visible (times.padStart))
        {
            g.setColour (colour.withAlpha (0.54f));
            drawDashedVertical (g, x (times.padStart), plot.getY(), plot.getBottom(), 3.0f, 2.0f, 0.8f);
        }
    }
    const bool pending = times.endPending || times.fadePending;
    const double fadeStart = times.fadeStart(), fadeEnd = times.fadeEnd();
    {
        // Only the visible part of the fade is sliced, and the second test below keeps a fade of
        // no length from being divided by.
        const double v0 = juce::jmax (fadeStart, view.getStart()), v1 = juce::jmin (fadeEnd, view.getEnd());
        if (v1 > v0 && fadeEnd > fadeStart)
        {
            const float px0 = x (v0), px1 = x (v1);
            // About one slice for each physical pixel, between 8 and 256: a width of 120 at a
            // scale of 1.5 gives 180.
            const int n = juce::jlimit (8, 256, juce::roundToInt ((px1 - px0) * editor.getScaleFactor()));
            const float w = (px1 - px0) / (float) n;
            for (int k = 0; k < n; ++k)
            {
                // The slice's place in the whole fade, so that a partly visible fade shades as it sounds.
                const double t = v0 + (v1 - v0) * (k + 0.5) / n;
                // Measured against the full fade: for a fade of 0.8..1.0 s in a view that begins
                // at 0.9 s, the first slice is near p = 0.5 and not 0.
                const float p = (float) ((t - fadeStart) / (fadeEnd - fadeStart));
                g.setColour (colour.withAlpha (0.015f + 0.165f * fadeCurveGain (times.fadeCurve(), p)));
                g.fillRect (juce::Rectangle<float> (px0 + w * (float) k, plot.getY(), w + 0.01f, plot.getHeight()));
            }
        }
        if (pending && visible (fadeStart))
        {
            g.setColour (colour.withAlpha (0.48f));
            drawDashedVertical (g, x (fadeStart), plot.getY(), plot.getBottom(), 2.0f, 2.0f, 0.8f);
        }
    }

    g.setColour (colour.withAlpha (0.16f));
    g.drawHorizontalLine (juce::roundToInt (plot.getCentreY()), plot.getX(), plot.getRight());
    // Drawn after the shading and before the reference lines, so the lines remain readable on top
    // of a loud waveform.
    paintWaveforms (g, snap, times, view, plot, drafts.overlay);

    // Reference lines.
    if (visible (0.0))
    {
        g.setColour (juce::Colour (light).withAlpha (0.46f));
        g.drawLine (x (0.0), plot.getY(), x (0.0), plot.getBottom(), 1.0f);
    }
    if (visible (times.appliedStart))
    {
        g.setColour (colour.withAlpha (0.94f));
        g.drawLine (x (times.appliedStart), plot.getY(), x (times.appliedStart), plot.getBottom(), 1.0f);
    }
    // The same whole-millisecond comparison as in the value row, so the dashed line and the
    // pending text appear together.
    const bool startDiffers = juce::roundToInt (times.workingStart * 1000.0) != juce::roundToInt (times.appliedStart * 1000.0);
    if (startDiffers && visible (times.workingStart))
    {
        g.setColour (colour.withAlpha (0.62f));
        drawDashedVertical (g, x (times.workingStart), plot.getY(), plot.getBottom(), 2.0f, 2.0f, 0.9f);
    }
    g.restoreState();

    // Ruler.
    g.setColour (colour.withAlpha (0.2f));
    g.drawLine (ruler.getX(), ruler.getY(), ruler.getRight(), ruler.getY(), 1.0f);
    for (const double t : ticks)
    {
        const bool zero = std::abs (t) < stepMs / 1000.0 * 1.0e-6;
        const float tx = x (t);
        g.setColour (zero ? juce::Colour (light).withAlpha (0.72f) : colour.withAlpha (0.52f));
        g.drawLine (tx, ruler.getY(), tx, ruler.getY() + 2.0f, zero ? 0.9f : 0.6f);
        auto label = juce::Rectangle<float> (tx - 20.0f, ruler.getY() + 1.0f, 40.0f, ruler.getHeight() - 1.0f);
        // A label is 40 wide and centred on its tick. Near an edge it is pushed inwards, so a tick
        // at the very left has its label to the right of it and not cut off.
        if (label.getX() < box.getX() + 1.0f)
            label.setX (box.getX() + 1.0f);
        if (label.getRight() > box.getRight() - 1.0f)
            label.setRight (box.getRight() - 1.0f);
        g.setFont (juce::Font (8.0f, zero ? juce::Font::bold : juce::Font::plain));
        g.drawFittedText (formatMillisecondsLabel (zero ? 0.0 : t * 1000.0, stepMs), label.toNearestInt(), juce::Justification::centred, 1, 0.62f);
    }

    // Markers and handles.
    const bool lead = slot == session.getEffectiveLeadSlot();
    // The hit rectangle is set only for a visible, draggable marker, so one scrolled out of view
    // cannot be grabbed. It is 10 wide around a triangle of 7, which makes it easier to catch.
    const auto marker = [&] (double t, float alpha, bool draggable, juce::Rectangle<int>& hit) {
        if (! visible (t))
            return;
        const float mx = x (t);
        g.setColour (colour.withAlpha (alpha));
        g.drawLine (mx, plot.getY(), mx, handleStrip.getBottom() - 1.0f, draggable ? 0.9f : 0.55f);
        if (! draggable)
            return;
        juce::Path handle;
        handle.addTriangle (mx, handleStrip.getY() + 1.0f, mx - 3.5f, handleStrip.getBottom() - 1.0f, mx + 3.5f, handleStrip.getBottom() - 1.0f);
        g.fillPath (handle);
        hit = juce::Rectangle<float> (mx - 5.0f, handleStrip.getY() - 1.0f, 10.0f, handleStrip.getHeight() + 2.0f).toNearestInt();
    };
    marker (startDiffers ? times.workingStart : times.appliedStart, lead ? 0.92f : 0.38f, lead, areas.handles[0]);
    // The marker stands at the pending end when there is one, so it follows a drag before anything
    // is applied.
    marker (times.endPending ? times.workingEnd : times.appliedEnd, 0.92f, true, areas.handles[1]);
    if (visible (fadeStart))
    {
        const float fx = x (fadeStart);
        g.setColour (colour.withAlpha (0.66f));
        drawDashedVertical (g, fx, plot.getY() + 5.0f, plot.getBottom(), 2.0f, 2.0f, 0.8f);
        juce::Path handle;
        // The fade's handle sits at the top of the plot and points down, while start and end have
        // theirs in the strip below. Fade and end can thus be grabbed separately even when they
        // share a position.
        handle.addTriangle (fx - 3.5f, plot.getY() + 1.0f, fx + 3.5f, plot.getY() + 1.0f, fx, plot.getY() + 6.0f);
        g.fillPath (handle);
        areas.handles[2] = juce::Rectangle<float> (fx - 5.0f, plot.getY() - 1.0f, 10.0f, 10.0f).toNearestInt();
    }

    // Value row.
    if (expanded && ! valueRow.isEmpty())
    {
        const auto texts = valueTexts (times);
        auto row = valueRow;
        const int third = row.getWidth() / 3;
        areas.valueFields[0] = row.removeFromLeft (third);
        const auto middle = row.removeFromLeft (third);
        // The last field takes what is left of the division by three: a row of 100 splits into 33,
        // 33 and 34.
        areas.valueFields[1] = row;
        g.setColour (colour.withAlpha (0.78f));
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.drawFittedText (texts[0], areas.valueFields[0], juce::Justification::centredLeft, 1, 0.62f);
        // In the START view the fade field stays empty, so its text is neither drawn nor hit.
        if (drafts.view != 1)
        {
            areas.valueFields[2] = middle;
            g.drawFittedText (texts[2], middle, juce::Justification::centred, 1, 0.62f);
        }
        g.drawFittedText (texts[1], areas.valueFields[1], juce::Justification::centredRight, 1, 0.62f);
    }

    // Must run before the expanded footer is placed, because it fills the button rectangles that
    // the footer's position is taken from.
    paintButtons (g, buttonArea, expanded, snap, times, drafts, pointer);

    // Footer.
    if (expanded)
    {
        const int below = juce::jmax (areas.buttons[fitButton].getBottom(), areas.buttons[curveButton].getBottom()) + 2;
        footer.setY (below);
        footer.setHeight (11);
    }
    g.setColour (juce::Colour (light).withAlpha (0.7f));
    g.setFont (juce::Font (8.5f));
    g.drawText (formatSampleFormatLabel (snap.sampleRate, snap.sourceFormats[(size_t) slot]), footer, juce::Justification::centredLeft, true);
}

void CellWaveformView::paintWaveforms (juce::Graphics& g, const CellSlotSnapshot& snap, const WaveformTimes& times,
                                       juce::Range<double> view, juce::Rectangle<float> plot, bool overlay)
{
    const int selected = juce::jlimit (0, 9, editor.state().selectedSlot);
    const auto& audio = snap.audio;
    const int length = audio.getNumSamples();
    const double r = snap.sampleRate;
    // Nothing can be drawn without samples or plot area, and the divisions below rely on a width
    // of at least 1.
    if (length <= 0 || plot.getWidth() < 1.0f || plot.getHeight() <= 0.0f)
        return;

    std::vector<int> slots;
    int populated = 0;
    for (int i = 0; i < kNumSlots; ++i)
        populated += snap.channelCount[(size_t) i] > 0 ? 1 : 0;
    if (overlay && populated > 1)
        for (int i = 0; i < kNumSlots; ++i)
            if (i != selected && snap.channelCount[(size_t) i] > 0)
                slots.push_back (i);
    // The selected slot goes in last, so it is painted over the fainter ones of the overlay.
    slots.push_back (selected);

    // Sample index of a time and back: the audio's first sample lies at its own time.
    const double first = snap.rawStartOffset;
    // With a raw start of -480 samples at 48000 Hz, time 0 is index 480. The result can lie
    // outside the audio, so every use limits or checks it.
    const auto indexOf = [first, r] (double t) { return t * r - first; };
    const double i0 = juce::jlimit (0.0, (double) length, indexOf (view.getStart()));
    const double i1 = juce::jlimit (0.0, (double) length, indexOf (view.getEnd()));

    // The value of a slot at a sample: the mean of its channels.
    struct SlotView
    {
        int slot, start, count;
        float gain;
        double tailEnd, fadeStart;
        int curve;
    };
    std::vector<SlotView> views;
    for (const int slot : slots)
    {
        const auto k = (size_t) slot;
        const int start = snap.channelStart[k], count = snap.channelCount[k];
        // A slot without channels, or whose channels would reach past the buffer, is left out, so
        // the reads below stay within the buffer.
        if (start < 0 || count <= 0 || start + count > audio.getNumChannels())
            continue;
        SlotView v { slot, start, count, slotGain (editor.matrixGrid().view(), slot), 0.0, 0.0, 0 };
        // The kept raw take is previewed with the slot's tail.
        v.tailEnd = times.appliedStart + (snap.appliedEnds[k] > 0 ? snap.appliedEnds[k] : length) / r;
        // The fade ends where the tail ends, so its start is counted back from there.
        v.fadeStart = v.tailEnd - snap.appliedFadeOuts[k] / r;
        v.curve = sanitiseFadeCurve (snap.requestedCurves[k]);
        // Pending edits belong to the selected slot alone; the overlaid ones keep their applied
        // tails.
        if (slot == selected && (times.endPending || times.fadePending))
        {
            v.tailEnd = times.fadeEnd();
            v.fadeStart = times.fadeStart();
            v.curve = times.fadeCurve();
        }
        views.push_back (v);
    }
    if (views.empty())
        return;

    // One peak is shared by all drawn slots and taken over the visible samples only. The view
    // therefore zooms in level as well, while the slots keep their proportions to each other.
    // Gains enter as absolute values, since inverted ones are negative.
    float peak = 0.0f;
    for (const auto& v : views)
        for (int c = v.start; c < v.start + v.count; ++c)
            if (i1 > i0)
                peak = juce::jmax (peak, audio.getMagnitude (c, (int) i0, juce::jmax (1, (int) std::ceil (i1) - (int) i0)) * std::abs (v.gain));
    // The loudest visible sample reaches 44 percent of the height on its side of the centre. In a
    // plot 100 high, a peak of 0.5 gives a scale of 88 and a deflection of 44. The lower limit
    // avoids a division by zero in silence.
    const float scale = 0.44f * plot.getHeight() / juce::jmax (1.0e-5f, peak);
    const float centre = plot.getCentreY();

    const float pixelScale = editor.getScaleFactor();
    // One column for each physical pixel: a width of 300 at a scale of 2 gives 600, and one second
    // at 48000 Hz then puts 80 samples in each column.
    const int columns = juce::jmax (1, juce::roundToInt (plot.getWidth() * pixelScale));
    const double span = juce::jmax (1.0e-9, view.getLength());
    const double samplesPerColumn = r * span / columns;

    for (const auto& v : views)
    {
        const bool isSelected = v.slot == selected;
        g.setColour (VorelAudioProcessorEditor::getSlotColour (v.slot).withAlpha (isSelected ? 0.94f : 0.34f));
        const auto valueAt = [&] (int index) {
            float sum = 0.0f;
            for (int c = v.start; c < v.start + v.count; ++c)
                sum += audio.getSample (c, index);
            float value = sum / (float) v.count;
            // Tail and fade are worked out here only when the snapshot holds the raw take;
            // otherwise the samples are drawn as they come. From the tail's end on the value is 0,
            // and before the fade it is unchanged. The check for a fade with some length prevents
            // a division by zero.
            if (snap.hasRaw)
            {
                const double t = (first + index) / r;
                if (t >= v.tailEnd)
                    value = 0.0f;
                else if (t > v.fadeStart && v.tailEnd > v.fadeStart)
                    value *= fadeCurveGain (v.curve, (float) ((t - v.fadeStart) / (v.tailEnd - v.fadeStart)));
            }
            return value * v.gain;
        };
        const auto columnX = [&] (int column) { return plot.getX() + ((float) column + 0.5f) / pixelScale; };

        // Up to two samples per column a line through the nearest samples is enough. Beyond that
        // it would skip peaks, so the other branch draws each column from its lowest to its
        // highest value.
        if (samplesPerColumn <= 2.0)
        {
            juce::Path path;
            bool open = false;
            for (int column = 0; column < columns; ++column)
            {
                const double t = view.getStart() + span * (column + 0.5) / columns;
                const int index = (int) std::lround (indexOf (t));
                // Outside the audio the path is interrupted, and the next valid column begins a
                // new part, so no line bridges the gap.
                if (index < 0 || index >= length)
                {
                    open = false;
                    continue;
                }
                const float y = centre - valueAt (index) * scale;
                if (open)
                    path.lineTo (columnX (column), y);
                else
                    path.startNewSubPath (columnX (column), y);
                open = true;
            }
            g.strokePath (path, juce::PathStrokeType (isSelected ? 1.0f : 0.65f));
            continue;
        }

        const float thickness = isSelected ? 0.9f : 0.55f;
        for (int column = 0; column < columns; ++column)
        {
            const double a = indexOf (view.getStart() + span * column / columns);
            const double b = indexOf (view.getStart() + span * (column + 1) / columns);
            // Rounded outwards so that a column also covers the samples it only touches: 10.4 to
            // 13.2 reads samples 10 to 13. Neighbouring columns may share a sample, which leaves
            // no peak out between them.
            const int from = juce::jmax (0, (int) std::floor (a)), to = juce::jmin (length, (int) std::ceil (b));
            if (to <= from)
                continue;
            // Both start at the opposite extreme, so the first sample replaces them. The check for
            // an empty range above ensures there is one.
            float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
            for (int i = from; i < to; ++i)
            {
                const float value = valueAt (i);
                lo = juce::jmin (lo, value);
                hi = juce::jmax (hi, value);
            }
            // Screen y grows downwards, so the highest value gives the upper edge. The bar is at
            // least half a physical pixel high, which keeps silence visible as a thin line.
            const float y0 = centre - hi * scale, y1 = centre - lo * scale;
            g.fillRect (juce::Rectangle<float> (columnX (column) - thickness / 2.0f, juce::jmin (y0, y1), thickness,
                                                juce::jmax (std::abs (y1 - y0), 0.5f / pixelScale)));
        }
    }
}

void CellWaveformView::paintButtons (juce::Graphics& g, juce::Rectangle<int> area, bool expanded, const CellSlotSnapshot& snap,
                                     const WaveformTimes& times, const CellProcessingDrafts& drafts, juce::Point<float> pointer)
{
    auto& session = editor.getSession();
    auto& panel = editor.cellPanel();
    const int slot = juce::jlimit (0, 9, editor.state().selectedSlot);
    const auto colour = VorelAudioProcessorEditor::getSlotColour (slot);

    // Stores each rectangle under its button's index. The drawing below and the hover test read
    // them from there, so the layout has to be finished first.
    const auto place = [this] (juce::Rectangle<int> row, const std::vector<int>& indices) {
        const auto rects = layoutButtonRow (row, indices, 1);
        for (size_t k = 0; k < indices.size(); ++k)
            areas.buttons[(size_t) indices[k]] = rects[k];
    };
    if (expanded)
    {
        // The numbers are button indices in the order they appear. The single row holds all
        // sixteen, while the compact layout breaks them into four rows and omits index 5, whose
        // rectangle stays empty and is skipped when drawing.
        place (area.withHeight (juce::jmin (14, area.getHeight())), { 0, 1, 2, 3, 4, 12, 10, 11, 5, 13, 6, 7, 15, 8, 9, 14 });
    }
    else
    {
        auto rows = area;
        const std::vector<std::vector<int>> layout { { 0, 1, 2, 3, 4 }, { 12, 10, 11 }, { 13, 6, 7 }, { 15, 8, 9, 14 } };
        for (size_t k = 0; k < layout.size(); ++k)
        {
            place (rows.removeFromTop (juce::jmin (14, rows.getHeight())), layout[k]);
            rows.removeFromTop (juce::jmin (1, rows.getHeight()));
        }
    }

    int populated = 0;
    for (const int count : snap.channelCount)
        populated += count > 0 ? 1 : 0;
    const bool inverted = session.isSlotPolarityInverted (slot);
    const auto& matrixView = editor.matrixGrid().view(); // the refresh's: a paint takes no matrix lock
    const bool trimAvailable = matrixView.autoTrimAvailable;
    const int pressed = panel.pressedApplyButton;
    const bool pendingDraft = times.draftPending;

    const auto hovered = [&pointer, this] (int index) { return areas.buttons[(size_t) index].toFloat().contains (pointer); };
    const auto button = [&] (int index, const juce::String& caption, bool highlighted, bool enabled) {
        paintPanelButton (g, areas.buttons[(size_t) index], caption, colour, highlighted, hovered (index), enabled);
    };
    // Highlighted only while the overlay has an effect, which needs a second slot with audio, the
    // same condition that paintWaveforms uses.
    button (overlayButton, "OVERLAY", drafts.overlay && populated > 1, populated > 1);
    // Drawn without a caption, since the slot's icon is laid over it next. The icon's opacity
    // shows the state: full when inverted, fainter otherwise and a little stronger under the
    // pointer.
    button (polarityButton, {}, inverted, true);
    if (auto* icon = editor.getImages().slotPolarityIcons[(size_t) slot].get(); icon != nullptr && ! areas.buttons[polarityButton].isEmpty())
    {
        // A drawable below full opacity paints through a layer as large as the clip: clip it to the button.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (areas.buttons[polarityButton]);
        icon->drawWithin (g, areas.buttons[polarityButton].toFloat().reduced (4.0f, 2.0f), juce::RectanglePlacement::centred,
                          inverted ? 1.0f : (hovered (polarityButton) ? 0.82f : 0.58f));
    }
    button (startViewButton, "A", drafts.view == 1, true);
    button (tailViewButton, "T", drafts.view == 2, true);
    button (fitButton, "FIT", drafts.view == 0, true);
    button (manualButton, times.workingManual ? "MAN" : "AUTO", times.workingManual, true);
    button (curveButton, curveCaption (times.workingCurve), times.fadePending, true);
    // pressedApplyButton tells the two apply buttons apart, 1 for the cell and 2 for all. The
    // highlight also needs a pending draft.
    button (applyCellButton, "APPLY CELL", pendingDraft && pressed == 1, pendingDraft);
    button (applyAllButton, "APPLY ALL", pendingDraft && pressed == 2, pendingDraft);
    button (cancelButton, "CANCEL", false, pendingDraft);
    button (autoTrimButton, "AUTO TRIM", false, trimAvailable);
    button (undoButton, "UNDO", false, matrixView.autoTrimUndoable);

    // These two share the button layout for their place but are painted as plain text, without
    // outline or hover.
    for (const int label : { (int) startLabel, (int) tailLabel })
    {
        g.setColour (juce::Colour (light).withAlpha (0.65f));
        g.setFont (juce::Font (9.0f, juce::Font::bold));
        g.drawFittedText (label == startLabel ? "START" : "TAIL", areas.buttons[(size_t) label], juce::Justification::centred, 1, 0.7f);
    }
    for (const int separator : { (int) separatorA, (int) separatorB })
    {
        const auto r = areas.buttons[(size_t) separator].toFloat();
        // A separator without a place in the current layout has an empty rectangle, which would
        // otherwise leave a stray line at the origin.
        if (r.isEmpty())
            continue;
        g.setColour (colour.withAlpha (0.42f));
        g.drawLine (r.getCentreX(), r.getY(), r.getCentreX(), r.getBottom(), 1.0f);
    }
}
} // namespace vorel::ui
