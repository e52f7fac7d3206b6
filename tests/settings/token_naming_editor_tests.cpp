// The token naming editor driven by mouse events and its field, as the settings panel hosts it.
#include "export/TokenNamingEditorComponent.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace vorel::exporting;
using namespace vorel::test;

namespace
{
// Splits into seven chips: four tokens with three underscores between them. The reset test expects
// exactly this string back.
constexpr const char* rawDefault = "{instrument}_{slot_name}_{velocity:02}_{rr:02}";

// Keeps each report of the editor, with the pattern and its layout at the same index. The callback
// captures this object's address, so a Recorder must stay where it is and outlive the editor that
// calls it.
struct Recorder
{
    juce::StringArray patterns, layouts;
    TokenNamingEditorComponent::ChangeCallback callback()
    {
        return [this] (const juce::String& p, const juce::String& l) {
            patterns.add (p);
            layouts.add (l);
        };
    }
};

// Builds an event for calling a mouse handler directly. A `down` left at the origin means the
// press was at `p` itself; drags pass their real starting point.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, int clicks = 1, juce::Point<float> down = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             down.isOrigin() ? p : down, now, clicks, false);
}

// Both handlers run before this returns, so callers can check the reports at once without pumping
// messages.
void click (TokenNamingEditorComponent& e, juce::Point<float> p, int clicks = 1)
{
    e.mouseDown (mouseAt (e, p, clicks));
    e.mouseUp (mouseAt (e, p, clicks));
}

// Presses at `from`, moves in steps to `to` and releases there.
void drag (TokenNamingEditorComponent& e, juce::Point<float> from, juce::Point<float> to, int steps = 8)
{
    e.mouseDown (mouseAt (e, from));
    // Counting from 1 to `steps` makes the last move land exactly on `to`. A drag of 80 units in 8
    // steps moves to 10, 20 and so on up to 80. Each move still carries the press position.
    for (int i = 1; i <= steps; ++i)
        e.mouseDrag (mouseAt (e, from + (to - from) * ((float) i / (float) steps), 1, from));
    e.mouseUp (mouseAt (e, to, 1, from));
}

juce::String last (const juce::StringArray& a) { return a.isEmpty() ? juce::String() : a[a.size() - 1]; }

// Compares the raw pattern text, not the label shown on the chip. Gives -1 when the palette does
// not offer the text, and the tests use the sign to check presence.
int paletteIndexOf (const TokenNamingEditorComponent& e, const juce::String& text)
{
    const auto offered = e.getPaletteItems();
    for (size_t i = 0; i < offered.size(); ++i)
        if (offered[i].text == text)
            return (int) i;
    return -1;
}

// The raw text of the row's chips from left to right, for comparing a whole order at once.
juce::StringArray texts (const TokenNamingEditorComponent& e)
{
    juce::StringArray t;
    for (const auto& i : e.getItems())
        t.add (i.text);
    return t;
}

// An editor wired to its own recorder and given a size, so that its chip rectangles are laid out
// before a test asks for them.
struct Editor
{
    explicit Editor (const juce::String& pattern = rawDefault, const juce::String& layout = {}, float scale = 1.0f)
        : editor (pattern, layout, recorder.callback())
    {
        editor.setUiScale (scale);
        // The size grows with the scale: 366 by 203 at 1, 732 by 406 at 2.
        editor.setBounds (0, 0, juce::roundToInt (366 * scale), juce::roundToInt (203 * scale));
    }
    juce::Point<float> palette (const juce::String& text) const
    {
        const int i = paletteIndexOf (editor, text);
        EXPECT_GE (i, 0) << text;
        // For text not on offer the expectation above has already failed; returning the origin
        // avoids indexing paletteRects with -1.
        return i >= 0 ? editor.paletteRects[(size_t) i].getCentre() : juce::Point<float>();
    }
    // A point 6 units left of the centre, where a press grabs the chip rather than removing it. It
    // uses the rectangle as currently drawn, so call settle() first if chips may still be gliding.
    // The index must belong to an existing chip.
    juce::Point<float> chip (int i) const { return editor.currentRects[(size_t) i].getCentre().translated (-6.0f, 0.0f); }
    // Steps the animation by hand instead of waiting for the timer. The last test shows a glide
    // ending in fewer than 200 ticks, so 400 leaves a margin.
    void settle()
    {
        for (int i = 0; i < 400; ++i)
            editor.timerCallback();
    }

