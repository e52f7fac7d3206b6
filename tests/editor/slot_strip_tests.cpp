// The slot strip and the value boxes: typed-entry rules, the tab outline, solo / mute / lead / enable and
// rename by clicks, the gain entry and fader, stepping, typed values and the refused resize of the matrix.
#include "EditorTestRig.h"
#include "editor/matrix/MatrixGridPanel.h"
#include "editor/matrix/SlotStripPanel.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace vorel::ui;
using vorel::test::EditorRig;

TEST (SlotStripRules, TypedGainsAndBoxValues)
{
    // Each text shows one rule: a comma reads as a decimal point, a gain outside -68 to +6 dB is
    // limited ("+7" gives 6, "-80" gives -68), and the result is rounded to one decimal, so 2.26
    // becomes 2.3 and -0.04 becomes 0.
    const std::pair<const char*, float> gains[] = { { "-3,5", -3.5f }, { "+7", 6.0f }, { "-80", -68.0f }, { "2.26", 2.3f },
                                                    { "-0.04", 0.0f }, { "5", 5.0f },   { ".5", 0.5f } };
    for (const auto& [text, expected] : gains)
    {
        // 99 dB lies outside the allowed range, so a call that returned true without writing the
        // gain would fail the comparison.
        float gain = 99.0f;
        EXPECT_TRUE (SlotStripPanel::parseGainText (text, gain)) << text;
        EXPECT_FLOAT_EQ (gain, expected) << text;
    }
    // What the refusals pin down: at most one sign and only in front, at most one decimal
    // separator, at least one digit, and no exponent.
    for (const char* refused : { "1.2.3", "--1", "3-", "abc", "-", "+-3", "-+3", "", "1e3", "+" })
    {
        float gain = 99.0f;
        EXPECT_FALSE (SlotStripPanel::parseGainText (refused, gain)) << refused;
        // A refused text must leave the caller's value untouched, so a caller can keep the old
        // gain without saving it first.
        EXPECT_EQ (gain, 99.0f);
    }

    // Value boxes take whole numbers only, and a leading zero stays decimal: "0123" is 123. The
    // parser applies no range, which is why -2 passes here; the limits come later, as the typed
    // velocities in the ValueBoxes test show.
    const std::pair<const char*, int> values[] = { { "7", 7 }, { "15", 15 }, { "-2", -2 }, { "+3", 3 }, { "0123", 123 } };
    for (const auto& [text, expected] : values)
    {
        int v = 0;
        EXPECT_TRUE (SlotStripPanel::parseValueBoxText (text, v)) << text;
        EXPECT_EQ (v, expected);
    }
    for (const char* refused : { "4.5", "--2", "2-", "x", "", "-" })
    {
        int v = 0;
        EXPECT_FALSE (SlotStripPanel::parseValueBoxText (refused, v)) << refused;
    }

    // The sign depends on the rounded value and not on the input: 0.04 rounds to zero and gets no
    // plus. -3.25 is exactly half way between two steps and goes away from zero, to -3.3.
    const std::pair<float, const char*> shown[] = { { 0.0f, "0.0" }, { 1.5f, "+1.5" }, { -3.25f, "-3.3" }, { -68.0f, "-68.0" }, { 0.04f, "0.0" } };
    for (const auto& [db, text] : shown)
        EXPECT_EQ (SlotStripPanel::formatGain (db), juce::String (text)) << db;
}

