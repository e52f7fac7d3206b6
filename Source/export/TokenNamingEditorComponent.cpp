/*
 * Lets the user build a filename pattern from chips that are clicked or dragged out of a palette,
 * reordered in a row, or typed as custom text. The items list is the pattern; currentRects and
 * velocities run parallel to it and hold where each chip is drawn and how fast it moves, while
 * targetRects holds where layoutChips wants it. Handlers change the items, lay out again and
 * report through notifyPatternChanged. The timer then glides the drawn chips to their targets.
 * Code that adds, removes or moves an item must change the parallel lists at the same index.
 */
#include "export/TokenNamingEditorComponent.h"

namespace vorel::exporting
{
namespace
{
const juce::Colour accent (0xffd9c186);
const juce::Colour lightText (0xfff6f1e2);

bool isSeparatorText (const juce::String& t) { return t == "_" || t == "-"; }
// Only a lone "_" or "-" is a separator; other literal text, even "--", can be edited in the text
// field.
bool isCustomText (const NamingItem& item) { return ! item.isToken && ! isSeparatorText (item.text); }

juce::Rectangle<float> scaledAbout (juce::Rectangle<float> r, float k)
{
    return r.withSizeKeepingCentre (r.getWidth() * k, r.getHeight() * k);
}

juce::Rectangle<float> grown (juce::Rectangle<int> r, float by)
{
    const auto f = r.toFloat().expanded (by);
    return f.withWidth (juce::jmax (0.0f, f.getWidth())).withHeight (juce::jmax (0.0f, f.getHeight()));
}
} // namespace

juce::Colour TokenNamingEditorComponent::tokenChipColour (const NamingItem& item)
{
    const auto& t = item.text;
    if (! item.isToken)
        return juce::Colour (0xff9a9383);
    if (t == "{instrument}")
        return juce::Colour (0xffa83902);
    if (t == "{slot_name}")
        return juce::Colour (0xffa87102);
    // The prefix covers both "{velocity}" and "{velocity:02}". "{midi_velocity}" starts
    // differently and needs its own test.
    if (t.startsWith ("{velocity"))
        return juce::Colour (0xffa2a802);
    if (t == "{midi_velocity}")
        return juce::Colour (0xff7f9f02);
    if (t.startsWith ("{rr"))
        return juce::Colour (0xff00c179);
    if (t == "{index:03}")
        return juce::Colour (0xffd264df);
    if (t == "{sample_rate}")
        return juce::Colour (0xff4b91a8);
    if (t == "{peak}")
        return juce::Colour (0xffa34c43);
    if (t == "{date}")
        return juce::Colour (0xff78699d);
    if (t == "{channel_format}")
        return juce::Colour (0xff4c8c79);
    // Tokens without a colour of their own, such as "{mix}" or "{index}", get the accent colour.
    return accent;
}

juce::String TokenNamingEditorComponent::tokenHelpText (const NamingItem& item)
{
    static const std::pair<const char*, const char*> table[] = {
        { "{instrument}", "Add the instrument name to each filename." },
        { "{slot_name}", "Add the slot name to identify the microphone or output." },
        { "{velocity}", "Add the velocity-layer number, such as V1." },
        { "{velocity:02}", "Add a two-digit velocity-layer number, such as V01." },
        { "{midi_velocity}", "Add the MIDI velocity value for this layer." },
        { "{rr}", "Add the alternate-take number, such as RR1." },
        { "{rr:02}", "Add a two-digit alternate-take number, such as RR01." },
        { "{index:03}", "Add a three-digit sample index to keep filenames unique." },
        { "{sample_rate}", "Add the exported sample rate to the filename." },
        { "{peak}", "Add the sample peak level to the filename." },
        { "{date}", "Add the export date to the filename." },
        { "{channel_format}", "Add Mono or Stereo to identify the channel format." },
        { "_", "Separate filename parts with an underscore." },
        { "-", "Separate filename parts with a hyphen." },
        // Tokens the palette does not show but stored patterns can hold.
        { "{mix}", "Add the mix name to each filename." },
        { "{slot}", "Add the slot number, such as SL1." },
        { "{index}", "Add the sample index to keep filenames unique." },
        { "{mode}", "Add the recording source, such as LIVE." },
        { "{lead}", "Add LEAD to the lead slot's files." },
    };
    // The match is on the exact text and ignores isToken, so separators find their entries too.
    // Unlisted tokens get a sentence built from their label, and other text is taken as custom.
    for (const auto& [text, help] : table)
        if (item.text == text)
            return help;
    if (item.isToken)
        return "Add the " + labelForToken (item.text).toLowerCase() + " value to the filename.";
    return "Custom filename text. Double-click to edit it.";
}

//==============================================================================
TokenNamingEditorComponent::TokenNamingEditorComponent (const juce::String& pattern, const juce::String& layoutXml, ChangeCallback onChange)
    : onPatternChanged (std::move (onChange))
{
    customTextEditor.setMultiLine (false);
    customTextEditor.setJustification (juce::Justification::centredLeft);
    customTextEditor.setTextToShowWhenEmpty ("CUSTOM TEXT", accent.withAlpha ((juce::uint8) 97));
    customTextEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha ((juce::uint8) 117));
    customTextEditor.setColour (juce::TextEditor::textColourId, lightText);
    customTextEditor.setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 71));
    customTextEditor.setColour (juce::TextEditor::outlineColourId, accent.withAlpha ((juce::uint8) 138));
    customTextEditor.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    customTextEditor.onReturnKey = [this] { commitCustomText(); };
    customTextEditor.onEscapeKey = [this] { cancelCustomTextEdit(); };
    customTextEditor.getProperties().set ("helpText", "Enter custom text to include in exported filenames.");

    addButton.getProperties().set ("helpText", "Add this text to the filename, or update the text being edited.");
    addButton.onClick = [this] { commitCustomText(); };
    resetButton.getProperties().set ("helpText", "Restore the default filename pattern.");
    resetButton.onClick = [this] { resetToDefaultPattern(); };
    for (auto* b : { &addButton, &resetButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::textColourOffId, accent);
        b->setColour (juce::TextButton::textColourOnId, accent);
    }

    items = parseNamingLayout (layoutXml, pattern);
    // A stored layout that yields no items falls back to the default pattern, so the editor does
    // not open with an empty row.
    if (items.empty())
        items = parseNamingPattern (getDefaultPattern());

    addAndMakeVisible (customTextEditor);
    addAndMakeVisible (addButton);
    addAndMakeVisible (resetButton);
    // About 60 ticks a second; timerCallback repaints only while something moves or is dragged.
    startTimer (16);
}

