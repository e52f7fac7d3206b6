/*
 * Draws the strip of ten slots in two banks of five, and handles its clicks, gain drags and typed
 * entries for names, gains and the three value boxes. Painting reads the matrix grid's cached
 * view, so code that changes a slot refreshes that view before it asks for a repaint. Clicks and
 * drags write to the session, while selection, animation and step repeat live in the editor state.
 * The text fields belong to the editor and are shared between slots, so an index or slider pointer
 * here records what is being edited, and it is cleared before the field is hidden.
 */
#include "editor/matrix/SlotStripPanel.h"

#include "editor/EditorServices.h"
#include "editor/MeterStyle.h"
#include "editor/VorelAudioProcessorEditor.h"
#include "editor/matrix/CellAudition.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "session/Session.h"

#include <cmath>

namespace vorel::ui
{
namespace
{
juce::Rectangle<float> shrunkAboutCentre (juce::Rectangle<int> r, float factor)
{
    return r.toFloat().withSizeKeepingCentre ((float) r.getWidth() * factor, (float) r.getHeight() * factor);
}

// An empty rectangle is rejected before growing, since growing it would create a clickable area
// for something that is not laid out. A box from x 10 to 30 grown by 2 accepts 8 up to but not
// including 32.
bool containsGrown (juce::Rectangle<int> r, int grow, juce::Point<float> p)
{
    if (r.isEmpty())
        return false;
    const auto g = r.expanded (grow);
    return p.x >= (float) g.getX() && p.y >= (float) g.getY() && p.x < (float) g.getRight() && p.y < (float) g.getBottom();
}

// Sign rules shared by both typed entries: at most one "-" and one "+", each only first, not both.
bool signsValid (const juce::String& t)
{
    // Both searches give -1 when the sign is absent. "-3" passes, while "3-" fails on the position
    // and "--3" on the second occurrence.
    const int minus = t.indexOfChar ('-'), plus = t.indexOfChar ('+');
    if (minus >= 0 && (minus != 0 || t.lastIndexOfChar ('-') != minus))
        return false;
    if (plus >= 0 && (plus != 0 || t.lastIndexOfChar ('+') != plus))
        return false;
    return ! (minus >= 0 && plus >= 0);
}

// The character checks alone would let a lone "-" or "." through, which would then be read as the
// number 0.
bool hasDigit (const juce::String& t)
{
    for (auto c : t)
        if (c >= '0' && c <= '9')
            return true;
    return false;
}

// An inactive slot stays at 0.2 even when it is selected. Callers multiply this into their own
// alpha values.
float activityFactor (bool active, bool selected) { return ! active ? 0.2f : (selected ? 1.0f : 0.6f); }
} // namespace

//==============================================================================
SlotStripPanel::SlotStripPanel (VorelAudioProcessorEditor& owner) : EditorPanel (owner)
{
    // Return and loss of focus both commit, and Escape cancels. Hiding a focused field can itself
    // cause a loss of focus, so commit and cancel clear their edit marker first and a following
    // call finds nothing to do. The callbacks hold a bare this pointer and must not run after the
    // panel is gone.
    auto& nameEditor = editor.slotNameEditor;
    nameEditor.onReturnKey = [this] { commitSlotNameEdit(); };
    nameEditor.onFocusLost = [this] { commitSlotNameEdit(); };
    nameEditor.onEscapeKey = [this] { cancelSlotNameEdit(); };
    auto& gainEditor = editor.slotValueEditor;
    gainEditor.onReturnKey = [this] { commitSlotValueEdit(); };
    gainEditor.onFocusLost = [this] { commitSlotValueEdit(); };
    gainEditor.onEscapeKey = [this] { cancelSlotValueEdit(); };
    auto& boxEditor = editor.valueBoxEditor;
    boxEditor.onReturnKey = [this] { commitValueBoxEdit(); };
    boxEditor.onFocusLost = [this] { commitValueBoxEdit(); };
    boxEditor.onEscapeKey = [this] { cancelValueBoxEdit(); };
}

void SlotStripPanel::repaintDesign (juce::Rectangle<int> design, int grow)
{
    editor.repaintDesignArea (design.expanded (grow).toFloat());
}

bool SlotStripPanel::slotCanBeSwitched (int slot) const
{
    const auto& view = editor.matrixGrid().view();
    if (slot < 0 || slot >= kNumSlots)
        return false;
    const auto& status = view.slots[(size_t) slot];
    // One reason is enough: an assigned input, an imported stem, a source or recorded audio. The
    // stem mask has one bit per slot, so slot 3 is tested with the value 8.
    return status.inputChannel >= 0 || (editor.getSession().getStemImporter().getImportedSlotMask() & (1 << slot)) != 0 || status.hasSource
           || view.slotHasAudio[(size_t) slot];
}

//==============================================================================
// Painting

juce::String SlotStripPanel::formatGain (float gainDb)
{
    // Rounding comes before the sign test, so 0.04 is shown as zero without a plus and not as
    // "+0.0".
    const float rounded = std::round (gainDb * 10.0f) / 10.0f;
    const auto text = formatOneDecimal ((double) rounded);
    return rounded > 0.0f ? "+" + text : text;
}

// Builds the outline of a closed tab, or of a tab joined to its panel. The amount only chooses
// between the two shapes and does not scale the geometry, so callers fade the joined shape through
// its alpha.
juce::Path SlotStripPanel::createSlotTabPath (const SlotStripAreas& areas, int slot, float amount)
{
    juce::Path path;
    slot = juce::jlimit (0, kNumSlots - 1, slot);
    const auto tab = areas.tabs[(size_t) slot].toFloat();
    if (juce::jlimit (0.0f, 1.0f, amount) <= 0.001f)
    {
        path.addRoundedRectangle (tab.getX() + 0.5f, tab.getY() + 0.5f, tab.getWidth() - 1.0f, tab.getHeight() - 1.0f, 3.0f);
        return path;
    }
    const auto panel = areas.panel[(size_t) slot].toFloat();
    // The joined shape puts the seam 2 units right of the tab and extends the panel side by the
    // same 2 units.
    const float r = tab.getRight() + 2.0f, pr = panel.getRight() + 2.0f;
    const float py = panel.getY(), pb = panel.getBottom();
    const float tx = tab.getX(), ty = tab.getY(), tb = tab.getBottom();
    const float k = 3.0f;
    // A step is drawn only where the tab ends more than the corner size inside the panel. With a
    // panel bottom at 100, a tab bottom at 90 gets a step, while one at 98 runs straight along the
    // panel edge because two curves would not fit.
    const bool stepBottom = tb < pb - k, stepTop = ty > py + k;

    // The path runs clockwise from the top left of the panel part. The order of the segments
    // matters: each one starts where the last ended.
    path.startNewSubPath (r + k, py);
    path.lineTo (pr - k, py);
    path.quadraticTo (pr, py, pr, py + k);
    path.lineTo (pr, pb - k);
    path.quadraticTo (pr, pb, pr - k, pb);
    if (stepBottom)
    {
        // Goes around the panel's lower left corner, up to the tab's bottom edge, and curves
        // outwards into the tab.
        path.lineTo (r + k, pb);
        path.quadraticTo (r, pb, r, pb - k);
        path.lineTo (r, tb + k);
        path.quadraticTo (r, tb, r - k, tb);
    }
    // Without a step the tab borrows the panel's edge, so both parts share one straight line.
    const float bottom = stepBottom ? tb : pb;
    path.lineTo (tx + k, bottom);
    path.quadraticTo (tx, bottom, tx, bottom - k);
    const float top = stepTop ? ty : py;
    path.lineTo (tx, top + k);
    path.quadraticTo (tx, top, tx + k, top);
    if (stepTop)
    {
        path.lineTo (r - k, ty);
        path.quadraticTo (r, ty, r, ty - k);
        path.lineTo (r, py + k);
        path.quadraticTo (r, py, r + k, py);
    }
    path.closeSubPath();
    return path;
}

// Draws 36 segments of 2 dB each, from 12 dB at the top down to -60 dB. The segment size is fixed
// and does not follow the panel's height, so the caller clips to the panel.
void SlotStripPanel::paintSlotMeter (juce::Graphics& g, juce::Rectangle<float> panel, float levelDb, float peakDb)
{
    const float x = panel.getX(), w = panel.getWidth(), h = panel.getHeight();
    if (w < 1.0f || h < 1.0f)
        return;
    const float level = juce::jlimit (-60.0f, 12.0f, levelDb);
    const float peak = juce::jmax (-60.0f, juce::jmin (12.0f, peakDb));
    // The segments are 5 units apart and 3 high, which makes 35 * 5 + 3 = 178 units in total.
    // Starting 89 above the middle centres them.
    const float top = (float) ((int) h / 2 + (int) panel.getY() - 89);
    auto brighten = [] (juce::Colour c, float amount)
    {
        // Shrinks the distance to 255, so a channel can approach white but not overflow. A value
        // of 100 with amount 0.26 becomes 255 - 155 / 1.26, about 132.
        auto up = [amount] (juce::uint8 v) { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) v) / (1.0f + amount)); };
        return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
    };
    auto darken = [] (juce::Colour c, float amount)
    {
        // Division keeps the result within the channel's range: 100 with amount 0.45 becomes about
        // 69.
        auto down = [amount] (juce::uint8 v) { return (juce::uint8) juce::roundToInt ((float) v / (1.0f + amount)); };
        return juce::Colour (down (c.getRed()), down (c.getGreen()), down (c.getBlue()), c.getAlpha());
    };
    for (int i = 0; i < 36; ++i)
    {
        // t is the upper end of the segment in dB. Segment 0 covers 10 to 12 and segment 35 covers
        // -60 to -58, and the colour is taken from the middle at t - 1.
        const float t = 12.0f - 2.0f * (float) i;
        const float yi = top + 5.0f * (float) i;
        const auto M = meterColourForDb (t - 1.0f);
        g.setColour (juce::Colours::black);
        g.fillRect (x, yi, w, 3.0f);
        g.setColour (M.withAlpha (0.13f));
        g.fillRect (x + 1.0f, yi + 0.75f, w - 2.0f, 1.5f);
        // v is the lit share of this segment. At a level of -5 dB the segment from -6 to -4 gets
        // 0.5, those below it get 1 and those above it get 0.
        const float v = juce::jlimit (0.0f, 1.0f, (level - (t - 2.0f)) / 2.0f);
        if (v > 0.0f)
        {
            juce::ColourGradient gradient (brighten (M, 0.26f).withAlpha (0.88f), x + 1.0f, 0.0f, darken (M, 0.45f).withAlpha (0.72f),
                                           x + w - 1.0f, 0.0f, false);
            gradient.addColour (0.52, M.withAlpha (0.96f));
            g.setGradientFill (gradient);
            // The light grows upwards from a fixed bottom at yi + 2.25. With v at 0.5 it is 0.75
            // high and starts at yi + 1.5.
            const float litTop = yi + 2.25f - 1.5f * v;
            g.fillRect (x + 1.0f, litTop, w - 2.0f, 1.5f * v);
            g.setColour (brighten (M, 0.45f).withAlpha (0.18f * v));
            g.drawLine (x + 2.0f, litTop + 0.5f, x + w - 2.0f, litTop + 0.5f, 1.0f);
        }
        // The lower bound is exclusive and the upper inclusive, so a peak on a boundary lights one
        // segment and not two. A peak resting at the floor draws nothing.
        if (peak > -59.9f && peak > t - 2.0f && peak <= t)
        {
            g.setColour (M.withAlpha (0.92f));
            g.fillRect (x + 1.0f, yi + 0.75f, w - 2.0f, 1.5f);
        }
        // The frame keeps its resting alpha until the segment is more than 35 % lit, then rises to
        // 0.82 when it is full.
        g.setColour (M.withAlpha (0.18f + 0.64f * juce::jlimit (0.0f, 1.0f, (v - 0.35f) / 0.65f)));
        g.drawRect (x, yi, w, 3.0f, 1.0f);
    }
}