TEST (SlotStripRules, TabOutlineValueTextAreaAndMeterRows)
{
    const auto layout = EditorLayout::compute ({});
    const auto& areas = layout.slots;
    // At rest the outline is the tab's own rounded rectangle; selected, it takes in the meter panel.
    const auto rest = SlotStripPanel::createSlotTabPath (areas, 2, 0.0f).getBounds();
    // The resting outline runs half a pixel inside the tab on both sides.
    EXPECT_NEAR (rest.getX(), (float) areas.tabs[2].getX() + 0.5f, 0.01f);
    EXPECT_NEAR (rest.getRight(), (float) areas.tabs[2].getRight() - 0.5f, 0.01f);
    const auto joined = SlotStripPanel::createSlotTabPath (areas, 2, 1.0f);
    EXPECT_NEAR (joined.getBounds().getRight(), (float) areas.panel[2].getRight() + 2.0f, 0.01f);
    EXPECT_NEAR (joined.getBounds().getY(), (float) areas.panel[2].getY(), 0.01f);
    EXPECT_TRUE (joined.contains ((float) areas.panel[2].getCentreX(), (float) areas.panel[2].getCentreY()));
    EXPECT_TRUE (joined.contains (areas.tabs[2].getCentre().toFloat()));
    // This point is inside the bounds of the joined path but outside the path itself. Together
    // with the two hits before it, it shows that the outline is a joined shape and not one
    // rectangle around tab and panel.
    EXPECT_FALSE (joined.contains ((float) areas.tabs[2].getX() + 5.0f, (float) areas.panel[2].getY() + 2.0f)) << "above the tab";

    // The value text between the two step zones: (x + round(18k) + 2, y + round(14k), ...), k = h / 33.
    EXPECT_EQ (SlotStripPanel::valueBoxTextArea ({ 7, 317, 73, 29 }), juce::Rectangle<int> (7 + 16 + 2, 317 + 12, 73 - 32 - 4, 14));
    // With h = 33, k is 1: each step zone is 18 wide with a 2 pixel gap, so x = 20 and the width
    // is 66 - 36 - 4 = 26. In the 29 high box above, k is about 0.88, so 18 becomes 16 and 14
    // becomes 12.
    EXPECT_EQ (SlotStripPanel::valueBoxTextArea ({ 0, 0, 66, 33 }), juce::Rectangle<int> (20, 14, 26, 16));
    // A box without width would give a negative text width; the result must be empty instead.
    EXPECT_TRUE (SlotStripPanel::valueBoxTextArea ({ 0, 0, 0, 33 }).isEmpty());

    // The meter: 36 rows of 2 dB from +12 down; a level at a row's top lights it fully, -60 lights nothing.
    auto litRows = [] (float levelDb, float peakDb)
    {
        juce::Image image (juce::Image::RGB, 10, 200, true);
        {
            // The graphics context has its own block so that drawing has ended before the pixels
            // are read.
            juce::Graphics g (image);
            SlotStripPanel::paintSlotMeter (g, { 0.0f, 0.0f, 10.0f, 191.0f }, levelDb, peakDb);
        }
        // 191 / 2 is 95 in whole numbers, so the first row starts at y = 6. Rows follow every 5
        // pixels and are sampled one pixel below their top, the last at 6 + 175 + 1 = 182, still
        // inside the 200 pixel image.
        const int top = 191 / 2 - 89;
        int lit = 0;
        for (int i = 0; i < 36; ++i)
            lit += image.getPixelAt (5, top + 5 * i + 1).getBrightness() > 0.25f ? 1 : 0;
        return lit;
    };
    // 36 rows of 2 dB span 72 dB, from -60 to +12, so a level on a row edge lights (level + 60) /
    // 2 rows: 0 at -60, 36 at +12 and 20 at -20.
    EXPECT_EQ (litRows (-60.0f, -100.0f), 0);
    EXPECT_EQ (litRows (12.0f, -100.0f), 36);
    EXPECT_EQ (litRows (-20.0f, -100.0f), 20) << "rows from -22..-20 up to +10..+12 stay dark; 20 rows lit below";
    EXPECT_EQ (litRows (-60.0f, -59.95f), 0) << "no peak at -59.9 dB or below";
    EXPECT_EQ (litRows (-60.0f, -10.5f), 1) << "the held peak lights its row";
}