TokenNamingEditorComponent::~TokenNamingEditorComponent()
{
    // Stopped first, because timerCallback reads the lists that are destroyed after this body.
    stopTimer();
}

void TokenNamingEditorComponent::setUiScale (float scale)
{
    // Scales outside 1 to 2 are pulled to the nearer limit: 0.5 becomes 1 and 3 becomes 2. The
    // areas and chips are then laid out again at the new size.
    uiScale = juce::jlimit (1.0f, 2.0f, scale);
    customTextEditor.setFont (juce::Font (11.0f * uiScale));
    resized();
}

void TokenNamingEditorComponent::setModeAndPattern (int newMode, const juce::String& pattern, const juce::String& layoutXml)
{
    // The edit is ended while editIndex still refers to the old items.
    cancelCustomTextEdit();
    mode = newMode;
    items = parseNamingLayout (layoutXml, pattern);
    // With no drawn rectangles left, resized puts the new chips straight in place instead of
    // gliding them from the old ones.
    currentRects.clear();
    velocities.clear();
    dragging = false;
    // These indexes point into the old lists. A drag in progress is dropped, and the change
    // callback is not called for a pattern set from outside.
    paletteDragIndex = patternDragIndex = insertionIndex = -1;
    resized();
    repaint();
}

juce::String TokenNamingEditorComponent::getPattern() const
{
    const auto joined = joinNamingItems (items);
    // An emptied row still reports a usable pattern, the default one, while the items stay empty.
    return joined.isEmpty() ? getDefaultPattern() : joined;
}

std::vector<NamingItem> TokenNamingEditorComponent::getPaletteItems() const
{
    std::vector<NamingItem> offered;
    for (const auto& p : makeTokenPalette())
    {
        if (mode >= dkiNameMode && ! isOfferedInMode (p, mode))
            continue;
        // A token leaves the palette once its exact text is in the pattern, while separators stay
        // on offer and can be used repeatedly. The palette's indexes therefore shift whenever the
        // items change, and layoutChips must run before paletteRects is matched with this list
        // again.
        if (p.isToken && std::any_of (items.begin(), items.end(), [&p] (const NamingItem& i) { return i.text == p.text; }))
            continue;
        offered.push_back (p);
    }
    return offered;
}

juce::String TokenNamingEditorComponent::makePreviewText() const
{
    auto text = getPattern();
    const std::pair<const char*, juce::String> examples[] = {
        { "{mix}", "NAT" },           { "{instrument}", "Snare" },   { "{slot_name}", "Top" },        { "{slot}", "SL1" },
        { "{velocity}", "V3" },       { "{velocity:02}", "V03" },    { "{midi_velocity}", "76" },     { "{rr}", "RR2" },
        { "{rr:02}", "RR02" },        { "{index}", "7" },            { "{index:03}", "007" },         { "{sample_rate}", "48kHz" },
        { "{peak}", "-4.2dB" },       { "{date}", juce::Time::getCurrentTime().formatted ("%Y-%m-%d") },
        { "{channel_format}", "STEREO" }, { "{mode}", "LIVE" },     { "{lead}", "LEAD" },
    };
    // The braces are part of each search text, so "{velocity}" cannot match inside "{velocity:02}"
    // and the order of the table does not matter. "{instrument}_{rr:02}" becomes "Snare_RR02"
    // before the extension is added.
    for (const auto& [token, example] : examples)
        text = text.replace (token, example);
    text = juce::File::createLegalFileName (text);
    return text + (mode == dkiNameMode ? ".dki" : (mode == dkmNameMode ? ".dkm" : ".wav"));
}