    // Must stay declared before the editor: members are built in this order and the editor's
    // constructor is handed recorder.callback(). It is also destroyed after the editor, so the
    // callback never outlives its target.
    Recorder recorder;
    TokenNamingEditorComponent editor;
};
} // namespace

TEST (TokenNamingEditor, LaysOutItsAreasAndScalesWithinOneToTwo)
{
    Editor e;
    auto& t = e.editor;
    t.setBounds (0, 0, 366, 300);
    EXPECT_EQ (t.tokensHeaderArea, juce::Rectangle<int> (0, 0, 366, 12));
    EXPECT_EQ (t.paletteArea.getY(), 17);
    EXPECT_GE (t.paletteArea.getHeight(), 54);
    // The lower areas are all measured from here. The pattern row ends at y + 81, the text field
    // follows 8 below it and ends at y + 111, and the preview starts 2 below that.
    const int y = t.paletteArea.getBottom() + 2;
    EXPECT_EQ (t.formatHeaderArea, juce::Rectangle<int> (0, y, 366, 12));
    EXPECT_EQ (t.patternArea, juce::Rectangle<int> (0, y + 17, 366, 64));
    EXPECT_EQ (t.customTextEditor.getBounds(), juce::Rectangle<int> (0, y + 89, 366 - 47 - 8 - 49 - 8, 22));
    EXPECT_EQ (t.previewArea, juce::Rectangle<int> (0, y + 113, 366, 22));
    EXPECT_TRUE (t.warningArea.isEmpty()) << "the default pattern is safe";

    // The palette keeps its height whatever is hidden: package mode offers four chips.
    const int height = t.paletteArea.getHeight();
    t.setModeAndPattern (dkiNameMode, "{mix}", {});
    EXPECT_EQ (t.paletteArea.getHeight(), height);
    EXPECT_EQ (t.getPaletteItems().size(), 3u) << "INSTRUMENT, UNDERSCORE and HYPHEN; MIX NAME is in the pattern";

    // Short of height, the pattern row gives up its spare room first so that the preview stays whole.
    t.setModeAndPattern (rawFilesMode, "{instrument}_{velocity:02}", {});
    const int needed = t.previewArea.getBottom() + 12;
    // The row shrinks from 64 to 49, giving up 15 units, while the preview and the warning keep
    // their full 22 and 12.
    t.setSize (366, needed - 20);
    EXPECT_EQ (t.previewArea.getHeight(), 22);
    EXPECT_EQ (t.warningArea.getHeight(), 12);
    EXPECT_EQ (t.patternArea.getHeight(), 49);

    t.setUiScale (0.5f);
    EXPECT_EQ (t.getUiScale(), 1.0f);
    // Scales are clamped to the range 1 to 2. The editor stays at 2 for the widths measured next,
    // so 30 becomes 60 and 108 becomes 216.
    t.setUiScale (3.0f);
    EXPECT_EQ (t.getUiScale(), 2.0f);
    // A separator is 30 s wide; a long custom text 108 s.
    EXPECT_FLOAT_EQ (t.measureChip ({ "_", "_", false }).getWidth(), 60.0f);
    EXPECT_FLOAT_EQ (t.measureChip ({ "a very long custom text indeed", "a very long custom text indeed", false }).getWidth(), 216.0f);
}

TEST (TokenNamingEditor, PreviewAndWarningFollowThePattern)
{
    struct Case
    {
        int mode;
        const char* pattern;
        const char* preview;
        bool warning;
    };
    // The mode picks the extension, and a width such as :02 pads the number, so {rr:02} shows RR02
    // where {rr} shows RR2. A '#' is dropped from the name and an unknown token stays as typed. In
    // raw mode {index:03} is enough to avoid the warning, while {rr} alone is not; the two package
    // modes accept the instrument name by itself.
    const Case cases[] = { { rawFilesMode, rawDefault, "Snare_Top_V03_RR02.wav", false },
                           { dkiNameMode, "{instrument}_{mix}", "Snare_NAT.dki", false },
                           { dkmNameMode, "{instrument}", "Snare.dkm", false },
                           { rawFilesMode, "a#b_{rr}", "ab_RR2.wav", true },
                           { mixFilesMode, "{instrument}_{velocity:02}", "Snare_V03.wav", true },
                           { rawFilesMode, "{instrument}_{index:03}", "Snare_007.wav", false },
                           { rawFilesMode, "{odd}", "{odd}.wav", true } };
    for (const auto& c : cases)
    {
        Editor e;
        e.editor.setSize (366, 300);
        e.editor.setModeAndPattern (c.mode, c.pattern, {});
        EXPECT_EQ (e.editor.makePreviewText(), c.preview) << c.pattern;
        EXPECT_EQ (e.editor.needsUniquenessWarning(), c.warning) << c.pattern;
        // The warning takes up space only while it applies, so its area has to agree with the
        // flag.
        EXPECT_EQ (! e.editor.warningArea.isEmpty(), c.warning) << c.pattern;
    }
    EXPECT_TRUE (Editor().recorder.patterns.isEmpty()) << "construction reports nothing";
}

