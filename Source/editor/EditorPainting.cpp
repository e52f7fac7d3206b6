// The editor's own surface and its paint order.
#include "editor/VorelAudioProcessorEditor.h"

#include "editor/EditorResources.h"
#include "editor/HoverHelp.h"
#include "editor/MeterStyle.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/CellPanel.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/NoiseFloorPanel.h"
#include "editor/matrix/RecordRangePanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "editor/matrix/TakeReviewBar.h"

#include <cmath>

using namespace vorel::ui;

//==============================================================================
void LevelMarker::setTarget (float level, double now)
{
    // The first level is taken over without motion, so the marker does not sweep up from its
    // initial value.
    if (! initialised)
    {
        current = start = end = newest = level;
        segmentStartMs = now;
        initialised = true;
        return;
    }
    // Brings current up to now first, because a new segment has to start from where the marker
    // stands at this moment.
    advance (now);
    // Rises take 32 ms and falls 80 ms, so peaks show quickly and decay slowly.
    const auto duration = start <= end ? 32.0 : 80.0;
    const bool finished = now - segmentStartMs >= duration;
    newest = level;
    // A level above the present end restarts at once; a lower one waits in newest until the
    // segment is over. For example, 10 ms into a rise from 0.2 to 0.8 a level of 0.4 arrives: the
    // rise still completes, then advance begins the fall to 0.4.
    if (level != end && (finished || level > end))
    {
        start = current;
        end = level;
        segmentStartMs = now;
    }
}

// Moves the marker to its place at the given time and tells whether it moved. Two passes are
// enough to finish one segment and enter the next within a single call.
bool LevelMarker::advance (double now)
{
    const float before = current;
    for (int pass = 0; pass < 2; ++pass)
    {
        const double duration = start <= end ? 32.0 : 80.0;
        const double p = (now - segmentStartMs) / duration;
        // Past the end the exact end value is used, so rounding cannot leave the marker short of
        // it. A time before the segment start holds the start value.
        current = p >= 1.0 ? end : (p < 0.0 ? start : start + (end - start) * smoothStep01 ((float) p));
        if (p < 1.0 || newest == end)
            break;
        // The segment has finished and a newer level waits: the next runs from where this one ended.
        start = end;
        end = newest;
        // The next segment is timed from the end of this one, not from now, so a late call loses
        // no time. With a rise that ended at 32 ms and a call at 42 ms, the fall is already 10 of
        // its 80 ms along.
        segmentStartMs += duration;
    }
    return current != before;
}

//==============================================================================
void VorelAudioProcessorEditor::rebuildScaledBackground()
{
    if (! images.background.isValid())
    {
        scaledBackground = {};
        return;
    }
    // Rescaled once per scale: JUCE 7 draws in software, and a per-paint resampling costs a whole frame.
    const auto size = vorel::ui::editorBoundsForScale (uiScaleIndex);
    scaledBackground = images.background.rescaled (size.getWidth(), size.getHeight(), juce::Graphics::highResamplingQuality);
    // Paint rebuilds when this index differs from the current scale. A new image at an unchanged
    // scale therefore needs a direct call to this function.
    scaledBackgroundIndex = uiScaleIndex;
}

void VorelAudioProcessorEditor::paintEditorBackground (juce::Graphics& g)
{
    // With an image, paint has drawn it at its own pixel size before the scale transform.
    if (! images.background.isValid())
    {
        // Without an image the surface is drawn in three bands, split at 26 and 74 percent of the
        // 573-unit height, which gives 148.98 and 424.02.
        juce::ColourGradient top (juce::Colour (0xff34312b), 0.0f, 0.0f, juce::Colour (0xff020304), 0.0f, 148.98f, false);
        top.addColour (0.44, juce::Colour (0xff171714));
        g.setGradientFill (top);
        g.fillRect (0.0f, 0.0f, 700.0f, 148.98f);
        juce::ColourGradient bottom (juce::Colour (0xff020304), 0.0f, 424.02f, juce::Colour (0xff302d27), 0.0f, 573.0f, false);
        bottom.addColour (0.42, juce::Colour (0xff12120f));
        g.setGradientFill (bottom);
        g.fillRect (0.0f, 424.02f, 700.0f, 573.0f - 424.02f);
        g.setColour (juce::Colour (0xb8252a2e));
        g.drawLine (0.0f, 148.98f, 700.0f, 148.98f, 1.0f);
        g.drawLine (0.0f, 424.02f, 700.0f, 424.02f, 1.0f);
        g.setColour (juce::Colour (0xdb07090c));
        // The middle band starts 1 unit below the upper line and ends 1 unit above the lower one,
        // so it does not cover them.
        g.fillRect (0.0f, 149.98f, 700.0f, 273.04f);
    }
    g.setColour (juce::Colours::black);
    // Painted over either kind of background and as wide as the editor, so the background stays
    // visible just above 69 and below 546.
    g.fillRect (layout.mainPanel);
}

