// The sampling keyboard's hit tests, audition velocities, click and drag rules, octave and scrolling, and the
// velocity map's normalising, hit test, drag limits and point-count rules.
#include "setup/SamplingKeyboard.h"
#include "setup/SetupSettings.h"
#include "setup/VelocityMapComponent.h"

#include "settings/UiSettings.h"

#include <gtest/gtest.h>

using Keyboard = VirtualInstrumentSetupComponent::SamplingKeyboard;
using Map = VirtualInstrumentSetupComponent::VelocityMapComponent;

namespace
{
// Builds an event by hand, in c's own coordinates, so handlers can be called without a window.
// down is passed for a keyboard press; drags and releases leave it at 0, 0 and report no movement,
// so the component has to remember where the press was.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {}, juce::Point<float> down = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, down, now, 1, false };
}

struct KeyboardRig
{
    juce::MidiKeyboardState state;
    std::vector<std::pair<int, int>> auditions, copies;
    std::vector<int> clicks;
    Keyboard keyboard { state, [this] (int note, const juce::ModifierKeys&) { clicks.push_back (note); } };

    KeyboardRig()
    {
        keyboard.onAuditionKey = [this] (int note, int velocity) { auditions.push_back ({ note, velocity }); };
        keyboard.onCopyKeySettings = [this] (int from, int to) { copies.push_back ({ from, to }); };
        // 666 pixels are two 13-pixel buttons and 640 for 35 white keys, five octaves; from key 24
        // they reach key 83, so the keys pressed in the tests are in view.
        keyboard.setBounds (0, 0, 666, 80);
        keyboard.setLowestVisibleKey (24);
    }

    // The sub-key scroll offset is subtracted to turn the key's rectangle into a point on the
    // component. yFraction 0 is the top of the key, 1 its bottom.
    juce::Point<float> centreOf (int note, float yFraction = 0.5f) const
    {
        auto r = keyboard.getRectangleForKey (note);
        return { r.getCentreX() - keyboard.getSubKeyOffset(), r.getY() + r.getHeight() * yFraction };
    }

    void press (juce::Point<float> p, juce::ModifierKeys mods = {}) { keyboard.mouseDown (mouseAt (keyboard, p, mods, p)); }
    void drag (juce::Point<float> p, juce::ModifierKeys mods = {}) { keyboard.mouseDrag (mouseAt (keyboard, p, mods)); }
    void release (juce::Point<float> p, juce::ModifierKeys mods = {}) { keyboard.mouseUp (mouseAt (keyboard, p, mods)); }
};

const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
} // namespace

TEST (SamplingKeyboard, FindsBlackKeysFirstAndNothingOutside)
{
    KeyboardRig rig;
    auto& k = rig.keyboard;
    // 35 white keys fill the width between the 13-pixel buttons.
    EXPECT_FLOAT_EQ (k.getKeyWidth(), (666.0f - 26.0f) / 35.0f);
    // 37 lies across the border of 36 and 38. One column of pixels is probed on both sides of its
    // lower edge: 1 pixel above it gives 37, 3 pixels below it gives the white key 36.
    const auto black = k.getRectangleForKey (37);
    const auto white = k.getRectangleForKey (36);
    struct Case
    {
        juce::Point<float> point;
        int key;
    };
    const Case cases[] = {
        { { black.getCentreX(), black.getY() + 2.0f }, 37 },                 // the black key over two whites
        { { black.getX() + 1.0f, black.getBottom() - 1.0f }, 37 },
        { { black.getX() + 1.0f, black.getBottom() + 3.0f }, 36 },           // below it, the white key
        { { white.getX() + 2.0f, white.getBottom() - 2.0f }, 36 },
        { { -1.0f, 40.0f }, -1 },                                             // outside the component
        { { 100.0f, 90.0f }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.point.x) + "," + juce::String (c.point.y));
        EXPECT_EQ (k.keyAt (c.point), c.key);
    }

    // A keyboard narrower than 36 pixels between its buttons has keys one pixel wide.
    k.setBounds (0, 0, 60, 80);
    EXPECT_FLOAT_EQ (k.getKeyWidth(), 1.0f);
}