TEST (TokenNamingEditor, PaletteClicksAppendReplaceGroupSiblingsAndRepeatSeparators)
{
    Editor e;
    auto& t = e.editor;
    // A token already in the pattern leaves the palette, so each can be used once.
    EXPECT_LT (paletteIndexOf (t, "{velocity:02}"), 0);
    EXPECT_GE (paletteIndexOf (t, "{velocity}"), 0) << "a group sibling stays offered";

    click (t, e.palette ("{peak}"));
    EXPECT_EQ (last (e.recorder.patterns), juce::String (rawDefault) + "{peak}");
    EXPECT_LT (paletteIndexOf (t, "{peak}"), 0);

    e.settle();
    // {velocity} and {velocity:02} belong to one group, of which the pattern holds one member. The
    // click therefore swaps the chip where it stands instead of appending, and the one replaced is
    // offered again.
    click (t, e.palette ("{velocity}"));
    EXPECT_EQ (last (e.recorder.patterns), "{instrument}_{slot_name}_{velocity}_{rr:02}{peak}") << "V1 takes V01's place";
    EXPECT_GE (paletteIndexOf (t, "{velocity:02}"), 0);

    e.settle();
    click (t, e.palette ("_"));
    e.settle();
    // Separators are exempt from the single use rule: the lookup for this second click relies on
    // "_" still being on offer.
    click (t, e.palette ("_"));
    EXPECT_TRUE (last (e.recorder.patterns).endsWith ("{peak}__"));
    EXPECT_EQ (t.getItems().back().label, "_");
    EXPECT_TRUE (last (e.recorder.layouts).startsWith ("<?xml"));
}

TEST (TokenNamingEditor, DraggedPaletteChipsLandInTheGapOrAtTheFrontOrNowhere)
{
    {
        Editor e ("{instrument}_{rr}");
        auto& t = e.editor;
        // Between the first two chips.
        // Down into the row after its last chip, then along it to between the first two.
        const auto between = (t.currentRects[0].getRight() + t.currentRects[1].getX()) / 2.0f;
        const float rowY = t.currentRects[0].getCentreY();
        const auto target = juce::Point<float> (between, rowY);
        const auto from = e.palette ("{peak}");
        const juce::Point<float> path[] = { { from.x, from.y + 10.0f }, { t.currentRects[2].getRight() + 40.0f, rowY - 30.0f },
                                            { t.currentRects[2].getRight() + 40.0f, rowY }, { t.currentRects[2].getCentreX(), rowY }, target };
        // Sent step by step rather than through drag(), because the gap has to be checked while
        // the button is still down.
        t.mouseDown (mouseAt (t, from));
        for (const auto& p : path)
            t.mouseDrag (mouseAt (t, p, 1, from));
        // Index 1 is the place before the underscore, which is why the new chip ends up between it
        // and {instrument}.
        EXPECT_EQ (t.insertionIndex, 1) << "a gap opens where it would land";
        // targetRects holds where the chips are heading and currentRects where they are drawn. No
        // timer tick has run since the gap opened, so it shows only as a difference between the
        // two.
        EXPECT_GT (t.targetRects[1].getX(), t.currentRects[1].getX() + 1.0f) << "the chips after the gap move aside";
        t.mouseUp (mouseAt (t, target));
        EXPECT_EQ (texts (t), (juce::StringArray { "{instrument}", "{peak}", "_", "{rr}" }));
    }
    {
        Editor e ("{instrument}_{rr}");
        auto& t = e.editor;
        // Released 6 units below the row: inside the drop zone, where no gap was shown, so at the front.
        const auto below = juce::Point<float> (t.patternArea.getCentreX(), (float) t.patternArea.getBottom() + 6.0f);
        drag (t, e.palette ("{date}"), below);
        EXPECT_EQ (texts (t)[0], "{date}");
    }
    {
        Editor e ("{instrument}_{rr}");
        auto& t = e.editor;
        // At 9 units below the row the chip is outside the drop zone, while 6 was still inside.
        // The drop is then discarded without a report.
        const auto far = juce::Point<float> (t.patternArea.getCentreX(), (float) t.patternArea.getBottom() + 9.0f);
        drag (t, e.palette ("{date}"), far);
        EXPECT_EQ (t.getItems().size(), 3u);
        EXPECT_TRUE (e.recorder.patterns.isEmpty());
    }
}

