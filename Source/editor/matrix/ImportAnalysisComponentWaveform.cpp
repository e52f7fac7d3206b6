// The import review's waveform view: the lead stem drawn per pixel column with each hit owning the stretch
// up to the next onset, selection by click and sweep, zoom and scroll, the millisecond ruler of the focused
// hit, and audition.
#include "editor/matrix/ImportAnalysisComponent.h"

#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
constexpr juce::uint32 ember = colours::ember;

// The cast picks the byte overload of withAlpha, so alpha runs from 0 to 255 here; the float
// overload would read the number as a fraction from 0 to 1.
juce::Colour emberAlpha (int alpha) { return juce::Colour (ember).withAlpha ((juce::uint8) alpha); }
} // namespace

// The result is at least one millisecond, even without a lead overview, because zooming and the
// column cache divide by it.
double ImportAnalysisComponent::getDuration() const
{
    const auto* overview = leadOverview();
    return overview != nullptr ? juce::jmax (overview->durationSeconds, 0.001) : 0.001;
}

// Limits zooming in to about 1024 overview points across the view, but not below 50 ms and not
// beyond the whole lead. A 60 s lead with 65536 points stops at 60 * 1024 / 65536 = 0.94 s; a 2 s
// lead with as many points would give 0.03 s and is held at 0.05 s. An overview without points
// returns the full duration, which rules out zooming in.
double ImportAnalysisComponent::getMinimumVisibleSpan() const
{
    const auto* overview = leadOverview();
    if (overview == nullptr)
        return 0.001;
    const double d = getDuration();
    const auto n = overview->minima.size();
    if (n == 0)
        return d;
    return juce::jmin (juce::jmax (d * 1024.0 / (double) n, 0.05), d);
}

juce::Rectangle<float> ImportAnalysisComponent::getWaveformRect() const { return waveformRectFor (layout); }

// Takes the title strip off the top and room for the lower margin off the bottom, flooring the
// size at zero so a tiny layout gives an empty rectangle instead of a negative one. At s = 1 an
// area of 600 by 200 loses a strip of 15, then 25 and 3, and leaves 596 by 157.
juce::Rectangle<float> ImportAnalysisComponent::waveformRectFor (const Layout& layout)
{
    const auto a = layout.waveformArea.toFloat();
    const float s = layout.s;
    const float strip = juce::jmin (15.0f * s, 0.4f * a.getHeight());
    const float h = juce::jmax (0.0f, juce::jmax (0.0f, juce::jmax (0.0f, a.getHeight() - strip) - 25.0f * s) - 3.0f * s);
    return { a.getX() + 2.0f * s, a.getY() + strip + 1.5f * s, juce::jmax (0.0f, a.getWidth() - 4.0f * s), h };
}

// Maps linearly and does not clamp: a time outside the view gives an x outside the waveform, which
// the sweep relies on to leave out hits that are scrolled away. With a view of 2 s to 4 s and a
// waveform 400 wide starting at x = 10, 2.5 s lands on 110.
float ImportAnalysisComponent::timeToX (double seconds) const
{
    const auto wave = getWaveformRect();
    const double span = juce::jmax (viewEnd - viewStart, 0.001);
    return (float) (wave.getX() + (seconds - viewStart) / span * wave.getWidth());
}

// The inverse of timeToX inside the waveform, but clamped, so an x beyond either edge returns the
// view's start or end. The width is floored at 1 to keep the division finite.
double ImportAnalysisComponent::xToTime (float x) const
{
    const auto wave = getWaveformRect();
    const double span = juce::jmax (viewEnd - viewStart, 0.001);
    return viewStart + span * juce::jlimit (0.0, 1.0, (double) (x - wave.getX()) / juce::jmax (wave.getWidth(), 1.0f));
}

// Returns the index of the hit with the latest onset at or before the time, or the earliest hit
// when the time lies before the first onset. The result is -1 only for an empty hit list. The hits
// need not be sorted by time, hence the full scan; with equal onsets the lower index wins.
int ImportAnalysisComponent::findHitAtTime (double seconds) const
{
    int owner = -1, earliest = -1;
    for (int i = 0; i < (int) analysis.hits.size(); ++i)
    {
        const double onset = analysis.hits[(size_t) i].timeSeconds;
        if (earliest < 0 || onset < analysis.hits[(size_t) earliest].timeSeconds)
            earliest = i;
        // A microsecond of slack (less than a sample) for the pointer's rounding: a click on an onset is on its hit.
        if (onset <= seconds + 1e-6 && (owner < 0 || onset > analysis.hits[(size_t) owner].timeSeconds))
            owner = i;
    }
    return owner >= 0 ? owner : earliest;
}