TEST (SamplingKeyboard, AuditionVelocityFollowsTheHeightAndTheKeysLayers)
{
    KeyboardRig rig;
    auto& k = rig.keyboard;
    SamplingPlan plan;
    // ownVelocity makes key 50 use its own settings; with one layer at 90 the height of the click
    // no longer matters.
    plan.notes[50].ownVelocity = true;
    plan.notes[50].settings.velocityLayers = 1;
    plan.notes[50].settings.minimumVelocity = 90;
    plan.notes[50].settings.maximumVelocity = 90;
    k.setPlan (plan);
    const float h = 80.0f;
    struct Case
    {
        int note;
        float y;
        int velocity;
    };
    const Case cases[] = {
        { 36, 0.0f, 127 }, { 36, h, 1 }, { 36, h / 2.0f, 64 }, { 36, h * 0.72f, 32 }, { 36, h * 0.83f, 32 },
        { 50, 0.0f, 90 }, { 50, h, 90 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.note) + " at " + juce::String (c.y));
        EXPECT_EQ (k.velocityForPosition (c.note, c.y), c.velocity);
    }
}

TEST (SamplingKeyboard, ClicksAuditionsAndAltDragsFollowTheirRules)
{
    KeyboardRig rig;
    SamplingPlan plan;
    plan.notes[36].include = 1;
    plan.notes[38].include = -1;
    plan.notes[43].include = 1;
    rig.keyboard.setPlan (plan);

    // A plain click on an included key auditions it and clicks on release.
    rig.press (rig.centreOf (36, 0.9f), left);
    rig.release (rig.centreOf (36, 0.9f), left);
    EXPECT_EQ (rig.clicks, std::vector<int> ({ 36 }));
    ASSERT_EQ (rig.auditions.size(), 1u);
    EXPECT_EQ (rig.auditions[0].first, 36);

    // Ctrl and Shift select without auditioning; an excluded key is selected without auditioning.
    rig.press (rig.centreOf (43), ctrl);
    rig.release (rig.centreOf (43), ctrl);
    rig.press (rig.centreOf (36), shift);
    rig.release (rig.centreOf (36), shift);
    rig.press (rig.centreOf (38), left);
    rig.release (rig.centreOf (38), left);
    EXPECT_EQ (rig.clicks, std::vector<int> ({ 36, 43, 36, 38 }));
    EXPECT_EQ (rig.auditions.size(), 1u);

    // Three pixels of wobble is still a click; onto another key and back is not. A drag auditions the included
    // keys it passes.
    rig.clicks.clear();
    auto p = rig.centreOf (40);
    rig.press (p, left);
    rig.drag (p + juce::Point<float> (3.0f, 0.0f), left);
    rig.release (p + juce::Point<float> (3.0f, 0.0f), left);
    EXPECT_EQ (rig.clicks, std::vector<int> ({ 40 }));
    rig.press (p, left);
    rig.drag (rig.centreOf (43), left);
    rig.drag (p, left);
    rig.release (p, left);
    // The 40 is from the wobble; going to 43 and back ended the second press as a click although
    // it was released on its own key. auditions was not cleared, hence back().
    EXPECT_EQ (rig.clicks, std::vector<int> ({ 40 }));
    EXPECT_EQ (rig.auditions.back().first, 43);

    // Alt-drags copy onto another key only.
    rig.press (rig.centreOf (36), alt);
    rig.drag (rig.centreOf (43), alt);
    EXPECT_EQ (rig.keyboard.getAltDragTarget(), 43);
    rig.release (rig.centreOf (43), alt);
    rig.press (rig.centreOf (36), alt);
    rig.release (rig.centreOf (36), alt);
    rig.press (rig.centreOf (36), alt);
    rig.release ({ -5.0f, 10.0f }, alt);
    // Three Alt presses, one copy: releasing on the source key or outside the keyboard copies
    // nothing.
    EXPECT_EQ (rig.copies, (std::vector<std::pair<int, int>> { { 36, 43 } }));
    EXPECT_EQ (rig.keyboard.getAltDragSource(), -1);

    // A press outside every key does nothing.
    rig.press ({ -3.0f, 10.0f }, left);
    rig.release ({ -3.0f, 10.0f }, left);
    EXPECT_EQ (rig.clicks, std::vector<int> ({ 40 }));
}

TEST (SamplingKeyboard, OctaveStaysInRangeAndIsRemembered)
{
    // The octave outlives a run in the settings file; without the removal the start value of 6
    // would depend on what was stored before.
    vorel::settings::removeUiValue (vorel::settings::keys::computerKeyboardOctave);
    KeyboardRig rig;
    auto& k = rig.keyboard;
    EXPECT_EQ (k.getComputerKeyboardOctave(), 6);
    // Twelve steps are more than the range of 0 to 9 holds, so the limit is reached from 6 and,
    // further down, from 0.
    for (int i = 0; i < 12; ++i)
        k.shiftComputerKeyboardOctave (-1);
    EXPECT_EQ (k.getComputerKeyboardOctave(), 0);
    EXPECT_EQ (vorel::setup::readComputerKeyboardOctave(), 0);
    vorel::settings::removeUiValue (vorel::settings::keys::computerKeyboardOctave);
    k.shiftComputerKeyboardOctave (-1); // nothing changes, nothing is written
    // The key was removed while the octave stood at 0, so a needless write would bring it back and
    // be noticed here.
    EXPECT_FALSE (vorel::settings::hasUiValue (vorel::settings::keys::computerKeyboardOctave));
    for (int i = 0; i < 12; ++i)
        k.shiftComputerKeyboardOctave (+1);
    EXPECT_EQ (k.getComputerKeyboardOctave(), 9);
    KeyboardRig again;
    EXPECT_EQ (again.keyboard.getComputerKeyboardOctave(), 9);
}