TEST (TokenNamingEditor, PatternChipsReorderLiveAndLeaveWhenDraggedOut)
{
    // Five chips, with indices 0 to 4: {instrument}, "_", {rr}, "-" and {date}.
    Editor e ("{instrument}_{rr}-{date}");
    auto& t = e.editor;
    // The first chip dragged past three others reports every change of order.
    const auto start = e.chip (0);
    const auto end = juce::Point<float> (t.currentRects[4].getRight() + 20.0f, t.currentRects[4].getCentreY());
    // Thirty small steps let the chip change places with one neighbour at a time. Going from index
    // 0 to 4 makes four reports, and the release adds a fifth.
    drag (t, start, end, 30);
    EXPECT_EQ (last (texts (t)), "{instrument}");
    EXPECT_EQ (e.recorder.patterns.size(), 5) << "four moves and the release";

    e.recorder.patterns.clear();
    // After the reorder, index 0 is the underscore.
    click (t, e.chip (0));
    EXPECT_EQ (e.recorder.patterns.size(), 1) << "a release without a move reports the unchanged pattern once";
    EXPECT_EQ (e.recorder.patterns[0], "_{rr}-{date}{instrument}");

    const auto out = juce::Point<float> (t.patternArea.getCentreX(), (float) t.patternArea.getBottom() + 20.0f);
    // Index 1 is now {rr}. Let go 20 units below the row, it is beyond the drop zone and leaves
    // the pattern.
    drag (t, e.chip (1), out);
    EXPECT_EQ (last (e.recorder.patterns), "_-{date}{instrument}");

    // The remove mark acts at once; just left of it a press starts a drag instead.
    const auto r = t.currentRects[0];
    const auto box = t.removeBoxOf (r);
    t.mouseDown (mouseAt (t, { box.getX() - 1.0f, r.getCentreY() }));
    EXPECT_TRUE (t.dragging);
    // Ends the drag before the next press, so the click on the mark starts from a clean state.
    t.mouseUp (mouseAt (t, { box.getX() - 1.0f, r.getCentreY() }));
    EXPECT_EQ (t.getHelpTextAt (box.getCentre()), "Remove this part from the filename pattern.");
    click (t, box.getCentre());
    EXPECT_EQ (last (e.recorder.patterns), "-{date}{instrument}");
}

TEST (TokenNamingEditor, CustomTextIsAddedEditedAndCancelled)
{
    Editor e ("{instrument}");
    auto& t = e.editor;
    // Custom text is trimmed, and its braces become square brackets because braces mark tokens in
    // a pattern.
    t.customTextEditor.setText ("  {take}  ");
    // triggerClick() only posts the click, so messages have to be pumped before the report
    // arrives.
    t.addButton.triggerClick();
    pumpMessagesUntil ([&] { return ! e.recorder.patterns.isEmpty(); }, 2000);
    EXPECT_EQ (last (e.recorder.patterns), "{instrument}[take]");
    EXPECT_TRUE (t.customTextEditor.isEmpty());

    t.customTextEditor.setText ("   ");
    // Text that is blank after trimming adds no chip and sends no report.
    t.commitCustomText();
    EXPECT_EQ (e.recorder.patterns.size(), 1);

    e.settle();
    // A double click on a custom text chip opens it for editing: editIndex points at the chip, the
    // field takes its text and the button changes to UPDATE.
    click (t, e.chip (1), 2);
    EXPECT_EQ (t.editIndex, 1);
    EXPECT_EQ (t.addButton.getButtonText(), "UPDATE");
    EXPECT_EQ (t.customTextEditor.getText(), "[take]");
    // A palette chip added before it keeps the edit on the same chip.
    t.mouseDown (mouseAt (t, e.palette ("{rr}")));
    drag (t, e.palette ("{rr}"), { t.currentRects[0].getX() + 2.0f, t.currentRects[0].getCentreY() });
    // Looks the chip up through editIndex, so this holds for whichever place the dropped chip
    // pushed it to. A stale index would make the update below overwrite a different chip.
    EXPECT_EQ (texts (t)[t.editIndex], "[take]");
    t.customTextEditor.setText ("room");
    // Calling the handler directly commits at once, so no pumping is needed here.
    t.customTextEditor.onReturnKey();
    EXPECT_EQ (t.editIndex, -1);
    EXPECT_EQ (t.addButton.getButtonText(), "ADD");
    EXPECT_TRUE (last (e.recorder.patterns).endsWith ("room")) << last (e.recorder.patterns);

    e.settle();
    // The index is searched for, since it depends on where {rr} landed.
    const int room = texts (t).indexOf ("room");
    click (t, e.chip (room), 2);
    t.customTextEditor.setText ("changed");
    // Counted after the text change, so that a report sent by Escape itself would show up.
    const int reports = e.recorder.patterns.size();
    t.customTextEditor.onEscapeKey();
    EXPECT_EQ (t.addButton.getButtonText(), "ADD");
    EXPECT_EQ (texts (t)[room], "room");
    EXPECT_EQ (e.recorder.patterns.size(), reports) << "cancelling reports nothing";

    // A double click on a token only starts a press.
    click (t, e.chip (0), 2);
    EXPECT_EQ (t.editIndex, -1);
}