//==============================================================================
// Zoom, scroll and pinch

void ImportAnalysisComponent::zoomWaveformView (double factor, double anchor)
{
    // Sets the view to the old span times factor, so a factor below 1 zooms in. A focused hit
    // overrides the caller's anchor and is centred; otherwise the anchor keeps its relative place.
    // In a 10 s lead viewed from 2 s to 6 s, factor 0.5 around 3 s gives a span of 2 s, an offset
    // of 0.5 s and a view from 2.5 s to 4.5 s, with 3 s still a quarter of the way in.
    const double d = getDuration();
    const double span = juce::jmax (viewEnd - viewStart, 0.001);
    const double minimum = getMinimumVisibleSpan();
    // The minimum span is tested first and wins over the requested one; the duration caps the
    // rest.
    const double newSpan = minimum > span * factor ? minimum : juce::jmin (d, span * factor);
    const bool focused = isValidHit (focusedHit);
    if (focused)
        anchor = juce::jlimit (0.0, d, analysis.hits[(size_t) focusedHit].timeSeconds);
    const double e = anchor < 0.0 ? 0.0 : juce::jmin (d, anchor);
    const double offset = focused ? newSpan / 2.0 : (e - viewStart) / span * newSpan;
    // Keeps the view inside the lead. Near either end this shifts the view, so a focused hit close
    // to the start or end is then not in the middle.
    viewStart = e - offset < 0.0 ? 0.0 : juce::jmin (juce::jmax (d - newSpan, 0.0), e - offset);
    viewEnd = viewStart + newSpan;
    updateControls();
    repaint();
}

// Returns true for a position inside the waveform even when there is no lead to move, and false
// outside it. Shift scrolls; without shift the wheel zooms around the pointer.
bool ImportAnalysisComponent::wheelWaveform (juce::Point<float> position, float deltaX, float deltaY, bool shift)
{
    if (! getWaveformRect().contains (position))
        return false;
    if (leadOverview() == nullptr)
        return true;
    const double span = juce::jmax (viewEnd - viewStart, 0.001);
    if (shift)
    {
        // With shift held the wheel movement may arrive on either axis, so the larger one counts.
        // A positive delta moves the view earlier by 35% of the span per unit: 0.5 on a 2 s view
        // moves it by 0.35 s.
        const double d = std::abs (deltaX) > std::abs (deltaY) ? deltaX : deltaY;
        viewStart = juce::jlimit (0.0, juce::jmax (0.0, getDuration() - span), viewStart - d * span * 0.35);
        viewEnd = viewStart + span;
        updateControls();
        repaint();
        return true;
    }
    // Falls back to the horizontal delta when the vertical one is practically zero. The exponent
    // makes opposite movements cancel: +1 multiplies the span by 2.83 and -1 by 0.35, as long as
    // neither limit is reached.
    const double d = std::abs (deltaY) <= 0.0001f ? deltaX : deltaY;
    if (std::abs (d) > 0.0001)
        zoomWaveformView (std::pow (2.0, 1.5 * d), xToTime (position.x));
    return true;
}

bool ImportAnalysisComponent::magnifyWaveform (juce::Point<float> position, float scaleFactor)
{
    if (! getWaveformRect().contains (position))
        return false;
    // A pinch scale above 1 means a shorter span, hence the reciprocal: 2 halves the view. The
    // limits bound one gesture step to a factor of ten and keep a scale of zero out of the
    // division.
    if (leadOverview() != nullptr)
        zoomWaveformView (1.0 / juce::jlimit (0.1, 10.0, (double) scaleFactor), xToTime (position.x));
    return true;
}

//==============================================================================
// Selection

