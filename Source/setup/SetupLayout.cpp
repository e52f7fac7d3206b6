/*
 * Turns an overlay size into the positions of its controls, as plain integer rectangles and
 * without touching a component. One scale is derived from the width, the base lengths are rounded
 * from it, and the area is cut from the outside in: title and button bar, two bands of boxes, the
 * key box between them, then the contents of each box. Cuts go through Cutter, which shortens a
 * request to what is left, so an overlay that is too small yields empty rectangles where space has
 * run out. Later cuts depend on earlier ones, so the order of the statements decides who gets the
 * space.
 */
#include "setup/SetupLayout.h"

#include <cmath>

namespace vorel::setup
{
namespace
{
// Takes lengths from a rectangle's edges, never more than remains.
struct Cutter
{
    // What is still uncut; after the last cut it is read as the area that takes the rest. A
    // negative request counts as 0, an oversized one as all that remains.
    Rect r;
    Rect top (int h) { return r.removeFromTop (juce::jlimit (0, r.getHeight(), h)); }
    Rect bottom (int h) { return r.removeFromBottom (juce::jlimit (0, r.getHeight(), h)); }
    Rect left (int w) { return r.removeFromLeft (juce::jlimit (0, r.getWidth(), w)); }
    Rect right (int w) { return r.removeFromRight (juce::jlimit (0, r.getWidth(), w)); }
};

// Two empty parts give an empty frame. Expanding a 0 by 0 rectangle by 3 would otherwise leave a 6
// by 6 frame around nothing.
Rect grown (Rect a, Rect b, int by)
{
    Rect u;
    for (const auto& part : { a, b })
        if (! part.isEmpty())
            u = u.isEmpty() ? part : u.getUnion (part);
    return u.isEmpty() ? u : u.expanded (by);
}
} // namespace

SetupLayout SetupLayout::compute (int width, int height)
{
    SetupLayout l;
    const float s = scaleForWidth (width);
    l.scale = s;
    l.fontScale = std::sqrt (s);
    // Each length is rounded on its own, so positions are sums of whole pixels. At width 700 the
    // factor is 1 and M, P, G, R, H, D and C are 10, 7, 4, 21, 14, 12 and 9; the numbers in the
    // comments below use that size.
    auto u = [s] (float n) { return juce::roundToInt (n * s); };
    const int M = u (10), P = u (7), G = u (4), R = u (21), H = u (14), D = u (12), C = u (9);

    // 1 - 3
    const int x0 = M + P;
    // For width 700 this is 700 - 20 - 14 = 666. The limits at 0 keep a tiny overlay from
    // producing a negative size.
    const int W = juce::jmax (0, juce::jmax (0, width - 2 * M) - 2 * P);
    const int Hc = juce::jmax (0, juce::jmax (0, height - 2 * M) - 2 * P);
    Cutter content { { x0, x0, W, Hc } };
    l.title = content.top (R);
    content.top (P);
    {
        // Cut from the right, so the buttons keep their widths and the status line absorbs
        // whatever width is spare or missing.
        Cutter bar { content.bottom (R) };
        l.startButton = bar.right (u (96));
        bar.right (P);
        l.okButton = bar.right (u (96));
        bar.right (P);
        l.cancelButton = bar.right (u (96));
        bar.right (P);
        l.status = bar.r;
    }
    content.bottom (P);

    // 4, 5
    const int Wl = juce::jmin (W, (W - P) / 2);
    // Both bands use Wl, so their boxes line up: 666 gives 329 on the left, a gap of 7 and 330 on
    // the right, where the odd pixel goes.
    auto splitBand = [&] (Rect band, Rect& leftBox, Rect& rightBox) {
        Cutter c { band };
        leftBox = c.left (Wl);
        c.left (P);
        rightBox = c.r;
    };
    // Sized for the routing box: padding, heading and five slot rows, each with a gap above it, 14
    // + 14 + 20 + 105 = 153. A change to those rows needs the same change here.
    splitBand (content.top (2 * P + H + 5 * G + 5 * R), l.instrumentBox, l.routingBox);
    content.top (P);
    // Taken before keyBox is set, so the key box gets the spare height and is the first to shrink.
    // The 76 here fit padding, heading and three timing rows.
    splitBand (content.bottom (2 * P + 3 * D + 3 * G + H), l.timingBox, l.samplingBox);
    content.bottom (P);
    l.keyBox = content.r;

    // Padding is at most half the box, so a box narrower than 14 shrinks to nothing instead of
    // getting a negative size.
    auto inner = [P] (Rect box) { return box.reduced (juce::jmin (P, box.getWidth() / 2), juce::jmin (P, box.getHeight() / 2)); };

    // 7. Instrument
    {
        Cutter c { inner (l.instrumentBox) };
        l.instrumentHeading = c.top (H);
        c.top (G);
        l.instrumentList = c.top (R);
        c.top (G);
        Cutter row { c.top (R) };
        const int w = row.r.getWidth();
        l.rescanButton = row.left (juce::jmin (w, (w - G) / 2));
        row.left (G);
        l.pluginUiButton = row.r;
        c.top (G);
        // The meters use the height left under the buttons but the full width of the box, without
        // its side padding.
        l.meterArea = { l.instrumentBox.getX(), c.r.getY(), l.instrumentBox.getWidth(), c.r.getHeight() };
    }

    // 8. Routing
    {
        Cutter c { inner (l.routingBox) };
        l.routingHeading = c.top (H);
        c.top (G);
        const int w = c.r.getWidth();
        Cutter leftColumn { c.left (juce::jmin (w, (w - G) / 2)) };
        c.left (G);
        Cutter rightColumn { c.r };
        // Slots 0 to 4 fill the left column and 5 to 9 the right; the gap is skipped at 0 and 5,
        // the top row of each.
        for (int i = 0; i < 10; ++i)
        {
            auto& column = i < 5 ? leftColumn : rightColumn;
            if (i % 5 != 0)
                column.top (G);
            Cutter row { column.top (R) };
            l.slotLabels[(size_t) i] = row.left (juce::jmin (row.r.getWidth(), u (28)));
            l.slotLists[(size_t) i] = row.r;
        }
    }

    // 9. Keys
    {
        Cutter c { inner (l.keyBox) };
        l.midiHeading = c.top (H);
        const auto rowArea = c.top (R);
        {
            Cutter row { rowArea };
            const int w = row.r.getWidth();
            l.detectKeysButton = row.right (juce::jmin (w, u (92)));
            row.right (G);
            Cutter group { row.right (juce::jmin (row.r.getWidth(), u (74))) };
            l.channelCaption = group.left (juce::jmin (group.r.getWidth(), u (20)));
            group.left (G);
            l.channelList = group.r;
            row.right (G);
            l.selectionSummary = row.r;
            // Moved up by 8 only after the row is cut, so selectionSummary keeps its place while
            // these three rise into the heading's strip.
            l.detectKeysButton.translate (0, -2 * G);
            l.channelCaption.translate (0, -2 * G);
            l.channelList.translate (0, -2 * G);
        }
        // Reserved from the bottom before the keyboard, which takes what remains. At scale 1 this
        // is 12 + 9 + 126 - 36 = 111.
        Cutter inspector { c.bottom (3 * G + C + 6 * R - 3 * D) };
        c.bottom (C);
        l.keyboard = c.r;

        // 10. Inspector area: map and buttons on the left, the key inspector on the right.
        inspector.top (G);
        const int w = inspector.r.getWidth();
        const int E = juce::jmin (w, (w - P) / 2);
        Cutter leftPart { inspector.left (E) };
        inspector.left (P);
        const int F = juce::jmin (E, u (92));
        Cutter buttons { leftPart.right (F) };
        leftPart.right (G);
        l.velocityMap = leftPart.r;

        auto pair = [&buttons, G, F, D] (Rect& first, Rect& second) {
            Cutter row { buttons.top (D) };
            first = row.left (juce::jmin (F, (F - G) / 2));
            row.left (G);
            second = row.r;
        };
        l.setGlobalButton = buttons.top (D);
        buttons.top (G);
        pair (l.copyButton, l.pasteButton);
        buttons.top (G);
        pair (l.includeButton, l.excludeButton);
        buttons.top (2 * G);
        Cutter steppers { buttons.r.reduced (juce::jmin (G, buttons.r.getWidth() / 2), 0) };
        // With the full 111 for the inspector, 55 remain here and split into 25, a gap of 4 and
        // 26.
        const int h = steppers.r.getHeight();
        const auto firstHalf = steppers.top (juce::jmin (h, (h - G) / 2));
        steppers.top (G);
        const auto secondHalf = steppers.r;
        auto stepper = [&] (Rect half, Rect& caption, Rect& minus, Rect& count, Rect& plus) {
            Cutter hc { half };
            caption = hc.top (juce::jmax (0, juce::jmin (half.getHeight() - 2 * G, C)));
            const int spaceTop = caption.getBottom();
            const int spaceBottom = juce::jmax (spaceTop, half.getY() + half.getHeight() - 2 * G);
            const int rowHeight = juce::jmin (u (11), juce::jmax (0, half.getBottom() - spaceTop));
            const int y = spaceTop + juce::jmax (0, (spaceBottom - spaceTop - rowHeight) / 2);
            Cutter row { { half.getX(), y, half.getWidth(), rowHeight } };
            minus = row.left (juce::jmin (row.r.getWidth(), u (22)));
            plus = row.right (u (22));
            count = row.r;
        };
        stepper (firstHalf, l.vvCaption, l.vvMinus, l.vvCount, l.vvPlus);
        stepper (secondHalf, l.rrCaption, l.rrMinus, l.rrCount, l.rrPlus);
        const int frameGrowth = juce::roundToInt (3.0f * s);
        l.vvStepperFrame = grown (l.vvCaption.getUnion (l.vvMinus), l.vvCount.getUnion (l.vvPlus), frameGrowth);
        l.rrStepperFrame = grown (l.rrCaption.getUnion (l.rrMinus), l.rrCount.getUnion (l.rrPlus), frameGrowth);

        // 11. Key inspector
        const int top = l.setGlobalButton.getY();
        // Ends just below the lower plus button, which makes the box 104 high in this example.
        const int bottom = juce::jmax (top, juce::jmax (l.vvPlus.getBottom(), l.rrPlus.getBottom()) + u (3));
        l.inspectorBox = { inspector.r.getX(), top, inspector.r.getWidth(), bottom - top };
        Cutter rows { l.inspectorBox.withTrimmedLeft (u (5)).withTrimmedRight (u (5)).withTrimmedTop (u (3)).withTrimmedBottom (u (3)) };
        const int g = juce::jmax (1, u (2));
        // Five rows and four gaps share the height: (98 - 8) / 5 = 18. Rows never go below 11;
        // when that is too much, Cutter shortens the last ones.
        const int rowHeight = juce::jmax (u (11), (rows.r.getHeight() - 4 * g) / 5);
        for (auto* row : { &l.keyLabel, &l.inspectorStatus, &l.keyMapStatus, &l.includedKeysStatus })
        {
            *row = rows.top (rowHeight);
            rows.top (g);
        }
        const int halfWidth = rows.r.getWidth() / 2;
        l.gridSummary = rows.left (halfWidth);
        l.hint = rows.r;
    }

    // 12. Timing
    {
        Cutter c { inner (l.timingBox) };
        l.timingHeading = c.top (H);
        // Pointers into l, so the loop fills the members directly.
        const std::array<std::pair<Rect*, Rect*>, 3> rows { { { &l.noteLengthCaption, &l.noteLength },
                                                              { &l.triggerCaption, &l.trigger },
                                                              { &l.renderCaption, &l.renderMode } } };
        for (const auto& [caption, control] : rows)
        {
            c.top (G);
            Cutter row { c.top (D) };
            *caption = row.left (juce::jmin (row.r.getWidth(), u (94)));
            *control = row.r;
        }
    }

    // 13. Sampling
    {
        Cutter c { inner (l.samplingBox) };
        l.samplingHeading = c.top (H);
        c.top (G);
        Cutter row { c.top (D) };
        l.modeCaption = row.left (juce::jmin (row.r.getWidth(), u (46)));
        l.modeList = row.r;
    }
    return l;
}

// The list is kept by hand: a rectangle added to the struct is not checked until it is added here
// too.
std::vector<Rect> SetupLayout::all() const
{
    std::vector<Rect> r { title, startButton, okButton, cancelButton, status, instrumentBox, meterArea, routingBox, keyBox,
                          timingBox, samplingBox, instrumentHeading, instrumentList, rescanButton, pluginUiButton,
                          routingHeading, midiHeading, selectionSummary, detectKeysButton, channelCaption, channelList,
                          keyboard, velocityMap, setGlobalButton, copyButton, pasteButton, includeButton, excludeButton,
                          vvCaption, vvMinus, vvCount, vvPlus, rrCaption, rrMinus, rrCount, rrPlus, inspectorBox, keyLabel,
                          inspectorStatus, keyMapStatus, includedKeysStatus, gridSummary, hint, timingHeading,
                          noteLengthCaption, noteLength, triggerCaption, trigger, renderCaption, renderMode,
                          samplingHeading, modeCaption, modeList };
    r.insert (r.end(), slotLabels.begin(), slotLabels.end());
    r.insert (r.end(), slotLists.begin(), slotLists.end());
    return r;
}
} // namespace vorel::setup