void SlotStripPanel::paintToggleBox (juce::Graphics& g, juce::Rectangle<float> box, const juce::String& text, juce::Colour c, bool on,
                                     bool selectedTab, float b)
{
    if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
        return;
    const juce::Rectangle<float> r (box.getX() + 0.4f, box.getY() + 0.4f, box.getWidth() - 0.8f, box.getHeight() - 0.8f);
    // When on, the box is filled with the slot colour and the letter turns black. When off, the
    // colour moves to the frame and the letter over a faint black ground.
    g.setColour (on ? c.withAlpha (0.94f * b) : juce::Colours::black.withAlpha (0.12f * b));
    g.fillRoundedRectangle (r, 1.4f);
    const float outlineAlpha = on ? 0.98f * b : (selectedTab ? 0.98f * b : 0.82f * b);
    g.setColour (c.withAlpha (outlineAlpha));
    g.drawRoundedRectangle (r, 1.4f, on ? 1.0f : 0.8f);
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    // The cast selects the overload that takes alpha as a byte from 0 to 255, where the float
    // version expects 0 to 1.
    g.setColour (on ? juce::Colours::black.withAlpha ((juce::uint8) 0xf0) : c.withAlpha (outlineAlpha));
    g.drawFittedText (text, juce::Rectangle<float> (box.getX() + 1.0f, box.getY(), box.getWidth() - 2.0f, box.getHeight()).toNearestInt(),
                      juce::Justification::centred, 1, 0.72f);
}

