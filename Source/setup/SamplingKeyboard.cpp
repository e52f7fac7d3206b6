// GCC 12 sees JUCE's listener-list iterator, which unlinks itself before it goes, as a dangling pointer.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include "setup/SamplingKeyboard.h"

#include "editor/EditorServices.h"
#include "setup/SetupSettings.h"

#include <cmath>

using Keyboard = VirtualInstrumentSetupComponent::SamplingKeyboard;

namespace
{
const juce::Colour outline (0xff7d2607), dark (0xff080302), accent (0xffc44b08), mark (0xffff7540), cyan (0xff25b8d7);
// The base class has a plain Timer of its own. This id belongs to the MultiTimer, and its calls
// are qualified because an unqualified stopTimer would be ambiguous between the two.
constexpr int settleTimer = 1;

bool isBlack (int note) { return juce::MidiMessage::isMidiNoteBlack (note); }
} // namespace

// Keeps a reference to keyState, which therefore has to outlive the component. The scroll listener
// is added last, so positionChanged can't run while the keys are still being set up.
Keyboard::SamplingKeyboard (juce::MidiKeyboardState& keyState, KeyClicked clicked)
    : juce::MidiKeyboardComponent (keyState, horizontalKeyboard), onKeyClicked (std::move (clicked)), keyboardState (keyState)
{
    setAvailableRange (0, 127);
    setScrollButtonsVisible (true);
    setScrollButtonWidth (13);
    setLowestVisibleKey (24);
    setColour (shadowColourId, juce::Colours::black);
    setOctaveForMiddleC (4);
    octave = vorel::setup::readComputerKeyboardOctave();
    setKeyPressBaseOctave (octave);
    // More friction shortens the glide after a release. A glide slower than the minimum velocity,
    // in pixels per second here, stops altogether.
    scroll.behaviour.setFriction (0.1);
    scroll.behaviour.setMinimumVelocity (4.0);
    scroll.addListener (this);
}

Keyboard::~SamplingKeyboard()
{
    scroll.removeListener (this);
    juce::MultiTimer::stopTimer (settleTimer);
}

//==============================================================================
void Keyboard::setSelectedKeys (const juce::BigInteger& keys)
{
    selected = keys;
    repaint();
}

// Repeated calls with the same set cost no repaint, unlike setSelectedKeys and setDetectionStates,
// which repaint each time.
void Keyboard::setSoundingKeys (const juce::BigInteger& keys)
{
    if (keys == sounding)
        return;
    sounding = keys;
    repaint();
}

void Keyboard::setDetectionStates (const std::array<juce::uint8, 128>& states)
{
    detection = states;
    repaint();
}

// Takes a copy and asks for no repaint, so changed marks and fills appear with the next one, for
// example after setSelectedKeys.
void Keyboard::setPlan (const SamplingPlan& newPlan) { plan = newPlan; }

void Keyboard::setUiScale (float newScale)
{
    // Has to be set before fitKeyWidth, which works out the room between the scroll buttons from
    // it.
    uiScale = juce::jlimit (1.0f, 2.0f, newScale);
    const int buttonWidth = juce::roundToInt (13.0f * uiScale);
    setScrollButtonWidth (buttonWidth);
    fitKeyWidth();
    repaint();
}

// A choice made by hand beats detection: a positive include is in and a negative one out, whatever
// was detected. Only 0 leaves it to the detection state, where 2 is the value that counts.
bool Keyboard::isIncluded (int note) const
{
    if (note < 0 || note > 127)
        return false;
    const int include = plan.notes[note].include;
    return include > 0 || (include == 0 && detection[(size_t) note] == 2);
}

// A key whose only override is its channel isn't reported here and so gets no diamond.
bool Keyboard::hasOwnSettings (int note) const
{
    return note >= 0 && note < 128 && (plan.notes[note].ownVelocity || plan.notes[note].ownRR != 0);
}