//==============================================================================
// Geometry

juce::Rectangle<float> TokenNamingEditorComponent::measureChip (const NamingItem& item) const
{
    const float s = uiScale;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (11.0f * s, juce::Font::bold), item.label, 0.0f, 0.0f);
    const float t = glyphs.getBoundingBox (0, -1, true).getWidth();
    // The width is the text plus 21, held between 30 and 108. At scale 1, a text of 40 gives 61,
    // one of 5 gives 30 and one of 200 gives 108. The chip sits at the origin, and callers move it
    // into place.
    return { 0.0f, 0.0f, juce::jlimit (30.0f * s, 108.0f * s, t + 21.0f * s), 18.0f * s };
}

std::vector<juce::Rectangle<float>> TokenNamingEditorComponent::flowChips (const std::vector<NamingItem>& list, juce::Rectangle<float> area) const
{
    const float s = uiScale;
    std::vector<juce::Rectangle<float>> rects;
    float x = area.getX(), y = area.getY();
    for (const auto& item : list)
    {
        const auto size = measureChip (item);
        // A chip wraps only when it is not the first in its row, so one wider than the area still
        // gets a place. At scale 1 in a width of 100, chips of 60, 30 and 40 start at x 0 and 63,
        // and the third, which would end at 136, goes to x 0 and y 23.
        if (x > area.getX() && x + size.getWidth() > area.getRight())
        {
            x = area.getX();
            y += 18.0f * s + 5.0f * s;
        }
        rects.push_back ({ x, y, size.getWidth(), size.getHeight() });
        x += size.getWidth() + 3.0f * s;
    }
    return rects;
}

void TokenNamingEditorComponent::layoutChips (bool snap)
{
    const auto offered = getPaletteItems();
    paletteRects = flowChips (offered, paletteArea.toFloat());
    // Hover amounts are kept by position, and new places start at 0.
    paletteHover.resize (paletteRects.size(), 0.0f);

    const float s = uiScale;
    auto inner = patternArea.toFloat().reduced (4.0f * s);
    inner = inner.withWidth (juce::jmax (0.0f, inner.getWidth())).withHeight (juce::jmax (0.0f, inner.getHeight()));

    // While a palette chip is held over the row, the items are laid out as if it were already
    // inserted, with the label and so the width it will have after the drop.
    if (dragging && paletteDragIndex >= 0 && insertionIndex >= 0 && paletteDragIndex < (int) offered.size())
    {
        auto copy = items;
        const int k = juce::jlimit (0, (int) items.size(), insertionIndex);
        copy.insert (copy.begin() + k, withLiteralLabel (offered[(size_t) paletteDragIndex]));
        const auto flowed = flowChips (copy, inner);
        targetRects.clear();
        // The inserted chip's rectangle is skipped, which leaves the visible gap. With three items
        // and k = 1, they take rectangles 0, 2 and 3 of the four.
        for (int i = 0; i < (int) items.size(); ++i)
            targetRects.push_back (flowed[(size_t) (i < k ? i : i + 1)]);
    }
    else
        targetRects = flowChips (items, inner);

    if (currentRects.size() > items.size())
        currentRects.resize (items.size());
    // Items without a drawn rectangle start at their target and so do not glide in from elsewhere.
    while (currentRects.size() < items.size())
        currentRects.push_back (targetRects[currentRects.size()]);
    velocities.resize (items.size(), {});

    // Drawn and target places become equal and the speeds zero, so the next tick has nothing to
    // move.
    if (snap)
    {
        currentRects = targetRects;
        std::fill (velocities.begin(), velocities.end(), juce::Point<float>());
    }
    repaint();
}

juce::Rectangle<float> TokenNamingEditorComponent::removeBoxOf (juce::Rectangle<float> r) const
{
    const float s = uiScale;
    const float right = r.getRight() - 2.0f * s;
    // The strip is 9 wide, ends 2 before the right edge and has the chip's full height. At scale
    // 1, a chip from x 0 to 60 has it from 49 to 58.
    const float left = r.getRight() - juce::jmin (r.getWidth(), 9.0f * s) - 2.0f * s;
    return juce::Rectangle<float>::leftTopRightBottom (left, r.getY(), right, r.getBottom());
}

juce::Rectangle<float> TokenNamingEditorComponent::scaledPaletteRect (int i) const
{
    const float hover = juce::isPositiveAndBelow (i, (int) paletteHover.size()) ? paletteHover[(size_t) i] : 0.0f;
    // A fully hovered chip is 1.16 times its size about its centre, so 50 wide becomes 58.
    // Painting and mouseDown both use this, so a press lands on the shape that is seen.
    return scaledAbout (paletteRects[(size_t) i], 1.0f + 0.16f * hover);
}