void ImportAnalysisComponent::pressWaveform (juce::Point<float> position, juce::ModifierKeys mods)
{
    // The check for an empty list is what makes clicked a usable index below, since findHitAtTime
    // returns -1 only then.
    if (leadOverview() == nullptr || analysis.hits.empty() || ! getWaveformRect().contains (position))
        return;
    clearNotice();
    const int clicked = findHitAtTime (xToTime (position.x));
    const bool command = mods.isCommandDown() || mods.isCtrlDown();

    // Extends from the focused hit to the clicked one by onset time, both ends included, whatever
    // their order in the list. With command or ctrl the range is added to the selection instead of
    // replacing it. The focus moves to the clicked hit, so a further shift click starts from
    // there. Without a valid focus, shift is ignored and the press is handled below.
    if (mods.isShiftDown() && isValidHit (focusedHit))
    {
        if (! command)
            selectedHits.clear();
        const double a = analysis.hits[(size_t) focusedHit].timeSeconds, b = analysis.hits[(size_t) clicked].timeSeconds;
        for (int i = 0; i < (int) analysis.hits.size(); ++i)
        {
            const double onset = analysis.hits[(size_t) i].timeSeconds;
            if (onset >= juce::jmin (a, b) && onset <= juce::jmax (a, b))
                appendToSelection (i);
        }
        focusedHit = clicked;
        // Clearing the pressed state makes a drag after a shift click do nothing, so the range
        // just selected is not replaced by a sweep.
        wavePressed = false;
        auditionOnRelease = false;
    }
    else
    {
        if (command)
        {
            // Saved before the toggle, because an additive sweep starts again from this copy. Once
            // the pointer moves far enough, the toggle made by the press itself no longer counts.
            waveSavedSelection = selectedHits;
            toggleInSelection (clicked);
        }
        else
        {
            selectedHits = { clicked };
            focusedHit = selectionAnchor = clicked;
            waveSavedSelection.clear();
        }
        wavePressPoint = waveCurrentPoint = position;
        waveAdditive = command;
        // The audition waits for the release, when it is known whether the press was a click or
        // the start of a sweep.
        auditionOnRelease = ! command;
        wavePressed = true;
        waveBoxActive = waveMoved = false;
    }
    updateControls();
    repaint();
}

void ImportAnalysisComponent::dragWaveform (juce::Point<float> position)
{
    if (! wavePressed)
        return;
    // Movement under 4 scaled units still counts as a click. The test stops once the box is
    // active, so a sweep can shrink back to its starting point without freezing.
    if (! waveBoxActive && position.getDistanceFrom (wavePressPoint) < 4.0f * layout.s)
        return;
    waveBoxActive = waveMoved = true;
    const auto wave = getWaveformRect();
    waveCurrentPoint = { juce::jlimit (wave.getX(), wave.getRight(), position.x), juce::jlimit (wave.getY(), wave.getBottom(), position.y) };
    // The selection is rebuilt on each move rather than added to, so hits drop out again when the
    // box shrinks away from them.
    selectedHits = waveAdditive ? waveSavedSelection : std::vector<int>();
    const float x0 = juce::jmin (wavePressPoint.x, waveCurrentPoint.x), x1 = juce::jmax (wavePressPoint.x, waveCurrentPoint.x);
    for (int i = 0; i < (int) analysis.hits.size(); ++i)
    {
        // A hit is caught by its onset, not by the stretch it owns: a box drawn wholly between two
        // onsets selects neither. The focus ends on the caught hit with the highest index and
        // stays where it was when the box catches none.
        const float x = timeToX (analysis.hits[(size_t) i].timeSeconds);
        if (x >= x0 && x <= x1)
        {
            appendToSelection (i);
            focusedHit = i;
        }
    }
    updateControls();
    repaint();
}

void ImportAnalysisComponent::releaseWaveform()
{
    // Must run before the flags are reset below, since they tell a plain click from a sweep. Only
    // the waveform area is repainted afterwards, because the release removes the box but leaves
    // the selection as it is.
    if (auditionOnRelease && ! waveMoved && auditionEnabled)
        auditionFocusedHit();
    wavePressed = waveBoxActive = waveAdditive = waveMoved = false;
    auditionOnRelease = false;
    waveSavedSelection.clear();
    repaint (layout.waveformArea);
}