bool Keyboard::isLit (int note) const
{
    return sounding[note] || keyboardState.isNoteOnForChannels (0xffff, note) || hovered == note;
}

//==============================================================================
int Keyboard::keyAt (juce::Point<float> p) const
{
    if (! getLocalBounds().toFloat().contains (p))
        return -1;
    // Black keys lie on top of white ones, so the first pass tests black keys alone. The
    // rectangles know whole-key scrolling only, hence the same shift by subKeyOffset as in the
    // draw methods.
    for (int pass = 0; pass < 2; ++pass)
        for (int note = 0; note < 128; ++note)
            if (isBlack (note) == (pass == 0)
                && getRectangleForKey (note).translated (-subKeyOffset, 0.0f).contains (p))
                return note;
    return -1;
}

// Maps the height to 1 at the bottom and 127 at the top, then picks the key's nearest velocity
// point. Halfway up gives 63 + 1 = 64, and with points 40, 80 and 127 the answer is 80. On a tie
// the earlier point stays, because the comparison is strict. Black keys use the full height of the
// keyboard too.
int Keyboard::velocityForPosition (int note, float y) const
{
    const float h = juce::jmax ((float) getHeight(), 1.0f);
    const int v = juce::jmin (127, juce::roundToInt ((1.0f - juce::jlimit (0.0f, 1.0f, y / h)) * 126.0f) + 1);
    const auto s = vorel::sanitiseMidiSamplingSettings (plan.getEffectiveSettings (note));
    if (s.velocityLayers <= 1)
        return s.velocityPoints[0];
    int best = 0;
    for (int i = 1; i < s.velocityLayers; ++i)
        if (std::abs (s.velocityPoints[i] - v) < std::abs (s.velocityPoints[best] - v))
            best = i;
    return s.velocityPoints[best];
}

//==============================================================================
void Keyboard::mouseMove (const juce::MouseEvent& e)
{
    const int key = keyAt (e.position);
    if (key != hovered)
    {
        hovered = key;
        repaint();
    }
}

void Keyboard::mouseExit (const juce::MouseEvent&)
{
    if (hovered >= 0)
    {
        hovered = -1;
        repaint();
    }
}

// The base version isn't called, since it would start a note in the keyboard state. That is also
// why the result of mouseDownOnKey goes unused here.
void Keyboard::mouseDown (const juce::MouseEvent& e)
{
    const int key = keyAt (e.position);
    if (key >= 0)
        mouseDownOnKey (key, e);
}

// Sorts the press into a scroll, a copy or a key press. The later mouse events tell these apart by
// rightDragScrolling, altSource and pressedKey. The right button is tested first and so wins over
// Alt. False tells the base class not to play the key.
bool Keyboard::mouseDownOnKey (int key, const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // Settling ends first so that its timer can't pull against the hand. The position is then
        // brought in line with the visible keys before it is stored as the origin of the drag.
        settling = false;
        juce::MultiTimer::stopTimer (settleTimer);
        setPositionFromKeys();
        scroll.beginDrag();
        rightDragScrolling = true;
        dragStartX = e.position.x;
        dragStartPosition = scroll.getPosition();
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return false;
    }
    if (e.mods.isAltDown())
    {
        altSource = key;
        return false;
    }
    pressedKey = key;
    pressModifiers = e.mods;
    pressPosition = e.position;
    moved = false;
    // A press with a modifier stays silent, even when dragged over other keys, but mouseUp still
    // reports it as a click with its modifiers.
    if (e.mods.isCtrlDown() || e.mods.isCommandDown() || e.mods.isShiftDown())
    {
        auditioning = false;
        lastAuditioned = -1;
    }
    else
    {
        // The key is remembered even if it isn't included and makes no sound, so mouseDrag reacts
        // only when another key is entered.
        auditioning = true;
        lastAuditioned = key;
        if (isIncluded (key) && onAuditionKey)
            onAuditionKey (key, velocityForPosition (key, e.position.y));
    }
    return false;
}