void SlotStripPanel::paintOutputGainBar (juce::Graphics& g, juce::Rectangle<float> r, float gainDb, juce::Colour c, float b, bool enabled)
{
    if (r.isEmpty())
        return;
    const float e = enabled ? 1.0f : 0.36f;
    const auto inset = r.reduced (0.5f);
    g.setColour (juce::Colours::black.withAlpha (0.58f * b));
    g.fillRect (inset);
    // The bar spans 74 dB, from -68 to +6, the same limits that parseGainText applies. A gain of 0
    // dB fills 68 / 74, about 92 % of the width.
    const float f = juce::jlimit (0.0f, 1.0f, (gainDb + 68.0f) / 74.0f);
    const juce::Rectangle<float> bar (r.getX() + 1.5f, r.getY() + 1.5f, juce::jmax (0.0f, r.getWidth() - 3.0f) * f,
                                      juce::jmax (0.0f, r.getHeight() - 3.0f));
    g.setColour (c.withAlpha (0.78f * e * b));
    g.fillRect (bar);
    g.setColour (c.withAlpha (0.56f * e * b));
    g.drawRect (inset, 1.0f);

    const auto text = formatGain (gainDb);
    const juce::Rectangle<int> textArea (juce::roundToInt (r.getX()) + 2, juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()) - 4,
                                         juce::roundToInt (r.getHeight()));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (c.withAlpha (0.86f * e * b));
    g.drawFittedText (text, textArea, juce::Justification::centred, 1, 0.74f);
    if (bar.getWidth() > 1.0f)
    {
        // The text is drawn a second time in black, clipped to the filled part, so it changes
        // colour exactly where the bar ends and stays readable on both sides.
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (bar.getSmallestIntegerContainer());
        g.setColour (juce::Colours::black.withAlpha (0.88f * e * b));
        g.drawFittedText (text, textArea, juce::Justification::centred, 1, 0.74f);
    }
}

// Keeps one rendered icon per slot, so a repaint copies pixels and does not draw the vector icon
// again. If the slot has no icon the returned image is invalid, and the caller must test for that.
const juce::Image& SlotStripPanel::polarityIconImage (int slot, juce::Rectangle<float> iconArea)
{
    const float scale = editor.getScaleFactor();
    // The images are made for one scale, so a change of scale drops them all. Each is rendered
    // again when its slot is next painted.
    if (scale != polarityImageScale)
    {
        for (auto& image : polarityImages)
            image = {};
        polarityImageScale = scale;
    }
    auto& image = polarityImages[(size_t) slot];
    const auto& icon = editor.getImages().slotPolarityIcons[(size_t) slot];
    if (! image.isValid() && icon != nullptr)
    {
        // The icon's rectangle at device pixels, with the icon placed in its 90 % area as drawn directly.
        const auto full = editor.getLayout().slots.polarity[(size_t) slot].toFloat();
        // A 20 unit wide area at scale 1.5 becomes 30 pixels. The minimum of 1 avoids an image
        // without any pixels when the area is empty.
        const int w = juce::jmax (1, juce::roundToInt (full.getWidth() * scale)), h = juce::jmax (1, juce::roundToInt (full.getHeight() * scale));
        image = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        // After scaling, the slot's own corner is shifted to the image origin, so the icon can be
        // drawn with the same design coordinates as on screen.
        g.addTransform (juce::AffineTransform::scale (scale).translated (-full.getX() * scale, -full.getY() * scale));
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}

void SlotStripPanel::paintSlotTab (juce::Graphics& g, int slot, bool selected, float b)
{
    const auto& areas = editor.getLayout().slots;
    const auto i = (size_t) slot;
    const auto tab = areas.tabs[i];
    const auto& view = editor.matrixGrid().view();
    const auto& status = view.slots[i];
    // a dims by the slot's state and b is the caller's overall strength. Nearly all alpha values
    // below are multiplied by both.
    const float a = activityFactor (status.active, selected);
    const auto C = VorelAudioProcessorEditor::getSlotColour (slot);
    const float x = (float) tab.getX(), y = (float) tab.getY();

    g.setFont (juce::Font (11.7f, juce::Font::bold));
    g.setColour (C.withAlpha (0.96f * a * b));
    g.drawFittedText ("SL" + juce::String (slot + 1), juce::Rectangle<float> (x + 4.0f, y + 3.0f, 28.0f, 14.0f).toNearestInt(),
                      juce::Justification::centredLeft, 1, 0.72f);

    const auto star = createStarPath (shrunkAboutCentre (areas.leads[i], 0.9f));
    if (status.isLead)
    {
        g.setColour (juce::Colour (colours::gold).withAlpha (0.95f * a * b));
        g.fillPath (star);
    }
    else
    {
        g.setColour (C.withAlpha (0.3f * a * b));
        g.strokePath (star, juce::PathStrokeType (0.9f));
    }

    {
        const juce::Rectangle<float> mark (x + 59.75f, y + 3.7f, 13.5f, 12.6f);
        // The radius comes from the smaller side: 0.34 * 12.6 is about 4.3. The centres lie about
        // 5 units apart, less than a diameter, so the two circles overlap.
        const float q = 0.34f * juce::jmin (13.5f, 12.6f);
        const auto centre = mark.getCentre();
        const float dx = 0.35f * q + 1.0f;
        juce::Path rings;
        rings.addEllipse (centre.x - dx - q, centre.y - q, 2.0f * q, 2.0f * q);
        rings.addEllipse (centre.x + dx - q, centre.y - q, 2.0f * q, 2.0f * q);
        if (status.stereo && status.hasSource)
        {
            g.setColour (C.withAlpha (0.92f * a * b));
            g.strokePath (rings, juce::PathStrokeType (1.15f));
        }
        else
        {
            // A layer as large as the clip costs a whole-window blend: clip it to the mark first.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (mark.expanded (1.0f).getSmallestIntegerContainer());
            g.beginTransparencyLayer (0.24f);
            g.setColour (C.withAlpha (a * b));
            g.strokePath (rings, juce::PathStrokeType (1.15f));
            g.endTransparencyLayer();
        }
    }

    if (const auto& image = polarityIconImage (slot, shrunkAboutCentre (areas.polarity[i], 0.9f)); image.isValid())
    {
        // Three strengths tell the states apart: 0.96 for inverted polarity, 0.32 for normal, and
        // 0.1 while the slot has no audio to invert.
        const float p = view.slotHasAudio[i] ? (view.polarityInverted[i] ? 0.96f : 0.32f) : 0.1f;
        const auto area = areas.polarity[i].toFloat();
        juce::Graphics::ScopedSaveState save (g);
        g.setOpacity (p * a * b);
        g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);
    }

    paintToggleBox (g, areas.solo[i].toFloat(), "S", C, status.solo, selected, a * b);
    paintToggleBox (g, areas.mute[i].toFloat(), "M", C, status.muted, selected, a * b);

    // The name is left out while its text field is open, so the two are not seen on top of each
    // other.
    if (nameEditSlot != slot)
    {
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        g.setColour (juce::Colour (colours::cream).withAlpha (0.78f * a * b));
        g.drawFittedText (status.name, areas.names[i], juce::Justification::centredLeft, 1, 0.64f);
    }
    // The bar is dimmed until the slot has a source and the matrix has audio. Without recorded
    // audio a gain click only selects the slot.
    paintOutputGainBar (g, areas.gain[i].toFloat(), status.outputGainDb, C, a * b, status.hasSource && view.hasRecordedAudio);
}