juce::Rectangle<float> TokenNamingEditorComponent::gapZone() const { return grown (patternArea, 5.0f * uiScale); }
// Reaches further than gapZone, so a pattern chip let go just past the edge is kept rather than
// removed.
juce::Rectangle<float> TokenNamingEditorComponent::dropZone() const { return grown (patternArea, 7.0f * uiScale); }

void TokenNamingEditorComponent::resized()
{
    const int W = getWidth();
    auto area = getLocalBounds();
    // Hands out no more than the height that is left, so a short component gets empty areas at the
    // bottom, not negative ones.
    auto take = [&area] (int n) { return area.removeFromTop (juce::jmin (n, area.getHeight())); };

    // Measured with the whole palette, not only the tokens on offer, so the rows below do not jump
    // as tokens move into the pattern and back. The flow only goes downwards, so the last chip has
    // the lowest edge.
    const auto all = flowChips (makeTokenPalette(), { 0.0f, 0.0f, (float) W, 10000.0f });
    const int paletteHeight = juce::jmax (R (54), all.empty() ? 0 : juce::roundToInt (all.back().getBottom()));
    // When the height is short of the whole layout, the pattern row gives up its spare room (down to two rows of
    // chips) and then the gap above the field, so that the preview and the warning stay in view.
    const int needed = R (12) + R (5) + paletteHeight + R (2) + R (12) + R (5) + R (64) + R (8) + R (22) + R (2) + R (22)
                       + (needsUniquenessWarning() ? R (12) : 0);
    int shortfall = juce::jmax (0, needed - getHeight());
    const int patternCut = juce::jmin (shortfall, R (64) - R (49));
    shortfall -= patternCut;
    // What is still missing after both cuts falls on the last areas through take.
    const int gapCut = juce::jmin (shortfall, R (8) - R (2));

    tokensHeaderArea = take (R (12));
    take (R (5));
    paletteArea = take (paletteHeight);
    take (R (2));
    formatHeaderArea = take (R (12));
    take (R (5));
    patternArea = take (R (64) - patternCut);
    take (R (8) - gapCut);
    auto editRow = take (R (22));
    // The row is cut from the right, and the text field gets what the buttons and gaps leave.
    resetButton.setBounds (editRow.removeFromRight (juce::jmin (W, R (47))));
    editRow.removeFromRight (juce::jmin (editRow.getWidth(), R (8)));
    addButton.setBounds (editRow.removeFromRight (juce::jmin (editRow.getWidth(), R (49))));
    editRow.removeFromRight (juce::jmin (editRow.getWidth(), R (8)));
    customTextEditor.setBounds (editRow.withX (0).withWidth (editRow.getRight()));
    take (R (2));
    previewArea = take (R (22));
    // Without a warning the area has no height, so a pointer position cannot lie in it and
    // getHelpTextAt passes it over.
    warningArea = needsUniquenessWarning() ? area.removeFromBottom (juce::jmin (R (12), area.getHeight()))
                                           : juce::Rectangle<int> (area.getX(), area.getBottom(), area.getWidth(), 0);
    if (getLocalBounds().isEmpty())
    {
        // Not placed yet: the first real layout puts the chips in place without a glide.
        paletteRects.clear();
        targetRects.clear();
        currentRects.clear();
        velocities.clear();
        return;
    }
    // An empty list means a first layout or a replaced pattern, which snaps; otherwise the chips
    // glide from where they are.
    layoutChips (currentRects.empty());
}

//==============================================================================
// Animation

void TokenNamingEditorComponent::timerCallback()
{
    // The loops below index the three lists together, so a tick that finds them out of step does
    // nothing.
    if (currentRects.size() != targetRects.size() || currentRects.size() != velocities.size())
        return;
    bool moving = false;
    for (size_t i = 0; i < paletteHover.size(); ++i)
    {
        const float t = (int) i == hoveredPaletteIndex ? 1.0f : 0.0f;
        float& h = paletteHover[i];
        // Each tick covers 28% of what is left when growing and 20% when shrinking. From 0 the
        // hover goes to 0.28, then about 0.48. The cut-off below ends an approach that would
        // otherwise go on in ever smaller steps.
        h += (t - h) * (t > h ? 0.28f : 0.2f);
        if (std::abs (t - h) < 0.002f)
            h = t;
        else
            moving = true;
    }
    for (size_t i = 0; i < currentRects.size(); ++i)
    {
        // The held chip is drawn at the pointer, so its stored rectangle rests until mouseUp
        // places it.
        if (dragging && (int) i == patternDragIndex)
            continue;
        auto& c = currentRects[i];
        const auto& t = targetRects[i];
        auto& v = velocities[i];
        const auto d = t.getPosition() - c.getPosition();
        // A damped spring: 42% of the old speed stays and 12% of the distance is added. For a
        // target 100 away the first step is 12, and the second is 12 * 0.42 + 88 * 0.12 = 15.6.
        v = v * 0.42f + d * 0.12f;
        c.setPosition (c.getPosition() + v);
        c.setSize (c.getWidth() + (t.getWidth() - c.getWidth()) * 0.32f, c.getHeight() + (t.getHeight() - c.getHeight()) * 0.32f);
        // A chip settles only when it is both near and slow; by distance alone it would stop dead
        // while swinging through its target.
        if (d.getDistanceFromOrigin() > 0.08f || v.getDistanceFromOrigin() > 0.03f)
            moving = true;
        else
        {
            c = t;
            v = {};
        }
    }
    animating = moving;
    // An idle editor asks for no repaints, though the timer goes on ticking.
    if (moving || dragging)
    {
        ++timerRepaints;
        repaint();
    }
}