void ImportAnalysisComponent::auditionFocusedHit()
{
    if (! auditionEnabled || ! isValidHit (focusedHit))
        return;
    // The newest request waits for the one being read; requests in between are dropped.
    auto request = std::make_shared<Analysis> (analysis);
    // The request works on its own copy of the analysis, so later edits in the review do not reach
    // it. The overviews are dropped from the copy before it is queued.
    request->stemOverviews.clear();
    pendingAudition = std::move (request);
    pendingAuditionHit = focusedHit;
    startPendingAudition();
}

void ImportAnalysisComponent::startPendingAudition()
{
    // One audition is read at a time. A request made meanwhile stays in pendingAudition until the
    // callback below calls this method again.
    if (auditionRunning || pendingAudition == nullptr)
        return;
    auto request = std::move (pendingAudition);
    pendingAudition = nullptr;
    juce::Component::SafePointer<ImportAnalysisComponent> safe (this);
    auto& session = editor.getSession();
    // The return value tells whether the reading started, and the callback clears the flag later;
    // it must not run before this assignment, which would set the flag again. The session is
    // captured apart from the component because the previews have to be stopped even when the
    // component is already gone, so the session must outlive the callback.
    auditionRunning = editor.auditionImportHit (std::move (request), pendingAuditionHit, [safe, &session] {
        if (safe == nullptr || ! safe->auditionEnabled)
        {
            // The review closed, or audition was turned off, while the hit was read: no sound outlives it.
            session.stopAllPreviews();
            if (safe != nullptr)
            {
                safe->auditionRunning = false;
                safe->pendingAudition = nullptr;
            }
            return;
        }
        safe->auditionRunning = false;
        safe->startPendingAudition();
    });
}

//==============================================================================
// Drawing