// Layers are painted from back to front: the other tabs, the selection shapes, then the meter,
// body and outline of the selected tab. The selected tab is held back until the end because its
// joined shape reaches into the panel.
void SlotStripPanel::paint (juce::Graphics& g)
{
    const auto& areas = editor.getLayout().slots;
    const auto& s = editor.state();
    const auto& view = editor.matrixGrid().view();
    const int selected = juce::jlimit (0, kNumSlots - 1, s.selectedSlot);

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        const auto tab = areas.tabs[(size_t) slot].toFloat();
        if (slot == selected || tab.isEmpty())
            continue;
        // Closed tabs are drawn 3 units narrower than their area, which keeps them visibly apart
        // from the panel.
        const juce::Rectangle<float> r (tab.getX() + 0.5f, tab.getY() + 0.5f, juce::jmax (0.0f, tab.getWidth() - 3.0f),
                                        juce::jmax (0.0f, tab.getHeight() - 1.0f));
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbd));
        g.fillRoundedRectangle (r, 3.0f);
        const bool active = view.slots[(size_t) slot].active;
        g.setColour (VorelAudioProcessorEditor::getSlotColour (slot).withAlpha (0.82f * (active ? 0.6f : 0.2f)));
        g.drawRoundedRectangle (r, 3.0f, 1.0f);
        paintSlotTab (g, slot, false, 1.0f);
    }

    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        // The level is stored per slot, so during a switch the old selection can still fade out
        // while the new one fades in.
        const float h = s.slotSelectionLevel[(size_t) slot];
        if (h <= 0.01f || areas.tabs[(size_t) slot].isEmpty())
            continue;
        const auto path = createSlotTabPath (areas, slot, h);
        g.setColour (juce::Colours::black.withAlpha (0.84f * h));
        g.fillPath (path);
        // The outline of the selected slot is left for the last step, as the meter and the tab
        // body would otherwise cover it.
        if (slot != selected)
        {
            const bool active = view.slots[(size_t) slot].active;
            g.setColour (VorelAudioProcessorEditor::getSlotColour (slot).withAlpha (0.98f * h * (active ? 0.6f : 0.2f)));
            g.strokePath (path, juce::PathStrokeType (1.0f));
        }
    }

    const auto tab = areas.tabs[(size_t) selected].toFloat();
    if (tab.isEmpty())
        return;
    {
        juce::Graphics::ScopedSaveState save (g);
        const auto panel = areas.panel[(size_t) selected];
        // The meter has a fixed height, so without this clip it would run past a panel lower than
        // 178 units.
        g.reduceClipRegion (panel);
        paintSlotMeter (g, panel.toFloat(), s.slotMeterDb[(size_t) selected], s.slotPeakHoldDb[(size_t) selected]);
    }
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xeb));
    g.fillRoundedRectangle (tab.getX() + 0.5f, tab.getY() + 0.5f, juce::jmax (0.0f, tab.getWidth() - 1.0f), juce::jmax (0.0f, tab.getHeight() - 1.0f),
                            3.0f);
    paintSlotTab (g, selected, true, 1.0f);
    const float hs = s.slotSelectionLevel[(size_t) selected];
    const bool active = view.slots[(size_t) selected].active;
    g.setColour (VorelAudioProcessorEditor::getSlotColour (selected).withAlpha (0.98f * hs * (active ? 1.0f : 0.2f)));
    g.strokePath (createSlotTabPath (areas, selected, hs), juce::PathStrokeType (1.0f));
}

//==============================================================================
// Slots and banks