// The steps share one rig, and each click starts from the state the one before it left, so the
// order of the blocks matters.
TEST (SlotStripEditing, SoloMuteLeadEnableAndRenameByClicks)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    // The solo clicks below need slots 0 and 1 to have something to play, and slot 4 to have
    // nothing.
    vorel::test::fillDrumMatrix (rig.harness.session(), 3, 2, 3);
    rig.block();
    const auto& areas = e.getLayout().slots;
    auto centre = [] (juce::Rectangle<int> r) { return r.getCentre().toFloat(); };
    auto solo = [&] (int slot) { return session.getSlotStatus (slot).solo; };

    rig.click (centre (areas.solo[0]));
    EXPECT_TRUE (solo (0));
    rig.click (centre (areas.solo[1]));
    EXPECT_FALSE (solo (0)) << "a plain click makes an exclusive solo";
    EXPECT_TRUE (solo (1));
    rig.click (centre (areas.solo[0]), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    EXPECT_TRUE (solo (0) && solo (1)) << "Ctrl+click adds a slot";
    // What a plain click does depends on the clicked slot's own state. Slot 1 was off at the
    // earlier plain click and became the exclusive solo; here it is already on, so the click
    // clears the solos.
    rig.click (centre (areas.solo[1]));
    EXPECT_FALSE (solo (0));
    EXPECT_FALSE (solo (1)) << "a plain click on the only other solo clears both";
    rig.click (centre (areas.solo[7]));
    EXPECT_FALSE (solo (7)) << "slots of the hidden bank have no boxes";
    rig.click (centre (areas.solo[4]));
    EXPECT_FALSE (solo (4)) << "a slot without input, stem or audio cannot solo";
    rig.click (centre (areas.mute[2]));
    EXPECT_TRUE (session.getSlotStatus (2).muted);

    // The lead is compared with its value before the click, so the test doesn't depend on which
    // slot leads by default. With recorded material present the change is refused, and the status
    // text says why.
    const int lead = session.getEffectiveLeadSlot();
    rig.click (centre (areas.leads[2]));
    EXPECT_EQ (session.getEffectiveLeadSlot(), lead);
    EXPECT_EQ (e.state().statusText, "CLEAR TO CHANGE LEAD");

    // A click on a tab selects it; a second within 360 ms toggles the slot, on the name it renames.
    const auto tabSpot = juce::Point<float> ((float) areas.tabs[1].getX() + 30.0f, (float) areas.tabs[1].getY() + 8.0f);
    // The spot must be on the tab but off the name, because a double click there would open the
    // rename instead of toggling the slot.
    rig.click (tabSpot);
    EXPECT_EQ (e.state().selectedSlot, 1);
    EXPECT_EQ (e.state().previousSlot, 0);
    EXPECT_EQ (e.state().slotSwitchProgress, 0.0f) << "the sweep starts";
    // The rig's clock moves only when the test moves it, so the gap is exactly 200 ms, inside the
    // 360 ms limit.
    rig.clock.now += 200.0;
    rig.click (tabSpot);
    EXPECT_FALSE (session.getSlotStatus (1).enabled);
    // This third click also comes 200 ms after the previous one, yet the slot stays off: a
    // finished double click is used up and can't pair with the next click. The click after it is
    // 500 ms late and starts a new pair, which the one 100 ms later completes.
    rig.clock.now += 200.0;
    rig.click (tabSpot);
    rig.clock.now += 500.0;
    rig.click (tabSpot);
    EXPECT_FALSE (session.getSlotStatus (1).enabled) << "clicks 360 ms apart are no double click";
    rig.clock.now += 100.0;
    rig.click (tabSpot);
    EXPECT_TRUE (session.getSlotStatus (1).enabled);

    // A long pause keeps the first click on the name from pairing with the last click on the tab.
    rig.clock.now += 1000.0;
    rig.click (centre (areas.names[2]));
    rig.clock.now += 100.0;
    rig.click (centre (areas.names[2]));
    ASSERT_TRUE (e.slotNameEditor.isVisible()) << "a double click on the name opens the rename";
    EXPECT_EQ (e.slotStrip().nameEditSlot, 2);
    e.slotNameEditor.setText ("Snare top", false);
    e.slotNameEditor.onReturnKey();
    EXPECT_FALSE (e.slotNameEditor.isVisible());
    EXPECT_EQ (session.getSlotStatus (2).name, "Snare top");

    // The edit is opened directly this time, since the clicks that lead to it were tested above.
    e.slotStrip().beginSlotNameEdit (2);
    e.slotNameEditor.setText ("Discarded", false);
    e.slotNameEditor.onEscapeKey();
    EXPECT_EQ (session.getSlotStatus (2).name, "Snare top") << "Escape discards the typed name";

    // The other bank: its buttons switch the tabs and select that bank's last slot.
    e.slotBankButtons[1].triggerClick();
    // triggerClick only posts a message, so the loop has to run before the bank change can be
    // seen.
    vorel::test::pumpMessages (20);
    EXPECT_EQ (e.state().slotBank, 1);
    EXPECT_TRUE (e.getLayout().slots.tabs[0].isEmpty());
    EXPECT_FALSE (e.getLayout().slots.tabs[5].isEmpty());
    // No slot of the second bank has been selected before, so its remembered slot is still its
    // first one, 5.
    EXPECT_EQ (e.state().selectedSlot, 5);
    EXPECT_TRUE (e.slotBankButtons[1].getToggleState());
}