void Keyboard::mouseDrag (const juce::MouseEvent& e)
{
    const int key = keyAt (e.position);
    if (key != hovered)
    {
        hovered = key;
        repaint();
    }
    if (rightDragScrolling)
    {
        // The keys follow the hand, so moving right lowers the position. From a start of 100, 30
        // px to the right gives a target of 70, and drag receives the offset from the start, -30.
        const double target = juce::jlimit (0.0, maximumScroll(), dragStartPosition + dragStartX - e.position.x);
        scroll.drag (target - dragStartPosition);
        return;
    }
    if (altSource < 0)
    {
        // Once set this stays set, so a drag that returns to its first key is no longer a click.
        if (pressedKey >= 0 && (e.position.getDistanceFrom (pressPosition) > 3.0f || key != pressedKey))
            moved = true;
        if (auditioning && key >= 0 && key != lastAuditioned)
        {
            lastAuditioned = key;
            if (isIncluded (key) && onAuditionKey)
                onAuditionKey (key, velocityForPosition (key, e.position.y));
        }
        return;
    }
    // Used for the cyan frame while dragging. The drop in mouseUp finds its key from its own
    // position.
    altTarget = key;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

void Keyboard::mouseUp (const juce::MouseEvent& e)
{
    const int key = keyAt (e.position);
    if (rightDragScrolling)
    {
        // Cleared before endDrag, because positionChanged and timerCallback don't settle the view
        // while it is set.
        rightDragScrolling = false;
        scroll.endDrag();
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
    else
    {
        if (altSource >= 0)
        {
            // A drop outside the keys or on the source itself copies nothing, but the gesture is
            // ended all the same.
            if (key >= 0 && key != altSource && onCopyKeySettings)
                onCopyKeySettings (altSource, key);
            altSource = altTarget = -1;
            setMouseCursor (juce::MouseCursor::NormalCursor);
            repaint();
        }
        if (pressedKey >= 0 && ! moved && key == pressedKey && onKeyClicked)
            onKeyClicked (pressedKey, pressModifiers);
        moved = auditioning = false;
        lastAuditioned = -1;
    }
    pressedKey = -1;
}

void Keyboard::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Horizontal movement takes precedence. A vertical wheel has its sign turned, so a positive
    // deltaY moves towards the higher keys.
    const float delta = wheel.deltaX != 0.0f ? wheel.deltaX : -wheel.deltaY;
    // Settling waits until 35 ms have passed without another wheel event.
    lastWheelMs = vorel::ui::nowMs();
    setPositionFromKeys();
    settling = false;
    juce::MultiTimer::stopTimer (settleTimer);
    const float w = getKeyWidth();
    // The step grows with the square of the key width: with 20 px keys a delta of 0.1 moves 0.1 *
    // 400 * 7 / 12, about 23 px.
    const double target = juce::jlimit (0.0, maximumScroll(), scroll.getPosition() - (double) (delta * w * w * 7.0f / 12.0f));
    // Smooth and inertial devices send small steps with their own momentum, so the position is set
    // directly. A notched wheel gets its glide from nudge.
    if (wheel.isSmooth || wheel.isInertial)
        scroll.setPosition (target);
    else
        scroll.nudge (target - scroll.getPosition());
}

//==============================================================================
bool Keyboard::keyPressed (const juce::KeyPress& key)
{
    // Z and X are only claimed here, to keep them from other handlers. The octave changes in
    // keyStateChanged.
    const auto c = juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
    const auto code = key.getKeyCode();
    if (c == 'z' || c == 'x' || code == 'Z' || code == 'X' || code == 'z' || code == 'x')
        return true;
    return juce::MidiKeyboardComponent::keyPressed (key);
}

// The callback comes for any key, so a fresh press is found by comparing with the state of the
// last call, and holding Z shifts once. The stored states are also updated on release, without
// which a second press would go unnoticed.
bool Keyboard::keyStateChanged (bool isKeyDown)
{
    const bool handled = juce::MidiKeyboardComponent::keyStateChanged (isKeyDown);
    const auto* input = vorel::ui::editorServices().input;
    const bool zDown = input->isKeyDown ('Z') || input->isKeyDown ('z');
    const bool xDown = input->isKeyDown ('X') || input->isKeyDown ('x');
    bool shifted = false;
    if (isKeyDown)
    {
        if (zDown && ! zWasDown)
        {
            shiftComputerKeyboardOctave (-1);
            shifted = true;
        }
        if (xDown && ! xWasDown)
        {
            shiftComputerKeyboardOctave (+1);
            shifted = true;
        }
    }
    zWasDown = zDown;
    xWasDown = xDown;
    return handled || shifted;
}

void Keyboard::shiftComputerKeyboardOctave (int delta)
{
    const int next = juce::jlimit (0, 9, octave + delta);
    if (next == octave)
        return;
    // Notes are released before the octave changes. Afterwards the same typing key stands for
    // another note, 84 instead of 72 for the first one when going from octave 6 to 7, and its
    // release would miss the note still sounding.
    keyboardState.allNotesOff (1);
    octave = next;
    setKeyPressBaseOctave (octave);
    vorel::setup::writeComputerKeyboardOctave (octave);
}

//==============================================================================
float Keyboard::keyStart (int note) const { return getKeyPosition (juce::jlimit (0, 127, note), getKeyWidth()).getStart(); }

// Zero if all keys fit. The 128 notes have 75 white keys, so at 20 px each and a component width
// of 726 the result is 1500 - 726 = 774.
double Keyboard::maximumScroll() const
{
    const float w = getKeyWidth();
    return juce::jmax (0.0, (double) (getKeyPosition (127, w).getEnd() - getKeyPosition (0, w).getStart() - (float) getWidth()));
}

// Carries the visible keys over to the scroll position, and positionChanged does the reverse. Each
// raises a flag that the other checks, so they don't call each other in a loop. With 20 px keys,
// lowest key 24 and an offset of 5 the position is 14 * 20 + 5 = 285.
void Keyboard::setPositionFromKeys()
{
    if (updatingKeysFromPosition || getWidth() == 0)
        return;
    const juce::ScopedValueSetter<bool> guard (updatingPositionFromKeys, true);
    const double maxScroll = maximumScroll();
    // The limits come first because setPosition clips to them.
    scroll.setLimits ({ 0.0, maxScroll });
    scroll.setPosition (juce::jlimit (0.0, maxScroll, (double) (keyStart (getLowestVisibleKey()) - keyStart (0) + subKeyOffset)));
}

void Keyboard::positionChanged (juce::AnimatedPosition<juce::AnimatedPositionBehaviours::ContinuousWithMomentum>&, double position)
{
    if (updatingPositionFromKeys || getWidth() == 0)
        return;
    const double maxScroll = maximumScroll();
    // Splits the position into a whole key and a rest: 285 with 20 px keys gives key 24, which
    // starts at 280, and an offset of 5.
    const float x = keyStart (0) + (float) juce::jlimit (0.0, maxScroll, position);
    int lowest = 0;
    for (int note = 0; note < 128; ++note)
        if (keyStart (note) <= x)
            lowest = note;
    {
        const juce::ScopedValueSetter<bool> guard (updatingKeysFromPosition, true);
        setLowestVisibleKey (lowest);
        // Measured from the key read back from the base class, so the rest fits the key it
        // accepted.
        subKeyOffset = juce::jmax (0.0f, x - keyStart (getLowestVisibleKey()));
    }
    repaint();
    if (! rightDragScrolling && vorel::ui::nowMs() - lastWheelMs >= 35.0 && (position < 0.0 || position > maxScroll) && ! settling)
    {
        scroll.setPosition (position);
        settling = true;
        juce::MultiTimer::startTimer (settleTimer, 16);
    }
}

void Keyboard::timerCallback (int timerId)
{
    if (timerId != settleTimer || rightDragScrolling)
        return;
    const double maxScroll = maximumScroll();
    double position = scroll.getPosition();
    if (! settling)
    {
        if (vorel::ui::nowMs() - lastWheelMs < 35.0)
            return;
        if (position >= 0.0 && position <= maxScroll)
        {
            juce::MultiTimer::stopTimer (settleTimer);
            return;
        }
        scroll.setPosition (position);
        settling = true;
    }
    const double b = juce::jlimit (0.0, maxScroll, position);
    // Each tick keeps 32 % of the distance to the nearer end, so 10 px becomes 3.2. Under 0.2 px
    // the position is set to the end itself and the timer stops.
    position = b + (position - b) * 0.32;
    if (std::abs (position - b) < 0.2)
    {
        scroll.setPosition (b);
        settling = false;
        juce::MultiTimer::stopTimer (settleTimer);
        return;
    }
    scroll.setPosition (position);
}

void Keyboard::fitKeyWidth()
{
    if (getWidth() == 0)
        return;
    // Five octaves are 35 white keys. At scale 1 and a width of 726 the two buttons leave 700, so
    // a key is 20 px wide.
    const float a = (float) (getWidth() - 2 * juce::roundToInt (13.0f * uiScale));
    const float width = a >= 36.0f ? a / 35.0f : 1.0f;
    // setKeyWidth calls resized, which leads back here. The width then matches, and this return
    // ends the recursion.
    if (std::abs (width - getKeyWidth()) < 1.0e-4f)
        return;
    // The offset was measured with the old key width, so it is dropped and the view starts on a
    // whole key.
    subKeyOffset = 0.0f;
    const int lowest = getLowestVisibleKey();
    setKeyWidth (width);
    setLowestVisibleKey (lowest);
    setPositionFromKeys();
}

void Keyboard::resized()
{
    juce::MidiKeyboardComponent::resized();
    fitKeyWidth();
}

void Keyboard::scrollToDetectedKeys()
{
    int lowest = -1, highest = -1;
    for (int k = 0; k < 128; ++k)
        if (detection[(size_t) k] == 2)
        {
            if (lowest < 0)
                lowest = k;
            highest = k;
        }
    if (lowest < 0)
        return;
    subKeyOffset = 0.0f;
    const int c = (lowest + highest) / 2;
    // Puts the middle of the detected span about half a view from the left, gaps in the span
    // included. Keys 36 to 84 have their middle at 60, so the view starts at 30. The outer cases
    // keep the start between 0 and 67.
    setLowestVisibleKey (c < 30 ? 0 : (c < 98 ? c - 30 : 67));
    setPositionFromKeys();
    repaint();
}

//==============================================================================
void Keyboard::drawMarks (int note, juce::Graphics& g, juce::Rectangle<float> area, bool blackKey)
{
    const float s = uiScale;
    if (selected[note] || note == altSource || note == altTarget)
    {
        const float inset = 1.5f * s;
        // The inset is at most half the key, so a very narrow key can't give a negative size.
        const auto r = area.reduced (juce::jmin (inset, area.getWidth() / 2.0f), juce::jmin (inset, area.getHeight() / 2.0f));
        g.setColour (note == altTarget ? cyan : juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
        g.drawRect (r, 1.2f * s);
    }
    if (hasOwnSettings (note))
    {
        const float r = juce::jmax (3.0f * s, 2.5f);
        // On a white key the diamond clears the strip where drawWhiteNote puts the name of a C. At
        // scale 1 its centre is 3 + 10.5 + 3 + 2 = 18.5 px above the bottom edge.
        const float cy = blackKey ? area.getBottom() - 7.0f * s
                                  : area.getBottom() - (3.0f * s + 10.5f * std::sqrt (s) + r + 2.0f * s);
        const float cx = area.getCentreX();
        juce::Path diamond;
        diamond.addQuadrilateral (cx, cy - r, cx + r, cy, cx, cy + r, cx - r, cy);
        g.setColour (mark);
        g.fillPath (diamond);
    }
}

void Keyboard::drawWhiteNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool, juce::Colour, juce::Colour)
{
    // The base class lays keys out in whole-key steps, and this shift adds the part of a key that
    // smooth scrolling needs. It has to match keyAt, or clicks would miss the drawn keys.
    area = area.translated (-subKeyOffset, 0.0f);
    const bool included = isIncluded (note);
    const bool lit = isLit (note) || isDown;
    // The fill is chosen in order of rank: sounding first, then pressed, played or hovered, then
    // included, and dark for the rest.
    g.setColour (sounding[note] ? juce::Colour (0xffa64218)
                                : ((isDown || keyboardState.isNoteOnForChannels (0xffff, note) || hovered == note) ? juce::Colour (0xff8d2d09)
                                                                                                                   : (included ? juce::Colour (0xff681d06) : dark)));
    g.fillRect (area);
    g.setColour (outline);
    g.drawRect (area, 1.0f);
    drawMarks (note, g, area, false);
    if (note % 12 == 0)
    {
        const float s = uiScale;
        const float h = 10.5f * std::sqrt (s);
        g.setFont (juce::Font (h, juce::Font::bold));
        g.setColour (included || lit ? juce::Colours::black.withAlpha ((juce::uint8) 240) : outline);
        const auto box = juce::Rectangle<float> (area.getX(), area.getBottom() - 3.0f * s - h, area.getWidth(), h).toNearestInt();
        g.drawFittedText (juce::MidiMessage::getMidiNoteName (note, true, true, 4), box, juce::Justification::centred, 1, 0.75f);
    }
}

void Keyboard::drawBlackNote (int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool, juce::Colour)
{
    area = area.translated (-subKeyOffset, 0.0f);
    const bool included = isIncluded (note);
    g.setColour (sounding[note] ? juce::Colour (0xffc4511b)
                                : ((isDown || keyboardState.isNoteOnForChannels (0xffff, note) || hovered == note) ? juce::Colour (0xffa93109)
                                                                                                                   : (included ? juce::Colour (0xff9a2807) : dark)));
    g.fillRoundedRectangle (area, 1.5f);
    // Half a pixel inwards, so that the 1 px outline stays within the filled shape.
    const juce::Rectangle<float> edge (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (0.0f, area.getWidth() - 1.0f),
                                       juce::jmax (0.0f, area.getHeight() - 1.0f));
    g.setColour (outline);
    g.drawRoundedRectangle (edge, 1.5f, 1.0f);
    drawMarks (note, g, area, true);
}

void Keyboard::drawUpDownButton (juce::Graphics& g, int w, int h, bool over, bool pressed, bool up)
{
    const float s = uiScale;
    g.fillAll (juce::Colour (0xff090302));
    if (over || pressed)
        g.fillAll (accent.withAlpha (pressed ? 0.24f : 0.12f));
    g.setColour (accent.withAlpha (over ? 0.82f : 0.52f));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f), juce::jmax (s, 1.0f));
    float t = juce::jmax (3.0f * s, 2.0f);
    // A negative t mirrors the chevron, so it points right for higher keys and left for lower
    // ones.
    if (! up)
        t = -t;
    const float v = juce::jmax (5.0f * s, 4.0f);
    juce::Path chevron;
    chevron.startNewSubPath ((float) w / 2.0f - t, (float) h / 2.0f - v);
    chevron.lineTo ((float) w / 2.0f + t, (float) h / 2.0f);
    chevron.lineTo ((float) w / 2.0f - t, (float) h / 2.0f + v);
    g.setColour (accent.withAlpha (pressed ? 1.0f : (over ? 0.92f : 0.68f)));
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (1.2f * s, 1.1f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