void SlotStripPanel::selectSlot (int slot, bool force)
{
    auto& s = editor.state();
    auto& session = editor.getSession();
    const int c = juce::jlimit (0, kNumSlots - 1, slot);
    if (! force && ! session.getSlotStatus (c).hasSource)
        return;
    // Integer division gives the bank: slots 0 to 4 are in bank 0 and 5 to 9 in bank 1. An open
    // name entry is cancelled first, since its tab belongs to the bank that is being left.
    if (c / 5 != s.slotBank)
    {
        cancelSlotNameEdit();
        s.slotBank = c / 5;
        updateSlotBankButtons();
        editor.resized();
    }
    bankLastSlot[(size_t) (c / 5)] = c;
    // Selecting the current slot again leaves the switch animation alone, so repeated clicks do
    // not make it start over.
    if (c == s.selectedSlot)
    {
        session.setSelectedSlot (c);
        placeSlotNameEditor();
        return;
    }
    // The old selection must be saved before the next line overwrites it.
    s.previousSlot = s.selectedSlot;
    s.selectedSlot = c;
    s.slotSwitchProgress = 0.0f;
    s.slotSwitchStartMs = nowMs();
    session.setSelectedSlot (c);
    placeSlotNameEditor();
    editor.repaint();
}

void SlotStripPanel::updateSlotBankButtons()
{
    const int bank = editor.state().slotBank;
    editor.slotBankButtons[0].setToggleState (bank == 0, juce::dontSendNotification);
    editor.slotBankButtons[1].setToggleState (bank == 1, juce::dontSendNotification);
}

void SlotStripPanel::selectSlotBank (int bank)
{
    auto& s = editor.state();
    bank = juce::jlimit (0, 1, bank);
    if (bank == s.slotBank)
    {
        updateSlotBankButtons();
        return;
    }
    // The selection is remembered only if it really lies in the bank being left, so a slot of the
    // other bank cannot be stored as this bank's last one.
    if (s.selectedSlot / 5 == s.slotBank)
        bankLastSlot[(size_t) s.slotBank] = s.selectedSlot;
    // The index is cleared before the field is hidden, so a commit caused by the loss of focus
    // finds nothing to save and the typed name is dropped.
    nameEditSlot = -1;
    editor.slotNameEditor.setVisible (false);
    // The bank is set before selectSlot runs, which then finds the bank already matching and does
    // not repeat the switch.
    s.slotBank = bank;
    updateSlotBankButtons();
    // Force is needed because the remembered slot may have no source, and the bank must still open
    // on some slot.
    selectSlot (bankLastSlot[(size_t) bank], true);
    editor.resized();
    editor.repaint();
}

int SlotStripPanel::slotTabAt (juce::Point<float> p) const
{
    const auto& areas = editor.getLayout().slots;
    const int selected = editor.state().selectedSlot;
    // The selected slot is tested first with its joined shape, so a click on its panel counts as a
    // click on that slot.
    if (! areas.tabs[(size_t) juce::jlimit (0, 9, selected)].isEmpty() && createSlotTabPath (areas, selected, 1.0f).contains (p))
        return selected;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        auto tab = areas.tabs[(size_t) slot];
        if (tab.isEmpty())
            continue;
        // Trimming 2 units from the right keeps a click in the gap beside a closed tab from
        // hitting it.
        if (tab.getWidth() >= 3)
            tab.setWidth (tab.getWidth() - 2);
        if (containsGrown (tab, 0, p))
            return slot;
    }
    return -1;
}

namespace
{
// When grown areas of neighbours overlap, the lower slot number wins. Slots that are not laid out
// have empty areas and cannot match.
int slotInAreas (const std::array<juce::Rectangle<int>, 10>& rects, int grow, juce::Point<float> p)
{
    for (int slot = 0; slot < kNumSlots; ++slot)
        if (containsGrown (rects[(size_t) slot], grow, p))
            return slot;
    return -1;
}
} // namespace

int SlotStripPanel::slotLeadAt (juce::Point<float> p) const { return slotInAreas (editor.getLayout().slots.leads, 3, p); }
int SlotStripPanel::slotSoloAt (juce::Point<float> p) const { return slotInAreas (editor.getLayout().slots.solo, 2, p); }
int SlotStripPanel::slotMuteAt (juce::Point<float> p) const { return slotInAreas (editor.getLayout().slots.mute, 2, p); }
int SlotStripPanel::slotGainAt (juce::Point<float> p) const { return slotInAreas (editor.getLayout().slots.gain, 2, p); }

// The small controls are tested before the tab because they lie on it, and the tab would otherwise
// take their clicks. Returning true means the click is used up, even where the slot is empty and
// nothing changes.
bool SlotStripPanel::handleSlotClick (juce::Point<float> p, const juce::MouseEvent& e)
{
    auto& session = editor.getSession();
    const auto& areas = editor.getLayout().slots;
    auto hasSource = [&session] (int slot) { return session.getSlotStatus (slot).hasSource; };
    auto afterToggle = [this, &areas] (int slot)
    {
        editor.audition().playingColumn = editor.audition().playingRow = -1;
        // The view is refreshed before the repaint, as paint takes the solo and mute states from
        // it and not from the session.
        editor.matrixGrid().refreshView();
        repaintDesign (areas.tabs[(size_t) slot], 4);
        editor.repaintDesignArea (editor.getLayout().grid.toFloat());
    };

    if (const int slot = slotSoloAt (p); slot >= 0)
    {
        if (hasSource (slot) && slotCanBeSwitched (slot))
        {
            session.toggleSlotSolo (slot, e.mods.isCtrlDown());
            afterToggle (slot);
        }
        return true;
    }
    if (const int slot = slotMuteAt (p); slot >= 0)
    {
        if (hasSource (slot) && slotCanBeSwitched (slot))
        {
            session.toggleSlotMute (slot);
            afterToggle (slot);
        }
        return true;
    }
    // Unlike solo and mute, a gain click on a slot without a source is not taken here and goes on
    // to the tab test below.
    if (const int slot = slotGainAt (p); slot >= 0 && hasSource (slot))
    {
        selectSlot (slot, false);
        if (session.hasRecordedAudio())
        {
            if (e.getNumberOfClicks() >= 2)
            {
                beginSlotValueEdit (slot);
                lastClickedSlot = -1;
                lastClickMs = 0.0;
            }
            else
            {
                // A single press prepares a drag by storing the gain and the pointer position.
                // dragSlotFader measures from these two values until the button is released.
                faderSlot = slot;
                faderStartGain = session.getSlotStatus (slot).outputGainDb;
                faderStartX = p.x;
                lastClickedSlot = slot;
                lastClickMs = nowMs();
            }
        }
        return true;
    }
    if (const int slot = slotLeadAt (p); slot >= 0 && hasSource (slot))
    {
        // The lead slot can change only while nothing has been recorded. After that the click just
        // explains why.
        const auto status = session.getSessionStatus();
        if (status.cellCount > 0 || status.filledPositions > 0)
            editor.state().statusText = "CLEAR TO CHANGE LEAD";
        else
            session.setLeadSlot (slot);
        editor.refreshControlsAndStatus();
        editor.repaint();
        return true;
    }

    const int slot = slotTabAt (p);
    if (slot < 0)
        return false;
    if (! hasSource (slot))
        return true;
    const double now = nowMs();
    // Tab double clicks are timed here and must land on the same slot within 360 ms. On the name
    // they open the text field, elsewhere they switch the slot on or off.
    if (slot == lastClickedSlot && now - lastClickMs <= 360.0)
    {
        selectSlot (slot, false);
        if (containsGrown (areas.names[(size_t) slot], 3, p))
            beginSlotNameEdit (slot);
        else if (slotCanBeSwitched (slot))
            session.toggleSlotEnabled (slot);
        // Forgetting the click makes a third one start a new pair, so a triple click does not
        // toggle twice.
        lastClickedSlot = -1;
        lastClickMs = 0.0;
    }
    else
    {
        selectSlot (slot, false);
        lastClickedSlot = slot;
        lastClickMs = now;
    }
    editor.refreshControlsAndStatus();
    editor.repaint();
    return true;
}