//==============================================================================
// Painting

void TokenNamingEditorComponent::drawChip (juce::Graphics& g, juce::Rectangle<float> r, const NamingItem& item, bool removable, bool lifted) const
{
    const float s = uiScale;
    const auto base = tokenChipColour (item);
    const auto edge = base.interpolatedWith (juce::Colour (0xff383934), 0.42f);
    g.setColour (juce::Colour (0xff252624).interpolatedWith (edge, item.isToken ? 0.26f : 0.12f).withAlpha (lifted ? 0.98f : 0.88f));
    g.fillRoundedRectangle (r, r.getHeight() / 2.0f);
    g.setColour (edge.withAlpha (lifted ? 0.96f : 0.82f));
    // Moved in by half a pixel, so a one-pixel line falls inside the chip's bounds.
    const juce::Rectangle<float> outline (r.getX() + 0.5f, r.getY() + 0.5f, juce::jmax (0.0f, r.getWidth() - 1.0f), juce::jmax (0.0f, r.getHeight() - 1.0f));
    g.drawRoundedRectangle (outline, r.getHeight() / 2.0f, lifted ? 1.6f * s : juce::jmax (s, 1.0f));

    juce::Rectangle<int> label (juce::roundToInt (r.getX()) + R (6), juce::roundToInt (r.getY()),
                                juce::jmax (0, juce::roundToInt (r.getWidth()) - 2 * R (6)), juce::jmax (0, juce::roundToInt (r.getHeight())));
    // Takes room for the remove mark off the right end of the label, so the text does not run
    // under it.
    if (removable)
        label.setWidth (label.getWidth() - juce::jmin (label.getWidth(), R (7)));
    g.setColour (lightText.interpolatedWith (edge, item.isToken ? 0.22f : 0.08f).withAlpha (lifted ? 1.0f : 0.92f));
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.drawFittedText (item.label, label, juce::Justification::centred, 1, 0.68f);

    if (removable)
    {
        g.setColour (edge.withAlpha ((juce::uint8) 148));
        const int w = juce::roundToInt (r.getWidth());
        const int boxWidth = juce::jmin (w, R (10));
        g.drawFittedText (juce::String (juce::CharPointer_UTF8 ("\xc3\x97")),
                          { juce::roundToInt (r.getX()) + w - boxWidth - R (2), juce::roundToInt (r.getY()), boxWidth, juce::roundToInt (r.getHeight()) },
                          juce::Justification::centred, 1);
    }
}

void TokenNamingEditorComponent::paint (juce::Graphics& g)
{
    const float s = uiScale;
    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.setColour (accent.withAlpha ((juce::uint8) 173));
    g.drawFittedText ("TOKENS", tokensHeaderArea, juce::Justification::centredLeft, 1);
    g.drawFittedText ("FILE NAME FORMAT", formatHeaderArea, juce::Justification::centredLeft, 1);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 87));
    g.fillRoundedRectangle (patternArea.toFloat(), 4.0f * s);
    g.setColour (accent.withAlpha ((juce::uint8) 107));
    const auto p = patternArea.toFloat();
    g.drawRoundedRectangle ({ p.getX() + 0.5f, p.getY() + 0.5f, juce::jmax (0.0f, p.getWidth() - 1.0f), juce::jmax (0.0f, p.getHeight() - 1.0f) },
                            4.0f * s, juce::jmax (s, 1.0f));

    const auto offered = getPaletteItems();
    auto drawPalette = [&] (int i) {
        // The palette on offer can differ in length from the rectangles of the last layout, so
        // both are checked.
        if (i < 0 || i >= (int) paletteRects.size() || i >= (int) offered.size())
            return;
        drawChip (g, scaledPaletteRect (i), offered[(size_t) i], false, false);
    };
    // The hovered chip waits until the others are drawn, because it is enlarged and has to lie
    // over its neighbours.
    for (int i = 0; i < (int) paletteRects.size(); ++i)
        if (i != hoveredPaletteIndex)
            drawPalette (i);
    for (size_t i = 0; i < items.size() && i < currentRects.size(); ++i)
        if (! (dragging && (int) i == patternDragIndex))
            drawChip (g, currentRects[i], items[i], true, false);
    drawPalette (hoveredPaletteIndex);

    if (dragging)
    {
        const NamingItem* held = nullptr;
        // Declared outside the branches because held may point to it until the chip is drawn.
        NamingItem literal;
        bool fromPattern = false;
        if (juce::isPositiveAndBelow (patternDragIndex, (int) items.size()))
        {
            held = &items[(size_t) patternDragIndex];
            fromPattern = true;
        }
        else if (juce::isPositiveAndBelow (paletteDragIndex, (int) offered.size()))
        {
            // Over the row the held chip shows the label it will have there; elsewhere it keeps
            // its palette label.
            literal = insertionIndex >= 0 ? withLiteralLabel (offered[(size_t) paletteDragIndex]) : offered[(size_t) paletteDragIndex];
            held = &literal;
        }
        if (held != nullptr)
            drawChip (g, measureChip (*held).withCentre (dragPosition), *held, fromPattern, true);
    }

    g.setFont (juce::Font (11.0f * s, juce::Font::bold));
    g.setColour (accent.withAlpha ((juce::uint8) 173));
    auto preview = previewArea;
    g.drawFittedText ("PREVIEW", preview.removeFromLeft (juce::jmin (preview.getWidth(), R (54))), juce::Justification::centredLeft, 1);
    // The colour is written without an alpha value, so withAlpha is what makes it visible.
    g.setColour (juce::Colour (0xf6f1e2).withAlpha ((juce::uint8) 235));
    g.drawFittedText (makePreviewText(), preview, juce::Justification::centredLeft, 1, 0.7f);

    if (needsUniquenessWarning())
    {
        g.setColour (juce::Colour (0xb96a2e).withAlpha ((juce::uint8) 240));
        g.drawFittedText ("ADD VELOCITY + RR OR INDEX TO KEEP NAMES UNIQUE", warningArea, juce::Justification::centredLeft, 1, 0.66f);
    }
}