TEST (SamplingKeyboard, ScrollsToTheDetectedKeys)
{
    struct Case
    {
        std::vector<int> detected;
        int lowestVisible;
    };
    // The expected values fit a view centred on the detected span. 35 white keys cover 60
    // semitones, so 36 to 38 with middle 37 gives 37 - 30 = 7, and 60 to 64 gives 62 - 30 = 32. 10
    // to 20 would give -15 and is held at 0; 118 to 121 is held at 67. With no detected key the
    // view stays at the rig's 24.
    const Case cases[] = { { {}, 24 }, { { 36, 37, 38 }, 7 }, { { 60, 64 }, 32 }, { { 118, 121 }, 67 }, { { 10, 20 }, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lowestVisible);
        KeyboardRig rig;
        std::array<juce::uint8, 128> states {};
        for (int k : c.detected)
            states[(size_t) k] = 2;
        rig.keyboard.setDetectionStates (states);
        rig.keyboard.scrollToDetectedKeys();
        EXPECT_EQ (rig.keyboard.getLowestVisibleKey(), c.lowestVisible);
        EXPECT_FLOAT_EQ (rig.keyboard.getSubKeyOffset(), 0.0f);
    }
}

//==============================================================================
namespace
{
struct MapRig
{
    std::vector<std::vector<int>> reports;
    Map map { [this] (bool, int, int, int count, const Map::Points& points) {
        reports.push_back (std::vector<int> (points.begin(), points.begin() + count));
    } };
    MapRig() { map.setBounds (0, 0, 300, 120); }

    // Takes the position from the map itself, so the tests do not depend on its margins; dragTo
    // takes raw pixels so that a drag can leave the component.
    void pressAt (int velocity) { map.mouseDown (mouseAt (map, { map.xForVelocity (velocity), 60.0f })); }
    void dragTo (float x) { map.mouseDrag (mouseAt (map, { x, 60.0f })); }
    std::vector<int> points() const
    {
        const auto& p = map.getPoints();
        return std::vector<int> (p.begin(), p.begin() + map.getPointCount());
    }
};

Map::Points pointsOf (std::initializer_list<int> values)
{
    Map::Points p {};
    std::copy (values.begin(), values.end(), p.begin());
    return p;
}
} // namespace