//==============================================================================
// Inline name entry

void SlotStripPanel::placeSlotNameEditor()
{
    if (nameEditSlot < 0)
        return;
    const auto tab = editor.getLayout().slots.tabs[(size_t) nameEditSlot];
    // If a layout change has removed the tab, there is no place left for the field and the edit is
    // cancelled.
    if (tab.isEmpty())
    {
        cancelSlotNameEdit();
        return;
    }
    auto& nameEditor = editor.slotNameEditor;
    // The field is wider than the tab so that longer names fit: a 50 unit tab gets the minimum of
    // 180, an 80 unit tab gets 240.
    editor.setScaledBounds (nameEditor, { tab.getX(), tab.getY() + 9, juce::jmax (180, 3 * tab.getWidth()), 24 });
    nameEditor.applyFontToAllText (juce::Font (13.0f * editor.getScaleFactor(), juce::Font::bold));
}

void SlotStripPanel::beginSlotNameEdit (int slot)
{
    if (slot < 0 || slot >= kNumSlots || editor.getLayout().slots.tabs[(size_t) slot].isEmpty())
        return;
    nameEditSlot = slot;
    auto& nameEditor = editor.slotNameEditor;
    // The text goes in before the placement, because the placement applies the scaled font to the
    // text already in the field. The second argument suppresses a change message.
    nameEditor.setText (editor.getSession().getSlotStatus (slot).name, false);
    placeSlotNameEditor();
    nameEditor.setVisible (true);
    nameEditor.toFront (true);
    nameEditor.grabKeyboardFocus();
    nameEditor.selectAll();
}

void SlotStripPanel::refreshSlotNameEditor()
{
    if (nameEditSlot < 0)
        return;
    auto& nameEditor = editor.slotNameEditor;
    const auto name = editor.getSession().getSlotStatus (nameEditSlot).name;
    // A name changed elsewhere is taken over only while the field lacks the keyboard focus, so
    // text being typed is not overwritten.
    if (name != nameEditor.getText() && ! nameEditor.hasKeyboardFocus (true))
        nameEditor.setText (name, false);
}

void SlotStripPanel::commitSlotNameEdit()
{
    if (nameEditSlot < 0)
        return;
    const int slot = nameEditSlot;
    // Cleared before the session and the field are touched, so a second commit set off by hiding
    // the field returns at once.
    nameEditSlot = -1;
    editor.getSession().setSlotName (slot, editor.slotNameEditor.getText());
    editor.slotNameEditor.setVisible (false);
    editor.matrixGrid().refreshView();
    repaintDesign (editor.getLayout().slots.tabs[(size_t) slot], 3);
}

void SlotStripPanel::cancelSlotNameEdit()
{
    nameEditSlot = -1;
    editor.slotNameEditor.setVisible (false);
    editor.repaint();
}

//==============================================================================
// Output gain

bool SlotStripPanel::parseGainText (juce::String text, float& gainDb)
{
    text = text.replaceCharacter (',', '.');
    if (! signsValid (text) || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || ! hasDigit (text)
        || ! text.containsOnly ("-+0123456789."))
        return false;
    const double v = text.getDoubleValue();
    // A very long row of digits can overflow to infinity even though each character is allowed.
    if (! std::isfinite (v))
        return false;
    gainDb = juce::jlimit (-68.0f, 6.0f, (float) (std::round (v * 10.0) / 10.0));
    return true;
}

void SlotStripPanel::beginSlotValueEdit (int slot)
{
    if (slot < 0 || slot >= kNumSlots || editor.getLayout().slots.gain[(size_t) slot].isEmpty() || ! editor.getSession().hasRecordedAudio())
        return;
    // Open entries are committed before valueEditSlot changes. The gain field is shared by all
    // slots, so text typed for another slot would otherwise end up on this one.
    commitSlotValueEdit();
    commitValueBoxEdit();
    // Ends the drag prepared by the first click, so moving the pointer during the double click
    // does not shift the gain.
    faderSlot = -1;
    valueEditSlot = slot;
    auto& gainEditor = editor.slotValueEditor;
    const auto colour = VorelAudioProcessorEditor::getSlotColour (slot);
    gainEditor.setColour (juce::TextEditor::outlineColourId, colour.withAlpha ((juce::uint8) 0xb8));
    gainEditor.setColour (juce::TextEditor::focusedOutlineColourId, colour);
    placeSlotValueEditor();
    // The placement cancels the edit when the slot has no area, and the field must then stay
    // hidden.
    if (valueEditSlot < 0)
        return;
    gainEditor.setText (formatOneDecimal ((double) editor.getSession().getSlotStatus (slot).outputGainDb), false);
    gainEditor.setVisible (true);
    gainEditor.toFront (true);
    gainEditor.grabKeyboardFocus();
    gainEditor.selectAll();
}