//==============================================================================
// Editing

void TokenNamingEditorComponent::notifyPatternChanged()
{
    // The pattern text and the layout are sent together. For an empty row the text is the default
    // pattern from getPattern.
    if (onPatternChanged)
        onPatternChanged (getPattern(), createNamingLayoutXml());
}

int TokenNamingEditorComponent::findInsertionIndex (juce::Point<float> p, int leaveOut) const
{
    const float s = uiScale;
    int number = 0;
    for (int i = 0; i < (int) items.size() && i < (int) targetRects.size(); ++i)
    {
        if (i == leaveOut)
            continue;
        const auto c = targetRects[(size_t) i].getCentre();
        // Stops at the first chip that lies in a lower row, or in the pointer's row with its
        // centre to the right. With centres at x 20, 60 and 100 and the pointer at 70 the result
        // is 2. If chip 0 is left out it is not counted, and the result is 1, a position in the
        // list without that chip.
        if (c.y - 9.0f * s > p.y || (std::abs (p.y - c.y) <= 9.0f * s && c.x > p.x))
            return number;
        ++number;
    }
    return number;
}

void TokenNamingEditorComponent::insertItem (int k, const NamingItem& item, juce::Rectangle<float> start)
{
    k = juce::jlimit (0, (int) items.size(), k);
    // Keeps editIndex on the item being edited when a chip goes in at or before it. Without an
    // edit it is -1, which is below each k.
    if (editIndex >= k)
        ++editIndex;
    items.insert (items.begin() + k, item);
    // The new chip glides from start to its target. The rectangle and speed go in at the item's
    // index, or the chips after it would take over each other's motion.
    currentRects.insert (currentRects.begin() + juce::jmin ((size_t) k, currentRects.size()), start);
    velocities.insert (velocities.begin() + juce::jmin ((size_t) k, velocities.size()), juce::Point<float>());
    layoutChips (false);
}

void TokenNamingEditorComponent::removeItem (int i)
{
    if (! juce::isPositiveAndBelow (i, (int) items.size()))
        return;
    // Removing the edited item ends the edit; removing an earlier one moves the index along, so an
    // edit of item 3 becomes one of item 2 when item 1 goes.
    if (i == editIndex)
        cancelCustomTextEdit();
    else if (i < editIndex)
        --editIndex;
    items.erase (items.begin() + i);
    if (i < (int) currentRects.size())
        currentRects.erase (currentRects.begin() + i);
    if (i < (int) velocities.size())
        velocities.erase (velocities.begin() + i);
    layoutChips (false);
}

void TokenNamingEditorComponent::moveDraggedItem (int t)
{
    if (! juce::isPositiveAndBelow (patternDragIndex, (int) items.size()))
        return;
    // The target is counted without the dragged chip, so the last valid position is one less than
    // the number of items.
    t = juce::jlimit (0, (int) items.size() - 1, t);
    // Most pointer moves stay within the same position; returning here spares the layout and the
    // callback.
    if (t == patternDragIndex)
        return;
    const auto from = (size_t) patternDragIndex;
    const auto item = items[from];
    items.erase (items.begin() + (long) from);
    // Inserted after the erase, so t needs no correction. For A B C D, moving item 0 to 2 leaves B
    // C D and then gives B C A D.
    items.insert (items.begin() + t, item);
    if (from < currentRects.size() && from < velocities.size())
    {
        const auto rect = currentRects[from];
        const auto velocity = velocities[from];
        currentRects.erase (currentRects.begin() + (long) from);
        velocities.erase (velocities.begin() + (long) from);
        currentRects.insert (currentRects.begin() + juce::jmin ((size_t) t, currentRects.size()), rect);
        velocities.insert (velocities.begin() + juce::jmin ((size_t) t, velocities.size()), velocity);
    }
    // Set before the layout and the callback, so the chip stays recognised as the held one on the
    // next drag event.
    patternDragIndex = t;
    layoutChips (false);
    notifyPatternChanged();
    repaint();
}