TEST (VelocityMap, SetStateSpreadsOrRepairsThePoints)
{
    struct Case
    {
        const char* name;
        bool custom;
        int minimum, maximum, count;
        Map::Points points;
        std::vector<int> expected;
    };
    // Even spreading from 1 to 127 with five points steps by 31.5: 32.5 gives 32 and 95.5 gives
    // 96. 120 to 127 has room for eight values, so twelve points pull the minimum down to 116.
    // Custom points are sorted and made distinct: 50, 50, 40 becomes 40, 50, 51. Three times 127
    // cannot move up, so two of the points move down to 125 and 126.
    const Case cases[] = {
        { "even 5", false, 1, 127, 5, {}, { 1, 32, 64, 96, 127 } },
        { "even 12 widened", false, 120, 127, 12, {}, { 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127 } },
        { "one point is the maximum", false, 10, 90, 1, {}, { 90 } },
        { "custom repaired", true, 1, 127, 3, pointsOf ({ 50, 50, 40 }), { 40, 50, 51 } },
        { "custom crowded at the top", true, 1, 127, 3, pointsOf ({ 127, 127, 127 }), { 125, 126, 127 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapRig rig;
        rig.map.setState (c.custom, c.minimum, c.maximum, c.count, c.points);
        EXPECT_EQ (rig.points(), c.expected);
        if (c.custom)
        {
            EXPECT_EQ (rig.map.getMinimum(), c.expected.front());
            EXPECT_EQ (rig.map.getMaximum(), c.expected.back());
        }
        EXPECT_TRUE (rig.reports.empty());
    }
}

TEST (VelocityMap, DragsStopShortOfTheNeighboursAndHitsNeedEightPixels)
{
    MapRig rig;
    rig.map.setState (false, 1, 127, 5, {});
    EXPECT_EQ (rig.map.pointAt (rig.map.xForVelocity (32) + 7.9f), 1);
    EXPECT_EQ (rig.map.pointAt (rig.map.xForVelocity (48)), -1); // between two points, far from both

    // A press between points grabs nothing and leaves the map even.
    rig.map.mouseDown (mouseAt (rig.map, { rig.map.xForVelocity (48), 60.0f }));
    rig.dragTo (1000.0f);
    EXPECT_FALSE (rig.map.isCustom());
    EXPECT_TRUE (rig.reports.empty());

    // A press on a point makes the map custom without a report; drags then report and stop at the neighbours.
    rig.pressAt (1);
    EXPECT_TRUE (rig.map.isCustom());
    EXPECT_TRUE (rig.reports.empty());
    rig.dragTo (1000.0f);
    // The drag goes far beyond the edge, and the point stops at 31, one below its neighbour 32;
    // from the other side 127 stops at 97, one above 96.
    EXPECT_EQ (rig.points(), std::vector<int> ({ 31, 32, 64, 96, 127 }));
    rig.pressAt (127);
    rig.dragTo (-1000.0f);
    EXPECT_EQ (rig.points(), std::vector<int> ({ 31, 32, 64, 96, 97 }));
    EXPECT_EQ (rig.reports.back(), rig.points());
    EXPECT_EQ (rig.map.getMinimum(), 31);
    EXPECT_EQ (rig.map.getMaximum(), 97);

    // A double-click puts a point back on its even place between the ends.
    rig.map.mouseDoubleClick (mouseAt (rig.map, { rig.map.xForVelocity (32), 60.0f }));
    // Five points from 31 to 97 lie 16.5 apart, so the second belongs at 47.5, rounded to 48.
    EXPECT_EQ (rig.points()[1], 48);
    EXPECT_EQ (rig.map.getActivePoint(), 1);

    // Disabled, nothing moves.
    rig.map.setEnabled (false);
    rig.pressAt (64);
    rig.dragTo (rig.map.xForVelocity (80));
    EXPECT_EQ (rig.points()[2], 64);
}

TEST (VelocityMap, PointCountAddsInTheWidestGapAndRemovesTheMostCrowded)
{
    struct Case
    {
        const char* name;
        std::vector<int> start;
        int count;
        std::vector<int> expected;
    };
    // A new point goes in the middle of the widest gap, the first one on a tie: of 31, 32, 32, 31
    // the gap from 32 to 64 is split at 48. Removal takes the inner point with the nearest
    // neighbours: 10 lies between 1 and 12, 11 apart, while 12 has 54 between 10 and 64, so 10
    // goes. The end points stay.
    const Case cases[] = {
        { "one less than two is two", { 1, 127 }, 1, { 1, 127 } },
        { "adds in the widest gap", { 1, 32, 64, 96, 127 }, 6, { 1, 32, 48, 64, 96, 127 } },
        { "thirteen gives twelve", { 1, 127 }, 13, { 1, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 127 } },
        { "no gap of two adds nothing", { 1, 2, 3 }, 5, { 1, 2, 3 } },
        { "removes the most crowded inner point", { 1, 10, 12, 64, 127 }, 4, { 1, 12, 64, 127 } },
        { "down to two", { 1, 32, 64, 96, 127 }, 2, { 1, 127 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MapRig rig;
        Map::Points p {};
        std::copy (c.start.begin(), c.start.end(), p.begin());
        rig.map.setState (true, c.start.front(), c.start.back(), (int) c.start.size(), p);
        rig.map.setPointCount (c.count);
        EXPECT_EQ (rig.points(), c.expected);
        EXPECT_TRUE (rig.map.isCustom());
        // A count outside 2 to 12 is first brought into that range. Where that equals the starting
        // count, as for 1 with two points, the number of reports is left open.
        if ((int) c.start.size() != juce::jlimit (2, 12, c.count))
        {
            EXPECT_EQ (rig.reports.size(), 1u); // reported, even when nothing could be added
        }
    }

    // The point last grabbed goes first when the count shrinks.
    MapRig rig;
    rig.map.setState (false, 1, 127, 5, {});
    // By spacing, 32 and 96 are equally crowded, with 63 between their neighbours, so the press
    // decides that 96 goes.
    rig.pressAt (96);
    rig.map.setPointCount (4);
    EXPECT_EQ (rig.points(), std::vector<int> ({ 1, 32, 64, 127 }));
}