void SlotStripPanel::placeSlotValueEditor()
{
    if (valueEditSlot < 0)
        return;
    const auto r = editor.getLayout().slots.gain[(size_t) valueEditSlot];
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
    {
        cancelSlotValueEdit();
        return;
    }
    auto& gainEditor = editor.slotValueEditor;
    editor.setScaledBounds (gainEditor, { r.getX() - 1, r.getY() - 2, r.getWidth() + 2, r.getHeight() + 4 });
    gainEditor.applyFontToAllText (juce::Font (11.0f * editor.getScaleFactor(), juce::Font::bold));
}

void SlotStripPanel::commitSlotValueEdit()
{
    if (valueEditSlot < 0)
        return;
    const int slot = valueEditSlot;
    valueEditSlot = -1;
    // The text is copied before the field is hidden, and an entry that cannot be parsed leaves the
    // gain as it was.
    const auto text = editor.slotValueEditor.getText();
    editor.slotValueEditor.setVisible (false);
    float gain = 0.0f;
    if (parseGainText (text, gain))
        editor.getSession().setSlotOutputGain (slot, gain);
    editor.matrixGrid().refreshView();
    repaintDesign (editor.getLayout().slots.gain[(size_t) slot], 3);
    editor.repaintDesignArea (editor.getLayout().grid.toFloat());
}

void SlotStripPanel::cancelSlotValueEdit()
{
    if (valueEditSlot < 0)
        return;
    const int slot = valueEditSlot;
    valueEditSlot = -1;
    editor.slotValueEditor.setVisible (false);
    repaintDesign (editor.getLayout().slots.gain[(size_t) slot], 3);
}

void SlotStripPanel::dragSlotFader (int slot, float x)
{
    auto& session = editor.getSession();
    if (slot < 0 || slot >= kNumSlots || ! session.hasRecordedAudio())
        return;
    const float width = (float) editor.getLayout().slots.gain[(size_t) slot].getWidth();
    // The full width stands for 74 dB, the same span as the bar, so dragging 50 units on a 100
    // unit bar changes the gain by 37 dB. The change is measured from the press and not from the
    // last event, so rounding cannot build up.
    const float delta = width > 0.0f ? 74.0f * (x - faderStartX) / width : 0.0f;
    session.setSlotOutputGain (slot, faderStartGain + delta);
    editor.matrixGrid().refreshView();
    repaintDesign (editor.getLayout().slots.tabs[(size_t) slot], 4);
    editor.repaintDesignArea (editor.getLayout().grid.toFloat());
}

//==============================================================================
// Value boxes

juce::Rectangle<int> SlotStripPanel::valueBoxTextArea (juce::Rectangle<int> box)
{
    if (box.getWidth() <= 0 || box.getHeight() <= 0)
        return {};
    // Sizes are given for a box 33 units high and scaled from there. A 100 by 33 box has 18 unit
    // zones at both sides, which leaves a text area 60 wide and 16 high.
    const float k = (float) box.getHeight() / 33.0f;
    const int zone = juce::roundToInt (18.0f * k);
    return { box.getX() + zone + 2, box.getY() + juce::roundToInt (14.0f * k), juce::jmax (0, box.getWidth() - 2 * zone - 4),
             juce::jmax (0, juce::roundToInt (16.0f * k)) };
}

// The outer 32 % on each side step the value down or up, and a double click on the text in the
// middle opens the entry. In a box from x 0 to 100 that means below 32 and above 68. Other clicks
// in an enabled box are taken without effect.
bool SlotStripPanel::handleValueBoxClick (juce::Point<float> p, juce::Rectangle<int> box, juce::Slider& slider, int clicks)
{
    if (! slider.isEnabled() || ! containsGrown (box, 0, p))
        return false;
    const float x = (float) box.getX(), w = (float) box.getWidth();
    int direction = 0;
    if (p.x < x + 0.32f * w)
        direction = -1;
    else if (p.x > x + w - 0.32f * w)
        direction = 1;
    if (direction != 0)
    {
        // A step is at least 1, even if the slider's interval is finer. The synchronous
        // notification lets listeners react before the repaint is requested.
        slider.setValue (slider.getValue() + juce::jmax (1.0, slider.getInterval()) * direction, juce::sendNotificationSync);
        startStepRepeat (slider, direction);
        editor.repaint();
    }
    else if (clicks >= 2 && containsGrown (valueBoxTextArea (box), 0, p))
    {
        beginValueBoxEdit (slider, box);
    }
    return true;
}

bool SlotStripPanel::handleValueBoxClicks (juce::Point<float> p, int clicks)
{
    const auto& l = editor.getLayout();
    // The boxes are tried in turn, and the first one that takes the click ends the chain.
    return handleValueBoxClick (p, l.velocityBox, editor.velocitySlider, clicks)
           || handleValueBoxClick (p, l.roundRobinBox, editor.roundRobinSlider, clicks)
           || handleValueBoxClick (p, l.retriggerBox, editor.retriggerSlider, clicks);
}

// Only stores the schedule: the first repeat is due after 300 ms and the following ones use an
// interval of 100 ms. The state keeps a pointer to the slider, so the slider must live until
// stopStepRepeat clears it.
void SlotStripPanel::startStepRepeat (juce::Slider& slider, int direction)
{
    auto& s = editor.state();
    s.stepRepeatTarget = &slider;
    s.stepRepeatDirection = direction < 0 ? -1 : 1;
    s.stepRepeatIntervalMs = 100.0;
    s.stepRepeatNextMs = nowMs() + 300.0;
}

void SlotStripPanel::stopStepRepeat()
{
    auto& s = editor.state();
    s.stepRepeatTarget = nullptr;
    s.stepRepeatDirection = 0;
    s.stepRepeatNextMs = 0.0;
    s.stepRepeatIntervalMs = 100.0;
}