void TokenNamingEditorComponent::beginCustomTextEdit (int i)
{
    // Tokens and separators are not editable, and an index out of range is ignored.
    if (! juce::isPositiveAndBelow (i, (int) items.size()) || ! isCustomText (items[(size_t) i]))
        return;
    editIndex = i;
    customTextEditor.setText (items[(size_t) i].text, false);
    customTextEditor.selectAll();
    customTextEditor.grabKeyboardFocus();
    addButton.setButtonText ("UPDATE");
    resized();
}

void TokenNamingEditorComponent::commitCustomText()
{
    const auto text = cleanCustomNamingText (customTextEditor.getText());
    // Text with nothing left after cleaning is ignored, and an edit in progress stays open.
    if (text.isEmpty())
        return;
    // With an edit open, the item is changed in place, text and label together; otherwise the text
    // becomes a new item at the end.
    if (juce::isPositiveAndBelow (editIndex, (int) items.size()))
    {
        items[(size_t) editIndex].text = text;
        items[(size_t) editIndex].label = text;
        editIndex = -1;
        customTextEditor.clear();
        addButton.setButtonText ("ADD");
        layoutChips (false);
        notifyPatternChanged();
        resized();
        return;
    }
    const NamingItem item { text, text, false };
    // The new chip starts at the centre of the text field and glides up into the row.
    insertItem ((int) items.size(), item, measureChip (item).withCentre (customTextEditor.getBounds().toFloat().getCentre()));
    customTextEditor.clear();
    notifyPatternChanged();
    // Runs needsUniquenessWarning again for the changed items, so the warning row can come or go.
    resized();
}

void TokenNamingEditorComponent::cancelCustomTextEdit()
{
    // The item keeps its old text and no change is reported. This also runs when no edit is open,
    // as part of a reset or a pattern change.
    editIndex = -1;
    customTextEditor.clear();
    customTextEditor.repaint();
    addButton.setButtonText ("ADD");
    resized();
}

void TokenNamingEditorComponent::resetToDefaultPattern()
{
    cancelCustomTextEdit();
    items = parseNamingPattern (getDefaultPattern());
    // Emptied so that the old chips' places and speeds are not handed to unrelated new ones.
    currentRects.clear();
    velocities.clear();
    layoutChips (true);
    notifyPatternChanged();
    resized();
}

//==============================================================================
// Pointer

void TokenNamingEditorComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    // The hovered chip keeps the hover while the pointer is inside its enlarged shape. Testing the
    // plain rectangles first would let the hover flip between neighbours where that shape overlaps
    // them.
    if (juce::isPositiveAndBelow (hoveredPaletteIndex, (int) paletteRects.size()) && scaledPaletteRect (hoveredPaletteIndex).contains (p))
        return repaint();
    hoveredPaletteIndex = -1;
    for (int i = (int) paletteRects.size(); --i >= 0;)
        if (paletteRects[(size_t) i].contains (p))
        {
            hoveredPaletteIndex = i;
            break;
        }
    repaint();
}

void TokenNamingEditorComponent::mouseExit (const juce::MouseEvent&)
{
    // No repaint is needed here: the next tick sees the hover above 0 and shrinks the chip.
    hoveredPaletteIndex = -1;
}

void TokenNamingEditorComponent::mouseDown (const juce::MouseEvent& e)
{
    // Brings paletteRects in line with the current palette before the indexes found below are
    // stored.
    layoutChips (false);
    const auto p = e.position;
    mouseDownPosition = dragPosition = p;
    dragging = true;
    dragMoved = false;
    paletteDragIndex = patternDragIndex = insertionIndex = -1;

    // Goes backwards because later chips are painted on top, and uses the drawn places, so a chip
    // can be caught while it glides.
    for (int i = juce::jmin ((int) items.size(), (int) currentRects.size()); --i >= 0;)
    {
        const auto r = currentRects[(size_t) i];
        if (! r.contains (p))
            continue;
        // Tested before the double click and the drag, so the remove strip neither opens an edit
        // nor starts a move.
        if (removeBoxOf (r).contains (p))
        {
            removeItem (i);
            dragging = false;
            notifyPatternChanged();
            resized();
            return;
        }
        if (e.getNumberOfClicks() >= 2 && isCustomText (items[(size_t) i]))
        {
            dragging = false;
            beginCustomTextEdit (i);
            return;
        }
        // moveDraggedItem does not adjust editIndex, so an open edit ends before a pattern chip
        // can be moved.
        if (editIndex != -1)
            cancelCustomTextEdit();
        patternDragIndex = i;
        return;
    }
    for (int j = (int) paletteRects.size(); --j >= 0;)
        if (scaledPaletteRect (j).contains (p))
        {
            paletteDragIndex = j;
            return;
        }
    dragging = false;
}

void TokenNamingEditorComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    dragPosition = e.position;
    // Stays set for the rest of the gesture, so a chip dragged out and back to its start is not
    // taken for a click.
    if (dragPosition.getDistanceFrom (mouseDownPosition) > 3.0f * uiScale)
        dragMoved = true;

    if (paletteDragIndex >= 0)
    {
        const auto offered = getPaletteItems();
        int next = -1;
        // No gap opens when the pattern holds an item of the same group, because the drop replaces
        // that item instead of adding one.
        if (juce::isPositiveAndBelow (paletteDragIndex, (int) offered.size()) && findGroupSibling (items, offered[(size_t) paletteDragIndex]) < 0
            && gapZone().contains (dragPosition))
            next = findInsertionIndex (dragPosition, -1);
        // The row is laid out again only when the gap moves, not on each pointer event.
        if (next != insertionIndex)
        {
            insertionIndex = next;
            layoutChips (false);
        }
    }
    else if (patternDragIndex >= 0 && gapZone().contains (dragPosition))
        moveDraggedItem (findInsertionIndex (dragPosition, patternDragIndex));
    repaint();
}

void TokenNamingEditorComponent::mouseUp (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    dragPosition = e.position;

    if (paletteDragIndex == -1 && patternDragIndex != -1)
    {
        // Let go outside the drop zone, the chip is removed. Inside, its rectangle is set to the
        // pointer, so it glides from there into the place moveDraggedItem gave it.
        if (! dropZone().contains (dragPosition))
            removeItem (patternDragIndex);
        else if (juce::isPositiveAndBelow (patternDragIndex, (int) currentRects.size()))
        {
            auto& r = currentRects[(size_t) patternDragIndex];
            r = measureChip (items[(size_t) patternDragIndex]).withCentre (dragPosition);
        }
        notifyPatternChanged();
        resized();
    }
    else if (paletteDragIndex != -1)
    {
        const auto offered = getPaletteItems();
        if (! juce::isPositiveAndBelow (paletteDragIndex, (int) offered.size()))
        {
            dragging = false;
            paletteDragIndex = insertionIndex = -1;
            layoutChips (false);
            repaint();
            return;
        }
        const auto held = offered[(size_t) paletteDragIndex];
        const auto place = withLiteralLabel (held);
        const int sibling = findGroupSibling (items, held);
        const bool inDropZone = dropZone().contains (dragPosition);
        // Saved before the drag state is cleared. The state has to be cleared before insertItem,
        // whose layout would otherwise open a gap beside the new chip.
        const int lastInsertion = insertionIndex;
        dragging = false;
        paletteDragIndex = insertionIndex = -1;

        // A press without movement counts as a click and needs no drop zone; a real drag has to
        // end inside it.
        if (! dragMoved || inDropZone)
        {
            if (sibling >= 0)
            {
                // The new item takes over the sibling's position, and its rectangle keeps the old
                // centre with the new width.
                items[(size_t) sibling] = place;
                if ((size_t) sibling < currentRects.size())
                {
                    auto& r = currentRects[(size_t) sibling];
                    r = measureChip (place).withCentre (r.getCentre());
                }
            }
            else
            {
                // A click appends at the end, while a drop goes where the gap was last shown.
                const int at = ! dragMoved ? (int) items.size() : juce::jlimit (0, (int) items.size(), juce::jmax (0, lastInsertion));
                insertItem (at, place, measureChip (place).withCentre (dragPosition));
            }
            notifyPatternChanged();
            resized();
        }
    }

    dragging = dragMoved = false;
    insertionIndex = patternDragIndex = paletteDragIndex = -1;
    // Runs with the drag state cleared, so a gap left by a drag that ended outside closes again.
    layoutChips (false);
    repaint();
}

juce::String TokenNamingEditorComponent::getHelpTextAt (juce::Point<float> p) const
{
    const auto offered = getPaletteItems();
    // Palette chips are tested before pattern chips, and both loops stop at the shorter list, as
    // the rectangles may lag behind the items.
    for (size_t i = 0; i < paletteRects.size() && i < offered.size(); ++i)
        if (paletteRects[i].contains (p))
            return tokenHelpText (offered[i]) + " Click or drag to add.";
    for (size_t i = 0; i < items.size() && i < currentRects.size(); ++i)
        if (currentRects[i].contains (p))
            return removeBoxOf (currentRects[i]).contains (p) ? juce::String ("Remove this part from the filename pattern.")
                                                               : tokenHelpText (items[i]) + " Drag to reorder; drag outside to remove.";
    if (previewArea.toFloat().contains (p))
        return "Example filename using the current pattern.";
    if (warningArea.toFloat().contains (p))
        return "Include Velocity and RR, or Index, to avoid duplicate filenames.";
    return "Build a filename from tokens and custom text. Drag parts into the order you want.";
}
} // namespace vorel::exporting