TEST (SlotStripEditing, GainEntryAndFaderDrag)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    vorel::test::fillDrumMatrix (rig.harness.session(), 2, 2, 2);
    rig.block();
    const auto bar = e.getLayout().slots.gain[1];
    auto gain = [&] { return session.getSlotStatus (1).outputGainDb; };

    rig.click (bar.getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier, 2);
    ASSERT_TRUE (e.slotValueEditor.isVisible()) << "a double click on the gain bar opens the entry";
    // The order matters: "+7" leaves the gain at 6 dB, and the three refused texts after it must
    // keep that value.
    const std::pair<const char*, float> entries[] = { { "-3,5", -3.5f }, { "+7", 6.0f }, { "1.2.3", 6.0f }, { "abc", 6.0f }, { "-", 6.0f } };
    for (const auto& [text, expected] : entries)
    {
        e.slotStrip().beginSlotValueEdit (1);
        e.slotValueEditor.setText (text, false);
        e.slotValueEditor.onReturnKey();
        EXPECT_FALSE (e.slotValueEditor.isVisible());
        EXPECT_FLOAT_EQ (gain(), expected) << text;
    }

    // The fader: 74 dB over the bar's width.
    session.setSlotOutputGain (1, 0.0f);
    // The gain starts at 0 dB, so half the bar's width to the left asks for -74 / 2 = -37 dB. A
    // full width to the right of the start asks for +74 dB and ends at the upper limit.
    const auto start = bar.getCentre().toFloat();
    rig.input.mouseDown = true;
    e.mouseDown (rig.mouseAt (start));
    e.mouseDrag (rig.mouseAt (start.translated (-(float) bar.getWidth() / 2.0f, 0.0f)));
    EXPECT_NEAR (gain(), -37.0f, 0.01f);
    e.mouseDrag (rig.mouseAt (start.translated ((float) bar.getWidth(), 0.0f)));
    EXPECT_NEAR (gain(), 6.0f, 0.01f) << "clamped at +6";
    e.mouseUp (rig.mouseAt (start));
    rig.input.mouseDown = false;
    // -1 means that no fader is held; letting go must end the drag.
    EXPECT_EQ (e.slotStrip().faderSlot, -1);
}