TEST (TokenNamingEditor, ResetEndsAnEditAndShowsTheDefaultChipsAtOnce)
{
    // The pattern string alone cannot tell whether an underscore is a separator or part of a
    // custom text. The layout settles it by listing take_one as one item that is not a token.
    Editor e ("take_one", R"(<NAMING_LAYOUT version="1"><ITEM raw="take_one" token="0"/></NAMING_LAYOUT>)");
    auto& t = e.editor;
    ASSERT_EQ (t.getItems().size(), 1u) << "the layout keeps the custom text whole";
    click (t, e.chip (0), 2);
    ASSERT_EQ (t.editIndex, 0);
    t.resetButton.triggerClick();
    pumpMessagesUntil ([&] { return ! e.recorder.patterns.isEmpty(); }, 2000);
    EXPECT_EQ (t.editIndex, -1);
    EXPECT_EQ (last (e.recorder.patterns), rawDefault);
    EXPECT_EQ (t.currentRects, t.targetRects) << "no glide after RESET";
    EXPECT_FALSE (last (e.recorder.layouts).contains ("take_one"));
}

TEST (TokenNamingEditor, HoverHelpNamesWhatIsUnderThePointer)
{
    Editor e;
    auto& t = e.editor;
    t.setSize (366, 300);
    EXPECT_EQ (t.getHelpTextAt (e.palette ("{peak}")), "Add the sample peak level to the filename. Click or drag to add.");
    EXPECT_EQ (t.getHelpTextAt (e.chip (0)), "Add the instrument name to each filename. Drag to reorder; drag outside to remove.");
    EXPECT_EQ (t.getHelpTextAt (t.previewArea.getCentre().toFloat()), "Example filename using the current pattern.");
    // A point 2 units inside the palette's bottom right corner, where no chip lies, so the
    // editor's general help is expected.
    EXPECT_EQ (t.getHelpTextAt ({ (float) t.getWidth() - 2.0f, (float) t.paletteArea.getBottom() - 2.0f }),
               "Build a filename from tokens and custom text. Drag parts into the order you want.");
}

TEST (TokenNamingEditor, RepaintsWhileChipsGlideAndNotWhenIdle)
{
    Editor e;
    auto& t = e.editor;
    // The chips of a new editor are placed directly rather than gliding in, so these ticks have
    // nothing to move.
    for (int i = 0; i < 30; ++i)
        t.timerCallback();
    EXPECT_EQ (t.getTimerRepaintCount(), 0) << "a placed row does not repaint";

    // A click on a palette chip: the new chip glides into the row, repainting as it goes, then rests.
    click (t, e.palette ("{peak}"));
    int ticks = 0;
    // The first tick runs whatever isAnimating() says; after that the loop stops once the glide is
    // over. The cap of 200 keeps an endless glide from hanging the test and makes the check below
    // fail instead.
    for (; ticks < 200 && (ticks == 0 || t.isAnimating()); ++ticks)
        t.timerCallback();
    // More than five repaints show that the chip moved over several ticks instead of jumping into
    // place.
    EXPECT_GT (t.getTimerRepaintCount(), 5);
    EXPECT_LT (ticks, 200) << "the glide ends";
    const int settled = t.getTimerRepaintCount();
    for (int i = 0; i < 30; ++i)
        t.timerCallback();
    EXPECT_EQ (t.getTimerRepaintCount(), settled) << "an idle editor does not repaint";
    EXPECT_EQ (t.currentRects, t.targetRects);
}