void VorelAudioProcessorEditor::paintValueBox (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& label,
                                                const juce::String& value, bool highlighted, bool stepGlyphs)
{
    const float x = (float) box.getX(), y = (float) box.getY(), w = (float) box.getWidth(), h = (float) box.getHeight();
    if (w < 1.0f || h < 1.0f)
        return;
    // Proportions are given for a 29-unit row and shrink with it: a 21-unit review row has k of
    // about 0.72.
    const float k = h / 29.0f;
    // The half-unit inset keeps a 1-unit outline inside the box.
    const juce::Rectangle<float> frame (x + 0.5f, y + 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (frame, 3.0f * k);
    if (highlighted)
    {
        g.setColour (juce::Colour (0x210095bf));
        g.fillRoundedRectangle (frame, 3.0f * k);
    }
    g.setColour (juce::Colour (0xe00095bf));
    g.drawRoundedRectangle (frame, 3.0f * k, juce::jmax (1.0f, k));

    const int ix = box.getX(), iy = box.getY(), iw = box.getWidth(), ih = box.getHeight();
    // The label does not go below 11 units, so in a short row its area shrinks but its font does
    // not.
    g.setFont (juce::Font (juce::jmax (11.0f, 6.0f * k)));
    g.setColour (juce::Colour (0xb886c1d9));
    g.drawFittedText (label, ix, iy + juce::roundToInt (4 * k), iw, juce::jmax (0, juce::roundToInt (7 * k)), juce::Justification::centred, 1, 0.72f);

    // Width kept free at both sides for the step glyphs, and kept even when they are not drawn so
    // the value stays centred. In a 73 by 29 box the zone is 16, leaving 73 - 32 - 4 = 37 for the
    // value.
    const int zone = juce::roundToInt (16 * k);
    if (stepGlyphs)
    {
        g.setFont (juce::Font (10.5f * k));
        g.setColour (juce::Colour (colours::blue));
        const int gy = iy + juce::roundToInt (3 * k) + juce::roundToInt (2 * k);
        const int gh = juce::jmax (0, ih - 2 * juce::roundToInt (2 * k));
        g.drawFittedText ("-", ix + 2, gy, zone, gh, juce::Justification::centred, 1);
        g.drawFittedText ("+", ix + iw - zone - 2, gy, zone, gh, juce::Justification::centred, 1);
    }
    g.setFont (juce::Font (11.0f * k));
    g.setColour (juce::Colour (colours::blue));
    g.drawFittedText (value, ix + zone + 2, iy + juce::roundToInt (11 * k), juce::jmax (0, iw - 2 * zone - 4),
                      juce::jmax (0, juce::roundToInt (15 * k)), juce::Justification::centred, 1, 0.72f);
}

void VorelAudioProcessorEditor::paintInputMeters (juce::Graphics& g)
{
    const auto area = layout.headerDisplay;
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    if (w <= 0 || h <= 0)
        return;

    auto& nf = noiseFloorPanel();
    const int s = juce::jlimit (0, 9, editorState.selectedSlot);
    const auto history = session.getLevelHistory();
    const bool hasHistory = history.hasData && history.lastIndex >= 0;
    // The trace takes the colour of the slot its history was recorded for, which may differ from
    // the selected slot named in the readout.
    const auto c = getSlotColour (hasHistory ? history.slot : s);
    const auto ember = juce::Colour (colours::ember);
    const auto learn = layout.learnButton.toFloat();

    // Holds until the function returns, so the readout, the LEARN button and the bubble are
    // clipped to the display's inside as well.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (juce::Rectangle<float> (x + 3, y + 3, w - 6, h - 6).toNearestInt());
    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRoundedRectangle (x + 4, y + 3, w - 8, h - 6, 2.0f);

    const float xl = x + 9, traceWidth = juce::jmax (0.0f, w - 18), yc = (y + 7) + juce::jmax (0.0f, h - 14) / 2.0f;
    const float reach = 0.48f * juce::jmax (0.0f, h - 14);

    // Gap around the LEARN button while the hint bubble shows.
    const float e = juce::jlimit (0.0f, 1.0f, nf.hintLevel);
    const bool gapActive = e > 0.01f;
    // The gap is a tenth wider than the button and centred on it: with the default layout it runs
    // from 332.6 to 385.4.
    const float gx = learn.getCentreX() - 0.55f * learn.getWidth(), gapEnd = gx + 1.1f * learn.getWidth();
    // Factor for the trace height at px: 1 outside the gap, 1 - e in its middle, with smooth edges
    // 7 units wide. At e = 0.5 the trace keeps half its height there, so the gap opens and closes
    // gradually with the hint.
    auto gapMask = [&] (float px)
    {
        if (! gapActive)
            return 1.0f;
        float t;
        if (px <= gx || px >= gapEnd)
            t = 1.0f;
        else if (px < gx + 7)
            t = 1.0f - smoothStep01 ((px - gx) / 7.0f);
        else if (px > gapEnd - 7)
            t = smoothStep01 ((px - (gapEnd - 7)) / 7.0f);
        else
            t = 0.0f;
        return 1.0f - (1.0f - t) * e;
    };

    juce::Colour centreColour = juce::Colour (colours::gold).withAlpha (0.2f);
    if (! hasHistory)
    {
        g.setColour (centreColour);
        g.drawLine (xl, yc, xl + traceWidth, yc, 0.8f);
    }
    else
    {
        const float q = history.fromPlayback ? 0.96f : 0.54f;
        juce::Path fill, upper, lower;
        bool inRun = false;
        std::vector<juce::Point<float>> runUpper, runLower;
        // Turns the collected points into one closed band plus its two outlines, then empties the
        // lists for the next run. A single point makes no line and is dropped.
        auto flushRun = [&]
        {
            if (runUpper.size() >= 2)
            {
                juce::Path band;
                band.startNewSubPath (runUpper.front());
                upper.startNewSubPath (runUpper.front());
                for (size_t i = 1; i < runUpper.size(); ++i)
                {
                    band.lineTo (runUpper[i]);
                    upper.lineTo (runUpper[i]);
                }
                lower.startNewSubPath (runLower.front());
                // Walks back along the lower edge to close the band. The test comes before the
                // decrement, so index 0 is included and the unsigned counter does not wrap inside
                // the loop.
                for (size_t i = runLower.size(); i-- > 0;)
                    band.lineTo (runLower[i]);
                for (size_t i = 1; i < runLower.size(); ++i)
                    lower.lineTo (runLower[i]);
                band.closeSubPath();
                fill.addPath (band);
            }
            runUpper.clear();
            runLower.clear();
            inRun = false;
        };
        for (int i = 0; i < LevelHistory::size; ++i)
        {
            // The history is a ring whose newest entry is lastIndex, so the entry after it is the
            // oldest. Reading from there puts time from left to right and the newest level last.
            const auto entry = history.levels[(size_t) ((history.lastIndex + 1 + i) % LevelHistory::size)];
            // The square root lifts quiet levels, 0.25 being drawn at 0.5. Negative entries are
            // raised to 0 first, as their root would not be a number.
            const float a = juce::jlimit (0.0f, 1.0f, std::sqrt (juce::jmax (0.0f, entry)));
            const float px = xl + (float) i * traceWidth / 191.0f;
            const float m = gapMask (px);
            // Where the mask has all but closed, the run is cut; otherwise the fill would bridge
            // the gap behind the button.
            if (m <= 0.015f)
            {
                flushRun();
                continue;
            }
            inRun = true;
            // The lower half is drawn at 72 percent of the upper: a = 0.5 with a reach of 16.32
            // goes 8.16 up and 5.88 down.
            runUpper.push_back ({ px, yc - m * a * reach });
            runLower.push_back ({ px, yc + 0.72f * m * a * reach });
        }
        // The last run usually reaches the right end with no gap to flush it.
        if (inRun)
            flushRun();
        g.setColour (c.withAlpha (0.34f * q));
        g.fillPath (fill);
        g.setColour (c.withAlpha (0.28f * q));
        g.strokePath (lower, juce::PathStrokeType (1.0f));
        g.setColour (c.interpolatedWith (ember, 0.12f).withAlpha (q));
        g.strokePath (upper, juce::PathStrokeType (1.15f));
        centreColour = c.withAlpha (0.24f * q);
    }

    g.setColour (centreColour);
    if (! gapActive)
        g.drawLine (xl, yc, xl + traceWidth, yc, 0.6f);
    else
    {
        g.drawLine (xl, yc, juce::jmax (gx, xl), yc, 0.6f);
        g.drawLine (juce::jmin (gapEnd, xl + traceWidth), yc, xl + traceWidth, yc, 0.6f);
        // The cover ends 2 units above the LEARN button: from 13, 30 units deep, to 43 in the
        // default layout. Its two 7-unit gradients match the soft edges of gapMask, so the trace
        // and the cover fade together.
        const float top = y + 2, depth = learn.getY() - y - 4;
        g.setColour (juce::Colours::black.withAlpha (0.94f * e));
        g.fillRect (juce::Rectangle<float> (gx + 7, top, juce::jmax (0.0f, gapEnd - gx - 14), depth));
        juce::ColourGradient leftEdge (juce::Colours::transparentBlack, gx, 0, juce::Colours::black.withAlpha (0.94f * e), gx + 7, 0, false);
        g.setGradientFill (leftEdge);
        g.fillRect (juce::Rectangle<float> (gx, top, 7, depth));
        juce::ColourGradient rightEdge (juce::Colours::black.withAlpha (0.94f * e), gapEnd - 7, 0, juce::Colours::transparentBlack, gapEnd, 0, false);
        g.setGradientFill (rightEdge);
        g.fillRect (juce::Rectangle<float> (gapEnd - 7, top, 7, depth));
    }

    // Noise-floor readout and slot label
    const float f = nf.valueFlash;
    // A flash mixes in up to 58 percent ember and lifts the opacity from 0.96 to full.
    const auto textColour = c.interpolatedWith (ember, 0.58f * f).withAlpha (0.96f + 0.04f * f);
    const auto source = session.getSourceMode();
    juce::String readout;
    // A manual floor counts for live input alone; the other sources show the value found for the
    // selected slot. Two dashes mean that no value is known yet.
    if (session.isManualNoiseFloorEnabled() && source == vorel::SourceMode::liveInput)
        readout = "NF MANUAL " + formatOneDecimal (session.getManualNoiseFloorDb()) + "dB";
    else if (source == vorel::SourceMode::fileImport)
        readout = session.hasImportedNoiseFloor (s) ? "NF AUTO " + formatOneDecimal (session.getImportedNoiseFloorDb (s)) + "dB" : "NF AUTO --";
    else if (source == vorel::SourceMode::virtualInstrument)
        readout = session.hasInstrumentNoiseFloor (s) ? "NF AUTO " + formatOneDecimal (session.getInstrumentNoiseFloorDb (s)) + "dB" : "NF AUTO --";
    else
    {
        const auto learning = session.getNoiseFloorLearningStatus (s);
        readout = learning.learned ? "NF " + juce::String (juce::roundToInt (learning.noiseFloorDb)) + "dB" : "NF --";
    }
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (textColour);
    g.drawFittedText (readout, juce::Rectangle<float> (x + 10, y + h - 12, 72, 8).toNearestInt(), juce::Justification::centredLeft, 1, 0.72f);
    g.drawFittedText ("SL" + juce::String (s + 1), juce::Rectangle<float> (x + w - 40, y + h - 12, 30, 8).toNearestInt(),
                      juce::Justification::centredRight, 1, 0.72f);

    // LEARN button
    const bool possible = nf.learningPossible();
    const auto learningStatus = session.getNoiseFloorLearningStatus (s);
    // Learning is shown just while it is possible, so the countdown and the sweep disappear with
    // the source or state that allowed them.
    const bool learningNow = learningStatus.learning && possible;
    const float glow = possible ? nf.learnGlow : 0.0f;
    const juce::Rectangle<float> button (learn.getX() + 0.5f, learn.getY() + 0.5f, learn.getWidth() - 1, learn.getHeight() - 1);
    // The cast picks the 0 to 255 form of withAlpha, where 0x1a is about a tenth; a bare integer
    // would be ambiguous between the two overloads.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x1a));
    g.fillRoundedRectangle (button, 2.0f);
    if (glow > 0.0f)
    {
        g.setColour (c.interpolatedWith (ember, 0.45f).withAlpha (0.58f * glow));
        g.fillRoundedRectangle (button.expanded (1.0f), 2.5f);
        g.setColour (c.withAlpha (0.18f * glow));
        g.fillRoundedRectangle (button, 2.0f);
    }
    const float remaining = juce::jlimit (0.0f, 1.0f, 1.0f - learningStatus.progress);
    // The sweep fades over the last 8 percent of learning: with 0.04 remaining it is at half
    // strength, so the full bar does not vanish abruptly.
    const float sweepAlpha = juce::jlimit (0.0f, 1.0f, remaining / 0.08f);
    const float filledWidth = (1.0f - remaining) * (learn.getWidth() - 1);
    if (learningNow && filledWidth > 0.5f)
    {
        g.setColour (c.withAlpha (0.78f * sweepAlpha));
        g.fillRoundedRectangle (button.withWidth (filledWidth), 2.0f);
    }
    const float outlineAlpha = learningNow ? 0.96f : (possible ? 0.66f + 0.3f * glow : 0.25f);
    g.setColour (c.interpolatedWith (ember, 0.42f * glow).withAlpha (outlineAlpha));
    g.drawRoundedRectangle (button, 2.0f, 1.0f + 0.6f * glow);
    const auto captionArea = juce::Rectangle<float> (learn.getX() + 2, learn.getY(), learn.getWidth() - 4, learn.getHeight()).toNearestInt();
    const auto caption = learningNow ? juce::String (learningStatus.secondsRemaining) + " sec" : juce::String ("LEARN");
    g.drawFittedText (caption, captionArea, juce::Justification::centred, 1, 0.72f);
    // The caption is drawn again in black, clipped to the filled part, so letters crossing the
    // edge of the sweep stay readable on both sides. The inner state ends that clip before the
    // bubble is painted.
    if (learningNow && filledWidth > 0.5f)
    {
        juce::Graphics::ScopedSaveState inner (g);
        g.reduceClipRegion (button.withWidth (filledWidth).toNearestInt());
        g.setColour (juce::Colours::black.withAlpha (0.88f * sweepAlpha));
        g.drawFittedText (caption, captionArea, juce::Justification::centred, 1, 0.72f);
    }

    // "Shhh" bubble
    if (e > 0.01f)
    {
        // Fits the face between the top of the display and the button, 45 - 11 - 7 = 27 units in
        // the default layout.
        const float side = juce::jlimit (20.0f, 28.0f, learn.getY() - y - 7);
        if (auto face = recolouredCopy (images.smiley.get(), juce::Colours::black, c))
        {
            juce::Graphics::ScopedSaveState faceClip (g); // the fading face's layer stays face-sized
            g.reduceClipRegion (juce::Rectangle<float> (gx + 5, y + 3, side, side).getSmallestIntegerContainer().expanded (1));
            face->drawWithin (g, { gx + 5, y + 3, side, side }, juce::RectanglePlacement::centred, e);
        }
        int dots = 3;
        if (learningNow)
        {
            // Runs five dot cycles over one learning period. With 0.75 remaining, 3.75 leaves a
            // fraction of 0.75 and three dots; with 0.625 the fraction is 0.125 and there are
            // none. As the remainder falls, the dots count down within a cycle. Without learning
            // the three dots stand still.
            double whole = 0.0;
            const double fraction = std::modf (5.0 * remaining, &whole);
            dots = juce::jlimit (0, 3, (int) (4.0 * fraction));
        }
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.setColour (c.withAlpha (0.96f * e));
        g.drawFittedText ("Shhh" + juce::String::repeatedString (".", dots),
                          juce::Rectangle<float> (gx + 24, y + 15, juce::jmax (1.0f, 1.1f * learn.getWidth() - 32) + 7, 10).toNearestInt(),
                          juce::Justification::centredLeft, 1, 0.72f);
    }
}

void VorelAudioProcessorEditor::paintFileDragBanner (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xc2000000));
    g.fillRoundedRectangle (10, 10, 680, 553, 8);
    g.setColour (juce::Colour (0xf5d9c186));
    g.drawRoundedRectangle (10.5f, 10.5f, 679, 552, 8, 1.5f);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    // The title uses the outline's colour, which is still set. The final true lets text that is
    // too long end in an ellipsis.
    g.drawText (editorState.fileDragTitle, juce::Rectangle<int> (90, 247, 520, 32), juce::Justification::centred, true);
    g.setFont (juce::Font (11.0f));
    g.setColour (juce::Colour (0xe0f6f1e2));
    g.drawText (editorState.fileDragBody, juce::Rectangle<int> (90, 279, 520, 46), juce::Justification::centred, true);
}