void SlotStripPanel::placeValueBoxEditor()
{
    if (valueBoxEditSlider == nullptr || editor.valueBoxEditArea.isEmpty())
        return;
    const auto area = valueBoxTextArea (editor.valueBoxEditArea);
    editor.setScaledBounds (editor.valueBoxEditor, { area.getX() - 1, area.getY() - 2, area.getWidth() + 2, area.getHeight() + 4 });
    editor.valueBoxEditor.applyFontToAllText (juce::Font (11.0f * editor.getScaleFactor(), juce::Font::bold));
}

void SlotStripPanel::beginValueBoxEdit (juce::Slider& slider, juce::Rectangle<int> box)
{
    if (! slider.isEnabled())
        return;
    stopStepRepeat();
    // One text field serves three boxes, so the previous entry is committed while
    // valueBoxEditSlider still points to its slider.
    commitValueBoxEdit();
    valueBoxEditSlider = &slider;
    editor.valueBoxEditArea = box;
    auto& boxEditor = editor.valueBoxEditor;
    placeValueBoxEditor();
    boxEditor.setText (juce::String (juce::roundToInt (slider.getValue())), false);
    boxEditor.setVisible (true);
    boxEditor.toFront (true);
    boxEditor.grabKeyboardFocus();
    boxEditor.selectAll();
}

// Takes whole numbers with an optional leading sign. The value is not limited here, since the
// slider keeps it within its own range when it is set.
bool SlotStripPanel::parseValueBoxText (const juce::String& text, int& value)
{
    if (! signsValid (text) || ! hasDigit (text) || ! text.containsOnly ("-+0123456789"))
        return false;
    value = text.getIntValue();
    return true;
}

void SlotStripPanel::commitValueBoxEdit()
{
    if (valueBoxEditSlider == nullptr)
        return;
    auto* slider = valueBoxEditSlider;
    const auto box = editor.valueBoxEditArea;
    // The edit state is cleared before the slider is set, because its listeners run synchronously
    // and should no longer find an entry open.
    valueBoxEditSlider = nullptr;
    editor.valueBoxEditArea = {};
    const auto text = editor.valueBoxEditor.getText();
    editor.valueBoxEditor.setVisible (false);
    int value = 0;
    // The slider may have been disabled while the text was being typed, so this is checked again
    // at the end.
    if (parseValueBoxText (text, value) && slider->isEnabled())
        slider->setValue (value, juce::sendNotificationSync);
    repaintDesign (box, 2);
}

void SlotStripPanel::cancelValueBoxEdit()
{
    if (valueBoxEditSlider == nullptr)
        return;
    const auto box = editor.valueBoxEditArea;
    valueBoxEditSlider = nullptr;
    editor.valueBoxEditArea = {};
    editor.valueBoxEditor.setVisible (false);
    repaintDesign (box, 2);
}

// Carries the two slider values over to the session. If the source is not live or the resize is
// refused, the sliders return to the session's size, so they do not show a size that is not in
// use.
void SlotStripPanel::applyMatrixSize()
{
    auto& session = editor.getSession();
    auto snapBack = [this, &session]
    {
        // These changes send no notification, so putting the sliders back does not start another
        // resize.
        editor.velocitySlider.setValue (session.getColumnCount(), juce::dontSendNotification);
        editor.roundRobinSlider.setValue (session.getRowCount(), juce::dontSendNotification);
    };
    if (session.getSourceMode() != SourceMode::liveInput)
    {
        snapBack();
        return;
    }
    const int columns = (int) editor.velocitySlider.getValue(), rows = (int) editor.roundRobinSlider.getValue();
    bool resized = true;
    // Without recorded audio the size can simply be set. With audio the session may refuse, and
    // the result decides which message is shown.
    if (! session.hasRecordedAudio())
        session.setMatrixSize (columns, rows);
    else
        resized = session.resizeMatrix (columns, rows);
    if (! resized)
    {
        snapBack();
        editor.state().statusText = "MATRIX RESIZE BLOCKED - RESET SAMPLES OUTSIDE THE NEW SIZE";
    }
    else
    {
        editor.state().statusText = "MATRIX V" + juce::String (session.getColumnCount()) + " / RR" + juce::String (session.getRowCount());
    }
    editor.refreshControlsAndStatus();
    editor.repaint();
}

// Brings the sliders in line with the session without notifying, so no change is sent back. A
// slider whose value is being typed is skipped until its entry closes.
void SlotStripPanel::syncValueHolders()
{
    auto& session = editor.getSession();
    auto follow = [] (juce::Slider& slider, double value)
    {
        if (slider.getValue() != value)
            slider.setValue (value, juce::dontSendNotification);
    };
    if (valueBoxEditSlider != &editor.velocitySlider)
        follow (editor.velocitySlider, session.getColumnCount());
    if (valueBoxEditSlider != &editor.roundRobinSlider)
        follow (editor.roundRobinSlider, session.getRowCount());
    if (valueBoxEditSlider != &editor.retriggerSlider && session.getSourceMode() == SourceMode::liveInput)
        follow (editor.retriggerSlider, session.getRetriggerMs());
}

//==============================================================================
// Pointer

bool SlotStripPanel::mouseDown (juce::Point<float> p, const juce::MouseEvent& e)
{
    return handleSlotClick (p, e);
}

bool SlotStripPanel::mouseDrag (juce::Point<float> p, const juce::MouseEvent&)
{
    // A drag counts only after a press on a gain bar has set faderSlot. Otherwise it is passed on.
    if (faderSlot < 0 || faderSlot >= kNumSlots || ! editor.getSession().hasRecordedAudio())
        return false;
    dragSlotFader (faderSlot, p.x);
    return true;
}

bool SlotStripPanel::mouseUp (juce::Point<float>, const juce::MouseEvent&)
{
    // Ends both actions that last as long as the button is held, the repeated stepping and the
    // gain drag.
    stopStepRepeat();
    faderSlot = -1;
    faderStartGain = 0.0f;
    faderStartX = 0.0f;
    return false;
}

void SlotStripPanel::mouseExit()
{
    stopStepRepeat();
}

void SlotStripPanel::layoutChanged()
{
    // Open fields follow the new layout. The name and gain entries close themselves if their slot
    // no longer has an area, and without an open entry these calls do nothing.
    placeSlotNameEditor();
    placeSlotValueEditor();
    placeValueBoxEditor();
}
} // namespace vorel::ui