TEST (ValueBoxes, StepTypeHoldAndRefuseAResizeThatLosesTakes)
{
    EditorRig rig;
    auto& e = *rig.editor;
    auto& session = rig.harness.session();
    rig.block();
    const auto& l = e.getLayout();
    // Four pixels in from an edge is inside a step zone: the right one steps up, the left one
    // down.
    auto right = [] (juce::Rectangle<int> r) { return juce::Point<float> ((float) r.getRight() - 4.0f, (float) r.getCentreY()); };
    auto left = [] (juce::Rectangle<int> r) { return juce::Point<float> ((float) r.getX() + 4.0f, (float) r.getCentreY()); };
    auto typeInto = [&] (juce::Rectangle<int> box, const juce::String& text)
    {
        rig.click (SlotStripPanel::valueBoxTextArea (box).getCentre().toFloat(), juce::ModifierKeys::leftButtonModifier, 2);
        EXPECT_TRUE (e.valueBoxEditor.isVisible()) << "a double click on the value opens the entry";
        // insertTextAtCaret replaces the selection and passes the editor's input filter, which
        // setText would skip. That filter drops the point of "4.5".
        e.valueBoxEditor.selectAll();
        e.valueBoxEditor.insertTextAtCaret (text);
        e.valueBoxEditor.onReturnKey();
        EXPECT_FALSE (e.valueBoxEditor.isVisible());
    };

    rig.click (right (l.velocityBox));
    EXPECT_EQ (session.getColumnCount(), 6);
    EXPECT_EQ (e.state().statusText, "MATRIX V6 / RR5");
    rig.click (left (l.roundRobinBox));
    EXPECT_EQ (session.getRowCount(), 4);
    rig.click ({ (float) l.roundRobinBox.getCentreX(), (float) l.roundRobinBox.getY() + 3.0f });
    EXPECT_EQ (session.getRowCount(), 4) << "a single press in the middle does nothing";

    // The column count is limited to 1 to 12: 15 and the filtered 45 both give 12, and -2 gives 1.
    const std::pair<const char*, int> velocities[] = { { "7", 7 }, { "15", 12 }, { "-2", 1 }, { "4.5", 12 } };
    for (const auto& [text, columns] : velocities)
    {
        typeInto (l.velocityBox, text);
        EXPECT_EQ (session.getColumnCount(), columns) << text << " (the entry takes no point: 4.5 types as 45)";
    }
    // The retrigger time is limited to 20 to 500 ms, and 123 settles on 120.
    const std::pair<const char*, int> retriggers[] = { { "123", 120 }, { "5", 20 }, { "900", 500 } };
    for (const auto& [text, ms] : retriggers)
    {
        typeInto (l.retriggerBox, text);
        EXPECT_EQ (session.getRetriggerMs(), ms) << text;
    }
    typeInto (l.velocityBox, "3");
    e.slotStrip().beginValueBoxEdit (e.velocitySlider, l.velocityBox);
    e.valueBoxEditor.setText ("9", false);
    e.valueBoxEditor.onEscapeKey();
    EXPECT_EQ (session.getColumnCount(), 3) << "Escape cancels";

    // A hold on the step zone repeats; letting go stops it.
    rig.input.mouseDown = true;
    e.mouseDown (rig.mouseAt (right (l.velocityBox)));
    EXPECT_EQ (session.getColumnCount(), 4);
    // A tick is 4 ms: 76 ticks are 304 ms, just past the first delay, and 22 more add the 88 ms
    // between later steps.
    rig.tick (76);
    EXPECT_EQ (session.getColumnCount(), 5) << "the second step comes 300 ms after the press";
    rig.tick (22);
    EXPECT_EQ (session.getColumnCount(), 6) << "then 88 ms later";
    rig.input.mouseDown = false;
    e.mouseUp (rig.mouseAt (right (l.velocityBox)));
    // 400 ms would be enough for several more steps if the hold had not ended.
    rig.tick (100);
    EXPECT_EQ (session.getColumnCount(), 6);

    // Recorded takes up to layer 5 refuse a resize to 3 layers; the box returns.
    vorel::test::fillDrumMatrix (rig.harness.session(), 5, 5, 1);
    rig.block();
    ASSERT_TRUE (session.hasRecordedAudio());
    typeInto (l.velocityBox, "3");
    EXPECT_EQ (session.getColumnCount(), 5);
    EXPECT_EQ ((int) e.velocitySlider.getValue(), 5) << "the box returns to the matrix size";
    EXPECT_EQ (e.state().statusText, "MATRIX RESIZE BLOCKED - RESET SAMPLES OUTSIDE THE NEW SIZE");

    // With the file source the size boxes take no clicks and a change snaps back.
    ASSERT_TRUE (session.setSourceMode (vorel::SourceMode::fileImport));
    // The source was changed on the session directly, so the editor has to be refreshed before its
    // boxes follow.
    e.refreshControlsAndStatus();
    rig.click (right (l.velocityBox));
    EXPECT_EQ (session.getColumnCount(), 5);
    // Setting the slider goes around the mouse rules and tests the change handler itself. The
    // synchronous notification runs that handler before the call returns, so the snap back can be
    // checked at once.
    e.velocitySlider.setValue (2, juce::sendNotificationSync);
    EXPECT_EQ ((int) e.velocitySlider.getValue(), 5);
    EXPECT_EQ (session.getColumnCount(), 5);
}