//==============================================================================
void VorelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The frozen frame is drawn at its own pixel size, so it comes before the scale transform and
    // replaces the rest of the painting.
    if (frozenFrame.isValid())
    {
        g.drawImageAt (frozenFrame, 0, 0);
        return;
    }
    g.fillAll (juce::Colours::black);
    if (images.background.isValid())
    {
        // Rebuilt on the first paint after a scale change and reused until the next one.
        if (scaledBackgroundIndex != uiScaleIndex)
            rebuildScaledBackground();
        g.drawImageAt (scaledBackground, 0, 0);
    }
    // From here on everything is drawn in design units, including what the panels paint with this
    // context.
    g.addTransform (juce::AffineTransform::scale (getScaleFactor()));
    paintEditorBackground (g);

    if (images.productEmblem != nullptr && ! layout.emblem.isEmpty())
        images.productEmblem->drawWithin (g, layout.emblem.toFloat(), juce::RectanglePlacement::centred, 1.0f);

    paintInputMeters (g);

    // A live review takes over the area of these rows, so none of the boxes below is painted then.
    // A stopped session or another source still shows them.
    const bool liveReview = session.isReviewing() && ! session.stopped() && session.getSourceMode() == vorel::SourceMode::liveInput;
    if (! liveReview)
    {
        const bool live = session.getSourceMode() == vorel::SourceMode::liveInput;
        const auto& boxHover = editorState.valueBoxHover;
        // The step glyphs appear for live input alone, where the sizes can be stepped.
        paintValueBox (g, layout.velocityBox, "VELOCITY", juce::String ((int) velocitySlider.getValue()), boxHover[0], live);
        paintValueBox (g, layout.roundRobinBox, "ROUND-ROBIN", juce::String ((int) roundRobinSlider.getValue()), boxHover[1], live);
        paintValueBox (g, layout.retriggerBox, "RETRIGGER", live ? juce::String ((int) retriggerSlider.getValue()) : juce::String ("AUTO"),
                       boxHover[2], live);
        takeReview().paintTransportFace (g);

        // Follows handlePlaybackModeButton: in review the caption names what a press will do,
        // otherwise the current mode.
        juce::String playback;
        if (session.isReviewing())
            playback = audition().playbackActive ? "STOP" : "ALL";
        else
            playback = audition().getPlaybackModeName();
        // The button's bounds are in pixels and the transform would scale them again, so they are
        // divided back first: at 1.5 an x of 126 becomes 84.
        const auto playbackBox = (playbackModeButton.getBounds().toFloat() / getScaleFactor()).toNearestInt();
        paintValueBox (g, playbackBox, "PLAYBACK", playback, playbackModeButton.isDown(), false);
    }

    // Later panels cover earlier ones, so the record range marks lie on top of the matrix grid.
    cellPanel().paint (g);
    slotStrip().paint (g);
    matrixGrid().paint (g);
    recordRange().paint (g);
}

void VorelAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    if (frozenFrame.isValid())
        return; // the picture under the overlay holds these already
    // The scale set in paint does not carry over to this call, so it is applied again.
    g.addTransform (juce::AffineTransform::scale (getScaleFactor()));
    // Hover help is drawn over the noise floor hint, and the drag banner last, above both and the
    // child components.
    noiseFloorPanel().paint (g);
    hoverHelp().paint (g);
    if (editorState.fileDragActive)
        paintFileDragBanner (g);
}