void ImportAnalysisComponent::rebuildColumnCache (int columns)
{
    const auto* overview = leadOverview();
    const double d = getDuration();
    const double span = juce::jmax (viewEnd - viewStart, 0.001);
    const auto n = overview != nullptr ? (juce::int64) overview->minima.size() : 0;

    std::vector<int> order ((size_t) analysis.hits.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = (int) i;
    // Sorts indices rather than the hits, whose order in the list is what the selection and focus
    // refer to.
    std::stable_sort (order.begin(), order.end(),
                      [this] (int a, int b) { return analysis.hits[(size_t) a].timeSeconds < analysis.hits[(size_t) b].timeSeconds; });

    // Columns that receive no data below keep these values: a flat line on the centre and no
    // owner.
    columnMinimum.assign ((size_t) columns, 0.0f);
    columnMaximum.assign ((size_t) columns, 0.0f);
    columnOwner.assign ((size_t) columns, -1);
    size_t nextHit = 0; // the first hit in time order whose onset lies after the column
    for (int c = 0; c < columns; ++c)
    {
        const double t0 = viewStart + c * span / columns;
        // A column covers its start but not its end: the largest double below the next column's
        // start is used, so an onset exactly on the boundary belongs to the column on its right.
        const double t1 = std::nextafter (viewStart + (c + 1) * span / columns, -std::numeric_limits<double>::infinity());
        // nextHit only moves forward, so the hits are walked once for the whole width. When
        // several onsets fall into one column, the last one owns it.
        while (nextHit < order.size() && analysis.hits[(size_t) order[nextHit]].timeSeconds <= t1)
            ++nextHit;
        const int owner = nextHit > 0 ? order[nextHit - 1] : -1;
        const bool hasNext = nextHit < order.size();
        const double nextOnset = hasNext ? analysis.hits[(size_t) order[nextHit]].timeSeconds : 0.0;
        columnOwner[(size_t) c] = owner;
        if (n <= 0)
            continue;

        // Where a hit begins inside a column, the part before its onset is left out, so the tail
        // of the previous hit is not drawn as part of the new one.
        const double start = owner >= 0 ? juce::jmax (t0, analysis.hits[(size_t) owner].timeSeconds) : t0;
        const double end = hasNext ? juce::jmin (t1, nextOnset) : t1;
        auto i0 = juce::jlimit ((juce::int64) 0, n - 1, (juce::int64) std::floor (start / d * (double) n));
        // Takes at least one overview point, which keeps the waveform visible when the zoom is so
        // close that several columns share a point.
        auto i1 = juce::jmax (i0 + 1, juce::jmin ((juce::int64) std::ceil (end / d * (double) n), n));
        // Leaves out the point that contains the next onset, as its peak may already belong to the
        // next hit. With 1000 points over 10 s and an onset at 2.505 s, the range ends before
        // point 250. If nothing remains, the column stays flat.
        if (hasNext)
            i1 = juce::jmin (i1, juce::jlimit ((juce::int64) 0, n, (juce::int64) std::floor (nextOnset / d * (double) n)));
        if (start < end && i1 > i0)
        {
            float lo = overview->minima[(size_t) i0], hi = overview->maxima[(size_t) i0];
            for (auto i = i0 + 1; i < i1; ++i)
            {
                lo = juce::jmin (lo, overview->minima[(size_t) i]);
                hi = juce::jmax (hi, overview->maxima[(size_t) i]);
            }
            columnMinimum[(size_t) c] = lo;
            columnMaximum[(size_t) c] = hi;
        }
    }
    // These three values are what painting compares to decide on a rebuild. A change of the hits
    // or the lead alone does not show in them, so such a change has to reset the cache as well.
    cachedColumns = columns;
    cachedViewStart = viewStart;
    cachedViewEnd = viewEnd;
}

void ImportAnalysisComponent::paintWaveformView (juce::Graphics& g, juce::Rectangle<int> area, float s)
{
    // 1. Frame
    const auto frame = juce::Rectangle<float> ((float) area.getX() + 0.5f, (float) area.getY() + 0.5f,
                                               juce::jmax (0.0f, (float) area.getWidth() - 1.0f), juce::jmax (0.0f, (float) area.getHeight() - 1.0f));
    g.setColour (juce::Colour (0xb8000000));
    g.fillRoundedRectangle (frame, 3.0f * s);
    g.setColour (emberAlpha (148));
    g.drawRoundedRectangle (frame, 3.0f * s, 0.8f * s);

    // 2
    const auto* overview = leadOverview();
    if (overview == nullptr)
        return;

    // 3. Title
    const auto a = area.toFloat();
    // The same strip height as in waveformRectFor; the two must change together or the title runs
    // into the waveform.
    const float strip = juce::jmin (15.0f * s, 0.4f * a.getHeight());
    const juce::Rectangle<float> title (a.getX() + 4.0f * s, a.getY() + 0.5f * s, juce::jmax (0.0f, a.getWidth() - 8.0f * s),
                                        juce::jmax (0.0f, strip - s));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.setColour (juce::Colour (0xf5a83902));
    g.drawFittedText ("LEAD  " + juce::String (overview->channelCount > 1 ? "STEREO  " : "MONO  ") + overview->name + "  "
                          + juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85")),
                      title.toNearestInt(), juce::Justification::centredLeft, 1, 0.68f);

    // 4. Centre line
    const auto wave = getWaveformRect();
    const float y0 = wave.getY() + wave.getHeight() / 2.0f;
    // Full scale reaches 43% of the height to each side of the centre, leaving a margin at the top
    // and bottom.
    const float amplitude = 0.43f * wave.getHeight();
    if (wave.getWidth() > 0.0f)
    {
        g.setColour (emberAlpha (41));
        g.fillRect (juce::Rectangle<float> (wave.getX(), (float) juce::roundToInt (y0), wave.getWidth(), 1.0f));
    }

    // 5. Columns
    const int columns = juce::jmax (1, juce::roundToInt (wave.getWidth()));
    if (columns != cachedColumns || std::abs (viewStart - cachedViewStart) > 1e-9 || std::abs (viewEnd - cachedViewEnd) > 1e-9)
        rebuildColumnCache (columns);
    const bool normalised = analysis.normalizeVelocityLayers;
    for (int c = 0; c < columns; ++c)
    {
        const float x = wave.getX() + (float) c + 0.5f;
        const float top = y0 - amplitude * columnMaximum[(size_t) c], bottom = y0 - amplitude * columnMinimum[(size_t) c];
        const int owner = columnOwner[(size_t) c];
        if (owner < 0)
        {
            g.setColour (juce::Colour (0x57a83902));
            g.drawLine (x, top, x, bottom, 0.8f * s);
            continue;
        }
        const auto& h = analysis.hits[(size_t) owner];
        const bool selected = isSelected (owner);
        const auto layer = getLayerColour (h.velocityColumn, analysis.velocityColumns);
        // With normalisation on, an included hit is drawn twice: its original level faintly, then
        // the level after its velocity layer's gain. Excluded hits take the plain path below.
        if (normalised && h.included)
        {
            g.setColour (emberAlpha (33));
            g.drawLine (x, top, x, bottom, juce::jmax (0.5f, 0.65f * s));
            // A velocity column without an entry in the gain list is drawn at 0 dB. Gains of -100
            // dB or less count as silence.
            const float gainDb = juce::isPositiveAndBelow (h.velocityColumn, (int) analysis.velocityNormalizationGainDb.size())
                                     ? analysis.velocityNormalizationGainDb[(size_t) h.velocityColumn] : 0.0f;
            const float gain = gainDb <= -100.0f ? 0.0f : std::pow (10.0f, gainDb / 20.0f);
            // A boost can push a peak out of the view, so the ends are clamped. At +12 dB a peak
            // of 0.5 would reach 0.86 of the height above the centre, while there is room for
            // half.
            const float t = juce::jlimit (wave.getY(), wave.getBottom(), y0 - amplitude * gain * columnMaximum[(size_t) c]);
            const float b = juce::jlimit (wave.getY(), wave.getBottom(), y0 - amplitude * gain * columnMinimum[(size_t) c]);
            if (selected)
            {
                g.setColour (juce::Colour (colours::cream));
                g.drawLine (x, t, x, b, 1.2f * s);
            }
            else
            {
                g.setColour (layer.withAlpha ((juce::uint8) 240));
                g.drawLine (x, t, x, b, juce::jmax (0.8f, 0.95f * s));
            }
            continue;
        }
        if (selected)
        {
            g.setColour (juce::Colour (colours::cream));
            g.drawLine (x, top, x, bottom, 1.2f * s);
        }
        else if (h.included)
        {
            g.setColour (layer.withAlpha ((juce::uint8) 230));
            g.drawLine (x, top, x, bottom, 0.8f * s);
        }
        else
        {
            // Hits excluded by the user are drawn fainter than those excluded for another reason.
            g.setColour (juce::Colour (0xff808080).withAlpha (h.excludedByUser ? 0.26f : 0.44f));
            g.drawLine (x, top, x, bottom, 0.8f * s);
        }
    }

    // 6. Sweep
    if (waveBoxActive)
    {
        const float x0 = juce::jlimit (wave.getX(), wave.getRight(), juce::jmin (wavePressPoint.x, waveCurrentPoint.x));
        const float x1 = juce::jlimit (wave.getX(), wave.getRight(), juce::jmax (wavePressPoint.x, waveCurrentPoint.x));
        const juce::Rectangle<float> box (x0, wave.getY(), x1 - x0, wave.getHeight());
        g.setColour (juce::Colour (0x1aa83902));
        g.fillRect (box);
        g.setColour (emberAlpha (184));
        g.drawRect (box, juce::jmax (0.8f * s, 0.7f));
    }

    // 7. Ruler
    paintFocusedRuler (g, wave, s);
}

void ImportAnalysisComponent::paintFocusedRuler (juce::Graphics& g, juce::Rectangle<float> wave, float s)
{
    const double span = viewEnd - viewStart;
    if (! isValidHit (focusedHit) || ! (span > 0.0) || wave.getWidth() <= 0.0f)
        return;
    const double d = getDuration();
    const double onset = analysis.hits[(size_t) focusedHit].timeSeconds;
    // Finds the next later onset, or the lead's end if there is none. Hits within a nanosecond of
    // the focused onset are passed over, since they would give a stretch of no length.
    double next = d;
    for (const auto& h : analysis.hits)
        if (h.timeSeconds > onset + 1e-9 && h.timeSeconds < next)
            next = h.timeSeconds;
    const double stretchStart = juce::jmax (viewStart, onset), stretchEnd = juce::jmin (viewEnd, next);
    if (! (stretchEnd > stretchStart))
        return;

    const auto smooth = [] (double u) { u = juce::jlimit (0.0, 1.0, u); return u * u * (3.0 - 2.0 * u); };
    const double L = (next - onset) * 1000.0, V = span * 1000.0;
    const double visibleStart = juce::jmax (0.0, (stretchStart - onset) * 1000.0), visibleEnd = (stretchEnd - onset) * 1000.0;
    const double width = wave.getWidth();
    // Fades the ruler in by the width of the hit's whole stretch on screen, from 110 to 190 scaled
    // units. At s = 1, a 500 ms stretch in a 2000 ms view 600 wide takes 150, halfway, so F is
    // 0.5.
    const double F = smooth ((L / V * width - 110.0 * s) / (190.0 * s - 110.0 * s));
    if (F <= 0.0)
        return;

    const float yR = wave.getY() + wave.getHeight() - 11.0f * s;
    const auto xAt = [&] (double ms) { return timeToX (onset + ms / 1000.0); };
    g.setColour (emberAlpha (255).withAlpha ((float) (0.28 * F)));
    g.drawLine (xAt (visibleStart), yR, xAt (visibleEnd), yR, juce::jmax (0.5f, 0.65f * s));

    struct Level
    {
        double interval;
        float length;
        bool labelled, fine;
    };
    // Ordered from coarse to fine, in milliseconds. A position shared by several intervals is
    // taken by the first visible one, which has the longer tick and the first claim on label
    // space.
    static constexpr Level levels[] = { { 5000, 4.0f, true, false }, { 2000, 4.0f, true, false }, { 1000, 4.0f, true, false },
                                        { 500, 4.0f, true, false },  { 200, 4.0f, true, false },  { 100, 4.0f, true, false },
                                        { 50, 3.1f, true, false },   { 20, 2.4f, false, true },   { 10, 1.7f, false, true } };
    std::vector<double> drawn;
    std::vector<juce::Rectangle<float>> labels;
    g.setFont (juce::Font (8.0f * s));
    for (const auto& level : levels)
    {
        const double I = level.interval;
        const double pixels = I / V * width;
        // Each interval fades in by its own tick spacing; fine ones may stand closer because they
        // carry no label. At s = 1 with 600 units for 2000 ms, 200 ms ticks are 60 apart and get
        // 0.22 of F, while 100 ms ticks are 30 apart and stay hidden.
        const double visibility = level.fine ? F * smooth ((pixels - 22.0 * s) / (48.0 * s - 22.0 * s))
                                             : F * smooth ((pixels - 48.0 * s) / (88.0 * s - 48.0 * s));
        if (visibility <= 0.001)
            continue;
        // Starts at the first multiple inside the visible part. The small allowance stops rounding
        // from skipping a tick that lies exactly on its edge.
        double m = std::ceil ((visibleStart - 1e-9 * I) / I) * I;
        for (int count = 0; count < 4096 && m <= visibleEnd + 1e-7 * I; ++count, m += I)
        {
            if (m < -1e-6 || m > L + 1e-6)
                continue;
            if (std::any_of (drawn.begin(), drawn.end(), [m] (double other) { return std::abs (other - m) < 1e-6; }))
                continue;
            drawn.push_back (m);
            const float x = xAt (m);
            g.setColour (emberAlpha (255).withAlpha ((float) (0.62 * visibility)));
            g.drawLine (x, yR, x, yR + level.length * s, juce::jmax (0.5f, 0.72f * s));
            // Labels begin at 100 ms; the limit sits slightly lower to absorb the rounding of
            // repeated addition.
            if (! level.labelled || m < 99.999999)
                continue;
            auto box = juce::Rectangle<float> (46.0f * s, 8.0f * s).withCentre ({ x, yR + 3.0f * s + 4.0f * s });
            // Moves a label near an edge back inside the waveform, so it may no longer be centred
            // on its tick. The overlap test has to follow this, as the move can push it onto a
            // neighbour.
            box.setX (juce::jlimit (wave.getX(), juce::jmax (wave.getX(), wave.getRight() - box.getWidth()), box.getX()));
            const auto widened = box.expanded (2.5f * s, 0.0f);
            if (std::any_of (labels.begin(), labels.end(), [&] (const juce::Rectangle<float>& other) { return other.intersects (widened); }))
                continue;
            labels.push_back (box);
            g.setColour (emberAlpha (255).withAlpha ((float) (0.72 * visibility)));
            g.drawFittedText (juce::String (juce::roundToInt (m)) + "ms", box.toNearestInt(), juce::Justification::centred, 1, 0.6f);
        }
    }
}
} // namespace vorel::ui
